// Signing in (by user name and PIN, or by PIN alone) with the failed-attempt lockout, the
// sessions they create, logout, and the public roster of the sign-in screen.
//
// Lockout: five failed attempts in a row on one key lock it for 30,000 ms from the fifth
// failure, answered 429 without counting; the count restarts when the lock is set, and a
// success removes the key's entry. An attempt counts before its PIN is checked: while it is in
// flight it counts as failed, so that any number of parallel attempts checks at most five PINs
// per lock, and a success clears the count only when no lock is in force. Keys: the
// normalised user name (behind "__user__:" when it takes the reserved prefix "__") and
// "__pin__" for every PIN-only attempt. The PINs an administrator sets
// that another user holds count in a table of their own (CoreState::pin_set_attempts, per
// administrator, api/users.h), which no user name reaches. The tables live in memory only.
//
// PIN hashes are checked with no lock held, at most kParallelPinChecks at once
// (api/verify_slots.h); a PIN-pad attempt checks its users on every slot free when it starts,
// and passes over the users the PIN memo knows another PIN of (api/pin_memo.h). An attempt
// waits for its turn: for a check slot, and while five attempts on its key are in flight, for
// one of them to settle. It waits CoreState::sign_in_wait (5 s) at most from its arrival, then
// is answered 503 "servidor ocupado, intenta de nuevo" and not counted, unless its key is
// locked by then, which answers 429. So 429 always means the lockout.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "api/write_scope.h"
#include "storage/users_store.h"
#include "wire/auth_records.h"

namespace zelmor::api {

inline constexpr uint32_t kMaxLoginFailures = 5;
inline constexpr uint64_t kLoginLockMs = 30'000;
inline constexpr std::string_view kPinLockKey = "__pin__";
// Put before a user name that takes the reserved prefix (one kept from before it was refused),
// so that its sign-ins count on a key of their own and lock none of the table's own keys.
inline constexpr std::string_view kReservedNameLockKey = "__user__:";
inline constexpr std::string_view kTooManyAttemptsText =
    "Demasiados intentos. Espera unos segundos.";

// A successful sign-in: the new session's token and the user as stored.
struct SignedIn {
  std::string token;
  storage::UserRow user;
};

// When an attempt arrived: the server's reading of its header, or now when it has none.
using Arrival = std::chrono::steady_clock::time_point;

// Sign-in by user name (trimmed and lower-cased) and PIN (trimmed). 400 "usuario y PIN
// requeridos", 429 "Demasiados intentos. Espera unos segundos.", 401 "Usuario o PIN
// incorrecto" (counted), 503 "servidor ocupado, intenta de nuevo" (its turn did not come in
// time; not counted), 500 when the session cannot be stored.
ApiResult<SignedIn> login_by_username(CoreState& state, std::string_view username,
                                      std::string_view pin, Arrival arrived = {});

// Sign-in by PIN alone: the first active user (active first, then by name) whose hash the
// trimmed PIN verifies; the users are copied under the database lock and their hashes tried
// after it was let go. 400 "PIN requerido", 429 and 503 as above, 401 "PIN incorrecto"
// (counted on "__pin__"), 500 when the session cannot be stored. A PIN that another active
// user holds too (a file from before PINs were kept apart) signs nobody in: 409 "ese PIN es
// de más de un usuario: entra con tu usuario", not counted, and the pair is kept as a clash
// (storage::record_pin_clash) for the users screen. Whether another holds it is known from
// the kept clashes between two users whose PINs were compared when set; otherwise checked.
ApiResult<SignedIn> login_by_pin(CoreState& state, std::string_view pin, Arrival arrived = {});

// The positions in `order` of the users whose stored hash verifies `pin`, in order. The
// caller holds one check slot; the checks run on it and on every other slot free now, one
// thread each. With `first_only` the first position is checked alone (when it matches, no
// other slot is held for a check nobody needs), positions after a match are not begun, and
// only the first match in order is answered, as one check after another would find it.
std::vector<size_t> users_with_pin(CoreState& state,
                                   const std::vector<const storage::UserRow*>& order,
                                   std::string_view pin, bool first_only);

// Stores a new session for `user_id` created at `now_ms` inside the request's write scope
// (purging dead sessions first when `purge`, whose failure is dropped). Returns the plain
// token.
ApiResult<std::string> open_session(WriteScope& w, std::string_view user_id, int64_t now_ms,
                                    bool purge);

// Ends the session of `token` only: at once for every check, then in its row. 503 "no se pudo
// cerrar la sesión en el disco; vuelve a intentarlo" when the row cannot be written: the
// session stays refused, and its ending is held and written by the next write that commits
// (or the end of the state), so no read of the rows brings it back; until then it is kept on a
// file outside the data folder (api/endings_file.h), so no start brings it back either.
ApiResult<void> logout(CoreState& state, std::string_view token);

// Active users in list order (by name); a storage failure gives none.
std::vector<storage::UserRow> roster_users(CoreState& state);

// The routes: POST /api/auth/login, POST /api/auth/login-pin (both answer {token, user}),
// GET /api/auth/me, POST /api/auth/logout ({"ok":true}, or the 503 above) and GET
// /api/auth/users (the roster).
Reply handle_login(CoreState& state, const wire::LoginReq& req, Arrival arrived = {});
Reply handle_login_pin(CoreState& state, const wire::PinLoginReq& req, Arrival arrived = {});
Reply handle_get_me(const AuthUser& user);
Reply handle_logout(CoreState& state, const AuthUser& user);
Reply handle_list_auth_users(CoreState& state);

// A lockout table (the sign-in's, or the PIN edits'). Each call is one hold of its lock.
enum class Admission {
  kAdmitted,  // now in flight
  kLocked,    // the key is locked: answer 429, nothing counted
  kFull,      // the failures so far and the attempts in flight make five: wait for one
};
// Admits an attempt on `key` at `now`, unless the key is locked or full.
Admission admit_attempt(AttemptTable& table, const std::string& key, uint64_t now);
// Ends an admitted attempt: a failure is counted (see count_login_failure); a success clears
// the key's count, removing its entry, unless a lock is in force at `now`.
void settle_attempt(AttemptTable& table, const std::string& key, uint64_t now, bool succeeded);
// Ends an admitted attempt that checked no PIN: the count stays as it was.
void withdraw_attempt(AttemptTable& table, const std::string& key);

// The same on the sign-in's table.
inline Admission admit_login_attempt(CoreState& state, const std::string& key, uint64_t now) {
  return admit_attempt(state.login_attempts, key, now);
}
inline void settle_login_attempt(CoreState& state, const std::string& key, uint64_t now,
                                 bool succeeded) {
  settle_attempt(state.login_attempts, key, now, succeeded);
}
inline void withdraw_login_attempt(CoreState& state, const std::string& key) {
  withdraw_attempt(state.login_attempts, key);
}
// Counts one failure on `key`; the fifth in a row locks the key until `now` + 30,000 ms and
// restarts the count.
void count_login_failure(CoreState& state, const std::string& key, uint64_t now);

}  // namespace zelmor::api
