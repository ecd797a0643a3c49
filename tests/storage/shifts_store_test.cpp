/*
 * Exercises the shift records and the sales figures drawn up for a store, a seller, a variant or a
 * single shift. Sales are written through the sales store by one helper, so the figures are
 * computed from rows in the form that store gives them. A sale and a shift are tied only by the
 * shift id the sale carries, and a shift's figures can be asked for without any shift row. Reads
 * by time include the start of the window and exclude its end. In the filter tests the amounts
 * double from sale to sale, so a wrong sum tells which sale slipped in or was dropped.
 */
#include "storage/shifts_store.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "storage/ids.h"
#include "storage/sales_store.h"
#include "support/migrated_db.h"

namespace zelmor::storage {
namespace {

using zelmor::testing::TempDir;

constexpr std::string_view kStore = "store-a";
constexpr std::string_view kOtherStore = "store-b";

// The number fills the last two bytes, high byte first: 5001 is 0x1389, stored as 0x13 and 0x89.
// Separate ranges keep the kinds of id apart: 0 is the tenant, small numbers are users, written
// rows start at 100, variants at 1000 and shifts at 5000.
RecordId rid(uint16_t n) {
  RecordId id{};
  id[0] = 0x02;
  id[14] = static_cast<uint8_t>(n >> 8);
  id[15] = static_cast<uint8_t>(n);
  return id;
}

// A payment as handed over. In cash it may exceed what is owed, the rest being change.
struct Pay {
  PaymentMethod method;
  int64_t amount;
};

// Quantity and line total are set freely, with no unit price to tie them together.
struct Line {
  uint16_t variant;
  std::string name;
  int64_t qty;
  int64_t line_total;
};

// A sale as the figures see it; `store` absent stores NULL.
struct SaleInput {
  // Not derived from the payments or lines, so a test must set it for the cash figures to mean
  // anything. Callers use designated initialisers, which have to follow the order of declaration:
  // moving a field here can stop them compiling.
  int64_t total = 0;
  // Lies inside the window from 0 to 1000 that the payment tests ask for.
  int64_t created_ms = 100;
  std::optional<std::string> store = std::string(kStore);
  uint16_t user = 1;
  std::vector<Pay> pays = {};
  std::vector<Line> lines = {};
  SaleStatus status = SaleStatus::kClosed;
  // Unless set, the sale belongs to shift 0, whose figures no test asks for.
  uint16_t shift = 0;
};

// Writes sales and shifts from small numbers and turns the same numbers into id text for queries.
// The offsets used when writing and in the text helpers must stay equal: a sale with shift 1
// stores id 5001, and shift_text(1) has to give the text of that very id.
class ShiftsStoreTest : public zelmor::testing::MigratedDb {
 protected:
  static std::string user_text(uint16_t n) { return base::id_text(rid(static_cast<uint16_t>(n))); }

  // Writes the sale through the sales store and returns its id text.
  std::string add_sale(const SaleInput& in) {
    NewSale sale;
    // The sale takes its number before its lines and payments take theirs, so ids rise in the
    // order of writing and a later sale has the higher id.
    sale.id = rid(next_++);
    sale.tenant_id = rid(0);
    sale.idempotency_key = base::id_text(sale.id);
    sale.user_id = rid(in.user);
    sale.shift_id = rid(static_cast<uint16_t>(5000 + in.shift));
    sale.status = in.status;
    sale.total = in.total;
    std::vector<NewSaleLine> lines;
    for (const auto& l : in.lines) {
      NewSaleLine line;
      line.id = rid(next_++);
      line.sale_id = sale.id;
      line.variant_id = rid(static_cast<uint16_t>(1000 + l.variant));
      line.name_snapshot = l.name;
      line.qty = l.qty;
      line.line_total = l.line_total;
      lines.push_back(line);
    }
    std::vector<NewPayment> payments;
    for (const auto& p : in.pays) {
      NewPayment pay;
      pay.id = rid(next_++);
      pay.sale_id = sale.id;
      pay.method = p.method;
      pay.amount = p.amount;
      payments.push_back(pay);
    }
    std::optional<std::string_view> store;
    // The view borrows the text held by the caller's input, which outlives the call to
    // record_sale.
    if (in.store) store = *in.store;
    auto r = record_sale(db(), sale, lines, payments, in.created_ms, std::nullopt, store);
    // A fatal ASSERT does not compile in a function that returns a value, so a failed write is
    // only noted here and the test goes on. The message is built on failure alone, so error() is
    // not touched after a success.
    EXPECT_TRUE(r) << r.error().debug_text();
    return base::id_text(sale.id);
  }

