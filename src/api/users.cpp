// User creation and edit, each in one write scope. PINs are hashed, and compared with the
// other users' PINs, before the scope takes the database lock, so an Argon2 computation never
// makes other requests wait for the database.
#include "api/users.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "api/clock.h"
#include "api/credentials.h"
#include "api/hlc.h"
#include "api/login.h"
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
const ApiError kBusy{503, "servidor ocupado, intenta de nuevo"};
// How long a user write waits for a PIN check slot that sign-ins hold.
constexpr std::chrono::seconds kCheckSlotWait{30};

// User writes one at a time, so two of them cannot both find a PIN free and both take it.
std::mutex user_writes;

// Whom a PIN set now would be shared with.
struct PinHolders {
  bool active = false;                   // an active user other than the one set holds it
  std::vector<storage::UserRow> others;  // every other live user that holds it
};

// Compares `pin` with the PIN of every live user but `except`, active or not, with the PIN in
// hand (the only time the salted hashes can be compared): an active holder refuses the PIN,
// and inactive ones are kept as clashes, so that making one of them active again is refused
// too. The users are copied under the database lock and checked with no lock held, as sign-in
// checks them.
ApiResult<PinHolders> pin_holders(CoreState& state, std::string_view pin, std::string_view except) {
  storage::Result<std::vector<storage::UserRow>> users;
  {
    auto db = state.db.lock();
    users = storage::list_users(*db);
  }
  if (!users) return storage_failure(users.error());
  const auto now = static_cast<int64_t>(now_ms());
  std::vector<const storage::UserRow*> order;
  for (const storage::UserRow& u : *users) {
    if (u.id == except || state.pin_memo.known_other(u.id, u.pin_hash, pin, now)) continue;
    order.push_back(&u);
  }
  PinHolders out;
  if (order.empty()) return out;
  std::optional<VerifySlots::Slot> slot =
      state.pin_checks.take_by(std::chrono::steady_clock::now() + kCheckSlotWait);
  if (!slot) return std::unexpected(kBusy);
  for (size_t k : users_with_pin(state, order, pin, false)) {
    out.active = out.active || order[k]->active;
    out.others.push_back(*order[k]);
  }
  return out;
}

const ApiError kTooMany{429, std::string(kTooManyAttemptsText)};

// A comparison of PINs an administrator's write makes, counted under the lockout key `lock`
// (none: not counted) in the PIN edits' table: refused while the key is locked; a clash found
// (a PIN another active user holds) counts as a wrong PIN does at sign-in, anything else leaves
// the count as it is (a free PIN proves nothing of the PINs tried).
class CountedCheck {
 public:
  static ApiResult<CountedCheck> admit(CoreState& state, std::string_view lock) {
    CountedCheck check(state, lock);
    if (check.key_.empty()) return check;
    if (admit_attempt(state.pin_set_attempts, check.key_, now_ms()) != Admission::kAdmitted) {
      check.key_.clear();
      return std::unexpected(kTooMany);
    }
    return check;
  }
  CountedCheck(CountedCheck&& other) noexcept
      : state_(other.state_), key_(std::exchange(other.key_, {})) {}
  CountedCheck& operator=(CountedCheck&&) = delete;
  ~CountedCheck() { settle(false); }

  // Ends the check: `clashed` counts.
  void settle(bool clashed) {
    if (key_.empty()) return;
    if (clashed) {
      settle_attempt(state_.pin_set_attempts, key_, now_ms(), false);
    } else {
      withdraw_attempt(state_.pin_set_attempts, key_);
    }
    key_.clear();
  }

 private:
  CountedCheck(CoreState& state, std::string_view lock) : state_(state), key_(lock) {}
  CoreState& state_;
  std::string key_;
};

// Compares `pin` as pin_holders does, counted under `lock` (CountedCheck).
ApiResult<PinHolders> counted_pin_holders(CoreState& state, std::string_view pin,
                                          std::string_view except, std::string_view lock) {
  auto check = CountedCheck::admit(state, lock);
  if (!check) return std::unexpected(std::move(check.error()));
  auto holders = pin_holders(state, pin, except);
  check->settle(holders && holders->active);
  return holders;
}

// Whether the change leaves no active administrator: `before` is an active administrator and
// would stop being one, and no other live user is an active administrator.
bool removes_last_admin(const storage::UserRow& before, std::string_view role, bool active,
                        const std::vector<storage::UserRow>& users) {
  if (!before.active || before.role != "admin" || (active && role == "admin")) return false;
  return std::none_of(users.begin(), users.end(), [&](const storage::UserRow& u) {
    return u.id != before.id && u.active && u.role == "admin";
  });
}

