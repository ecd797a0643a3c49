/*
 * Exercises the writes and reads of sales, customers and promo rules against a migrated database.
 * Tests build records from small numbers, store them through the store's own calls, then read them
 * back through the store, with raw counts beside them in several tests so that a mistake shared by
 * a write and its matching read still shows. Raw UPDATE statements set up states such as a deleted
 * customer or a column holding the wrong type. Store calls return a result to check before its
 * value is used, and the single-row lookups hold an optional inside it, so failure and absence
 * stay apart.
 */
#include "storage/sales_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/ids.h"
#include "support/migrated_db.h"

namespace zelmor::storage {
namespace {

using zelmor::testing::TempDir;

constexpr int kPrimaryKeyConstraint = 1555;  // SQLITE_CONSTRAINT_PRIMARYKEY

// Ids that differ in their last byte and share a recognisable leading field.
RecordId rid(uint8_t n) {
  // Value initialisation zeroes the bytes not set below, so two calls with the same n give equal
  // ids.
  RecordId id{};
  id[0] = 0x01;
  id[15] = n;
  return id;
}
std::string rid_text(uint8_t n) { return base::id_text(rid(n)); }

// Builders for records that fit together. A line or payment is tied to its sale only by the sale
// number passed in, so a test must give the same number to sale() and to the lines and payments
// meant for it.
class SalesStoreTest : public zelmor::testing::MigratedDb {
 protected:

  // Unwraps the one integer a query yields, which need not be a count: the last promo test reads a
  // deletion time with it.
  int64_t count(const std::string& sql) { return query_i64(db(), sql).value(); }

  // Customer, store and creation time are not part of this record; they go to record_sale as
  // separate arguments. The total is taken as given and never added up from the lines.
  static NewSale sale(uint8_t id, int64_t total) {
    NewSale s;
    s.id = rid(id);
    s.tenant_id = rid(1);
    // Headers, lines and payments share one millisecond and use counters 0, 1 and 2, so their
    // stamps differ and sort in that order.
    s.hlc = {1'700'000'000'000, 0};
    // Derived from the id, so sales with different ids have different keys, and a repeated id
    // repeats its key too.
    s.idempotency_key = rid_text(id);
    s.register_id = rid(2);
    s.shift_id = rid(3);
    s.user_id = rid(4);
    s.status = SaleStatus::kClosed;
    s.total = total;
    return s;
  }

  static NewSaleLine line(uint8_t id, uint8_t sale_id, std::string name, int64_t qty,
                          int64_t unit_price) {
    NewSaleLine l;
    l.id = rid(id);
    l.tenant_id = rid(1);
    l.hlc = {1'700'000'000'000, 1};
    l.sale_id = rid(sale_id);
    l.variant_id = rid(static_cast<uint8_t>(id + 100));
    l.sku_snapshot = "SKU-" + std::to_string(id);
    l.name_snapshot = std::move(name);
    l.qty = qty;
    l.unit_price = unit_price;
    // Quantities are in thousandths: 2000 at a price of 1800 gives 2000 * 1800 / 1000 = 3600.
    // Multiplying first matters, since 500 / 1000 is already 0 in integers. Any remainder of the
    // division is dropped.
    l.line_total = qty * unit_price / 1000;
    return l;
  }