  static std::string shift_text(uint16_t n) {
    return base::id_text(rid(static_cast<uint16_t>(5000 + n)));
  }

  static std::string variant_text(uint16_t v) {
    return base::id_text(rid(static_cast<uint16_t>(1000 + v)));
  }

  // Status, closing time and closing figures keep their defaults. A test may overwrite them to see
  // whether open_shift takes any notice.
  static ShiftRow shift(std::string id, std::string_view store, int64_t opened_ms) {
    ShiftRow s;
    s.id = std::move(id);
    s.location_id = std::string(store);
    s.register_id = "node-1";
    s.opened_by = "user-1";
    s.opened_ms = opened_ms;
    s.fondo_minor = 50000;
    return s;
  }

 private:
  // Starts above the user numbers and has to stay below 1000, where the variants begin. gtest
  // builds a new fixture for each test, so the numbering starts again from 100 every time.
  uint16_t next_ = 100;
};

TEST_F(ShiftsStoreTest, OpenShiftStoresAnOpenShiftWhateverTheRowSays) {
  ShiftRow s = shift("s1", kStore, 1000);
  // Three values that contradict an open shift. The checks below want the row stored open, with
  // neither a closing time nor a count.
  s.status = "closed";
  s.closed_ms = 5;
  s.counted_minor = 7;
  ASSERT_TRUE(open_shift(db(), s, "tenant"));

  auto current = get_current_shift(db(), kStore).value();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->id, "s1");
  EXPECT_EQ(current->register_id, "node-1");
  EXPECT_EQ(current->opened_by, "user-1");
  EXPECT_EQ(current->opened_ms, 1000);
  EXPECT_EQ(current->fondo_minor, 50000);
  EXPECT_EQ(current->status, "open");
  EXPECT_EQ(current->closed_ms, std::nullopt);
  EXPECT_EQ(current->counted_minor, std::nullopt);
  EXPECT_EQ(query_i64(db(), "SELECT COUNT(*) FROM shift WHERE tenant_id = 'tenant'").value(), 1);

  // Opening with a known id fails on the key; it neither replaces nor reopens the stored shift.
  auto again = open_shift(db(), s, "tenant");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().extended_code(), 1555);  // primary key
}

// The close route must not report a close that stored nothing.
TEST_F(ShiftsStoreTest, CloseShiftReportsWhetherARowChanged) {
  ASSERT_TRUE(open_shift(db(), shift("s1", kStore, 1000), "t"));

  // After the id come the closing time, the expected cash, the counted cash and their difference.
  // An unknown id is not an error: the call succeeds and yields false.
  EXPECT_FALSE(close_shift(db(), "missing", 2000, 1, 1, 0).value());
  // The difference is counted less expected, 59000 - 60000 = -1000. The caller works it out and
  // passes it in.
  EXPECT_TRUE(close_shift(db(), "s1", 2000, 60000, 59000, -1000).value());
  // Closing again overwrites the figures.
  EXPECT_TRUE(close_shift(db(), "s1", 3000, 61000, 61500, 500).value());

  auto shifts = list_shifts(db(), kStore, 0, 10000).value();
  ASSERT_EQ(shifts.size(), 1u);
  EXPECT_EQ(shifts[0].status, "closed");
  EXPECT_EQ(shifts[0].closed_ms, 3000);
  EXPECT_EQ(shifts[0].expected_minor, 61000);
  EXPECT_EQ(shifts[0].counted_minor, 61500);
  EXPECT_EQ(shifts[0].difference_minor, 500);
  // Closing the store's one shift leaves it without a current shift, which is a successful read of
  // nothing.
  EXPECT_EQ(get_current_shift(db(), kStore).value(), std::nullopt);
}

