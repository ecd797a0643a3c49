// Movement list and summary handlers.
#include "finance/ledger_reports.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "base/checked.h"
#include "finance/accounts.h"
#include "json/value.h"
#include "storage/money_store.h"
#include "wire/row_views.h"

namespace zelmor::finance {

namespace {

constexpr int64_t kDayMs = 86'400'000;

// The sum of the group totals; held to the 64-bit range, as each group's total is already.
int64_t total_of(const std::vector<storage::CategoryTotalRow>& groups) {
  int64_t total = 0;
  for (const storage::CategoryTotalRow& g : groups) {
    total = base::saturating_add(total, g.total_minor);
  }
  return total;
}

}  // namespace

LedgerPeriod ledger_period(std::optional<int64_t> days, int64_t now_ms) {
  const int64_t d = std::clamp(days.value_or(kDefaultPeriodDays), int64_t{1}, kMaxPeriodDays);
  return {base::saturating_sub(now_ms, d * kDayMs), base::saturating_add(now_ms, 1)};
}

api::Reply handle_list_finance_movements(api::CoreState& core, const json::FinanceQuery& query) {
  const LedgerPeriod period = ledger_period(query.days, static_cast<int64_t>(api::now_ms()));
  std::optional<std::string_view> account;
  if (query.account_id) account = *query.account_id;
  std::vector<storage::MoneyMovementRow> rows;
  {
    auto db = core.db.lock();
    auto listed = storage::list_money_movements(*db, period.from_ms, period.to_ms, account,
                                                kMaxListedMovements);
    if (listed) rows = std::move(*listed);
  }
  return api::json_reply(json::to_json(wire::views_of(rows, wire::money_movement_view)));
}

api::Reply handle_get_finance_summary(api::CoreState& core, const json::FinanceQuery& query) {
  seed_finance_defaults(core);
  const LedgerPeriod period = ledger_period(query.days, static_cast<int64_t>(api::now_ms()));
  std::vector<storage::AccountRow> accounts;
  std::vector<storage::CategoryTotalRow> expense;
  std::vector<storage::CategoryTotalRow> income;
  {
    // One hold of the lock: the balances and both sums come from one state of the ledger.
    auto db = core.db.lock();
    if (auto r = storage::list_accounts(*db, true)) accounts = std::move(*r);
    if (auto r = storage::sum_money_by_category(*db, "expense", period.from_ms, period.to_ms)) {
      expense = std::move(*r);
    }
    if (auto r = storage::sum_money_by_category(*db, "income", period.from_ms, period.to_ms)) {
      income = std::move(*r);
    }
  }
  const int64_t total_expense = total_of(expense);
  const int64_t total_income = total_of(income);
  json::Value summary = json::Value::object({
      {"accounts", wire::views_of(accounts, wire::account_view)},
      {"days", query.days.value_or(kDefaultPeriodDays)},
      {"expense_by_category", wire::views_of(expense, wire::category_total_view)},
      {"income_by_category", wire::views_of(income, wire::category_total_view)},
      {"total_expense_minor", total_expense},
      {"total_income_minor", total_income},
  });
  return api::json_reply(json::to_json(summary));
}

}  // namespace zelmor::finance
