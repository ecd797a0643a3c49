// The request's write scope.
#include "api/write_scope.h"

#include "api/clock.h"
#include "json/writer.h"

namespace zelmor::api {

WriteScope::WriteScope(CoreState& core)
    : core_(core),
      db_(core.db.lock()),
      ids_(core.id_counter.take_context()),
      now_ms_(api::now_ms()) {}

WriteScope::~WriteScope() = default;  // tx_ rolls back before db_ lets the lock go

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

ApiResult<void> WriteScope::record_change(std::string_view entity, std::string_view entity_id,
                                          std::string_view op, const json::Value& payload) {
  IdContext op_ids = core_.id_counter.take_context();
  storage::ChangeRecord change;
  change.op_id = id_text(api::next_id(op_ids));
  change.node_id = core_.node_id;
  change.tenant_id = id_text(kTenantId);
  change.entity = std::string(entity);
  change.entity_id = std::string(entity_id);
  change.op = std::string(op);
  json::Writer(change.payload).value(payload);
  change.hlc = format_hlc(now_ms_, 0);
  change.schema_version = 1;
  return append_change(change);
}

ApiResult<void> WriteScope::append_change(const storage::ChangeRecord& change) {
  return best_effort(storage::append_change(*db_, change),
                     "a change record that cannot be written leaves the write it records");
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
  return {};
}

}  // namespace zelmor::api