TEST_F(ShiftsStoreTest, CurrentShiftIsTheStoresLastOpenedOpenShift) {
  EXPECT_EQ(get_current_shift(db(), kStore).value(), std::nullopt);
  ASSERT_TRUE(open_shift(db(), shift("early", kStore, 1000), "t"));
  // The latest opening of all, but closed again. A query that picked the newest shift first and
  // only then looked at its status would find nothing for this store.
  ASSERT_TRUE(open_shift(db(), shift("late-closed", kStore, 9000), "t"));
  ASSERT_TRUE(close_shift(db(), "late-closed", 9500, 0, 0, 0).value());
  ASSERT_TRUE(open_shift(db(), shift("other-store", kOtherStore, 8000), "t"));
  ASSERT_TRUE(open_shift(db(), shift("late-a", kStore, 5000), "t"));
  // Opened at the same instant as late-a: the tie goes to the shift written later.
  ASSERT_TRUE(open_shift(db(), shift("late-b", kStore, 5000), "t"));

  EXPECT_EQ(get_current_shift(db(), kStore).value()->id, "late-b");
  EXPECT_EQ(get_current_shift(db(), kOtherStore).value()->id, "other-store");
}

TEST_F(ShiftsStoreTest, ListShiftsTakesTheHalfOpenWindowNewestFirst) {
  ASSERT_TRUE(open_shift(db(), shift("at-start", kStore, 1000), "t"));
  ASSERT_TRUE(open_shift(db(), shift("inside", kStore, 1500), "t"));
  ASSERT_TRUE(open_shift(db(), shift("at-end", kStore, 2000), "t"));
  ASSERT_TRUE(open_shift(db(), shift("before", kStore, 999), "t"));
  ASSERT_TRUE(open_shift(db(), shift("elsewhere", kOtherStore, 1500), "t"));

  // The window is applied to the opening time, so 1000 is in while 999 and 2000 are out.
  auto shifts = list_shifts(db(), kStore, 1000, 2000).value();
  std::vector<std::string> ids;
  for (const auto& s : shifts) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"inside", "at-start"}));
}

// Every column of a shift is read strictly: a wrong storage class fails the whole list.
TEST_F(ShiftsStoreTest, ShiftListFailsOnAWronglyTypedColumn) {
  // Each value keeps a storage class its column is not read as. SQLite cannot make a number of
  // this text, 1.5 has a fraction and stays real, and a blob is not converted. counted_minor may
  // be absent, as it is in an open shift, but it may not be text.
  const struct {
    const char* column;
    const char* value;
  } kCases[] = {
      {"fondo_minor", "'mucho'"},
      {"opened_ms", "1.5"},
      {"counted_minor", "'x'"},
      {"register_id", "x'00'"},
  };
  for (const auto& c : kCases) {
    // Frees the ids "good" and "bad" for the next case, as opening a shift with a stored id fails.
    ASSERT_TRUE(execute(db(), "DELETE FROM shift"));
    ASSERT_TRUE(open_shift(db(), shift("good", kStore, 1000), "t"));
    ASSERT_TRUE(open_shift(db(), shift("bad", kStore, 500), "t"));
    // A column name cannot be bound as a parameter, so the statement is pieced together, and the
    // literal sets the storage class.
    ASSERT_TRUE(execute(
        db(), std::string("UPDATE shift SET ") + c.column + " = " + c.value + " WHERE id = 'bad'"))
        << c.column;
    // The bad shift opens at 500, or at 1.5 once that column is spoilt. Both lie inside this
    // window; outside it the row would not be selected and the list would succeed.
    EXPECT_FALSE(list_shifts(db(), kStore, 0, 5000)) << c.column;
  }
}