  // The amount is what was handed over and has no tie to the sale's total, so a test may pay more
  // than the sale costs.
  static NewPayment payment(uint8_t id, uint8_t sale_id, PaymentMethod method, int64_t amount,
                            std::optional<std::string> reference = std::nullopt) {
    NewPayment p;
    p.id = rid(id);
    p.tenant_id = rid(1);
    p.idempotency_key = rid_text(id);
    p.hlc = {1'700'000'000'000, 2};
    p.sale_id = rid(sale_id);
    p.method = method;
    p.amount = amount;
    p.reference = std::move(reference);
    return p;
  }

};

// Line and payment ids count down so that insertion order differs from key order.
TEST_F(SalesStoreTest, RecordSaleStoresEverythingAndReadsBackInGivenOrder) {
  // The line totals are 3600 and 2200, which make up the 5800 given to the header.
  const std::vector<NewSaleLine> lines = {line(60, 10, "Refresco 600 ml", 2000, 1800),
                                          line(50, 10, "Papas", 1000, 2200)};
  // These come to 8000 for a sale of 5800. record_sale stores the amounts as they are and does not
  // ask them to match the total.
  const std::vector<NewPayment> payments = {payment(90, 10, PaymentMethod::kCard, 3000, "ref-77"),
                                            payment(80, 10, PaymentMethod::kCash, 5000)};
  // After the creation time come the customer and then the store. Both are optional text, so
  // swapping them would still compile.
  ASSERT_TRUE(record_sale(db(), sale(10, 5800), lines, payments, 1234, std::nullopt,
                          std::string_view("store-1")));

  // The stored stamp is the milliseconds as sixteen hex digits, then the counter as four:
  // 1'700'000'000'000 is 18bcfe56800 in hex.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale WHERE status = 'closed' AND row_version = 1 "
                  "AND deleted_at IS NULL AND customer_id IS NULL AND location_id = 'store-1' "
                  "AND created_ms = 1234 AND hlc = '0000018bcfe56800-0000'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_line WHERE row_version = 1 AND sale_id = '" +
                  rid_text(10) + "'"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payment WHERE row_version = 1"), 2);
  // record_sale was called outside a transaction and must leave none open, or later writes on this
  // connection would sit uncommitted.
  EXPECT_FALSE(db().in_transaction());

  auto header = get_sale_header(db(), rid_text(10));
  ASSERT_TRUE(header && *header);
  EXPECT_EQ((*header)->total, 5800);
  EXPECT_EQ((*header)->created_ms, 1234);
  EXPECT_EQ((*header)->customer_name, std::nullopt);

  auto receipt = list_sale_lines(db(), rid_text(10)).value();
  ASSERT_EQ(receipt.size(), 2u);
  EXPECT_EQ(receipt[0].name_snapshot, "Refresco 600 ml");
  EXPECT_EQ(receipt[0].qty, 2000);
  EXPECT_EQ(receipt[0].unit_price, 1800);
  EXPECT_EQ(receipt[0].line_total, 3600);
  EXPECT_EQ(receipt[1].name_snapshot, "Papas");

  auto returned = list_sale_lines_for_return(db(), rid_text(10)).value();
  ASSERT_EQ(returned.size(), 2u);
  EXPECT_EQ(returned[0].variant_id, rid_text(160));
  EXPECT_EQ(returned[1].variant_id, rid_text(150));
  EXPECT_EQ(returned[1].line_total, 2200);

  auto paid = list_sale_payments(db(), rid_text(10)).value();
  ASSERT_EQ(paid.size(), 2u);
  EXPECT_EQ(paid[0].method, "card");
  EXPECT_EQ(paid[0].amount, 3000);
  EXPECT_EQ(paid[0].reference, "ref-77");
  EXPECT_EQ(paid[1].method, "cash");
  EXPECT_EQ(paid[1].reference, std::nullopt);
}

TEST_F(SalesStoreTest, RecordSaleWithoutLinesOrPaymentsStoresTheHeaderAlone) {
  ASSERT_TRUE(record_sale(db(), sale(10, 0), {}, {}, 5, std::nullopt, std::nullopt));
  // An absent store must reach the table as NULL, not as empty text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale WHERE location_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_line") + count("SELECT COUNT(*) FROM payment"), 0);
  EXPECT_TRUE(list_sale_lines(db(), rid_text(10)).value().empty());
}

// A repeated id anywhere in the sale fails it on the primary key and leaves none of its rows;
// a sale stored earlier stays whole.
TEST_F(SalesStoreTest, RecordSaleWithAClashingIdRollsBackWhole) {
  // Takes sale id 1, line id 2 and payment id 3, which the later cases run into. Its total of 100
  // sets it apart from the 1000 of the attempts that fail.
  ASSERT_TRUE(record_sale(db(), sale(1, 100), std::vector{line(2, 1, "Previa", 1000, 100)},
                          std::vector{payment(3, 1, PaymentMethod::kCash, 100)}, 1, std::nullopt,
                          std::nullopt));

  struct Case {
    const char* name;
    uint8_t sale_id;
    std::vector<NewSaleLine> lines;
    std::vector<NewPayment> payments;
  };
  const Case kCases[] = {
      {"second line repeats the first line's id",
       10,
       {line(11, 10, "A", 1000, 500), line(11, 10, "B", 1000, 500)},
       {payment(12, 10, PaymentMethod::kCash, 1000)}},
      {"second payment repeats the first payment's id",
       10,
       {line(11, 10, "A", 1000, 500)},
       {payment(12, 10, PaymentMethod::kCard, 500), payment(12, 10, PaymentMethod::kCash, 500)}},
      {"line id taken by an earlier sale",
       10,
       {line(11, 10, "A", 1000, 500), line(2, 10, "B", 1000, 500)},
       {payment(12, 10, PaymentMethod::kCash, 1000)}},
      {"payment id taken by an earlier sale",
       10,
       {line(11, 10, "A", 1000, 500)},
       {payment(3, 10, PaymentMethod::kCash, 1000)}},
      {"sale id taken by an earlier sale",
       1,
       {line(11, 1, "A", 1000, 500)},
       {payment(12, 1, PaymentMethod::kCash, 1000)}},
  };
  for (const auto& c : kCases) {
    auto r = record_sale(db(), sale(c.sale_id, 1000), c.lines, c.payments, 2, std::nullopt,
                         std::nullopt);
    ASSERT_FALSE(r) << c.name;
    // The extended code tells a primary key clash from other broken constraints, such as NOT NULL,
    // which share the same basic code.
    EXPECT_EQ(r.error().extended_code(), kPrimaryKeyConstraint) << c.name;
    // If the transaction were still open, the counts below could see rows that were neither
    // committed nor undone.
    EXPECT_FALSE(db().in_transaction()) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 1) << c.name;
    // Needed beside the plain count: in the case that reuses sale id 1, an overwritten header
    // would still count as one row, but with a total of 1000.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale WHERE total = 100"), 1) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_line"), 1) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment"), 1) << c.name;
  }
}

// The sale handler will wrap the stock movements and the sale in one transaction: the sale
// then commits or rolls back with the caller's writes.
TEST_F(SalesStoreTest, RecordSaleJoinsTheCallersTransaction) {
  const std::vector<NewSaleLine> lines = {line(11, 10, "A", 1000, 500)};
  {
    auto outer = Transaction::begin(db());
    ASSERT_TRUE(outer);
    // The caller's own write, made before record_sale joins. Its loss shows that the rollback
    // reaches back past the sale.
    ASSERT_TRUE(execute(db(),
                        "INSERT INTO outbox (id, tenant_id, hlc, idempotency_key, entity, "
                        "payload) VALUES ('o1', 't', 'h', 'k', 'movement', x'00')"));
    ASSERT_TRUE(record_sale(db(), sale(10, 500), lines, {}, 1, std::nullopt, std::nullopt));
    EXPECT_TRUE(db().in_transaction());  // the joined scope left the commit to its owner
  }                                      // not committed: both writes go
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale") + count("SELECT COUNT(*) FROM outbox"), 0);

  auto outer = Transaction::begin(db());
  ASSERT_TRUE(outer);
  // Uses the same sale and line ids again, which works only because the rollback above removed the
  // first ones.
  ASSERT_TRUE(record_sale(db(), sale(10, 500), lines, {}, 1, std::nullopt, std::nullopt));
  ASSERT_TRUE(outer->commit());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_line"), 1);
}

TEST_F(SalesStoreTest, SaleHeaderShowsCustomerAndSkipsDeletedSales) {
  ASSERT_TRUE(insert_customer(db(), {"c-live", "Lupita", std::nullopt, std::nullopt}, "t", "h"));
  ASSERT_TRUE(insert_customer(db(), {"c-gone", "Don Chuy", std::nullopt, std::nullopt}, "t", "h"));
  // Deleted before sale 20 names it, so the header lookup must find customers without looking at
  // their deletion.
  ASSERT_TRUE(execute(db(), "UPDATE customer SET deleted_at = 9 WHERE id = 'c-gone'"));
  const std::vector<NewSaleLine> lines = {line(40, 30, "A", 1000, 100)};
  ASSERT_TRUE(record_sale(db(), sale(10, 1), {}, {}, 1, std::string_view("c-live"), std::nullopt));
  ASSERT_TRUE(record_sale(db(), sale(20, 2), {}, {}, 1, std::string_view("c-gone"), std::nullopt));
  // No customer has this id, yet the sale is accepted: the store does not require the customer row
  // to exist.
  ASSERT_TRUE(record_sale(db(), sale(30, 3), lines,
                          std::vector{payment(41, 30, PaymentMethod::kCash, 3)}, 1,
                          std::string_view("nobody"), std::nullopt));
  ASSERT_TRUE(execute(db(), "UPDATE sale SET deleted_at = 5 WHERE id = ?1", rid_text(30)));

  struct Case {
    const char* name;
    std::string sale_id;
    bool found;
    std::optional<std::string> customer;
  };
  const Case kCases[] = {
      {"live customer", rid_text(10), true, "Lupita"},
      {"soft-deleted customer keeps its name", rid_text(20), true, "Don Chuy"},
      {"soft-deleted sale", rid_text(30), false, std::nullopt},
      {"unknown sale", rid_text(99), false, std::nullopt},
  };
  for (const auto& c : kCases) {
    auto h = get_sale_header(db(), c.sale_id);
    ASSERT_TRUE(h) << c.name;
    // The outer result says whether the query ran, the inner optional whether there was a sale to
    // show. A deleted or unknown sale is a successful read with nothing in it.
    ASSERT_EQ(h->has_value(), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ((*h)->customer_name, c.customer) << c.name;
    }
  }
  // The per-sale reads do not look at the sale's deletion.
  EXPECT_EQ(list_sale_lines(db(), rid_text(30)).value().size(), 1u);
  EXPECT_EQ(list_sale_payments(db(), rid_text(30)).value().size(), 1u);
}

// A wrongly typed value in a required column fails the whole list, not just that row.
TEST_F(SalesStoreTest, PerSaleReadsFailOnAWronglyTypedColumn) {
  const std::vector<NewSaleLine> lines = {line(11, 10, "A", 1000, 100),
                                          line(12, 10, "B", 1000, 100)};
  ASSERT_TRUE(record_sale(db(), sale(10, 200), lines,
                          std::vector{payment(13, 10, PaymentMethod::kCash, 200)}, 1, std::nullopt,
                          std::nullopt));
  // Only the second of two lines is spoilt, so a reader that skipped the bad row and returned the
  // good one would be caught. SQLite keeps text that is not a number as text even in an integer
  // column, so the update itself succeeds.
  ASSERT_TRUE(execute(db(), "UPDATE sale_line SET qty = 'mucho' WHERE id = ?1", rid_text(12)));
  ASSERT_TRUE(execute(db(), "UPDATE payment SET amount = 'x'"));
  EXPECT_FALSE(list_sale_lines(db(), rid_text(10)));
  EXPECT_FALSE(list_sale_lines_for_return(db(), rid_text(10)));
  EXPECT_FALSE(list_sale_payments(db(), rid_text(10)));
}

TEST_F(SalesStoreTest, CustomersListLiveByNameAndNameLookupSeesDeleted) {
  // The names probe byte order. "Beto" starts with 0x42 and "ana" with 0x61, so the lower-case
  // name comes later, and the first letter of "Ángel" starts with 0xC3 in UTF-8, above all ASCII.
  // c4 and c6 share a name to test ties.
  const CustomerRow kRows[] = {
      {"c1", "ana", std::nullopt, std::nullopt},
      {"c2", "Beto", "5512345678", "paga los viernes"},
      {"c3", "Ángel", std::nullopt, std::nullopt},
      {"c4", "Ana", std::nullopt, std::nullopt},
      {"c5", "Borrado", std::nullopt, std::nullopt},
      {"c6", "Ana", std::nullopt, std::nullopt},
  };
  for (const auto& row : kRows) ASSERT_TRUE(insert_customer(db(), row, "t", "h")) << row.id;
  ASSERT_TRUE(execute(db(), "UPDATE customer SET deleted_at = 1 WHERE id = 'c5'"));

  auto list = list_customers(db()).value();
  std::vector<std::string> ids;
  for (const auto& c : list) ids.push_back(c.id);
  // Byte order: upper case before lower case before accented letters; equal names as written.
  EXPECT_EQ(ids, (std::vector<std::string>{"c4", "c6", "c2", "c1", "c3"}));
  EXPECT_EQ(list[2].phone, "5512345678");
  EXPECT_EQ(list[2].notes, "paga los viernes");
  EXPECT_EQ(list[0].phone, std::nullopt);

  // Agrees with the sale header, which also goes on naming a deleted customer. An unknown id is a
  // success without a name.
  EXPECT_EQ(get_customer_name(db(), "c5").value(), "Borrado");
  EXPECT_EQ(get_customer_name(db(), "nope").value(), std::nullopt);

  // Inserting a customer is not an upsert: a known id is refused and the stored name is not
  // replaced.
  auto dup = insert_customer(db(), {"c1", "Otra", std::nullopt, std::nullopt}, "t", "h");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().extended_code(), kPrimaryKeyConstraint);
}

