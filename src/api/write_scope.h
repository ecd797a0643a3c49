// The one way a request writes: a WriteScope holds the database lock and one transaction for
// the whole request, with the request's id context, clock and `now`. Change records go into
// the same transaction; actions that must follow a successful commit (a product cache update)
// are queued and run once COMMIT succeeded, still under the database lock, so they happen in
// commit order. A scope that is not committed rolls everything back when it ends.
//
//   api::WriteScope w(core);
//   if (auto r = w.begin(); !r) return std::unexpected(r.error());
//   auto inserted = storage::insert_x(w.db(), ...);
//   if (!inserted) return api::storage_failure(inserted.error());
//   if (auto r = sync::record_store_change(w, row, stamp); !r) return ...;
//   w.after_commit([&cache, item] { cache.upsert(item); });
//   if (auto r = w.commit(); !r) return std::unexpected(r.error());
//
// A write whose failure the request drops (a change record, say) goes through best_effort():
// the failure is dropped, unless the engine rolled the whole transaction back on its own (disk
// full, I/O error), which fails the scope: the request answers 500 and nothing else it does
// runs outside the transaction.
//
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/core_state.h"
#include "api/error.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "storage/database.h"

namespace zelmor::api {

class WriteScope {
 public:
  // Takes the database lock and the request's id base, and reads `now` once.
  explicit WriteScope(CoreState& core);
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
  // Rolls back unless committed; hands the clock back to the node's; releases the lock.
  ~WriteScope();

  // Opens the request's transaction; 500 with the storage debug text when BEGIN fails.
  ApiResult<void> begin();

  storage::Database& db() { return *db_; }
  CoreState& core() { return core_; }
  const std::string& node_id() const { return core_.node_id; }

  // The request's id context (one counter value for the whole request) and its next id.
  IdContext& ids() { return ids_; }
  RecordId next_id() { return api::next_id(ids_); }

  // `now` as read when the scope was made; every date of the request uses it.
  uint64_t now_ms() const { return now_ms_; }
  // One step of the request's clock at `now`. The clock starts where the node's stood when
  // the scope took the lock and goes back to it when the scope ends, so every stamp is later
  // than any this node wrote or received before.
  ClockStamp tick() { return hlc_tick(clock_, now_ms_); }
  // A step later than `stored` too (the stamp text a row carries, its writer's suffix
  // included), for a write over a row that may hold a stamp the clock has not seen; a stored
  // stamp more than an hour past `now` does not move the clock, and the step is then just
  // after it (unless it is more than a day past `now`).
  ClockStamp tick_after(std::string_view stored);
  Hlc& clock() { return clock_; }
  // The text a replicated row keeps as its stamp: the stamp, "@", this node's id, so that two
  // writes of one stamp settle by their writers' ids alike on every node.
  std::string row_stamp(ClockStamp s) const;

  // Drops the failure of `result` on purpose (`why` says why), unless the engine rolled the
  // transaction back: then the scope has failed and the answer is 500.
  template <typename T>
  ApiResult<void> best_effort(const storage::Result<T>& result, std::string_view why) {
    static_cast<void>(why);
    if (result) return {};
    return check_alive(result.error());
  }

  // Queues an action for after a successful commit (in queueing order).
  void after_commit(std::function<void()> action) { after_commit_.push_back(std::move(action)); }
  // Queues a read for the end of the transaction, just before COMMIT (in queueing order), so
  // what an after-commit action needs is read under the transaction's own lock on the file.
  void before_commit(std::function<void()> action) { before_commit_.push_back(std::move(action)); }

  // COMMIT, then the after-commit actions; 500 with the storage debug text when the commit
  // fails or the transaction is already gone, and then no action runs. A scope that owns its
  // transaction first writes the session endings held as unwritten (api/session_table.h), so
  // any write that commits carries them.
  ApiResult<void> commit();

 private:
  std::vector<std::string> write_held_endings();
  ApiResult<void> check_alive(const storage::StorageError& cause);

  CoreState& core_;
  Guarded<storage::Database>::Locked own_db_;
  storage::Database* db_;
  std::optional<storage::Transaction> tx_;
  IdContext own_ids_;
  IdContext& ids_;
  uint64_t now_ms_;  // before the clock: the clock starts from it
  Hlc own_clock_;
  Hlc& clock_;
  std::vector<std::function<void()>> before_commit_;
  std::vector<std::function<void()>> after_commit_;
};

// Runs `body(scope)` inside one write scope and commits when it succeeds; any failure (of
// begin, of the body, of the commit) rolls everything back and is the answer. `body` returns
// ApiResult<R>.
template <typename Body>
auto run_write(CoreState& core, Body&& body) -> decltype(body(std::declval<WriteScope&>())) {
  WriteScope scope(core);
  if (auto r = scope.begin(); !r) return std::unexpected(std::move(r.error()));
  auto result = body(scope);
  if (!result) return result;
  if (auto r = scope.commit(); !r) return std::unexpected(std::move(r.error()));
  return result;
}

}  // namespace zelmor::api