// Cash kept from a sale is its total less the non-cash payments, never below zero.
TEST_F(ShiftsStoreTest, CashPartOfMixedPaymentsAndTotalsByMethod) {
  struct Case {
    const char* name;
    int64_t total;
    std::vector<Pay> pays;
    int64_t cash;
    // Rows are expected with the largest amount first. Where cash and transfer both come to 4000,
    // cash leads although the transfer was written first.
    std::vector<std::pair<std::string, int64_t>> by_method;  // method, amount; count is 1
  };
  // In the three-method case 10000 - 4000 - 2000 leaves 4000 as the cash part, and the other 1000
  // of the 5000 handed over is change. When a card covers the whole 5000, the cash part is 0, yet
  // the cash row still appears with amount 0. Without a cash payment there is no cash row.
  const std::vector<Case> kCases = {
      {"cash beyond the total is change",
       8000,
       {{PaymentMethod::kCash, 10000}},
       8000,
       {{"cash", 8000}}},
      {"card part is taken off the cash",
       10000,
       {{PaymentMethod::kCard, 3000}, {PaymentMethod::kCash, 10000}},
       7000,
       {{"cash", 7000}, {"card", 3000}}},
      {"cash part never negative",
       5000,
       {{PaymentMethod::kCard, 5000}, {PaymentMethod::kCash, 1000}},
       0,
       {{"card", 5000}, {"cash", 0}}},
      {"card only has no cash part", 10000, {{PaymentMethod::kCard, 10000}}, 0, {{"card", 10000}}},
      {"three methods",
       10000,
       {{PaymentMethod::kTransfer, 4000},
        {PaymentMethod::kCard, 2000},
        {PaymentMethod::kCash, 5000}},
       4000,
       {{"cash", 4000}, {"transfer", 4000}, {"card", 2000}}},
  };
  for (const auto& c : kCases) {
    // Both tables are emptied so that each case sees its own sale alone. The id counter runs on,
    // so no id is used twice.
    ASSERT_TRUE(execute(db(), "DELETE FROM payment"));
    ASSERT_TRUE(execute(db(), "DELETE FROM sale"));
    add_sale({.total = c.total, .pays = c.pays});

    EXPECT_EQ(sum_cash_sales(db(), 0, 1000, kStore).value(), c.cash) << c.name;
    auto rows = sum_payments_by_method(db(), 0, 1000, kStore).value();
    std::vector<std::pair<std::string, int64_t>> got;
    for (const auto& r : rows) {
      got.emplace_back(r.method, r.amount);
      EXPECT_EQ(r.sale_count, 1) << c.name << " " << r.method;
    }
    EXPECT_EQ(got, c.by_method) << c.name;
  }
}

TEST_F(ShiftsStoreTest, CashFiguresAddUpSalesAndCountDistinctSales) {
  // Keeps 10000 - 3000 = 7000 in cash. The next sale keeps 2500 of the 5000 handed over and the
  // third has no cash, which makes 9500 for this store.
  add_sale({.total = 10000, .pays = {{PaymentMethod::kCard, 3000}, {PaymentMethod::kCash, 10000}}});
  add_sale({.total = 2500, .pays = {{PaymentMethod::kCash, 5000}}});
  add_sale({.total = 4000, .pays = {{PaymentMethod::kCard, 4000}}});
  add_sale(
      {.total = 900, .store = std::string(kOtherStore), .pays = {{PaymentMethod::kCash, 900}}});

  EXPECT_EQ(sum_cash_sales(db(), 0, 1000, kStore).value(), 9500);
  // Passing no store asks for every store and adds the 900 taken in the other one.
  EXPECT_EQ(sum_cash_sales(db(), 0, 1000, std::nullopt).value(), 10400);
  // A window without sales gives a sum of 0, while the list by method comes back empty instead of
  // holding rows of zeros.
  EXPECT_EQ(sum_cash_sales(db(), 5000, 6000, kStore).value(), 0);

  auto rows = sum_payments_by_method(db(), 0, 1000, kStore).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].method, "cash");
  // The sale paid by card and cash counts once under each method, so the counts add up to 4 for
  // three sales.
  EXPECT_EQ(rows[0].sale_count, 2);
  EXPECT_EQ(rows[0].amount, 9500);
  EXPECT_EQ(rows[1].method, "card");
  EXPECT_EQ(rows[1].sale_count, 2);
  EXPECT_EQ(rows[1].amount, 7000);
  EXPECT_TRUE(sum_payments_by_method(db(), 5000, 6000, kStore).value().empty());
}

