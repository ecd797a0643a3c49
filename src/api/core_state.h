// The API frame's share of the server state: the database, the business configuration, the
// node id, the id counter, the sign-in bookkeeping and the current store. Features keep their
// own state (the product cache in catalog, the open shift in shifts); the programs assemble
// them. Lock order and who takes what: api/guarded.h.
//
//   auto db = core.db.lock();                  storage::list_users(*db)
//   storage::BusinessConfigRow c = core.config.copy();
//   RecordId store = current_store_id(core);
//   WriteScope w(core);                        every write of a request (api/write_scope.h)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "api/guarded.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "api/pin_memo.h"
#include "api/session_table.h"
#include "api/verify_slots.h"
#include "storage/database.h"
#include "storage/list_figures.h"
#include "storage/process_lock.h"
#include "storage/stock_levels.h"
#include "storage/users_store.h"

namespace zelmor::api {

// Failed-login bookkeeping of one lock key. Attempts in flight (admitted, PIN not yet
// checked) count as failures until they succeed, so parallel attempts cannot check more PINs
// than sequential ones.
struct LoginAttempt {
  uint32_t failures = 0;
  uint64_t locked_until_ms = 0;
  uint32_t in_flight = 0;
};

// A lockout table: lock key -> its bookkeeping (api/login.h).
using AttemptTable = Guarded<std::map<std::string, LoginAttempt>>;

// This node's sync key (api/sync_key.h) and where it came from.
struct SyncKey {
  std::string key;
  bool from_env = false;  // POS_SYNC_KEY: only the environment changes it
};

struct CoreState {
  CoreState(storage::Database database, storage::BusinessConfigRow business_config,
            std::string node, uint64_t id_start,
            std::optional<storage::ProcessLock> lock = std::nullopt)
      : process_lock(std::move(lock)),
        db("db", LockRank::kDatabase, std::move(database)),
        config("config", LockRank::kLeaf, std::move(business_config)),
        node_id(std::move(node)),
        login_attempts("login_attempts", LockRank::kLeaf),
        pin_set_attempts("pin_set_attempts", LockRank::kLeaf),
        sync_key("sync_key", LockRank::kLeaf),
        id_counter(id_start),
        current_store("current_store", LockRank::kLeaf, kDefaultStoreId) {
    auto connection = db.lock();
    // Endings a stop or a kill left unwritten are refused before the rows are read.
    sessions.hold_kept_endings(*connection);
    // A failed read leaves the table unknown: session checks then read the database.
    static_cast<void>(sessions.rebuild(*connection));
    list_figures.watch(*connection);
  }
  // Writes the session endings still held as unwritten, if any (api/session_table.h), or
  // else keeps them on file for the next start.
  ~CoreState();

  // Keeps other processes off the database file; let go only after the connection closed.
  const std::optional<storage::ProcessLock> process_lock;
  Guarded<storage::Database> db;  // every storage call runs under this lock
  // On hand per product and store, as the committed ledger gives it. Guarded by the database
  // lock (each of its calls takes the locked connection): loaded at start, moved after each
  // committed movement by the ledger's writer and the sync apply, read again after a reset.
  storage::StockLevels stock;
  // The product list's lot and component figures (storage/list_figures.h), kept in step by the
  // connection's hooks and each write scope's commit; after `db`, so it is let go first, while
  // the connection it hooks is still open.
  storage::ListFigures list_figures;
  // Write scopes committed so far; moved after each commit's after-commit actions, so a reader
  // that sees a count also sees what those commits wrote. Answers built from the database are
  // kept only while it stays the same (the product list's).
  std::atomic<uint64_t> commits{0};
  Guarded<storage::BusinessConfigRow> config;  // the stored configuration row; replaced whole
  const std::string node_id;                   // this installation's node id (id text)
  AttemptTable login_attempts;                 // memory only
  // The PINs administrators set that others hold, counted per administrator (api/users.h):
  // a table apart, which no sign-in's key reaches.
  AttemptTable pin_set_attempts;
  // Set at start (the environment's, or the database's); replaced by the admin's renewal
  // after its commit. Copied out for each check.
  Guarded<SyncKey> sync_key;
  VerifySlots pin_checks;  // PIN hash checks running now; taken with no lock held
  PinMemo pin_memo;        // which PIN signed each user in lately (memory only)
  // How long a sign-in may wait for its turn from its arrival (api/login.h); set before
  // serving (a test on a slow machine gives it more).
  std::chrono::milliseconds sign_in_wait{5'000};
  // Live sessions and their users (api/session_table.h): checked with no other lock held,
  // changed after each commit that wrote their rows, under the database lock.
  SessionTable sessions;
  const RecordId default_store_id = kDefaultStoreId;
  IdCounter id_counter;  // id bases; starts at the end-of-start-up time
  NodeClock clock;       // the hybrid clock every write scope starts from and every push moves on
  Guarded<RecordId> current_store;  // memory only; every start begins at the default
};

// After a write made outside any write scope, still under the database lock (`db` being the
// locked connection): the held stock figures are read again whole, the list's are read again
// when next needed, and `commits` moves, so no answer kept from before the write is served.
inline void note_outside_write(CoreState& core, storage::Database& db) {
  static_cast<void>(core.stock.rebuild(db));  // a failed read leaves them unknown: read live
  core.list_figures.forget();
  core.commits.fetch_add(1, std::memory_order_release);
}

// After user or session rows were written outside the sign-in, setup and user routes (tools,
// tests), still under the database lock: the held session table is read again whole.
inline void note_outside_user_write(CoreState& core, storage::Database& db) {
  static_cast<void>(core.sessions.rebuild(db));
}

// A copy of the current store, taken under its lock and released at once.
inline RecordId current_store_id(CoreState& core) { return core.current_store.copy(); }

}  // namespace zelmor::api
