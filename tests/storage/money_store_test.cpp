/*
 * Checks the money store functions against a database: seeding accounts and categories, listing
 * them, writing movements and transfers, and summing balances, categories and shift cash. Tests
 * first call seed(), because the helpers and expectations name its account and category ids, then
 * write through move() and transfer() and read back through the store or plain SQL. Amounts are
 * kept positive with the direction in a separate sign, and time windows include their start and
 * exclude their end. One counter in the fixture feeds the generated ids, so the order of helper
 * calls decides which id a row gets.
 */
#include "storage/money_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/migrated_db.h"

namespace zelmor::storage {
namespace {

using zelmor::testing::TempDir;

// The seed test compares against the literal "tenant-1|1|1000", so a change here has to be made
// there too.
constexpr std::string_view kTenant = "tenant-1";

// GoogleTest builds a fresh fixture object for each test, so the id counter starts again at zero
// every time. Helpers that return a value can only use EXPECT, since a fatal ASSERT needs a void
// function; they record the failure and hand back a fallback.
class MoneyStoreTest : public zelmor::testing::MigratedDb {
 protected:
  // Takes several statements separated by semicolons. The ASSERT ends only this helper, not the
  // calling test, so a test carries on after a failed setup statement, though it is already marked
  // as failed.
  void exec(std::string_view sql) {
    auto r = db().execute_batch(sql);
    ASSERT_TRUE(r) << r.error().debug_text() << " in " << sql;
  }

  // A failed query gives -1, which no COUNT(*) can produce, so the caller's comparison fails as
  // well.
  int64_t count(std::string_view sql) {
    auto r = query_i64(db(), sql);
    EXPECT_TRUE(r) << r.error().debug_text();
    return r.value_or(-1);
  }

  // The fixed time 1000 is what the seed rows carry as created_ms. Tests that rely on creation
  // time to break ties insert their own rows later than this, such as 2000 or 5000.
  void seed() {
    auto r = ensure_finance_seeds(db(), kTenant, 1000);
    ASSERT_TRUE(r) << r.error().debug_text();
  }

  // Writes a movement and returns its id; ids count up so every call is a new row.
  std::string move(std::string_view account, std::string_view kind, int64_t amount,
                   int64_t created_ms, std::optional<std::string> category = std::nullopt,
                   std::optional<std::string> shift = std::nullopt) {
    NewMoneyMovement m;
    m.id = "mov-" + std::to_string(++next_);
    m.tenant_id = kTenant;
    // Reusing the id as the idempotency key keeps the key unique per call, and lets the transfer
    // test count all rows whose id equals their key.
    m.idempotency_key = m.id;
    m.account_id = account;
    m.kind = kind;
    m.category_id = std::move(category);
    m.amount_minor = amount;
    // Any kind other than these two counts as money leaving the account. An income of 300 adds 300
    // to the balance, an expense of 100 takes 100 away.
    m.sign = (kind == "income" || kind == "transfer_in") ? 1 : -1;
    m.shift_id = std::move(shift);
    m.user_id = "user-1";
    m.created_ms = created_ms;
    auto r = insert_money_movement(db(), m);
    EXPECT_TRUE(r) << r.error().debug_text();
    return m.id;
  }

  // Here -1 could also be a genuine balance, so on an error it is the EXPECT that marks the
  // failure, not the returned number.
  int64_t balance(std::string_view account) {
    auto r = get_account_balance(db(), account);
    EXPECT_TRUE(r) << r.error().debug_text();
    return r.value_or(-1);
  }

  // Only builds the request and writes nothing, so a test can change fields such as in_id or
  // shift_id before inserting it. The account ids are those of the seeds, so seed() has to run
  // first.
  NewMoneyTransfer transfer(int64_t amount, int64_t created_ms) {
    NewMoneyTransfer t;
    t.out_id = "tr-out-" + std::to_string(++next_);
    // Uses the number just drawn for out_id without counting again, so both halves share it: the
    // first call in a test gives tr-out-1 and tr-in-1.
    t.in_id = "tr-in-" + std::to_string(next_);
    t.tenant_id = kTenant;
    t.from_account_id = "acc_efectivo";
    t.to_account_id = "acc_caja_fuerte";
    t.amount_minor = amount;
    t.note = "al cierre";
    t.user_id = "user-1";
    t.created_ms = created_ms;
    return t;
  }

