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
// The most held records one pass of a try applies; the rest wait for the next. A pass that
// applied something is followed by another (what it applied may release more), up to
// kHeldPasses.
inline constexpr int64_t kHeldPerTry = 500;
inline constexpr int kHeldPasses = 3;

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

// Inside the caller's write scope: the held records that may apply now, in stamp order (at
// most kHeldPerTry a pass), applied through storage::apply_change; `held` is how many are held
// and follows what the try did.
api::ApiResult<HeldTry> apply_due_held(api::WriteScope& w, int64_t& held, const PushHooks& hooks);

// A try in a write scope of its own when anything is held, then the catalogue hook when a
// product was applied. A failure is written to standard error; the next try starts again.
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
//  "refused_last": [{"ahead_ms", "entity", "node_id", "op_id", "reason", "refused_ms"}]}.
json::Value hold_status_json(const storage::SyncHoldStatus& status);

}  // namespace zelmor::sync
