// Held records: tried in stamp order in one write scope, so what one releases (a product)
// lets the next (its movements) apply in the same try.
#include "sync/held_changes.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <thread>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/hlc.h"
#include "base/bounds.h"
#include "base/local_time.h"
#include "wire/views.h"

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

// The work of one group before it commits, and the pause before the next group, in which a
// request that came meanwhile takes the database. Each commit writes every page its group
// changed and syncs the file, so groups are long enough for a page of records to take a few
// commits; a request that comes meanwhile waits for the rest of one group, never longer.
constexpr auto kGroupWork = std::chrono::milliseconds(20);
constexpr auto kGroupBreak = std::chrono::microseconds(500);
// How long the database must have been quiet after a group a request waited for: a little
// more than a till's turn between two sales, so a till selling back to back finds it free; but
// at most kMostGivenWay, so the apply always goes on.
constexpr auto kQuietFor = std::chrono::milliseconds(3);
constexpr auto kMostGivenWay = std::chrono::milliseconds(16);
constexpr auto kLookEvery = std::chrono::microseconds(250);

// Waits while others use the database (see kQuietFor), at most kMostGivenWay.
void give_way(const api::Guarded<storage::Database>& db) {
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
      return;
    }
    if (now - start >= kMostGivenWay) return;
  }
}

// Applies one held record again. One held for as long as a record may be (held before
// `expired`) and still unable to apply is refused for good, with why it waited.
api::ApiResult<void> apply_held(api::WriteScope& w, storage::HeldChange& h, int64_t& held,
                                int64_t expired, HeldTry& done, const PushHooks& hooks,
                                storage::FoundRows* found) {
  storage::ApplyContext context;
  context.found = found;
  context.local_node_id = w.node_id();
  context.own_ids_below = w.core().id_counter.next();
  context.received_ms = w.now_ms();
  context.held = held;
  auto applied = storage::apply_change(w.db(), h.change, context);
  if (context.own_base) w.core().id_counter.move_past(*context.own_base);
  if (!applied) return api::storage_failure(applied.error());
  held = context.held;
  switch (*applied) {
    case storage::ApplyOutcome::kApplied:
      if (auto r = after_applied(w, context, hooks); !r) return std::unexpected(r.error());
      ++done.applied;
      if (h.change.entity == "product") done.products = true;
      if (context.sale_id) {
        return apply_held_for_sale(w, *context.sale_id, held, done, hooks, {}, found);
      }
      break;
    case storage::ApplyOutcome::kRefused:
      done.refused += 1 + context.refused_with;
      break;
    case storage::ApplyOutcome::kHeld:
      if (h.held_ms < expired) {
        if (auto r = storage::drop_held_change(w.db(), h.change.op_id); !r) {
          return api::storage_failure(r.error());
        }
        --held;
        auto noted = storage::note_refused_change(
            w.db(), h.change, "esperó más de 24 horas: " + context.refusal, context.ahead_ms,
            static_cast<int64_t>(w.now_ms()));
        if (!noted) return api::storage_failure(noted.error());
        held -= *noted;
        done.refused += 1 + *noted;
      }
      break;
    case storage::ApplyOutcome::kDuplicate:  // logged by now: apply_change dropped the held copy
    case storage::ApplyOutcome::kRetry:      // never for a record held already
      break;
  }
  return {};
}

}  // namespace

void WriteGroups::begin() {
  if (waited_for_) {
    give_way(core_.db);
  } else if (started_) {
    std::this_thread::sleep_for(kGroupBreak);
  }
  started_ = true;
  until_ = std::chrono::steady_clock::now() + kGroupWork;
}

bool WriteGroups::more() const { return std::chrono::steady_clock::now() < until_; }

void WriteGroups::end() { waited_for_ = core_.db.has_waiters(); }

