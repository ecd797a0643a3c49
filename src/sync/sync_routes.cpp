// The node, feed and push handlers and their rows of the route table.
#include "sync/sync_routes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "api/sync_key.h"
#include "api/write_scope.h"
#include "json/value.h"
#include "json/writer.h"
#include "storage/change_apply.h"
#include "storage/changes_store.h"
#include "storage/sync_store.h"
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
// Refusals named in the answer; the count covers them all.
constexpr size_t kShownRefusals = 5;
// How far ahead of a movement its sale may come in a push for the movement to wait for it
// there: a sale's movements come right before it, and a group never ends while one waits.
constexpr size_t kWaitsAhead = 64;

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

}  // namespace

api::Reply handle_get_node(api::CoreState& core) {
  std::string name;
  {
    auto db = core.db.lock();
    auto kept = storage::get_node_name(*db, core.node_id);
    if (!kept) return api::storage_failure(kept.error());
    if (*kept) name = (*kept)->name;
  }
  const storage::BusinessConfigRow config = core.config.copy();
  return api::json_reply(json::to_json(json::Value::object({
      {"branch", config.branch},
      {"business_name", config.business_name},
      {"name", name},
      {"node_id", core.node_id},
  })));
}

api::Reply handle_list_sync_changes(api::CoreState& core, const json::SyncQuery& query,
                                    base::SpareRoom<std::string>& room, std::string_view caller) {
  const int64_t limit =
      query.limit ? std::clamp(*query.limit, int64_t{1}, kMaxLimit) : kDefaultLimit;
  if (query.node) {
    // Heard first, so what this answer says of the asking node names it so.
    const storage::NodeName said{*query.node, query.name.value_or(""), query.branch.value_or("")};
    if (auto r = hear_node_name(core, said, caller); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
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
      auto logged = storage::count_logged_from(*db, *query.node);
      if (!logged) return api::storage_failure(logged.error());
      auto end = storage::get_max_change_seq(*db);
      if (!end) return api::storage_failure(end.error());
      // The other nodes as this one knows them, so a till names every node the way its central
      // does (an older till skips the key).
      auto known = storage::list_node_names(*db);
      if (!known) return api::storage_failure(known.error());
      json::Value names = json::Value::object();
      for (const storage::NodeName& n : *known) {
        if (n.node_id == core.node_id || n.node_id == *query.node) continue;
        names.set(n.node_id, json::Value::object({{"branch", n.branch}, {"name", n.name}}));
      }
      json::Value held = writer_holds_json(*yours);
      held.set("logged", *logged);
      text.pop_back();  // the closing brace: these come after "node_id"
      text += R"(,"max_seq":)" + std::to_string(*end) + R"(,"names":)";
      json::Writer(text).value(names);
      text += R"(,"yours":)";
      json::Writer(text).value(held);
      text.push_back('}');
    }
  }
  if (!read) return api::storage_failure(read.error());
  return http::Response::json(200, room.share(std::move(text)));
}

api::ApiResult<void> hear_node_name(api::CoreState& core, const storage::NodeName& said,
                                    std::string_view from) {
  {
    // Written only when it changes something: a till names itself at every pull.
    auto db = core.db.lock();
    auto heard = storage::name_heard(*db, said, from, static_cast<int64_t>(api::now_ms()),
                                     core.node_id);
    if (!heard) return api::storage_failure(heard.error());
    if (!*heard) return {};
  }
  return api::run_write(core, [&](api::WriteScope& w) -> api::ApiResult<void> {
    auto r = storage::hear_node_name(w.db(), said, from, static_cast<int64_t>(w.now_ms()),
                                     core.node_id);
    if (!r) return api::storage_failure(r.error());
    return {};
  });
}

json::Value writer_holds_json(const storage::WriterHolds& w) {
  auto sales = [](const std::vector<std::string>& ids) {
    json::Value::Array out;
    for (const std::string& id : ids) {
      out.push_back(
          json::Value::object({{"folio", storage::sale_folio_text(id)}, {"sale_id", id}}));
    }
    return json::Value(std::move(out));
  };
  return json::Value::object({
      {"ahead_ms", w.ahead_ms},
      {"held", w.held},
      {"reason", w.reason},
      {"refused", w.refused},
      {"refused_reason", w.refused_reason},
      {"sales_held", sales(w.sales_held)},
      {"sales_refused", sales(w.sales_refused)},
  });
}

