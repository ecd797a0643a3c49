// The node route, the change feed and the push: how this node tells who it is, serves its
// change log to other nodes, and applies change records another node hands it; and the sync
// key routes. The first four answer only a caller holding this node's sync key, never a session
// (api/sync_key.h); the key routes only an administrator.
//
//   sync::register_sync_routes(router, core, {.catalogue_changed = reload});
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "api/write_scope.h"
#include "base/spare_room.h"
#include "json/query_records.h"
#include "json/value.h"
#include "storage/changes_store.h"
#include "storage/database.h"
#include "storage/sync_store.h"
#include "sync/feed_text.h"
#include "wire/sync_records.h"

namespace zelmor::sync {

// What a push needs of the features, handed in by the composition root.
struct PushHooks {
  // Called once after a push committed at least one new "product" record, with the database
  // still held (so caches change in commit order); reads the catalogue again.
  std::function<void(storage::Database&)> catalogue_changed;
  // Called in the apply's write scope when an applied "return" record displaced this node's own
  // return of the sale (storage::ApplyContext::lost_return): takes back the stock that return
  // put back (sales::take_back_lost_return). Its failure rolls the record back with it.
  std::function<api::ApiResult<void>(api::WriteScope&, std::string_view sale_id)> return_lost;
};

// GET /api/node: {"branch", "business_name", "name", "node_id"}: the branch and business
// name from the cached configuration, "name" this register's own name ("" when none was given).
api::Reply handle_get_node(api::CoreState& core);

// The room the routes keep for the feed's next answer: one text, of at most a full page of
// large sales.
inline constexpr size_t kMostFeedRoomKept = size_t{16} << 20;
inline base::SpareRoom<std::string> feed_room() { return base::spare_texts(1, kMostFeedRoomKept); }

// GET /api/sync/changes and /api/sync/pull: the log entries after `since`, at most `limit`
// (absent: 1000; otherwise brought into 1 to 5000), as {"changes", "count", "node_id"}; with
// `node`, also "max_seq" (where this node's log ends), "names" ({node id: {"branch", "name"}}
// for the other nodes whose names this node keeps, neither itself nor the asking node), and
// "yours": what this node holds and
// refused of that node's records (writer_holds_json) and how many it logged ("logged"); the
// asking node's `name` and `branch` are heard from `caller` (its address) to name it by
// (hear_node_name: never this node, nor a node another address named lately). A failed read
// answers 500 with the storage debug text. The answer is written into a text of `room`'s,
// which comes back there once the answer is sent.
api::Reply handle_list_sync_changes(api::CoreState& core, const json::SyncQuery& query,
                                    base::SpareRoom<std::string>& room,
                                    std::string_view caller = "");

// Keeps the name a node was heard by from `from` (storage::name_heard), in a write only when
// it changes what is kept.
api::ApiResult<void> hear_node_name(api::CoreState& core, const storage::NodeName& said,
                                    std::string_view from);

// {"ahead_ms", "held", "reason", "refused", "refused_reason", "sales_held", "sales_refused"},
// the sales each [{"folio", "sale_id"}].
json::Value writer_holds_json(const storage::WriterHolds& w);
// The "sale_id"s of such a list, as a writer reads them back.
std::vector<std::string> sale_ids_json(const json::Value& list);

// The op id of the first record a push answer asks to be sent again ("retries"), if any: the
// sender's cursor stops before it.
std::optional<std::string> first_retry(const json::Value& answer);

// POST /api/sync/push: at most 2000 changes (more: 413, nothing applied), applied in order in
// groups of a few milliseconds' work, each group one transaction with every change in a
// savepoint of its own, the database let go between groups. An empty tenant becomes the fixed
// tenant; the payload is stored as compact JSON; the stamp of each applied edit (store,
// product, customer) moves the node's clock on, at most to its wall clock plus an hour
// (api::hlc_observe_bounded). When it applied anything, the held records it may have released
// are tried after the batch (sync/held_changes.h).
// Answers {"accepted" (the changes new to this node), "held" (the changes kept apart until
// this node's clock or a missing row allows them, storage::apply_change), "holds" (the first
// few, each {"ahead_ms", "node_id", "op_id", "reason"}), "max_seq", "node_id", "refused" (the
// changes refused: no op id or entity, or a stamp or figure out of bounds, or not holding
// together, or nothing a route could write), "refusals" (the first few, each {"op_id",
// "reason"}), "retries" (the first few of those to be sent again, as "holds"), "retry" (the
// changes that would be held but found their writer's share of held records full: nothing
// kept, the sender sends them again on a later run)}. The reasons are told in `voice`: this
// node's own run applying its central's feed, or a till that pushed to its central
// (storage::shown_text). A sale applied brings on its movements held before it, in the same
// write. A failing change answers 500 with the storage debug text: the changes before it stay
// applied, it and the later ones do not.
api::Reply handle_push_sync_changes(api::CoreState& core, const PushHooks& hooks,
                                    wire::PushReq& req, storage::Voice voice);

// GET /api/sync/key: {"from_env", "key"}, this node's sync key and whether POS_SYNC_KEY gives
// it, for the administrator to hand to the tills.
api::Reply handle_get_sync_key(api::CoreState& core);

// POST /api/sync/key: makes and stores a new key, which takes the old one's place once
// committed (the tills then need the new one); answers as GET. 409 while POS_SYNC_KEY gives
// the key, 500 when it cannot be made or stored (the old one stays).
api::Reply handle_renew_sync_key(api::CoreState& core);

// Attaches the five handlers (six routes) to their rows of the route table.
void register_sync_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                          PushHooks hooks);

}  // namespace zelmor::sync
