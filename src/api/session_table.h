// The live sessions and the users they name, held in memory so that a session check reads no
// database: a writer holds the database lock through its commit, and a check that waited for
// it would make every signed-in read wait for every write.
//
// The table follows the rows: it is read whole at start (and again after a data reset), and
// every committed write of a session or user row changes it in an after-commit action, still
// under the database lock, so it changes in commit order. Expiry needs no write: a session
// whose time has come is refused at its check. A failed read leaves the table unknown, and
// checks then read the database until a read works again.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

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
  void end_session(std::string_view key);
  void drop_expired(int64_t now_ms);  // sessions expired at `now_ms` (as the purge deletes)
  void put_user(const storage::UserRow& user);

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
};

}  // namespace zelmor::api
