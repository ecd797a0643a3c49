// The money ledger on SQLite: one statement per operation in autocommit, except the transfer,
// whose two rows share one transaction.
#include "storage/money_store.h"

#include <array>

namespace zelmor::storage {
namespace {

// Keeps the money accounts, the finance categories and the ledger of movements between them, and
// answers the balances and totals drawn from that ledger. No balance is stored: each movement
// carries an amount and a separate sign, and balances are summed from sign times amount when asked
// for. A transfer is a pair of movements with opposite signs, written through the same insert as a
// single movement. Default accounts and categories are seeded into empty tables, and the cash
// queries find their accounts by the kind text those seeds use.
struct SeedRow {
  std::string_view id;
  std::string_view name;
  // Bound as ?4 in both seed inserts: it lands in `kind` for an account and in `flow` for a
  // category.
  std::string_view kind_or_flow;
  int64_t sort_order;
};

// Fixed ids, not record ids: the finance screens and the shift reckoning find the defaults by
// them, and nothing ever deletes them.
constexpr std::array<SeedRow, 3> kSeedAccounts = {{
    {"acc_efectivo", "Efectivo", "efectivo", 0},
    {"acc_terminal", "Terminal (tarjeta)", "terminal", 1},
    {"acc_caja_fuerte", "Caja fuerte", "caja_fuerte", 2},
}};

// The sort order starts again at 0 for the income rows because list_finance_categories() sorts by
// flow first, so the two groups never compete for a position.
constexpr std::array<SeedRow, 9> kSeedCategories = {{
    {"cat_exp_renta", "Renta", "expense", 0},
    {"cat_exp_nomina", "Nómina", "expense", 1},
    {"cat_exp_insumos", "Insumos / mercancía", "expense", 2},
    {"cat_exp_servicios", "Servicios (luz, agua, internet)", "expense", 3},
    {"cat_exp_mantenimiento", "Mantenimiento", "expense", 4},
    {"cat_exp_otros", "Otros gastos", "expense", 5},
    {"cat_inc_venta_externa", "Venta externa", "income", 0},
    {"cat_inc_prestamo", "Préstamo / aportación", "income", 1},
    {"cat_inc_otros", "Otros ingresos", "income", 2},
}};

// The thirteen placeholders are filled by position in insert_money_movement(); a column added here
// needs its argument at the same place there.
constexpr std::string_view kInsertMoneyMovement =
    "INSERT INTO capital_movement (id, tenant_id, idempotency_key, account_id, kind, "
    "category_id, amount_minor, sign, counterparty_account_id, note, shift_id, user_id, "
    "created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

// Inserts the seed rows into an empty table; a table holding any row is left as it is.
Result<void> seed_if_empty(Database& db, std::string_view count_sql, std::string_view insert_sql,
                           std::span<const SeedRow> rows, std::string_view tenant_id,
                           int64_t now_ms) {
  // The count covers the whole table, whatever the tenant or the active flag, so a single
  // deactivated row is enough to keep the defaults out.
  auto count = query_i64(db, count_sql);
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count != 0) return {};
  for (const SeedRow& row : rows) {
    auto r = execute(db, insert_sql, row.id, tenant_id, row.name, row.kind_or_flow, row.sort_order,
                     now_ms);
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return {};
}

// Turns a statement's row count into plain success or failure. An update whose id matches no row
// therefore succeeds, and the caller is not told that nothing changed.
Result<void> drop_count(Result<int64_t> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

std::string_view money_movement_kind_text(MoneyMovementKind kind) {
  switch (kind) {
    case MoneyMovementKind::kIncome:
      return "income";
    case MoneyMovementKind::kExpense:
      return "expense";
    case MoneyMovementKind::kTransferOut:
      return "transfer_out";
    case MoneyMovementKind::kTransferIn:
      return "transfer_in";
  }
  // Reached only by a value outside the enum. It reads as an expense, which agrees with the -1
  // that money_movement_sign() falls back to.
  return "expense";
}

// The direction of a movement lives here and not in its amount: an expense of 500 is stored as
// amount 500 with sign -1, and adds -500 to its account's balance.
int64_t money_movement_sign(MoneyMovementKind kind) {
  switch (kind) {
    case MoneyMovementKind::kIncome:
    case MoneyMovementKind::kTransferIn:
      return 1;
    case MoneyMovementKind::kExpense:
    case MoneyMovementKind::kTransferOut:
      return -1;
  }
  return -1;
}

Result<void> ensure_finance_seeds(Database& db, std::string_view tenant_id, int64_t now_ms) {
  // The two tables are judged apart: a shop that made its own accounts still gets the default
  // categories, and the other way round.
  auto accounts = seed_if_empty(
      db, "SELECT COUNT(*) FROM capital_account",
      "INSERT OR IGNORE INTO capital_account (id, tenant_id, name, kind, is_active, sort_order, "
      "created_ms) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6)",
      kSeedAccounts, tenant_id, now_ms);
  // A failure on the accounts returns before the categories are tried.
  if (!accounts) return accounts;
  return seed_if_empty(
      db, "SELECT COUNT(*) FROM finance_category",
      "INSERT OR IGNORE INTO finance_category (id, tenant_id, name, flow, is_active, sort_order, "
      "created_ms) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6)",
      kSeedCategories, tenant_id, now_ms);
}

Result<std::vector<AccountRow>> list_accounts(Database& db, bool include_inactive) {
  // The balance is worked out per account by the inner sum: an income of 1000 and an expense of
  // 300 give 700, and an account with no movements gives 0 through COALESCE. The mapper reads by
  // position, so the select list and the reads below must change together.
  return query_all<AccountRow>(
      db,
      "SELECT a.id, a.name, a.kind, a.is_active, a.sort_order, "
      "COALESCE((SELECT SUM(m.sign * m.amount_minor) "
      "FROM capital_movement m WHERE m.account_id = a.id), 0) "
      "FROM capital_account a "
      "WHERE (?1 = 1 OR a.is_active = 1) "
      "ORDER BY a.sort_order, a.created_ms",
      [](const Statement& st) {
        RowReader r(st);
        AccountRow row;
        row.id = r.text();
        row.name = r.text();
        row.kind = r.text();
        row.is_active = r.flag();
        row.sort_order = r.i64();
        row.balance_minor = r.i64();
        return r.finish(std::move(row));
      },
      include_inactive);
}

Result<void> insert_account(Database& db, std::string_view id, std::string_view tenant_id,
                            std::string_view name, std::string_view kind, int64_t sort_order,
                            int64_t created_ms) {
  return drop_count(execute(db,
                            "INSERT INTO capital_account (id, tenant_id, name, kind, is_active, "
                            "sort_order, created_ms) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6)",
                            id, tenant_id, name, kind, sort_order, created_ms));
}

Result<void> update_account(Database& db, std::string_view id, std::string_view name,
                            bool is_active, int64_t sort_order) {
  // The kind is left out of the update on purpose of no caller's choice: the cash queries below
  // select accounts by kind, and this statement cannot move an account in or out of them.
  return drop_count(execute(
      db, "UPDATE capital_account SET name = ?2, is_active = ?3, sort_order = ?4 WHERE id = ?1", id,
      name, is_active, sort_order));
}

Result<int64_t> get_account_balance(Database& db, std::string_view account_id) {
  // SUM over no rows is NULL, so COALESCE makes both an unused account and an unknown id answer 0
  // and not an error.
  return query_i64(db,
                   "SELECT COALESCE(SUM(sign * amount_minor), 0) "
                   "FROM capital_movement WHERE account_id = ?1",
                   account_id);
}

Result<std::vector<FinanceCategoryRow>> list_finance_categories(
    Database& db, std::optional<std::string_view> flow, bool include_inactive) {
  // An absent `flow` binds as NULL and switches its filter off, so both flows come back, grouped
  // by flow.
  return query_all<FinanceCategoryRow>(
      db,
      "SELECT id, name, flow, is_active, sort_order "
      "FROM finance_category "
      "WHERE (?1 = 1 OR is_active = 1) "
      "AND (?2 IS NULL OR flow = ?2) "
      "ORDER BY flow, sort_order, created_ms",
      [](const Statement& st) {
        RowReader r(st);
        FinanceCategoryRow row;
        row.id = r.text();
        row.name = r.text();
        row.flow = r.text();
        row.is_active = r.flag();
        row.sort_order = r.i64();
        return r.finish(std::move(row));
      },
      include_inactive, flow);
}

Result<void> insert_finance_category(Database& db, std::string_view id, std::string_view tenant_id,
                                     std::string_view name, std::string_view flow,
                                     int64_t sort_order, int64_t created_ms) {
  return drop_count(execute(db,
                            "INSERT INTO finance_category (id, tenant_id, name, flow, is_active, "
                            "sort_order, created_ms) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6)",
                            id, tenant_id, name, flow, sort_order, created_ms));
}

Result<void> update_finance_category(Database& db, std::string_view id, std::string_view name,
                                     bool is_active, int64_t sort_order) {
  return drop_count(execute(
      db, "UPDATE finance_category SET name = ?2, is_active = ?3, sort_order = ?4 WHERE id = ?1",
      id, name, is_active, sort_order));
}

Result<void> insert_money_movement(Database& db, const NewMoneyMovement& m) {
  // Kind and sign are stored just as given, with no check that they agree. The balances use only
  // the sign, while the category totals select by kind, so a caller must set both from the same
  // MoneyMovementKind.
  return drop_count(execute(db, kInsertMoneyMovement, m.id, m.tenant_id, m.idempotency_key,
                            m.account_id, m.kind, m.category_id, m.amount_minor, m.sign,
                            m.counterparty_account_id, m.note, m.shift_id, m.user_id,
                            m.created_ms));
}

Result<void> insert_money_transfer(Database& db, const NewMoneyTransfer& t) {
  // Written as two separate inserts, a failure of the second would leave the money gone from
  // the source and never arrived at the destination; one transaction keeps both or neither.
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));

