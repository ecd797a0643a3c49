// Installation-wide operations: first-run setup of a fresh installation (business
// configuration, first administrator and a session for them) and the data reset that wipes the
// operational history and seeds stock again.
#pragma once

#include <functional>
#include <memory>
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

// What the central this node is set to tells of its business: its name and its type ("" for
// what it does not tell).
struct CentralBusiness {
  std::string business_name;
  std::string giro;
};

// Asks this node's central what it tells of its business; none when no central is set or it
// does not answer. May wait on the network.
using CentralBusinessLookup = std::function<std::optional<CentralBusiness>()>;

// First-run setup; possible only while no user exists. Texts are trimmed here. A blank
// business name on a till that joined its central (`central` given) is the central's, and so is
// the type when none is given; a central that tells no name, or only the factory's
// (kFactoryBusinessName), tells none, and the name is then required. 400 "tu nombre es
// obligatorio" or the PIN rule (before any lock), "el nombre del negocio es obligatorio";
// 409 "este sistema ya tiene usuarios; entra como administrador" (also when the user count
// fails; the central is not asked then); 500 for a storage or hashing failure, which leaves
// nothing written (one write scope). Replaces the cached configuration on full success only.
ApiResult<SetupResult> bootstrap(CoreState& state, std::string_view business_name,
                                 const std::optional<std::string>& giro,
                                 const std::optional<std::string>& branch,
                                 std::string_view admin_name, std::string_view admin_pin,
                                 const CentralBusinessLookup& central = {});

// The open-shift slot held for a data reset: `hold` keeps it until dropped, and `clear`
// empties it (called with the slot still held).
struct HeldShiftSlot {
  std::shared_ptr<void> hold;
  std::function<void()> clear;
};

// What the data reset needs of the features: the ledger keys (product ids) of the cached
// catalogue, read inside the reset's write scope, and the open-shift slot, taken before the
// database. Either may be empty.
struct ResetHooks {
  std::function<std::vector<RecordId>()> product_ids;
  std::function<HeldShiftSlot()> hold_open_shift;
};

// Takes the open-shift slot first, so that no sale can commit naming a shift the reset removes
// (a sale waiting for the slot then finds no shift, as after a close); then deletes every
// sale, line, payment, stock movement, shift and outbox and event row and gives each cached
// product its seed stock in the default store, all in one write scope; once that committed,
// empties the slot. While a central is set it is refused (409 kResetWithCentralText) and
// nothing changes; a failure answers 500 with the storage debug text and changes nothing.
ApiResult<void> reset_operational_data(CoreState& state, const ResetHooks& hooks);

inline constexpr std::string_view kResetWithCentralText =
    "Esta caja sincroniza con un central, que guarda sus ventas y su stock: borrar los datos "
    "aquí los dejaría distintos para siempre. Quita primero el central en Configuración → Esta "
    "caja y red (borra la URL del central y guarda).";

// The routes: POST /api/bootstrap (no sign-in; answers {token, user {id, name, role,
// username}}) and POST /api/admin/reset (administrators; answers {"ok":true}).
Reply handle_bootstrap(CoreState& state, const wire::BootstrapReq& req,
                       const CentralBusinessLookup& central = {});
Reply handle_admin_reset(CoreState& state, const ResetHooks& hooks);

}  // namespace zelmor::api
