// Sign-in steps. The lockout table and the database are never held together: the lockout
// test, the user lookup, the failure count or removal, and the session write are separate
// holds, so a slow Argon2 check never blocks the lockout table.
#include "api/login.h"

#include "api/clock.h"
#include "api/credentials.h"
#include "api/session_auth.h"
#include "api/text.h"
#include "json/record.h"
#include "wire/views.h"

namespace zelmor::api {

namespace {

const ApiError kTooManyAttempts{429, "Demasiados intentos. Espera unos segundos."};

// The first active user of `users` whose stored hash verifies `pin`.
const storage::UserRow* find_user_by_pin(const std::vector<storage::UserRow>& users,
                                         std::string_view pin) {
  for (const auto& u : users) {
    if (u.active && verify_pin(pin, u.pin_hash)) return &u;
  }
  return nullptr;
}

// The common end of both sign-ins: the key's entry goes, then the session is stored.
ApiResult<SignedIn> finish_login(CoreState& state, const std::string& lock_key,
                                 storage::UserRow user, uint64_t now) {
  clear_login_failures(state, lock_key);
  auto db = state.db.lock();
  auto token = open_session(*db, user.id, static_cast<int64_t>(now), true);
  if (!token) return std::unexpected(std::move(token.error()));
  return SignedIn{std::move(*token), std::move(user)};
}

Reply login_answer(const ApiResult<SignedIn>& in) {
  if (!in) return std::unexpected(in.error());
  wire::LoginView view{in->token, {in->user.id, in->user.name, in->user.role}};
  return json_reply(json::to_json(view));
}

}  // namespace

bool login_locked(CoreState& state, const std::string& key, uint64_t now) {
  auto attempts = state.login_attempts.lock();
  auto it = attempts->find(key);
  return it != attempts->end() && now < it->second.locked_until_ms;
}

void count_login_failure(CoreState& state, const std::string& key, uint64_t now) {
  auto attempts = state.login_attempts.lock();
  LoginAttempt& a = (*attempts)[key];
  a.failures += 1;
  if (a.failures >= kMaxLoginFailures) {
    a.locked_until_ms = now + kLoginLockMs;
    a.failures = 0;
  }
}

void clear_login_failures(CoreState& state, const std::string& key) {
  state.login_attempts.lock()->erase(key);
}

ApiResult<std::string> open_session(storage::Database& db, std::string_view user_id, int64_t now_ms,
                                    bool purge) {
  auto token = new_session_token();
  if (!token) return std::unexpected(std::move(token.error()));
  if (purge) (void)storage::purge_sessions(db, now_ms);
  auto stored = storage::insert_session(db, session_key(*token), user_id, now_ms,
                                        now_ms + kSessionLifetimeMs);
  if (!stored) return storage_failure(stored.error());
  return std::move(*token);
}

ApiResult<SignedIn> login_by_username(CoreState& state, std::string_view username,
                                      std::string_view pin) {
  const std::string name = to_lower(trim(username));
  const std::string given_pin = trim(pin);
  if (name.empty() || given_pin.empty()) {
    return std::unexpected(ApiError::bad_request("usuario y PIN requeridos"));
  }
  const uint64_t now = now_ms();
  if (login_locked(state, name, now)) return std::unexpected(kTooManyAttempts);

  std::optional<storage::UserRow> user;
  {
    auto db = state.db.lock();
    if (auto found = storage::find_user_by_username(*db, name); found) user = std::move(*found);
  }
  if (!user || !verify_pin(given_pin, user->pin_hash)) {
    count_login_failure(state, name, now);
    return std::unexpected(ApiError::unauthorized("Usuario o PIN incorrecto"));
  }
  return finish_login(state, name, std::move(*user), now);
}

ApiResult<SignedIn> login_by_pin(CoreState& state, std::string_view pin) {
  const std::string given_pin = trim(pin);
  if (given_pin.empty()) return std::unexpected(ApiError::bad_request("PIN requerido"));
  const uint64_t now = now_ms();
  const std::string key(kPinLockKey);
  if (login_locked(state, key, now)) return std::unexpected(kTooManyAttempts);

  std::optional<storage::UserRow> user;
  {
    auto db = state.db.lock();
    auto users = storage::list_users(*db);
    if (users) {
      if (const storage::UserRow* u = find_user_by_pin(*users, given_pin)) user = *u;
    }
  }
  if (!user) {
    count_login_failure(state, key, now);
    return std::unexpected(ApiError::unauthorized("PIN incorrecto"));
  }
  return finish_login(state, key, std::move(*user), now);
}

void logout(CoreState& state, std::string_view token) {
  auto db = state.db.lock();
  (void)storage::revoke_session(*db, session_key(token));
}

std::vector<storage::UserRow> roster_users(CoreState& state) {
  std::vector<storage::UserRow> active;
  auto db = state.db.lock();
  auto users = storage::list_users(*db);
  if (!users) return active;
  for (auto& u : *users) {
    if (u.active) active.push_back(std::move(u));
  }
  return active;
}

Reply handle_login(CoreState& state, const wire::LoginReq& req) {
  return login_answer(login_by_username(state, req.username, req.pin));
}

Reply handle_login_pin(CoreState& state, const wire::PinLoginReq& req) {
  return login_answer(login_by_pin(state, req.pin));
}

Reply handle_get_me(const AuthUser& user) {
  return json_reply(json::to_json(wire::SignedInUserView{user.id, user.name, user.role}));
}

Reply handle_logout(CoreState& state, const AuthUser& user) {
  logout(state, user.token);
  return json_reply("{\"ok\":true}");
}

Reply handle_list_auth_users(CoreState& state) {
  json::Value list = json::Value::array();
  for (const storage::UserRow& u : roster_users(state)) list.push_back(wire::roster_user_view(u));
  return json_reply(json::to_json(list));
}

}  // namespace zelmor::api