// Whether a clash kept for `id` names another active user: its PIN, unchanged, is theirs too.
ApiResult<bool> shares_with_active(WriteScope& w, std::string_view id) {
  auto clashes = storage::list_pin_clashes(w.db());
  if (!clashes) return storage_failure(clashes.error());
  auto users = storage::list_users(w.db());
  if (!users) return storage_failure(users.error());
  for (const storage::PinClashRow& c : *clashes) {
    const std::string* other = c.a_id == id ? &c.b_id : c.b_id == id ? &c.a_id : nullptr;
    if (other == nullptr) continue;
    for (const storage::UserRow& u : *users) {
      if (u.id == *other && u.active) return true;
    }
  }
  return false;
}

// Keeps the clashes of the user `id`, holding `hash`, with each of `others`.
ApiResult<void> keep_clashes(WriteScope& w, std::string_view id, std::string_view hash,
                             const std::vector<storage::UserRow>& others) {
  for (const storage::UserRow& o : others) {
    auto kept = storage::record_pin_clash(w.db(), id, hash, o.id, o.pin_hash,
                                          static_cast<int64_t>(w.now_ms()));
    if (!kept) return storage_failure(kept.error());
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

std::set<std::string> users_sharing_a_pin(CoreState& state,
                                          const std::vector<storage::UserRow>& users) {
  storage::Result<std::vector<storage::PinClashRow>> clashes;
  {
    auto db = state.db.lock();
    clashes = storage::list_pin_clashes(*db);
  }
  std::set<std::string> shared;
  if (!clashes) return shared;
  std::set<std::string> active;
  for (const storage::UserRow& u : users) {
    if (u.active) active.insert(u.id);
  }
  for (const storage::PinClashRow& c : *clashes) {
    if (active.contains(c.a_id) && active.contains(c.b_id)) {
      shared.insert(c.a_id);
      shared.insert(c.b_id);
    }
  }
  return shared;
}

std::string pin_lock_key(std::string_view user_id) { return std::string(user_id); }

bool username_reserved(std::string_view username) { return username.starts_with(kReservedPrefix); }

ApiResult<std::string> create_user(CoreState& state, std::string_view name,
                                   std::string_view username, std::string_view pin,
                                   std::string_view role, std::string_view pin_lock) {
  storage::UserRow user;
  user.name = trim(name);
  user.username = to_lower(trim(username));
  const std::string given_pin = trim(pin);
  if (user.name.empty() || user.username.empty()) {
    return std::unexpected(ApiError::bad_request("nombre y usuario son obligatorios"));
  }
  if (username_reserved(user.username)) {
    return std::unexpected(ApiError::bad_request(std::string(kReservedUsernameText)));
  }
  if (!pin_follows_rule(given_pin))
    return std::unexpected(ApiError::bad_request(std::string(kPinRuleText)));
  auto hash = hash_pin(given_pin);
  if (!hash) return std::unexpected(ApiError::internal(hash.error()));
  user.pin_hash = std::move(*hash);
  user.role = normalise_role(role);
  user.active = true;
  user.pin_checked = true;

  const std::lock_guard one_write(user_writes);
  // The user name's own refusal comes before the PIN's: whoever picks a taken name learns
  // that, not that the PIN is someone's.
  {
    auto db = state.db.lock();
    auto taken = storage::username_taken(*db, user.username);
    if (!taken) return storage_failure(taken.error());
    if (*taken) return std::unexpected(ApiError::conflict(std::string(kUserTaken)));
  }
  auto holders = counted_pin_holders(state, given_pin, {}, pin_lock);
  if (!holders) return std::unexpected(std::move(holders.error()));
  if (holders->active) return std::unexpected(ApiError::conflict(std::string(kPinTaken)));
  return run_write(state, [&](WriteScope& w) -> ApiResult<std::string> {
    user.id = id_text(w.next_id());
    auto inserted = from_storage(storage::insert_user(w.db(), user, id_text(kTenantId),
                                                      format_hlc(w.now_ms(), 0),
                                                      static_cast<int64_t>(w.now_ms())));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    if (!*inserted) return std::unexpected(ApiError::conflict(std::string(kUserTaken)));
    if (auto r = keep_clashes(w, user.id, user.pin_hash, holders->others); !r) {
      return std::unexpected(std::move(r.error()));
    }
    w.after_commit([&state, &user] { state.sessions.put_user(user); });
    return user.id;
  });
}

ApiResult<void> edit_user(CoreState& state, std::string_view id, std::string_view name,
                          std::string_view role, bool active, const std::optional<std::string>& pin,
                          std::string_view pin_lock) {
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
  storage::Result<std::optional<storage::UserRow>> current;
  storage::Result<std::vector<storage::UserRow>> users;
  {
    auto db = state.db.lock();
    current = storage::get_user(*db, id);
    if (current && *current) users = storage::list_users(*db);
  }
  if (!current) return storage_failure(current.error());
  // An unknown user is answered 404 first, as without a PIN.
  if (!*current) return std::unexpected(not_found);
  if (!users) return storage_failure(users.error());
  if (pin_given && !pin_ok)
    return std::unexpected(ApiError::bad_request(std::string(kPinRuleText)));
  const storage::UserRow& before = **current;
  // The shop's configuration needs an administrator who can sign in. User writes go one at a
  // time (user_writes), so no other write changes who that is before this one commits.
  if (removes_last_admin(before, new_role, active, *users)) {
    return std::unexpected(ApiError::conflict(std::string(kLastAdminText)));
  }
  const bool role_changed = before.role != new_role;
  const bool made_active = active && !before.active;
  // Made active again or given another role, a user keeps its PIN: one another active user
  // was found to hold refuses the change, a clash counted as a PIN set onto it is.
  const bool keeps_pin_active = !pin_ok && active && (made_active || role_changed);
  PinHolders holders;
  if (pin_ok) {
    // Counted also when the user stays inactive: that PIN is taken, but making the user active
    // afterwards would tell whether an active user holds it, one probe per PIN.
    auto found = counted_pin_holders(state, given_pin, id, pin_lock);
    if (!found) return std::unexpected(std::move(found.error()));
    holders = std::move(*found);
    if (active && holders.active)
      return std::unexpected(ApiError::conflict(std::string(kPinTaken)));
  }
  auto kept_clash_check = CountedCheck::admit(state, keeps_pin_active ? pin_lock : "");
  if (!kept_clash_check) return std::unexpected(std::move(kept_clash_check.error()));
  // One write scope: the PIN goes in with the rest or nothing changes.
  return run_write(state, [&](WriteScope& w) -> ApiResult<void> {
    if (keeps_pin_active) {
      auto shared = shares_with_active(w, id);
      if (!shared) return std::unexpected(std::move(shared.error()));
      kept_clash_check->settle(*shared);
      if (*shared) return std::unexpected(ApiError::conflict(std::string(kPinTaken)));
    }
    const std::string stamp = format_hlc(w.now_ms(), 0);
    auto updated =
        from_storage(storage::update_user(w.db(), id, new_name, new_role, active, stamp));
    if (!updated) return std::unexpected(std::move(updated.error()));
    if (!*updated) return std::unexpected(not_found);
    if (pin_ok) {
      auto set = from_storage(storage::set_user_pin_hash(w.db(), id, hash, true, stamp));
      if (!set) return std::unexpected(std::move(set.error()));
      if (auto r = keep_clashes(w, id, hash, holders.others); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    // A session holds the user's rights as they were when it began: a change of role ends the
    // user's sessions, in the rows with the change. Deactivated, a user's sessions are refused
    // by the flag ("usuario no válido"); made active again, the user starts from no session,
    // so none ended by the deactivation comes back.
    const bool end_sessions = role_changed || made_active;
    if (end_sessions) {
      auto revoked = from_storage(storage::revoke_user_sessions(w.db(), id));
      if (!revoked) return std::unexpected(std::move(revoked.error()));
    }
    w.after_commit(
        [&state, end_sessions,
         changed = storage::UserRow{std::string(id), new_name, {}, {}, new_role, active}] {
          state.sessions.put_user(changed);
          if (end_sessions) state.sessions.end_user_sessions(changed.id);
        });
    return {};
  });
}

Reply handle_list_users(CoreState& state) {
  std::vector<wire::UserView> views;
  const std::vector<storage::UserRow> users = list_all_users(state);
  const std::set<std::string> shared = users_sharing_a_pin(state, users);
  for (const storage::UserRow& u : users) {
    views.push_back(wire::user_view(u, shared.contains(u.id)));
  }
  return json_reply(json::to_json(views));
}

Reply handle_create_user(CoreState& state, const AuthUser& caller, const wire::NewUserReq& req) {
  auto id = create_user(state, req.name, req.username, req.pin, req.role, pin_lock_key(caller.id));
  if (!id) return std::unexpected(std::move(id.error()));
  return json_reply(json::to_json(json::Value::object({{"id", *id}, {"ok", true}})));
}

Reply handle_update_user(CoreState& state, const AuthUser& caller, std::string_view id,
                         const wire::EditUserReq& req) {
  auto done =
      edit_user(state, id, req.name, req.role, req.active, req.pin, pin_lock_key(caller.id));
  if (!done) return std::unexpected(std::move(done.error()));
  return json_reply("{\"ok\":true}");
}

}  // namespace zelmor::api
