// Movement list and summary handlers.
#include "finance/ledger_reports.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "base/checked.h"
#include "finance/accounts.h"
#include "finance/read_failure.h"
#include "json/value.h"
#include "storage/money_store.h"
#include "wire/row_views.h"

namespace zelmor::finance {

namespace {

// Answers the two period reads of the money ledger. Both turn the optional day count into a
// half-open time range, read storage while holding the database lock, and build the JSON after
// releasing it. The summary first has the default accounts and categories written, then adds up
// the category groups itself. A failed read or a total that does not fit ends the request with an
// error instead of a partial answer.
constexpr int64_t kDayMs = 86'400'000;

// The sum of the group totals; none when it leaves the 64-bit range.
std::optional<int64_t> total_of(const std::vector<storage::CategoryTotalRow>& groups) {
  // Each group fits 64 bits but their sum may not, so the adding is done in 128 bits and checked
  // once at the end. Two groups of 5e18 make 1e19, past the 64-bit limit of about 9.22e18, and
  // give none; no groups give 0.
  base::Int128 total = 0;
  for (const storage::CategoryTotalRow& g : groups) total += g.total_minor;
  return base::narrow_i64(total);
}

// 500 for a total past 64 bits, as for a sum SQLite could not finish.
api::ApiError total_out_of_range(std::string_view what) {
  return api::ApiError::internal("no se pudo calcular " + std::string(what) + " (fuera de rango)");
}

}  // namespace

LedgerPeriod ledger_period(std::optional<int64_t> days, int64_t now_ms) {
  // Clamping comes before the multiplication and bounds it: 0 or -5 becomes 1, 400 becomes 366,
  // and 366 * 86,400,000 = 31,622,400,000 is far inside 64 bits.
  const int64_t d = std::clamp(days.value_or(kDefaultPeriodDays), int64_t{1}, kMaxPeriodDays);
  // The end is exclusive, so the added 1 lets in a movement stamped in the current millisecond.
  // One day back from 100,000,000 gives [13,600,000, 100,000,001).
  return {base::saturating_sub(now_ms, d * kDayMs), base::saturating_add(now_ms, 1)};
}

api::Reply handle_list_finance_movements(api::CoreState& core, const json::FinanceQuery& query) {
  const LedgerPeriod period = ledger_period(query.days, static_cast<int64_t>(api::now_ms()));
  std::optional<std::string_view> account;
  // An empty text still sets the filter, unlike an absent one. The view points into query, which
  // must stay alive until the rows are read.
  if (query.account_id) account = *query.account_id;
  storage::Result<std::vector<storage::MoneyMovementRow>> rows;
  {
    auto db = core.db.lock();
    rows = storage::list_money_movements(*db, period.from_ms, period.to_ms, account,
                                         kMaxListedMovements);
  }
  if (!rows) return unreadable("no se pudieron leer los movimientos", rows.error());
  return api::json_reply(json::to_json(wire::views_of(*rows, wire::money_movement_view)));
}

api::Reply handle_get_finance_summary(api::CoreState& core, const json::FinanceQuery& query) {
  // Keep this ahead of the lock below, as it opens a write scope of its own on the same core. Its
  // failure does not stop the summary.
  seed_finance_defaults(core);
  const LedgerPeriod period = ledger_period(query.days, static_cast<int64_t>(api::now_ms()));
  storage::Result<std::vector<storage::AccountRow>> accounts;
  storage::Result<std::vector<storage::CategoryTotalRow>> expense;
  storage::Result<std::vector<storage::CategoryTotalRow>> income;
  {
    // One hold of the lock: the balances and both sums come from one state of the ledger.
    auto db = core.db.lock();
    // Passing true brings in the inactive accounts, which the account list leaves out by passing
    // false.
    accounts = storage::list_accounts(*db, true);
    expense = storage::sum_money_by_category(*db, "expense", period.from_ms, period.to_ms);
    income = storage::sum_money_by_category(*db, "income", period.from_ms, period.to_ms);
  }
  // A figure that cannot be read fails the summary: totals of 0 would read as an empty month.
  if (!accounts)
    return unreadable("no se pudieron sumar los saldos de las cuentas", accounts.error());
  if (!expense) return unreadable("no se pudieron sumar los gastos por categoría", expense.error());
  if (!income) return unreadable("no se pudieron sumar los ingresos por categoría", income.error());
  const std::optional<int64_t> total_expense = total_of(*expense);
  if (!total_expense) return std::unexpected(total_out_of_range("el total de gastos"));
  const std::optional<int64_t> total_income = total_of(*income);
  if (!total_income) return std::unexpected(total_out_of_range("el total de ingresos"));
  // days echoes the request, not the clamped value: a request for 1000 answers 1000 with the
  // figures of 366 days.
  json::Value summary = json::Value::object({
      {"accounts", wire::views_of(*accounts, wire::account_view)},
      {"days", query.days.value_or(kDefaultPeriodDays)},
      {"expense_by_category", wire::views_of(*expense, wire::category_total_view)},
      {"income_by_category", wire::views_of(*income, wire::category_total_view)},
      {"total_expense_minor", *total_expense},
      {"total_income_minor", *total_income},
  });
  return api::json_reply(json::to_json(summary));
}

}  // namespace zelmor::finance
