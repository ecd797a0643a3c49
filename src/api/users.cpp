// User creation and edit, each in one write scope. PINs are hashed, and checked against the
// other users' PINs, before the scope takes the database lock, so an Argon2 computation never
// makes other requests wait for the database.
#include "api/users.h"

#include <algorithm>
#include <mutex>

#include "api/clock.h"
#include "api/credentials.h"
#include "api/hlc.h"
#include "api/text.h"
#include "api/write_scope.h"
#include "json/record.h"
#include "wire/views.h"

namespace zelmor::api {

std::string normalise_role(std::string_view role) {
  if (role == "admin" || role == "inventarista") return std::string(role);
  return default_user_role();
}

bool pin_follows_rule(std::string_view pin) {
  if (pin.size() < 4) return false;
  for (char c : pin) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

namespace {

constexpr std::string_view kPinTaken = "ese PIN ya lo usa otro usuario";
constexpr std::string_view kUserTaken = "ese usuario ya existe";

// User writes one at a time, so two of them cannot both find a PIN free and both take it.
std::mutex user_writes;

// Refuses `pin` when an active user other than `except` has it: the PIN pad signs in by PIN
// alone, so a shared one would let one person in as another. The hashes are copied under the
// database lock and checked with no lock held, as sign-in checks them.
ApiResult<void> pin_is_free(CoreState& state, std::string_view pin, std::string_view except) {
  storage::Result<std::vector<storage::UserRow>> users;
  {
    auto db = state.db.lock();
    users = storage::list_users(*db);
  }
  if (!users) return storage_failure(users.error());
  // An edit of no live user is answered 404 by its write, as without a PIN.
  const auto is_except = [&](const storage::UserRow& u) { return u.id == except; };
  if (!except.empty() && std::none_of(users->begin(), users->end(), is_except)) return {};
  for (const storage::UserRow& u : *users) {
    if (u.active && u.id != except && verify_pin(pin, u.pin_hash)) {
      return std::unexpected(ApiError::conflict(std::string(kPinTaken)));
    }
  }
  return {};
}

}  // namespace

std::vector<storage::UserRow> list_all_users(CoreState& state) {
  auto db = state.db.lock();
  auto users = storage::list_users(*db);
  if (!users) return {};
  return std::move(*users);
}

ApiResult<std::string> create_user(CoreState& state, std::string_view name,
                                   std::string_view username, std::string_view pin,
                                   std::string_view role) {
  storage::UserRow user;
  user.name = trim(name);
  user.username = to_lower(trim(username));
  const std::string given_pin = trim(pin);
  if (user.name.empty() || user.username.empty()) {
    return std::unexpected(ApiError::bad_request("nombre y usuario son obligatorios"));
  }
  if (!pin_follows_rule(given_pin))
    return std::unexpected(ApiError::bad_request(std::string(kPinRuleText)));
  auto hash = hash_pin(given_pin);
  if (!hash) return std::unexpected(ApiError::internal(hash.error()));
  user.pin_hash = std::move(*hash);
  user.role = normalise_role(role);
  user.active = true;

  const std::lock_guard one_write(user_writes);
  // The user name's own refusal comes before the PIN's: whoever picks a taken name learns
  // that, not that the PIN is someone's.
  {
    auto db = state.db.lock();
    auto taken = storage::username_taken(*db, user.username);
    if (!taken) return storage_failure(taken.error());
    if (*taken) return std::unexpected(ApiError::conflict(std::string(kUserTaken)));
  }
  if (auto free = pin_is_free(state, given_pin, {}); !free) return std::unexpected(free.error());
  return run_write(state, [&](WriteScope& w) -> ApiResult<std::string> {
    user.id = id_text(w.next_id());
    auto inserted = from_storage(storage::insert_user(w.db(), user, id_text(kTenantId),
                                                      format_hlc(w.now_ms(), 0),
                                                      static_cast<int64_t>(w.now_ms())));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    if (!*inserted) return std::unexpected(ApiError::conflict(std::string(kUserTaken)));
    w.after_commit([&state, &user] { state.sessions.put_user(user); });
    return user.id;
  });
}

ApiResult<void> edit_user(CoreState& state, std::string_view id, std::string_view name,
                          std::string_view role, bool active,
                          const std::optional<std::string>& pin) {
  const std::string new_name = trim(name);
  if (new_name.empty()) return std::unexpected(ApiError::bad_request("el nombre es obligatorio"));
  const std::string new_role = normalise_role(role);
  const std::string given_pin = pin ? trim(*pin) : std::string();
  const bool pin_given = !given_pin.empty();
  const bool pin_ok = pin_given && pin_follows_rule(given_pin);
  std::string hash;
  if (pin_ok) {
    auto h = hash_pin(given_pin);
    if (!h) return std::unexpected(ApiError::internal(h.error()));
    hash = std::move(*h);
  }

  const ApiError not_found = ApiError::not_found("usuario no encontrado");
  const std::lock_guard one_write(user_writes);
  if (pin_ok) {
    if (auto free = pin_is_free(state, given_pin, id); !free) return std::unexpected(free.error());
  }
  // One write scope: the PIN goes in with the rest or nothing changes.
  return run_write(state, [&](WriteScope& w) -> ApiResult<void> {
    if (pin_given && !pin_ok) {
      // An unknown user is still answered 404 first, as without a PIN.
      auto existing = from_storage(storage::get_user(w.db(), id));
      if (!existing) return std::unexpected(std::move(existing.error()));
      if (!*existing) return std::unexpected(not_found);
      return std::unexpected(ApiError::bad_request(std::string(kPinRuleText)));
    }
    const std::string stamp = format_hlc(w.now_ms(), 0);
    auto updated =
        from_storage(storage::update_user(w.db(), id, new_name, new_role, active, stamp));
    if (!updated) return std::unexpected(std::move(updated.error()));
    if (!*updated) return std::unexpected(not_found);
    if (pin_ok) {
      auto set = from_storage(storage::set_user_pin_hash(w.db(), id, hash, stamp));
      if (!set) return std::unexpected(std::move(set.error()));
    }
    // Sessions of the user carry the new name and role, or end with the deactivation, at once.
    w.after_commit(
        [&state, changed = storage::UserRow{std::string(id), new_name, {}, {}, new_role, active}] {
          state.sessions.put_user(changed);
        });
    return {};
  });
}

Reply handle_list_users(CoreState& state) {
  std::vector<wire::UserView> views;
  for (const storage::UserRow& u : list_all_users(state)) views.push_back(wire::user_view(u));
  return json_reply(json::to_json(views));
}

Reply handle_create_user(CoreState& state, const wire::NewUserReq& req) {
  auto id = create_user(state, req.name, req.username, req.pin, req.role);
  if (!id) return std::unexpected(std::move(id.error()));
  return json_reply(json::to_json(json::Value::object({{"id", *id}, {"ok", true}})));
}

Reply handle_update_user(CoreState& state, std::string_view id, const wire::EditUserReq& req) {
  auto done = edit_user(state, id, req.name, req.role, req.active, req.pin);
  if (!done) return std::unexpected(std::move(done.error()));
  return json_reply("{\"ok\":true}");
}

}  // namespace zelmor::api
