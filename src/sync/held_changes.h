// Received records that wait: what the push and the node's own timer do with the records the
// apply step held (an edit stamped ahead of this node's clock, a movement or a return naming a
// row this node does not hold yet, a kit naming a component it does not hold yet), and how the
// sync status shows them.
//
//   // register_sync_routes keeps one for as long as the routes live:
//   auto retry = std::make_shared<sync::HeldRetry>(core, hooks, sync::kHeldRetryEvery);
//   json::Value status = sync::hold_status_json(storage::read_sync_hold_status(db).value());
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/core_state.h"
#include "api/error.h"
#include "api/write_scope.h"
#include "json/value.h"
#include "storage/changes_store.h"
#include "sync/sync_routes.h"

namespace zelmor::sync {

// How often the node tries its held records on its own: well within the minute a record may
// wait once this node's clock allows it.
inline constexpr auto kHeldRetryEvery = std::chrono::seconds(10);
// The most held records one pass of a try lists; a pass applies them until its write has
// taken its milliseconds (WriteGroups), and passes follow one another while they apply
// something, so a backlog of any size drains in one try, in short writes.
inline constexpr int64_t kHeldPerTry = 200;

// A long apply in groups of short writes, as the push applies a batch: each group one
// transaction of a bounded time's work (a request that comes meanwhile, a sale at this till,
// waits for the rest of that group and no more); after a group a request waited for, the apply
// gives way until the database has been quiet for a little while, but for no longer than it
// may. So the apply always ends, commits a few times a page, and a till selling without a
// break shares the database with it.
//
//   WriteGroups groups(core);
//   while (work left) { groups.begin(); run_write(... do { one record } while (groups.more()));
//                       groups.end(); }
class WriteGroups {
 public:
  explicit WriteGroups(api::CoreState& core) : core_(core) {}
  // Before a group: the pause the one before asks for.
  void begin();
  // Within a group: whether it takes another record.
  bool more() const;
  // After a group's write.
  void end();

 private:
  api::CoreState& core_;
  bool started_ = false;
  bool waited_for_ = false;
  std::chrono::steady_clock::time_point until_{};
};

// What an applied received record leaves to do in its write scope: the stamp of an edit moves
// this node's clock on (at most to its wall clock plus base::kMaxStampAheadMs), a stored
// movement counts on hand once the scope commits, and a return of this node's that the record
// displaced has its stock taken back (hooks.return_lost). A failure of that last step is the
// caller's to roll back with the scope, so the record never stands without it.
api::ApiResult<void> after_applied(api::WriteScope& w, storage::ApplyContext& context,
                                   const PushHooks& hooks);

// What one try of the held records did.
struct HeldTry {
  int64_t applied = 0;
  int64_t refused = 0;    // refused now, or held past base::kMaxHeldAheadMs and refused for good
  bool products = false;  // an applied one was a product: the catalogue is read again
};

// Inside the caller's write scope, after a "sale" or a "return" record applied
// (context.sale_id): the records held for that sale (its movements, a return of it and that
// return's movements), applied in the same write, so a sale or a return and its stock stand
// together; with them, in the same stamp order, `waiting`: records of the caller's batch that
// came before the sale and wait for it there instead of among the held ones (a push's sale
// with the movements its writer logged ahead of it). `held` follows what it did; `found`, the
// rows the caller's scope found stored (storage::FoundRows), when it keeps them.
api::ApiResult<void> apply_held_for_sale(api::WriteScope& w, const std::string& sale_id,
                                         int64_t& held, HeldTry& done, const PushHooks& hooks,
                                         std::vector<storage::ChangeRecord> waiting = {},
                                         storage::FoundRows* found = nullptr);

// The held records that may apply now, in stamp order, applied through storage::apply_change in
// groups of short writes (WriteGroups) until none that may apply is left; then the catalogue
// hook when a product was applied. A failure is written to standard error; the next try starts
// again.
HeldTry retry_held_changes(api::CoreState& core, const PushHooks& hooks);

// The node's timer of held records: retry_held_changes every `every` until destroyed.
class HeldRetry {
 public:
  HeldRetry(std::shared_ptr<api::CoreState> core, std::shared_ptr<const PushHooks> hooks,
            std::chrono::milliseconds every);
  ~HeldRetry();
  HeldRetry(const HeldRetry&) = delete;
  HeldRetry& operator=(const HeldRetry&) = delete;

 private:
  void run();

  std::shared_ptr<api::CoreState> core_;
  std::shared_ptr<const PushHooks> hooks_;
  std::chrono::milliseconds every_;
  std::mutex mutex_;  // a leaf: guards `stop_` alone
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// The status of held and refused records as the sync status shows it:
// {"held", "held_by_node": [{"ahead_ms", "held", "node_id", "reason"}], "refused",
//  "refused_last": [{"ahead_ms", "entity", "node_id", "op_id", "reason", "refused_ms"}],
//  "returns_lost", "returns_lost_last": [{"folio", "node_id", "notice", "sale_id"}],
//  "sales_held", "sales_refused": [{"folio", "node_id", "reason", "sale_id"}]}.
json::Value hold_status_json(const storage::SyncHoldStatus& status);

// What the owner is told of a return of this node's that another node's earlier return of the
// same sale displaced: "Esta venta también se devolvió en <caja> el <fecha>: el reembolso de
// $X de esta caja queda en su libro de dinero", `winner` naming the other node.
std::string lost_return_notice(const storage::LostReturn& lost, std::string_view winner);

}  // namespace zelmor::sync
