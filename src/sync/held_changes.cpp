// Held records: tried in stamp order in one write scope, so what one releases (a product)
// lets the next (its movements) apply in the same try.
#include "sync/held_changes.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "api/hlc.h"
#include "base/bounds.h"

namespace zelmor::sync {

api::ApiResult<void> after_applied(api::WriteScope& w, storage::ApplyContext& context,
                                   const PushHooks& hooks) {
  if (context.stamp) api::hlc_observe_bounded(w.clock(), *context.stamp, w.now_ms());
  if (context.stored) {
    w.after_commit([&core = w.core(), &db = w.db(), moved = std::move(*context.stored)] {
      core.stock.add(db, moved.product_id, moved.location_id, moved.delta);
    });
    context.stored.reset();
  }
  if (context.lost_return) {
    const std::string sale_id = std::move(*context.lost_return);
    context.lost_return.reset();
    if (hooks.return_lost) {
      if (auto r = hooks.return_lost(w, sale_id); !r) return std::unexpected(std::move(r.error()));
    }
  }
  return {};
}

namespace {

// One pass over the held records due now; true when it applied one.
api::ApiResult<bool> apply_due_pass(api::WriteScope& w, int64_t& held, int64_t expired,
                                    HeldTry& done, const PushHooks& hooks) {
  const int64_t applied_before = done.applied;
  auto due = storage::list_due_held_changes(w.db(), w.now_ms(), kHeldPerTry);
  if (!due) return api::storage_failure(due.error());
  for (storage::HeldChange& h : *due) {
    storage::ApplyContext context;
    context.local_node_id = w.node_id();
    context.received_ms = w.now_ms();
    context.held = held;
    auto applied = storage::apply_change(w.db(), h.change, context);
    if (!applied) return api::storage_failure(applied.error());
    held = context.held;
    switch (*applied) {
      case storage::ApplyOutcome::kApplied:
        if (auto r = after_applied(w, context, hooks); !r) return std::unexpected(r.error());
        ++done.applied;
        if (h.change.entity == "product") done.products = true;
        break;
      case storage::ApplyOutcome::kRefused:
        ++done.refused;
        break;
      case storage::ApplyOutcome::kHeld:
        // Held for as long as a record may be: refused for good, with why it waited.
        if (h.held_ms < expired) {
          if (auto r = storage::drop_held_change(w.db(), h.change.op_id); !r) {
            return api::storage_failure(r.error());
          }
          --held;
          auto noted = storage::note_refused_change(
              w.db(), h.change, "esperó más de 24 horas: " + context.refusal, context.ahead_ms,
              static_cast<int64_t>(w.now_ms()));
          if (!noted) return api::storage_failure(noted.error());
          ++done.refused;
        }
        break;
      case storage::ApplyOutcome::kDuplicate:
        break;  // logged by now: apply_change dropped the held copy
    }
  }
  return done.applied > applied_before;
}

}  // namespace

api::ApiResult<HeldTry> apply_due_held(api::WriteScope& w, int64_t& held, const PushHooks& hooks) {
  HeldTry done;
  const int64_t expired =
      static_cast<int64_t>(w.now_ms()) - static_cast<int64_t>(base::kMaxHeldAheadMs);
  // A record applied in one pass may release others (a held product, its movements): another
  // pass takes those, a few at most.
  for (int pass = 0; pass < kHeldPasses && held > 0; ++pass) {
    auto more = apply_due_pass(w, held, expired, done, hooks);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
  }
  return done;
}

HeldTry retry_held_changes(api::CoreState& core, const PushHooks& hooks) {
  int64_t held = 0;
  {
    auto db = core.db.lock();
    auto n = storage::count_held_changes(*db);
    if (!n) {
      std::cerr << "held changes: " << n.error().debug_text() << std::endl;
      return {};
    }
    held = *n;
  }
  if (held == 0) return {};
  HeldTry done;
  auto tried = api::run_write(core, [&](api::WriteScope& w) -> api::ApiResult<void> {
    auto r = apply_due_held(w, held, hooks);
    if (!r) return std::unexpected(std::move(r.error()));
    done = *r;
    return {};
  });
  if (!tried) {
    std::cerr << "held changes: " << tried.error().message << std::endl;
    return {};
  }
  if (done.products && hooks.catalogue_changed) {
    auto db = core.db.lock();
    hooks.catalogue_changed(*db);
  }
  return done;
}

HeldRetry::HeldRetry(std::shared_ptr<api::CoreState> core, std::shared_ptr<const PushHooks> hooks,
                     std::chrono::milliseconds every)
    : core_(std::move(core)), hooks_(std::move(hooks)), every_(every) {
  thread_ = std::thread([this] { run(); });
}

HeldRetry::~HeldRetry() {
  {
    std::scoped_lock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void HeldRetry::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, every_, [this] { return stop_; })) {
    lock.unlock();
    retry_held_changes(*core_, *hooks_);
    lock.lock();
  }
}

json::Value hold_status_json(const storage::SyncHoldStatus& status) {
  json::Value::Array by_node;
  for (const storage::HeldByNode& n : status.held_by_node) {
    by_node.push_back(json::Value::object({{"ahead_ms", n.ahead_ms},
                                           {"held", n.held},
                                           {"node_id", n.node_id},
                                           {"reason", n.reason}}));
  }
  json::Value::Array last;
  for (const storage::RefusedChange& c : status.refused_last) {
    last.push_back(json::Value::object({{"ahead_ms", c.ahead_ms},
                                        {"entity", c.entity},
                                        {"node_id", c.node_id},
                                        {"op_id", c.op_id},
                                        {"reason", c.reason},
                                        {"refused_ms", c.refused_ms}}));
  }
  return json::Value::object({{"held", status.held},
                              {"held_by_node", json::Value(std::move(by_node))},
                              {"refused", status.refused},
                              {"refused_last", json::Value(std::move(last))}});
}

}  // namespace zelmor::sync