// Fields are filled by position: after the kind come the target variant, left absent, and the
// target category. Start and end have the same type, so swapping them would compile unnoticed.
PromoRow promo(std::string id, std::string name, std::optional<int64_t> starts,
               std::optional<int64_t> ends, bool active = true) {
  return {std::move(id), std::move(name), "tier", std::nullopt,    "Bebidas",
          active,        starts,          ends,   "{\"tiers\":[]}"};
}

// A rule is in force from its start (included) to its end (excluded); a NULL end is open.
TEST_F(SalesStoreTest, ActivePromosFollowTheHalfOpenWindow) {
  // A rule is in force when start <= t and t < end both hold. The window from t to t passes the
  // first test and fails the second, so it is in force at no instant.
  constexpr int64_t t = 1000;
  struct Case {
    const char* name;
    std::optional<int64_t> starts, ends;
    bool in_force;
  };
  const Case kCases[] = {
      {"no limits", std::nullopt, std::nullopt, true},
      {"starts at t", t, std::nullopt, true},
      {"starts after t", t + 1, std::nullopt, false},
      {"ends at t", std::nullopt, t, false},
      {"ends just after t", std::nullopt, t + 1, true},
      {"window around t", t - 10, t + 10, true},
      {"window before t", 0, t - 1, false},
      {"empty window at t", t, t, false},
  };
  for (const auto& c : kCases) {
    // The case name doubles as the rule's id. Two cases with one name would upsert the same row,
    // and the first would lose its window.
    ASSERT_TRUE(upsert_promo(db(), promo(c.name, c.name, c.starts, c.ends), "t", "h")) << c.name;
  }
  auto active = list_active_promos(db(), t).value();
  for (const auto& c : kCases) {
    bool listed = false;
    for (const auto& p : active) listed = listed || p.id == c.name;
    EXPECT_EQ(listed, c.in_force) << c.name;
  }
}

