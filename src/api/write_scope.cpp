// The request's write scope.
#include "api/write_scope.h"

#include "api/clock.h"

namespace zelmor::api {

WriteScope::WriteScope(CoreState& core)
    : core_(core),
      own_db_(std::in_place, core.db),
      db_(&**own_db_),
      own_ids_(core.id_counter.take_context()),
      ids_(own_ids_),
      clock_(own_clock_),
      now_ms_(api::now_ms()) {}

WriteScope::WriteScope(WriteSeries& series)
    : core_(series.core_),
      db_(&*series.db_),
      ids_(series.ids_),
      clock_(series.clock_),
      now_ms_(series.now_ms_) {}

WriteScope::~WriteScope() = default;  // tx_ rolls back before own_db_ lets the lock go

ApiResult<void> WriteScope::begin() {
  auto tx = storage::Transaction::begin(*db_);
  if (!tx) return storage_failure(tx.error());
  tx_.emplace(std::move(*tx));
  return {};
}

ApiResult<void> WriteScope::check_alive(const storage::StorageError& cause) {
  // The engine ends the transaction itself on some errors (SQLITE_FULL, SQLITE_IOERR, ...);
  // writes after that would each commit alone, so the request stops here.
  if (db_->in_transaction()) return {};
  return storage_failure(cause);
}

ApiResult<void> WriteScope::commit() {
  if (!tx_) return std::unexpected(ApiError::internal("write scope not begun"));
  if (!db_->in_transaction()) {
    return std::unexpected(ApiError::internal("la transacción terminó antes de confirmarse"));
  }
  auto committed = tx_->commit();
  tx_.reset();
  if (!committed) return storage_failure(committed.error());
  for (auto& action : after_commit_) action();
  after_commit_.clear();
  core_.commits.fetch_add(1, std::memory_order_release);
  return {};
}

WriteSeries::WriteSeries(CoreState& core)
    : core_(core),
      db_(core.db.lock()),
      ids_(core.id_counter.take_context()),
      now_ms_(api::now_ms()) {}

}  // namespace zelmor::api
