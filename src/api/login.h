// Signing in (by user name and PIN, or by PIN alone) with the failed-attempt lockout, the
// sessions they create, logout, and the public roster of the sign-in screen.
//
// Lockout: five failed attempts in a row on one key lock it for 30,000 ms from the fifth
// failure, answered 429 without counting; the count restarts when the lock is set, and a
// success removes the key's entry. Keys: the normalised user name, and "__pin__" for every
// PIN-only attempt. The table lives in memory only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "storage/users_store.h"
#include "wire/auth_records.h"

namespace zelmor::api {

inline constexpr uint32_t kMaxLoginFailures = 5;
inline constexpr uint64_t kLoginLockMs = 30'000;
inline constexpr std::string_view kPinLockKey = "__pin__";

// A successful sign-in: the new session's token and the user as stored.
struct SignedIn {
  std::string token;
  storage::UserRow user;
};

// Sign-in by user name (trimmed and lower-cased) and PIN (trimmed). 400 "usuario y PIN
// requeridos", 429 "Demasiados intentos. Espera unos segundos.", 401 "Usuario o PIN
// incorrecto" (counted), 500 when the session cannot be stored. The PIN is verified with no
// lock held.
ApiResult<SignedIn> login_by_username(CoreState& state, std::string_view username,
                                      std::string_view pin);

// Sign-in by PIN alone: the first active user (active first, then by name) whose hash the
// trimmed PIN verifies, tried under the database lock. 400 "PIN requerido", 429 as above,
// 401 "PIN incorrecto" (counted on "__pin__"), 500 when the session cannot be stored.
ApiResult<SignedIn> login_by_pin(CoreState& state, std::string_view pin);

// Stores a new session for `user_id` created at `now_ms` (purging dead sessions first, whose
// failure is ignored); `db` is the locked connection. Returns the plain token.
ApiResult<std::string> open_session(storage::Database& db, std::string_view user_id, int64_t now_ms,
                                    bool purge);

// Ends the session of `token` only; a failure to revoke is ignored.
void logout(CoreState& state, std::string_view token);

// Active users in list order (by name); a storage failure gives none.
std::vector<storage::UserRow> roster_users(CoreState& state);

// The routes: POST /api/auth/login, POST /api/auth/login-pin (both answer {token, user}),
// GET /api/auth/me, POST /api/auth/logout ({"ok":true}) and GET /api/auth/users (the roster).
Reply handle_login(CoreState& state, const wire::LoginReq& req);
Reply handle_login_pin(CoreState& state, const wire::PinLoginReq& req);
Reply handle_get_me(const AuthUser& user);
Reply handle_logout(CoreState& state, const AuthUser& user);
Reply handle_list_auth_users(CoreState& state);

// The lockout table: whether `key` is locked at `now`, counting a failure, and a success.
bool login_locked(CoreState& state, const std::string& key, uint64_t now);
void count_login_failure(CoreState& state, const std::string& key, uint64_t now);
void clear_login_failures(CoreState& state, const std::string& key);

}  // namespace zelmor::api