TEST_F(SalesStoreTest, ActiveFlagOtherThanOneIsLeftOutButReadsActive) {
  ASSERT_TRUE(upsert_promo(db(), promo("p1", "Dos", std::nullopt, std::nullopt), "t", "h"));
  ASSERT_TRUE(upsert_promo(db(), promo("p2", "Uno", std::nullopt, std::nullopt), "t", "h"));
  ASSERT_TRUE(
      upsert_promo(db(), promo("p3", "Apagada", std::nullopt, std::nullopt, false), "t", "h"));
  ASSERT_TRUE(upsert_promo(db(), promo("p4", "Borrada", std::nullopt, std::nullopt), "t", "h"));
  // Written by raw SQL because PromoRow carries the flag as a bool and cannot hold 2. The full
  // list reads this value as active, while the list of rules in force wants exactly 1.
  ASSERT_TRUE(execute(db(), "UPDATE promo_rule SET active = 2 WHERE id = 'p2'"));
  ASSERT_TRUE(delete_promo(db(), "p4", 50).value());

  auto all = list_promos(db()).value();
  ASSERT_EQ(all.size(), 3u);
  // Sorted by name (Apagada, Dos, Uno), not by id or order of writing.
  EXPECT_EQ(all[0].id, "p3");
  EXPECT_FALSE(all[0].active);
  EXPECT_EQ(all[1].id, "p1");
  EXPECT_EQ(all[2].id, "p2");
  EXPECT_TRUE(all[2].active);
  EXPECT_EQ(all[2].target_category, "Bebidas");
  EXPECT_EQ(all[2].target_variant_id, std::nullopt);
  EXPECT_EQ(all[2].config, "{\"tiers\":[]}");

  auto active = list_active_promos(db(), 0).value();
  // No rule here has a window, so asking at time 0 rules none out. p2 drops out for its flag, p3
  // for being off and p4 for being deleted.
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].id, "p1");
}