std::vector<std::string> sale_ids_json(const json::Value& list) {
  std::vector<std::string> ids;
  if (list.get_array() == nullptr) return ids;
  for (const json::Value& item : *list.get_array()) {
    const json::Value* id = item.find("sale_id");
    if (id != nullptr && id->is_string()) ids.push_back(id->as_string());
  }
  return ids;
}

std::optional<std::string> first_retry(const json::Value& answer) {
  const json::Value* retries = answer.find("retries");
  if (retries == nullptr || retries->get_array() == nullptr || retries->get_array()->empty()) {
    return std::nullopt;
  }
  const json::Value* op = retries->get_array()->front().find("op_id");
  if (op == nullptr || !op->is_string()) return std::nullopt;
  return op->as_string();
}

api::Reply handle_push_sync_changes(api::CoreState& core, const PushHooks& hooks,
                                    wire::PushReq& req, storage::Voice voice) {
  if (req.changes.size() > kMaxPushRecords) {
    return std::unexpected(api::ApiError{
        413, "Demasiados cambios en un solo envío: llegaron " + std::to_string(req.changes.size()) +
                 " y se reciben hasta " + std::to_string(kMaxPushRecords) +
                 "; envíalos en partes más pequeñas."});
  }
  int64_t accepted = 0;
  int64_t refused = 0;
  json::Value::Array refusals;
  std::vector<std::string> held_now;  // op ids of the records of this push held
  json::Value::Array holds;
  int64_t retry = 0;  // records of this push to be sent again later
  json::Value::Array retries;
  std::optional<int64_t> held;  // records held on this node, read in the first group
  // A reason as the caller reads it: the nodes it names by name, this one as the caller
  // knows it.
  auto told = [voice](storage::Database& db, const std::string& reason) {
    return storage::shown_text(db, reason, voice).value_or(reason);
  };
  auto note = [&told](json::Value::Array& list, const storage::ChangeRecord& record,
                      storage::ApplyContext& context, storage::Database& db) {
    if (list.size() >= kShownRefusals) return;
    list.push_back(json::Value::object({{"ahead_ms", context.ahead_ms},
                                        {"node_id", record.node_id},
                                        {"op_id", record.op_id},
                                        {"reason", told(db, context.refusal)}}));
  };
  std::optional<api::ApiError> failure;
  bool products = false;
  size_t next = 0;
  // A sale's movements come before it in its writer's log: one whose sale this push brings a
  // little further on waits for it here (`waiting`, by sale id) instead of among the held
  // records, and applies with it, in its group. Were the sale not to apply, they are taken as
  // they came, before it, as if they had not waited (see apply_sale).
  std::unordered_map<std::string, size_t> sale_at;
  for (size_t i = 0; i < req.changes.size(); ++i) {
    const wire::ChangeIn& in = req.changes[i];
    if (in.entity == "sale" && !in.entity_id.empty()) sale_at.emplace(in.entity_id, i);
  }
  std::unordered_map<std::string, std::vector<storage::ChangeRecord>> waiting;
  std::vector<std::string> waited_for;  // the sales in `waiting`, in the order they were first named
  int64_t waiting_count = 0;
  auto waits_here = [&](const wire::ChangeIn& in, size_t at) -> std::optional<std::string> {
    if (in.entity != "movement" || sale_at.empty()) return std::nullopt;
    const json::Value* key = in.payload.find("idempotency_key");
    if (key == nullptr || !key->is_string()) return std::nullopt;
    std::optional<std::string> sale = storage::sale_of_movement_key(key->as_string());
    if (!sale) return std::nullopt;
    auto found = sale_at.find(*sale);
    if (found == sale_at.end() || found->second <= at || found->second - at > kWaitsAhead) {
      return std::nullopt;
    }
    // Within the bound that held ones keep to: kept here, it never takes a writer's share.
    if (held.value_or(0) + waiting_count + 1 >= storage::kMaxHeldChanges) return std::nullopt;
    return sale;
  };
  // Groups of records (WriteGroups), every record in a savepoint of its own, so a refused or
  // failing one leaves nothing; between groups the database is let go, so the node keeps
  // selling during a long push. A group never ends while records wait for their sale.
  WriteGroups groups(core);
  HeldTry released;
  while (next < req.changes.size() && !failure) {
    groups.begin();
    auto group = api::run_write(core, [&](api::WriteScope& w) -> api::ApiResult<void> {
      // One record through the apply step and into the answer's counts; kStop ends the group
      // (`failure` set, and `error` when the group rolls back). Given the records of this push
      // that wait for it, a sale applies with them when it applies as the sale they name;
      // otherwise it is undone (kUndone) and nothing of it counted.
      enum class Went { kOn, kStop, kUndone };
      std::optional<api::ApiError> error;
      storage::FoundRows found;
      auto apply_one = [&](const storage::ChangeRecord& record, bool noted_held,
                           std::vector<storage::ChangeRecord>* with) -> Went {
        std::optional<storage::Transaction> step;
        if (with != nullptr) {
          auto begun = storage::Transaction::begin(w.db());
          if (!begun) {
            failure = api::storage_failure(begun.error()).error();
            return Went::kStop;
          }
          step.emplace(std::move(*begun));
        }
        storage::ApplyContext context;
        context.local_node_id = core.node_id;
        context.own_ids_below = core.id_counter.next();
        context.received_ms = w.now_ms();
        context.held = *held;
        context.found = &found;
        auto applied = storage::apply_change(w.db(), record, context);
        if (!applied) {
          // The records before it in this group still commit; it and the later ones do not.
          failure = api::storage_failure(applied.error()).error();
          return Went::kStop;
        }
        if (step) {
          if (*applied != storage::ApplyOutcome::kApplied || context.sale_id != record.entity_id) {
            // The step rolls back as it ends, and the sale it stored with it.
            if (context.sale_id) found.sales.erase(*context.sale_id);
            return Went::kUndone;
          }
          if (auto c = step->commit(); !c) {
            failure = api::storage_failure(c.error()).error();
            return Went::kStop;
          }
        }
        if (context.own_base) core.id_counter.move_past(*context.own_base);
        refused += context.refused_with;  // a refused sale takes its held movements with it
        held = context.held;
        switch (*applied) {
          case storage::ApplyOutcome::kRefused:
            ++refused;
            if (refusals.size() < kShownRefusals) {
              refusals.push_back(json::Value::object(
                  {{"op_id", record.op_id}, {"reason", told(w.db(), context.refusal)}}));
            }
            return Went::kOn;
          case storage::ApplyOutcome::kHeld:
            held_now.push_back(record.op_id);
            if (!noted_held) note(holds, record, context, w.db());
            return Went::kOn;
          case storage::ApplyOutcome::kRetry:
            ++retry;
            note(retries, record, context, w.db());
            return Went::kOn;
          case storage::ApplyOutcome::kDuplicate:
            return Went::kOn;
          case storage::ApplyOutcome::kApplied:
            break;
        }
        // An applied edit's stamp moves this node's clock on, so what it writes next is later;
        // never past its own wall clock plus an hour, whatever the record says. A sale brings
        // on the records held for it (its movements) in the same write.
        auto after = after_applied(w, context, hooks);
        if (after && context.sale_id) {
          after = apply_held_for_sale(w, *context.sale_id, *held, released, hooks,
                                      with != nullptr ? std::move(*with)
                                                      : std::vector<storage::ChangeRecord>{},
                                      &found);
        }
        if (!after) {
          // The whole group rolls back: the record never stands without what it brought on.
          failure = after.error();
          error = std::move(after.error());
          return Went::kStop;
        }
        ++accepted;
        if (record.entity == "product") products = true;
        return Went::kOn;
      };
      // A sale undone: the records that waited for it, and then it, are taken as they came, so
      // they end held or refused with it as they would have among the held records.
      auto apply_in_order = [&](const storage::ChangeRecord& sale,
                                const std::vector<storage::ChangeRecord>& before) -> Went {
        for (const storage::ChangeRecord& m : before) {
          if (apply_one(m, true, nullptr) == Went::kStop) return Went::kStop;
        }
        return sale.op_id.empty() ? Went::kOn : apply_one(sale, false, nullptr);
      };
      do {
        const size_t at = next;
        wire::ChangeIn& in = req.changes[next++];
        if (in.op_id.empty() || in.entity.empty()) {
          ++refused;
          if (refusals.size() < kShownRefusals) {
            refusals.push_back(json::Value::object(
                {{"op_id", in.op_id},
                 {"reason", in.op_id.empty() ? "el registro no trae op_id"
                                             : "el registro no trae su entidad"}}));
          }
          continue;
        }
        if (!held) {
          auto n = storage::count_held_changes(w.db());
          if (!n) {
            failure = api::storage_failure(n.error()).error();
            break;
          }
          held = *n;
        }
        std::optional<std::string> sale = waits_here(in, at);
        storage::ChangeRecord record = received_record(in);
        if (sale) {
          // Told as held, as it would be among the held records (the answer names those still
          // held at its end; one that ends held otherwise is counted then).
          if (holds.size() < kShownRefusals) {
            storage::ApplyContext waits;
            waits.refusal = storage::sale_wait_reason(*sale);
            held_now.push_back(record.op_id);
            note(holds, record, waits, w.db());
          }
          std::vector<storage::ChangeRecord>& records = waiting[*sale];
          if (records.empty()) waited_for.push_back(*sale);
          records.push_back(std::move(record));
          ++waiting_count;
          continue;
        }
        Went went = Went::kOn;
        if (auto with = waiting.find(record.entity_id);
            record.entity == "sale" && with != waiting.end()) {
          std::vector<storage::ChangeRecord> before = std::move(with->second);
          waiting.erase(with);
          waiting_count -= static_cast<int64_t>(before.size());
          // Taken from `before` only once the sale applied.
          went = apply_one(record, false, &before);
          if (went == Went::kUndone) went = apply_in_order(record, before);
          if (went == Went::kStop && !error) waiting.emplace(record.entity_id, std::move(before));
        } else {
          went = apply_one(record, false, nullptr);
        }
        if (went == Went::kStop) break;
      } while (next < req.changes.size() && (waiting_count > 0 || groups.more()));
      if (error) return std::unexpected(std::move(*error));
      // A failure left records waiting for a sale it never reached: they are held as they
      // would have been, with what this group commits.
      for (const std::string& sale : waited_for) {
        auto left = waiting.find(sale);
        if (left == waiting.end()) continue;
        if (apply_in_order(storage::ChangeRecord{}, left->second) == Went::kStop) break;
      }
      waiting.clear();
      waited_for.clear();
      waiting_count = 0;
      if (error) return std::unexpected(std::move(*error));
      return {};
    });
    groups.end();
    if (!group && !failure) failure = std::move(group.error());
  }
  products = products || released.products;
  accepted += released.applied;
  refused += released.refused;
  // Products committed before a failing record are in the catalogue for good: the cache
  // follows them, or a resent batch (whose products are then echoes) would never show them.
  if (products && hooks.catalogue_changed) {
    auto db = core.db.lock();
    hooks.catalogue_changed(*db);
  }
  if (failure) return std::unexpected(std::move(*failure));
  // What this push brought may release held records (a product their movements wait for).
  if (accepted > 0 && held.value_or(0) > 0) retry_held_changes(core, hooks);

  int64_t max_seq = 0;
  int64_t still_held = 0;
  {
    auto db = core.db.lock();
    max_seq = storage::get_max_change_seq(*db).value_or(0);  // unreadable counts as 0
    // A record held early in the push and brought on or refused with a later one (a sale's
    // movements before it) is counted so: the answer counts what is held at its end.
    auto held_ids = storage::held_among(*db, held_now);
    if (!held_ids) return api::storage_failure(held_ids.error());
    still_held = static_cast<int64_t>(held_ids->size());
    std::erase_if(holds, [&](const json::Value& h) {
      const json::Value* op = h.find("op_id");
      return op == nullptr || !held_ids->contains(op->as_string());
    });
  }
  return api::json_reply(json::to_json(json::Value::object({
      {"accepted", accepted},
      {"held", still_held},
      {"holds", json::Value(std::move(holds))},
      {"max_seq", max_seq},
      {"node_id", core.node_id},
      {"refused", refused},
      {"refusals", json::Value(std::move(refusals))},
      {"retries", json::Value(std::move(retries))},
      {"retry", retry},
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
                                     [core, room](api::Call& c, json::SyncQuery& q) {
                                       return handle_list_sync_changes(*core, q, *room,
                                                                       c.request.remote_address);
                                     });
  }
  router.on_body<wire::PushReq>(Method::kPost, "/api/sync/push",
                                [core, push_hooks, held_retry](api::Call&, wire::PushReq& req) {
                                  (void)held_retry;
                                  // Its caller is a till this node is the central of.
                                  return handle_push_sync_changes(*core, *push_hooks, req,
                                                                  storage::Voice::kCentral);
                                });
  router.on(Method::kGet, "/api/sync/key",
            [core](api::Call&) { return handle_get_sync_key(*core); });
  router.on(Method::kPost, "/api/sync/key",
            [core](api::Call&) { return handle_renew_sync_key(*core); });
}

}  // namespace zelmor::sync
