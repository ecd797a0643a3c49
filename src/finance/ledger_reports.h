// The two admin reads of the money ledger: the movements of a period and the period's summary
// (every account with its balance, expenses and incomes by category). A period is the last
// `days` days up to and including now, `days` held to 1..366 and 30 when absent.
#pragma once

#include <cstdint>
#include <optional>

#include "api/api_router.h"
#include "api/core_state.h"
#include "json/query_records.h"

namespace zelmor::finance {

// [from_ms, to_ms) of a period ending at `now_ms` (included).
struct LedgerPeriod {
  int64_t from_ms = 0;
  int64_t to_ms = 0;
};

inline constexpr int64_t kDefaultPeriodDays = 30;
inline constexpr int64_t kMaxPeriodDays = 366;
inline constexpr int64_t kMaxListedMovements = 500;

// The period of `days` (clamped, 30 when absent) back from `now_ms`.
LedgerPeriod ledger_period(std::optional<int64_t> days, int64_t now_ms);

// GET /api/finance/movements: the movements of the period, of `account_id` exactly as sent
// when given (an empty text lists nothing), with their account and category names, newest
// first, the 500 newest at most. A movement whose account row is missing is left out. A
// failed read answers 500 "no se pudieron leer los movimientos — detalle: ...", never [].
api::Reply handle_list_finance_movements(api::CoreState& core, const json::FinanceQuery& query);

// GET /api/finance/summary: {accounts (every account, inactive ones too, with its balance),
// days (as sent, or 30), expense_by_category, income_by_category (largest total first; the
// movements without a category, or with one that names no category, under "Sin categoría"),
// total_expense_minor, total_income_minor}, after seeding the defaults. Transfers are in
// neither list; `account_id` is not used. A balance or a category sum that cannot be read
// answers 500 "no se pudieron sumar los saldos de las cuentas — detalle: ..." (or "los gastos
// por categoría", "los ingresos por categoría"), a total past 64 bits "no se pudo calcular el
// total de gastos (fuera de rango)" (or "de ingresos"), never a 0 or an empty list.
api::Reply handle_get_finance_summary(api::CoreState& core, const json::FinanceQuery& query);

}  // namespace zelmor::finance