// Window edges, status, soft deletion, store and user filters, for every closed-sale figure.
TEST_F(ShiftsStoreTest, ClosedSaleFiguresHonourWindowStatusDeletionStoreAndUser) {
  // The totals used below are 100 times successive powers of two, so a sum names its sales: 700
  // can only be 100 + 200 + 400.
  auto cash_sale = [&](int64_t total, int64_t at, std::optional<std::string> store, uint16_t user,
                       SaleStatus status = SaleStatus::kClosed) {
    return add_sale({.total = total,
                     .created_ms = at,
                     .store = std::move(store),
                     .user = user,
                     .pays = {{PaymentMethod::kCash, total}},
                     .status = status});
  };
  const std::string a(kStore), b(kOtherStore);
  const std::string at_start = cash_sale(100, 1000, a, 1);
  const std::string inside = cash_sale(200, 1500, a, 2);
  const std::string late = cash_sale(400, 1999, a, 1);
  cash_sale(800, 2000, a, 1);                        // at the window's end: outside
  cash_sale(1600, 999, a, 1);                        // before the window
  cash_sale(3200, 1500, a, 1, SaleStatus::kVoided);  // not closed
  const std::string deleted = cash_sale(6400, 1500, a, 1);
  ASSERT_TRUE(execute(db(), "UPDATE sale SET deleted_at = 1 WHERE id = ?1", deleted));
  // Shares the time 1500 with two other sales that count, which puts the order of equal times to
  // the test.
  const std::string elsewhere = cash_sale(12800, 1500, b, 2);
  const std::string no_store = cash_sale(25600, 1500, std::nullopt, 3);

  struct Case {
    const char* name;
    std::optional<std::string> store;
    std::optional<std::string> user;
    std::vector<std::string> ids;  // newest first; equal times later-written first
    int64_t total;
    std::vector<std::pair<std::string, int64_t>> sellers;  // only checked without a user
  };
  // Naming a store leaves out the sale without one. Asking for every store brings it in: 400 +
  // 25600 + 12800 + 200 + 100 = 39100.
  const Case kCases[] = {
      {"store",
       a,
       std::nullopt,
       {late, inside, at_start},
       700,
       {{user_text(1), 500}, {user_text(2), 200}}},
      {"store and user", a, user_text(1), {late, at_start}, 500, {}},
      {"every store",
       std::nullopt,
       std::nullopt,
       {late, no_store, elsewhere, inside, at_start},
       39100,
       {{user_text(3), 25600}, {user_text(2), 13000}, {user_text(1), 500}}},
      {"user anywhere", std::nullopt, user_text(2), {elsewhere, inside}, 13000, {}},
  };
  for (const auto& c : kCases) {
    std::optional<std::string_view> store, user;
    if (c.store) store = *c.store;
    if (c.user) user = *c.user;

    auto sales = list_closed_sales(db(), 1000, 2000, store, user).value();
    std::vector<std::string> ids;
    for (const auto& s : sales) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << c.name;
    auto sum = sum_closed_sales(db(), 1000, 2000, store, user).value();
    EXPECT_EQ(sum.count, static_cast<int64_t>(c.ids.size())) << c.name;
    EXPECT_EQ(sum.total, c.total) << c.name;
    // The figures below take no user, so they would not match a case narrowed to one seller.
    if (c.user) continue;

    // Sellers come with the largest total first. Over every store, user 2 has 200 + 12800 = 13000,
    // between the 25600 of user 3 and the 500 of user 1.
    auto by_user = sum_sales_by_user(db(), 1000, 2000, store).value();
    std::vector<std::pair<std::string, int64_t>> sellers;
    for (const auto& r : by_user) sellers.emplace_back(r.user_id, r.total);
    EXPECT_EQ(sellers, c.sellers) << c.name;
    // Every sale here was paid exactly in cash, so the cash figures match the totals.
    EXPECT_EQ(sum_cash_sales(db(), 1000, 2000, store).value(), c.total) << c.name;
    auto methods = sum_payments_by_method(db(), 1000, 2000, store).value();
    ASSERT_EQ(methods.size(), 1u) << c.name;
    EXPECT_EQ(methods[0].sale_count, static_cast<int64_t>(c.ids.size())) << c.name;
    EXPECT_EQ(methods[0].amount, c.total) << c.name;
  }

  auto seller = sum_sales_by_user(db(), 1000, 2000, a).value();
  ASSERT_FALSE(seller.empty());
  // These are the sales at 1000 and 1999. The ones outside the window, the voided one and the
  // deleted one carry the same user, so a missed filter would raise this count.
  EXPECT_EQ(seller[0].sale_count, 2);
  // SUM over no rows is NULL in SQLite, so this checks that a caller gets 0 and not a failed read.
  auto empty = sum_closed_sales(db(), 5000, 6000, std::nullopt, std::nullopt).value();
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.total, 0);
}

