/*
 * Answers session checks from memory and tracks logouts whose rows are still unwritten. find
 * shares the mutex with other checks, while each change to the maps takes it alone. A check goes
 * from the token's digest to a session, then to its user, so changing one user entry affects all
 * of that user's sessions. The set of unwritten endings overrides both maps and outlives rebuild.
 * File work runs under the caller's database lock, with the mutex released.
 */
#include "api/session_table.h"

#include <mutex>
#include <utility>

namespace zelmor::api {

bool SessionTable::rebuild(storage::Database& db) {
  auto sessions = storage::list_unrevoked_sessions(db);
  auto users = storage::list_users(db);
  // The rows are read before the mutex is taken, so checks go on against the old contents during
  // the queries and wait only for the swap.
  std::unique_lock lock(mutex_);
  sessions_.clear();
  users_.clear();
  known_ = sessions && users;
  if (!known_) return false;
  for (auto& s : *sessions) {
    if (unwritten_ends_.contains(s.token)) continue;  // ended; its row is not written yet
    sessions_.insert_or_assign(std::move(s.token), Session{std::move(s.user_id), s.expires_ms});
  }
  for (auto& u : *users) {
    users_.insert_or_assign(u.id, User{{u.id, std::move(u.name), std::move(u.role)}, u.active});
  }
  return true;
}

SessionTable::Found SessionTable::find(std::string_view key, int64_t now_ms) const {
  std::shared_lock lock(mutex_);
  const std::string k(key);
  // This test comes before known_ on purpose: kUnknown would send the caller to the rows, where
  // the ended session still looks live.
  if (unwritten_ends_.contains(k)) return {Outcome::kNoSession, {}};
  if (!known_) return {Outcome::kUnknown, {}};
  auto s = sessions_.find(k);
  // A session expiring at 1000 is already refused when now_ms is 1000, the same bound drop_expired
  // uses.
  if (s == sessions_.end() || s->second.expires_ms <= now_ms) return {Outcome::kNoSession, {}};
  auto u = users_.find(s->second.user_id);
  if (u == users_.end() || !u->second.active) return {Outcome::kBadUser, {}};
  return {Outcome::kLive, u->second.holder};
}

void SessionTable::add_session(std::string key, std::string user_id, int64_t expires_ms) {
  std::unique_lock lock(mutex_);
  sessions_.insert_or_assign(std::move(key), Session{std::move(user_id), expires_ms});
}

void SessionTable::end_session(std::string_view key) {
  std::unique_lock lock(mutex_);
  sessions_.erase(std::string(key));
  unwritten_ends_.insert(std::string(key));
  unwritten_count_.store(unwritten_ends_.size(), std::memory_order_release);
}

std::vector<std::string> SessionTable::unwritten_ends() const {
  std::shared_lock lock(mutex_);
  return {unwritten_ends_.begin(), unwritten_ends_.end()};
}

void SessionTable::ending_written(storage::Database& db, const std::vector<std::string>& keys) {
  {
    // The inner block must close before keep_unwritten_ends, which locks the same mutex through
    // unwritten_ends and would otherwise deadlock.
    std::unique_lock lock(mutex_);
    for (const std::string& k : keys) unwritten_ends_.erase(k);
    unwritten_count_.store(unwritten_ends_.size(), std::memory_order_release);
  }
  // A file that cannot be rewritten keeps endings whose rows are written: refused and written
  // once more after a start, which changes nothing.
  if (file_holds_) static_cast<void>(keep_unwritten_ends(db));
}

void SessionTable::hold_kept_endings(storage::Database& db) {
  file_ = EndingsFile(endings_file_for(db.file_path()));
  std::vector<std::string> kept = file_.read();
  if (kept.empty()) return;
  file_holds_ = true;
  std::unique_lock lock(mutex_);
  for (std::string& k : kept) {
    sessions_.erase(k);
    unwritten_ends_.insert(std::move(k));
  }
  unwritten_count_.store(unwritten_ends_.size(), std::memory_order_release);
}

bool SessionTable::keep_unwritten_ends(storage::Database& db) {
  static_cast<void>(db);  // the lock that orders the file's writes
  const std::vector<std::string> held = unwritten_ends();
  if (!file_.store(held)) {
    // Staying true makes the next ending_written try the file again.
    file_holds_ = true;  // what it holds now is not known
    return false;
  }
  file_holds_ = !held.empty();
  return true;
}

void SessionTable::end_user_sessions(std::string_view user_id) {
  std::unique_lock lock(mutex_);
  std::erase_if(sessions_, [user_id](const auto& s) { return s.second.user_id == user_id; });
}

void SessionTable::drop_expired(int64_t now_ms) {
  std::unique_lock lock(mutex_);
  std::erase_if(sessions_, [now_ms](const auto& s) { return s.second.expires_ms <= now_ms; });
}

void SessionTable::put_user(const storage::UserRow& user) {
  std::unique_lock lock(mutex_);
  // An inactive user is stored, not erased; find then answers kBadUser for sessions that remain.
  users_.insert_or_assign(user.id, User{{user.id, user.name, user.role}, user.active});
}

}  // namespace zelmor::api