TEST_F(SalesStoreTest, UpsertPromoRevivesADeletedRuleWithNewFields) {
  ASSERT_TRUE(upsert_promo(db(), promo("p1", "Vieja", 1, 2), "tenant-a", "stamp-1"));
  ASSERT_TRUE(delete_promo(db(), "p1", 77).value());
  // Deletion keeps the row, sets its deletion time and raises the version from 1 to 2, but leaves
  // the stamp as it was.
  EXPECT_EQ(count("SELECT COUNT(*) FROM promo_rule WHERE deleted_at = 77 AND row_version = 2 "
                  "AND hlc = 'stamp-1'"),
            1);

  // The new row gains a target variant and has no category or start. An update that skipped absent
  // fields would leave "Bebidas" and the start of 1 in place.
  PromoRow updated = {"p1", "Nueva", "gift", "v-9", std::nullopt, true, std::nullopt, 500, "{}"};
  ASSERT_TRUE(upsert_promo(db(), updated, "tenant-b", "stamp-2"));
  // The upsert clears the deletion, raises the version to 3 and takes the new stamp, but the
  // tenant stays the one the rule was first written under.
  EXPECT_EQ(count("SELECT COUNT(*) FROM promo_rule WHERE id = 'p1' AND deleted_at IS NULL "
                  "AND row_version = 3 AND tenant_id = 'tenant-a' AND hlc = 'stamp-2'"),
            1);
  auto all = list_promos(db()).value();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "Nueva");
  EXPECT_EQ(all[0].kind, "gift");
  EXPECT_EQ(all[0].target_variant_id, "v-9");
  EXPECT_EQ(all[0].target_category, std::nullopt);
  EXPECT_EQ(all[0].starts_ms, std::nullopt);
  EXPECT_EQ(all[0].ends_ms, 500);
}

TEST_F(SalesStoreTest, DeletePromoReportsWhetherALiveRuleChanged) {
  ASSERT_TRUE(upsert_promo(db(), promo("p1", "Una", std::nullopt, std::nullopt), "t", "h"));
  EXPECT_TRUE(delete_promo(db(), "p1", 10).value());
  // The row is still there but no longer live, so nothing changes and the first deletion time, 10,
  // stands.
  EXPECT_FALSE(delete_promo(db(), "p1", 20).value());
  EXPECT_FALSE(delete_promo(db(), "missing", 20).value());
  EXPECT_EQ(count("SELECT deleted_at FROM promo_rule WHERE id = 'p1'"), 10);
}

}  // namespace
}  // namespace zelmor::storage
