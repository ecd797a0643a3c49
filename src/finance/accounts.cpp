// Account and category handlers.
#include "finance/accounts.h"

#include <array>
#include <vector>

#include "api/ids.h"
#include "api/text.h"
#include "api/write_scope.h"
#include "base/best_effort.h"
#include "base/text.h"
#include "finance/read_failure.h"
#include "json/value.h"
#include "storage/money_store.h"
#include "wire/row_views.h"

namespace zelmor::finance {

namespace {

constexpr size_t kMaxNameChars = 40;
constexpr std::string_view kBadAccountName = "nombre de cuenta inválido";
constexpr std::string_view kBadCategoryName = "nombre de categoría inválido";
constexpr std::string_view kBadFlow = "flujo inválido (expense|income)";

// The trimmed name when it holds 1 to 40 characters (code points, not bytes).
std::optional<std::string> valid_name(std::string_view name) {
  std::string trimmed = base::trim(name);
  if (trimmed.empty() || api::char_count(trimmed) > kMaxNameChars) return std::nullopt;
  return trimmed;
}

// The kinds are compared byte for byte: "Efectivo" or "efectivo " is "otro", so the cash
// reckoning of a shift counts only accounts made as the drawer on purpose.
std::string_view account_kind(const std::optional<std::string>& kind) {
  static constexpr std::array<std::string_view, 3> kKinds = {"efectivo", "terminal", "caja_fuerte"};
  if (kind) {
    for (std::string_view k : kKinds) {
      if (*kind == k) return k;
    }
  }
  return "otro";
}

std::optional<std::string_view> category_flow(const std::optional<std::string>& flow) {
  if (!flow || *flow == "expense") return "expense";
  if (*flow == "income") return "income";
  return std::nullopt;
}

api::Reply ok_reply() {
  return api::json_reply(json::to_json(json::Value::object({{"ok", true}})));
}

// The rows' views as the answer; a failed read (a balance that cannot be summed among them)
// answers 500 with the `failed` text, never an empty list.
template <typename Row, typename View>
api::Reply list_reply(const storage::Result<std::vector<Row>>& rows, View view,
                      std::string_view failed) {
  if (!rows) return unreadable(failed, rows.error());
  return api::json_reply(json::to_json(wire::views_of(*rows, view)));
}

// Writes a new active account or category with `insert` (insert_account or
// insert_finance_category) and answers {id, name, and its kind or flow under `class_key`}.
template <typename Insert>
api::Reply create_row(api::CoreState& core, Insert insert, const std::string& name,
                      std::string_view class_key, std::string_view class_value,
                      std::optional<int64_t> sort_order) {
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    const std::string id = api::id_text(w.next_id());
    if (auto r = insert(w.db(), id, api::id_text(api::kTenantId), name, class_value,
                        sort_order.value_or(0), static_cast<int64_t>(w.now_ms()));
        !r) {
      return api::storage_failure(r.error());
    }
    return api::json_reply(json::to_json(
        json::Value::object({{"id", id}, {"name", name}, {std::string(class_key), class_value}})));
  });
}

// Sets the trimmed name, the active flag (true when absent) and the order (0 when absent) of
// an account or category with `update`; `refusal` answers a name outside the rule.
template <typename Update, typename Req>
api::Reply edit_row(api::CoreState& core, Update update, std::string_view id, const Req& req,
                    std::string_view refusal) {
  std::optional<std::string> name = valid_name(req.name);
  if (!name) return api::bad_request(refusal);
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    if (auto r =
            update(w.db(), id, *name, req.is_active.value_or(true), req.sort_order.value_or(0));
        !r) {
      return api::storage_failure(r.error());
    }
    return ok_reply();
  });
}

}  // namespace

void seed_finance_defaults(api::CoreState& core) {
  auto seeded = api::run_write(core, [](api::WriteScope& w) -> api::ApiResult<void> {
    return api::from_storage(storage::ensure_finance_seeds(w.db(), api::id_text(api::kTenantId),
                                                           static_cast<int64_t>(w.now_ms())));
  });
  base::best_effort(seeded, "the lists still answer; the next one tries the defaults again");
}

api::Reply handle_list_finance_accounts(api::CoreState& core) {
  seed_finance_defaults(core);
  auto db = core.db.lock();
  return list_reply(storage::list_accounts(*db, false), wire::account_view,
                    "no se pudieron leer las cuentas y sus saldos");
}

api::Reply handle_create_finance_account(api::CoreState& core, const wire::FinAccountReq& req) {
  std::optional<std::string> name = valid_name(req.name);
  if (!name) return api::bad_request(kBadAccountName);
  return create_row(core, storage::insert_account, *name, "kind", account_kind(req.kind),
                    req.sort_order);
}

api::Reply handle_update_finance_account(api::CoreState& core, std::string_view id,
                                         const wire::FinAccountReq& req) {
  return edit_row(core, storage::update_account, id, req, kBadAccountName);
}

api::Reply handle_list_finance_categories(api::CoreState& core,
                                          const std::optional<std::string>& flow) {
  seed_finance_defaults(core);
  auto db = core.db.lock();
  std::optional<std::string_view> wanted;
  if (flow) wanted = *flow;
  return list_reply(storage::list_finance_categories(*db, wanted, false),
                    wire::finance_category_view, "no se pudieron leer las categorías");
}

api::Reply handle_create_finance_category(api::CoreState& core, const wire::FinCategoryReq& req) {
  std::optional<std::string> name = valid_name(req.name);
  if (!name) return api::bad_request(kBadCategoryName);
  std::optional<std::string_view> flow = category_flow(req.flow);
  if (!flow) return api::bad_request(kBadFlow);
  return create_row(core, storage::insert_finance_category, *name, "flow", *flow, req.sort_order);
}

api::Reply handle_update_finance_category(api::CoreState& core, std::string_view id,
                                          const wire::FinCategoryReq& req) {
  return edit_row(core, storage::update_finance_category, id, req, kBadCategoryName);
}

}  // namespace zelmor::finance
