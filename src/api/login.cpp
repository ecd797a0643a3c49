// Sign-in steps. The lockout table and the database are never held together: the lockout
// test, the user lookup, the failure count or removal, and the session write are separate
// holds. The hashes are checked after the lookup let the database go, inside a check slot, so
// a slow Argon2 check blocks neither the lockout table nor any other request's database work.
#include "api/login.h"

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "api/clock.h"
#include "api/credentials.h"
#include "api/session_auth.h"
#include "api/text.h"
#include "api/users.h"
#include "api/write_scope.h"
#include "json/record.h"
#include "wire/views.h"

namespace zelmor::api {

namespace {

const ApiError kTooManyAttempts{429, std::string(kTooManyAttemptsText)};
const ApiError kBusy{503, "servidor ocupado, intenta de nuevo"};
const ApiError kLogoutNotSaved{503, "no se pudo cerrar la sesión en el disco; vuelve a intentarlo"};
const ApiError kSharedPin{409, "ese PIN es de más de un usuario: entra con tu usuario"};

// A full key is looked at again this often while an attempt waits for its turn.
constexpr std::chrono::milliseconds kAdmissionPoll{2};

// Admits an attempt on `key`, waiting while the key is full; the refusal when it is locked
// (429, even for an attempt whose turn came late: a burst of wrong PINs meets the lock, not a
// busy answer) or still full, or late, at `deadline` (503, nothing counted).
ApiResult<void> await_admission(CoreState& state, const std::string& key, uint64_t now,
                                std::chrono::steady_clock::time_point deadline) {
  while (true) {
    switch (admit_login_attempt(state, key, now)) {
      case Admission::kAdmitted:
        // Its turn came too late (it queued behind other sign-ins): nothing is checked or
        // counted.
        if (std::chrono::steady_clock::now() >= deadline) {
          withdraw_login_attempt(state, key);
          return std::unexpected(kBusy);
        }
        return {};
      case Admission::kLocked:
        return std::unexpected(kTooManyAttempts);
      case Admission::kFull:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(kBusy);
    std::this_thread::sleep_for(kAdmissionPoll);
  }
}

}  // namespace

std::vector<size_t> users_with_pin(CoreState& state,
                                   const std::vector<const storage::UserRow*>& order,
                                   std::string_view pin, bool first_only) {
  std::vector<size_t> matches;
  if (order.empty()) return matches;
  size_t begin = 0;
  if (first_only) {
    if (verify_pin(pin, order.front()->pin_hash)) return {0};
    begin = 1;
  }
  std::vector<VerifySlots::Slot> extra;
  while (extra.size() + 1 < static_cast<size_t>(kParallelPinChecks) &&
         extra.size() + begin + 1 < order.size()) {
    std::optional<VerifySlots::Slot> free = state.pin_checks.take_by({});
    if (!free) break;
    extra.push_back(std::move(*free));
  }
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::atomic<size_t> next{begin};
  std::atomic<size_t> found{kNone};
  std::vector<char> verified(order.size(), 0);  // one writer per position
  auto check = [&] {
    while (true) {
      const size_t k = next.fetch_add(1);
      if (k >= order.size() || (first_only && k > found.load())) return;
      if (!verify_pin(pin, order[k]->pin_hash)) continue;
      verified[k] = 1;
      size_t first = found.load();
      while (k < first && !found.compare_exchange_weak(first, k)) {
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(extra.size());
  for (size_t i = 0; i < extra.size(); ++i) helpers.emplace_back(check);
  check();
  for (std::thread& t : helpers) t.join();
  if (first_only) {
    if (found.load() != kNone) matches.push_back(found.load());
    return matches;
  }
  for (size_t k = 0; k < order.size(); ++k) {
    if (verified[k]) matches.push_back(k);
  }
  return matches;
}

namespace {

// What an attempt tries its PIN against: the users, and for the PIN pad the clashes kept.
struct Candidates {
  std::vector<storage::UserRow> users;
  std::vector<storage::PinClashRow> clashes;
  bool clashes_known = true;  // false: the kept clashes could not be read
  bool pin_pad = false;
};

// The active users of `c` the PIN may open, in list order: those the memo knows another PIN
// of are passed over without a check.
std::vector<const storage::UserRow*> checkable(CoreState& state, const Candidates& c,
                                               std::string_view pin, uint64_t now) {
  std::vector<const storage::UserRow*> order;
  order.reserve(c.users.size());
  for (const auto& u : c.users) {
    if (!u.active) continue;
    if (state.pin_memo.known_other(u.id, u.pin_hash, pin, static_cast<int64_t>(now))) continue;
    order.push_back(&u);
  }
  return order;
}

// The other active users that hold the PIN which opened `order[at]`: those a kept clash names,
// and those after it in the order whose relation to it no check ever settled (one of the two
// PINs was set before PINs were compared). Users before it were checked and did not match.
std::vector<const storage::UserRow*> co_holders(CoreState& state, const Candidates& c,
                                                const std::vector<const storage::UserRow*>& order,
                                                size_t at, std::string_view pin) {
  const storage::UserRow& found = *order[at];
  std::vector<const storage::UserRow*> out;
  for (const storage::PinClashRow& clash : c.clashes) {
    const std::string* other = clash.a_id == found.id   ? &clash.b_id
                               : clash.b_id == found.id ? &clash.a_id
                                                        : nullptr;
    if (other == nullptr) continue;
    for (const auto& u : c.users) {
      if (u.active && u.id == *other) out.push_back(&u);
    }
  }
  if (!out.empty()) return out;
  std::vector<const storage::UserRow*> unsettled;
  for (size_t k = at + 1; k < order.size(); ++k) {
    const bool settled = c.clashes_known && found.pin_checked && order[k]->pin_checked;
    if (!settled) unsettled.push_back(order[k]);
  }
  for (size_t k : users_with_pin(state, unsettled, pin, false)) out.push_back(unsettled[k]);
  return out;
}

bool any_active(const std::vector<storage::UserRow>& users) {
  for (const auto& u : users) {
    if (u.active) return true;
  }
  return false;
}

// Keeps that `user` and each of `others` share a PIN, so the users screen shows it; a failure
// only leaves the next attempt to find it again.
void note_clashes(CoreState& state, const storage::UserRow& user,
                  const std::vector<const storage::UserRow*>& others) {
  static_cast<void>(run_write(state, [&](WriteScope& w) -> ApiResult<void> {
    for (const storage::UserRow* o : others) {
      auto kept = storage::record_pin_clash(w.db(), user.id, user.pin_hash, o->id, o->pin_hash,
                                            static_cast<int64_t>(w.now_ms()));
      if (auto r = w.best_effort(kept, "the next attempt finds the clash again"); !r) return r;
    }
    return {};
  }));
}

// One attempt on `key`: admitted by the lockout table, the candidates copied by `load` under
// the database lock, the PIN tried against them in a check slot with no lock held, the
// attempt settled, and for a match the session stored. `wrong` is the answer to no match.
template <typename Load>
ApiResult<SignedIn> sign_in(CoreState& state, const std::string& key, std::string_view pin,
                            uint64_t now, Arrival arrived, const ApiError& wrong, Load&& load) {
  const auto deadline =
      (arrived == Arrival{} ? std::chrono::steady_clock::now() : arrived) + state.sign_in_wait;
  if (auto admitted = await_admission(state, key, now, deadline); !admitted) {
    return std::unexpected(std::move(admitted.error()));
  }
  Candidates candidates;
  {
    auto db = state.db.lock();
    candidates = load(*db);
  }
  std::optional<storage::UserRow> user;
  if (any_active(candidates.users)) {
    std::optional<VerifySlots::Slot> slot = state.pin_checks.take_by(deadline);
    if (!slot) {
      withdraw_login_attempt(state, key);
      return std::unexpected(kBusy);
    }
    const std::vector<const storage::UserRow*> order = checkable(state, candidates, pin, now);
    const std::vector<size_t> first = users_with_pin(state, order, pin, true);
    if (!first.empty()) {
      user = *order[first.front()];
      if (candidates.pin_pad) {
        std::vector<const storage::UserRow*> others =
            co_holders(state, candidates, order, first.front(), pin);
        if (!others.empty()) {
          // Neither a success nor a wrong PIN: the count stays as it was.
          withdraw_login_attempt(state, key);
          note_clashes(state, *user, others);
          return std::unexpected(kSharedPin);
        }
      }
    }
  }
  settle_login_attempt(state, key, now, user.has_value());
  if (user) state.pin_memo.learn(user->id, user->pin_hash, pin, static_cast<int64_t>(now));
  if (!user) return std::unexpected(wrong);
  auto token = run_write(state, [&](WriteScope& w) {
    return open_session(w, user->id, static_cast<int64_t>(now), true);
  });
  if (!token) return std::unexpected(std::move(token.error()));
  return SignedIn{std::move(*token), std::move(*user)};
}

Reply login_answer(const ApiResult<SignedIn>& in) {
  if (!in) return std::unexpected(in.error());
  wire::LoginView view{in->token, {in->user.id, in->user.name, in->user.role}};
  return json_reply(json::to_json(view));
}

}  // namespace

Admission admit_attempt(AttemptTable& table, const std::string& key, uint64_t now) {
  auto attempts = table.lock();
  LoginAttempt& a = (*attempts)[key];
  if (now < a.locked_until_ms) return Admission::kLocked;
  if (a.failures + a.in_flight >= kMaxLoginFailures) return Admission::kFull;
  a.in_flight += 1;
  return Admission::kAdmitted;
}

void settle_attempt(AttemptTable& table, const std::string& key, uint64_t now, bool succeeded) {
  auto attempts = table.lock();
  auto it = attempts->find(key);
  if (it == attempts->end()) return;
  LoginAttempt& a = it->second;
  if (a.in_flight > 0) a.in_flight -= 1;
  if (!succeeded) {
    a.failures += 1;
    if (a.failures >= kMaxLoginFailures) {
      a.locked_until_ms = now + kLoginLockMs;
      a.failures = 0;
    }
    return;
  }
  // A lock set by attempts that failed alongside this one stays in force.
  if (now < a.locked_until_ms) return;
  if (a.in_flight == 0) {
    attempts->erase(it);
  } else {
    a.failures = 0;
    a.locked_until_ms = 0;
  }
}

void withdraw_attempt(AttemptTable& table, const std::string& key) {
  auto attempts = table.lock();
  auto it = attempts->find(key);
  if (it == attempts->end()) return;
  LoginAttempt& a = it->second;
  if (a.in_flight > 0) a.in_flight -= 1;
  if (a.failures == 0 && a.in_flight == 0 && a.locked_until_ms == 0) attempts->erase(it);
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

ApiResult<std::string> open_session(WriteScope& w, std::string_view user_id, int64_t now_ms,
                                    bool purge) {
  auto token = new_session_token();
  if (!token) return std::unexpected(std::move(token.error()));
  CoreState& state = w.core();
  if (purge) {
    auto purged_rows = storage::purge_sessions(w.db(), now_ms);
    auto purged = w.best_effort(purged_rows, "dead sessions left now go at the next sign-in");
    if (!purged) return std::unexpected(std::move(purged.error()));
    if (purged_rows) w.after_commit([&state, now_ms] { state.sessions.drop_expired(now_ms); });
  }
  std::string key = session_key(*token);
  const int64_t expires_ms = now_ms + kSessionLifetimeMs;
  auto stored = storage::insert_session(w.db(), key, user_id, now_ms, expires_ms);
  if (!stored) return storage_failure(stored.error());
  w.after_commit([&state, key = std::move(key), user = std::string(user_id), expires_ms] {
    state.sessions.add_session(key, user, expires_ms);
  });
  return std::move(*token);
}

namespace {

// The lockout key of a user-name sign-in: the name itself, unless it takes the prefix of the
// table's own keys ("__pin__", "__sync__:..."), which it would otherwise lock from outside.
std::string username_lock_key(const std::string& name) {
  if (!name.starts_with(kReservedPrefix)) return name;
  return std::string(kReservedNameLockKey) + name;
}

}  // namespace

ApiResult<SignedIn> login_by_username(CoreState& state, std::string_view username,
                                      std::string_view pin, Arrival arrived) {
  const std::string name = to_lower(trim(username));
  const std::string given_pin = trim(pin);
  if (name.empty() || given_pin.empty()) {
    return std::unexpected(ApiError::bad_request("usuario y PIN requeridos"));
  }
  return sign_in(state, username_lock_key(name), given_pin, now_ms(), arrived,
                 ApiError::unauthorized("Usuario o PIN incorrecto"),
                 [&name](storage::Database& db) {
                   // A storage failure counts as no user.
                   Candidates found;
                   if (auto user = storage::find_user_by_username(db, name); user && *user) {
                     found.users.push_back(std::move(**user));
                   }
                   return found;
                 });
}

ApiResult<SignedIn> login_by_pin(CoreState& state, std::string_view pin, Arrival arrived) {
  const std::string given_pin = trim(pin);
  if (given_pin.empty()) return std::unexpected(ApiError::bad_request("PIN requerido"));
  return sign_in(state, std::string(kPinLockKey), given_pin, now_ms(), arrived,
                 ApiError::unauthorized("PIN incorrecto"), [](storage::Database& db) {
                   // A storage failure counts as an empty list; clashes that cannot be read
                   // are looked for by checks alone.
                   Candidates c;
                   c.pin_pad = true;
                   c.users = storage::list_users(db).value_or(std::vector<storage::UserRow>{});
                   auto clashes = storage::list_pin_clashes(db);
                   c.clashes_known = clashes.has_value();
                   if (clashes) c.clashes = std::move(*clashes);
                   return c;
                 });
}

ApiResult<void> logout(CoreState& state, std::string_view token) {
  std::string key = session_key(token);
  // The held session ends first, whatever the row's fate: the token is refused from now on,
  // and the ending is held until a commit writes it (this one, or the next write's).
  state.sessions.end_session(key);
  auto revoked = run_write(state, [&](WriteScope& w) -> ApiResult<void> {
    return from_storage(storage::revoke_session(w.db(), key));
  });
  // The commit wrote the ending with the held ones (WriteScope::commit).
  if (revoked) return {};
  // Until a write commits a start would find the row live: the ending goes on a file outside
  // the data folder first, so that neither a stop nor a kill before then forgets it. The
  // answer is 503 whether that file could be written or not; when it could not, the ending is
  // held in memory only, written by the next write that commits and tried on file again at
  // the next refused logout and at a clean stop.
  {
    auto db = state.db.lock();
    static_cast<void>(state.sessions.keep_unwritten_ends(*db));
  }
  return std::unexpected(kLogoutNotSaved);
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

Reply handle_login(CoreState& state, const wire::LoginReq& req, Arrival arrived) {
  return login_answer(login_by_username(state, req.username, req.pin, arrived));
}

Reply handle_login_pin(CoreState& state, const wire::PinLoginReq& req, Arrival arrived) {
  return login_answer(login_by_pin(state, req.pin, arrived));
}

Reply handle_get_me(const AuthUser& user) {
  return json_reply(json::to_json(wire::SignedInUserView{user.id, user.name, user.role}));
}

Reply handle_logout(CoreState& state, const AuthUser& user) {
  if (auto done = logout(state, user.token); !done) return std::unexpected(done.error());
  return json_reply("{\"ok\":true}");
}

Reply handle_list_auth_users(CoreState& state) {
  json::Value list = json::Value::array();
  for (const storage::UserRow& u : roster_users(state)) list.push_back(wire::roster_user_view(u));
  return json_reply(json::to_json(list));
}

}  // namespace zelmor::api
