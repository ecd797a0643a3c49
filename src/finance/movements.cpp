// Movement and transfer handlers.
#include "finance/movements.h"

#include <utility>

#include "api/ids.h"
#include "api/write_scope.h"
#include "base/text.h"
#include "finance/read_failure.h"
#include "json/value.h"
#include "storage/money_store.h"

namespace zelmor::finance {

namespace {

std::optional<storage::MoneyMovementKind> movement_kind(const std::string& kind) {
  if (kind == "income") return storage::MoneyMovementKind::kIncome;
  if (kind == "expense") return storage::MoneyMovementKind::kExpense;
  return std::nullopt;
}

}  // namespace

api::Reply handle_create_finance_movement(api::CoreState& core, const OpenShiftId& open_shift,
                                          const std::string& user_id,
                                          const wire::FinMovementReq& req) {
  std::optional<storage::MoneyMovementKind> kind = movement_kind(req.kind);
  if (!kind) return api::bad_request("kind inválido (expense|income)");
  if (req.amount_minor < 1) return api::bad_request("monto debe ser mayor a cero");
  // Held from before the scope (the open-shift slot comes before the database in the lock
  // order) to after its commit, as a sale holds it.
  HeldShiftId shift = open_shift();
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    storage::NewMoneyMovement m;
    m.id = api::id_text(w.next_id());
    m.tenant_id = api::id_text(api::kTenantId);
    m.idempotency_key = m.id;
    m.account_id = req.account_id;
    m.kind = storage::money_movement_kind_text(*kind);
    m.category_id = req.category_id;
    m.amount_minor = req.amount_minor;
    m.sign = storage::money_movement_sign(*kind);
    m.note = base::trimmed_opt(req.note);
    m.shift_id = shift.id;
    m.user_id = user_id;
    m.created_ms = static_cast<int64_t>(w.now_ms());
    if (auto r = storage::insert_money_movement(w.db(), m); !r) {
      return api::storage_failure(r.error());
    }
    // Read under the same hold of the lock, so no other write falls between: the balance is
    // exactly the one this movement left.
    auto balance = storage::get_account_balance(w.db(), m.account_id);
    if (!balance) return unreadable("no se pudo sumar el saldo de la cuenta", balance.error());
    return api::json_reply(
        json::to_json(json::Value::object({{"balance_minor", *balance}, {"id", m.id}})));
  });
}

api::Reply handle_create_finance_transfer(api::CoreState& core, const OpenShiftId& open_shift,
                                          const std::string& user_id,
                                          const wire::FinTransferReq& req) {
  if (req.amount_minor < 1) return api::bad_request("NonPositiveAmount");
  if (req.from_account_id == req.to_account_id) return api::bad_request("SameAccount");
  HeldShiftId shift = open_shift();
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    storage::NewMoneyTransfer t;
    t.out_id = api::id_text(w.next_id());
    // The incoming row's id comes from a counter value of its own, as a single movement's
    // does: every ledger row's id is the first of its base.
    api::IdContext in_ids = core.id_counter.take_context();
    t.in_id = api::id_text(api::next_id(in_ids));
    t.tenant_id = api::id_text(api::kTenantId);
    t.from_account_id = req.from_account_id;
    t.to_account_id = req.to_account_id;
    t.amount_minor = req.amount_minor;
    t.note = base::trimmed_opt(req.note);
    t.shift_id = shift.id;
    t.user_id = user_id;
    t.created_ms = static_cast<int64_t>(w.now_ms());
    // One transaction for both rows: money never leaves one account without reaching the other.
    if (auto r = storage::insert_money_transfer(w.db(), t); !r) {
      return api::storage_failure(r.error());
    }
    return api::json_reply(json::to_json(json::Value::object({{"ok", true}})));
  });
}

}  // namespace zelmor::finance
