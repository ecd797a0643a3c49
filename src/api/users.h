// Till users as an administrator manages them: the list, creation with a PIN, and the edit of
// name, role, active flag and optionally the PIN. Users are never deleted, only deactivated.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "storage/users_store.h"
#include "wire/auth_records.h"

namespace zelmor::api {

// The role of a new user whose request names none.
inline constexpr std::string_view kDefaultUserRole = "cajero";
inline std::string default_user_role() { return std::string(kDefaultUserRole); }

// "admin" and "inventarista" stay (exact bytes); any other text, "" included, is "cajero".
std::string normalise_role(std::string_view role);

// The PIN rule, on an already trimmed PIN: at least 4 characters, all ASCII digits.
bool pin_follows_rule(std::string_view pin);
inline constexpr std::string_view kPinRuleText = "el PIN debe ser de al menos 4 dígitos";

// Every live user, active first, then by name; a storage failure gives none.
std::vector<storage::UserRow> list_all_users(CoreState& state);

// The active users of `users` found to share their PIN with another active one (a kept clash,
// storage::list_pin_clashes); none when the clashes cannot be read.
std::set<std::string> users_sharing_a_pin(CoreState& state,
                                          const std::vector<storage::UserRow>& users);

// Creates an active user: name trimmed, user name trimmed and lower-cased, PIN trimmed and
// hashed before any lock. Returns the new id. Refusals in this order: 400 "nombre y usuario
// son obligatorios", 400 kReservedUsernameText (a user name under the reserved prefix), 400
// for the PIN rule, 409 "ese usuario ya existe" (any row, deleted
// included, holds the user name), then 409 "ese PIN ya lo usa otro usuario" (an active user's
// PIN verifies it); 500 for a hashing or storage failure, 503 "servidor ocupado, intenta de
// nuevo" when no PIN check slot came free in 30 s. The PIN is compared with every other live
// user's, checked with no lock held; inactive holders are kept as clashes.
//
// With `pin_lock` (a lockout key, pin_lock_key) the PIN comparison counts in the PIN edits'
// lockout (five, then 30 s, as sign-in's): a PIN another active user holds counts as a wrong
// PIN does, and while the key is
// locked the comparison is not made: 429 "Demasiados intentos. Espera unos segundos.". A PIN
// found free leaves the count as it is (a free PIN proves nothing of the PINs tried).
ApiResult<std::string> create_user(CoreState& state, std::string_view name,
                                   std::string_view username, std::string_view pin,
                                   std::string_view role, std::string_view pin_lock = {});

// Sets name (trimmed), role (normalised) and active flag of the live user `id`, and its PIN
// when `pin` is present and not blank. All or nothing: a refusal, or a PIN that fails to hash
// or store, leaves the user as it was. 400 "el nombre es obligatorio", 404 "usuario no
// encontrado" (also before a PIN refusal), 400 for the PIN rule, 409 kLastAdminText when the
// user is the last active administrator and would be deactivated or given another role, 409
// "ese PIN ya lo usa otro usuario" when the user ends up active with a PIN another active user
// holds: a new PIN that one verifies, or, made active again or given another role with its
// own PIN, a kept clash with one; 500 for hashing or storage, 503 as for creation. A change of
// role, or making the user active again, ends every session of the user in the same write.
// `pin_lock` as for creation, for every comparison that may answer that 409: a new PIN, and
// the kept clashes of a reactivation or a role change (while the key is locked those answer
// 429 before anything is compared).
ApiResult<void> edit_user(CoreState& state, std::string_view id, std::string_view name,
                          std::string_view role, bool active, const std::optional<std::string>& pin,
                          std::string_view pin_lock = {});

// The lockout key of the PINs an administrator sets, in the PIN edits' own table
// (CoreState::pin_set_attempts): the user's id, so that a new sign-in does not restart the
// count.
std::string pin_lock_key(std::string_view user_id);

// User names may not begin with the prefix the lockout tables' own keys take ("__pin__",
// "__sync__:"...), so no user's sign-in shares a count with them.
inline constexpr std::string_view kReservedPrefix = "__";
inline constexpr std::string_view kReservedUsernameText = "el usuario no puede empezar con \"__\"";
bool username_reserved(std::string_view username);

inline constexpr std::string_view kLastAdminText = "Debe quedar al menos un administrador activo";

// The routes (administrators only): GET /api/users (every live user as a UserView, marked
// when it shares its PIN; a storage failure answers an empty list), POST /api/users
// ({"id":..,"ok":true}) and PUT /api/users/:id ({"ok":true}).
Reply handle_list_users(CoreState& state);
// Both count their PIN comparisons under the caller's pin_lock_key.
Reply handle_create_user(CoreState& state, const AuthUser& caller, const wire::NewUserReq& req);
Reply handle_update_user(CoreState& state, const AuthUser& caller, std::string_view id,
                         const wire::EditUserReq& req);

}  // namespace zelmor::api