api::ApiResult<void> apply_held_for_sale(api::WriteScope& w, const std::string& sale_id,
                                         int64_t& held, HeldTry& done, const PushHooks& hooks,
                                         std::vector<storage::ChangeRecord> waiting,
                                         storage::FoundRows* found) {
  if (held == 0 && waiting.empty()) return {};
  std::vector<storage::HeldChange> listed;
  if (held > 0) {
    auto read = storage::list_held_waiting_for(w.db(), sale_id);
    if (!read) return api::storage_failure(read.error());
    listed = std::move(*read);
  }
  // Both lists in stamp order, as one; a record held already and sent again is tried once.
  struct Next {
    storage::HeldChange* change;
    bool kept;  // among the held records
  };
  std::vector<Next> order;
  order.reserve(listed.size() + waiting.size());
  std::unordered_set<std::string_view> kept_ids;
  for (storage::HeldChange& h : listed) {
    order.push_back({&h, true});
    kept_ids.insert(h.change.op_id);
  }
  std::vector<storage::HeldChange> here;
  here.reserve(waiting.size());
  for (storage::ChangeRecord& c : waiting) {
    if (kept_ids.contains(c.op_id)) continue;
    here.push_back(storage::HeldChange{std::move(c), static_cast<int64_t>(w.now_ms()), {}});
  }
  for (storage::HeldChange& h : here) order.push_back({&h, false});
  std::ranges::stable_sort(order, [](const Next& a, const Next& b) {
    return std::tie(a.change->change.hlc, a.change->change.op_id) <
           std::tie(b.change->change.hlc, b.change->change.op_id);
  });
  for (const Next& n : order) {
    storage::HeldChange& h = *n.change;
    if (n.kept) {
      // One listed may have gone with one before it (a return refused takes its movements).
      auto still = storage::held_among(w.db(), {h.change.op_id});
      if (!still) return api::storage_failure(still.error());
      if (still->empty()) continue;
    }
    if (auto r = apply_held(w, h, held, std::numeric_limits<int64_t>::min(), done, hooks, found);
        !r) {
      return r;
    }
  }
  return {};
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
  HeldTry done;
  WriteGroups groups(core);
  // The due records are listed once for many groups: a group applies a few of them. A record
  // listed in an earlier group is applied only while still held (a push may have settled it
  // meanwhile). A new list is made once one is used up, while the last one settled something:
  // what one applies may release others (a held product, its movements).
  std::vector<storage::HeldChange> due;
  size_t next = 0;
  int64_t settled = 0;  // records no longer held: applied, refused or found logged
  int64_t settled_before = 0;
  while (held > 0) {
    groups.begin();
    bool none_due = false;
    auto tried = api::run_write(core, [&](api::WriteScope& w) -> api::ApiResult<void> {
      if (next == due.size()) {
        if (!due.empty() && settled == settled_before) {
          none_due = true;
          return {};
        }
        settled_before = settled;
        auto listed = storage::list_due_held_changes(w.db(), w.now_ms(), kHeldPerTry);
        if (!listed) return api::storage_failure(listed.error());
        due = std::move(*listed);
        next = 0;
        if (due.empty()) {
          none_due = true;
          return {};
        }
      }
      const int64_t expired =
          static_cast<int64_t>(w.now_ms()) - static_cast<int64_t>(base::kMaxHeldAheadMs);
      storage::FoundRows found;
      do {
        storage::HeldChange& h = due[next++];
        auto still = storage::held_among(w.db(), {h.change.op_id});
        if (!still) return api::storage_failure(still.error());
        if (still->empty()) continue;
        const int64_t was_held = held;
        if (auto r = apply_held(w, h, held, expired, done, hooks, &found); !r) return r;
        if (held < was_held) ++settled;
      } while (next < due.size() && groups.more());
      return {};
    });
    groups.end();
    if (!tried) {
      std::cerr << "held changes: " << tried.error().message << std::endl;
      break;
    }
    if (none_due) break;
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
  auto sales = [](const std::vector<storage::SaleHeldOrRefused>& list) {
    json::Value::Array out;
    for (const storage::SaleHeldOrRefused& s : list) {
      out.push_back(json::Value::object({{"folio", storage::sale_folio_text(s.sale_id)},
                                         {"node_id", s.node_id},
                                         {"reason", s.reason},
                                         {"sale_id", s.sale_id}}));
    }
    return json::Value(std::move(out));
  };
  json::Value::Array lost;
  for (const storage::LostReturn& l : status.returns_lost_last) {
    lost.push_back(json::Value::object({{"folio", storage::sale_folio_text(l.sale_id)},
                                        {"node_id", l.winner_node_id},
                                        {"notice", lost_return_notice(l, l.winner_name)},
                                        {"sale_id", l.sale_id}}));
  }
  return json::Value::object({{"held", status.held},
                              {"held_by_node", json::Value(std::move(by_node))},
                              {"refused", status.refused},
                              {"refused_last", json::Value(std::move(last))},
                              {"returns_lost", status.returns_lost},
                              {"returns_lost_last", json::Value(std::move(lost))},
                              {"sales_held", sales(status.sales_held)},
                              {"sales_refused", sales(status.sales_refused)}});
}

std::string lost_return_notice(const storage::LostReturn& lost, std::string_view winner) {
  const std::string date = base::local_day_time_text(lost.winner_ms).value_or("");
  return "Esta venta también se devolvió en " + std::string(winner) + " el " + date +
         ": el reembolso de " + wire::format_money(lost.refund_minor) +
         " de esta caja queda en su libro de dinero";
}

}  // namespace zelmor::sync
