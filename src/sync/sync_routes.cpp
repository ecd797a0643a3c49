// The node, feed and push handlers and their rows of the route table.
#include "sync/sync_routes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/hlc.h"
#include "api/ids.h"
#include "api/sync_key.h"
#include "api/write_scope.h"
#include "json/value.h"
#include "json/writer.h"
#include "storage/changes_store.h"
#include "sync/feed_text.h"
#include "sync/held_changes.h"
#include "wire/views.h"

namespace zelmor::sync {
namespace {

using http::Method;

constexpr int64_t kDefaultLimit = 1000;
constexpr int64_t kMaxLimit = 5000;
// The page's batch: a push of more is refused, so no single call holds a till for long.
constexpr size_t kMaxPushRecords = 2000;
// The work of one group of a push before it commits (less when a request waits for the
// database), and the pause before the next group, in which that request takes it.
constexpr auto kGroupWork = std::chrono::milliseconds(8);
constexpr auto kGroupBreak = std::chrono::microseconds(500);
// After a group that ended for a waiting request the push leaves the database alone until no
// one has used it for a little more than a till's turn between two sales, so a till selling
// back to back finds it free; but for no longer than kMostGivenWay, after which the push is
// owed a group of kOwedWork that no waiter cuts short: the push always ends, and a till
// selling without a break shares the database with it.
constexpr auto kQuietFor = std::chrono::milliseconds(3);
constexpr auto kMostGivenWay = std::chrono::milliseconds(16);
constexpr auto kOwedWork = std::chrono::milliseconds(16);
constexpr auto kLookEvery = std::chrono::microseconds(250);
// Refusals named in the answer; the count covers them all.
constexpr size_t kShownRefusals = 5;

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

// Waits while others use the database (see kQuietFor); true when it gave way as long as it
// may, so the next group is owed.
bool give_way(const api::Guarded<storage::Database>& db) {
  const auto start = std::chrono::steady_clock::now();
  auto quiet_since = start;
  uint64_t seen = db.turns();
  while (true) {
    std::this_thread::sleep_for(kLookEvery);
    const auto now = std::chrono::steady_clock::now();
    const uint64_t turns = db.turns();
    if (turns != seen || db.in_use()) {
      seen = turns;
      quiet_since = now;
    } else if (now - quiet_since >= kQuietFor) {
      return false;
    }
    if (now - start >= kMostGivenWay) return true;
  }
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

api::Reply handle_list_sync_changes(api::CoreState& core, const json::SyncQuery& query,
                                    base::SpareRoom<std::string>& room) {
  const int64_t limit =
      query.limit ? std::clamp(*query.limit, int64_t{1}, kMaxLimit) : kDefaultLimit;
  // Each record is written out as it is read: a page of large sales is held once, as text.
  std::string text;
  storage::Result<void> read;
  {
    auto db = core.db.lock();
    // A cursor near the end of the log (a till catching up) is sized for what is left.
    const int64_t left =
        storage::get_max_change_seq(*db).value_or(limit) - std::max(query.since, int64_t{0});
    FeedText feed(static_cast<size_t>(std::clamp(left, int64_t{0}, limit)),
                  room.take(0).value_or(std::string()));
    read = storage::each_change(*db, query.since, limit,
                                [&](storage::ChangeRecord& r) { feed.add(r); });
    if (read) text = std::move(feed).finish(core.node_id);
    if (read && query.node) {
      auto yours = storage::read_writer_holds(*db, *query.node);
      if (!yours) return api::storage_failure(yours.error());
      text.pop_back();  // the closing brace: "yours" comes after "node_id"
      text += R"(,"yours":)";
      json::Writer(text).value(writer_holds_json(*yours));
      text.push_back('}');
    }
  }
  if (!read) return api::storage_failure(read.error());
  return http::Response::json(200, room.share(std::move(text)));
}

json::Value writer_holds_json(const storage::WriterHolds& w) {
  return json::Value::object({
      {"ahead_ms", w.ahead_ms},
      {"held", w.held},
      {"reason", w.reason},
      {"refused", w.refused},
      {"refused_reason", w.refused_reason},
  });
}

api::Reply handle_push_sync_changes(api::CoreState& core, const PushHooks& hooks,
                                    wire::PushReq& req) {
  if (req.changes.size() > kMaxPushRecords) {
    return std::unexpected(api::ApiError{
        413, "Demasiados cambios en un solo envío: llegaron " + std::to_string(req.changes.size()) +
                 " y se reciben hasta " + std::to_string(kMaxPushRecords) +
                 "; envíalos en partes más pequeñas."});
  }
  int64_t accepted = 0;
  int64_t refused = 0;
  json::Value::Array refusals;
  int64_t held_now = 0;  // records of this push held
  json::Value::Array holds;
  std::optional<int64_t> held;  // records held on this node, read in the first group
  auto refuse = [&](const std::string& op_id, std::string reason) {
    ++refused;
    if (refusals.size() < kShownRefusals) {
      refusals.push_back(json::Value::object({{"op_id", op_id}, {"reason", std::move(reason)}}));
    }
  };
  std::optional<api::ApiError> failure;
  bool products = false;
  size_t next = 0;
  // Groups of records, each group one transaction of a few milliseconds' work (every record
  // in a savepoint of its own, so a refused or failing one leaves nothing), committed once;
  // between groups the database is let go, so the node keeps selling during a long push. A
  // request that waits for the database (a sale at this till) ends the group at the next
  // record, so it waits for one record and a commit, not for a whole group; the push then
  // gives way (give_way) before its next group.
  bool waited_for = false;
  while (next < req.changes.size() && !failure) {
    bool owed = false;
    if (waited_for) {
      owed = give_way(core.db);
    } else if (next > 0) {
      std::this_thread::sleep_for(kGroupBreak);
    }
    auto group = api::run_write(core, [&](api::WriteScope& w) -> api::ApiResult<void> {
      const auto until = std::chrono::steady_clock::now() + (owed ? kOwedWork : kGroupWork);
      do {
        wire::ChangeIn& in = req.changes[next++];
        if (in.op_id.empty() || in.entity.empty()) {
          refuse(in.op_id,
                 in.op_id.empty() ? "el registro no trae op_id" : "el registro no trae su entidad");
          continue;
        }
        const storage::ChangeRecord record = received_record(in);
        if (!held) {
          auto n = storage::count_held_changes(w.db());
          if (!n) {
            failure = api::storage_failure(n.error()).error();
            break;
          }
          held = *n;
        }
        storage::ApplyContext context;
        context.local_node_id = core.node_id;
        context.received_ms = w.now_ms();
        context.held = *held;
        auto applied = storage::apply_change(w.db(), record, context);
        if (!applied) {
          // The records before it in this group still commit; it and the later ones do not.
          failure = api::storage_failure(applied.error()).error();
          break;
        }
        held = context.held;
        if (*applied == storage::ApplyOutcome::kRefused) {
          refuse(record.op_id, std::move(context.refusal));
          continue;
        }
        if (*applied == storage::ApplyOutcome::kHeld) {
          if (holds.size() < kShownRefusals) {
            holds.push_back(json::Value::object({{"ahead_ms", context.ahead_ms},
                                                 {"node_id", record.node_id},
                                                 {"op_id", record.op_id},
                                                 {"reason", std::move(context.refusal)}}));
          }
          ++held_now;
          continue;
        }
        // An applied edit's stamp moves this node's clock on, so what it writes next is later;
        // never past its own wall clock plus an hour, whatever the record says.
        if (auto r = after_applied(w, context, hooks); !r) {
          // The whole group rolls back: the record never stands without what it brought on.
          failure = r.error();
          return std::unexpected(std::move(r.error()));
        }
        if (*applied != storage::ApplyOutcome::kApplied) continue;
        ++accepted;
        if (record.entity == "product") products = true;
      } while (next < req.changes.size() && std::chrono::steady_clock::now() < until &&
               (owed || !core.db.has_waiters()));
      waited_for = core.db.has_waiters();
      return {};
    });
    if (!group && !failure) failure = std::move(group.error());
  }
  // What this push brought may release held records (a product their movements wait for).
  if (!failure && accepted > 0 && held.value_or(0) > 0) {
    auto tried = api::run_write(core, [&](api::WriteScope& w) -> api::ApiResult<void> {
      auto r = apply_due_held(w, *held, hooks);
      if (!r) return std::unexpected(std::move(r.error()));
      products = products || r->products;
      return {};
    });
    if (!tried) failure = std::move(tried.error());
  }
  // Products committed before a failing record are in the catalogue for good: the cache
  // follows them, or a resent batch (whose products are then echoes) would never show them.
  if (products && hooks.catalogue_changed) {
    auto db = core.db.lock();
    hooks.catalogue_changed(*db);
  }
  if (failure) return std::unexpected(std::move(*failure));

  int64_t max_seq = 0;
  {
    auto db = core.db.lock();
    max_seq = storage::get_max_change_seq(*db).value_or(0);  // unreadable counts as 0
  }
  return api::json_reply(json::to_json(json::Value::object({
      {"accepted", accepted},
      {"held", held_now},
      {"holds", json::Value(std::move(holds))},
      {"max_seq", max_seq},
      {"node_id", core.node_id},
      {"refused", refused},
      {"refusals", json::Value(std::move(refusals))},
  })));
}

namespace {

std::string sync_key_answer(const api::SyncKey& key) {
  return json::to_json(json::Value::object({{"from_env", key.from_env}, {"key", key.key}}));
}

}  // namespace

api::Reply handle_get_sync_key(api::CoreState& core) {
  return api::json_reply(sync_key_answer(core.sync_key.copy()));
}

api::Reply handle_renew_sync_key(api::CoreState& core) {
  if (core.sync_key.copy().from_env) {
    return std::unexpected(api::ApiError::conflict(
        "la clave de sincronización viene de POS_SYNC_KEY: cámbiala allí y reinicia el "
        "programa"));
  }
  auto made = api::new_sync_key();
  if (!made) return std::unexpected(std::move(made.error()));
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    if (auto r = storage::put_sync_key(w.db(), *made); !r) return api::storage_failure(r.error());
    w.after_commit([&core, key = *made] { core.sync_key.replace(api::SyncKey{key, false}); });
    return api::json_reply(sync_key_answer(api::SyncKey{*made, false}));
  });
}

void register_sync_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                          PushHooks hooks) {
  auto push_hooks = std::make_shared<const PushHooks>(std::move(hooks));
  auto room = std::make_shared<base::SpareRoom<std::string>>(feed_room());
  // Lives as long as the routes: the push's handler holds it.
  auto held_retry = std::make_shared<HeldRetry>(core, push_hooks, kHeldRetryEvery);
  router.on(Method::kGet, "/api/node", [core](api::Call&) { return handle_get_node(*core); });
  for (const char* path : {"/api/sync/changes", "/api/sync/pull"}) {
    router.on_query<json::SyncQuery>(Method::kGet, path,
                                     [core, room](api::Call&, json::SyncQuery& q) {
                                       return handle_list_sync_changes(*core, q, *room);
                                     });
  }
  router.on_body<wire::PushReq>(Method::kPost, "/api/sync/push",
                                [core, push_hooks, held_retry](api::Call&, wire::PushReq& req) {
                                  (void)held_retry;
                                  return handle_push_sync_changes(*core, *push_hooks, req);
                                });
  router.on(Method::kGet, "/api/sync/key",
            [core](api::Call&) { return handle_get_sync_key(*core); });
  router.on(Method::kPost, "/api/sync/key",
            [core](api::Call&) { return handle_renew_sync_key(*core); });
}

}  // namespace zelmor::sync
