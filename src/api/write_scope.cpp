// The request's write scope.
#include "api/write_scope.h"

#include "api/clock.h"
#include "base/bounds.h"
#include "storage/changes_store.h"
#include "storage/users_store.h"

namespace zelmor::api {

CoreState::~CoreState() {
  // A clean stop is one more chance to write an ending that could not be written before; an
  // empty write carries it (WriteScope::commit). When it fails the endings are on file already
  // (the logout put them there), unless that failed too: one more try.
  if (!sessions.has_unwritten_ends()) return;
  if (run_write(*this, [](WriteScope&) -> ApiResult<void> { return {}; })) return;
  auto connection = db.lock();
  static_cast<void>(sessions.keep_unwritten_ends(*connection));
}

WriteScope::WriteScope(CoreState& core)
    : core_(core),
      own_db_(core.db),
      db_(&*own_db_),
      own_ids_(core.id_counter.take_context()),
      ids_(own_ids_),
      now_ms_(api::now_ms()),
      own_clock_(core.clock.start(now_ms_)),
      clock_(own_clock_) {}

WriteScope::~WriteScope() {
  // tx_ rolls back after this, before own_db_ lets the lock go.
  core_.clock.observe(clock_);
}

ClockStamp WriteScope::tick_after(std::string_view stored) {
  // The clock follows a row's stamp as far as receivers accept one, as an applied record's.
  const std::optional<ClockStamp> seen = parse_hlc(stored);
  if (seen && seen->ms <= now_ms_ + base::kMaxStampAheadMs) hlc_observe(clock_, *seen);
  const ClockStamp stamp = tick();
  // A row this node edited while its wall clock ran ahead leads the clock, which does not
  // follow it: the new edit alone does, so it wins over that one wherever that one waits. One
  // stamped beyond what any receiver holds was refused everywhere and needs no following.
  if (seen && hlc_later(*seen, stamp) && seen->ms <= now_ms_ + base::kMaxHeldAheadMs) {
    return hlc_next(*seen);
  }
  return stamp;
}

std::string WriteScope::row_stamp(ClockStamp s) const {
  return storage::row_stamp_text(format_hlc(s), core_.node_id);
}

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

std::vector<std::string> WriteScope::write_held_endings() {
  // Each ending is one UPDATE; one that fails stays held for the next write.
  std::vector<std::string> written;
  for (std::string& key : core_.sessions.unwritten_ends()) {
    if (storage::revoke_session(*db_, key)) written.push_back(std::move(key));
  }
  return written;
}

ApiResult<void> WriteScope::commit() {
  if (!tx_) return std::unexpected(ApiError::internal("write scope not begun"));
  if (!db_->in_transaction()) {
    return std::unexpected(ApiError::internal("la transacción terminó antes de confirmarse"));
  }
  for (auto& action : before_commit_) action();
  before_commit_.clear();
  // The list's lot figures are read inside the transaction that wrote them; a joined scope
  // leaves them to its owner's commit.
  const bool owner = !tx_->joined();
  std::vector<std::string> ends_written;
  if (owner && core_.sessions.has_unwritten_ends()) {
    ends_written = write_held_endings();
    if (!db_->in_transaction()) {
      return std::unexpected(ApiError::internal("la transacción terminó antes de confirmarse"));
    }
  }
  if (owner) core_.list_figures.before_commit(*db_);
  auto committed = tx_->commit();
  tx_.reset();
  if (!committed) {
    if (owner) core_.list_figures.abandoned();
    return storage_failure(committed.error());
  }
  if (owner) core_.list_figures.committed();
  if (!ends_written.empty()) core_.sessions.ending_written(*db_, ends_written);
  for (auto& action : after_commit_) action();
  after_commit_.clear();
  core_.commits.fetch_add(1, std::memory_order_release);
  return {};
}

}  // namespace zelmor::api
