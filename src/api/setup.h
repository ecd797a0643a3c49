// Installation-wide operations: first-run setup of a fresh installation (business
// configuration, first administrator and a session for them) and the data reset that wipes the
// operational history and seeds stock again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "storage/users_store.h"
#include "wire/auth_records.h"

namespace zelmor::api {

struct SetupResult {
  std::string token;
  storage::UserRow admin;  // id ADMIN_USER_ID, role "admin"
};

// First-run setup; possible only while no user exists. Texts are trimmed here. 400 "el
// nombre del negocio es obligatorio", "tu nombre es obligatorio", or the PIN rule (all before
// any lock); 409 "este sistema ya tiene usuarios; entra como administrador" (also when the
// user count fails); 500 for a storage or hashing failure, which leaves nothing written (one
// write scope). Replaces the cached configuration on full success only.
ApiResult<SetupResult> bootstrap(CoreState& state, std::string_view business_name,
                                 const std::optional<std::string>& giro,
                                 const std::optional<std::string>& branch,
                                 std::string_view admin_name, std::string_view admin_pin);

// What the data reset needs of the features: the ledger keys (product ids) of the cached
// catalogue, read inside the reset's write scope, and what to clear once it committed (the
// open shift). Either may be empty.
struct ResetHooks {
  std::function<std::vector<RecordId>()> product_ids;
  std::function<void()> after_reset;
};

// Deletes every sale, line, payment, stock movement, shift and outbox and event row, then
// gives each cached product its seed stock in the default store, all in one write scope; then
// runs `hooks.after_reset`. A failure answers 500 with the storage debug text and changes
// nothing.
ApiResult<void> reset_operational_data(CoreState& state, const ResetHooks& hooks);

// The routes: POST /api/bootstrap (no sign-in; answers {token, user {id, name, role,
// username}}) and POST /api/admin/reset (administrators; answers {"ok":true}).
Reply handle_bootstrap(CoreState& state, const wire::BootstrapReq& req);
Reply handle_admin_reset(CoreState& state, const ResetHooks& hooks);

}  // namespace zelmor::api