  NewMoneyMovement out;
  out.id = t.out_id;
  out.tenant_id = t.tenant_id;
  // Each leg uses its own row id as its idempotency key, so the two rows of one transfer carry
  // different keys whenever their ids differ.
  out.idempotency_key = t.out_id;
  out.account_id = t.from_account_id;
  out.kind = money_movement_kind_text(MoneyMovementKind::kTransferOut);
  out.amount_minor = t.amount_minor;
  out.sign = money_movement_sign(MoneyMovementKind::kTransferOut);
  out.counterparty_account_id = t.to_account_id;
  out.note = t.note;
  out.shift_id = t.shift_id;
  out.user_id = t.user_id;
  out.created_ms = t.created_ms;
  // Leaving here skips commit(), on which the both-or-neither rule rests; the same holds for the
  // second insert.
  if (auto r = insert_money_movement(db, out); !r) return r;

  // The second leg starts from the first, so amount, note, shift, user and time are the same on
  // both; only the id, key, account, kind, sign and counterparty are replaced. `out` is moved from
  // and must not be read after this. A transfer of 500 adds -500 to the source and +500 to the
  // destination, so the total over all accounts stays put.
  NewMoneyMovement in = std::move(out);
  in.id = t.in_id;
  in.idempotency_key = t.in_id;
  in.account_id = t.to_account_id;
  in.kind = money_movement_kind_text(MoneyMovementKind::kTransferIn);
  in.sign = money_movement_sign(MoneyMovementKind::kTransferIn);
  in.counterparty_account_id = t.from_account_id;
  if (auto r = insert_money_movement(db, in); !r) return r;