// A shift's drawer counts the sales that carry its id, whatever their store or time, under the
// same status and deletion rules as the store figures.
TEST_F(ShiftsStoreTest, ShiftCashFiguresCountOnlyTheShiftsOwnSales) {
  // Store, time and status vary from call to call, while the shift number alone should decide
  // which closed, undeleted sales are counted.
  auto sale = [&](int64_t total, std::vector<Pay> pays, uint16_t shift, int64_t at = 1500,
                  std::optional<std::string> store = std::string(kStore),
                  SaleStatus status = SaleStatus::kClosed) {
    return add_sale({.total = total,
                     .created_ms = at,
                     .store = std::move(store),
                     .pays = std::move(pays),
                     .status = status,
                     .shift = shift});
  };
  sale(10000, {{PaymentMethod::kCard, 3000}, {PaymentMethod::kCash, 10000}}, 1);
  sale(5000, {{PaymentMethod::kCard, 5000}}, 1);
  sale(700, {{PaymentMethod::kCash, 700}}, 1, 1000, std::string(kOtherStore));  // at the start
  sale(400, {{PaymentMethod::kCash, 400}}, 1, 1200, std::nullopt);
  sale(90000, {{PaymentMethod::kCash, 90000}}, 2);        // another shift
  sale(80000, {{PaymentMethod::kCash, 80000}}, 1, 2000);  // later
  sale(60000, {{PaymentMethod::kCash, 60000}}, 1, 999);   // stamped earlier (clock set back)
  sale(30000, {{PaymentMethod::kCash, 30000}}, 1, 1500, std::string(kStore), SaleStatus::kVoided);
  const std::string deleted = sale(20000, {{PaymentMethod::kCash, 20000}}, 1);
  ASSERT_TRUE(execute(db(), "UPDATE sale SET deleted_at = 1 WHERE id = ?1", deleted));

  // Adds 7000 + 700 + 400 + 80000 + 60000 = 148100. The first sale keeps 10000 - 3000 and the card
  // sale adds nothing. The voided 30000 and the deleted 20000 carry this shift's id too and are
  // still left out.
  EXPECT_EQ(sum_shift_cash_sales(db(), shift_text(1)).value(), 148100);
  EXPECT_EQ(sum_shift_cash_sales(db(), shift_text(2)).value(), 90000);
  // No sale carries shift 3, which gives 0 and not an error.
  EXPECT_EQ(sum_shift_cash_sales(db(), shift_text(3)).value(), 0);

  auto rows = sum_shift_payments_by_method(db(), shift_text(1)).value();
  std::vector<std::tuple<std::string, int64_t, int64_t>> got;
  for (const auto& r : rows) got.emplace_back(r.method, r.sale_count, r.amount);
  // Five sales have a cash part and two a card part, the first sale being in both groups. The card
  // amount is 3000 + 5000 = 8000.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, int64_t, int64_t>>{{"cash", 5, 148100},
                                                                         {"card", 2, 8000}}));
  EXPECT_TRUE(sum_shift_payments_by_method(db(), shift_text(3)).value().empty());
}

