// Capital accounts and finance categories: their defaults written on first use, the two lists,
// and creating and editing both. Nothing deletes an account or a category; an edit can
// deactivate it, and the lists leave inactive rows out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "wire/shift_finance_records.h"

namespace zelmor::finance {

// Writes the three default accounts into an empty account table and the nine default
// categories into an empty category table, each table judged on its own, in one write scope.
// A failure is dropped: the defaults are tried again on the next list.
void seed_finance_defaults(api::CoreState& core);

// GET /api/finance/accounts: the active accounts with their balances, by sort order then
// creation time, after seeding the defaults. A read that fails (a balance that cannot be
// summed) answers 500 "no se pudieron leer las cuentas y sus saldos — detalle: ...", never [].
api::Reply handle_list_finance_accounts(api::CoreState& core);

// POST /api/finance/accounts: {"id","kind","name"} of a new active account. The name is
// trimmed and must hold 1 to 40 characters (400 "nombre de cuenta inválido"); a kind other
// than exactly "efectivo", "terminal" or "caja_fuerte" is stored as "otro". 500 when the write
// fails.
api::Reply handle_create_finance_account(api::CoreState& core, const wire::FinAccountReq& req);

// PUT /api/finance/accounts/:id: sets the trimmed name, `is_active` (true when absent) and
// `sort_order` (0 when absent); the kind never changes. {"ok":true}, also when no account has
// that id; the name rule as for the create; 500 when the write fails.
api::Reply handle_update_finance_account(api::CoreState& core, std::string_view id,
                                         const wire::FinAccountReq& req);

// GET /api/finance/categories: the active categories, of exactly `flow` when given (so a flow
// that no row has answers []), by flow, sort order and creation time, after seeding the
// defaults. A failed read answers 500 "no se pudieron leer las categorías — detalle: ...".
api::Reply handle_list_finance_categories(api::CoreState& core,
                                          const std::optional<std::string>& flow);

// POST /api/finance/categories: {"flow","id","name"} of a new active category. The name rule
// (400 "nombre de categoría inválido") comes before the flow rule: absent is "expense",
// "expense" and "income" are kept, anything else is 400 "flujo inválido (expense|income)".
api::Reply handle_create_finance_category(api::CoreState& core, const wire::FinCategoryReq& req);

// PUT /api/finance/categories/:id: as the account edit; the flow never changes.
api::Reply handle_update_finance_category(api::CoreState& core, std::string_view id,
                                          const wire::FinCategoryReq& req);

}  // namespace zelmor::finance