  // Shared by move() and transfer(). Right after a move() it still holds the number of that
  // movement, which lets a test rebuild the id.
  int next_ = 0;
};

// One shape for both seeded tables: the third field is compared with an account's kind or a
// category's flow, so a single loop can check both.
struct SeedExpect {
  std::string id;
  std::string name;
  std::string kind_or_flow;
  int64_t sort_order;
};

TEST_F(MoneyStoreTest, SeedsWriteTheExactRowsInOrderOnce) {
  const std::vector<SeedExpect> kAccounts = {
      {"acc_efectivo", "Efectivo", "efectivo", 0},
      {"acc_terminal", "Terminal (tarjeta)", "terminal", 1},
      {"acc_caja_fuerte", "Caja fuerte", "caja_fuerte", 2},
  };
  // The sort order starts again at 0 for the income flow, so sort_order alone does not order the
  // whole table.
  const std::vector<SeedExpect> kCategories = {
      {"cat_exp_renta", "Renta", "expense", 0},
      {"cat_exp_nomina", "Nómina", "expense", 1},
      {"cat_exp_insumos", "Insumos / mercancía", "expense", 2},
      {"cat_exp_servicios", "Servicios (luz, agua, internet)", "expense", 3},
      {"cat_exp_mantenimiento", "Mantenimiento", "expense", 4},
      {"cat_exp_otros", "Otros gastos", "expense", 5},
      {"cat_inc_venta_externa", "Venta externa", "income", 0},
      {"cat_inc_prestamo", "Préstamo / aportación", "income", 1},
      {"cat_inc_otros", "Otros ingresos", "income", 2},
  };
  seed();
  // A second call with another time must change nothing.
  ASSERT_TRUE(ensure_finance_seeds(db(), "other-tenant", 2000));

  // Columns are read by position, so both queries must select id, name, kind or flow, sort order,
  // tenant, active flag and creation time in exactly this order.
  auto read = [&](std::string_view sql) {
    return query_all<std::pair<SeedExpect, std::string>>(
        db(), sql, [](const Statement& st) -> Result<std::pair<SeedExpect, std::string>> {
          RowReader r(st);
          SeedExpect e;
          e.id = r.text();
          e.name = r.text();
          e.kind_or_flow = r.text();
          e.sort_order = r.i64();
          std::string tenant = r.text();
          int64_t active = r.i64();
          int64_t created = r.i64();
          // The three values that are the same for every seeded row are joined into one string, so
          // one comparison covers them all.
          std::string rest = tenant + "|" + std::to_string(active) + "|" + std::to_string(created);
          return r.finish(std::make_pair(std::move(e), std::move(rest)));
        });
  };
  struct Table {
    std::string_view sql;
    const std::vector<SeedExpect>* want;
  };
  // Ordering by rowid, not sort_order, checks the order in which the rows were inserted.
  const Table kTables[] = {
      {"SELECT id, name, kind, sort_order, tenant_id, is_active, created_ms FROM capital_account "
       "ORDER BY rowid",
       &kAccounts},
      {"SELECT id, name, flow, sort_order, tenant_id, is_active, created_ms FROM finance_category "
       "ORDER BY rowid",
       &kCategories},
  };
  for (const Table& t : kTables) {
    auto rows = read(t.sql);
    ASSERT_TRUE(rows) << rows.error().debug_text();
    // Must be fatal: the loop below uses the same index on the expected rows, and a surplus row
    // would read past their end.
    ASSERT_EQ(rows->size(), t.want->size()) << t.sql;
    for (size_t i = 0; i < rows->size(); ++i) {
      const auto& [got, rest] = (*rows)[i];
      const SeedExpect& want = (*t.want)[i];
      EXPECT_EQ(got.id, want.id) << i;
      EXPECT_EQ(got.name, want.name) << want.id;
      EXPECT_EQ(got.kind_or_flow, want.kind_or_flow) << want.id;
      EXPECT_EQ(got.sort_order, want.sort_order) << want.id;
      // Still the first call's tenant and time. The second call used another tenant, so rows of
      // any tenant are enough to stop the seeding.
      EXPECT_EQ(rest, "tenant-1|1|1000") << want.id;
    }
  }
}

// A table is seeded only when it holds no row at all. One existing account leaves that table at 1
// row while the empty category table still gets its 9, and the other way round gives 3 and 1.
TEST_F(MoneyStoreTest, SeedsJudgeEachTableOnItsOwn) {
  struct Case {
    std::string_view name;
    std::string_view before;
    int64_t accounts;
    int64_t categories;
  };
  const Case kCases[] = {
      {"own account, no categories",
       "INSERT INTO capital_account (id, tenant_id, name, kind, created_ms) "
       "VALUES ('mine', 't', 'Mía', 'otro', 1)",
       1, 9},
      {"own category, no accounts",
       "INSERT INTO finance_category (id, tenant_id, name, flow, created_ms) "
       "VALUES ('mine', 't', 'Mía', 'expense', 1)",
       3, 1},
      {"inactive account still counts",
       "INSERT INTO capital_account (id, tenant_id, name, kind, is_active, created_ms) "
       "VALUES ('old', 't', 'Vieja', 'otro', 0, 1)",
       1, 9},
  };
  for (const Case& c : kCases) {
    // The cases share one database, so rows left by the previous case would stop the next seeding
    // and spoil its counts.
    exec("DELETE FROM capital_account; DELETE FROM finance_category");
    exec(c.before);
    seed();
    EXPECT_EQ(count("SELECT COUNT(*) FROM capital_account"), c.accounts) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM finance_category"), c.categories) << c.name;
  }
}

TEST_F(MoneyStoreTest, ListAccountsOrdersAndSumsSignedBalances) {
  seed();
  ASSERT_TRUE(insert_account(db(), "acc-x", kTenant, "Banco", "otro", 1, 5000));
  // Gives the terminal the same sort order as the new account and makes it inactive. The older row
  // then has to come first in the full list and be absent from the active one.
  ASSERT_TRUE(update_account(db(), "acc_terminal", "Terminal", false, 1));
  move("acc_efectivo", "income", 300, 10);
  move("acc_efectivo", "expense", 100, 11);
  move("acc_efectivo", "expense", 450, 12);
  move("acc_terminal", "income", 70, 13);

  auto active = list_accounts(db(), false);
  ASSERT_TRUE(active) << active.error().debug_text();
  std::vector<std::string> names;
  // For the first account the sum is 300 - 100 - 450 = -250.
  for (const auto& a : *active) names.push_back(a.name + "=" + std::to_string(a.balance_minor));
  // Equal sort orders fall back to creation time; a balance may go below zero.
  EXPECT_EQ(names, (std::vector<std::string>{"Efectivo=-250", "Banco=0", "Caja fuerte=0"}));

  auto all = list_accounts(db(), true);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  // Sort order 1 is held by two accounts; the terminal was created at 1000 and the bank at 5000,
  // so the terminal takes index 1.
  EXPECT_EQ((*all)[1].id, "acc_terminal");
  EXPECT_FALSE((*all)[1].is_active);
  EXPECT_EQ((*all)[1].balance_minor, 70);
  EXPECT_EQ((*all)[1].kind, "terminal");  // the kind never changes

  EXPECT_EQ(balance("acc_efectivo"), -250);
  EXPECT_EQ(balance("acc_caja_fuerte"), 0);
  // An unknown account reads as zero, not as an error, so callers cannot tell it from an account
  // without movements.
  EXPECT_EQ(balance("no-such-account"), 0);
}

// An update that matches no row still reports success, so a caller learns nothing about whether
// the id exists.
TEST_F(MoneyStoreTest, UpdatesOfUnknownIdsChangeNothing) {
  seed();
  EXPECT_TRUE(update_account(db(), "ghost", "X", false, 9));
  EXPECT_TRUE(update_finance_category(db(), "ghost", "X", false, 9));
  EXPECT_EQ(count("SELECT COUNT(*) FROM capital_account WHERE is_active = 1"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM finance_category WHERE is_active = 1"), 9);
}

TEST_F(MoneyStoreTest, ListFinanceCategoriesFiltersByFlowAndActivity) {
  seed();
  // With one of the 9 seeds made inactive and one category added, 9 are active and 10 exist in
  // total.
  ASSERT_TRUE(update_finance_category(db(), "cat_exp_renta", "Renta", false, 0));
  ASSERT_TRUE(insert_finance_category(db(), "cat-new", kTenant, "Propinas", "income", 0, 2000));
  struct Case {
    std::optional<std::string_view> flow;
    bool inactive;
    std::string first;
    std::string last;
    size_t size;
  };
  // Expenses come before income whatever the sort order: the first active row has sort order 1
  // although income rows with 0 exist. The flow is matched exactly, so "Income" yields an empty
  // list and not an error.
  const Case kCases[] = {
      {std::nullopt, false, "cat_exp_nomina", "cat_inc_otros", 9},
      {std::nullopt, true, "cat_exp_renta", "cat_inc_otros", 10},
      {"income", false, "cat_inc_venta_externa", "cat_inc_otros", 4},
      {"expense", true, "cat_exp_renta", "cat_exp_otros", 6},
      {"Income", true, "", "", 0},
  };
  for (const Case& c : kCases) {
    auto rows = list_finance_categories(db(), c.flow, c.inactive);
    ASSERT_TRUE(rows) << rows.error().debug_text();
    std::string label = std::string(c.flow.value_or("all")) + (c.inactive ? "+inactive" : "");
    ASSERT_EQ(rows->size(), c.size) << label;
    // Calling front() or back() on an empty vector is undefined, so the empty case stops here.
    if (c.size == 0) continue;
    EXPECT_EQ(rows->front().id, c.first) << label;
    EXPECT_EQ(rows->back().id, c.last) << label;
  }
  // Equal sort orders fall back to creation time: the seeded income category comes first.
  auto income = list_finance_categories(db(), "income", false);
  ASSERT_TRUE(income);
  EXPECT_EQ((*income)[1].id, "cat-new");
}

TEST_F(MoneyStoreTest, TransferMovesMoneyBetweenAccountsAndLeavesCategorySumsAlone) {
  seed();
  move("acc_efectivo", "expense", 200, 10, "cat_exp_renta");
  ASSERT_TRUE(insert_money_transfer(db(), transfer(500, 20)));

  // The expense of 200 and the outgoing 500 add up to -700; the transfer itself creates no money,
  // as the other account gains the same 500.
  EXPECT_EQ(balance("acc_efectivo"), -700);
  EXPECT_EQ(balance("acc_caja_fuerte"), 500);

  // The window covers only the time 20, which leaves out the expense written at 10.
  auto rows = list_money_movements(db(), 20, 21, std::nullopt, 500);
  ASSERT_TRUE(rows) << rows.error().debug_text();
  ASSERT_EQ(rows->size(), 2u);
  for (const MoneyMovementRow& r : *rows) {
    bool out = r.kind == "transfer_out";
    EXPECT_EQ(r.account_id, out ? "acc_efectivo" : "acc_caja_fuerte") << r.kind;
    EXPECT_EQ(r.counterparty_account_id, out ? "acc_caja_fuerte" : "acc_efectivo") << r.kind;
    EXPECT_EQ(r.sign, out ? -1 : 1) << r.kind;
    EXPECT_EQ(r.amount_minor, 500) << r.kind;
    EXPECT_EQ(r.category_id, std::nullopt) << r.kind;
    EXPECT_EQ(r.note, "al cierre") << r.kind;
    EXPECT_EQ(r.created_ms, 20) << r.kind;
  }
  // Counts the expense and both halves of the transfer. The request sets no key of its own, so
  // each half is expected to be stored with its own id as the key.
  EXPECT_EQ(count("SELECT COUNT(*) FROM capital_movement WHERE id = idempotency_key"), 3);

  // The transfer at 20 lies inside this window too, so a total of 700 or 500 would show that one
  // of its halves leaked into the sums.
  for (std::string_view kind : {"expense", "income"}) {
    auto sums = sum_money_by_category(db(), kind, 0, 100);
    ASSERT_TRUE(sums);
    int64_t total = 0;
    for (const auto& s : *sums) total += s.total_minor;
    EXPECT_EQ(total, kind == "expense" ? 200 : 0) << kind;
  }
}

TEST_F(MoneyStoreTest, TransferWritesBothRowsOrNeither) {
  seed();
  // A failure of the incoming row, as a full disk or a lock would cause.
  exec(
      "CREATE TRIGGER refuse_in BEFORE INSERT ON capital_movement WHEN NEW.kind = 'transfer_in' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(insert_money_transfer(db(), transfer(500, 20)));
  // A transfer that opened its own transaction has to close it on failure. RAISE(ABORT) undoes
  // only the failing statement, so without a rollback the outgoing row could survive and the
  // connection would stay inside the transaction.
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(count("SELECT COUNT(*) FROM capital_movement"), 0);
  EXPECT_EQ(balance("acc_efectivo"), 0);

  // Inside a caller's transaction the transfer joins it, and the caller's rollback takes it.
  exec("DROP TRIGGER refuse_in");
  exec("BEGIN");
  ASSERT_TRUE(insert_money_transfer(db(), transfer(500, 20)));
  // Success must not commit here: the transaction belongs to the caller, and the ROLLBACK below
  // could no longer remove the rows.
  EXPECT_TRUE(db().in_transaction());
  exec("ROLLBACK");
  EXPECT_EQ(count("SELECT COUNT(*) FROM capital_movement"), 0);

  // A taken id on the incoming row fails the transfer as a whole too.
  NewMoneyTransfer t = transfer(300, 30);
  move("acc_terminal", "income", 1, 1);
  // The move() just above drew the latest number, so this is the id of a row that now exists. The
  // one movement counted afterwards is that income, which shows the outgoing half was not kept.
  t.in_id = "mov-" + std::to_string(next_);
  EXPECT_FALSE(insert_money_transfer(db(), t));
  EXPECT_EQ(count("SELECT COUNT(*) FROM capital_movement"), 1);
  EXPECT_EQ(balance("acc_efectivo"), 0);
}

// Movements without a category share one group with an empty id, 100 + 250 = 350 across two
// accounts. An id that matches no category keeps its own group and gets only the placeholder name.
TEST_F(MoneyStoreTest, SumByCategoryGroupsMissingCategories) {
  seed();
  move("acc_efectivo", "expense", 100, 10);  // no category
  move("acc_terminal", "expense", 250, 11);  // no category
  move("acc_efectivo", "expense", 300, 12, "cat_exp_renta");
  move("acc_efectivo", "expense", 40, 13, "deleted-category");  // names no row
  move("acc_efectivo", "expense", 999, 100, "cat_exp_renta");   // at the window's end
  move("acc_efectivo", "expense", 7, 0, "cat_exp_nomina");      // at the window's start
  move("acc_efectivo", "income", 800, 14, "cat_inc_otros");
  move("acc_efectivo", "income", 20, 15);
  ASSERT_TRUE(insert_money_transfer(db(), transfer(5000, 16)));

  struct Case {
    std::string_view kind;
    std::vector<std::string> want;  // id:name=total, largest first
  };
  // The 999 at time 100 is left out, so the rent stays at 300, while the 7 at time 0 counts. The
  // transfer of 5000 appears nowhere.
  const std::vector<std::string> kExpense = {":Sin categoría=350", "cat_exp_renta:Renta=300",
                                             "deleted-category:Sin categoría=40",
                                             "cat_exp_nomina:Nómina=7"};
  // Only the exact text "income" selects income; every other kind tried here, even the empty one,
  // gives the expense sums. The category list differs, returning nothing for an unknown flow.
  const Case kCases[] = {
      {"expense", kExpense},
      {"transfer_out", kExpense},
      {"Income", kExpense},
      {"", kExpense},
      {"income", {"cat_inc_otros:Otros ingresos=800", ":Sin categoría=20"}},
  };
  for (const Case& c : kCases) {
    auto rows = sum_money_by_category(db(), c.kind, 0, 100);
    ASSERT_TRUE(rows) << rows.error().debug_text();
    std::vector<std::string> got;
    for (const auto& r : *rows) {
      got.push_back(r.category_id + ":" + r.name + "=" + std::to_string(r.total_minor));
    }
    EXPECT_EQ(got, c.want) << "kind " << c.kind;
  }
}

TEST_F(MoneyStoreTest, ListMoneyMovementsWindowFilterAndLimit) {
  seed();
  // Written as plain SQL to put a movement on an account id that has no row.
  exec(
      "INSERT INTO capital_movement (id, tenant_id, idempotency_key, account_id, kind, "
      "amount_minor, sign, user_id, created_ms) "
      "VALUES ('orphan', 't', 'orphan', 'no-account', 'expense', 1, -1, 'u', 50)");
  // More rows than the limit of 500, at times 1000 to 1599. With the newest first, the cut falls
  // on the oldest, so the last row returned is 1599 - 499 = 1100.
  for (int i = 0; i < 600; ++i) move("acc_efectivo", "income", 1, 1000 + i);
  move("acc_terminal", "expense", 5, 1, "missing-category");
  move("acc_terminal", "expense", 5, 3000);  // at the window's end

  auto newest = list_money_movements(db(), 0, 3000, std::nullopt, 500);
  ASSERT_TRUE(newest) << newest.error().debug_text();
  ASSERT_EQ(newest->size(), 500u);
  EXPECT_EQ(newest->front().created_ms, 1599);
  EXPECT_EQ(newest->back().created_ms, 1100);
  EXPECT_EQ(newest->front().account_name, "Efectivo");

  auto terminal = list_money_movements(db(), 1, 3000, "acc_terminal", 500);
  ASSERT_TRUE(terminal);
  ASSERT_EQ(terminal->size(), 1u);  // the start is inside, the end outside
  EXPECT_EQ(terminal->front().category_id, "missing-category");
  // An unknown category leaves the name empty but keeps the movement in the list, unlike an
  // unknown account, which drops it.
  EXPECT_EQ(terminal->front().category_name, std::nullopt);
  EXPECT_EQ(terminal->front().account_name, "Terminal (tarjeta)");

  // The window holds two movements, the orphan at 50 and the terminal expense at 1; the latter is
  // the one row expected.
  auto orphan = list_money_movements(db(), 0, 100, std::nullopt, 500);
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->size(), 1u);  // the movement on a missing account is not listed
}

// A shift's cash flow is the movements naming it, whatever their times: a clock set back
// during the shift stamps them before its opening.
TEST_F(MoneyStoreTest, CashAccountFlowCountsEveryCashAccountOfTheShift) {
  seed();
  // A second account of kind "efectivo" shows that cash accounts are found by their kind and not
  // by the seeded id. It is then made inactive, which must not remove it from the sum.
  ASSERT_TRUE(insert_account(db(), "acc-cash-2", kTenant, "Cajón 2", "efectivo", 5, 1));
  ASSERT_TRUE(update_account(db(), "acc-cash-2", "Cajón 2", false, 5));
  const std::string shift = "shift-1";
  move("acc_efectivo", "income", 300, 10, std::nullopt, shift);
  move("acc_efectivo", "expense", 100, 11, std::nullopt, shift);
  move("acc-cash-2", "expense", 30, 12, std::nullopt, shift);         // inactive, still cash
  move("acc_terminal", "income", 5000, 13, std::nullopt, shift);      // not cash
  move("acc_efectivo", "income", 7, 1, std::nullopt, shift);          // stamped long before
  move("acc_efectivo", "income", 9999, 14, std::nullopt, "shift-2");  // another shift
  move("acc_efectivo", "income", 1, 14);                              // no shift
  NewMoneyTransfer t = transfer(50, 14);                              // cash to safe
  t.shift_id = shift;
  ASSERT_TRUE(insert_money_transfer(db(), t));

  auto flow = sum_shift_cash_account_flow(db(), shift);
  ASSERT_TRUE(flow) << flow.error().debug_text();
  // Comes to 127. The transfer counts only by its outgoing 50, because the receiving account is of
  // another kind.
  EXPECT_EQ(*flow, 300 - 100 - 30 + 7 - 50);
  // A shift without movements gives a plain 0 and not an error.
  auto empty = sum_shift_cash_account_flow(db(), "shift-3");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0);
}

TEST_F(MoneyStoreTest, StrictReadsFailTheWholeList) {
  seed();
  // SQLite keeps text that is not a number as text even in an integer column, so the update
  // succeeds and the bad value shows up only on reading.
  exec("UPDATE capital_account SET sort_order = 'x' WHERE id = 'acc_terminal'");
  // The other two accounts are still readable, but the call must fail instead of returning a list
  // with a row left out or a made-up sort order.
  EXPECT_FALSE(list_accounts(db(), true));
}

}  // namespace
}  // namespace zelmor::storage
