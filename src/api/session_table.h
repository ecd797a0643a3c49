// The live sessions and the users they name, held in memory so that a session check reads no
// database: a writer holds the database lock through its commit, and a check that waited for
// it would make every signed-in read wait for every write.
//
// The table follows the rows: it is read whole at start (and again after a data reset), and
// every committed write of a session or user row changes it in an after-commit action, still
// under the database lock, so it changes in commit order. Expiry needs no write: a session
// whose time has come is refused at its check. A failed read leaves the table unknown, and
// checks then read the database until a read works again.
//
// An ending (a logout) whose row could not be written is held here, refused at every check and
// kept out of every read of the rows, until a write of the row commits: every write scope
// writes the held endings before its commit (api/write_scope.h), and so does the end of the
// state. Without it the row, still live, would bring the session back at the next read.
//
// So that a stop before any write could commit (the data folder still read-only), or a kill,
// forgets none, the held endings are also kept on a file outside the data folder
// (api/endings_file.h) when the row cannot be written; the next start holds them again from the
// file, and the file goes once their rows are written. The file is written and read only under
// the database lock, which orders it with the commits that write the rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/endings_file.h"
#include "storage/database.h"
#include "storage/users_store.h"

namespace zelmor::api {

class SessionTable {
 public:
  enum class Outcome {
    kLive,       // `user` holds the session's active user
    kNoSession,  // no live session has that key
    kBadUser,    // the session's user is missing, deleted or inactive
    kUnknown,    // the table could not be read: ask the database
  };
  struct Holder {
    std::string id;
    std::string name;
    std::string role;
  };
  struct Found {
    Outcome outcome = Outcome::kUnknown;
    Holder user;
  };

  // Reads every unrevoked session and every live user again, under the database lock (`db`
  // being the locked connection). False, leaving the table unknown, when a read fails.
  bool rebuild(storage::Database& db);

  // The session stored under `key` (its token's digest) as live at `now_ms`: not revoked and
  // expiring strictly after now.
  Found find(std::string_view key, int64_t now_ms) const;

  // The changes of committed rows.
  void add_session(std::string key, std::string user_id, int64_t expires_ms);
  void drop_expired(int64_t now_ms);  // sessions expired at `now_ms` (as the purge deletes)
  void put_user(const storage::UserRow& user);
  void end_user_sessions(std::string_view user_id);  // every session of the user revoked

  // Ends the session of `key` at once, before its row is written: it is refused from now on
  // and held as unwritten until ending_written(key).
  void end_session(std::string_view key);
  // The held endings whose rows are still to be written, and the note that some were.
  bool has_unwritten_ends() const { return unwritten_count_.load(std::memory_order_acquire) > 0; }
  std::vector<std::string> unwritten_ends() const;
  // After the commit that wrote the rows of `keys`, under the database lock (`db` being the
  // locked connection): they are held no more, nor kept on file.
  void ending_written(storage::Database& db, const std::vector<std::string>& keys);

  // At start, before the first rebuild, under the database lock: the endings kept on file for
  // the database of `db` are held as unwritten, so they are refused from the first check and
  // written by the first write that commits.
  void hold_kept_endings(storage::Database& db);
  // Keeps every held ending on file, synced, under the database lock. False when the file
  // could not be written: the endings stay held in memory only.
  bool keep_unwritten_ends(storage::Database& db);

 private:
  struct Session {
    std::string user_id;
    int64_t expires_ms = 0;
  };
  struct User {
    Holder holder;
    bool active = false;
  };

  mutable std::shared_mutex mutex_;
  bool known_ = false;
  std::unordered_map<std::string, Session> sessions_;
  std::unordered_map<std::string, User> users_;
  std::unordered_set<std::string> unwritten_ends_;  // survives every rebuild
  std::atomic<size_t> unwritten_count_{0};
  // Both under the database lock, not `mutex_`: a check never waits for a file write.
  EndingsFile file_;
  bool file_holds_ = false;  // the file may hold endings
};

}  // namespace zelmor::api