  return tx->commit();
}

Result<std::vector<MoneyMovementRow>> list_money_movements(
    Database& db, int64_t from_ms, int64_t to_ms, std::optional<std::string_view> account_id,
    int64_t limit) {
  // The period includes from_ms and excludes to_ms, so a movement on the boundary of two adjoining
  // periods is listed in one of them only. The left join keeps movements without a category, such
  // as transfers, while the inner join needs the account row to exist. Without an account filter a
  // transfer shows as two rows, and both count towards the limit.
  return query_all<MoneyMovementRow>(
      db,
      "SELECT m.id, m.account_id, a.name, m.kind, m.category_id, c.name, "
      "m.amount_minor, m.sign, m.counterparty_account_id, m.note, "
      "m.user_id, m.created_ms "
      "FROM capital_movement m "
      "JOIN capital_account a ON a.id = m.account_id "
      "LEFT JOIN finance_category c ON c.id = m.category_id "
      "WHERE m.created_ms >= ?1 AND m.created_ms < ?2 "
      "AND (?3 IS NULL OR m.account_id = ?3) "
      "ORDER BY m.created_ms DESC "
      "LIMIT ?4",
      [](const Statement& st) {
        RowReader r(st);
        MoneyMovementRow row;
        row.id = r.text();
        row.account_id = r.text();
        row.account_name = r.text();
        row.kind = r.text();
        row.category_id = r.opt_text();
        row.category_name = r.opt_text();
        row.amount_minor = r.i64();
        row.sign = r.i64();
        row.counterparty_account_id = r.opt_text();
        row.note = r.opt_text();
        row.user_id = r.text();
        row.created_ms = r.i64();
        return r.finish(std::move(row));
      },
      from_ms, to_ms, account_id, limit);
}

Result<std::vector<CategoryTotalRow>> sum_money_by_category(Database& db, std::string_view kind,
                                                            int64_t from_ms, int64_t to_ms) {
  // Only the two category kinds are ever summed; a transfer kind or a typo asks for expenses.
  std::string_view summed = kind == "income" ? "income" : "expense";
  // Totals are sums of the bare amount, without the sign, so expenses come out positive: two of
  // 200 and 300 give 500. Movements with no category form one group of their own, named by the
  // COALESCE.
  return query_all<CategoryTotalRow>(
      db,
      "SELECT m.category_id, COALESCE(c.name, 'Sin categoría'), SUM(m.amount_minor) "
      "FROM capital_movement m "
      "LEFT JOIN finance_category c ON c.id = m.category_id "
      "WHERE m.kind = ?1 AND m.created_ms >= ?2 AND m.created_ms < ?3 "
      "GROUP BY m.category_id "
      "ORDER BY SUM(m.amount_minor) DESC",
      [](const Statement& st) {
        RowReader r(st);
        CategoryTotalRow row;
        // The group without a category has a NULL id, which is handed on as an empty string.
        row.category_id = r.opt_text().value_or(std::string());
        row.name = r.text();
        row.total_minor = r.i64();
        return r.finish(std::move(row));
      },
      summed, from_ms, to_ms);
}

Result<int64_t> sum_shift_cash_account_flow(Database& db, std::string_view shift_id) {
  // Every account of the cash kind counts, not just the seeded one, and inactive ones too. A
  // transfer of 300 between two cash accounts in the same shift cancels out, while one from cash
  // to another kind counts as -300. Movements naming no shift are left out.
  return query_i64(db,
                   "SELECT COALESCE(SUM(m.sign * m.amount_minor), 0) "
                   "FROM capital_movement m "
                   "JOIN capital_account a ON a.id = m.account_id "
                   "WHERE a.kind = 'efectivo' AND m.shift_id = ?1",
                   shift_id);
}

Result<std::optional<std::string>> get_drawer_account_id(Database& db) {
  // The comparison in ORDER BY is 0 for the seeded account and 1 for others, so that account wins
  // whenever it is of the cash kind, whatever its sort order. Otherwise the lowest sort order,
  // then the oldest, is taken, with rowid settling ties. With no cash account the optional is
  // empty.
  return query_optional<std::string>(
      db,
      "SELECT id FROM capital_account WHERE kind = 'efectivo' "
      "ORDER BY id <> 'acc_efectivo', sort_order, created_ms, rowid LIMIT 1",
      [](const Statement& st) { return st.column_text(0); });
}

}  // namespace zelmor::storage
