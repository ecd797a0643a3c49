// The node, feed and push handlers and their rows of the route table.
#include "sync/sync_routes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/ids.h"
#include "api/write_scope.h"
#include "json/value.h"
#include "json/writer.h"
#include "storage/changes_store.h"
#include "wire/views.h"

namespace zelmor::sync {
namespace {

using http::Method;

constexpr int64_t kDefaultLimit = 1000;
constexpr int64_t kMaxLimit = 5000;

// The log entry a received change becomes.
storage::ChangeRecord received_record(wire::ChangeIn& in) {
  storage::ChangeRecord record;
  record.op_id = std::move(in.op_id);
  record.node_id = std::move(in.node_id);
  record.tenant_id = in.tenant_id.empty() ? api::id_text(api::kTenantId) : std::move(in.tenant_id);
  record.entity = std::move(in.entity);
  record.entity_id = std::move(in.entity_id);
  record.op = std::move(in.op);
  json::Writer(record.payload).value(in.payload);  // compact, keys in byte order; null as "null"
  record.hlc = std::move(in.hlc);
  record.schema_version = in.schema_version;
  return record;
}

// The held on-hand figures count a movement row the apply stored once its record committed;
// a copy the apply left alone stored none, so nothing counts twice.
void count_after_commit(api::WriteScope& w, storage::StoredMovement moved) {
  w.after_commit([&core = w.core(), &db = w.db(), moved = std::move(moved)] {
    core.stock.add(db, moved.product_id, moved.location_id, moved.delta);
  });
}

}  // namespace

api::Reply handle_get_node(api::CoreState& core) {
  const storage::BusinessConfigRow config = core.config.copy();
  return api::json_reply(json::to_json(json::Value::object({
      {"branch", config.branch},
      {"business_name", config.business_name},
      {"node_id", core.node_id},
  })));
}

api::Reply handle_list_sync_changes(api::CoreState& core, const json::SyncQuery& query) {
  const int64_t limit =
      query.limit ? std::clamp(*query.limit, int64_t{1}, kMaxLimit) : kDefaultLimit;
  storage::Result<std::vector<storage::ChangeRecord>> rows;
  {
    auto db = core.db.lock();
    rows = storage::pull_changes(*db, query.since, limit);
  }
  if (!rows) return api::storage_failure(rows.error());
  json::Value::Array changes;
  changes.reserve(rows->size());
  for (const storage::ChangeRecord& row : *rows) changes.push_back(wire::change_view(row));
  const int64_t count = static_cast<int64_t>(changes.size());
  return api::json_reply(json::to_json(json::Value::object({
      {"changes", json::Value(std::move(changes))},
      {"count", count},
      {"node_id", core.node_id},
  })));
}

api::Reply handle_push_sync_changes(api::CoreState& core, const PushHooks& hooks,
                                    wire::PushReq& req) {
  int64_t accepted = 0;
  std::optional<api::ApiError> failure;
  {
    api::WriteSeries series(core);
    bool products = false;
    for (wire::ChangeIn& in : req.changes) {
      if (in.op_id.empty() || in.entity.empty()) continue;  // not logged, not counted
      const storage::ChangeRecord record = received_record(in);
      auto outcome =
          api::run_write(series, [&](api::WriteScope& w) -> api::ApiResult<storage::ApplyOutcome> {
            std::optional<storage::StoredMovement> moved;
            auto applied = storage::apply_change(w.db(), record, &moved);
            if (moved) count_after_commit(w, std::move(*moved));
            return api::from_storage(std::move(applied));
          });
      if (!outcome) {
        failure = std::move(outcome.error());
        break;
      }
      if (*outcome != storage::ApplyOutcome::kApplied) continue;
      ++accepted;
      if (record.entity == "product") products = true;
    }
    // Products committed before a failing record are in the catalogue for good: the cache
    // follows them, or a resent batch (whose products are then echoes) would never show them.
    if (products && hooks.catalogue_changed) hooks.catalogue_changed(series.db());
  }
  if (failure) return std::unexpected(std::move(*failure));

  int64_t max_seq = 0;
  {
    auto db = core.db.lock();
    max_seq = storage::get_max_change_seq(*db).value_or(0);  // unreadable counts as 0
  }
  return api::json_reply(json::to_json(json::Value::object({
      {"accepted", accepted},
      {"max_seq", max_seq},
      {"node_id", core.node_id},
  })));
}

void register_sync_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                          PushHooks hooks) {
  auto push_hooks = std::make_shared<const PushHooks>(std::move(hooks));
  router.on(Method::kGet, "/api/node", [core](api::Call&) { return handle_get_node(*core); });
  for (const char* path : {"/api/sync/changes", "/api/sync/pull"}) {
    router.on_query<json::SyncQuery>(Method::kGet, path, [core](api::Call&, json::SyncQuery& q) {
      return handle_list_sync_changes(*core, q);
    });
  }
  router.on_body<wire::PushReq>(Method::kPost, "/api/sync/push",
                                [core, push_hooks](api::Call&, wire::PushReq& req) {
                                  return handle_push_sync_changes(*core, *push_hooks, req);
                                });
}

}  // namespace zelmor::sync