// Top products group by variant and count sales without a store for every store.
TEST_F(ShiftsStoreTest, TopProductsGroupByVariantLargestQuantityFirst) {
  // Variant 1 is on two lines of this sale: both quantities are added, but the sale counts once.
  add_sale(
      {.total = 0,
       .created_ms = 1000,
       .lines = {{1, "Agua", 2000, 3000}, {2, "Chicle", 5000, 1000}, {1, "Agua", 1000, 1500}}});
  // Has no store, yet the query for kStore below includes it, unlike the closed-sale figures,
  // where naming a store drops such sales.
  add_sale({.total = 0,
            .created_ms = 1500,
            .store = std::nullopt,
            .lines = {{1, "Agua", 4000, 6000}, {3, "Pan", 500, 900}}});
  // This sale and the two after it must be left out, for their store, their status and their time
  // in turn. Each sells 90000 of variant 3, enough to lift it from last place to first if it were
  // counted.
  add_sale({.total = 0,
            .created_ms = 1500,
            .store = std::string(kOtherStore),
            .lines = {{3, "Pan", 90000, 9000}}});
  add_sale({.total = 0,
            .created_ms = 1500,
            .lines = {{3, "Pan", 90000, 9000}},
            .status = SaleStatus::kVoided});
  add_sale({.total = 0, .created_ms = 2000, .lines = {{3, "Pan", 90000, 9000}}});

  auto rows = list_top_products(db(), 1000, 2000, kStore).value();
  ASSERT_EQ(rows.size(), 3u);
  // Variant 1 adds up to 2000 + 1000 + 4000 = 7000 over three lines in two sales, for 3000 + 1500
  // + 6000 = 10500. Variant 3 keeps only the 500 from the sale without a store.
  const struct {
    uint16_t variant;
    const char* name;
    int64_t qty, amount, sales;
  } kWant[] = {{1, "Agua", 7000, 10500, 2}, {2, "Chicle", 5000, 1000, 1}, {3, "Pan", 500, 900, 1}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].variant_id, variant_text(kWant[i].variant)) << i;
    EXPECT_EQ(rows[i].name_snapshot, kWant[i].name) << i;
    EXPECT_EQ(rows[i].qty, kWant[i].qty) << i;
    EXPECT_EQ(rows[i].amount, kWant[i].amount) << i;
    EXPECT_EQ(rows[i].sale_count, kWant[i].sales) << i;
  }
}

// The product detail counts lines of sales of any status, voided ones too, deleted or not, in
// the window and store.
TEST_F(ShiftsStoreTest, VariantSalesCountEverySaleStatus) {
  // Quantities double from sale to sale, and 1000 + 2000 + 4000 + 8000 = 15000 takes in the
  // closed, the voided, the deleted and the storeless sale. Amounts are a tenth of the quantities,
  // hence 1500.
  add_sale({.created_ms = 1000, .lines = {{1, "Agua", 1000, 100}}});
  add_sale({.created_ms = 1100, .lines = {{1, "Agua", 2000, 200}}, .status = SaleStatus::kVoided});
  const std::string deleted = add_sale({.created_ms = 1200, .lines = {{1, "Agua", 4000, 400}}});
  ASSERT_TRUE(execute(db(), "UPDATE sale SET deleted_at = 1 WHERE id = ?1", deleted));
  add_sale({.created_ms = 1300, .store = std::nullopt, .lines = {{1, "Agua", 8000, 800}}});
  // This sale and the next two stay out: one for its store, one for falling on the window's end
  // and one for its variant.
  add_sale(
      {.created_ms = 1300, .store = std::string(kOtherStore), .lines = {{1, "Agua", 16000, 1600}}});
  add_sale({.created_ms = 2000, .lines = {{1, "Agua", 32000, 3200}}});
  add_sale({.created_ms = 1300, .lines = {{2, "Otro", 64000, 6400}}});

  auto sum = sum_variant_sales(db(), variant_text(1), 1000, 2000, kStore).value();
  EXPECT_EQ(sum.qty, 15000);
  EXPECT_EQ(sum.amount, 1500);
  // No line sells this variant. The call still succeeds and gives zeros, so a caller need not
  // treat an unsold product apart.
  auto none = sum_variant_sales(db(), variant_text(9), 1000, 2000, kStore).value();
  EXPECT_EQ(none.qty, 0);
  EXPECT_EQ(none.amount, 0);
}

}  // namespace
}  // namespace zelmor::storage
