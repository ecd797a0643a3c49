// Clock stamps (hlc) of replicable rows: the node's hybrid logical clock, one step of it, and
// its text.
//
// One clock per node (CoreState::clock): every writing operation starts its own state from it
// (NodeClock::start) and hands what it reached back when it ends, and the stamp of every edit (store, product,
// customer) this node applies from another node moves it forward, but never past this node's
// wall clock plus an hour (base::kMaxStampAheadMs); a received sale or movement never moves it,
// so a fast till's sales cannot drag this node's later edits ahead of a slow till's clock. So a local stamp is later than every stamp this node has written
// or applied, whatever the wall clocks of the nodes say within that hour, a node whose wall
// clock runs slow still writes after what it received, and no peer (nor a till whose clock
// is set years ahead) can drag this node's stamps and dates into the future. Its own wall
// clock can: stamps written while it ran ahead keep the clock there; once the wall clock is
// mended and the clock leads it by more than that hour, the clock comes back to the wall
// clock, so new stamps are again what receivers accept (an edit of a row still follows that
// row's own stamp: WriteScope::tick_after).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "storage/ids.h"

namespace zelmor::api {

// A stamp as storage rows carry it.
using storage::ClockStamp;

// The stamp state of one writing operation; {0, 0} alone, or the node clock's when it began.
struct Hlc {
  uint64_t last_ms = 0;
  uint16_t counter = 0;
};

// One step: a time later than `last_ms` restarts the counter at 0; the same or an earlier
// time adds 1, and a counter at 65535 moves on to the next millisecond instead (a stamp is
// never given twice). Returns the state after the step.
ClockStamp hlc_tick(Hlc& hlc, uint64_t now);

// Moves the state to `seen` when `seen` is later; the next step is then later than it.
void hlc_observe(Hlc& hlc, ClockStamp seen);

// hlc_observe of a stamp that came from elsewhere (another node, a stored row), held to the
// wall clock `now` plus base::kMaxStampAheadMs: a later stamp moves the state to that bound.
void hlc_observe_bounded(Hlc& hlc, ClockStamp seen, uint64_t now);

// The stamp just after `s`.
ClockStamp hlc_next(ClockStamp s);

// Whether `a` is later than `b`.
inline bool hlc_later(ClockStamp a, ClockStamp b) {
  return a.ms != b.ms ? a.ms > b.ms : a.counter > b.counter;
}

// The stamp of a stamp text: 16 hex digits, "-", 4 hex digits, optionally followed by
// anything (the writer's suffix of a row's stamp); none for any other text.
inline std::optional<ClockStamp> parse_hlc(std::string_view text) {
  return base::read_hlc_prefix(text);
}

// The node's clock, shared by every writing operation of this process.
class NodeClock {
 public:
  Hlc current() const {
    std::scoped_lock lock(mutex_);
    return state_;
  }
  // The state an operation at wall clock `now` starts from: the clock, unless it leads `now`
  // by more than base::kMaxStampAheadMs; then the clock comes back to `now` first.
  Hlc start(uint64_t now);
  void observe(ClockStamp seen) {
    std::scoped_lock lock(mutex_);
    hlc_observe(state_, seen);
  }
  void observe(const Hlc& reached) { observe(ClockStamp{reached.last_ms, reached.counter}); }

 private:
  mutable std::mutex mutex_;  // a leaf: held for a copy or a comparison, nothing taken under it
  Hlc state_;
};

// The 21-character text of a stamp (16 hex digits of the milliseconds, "-", 4 of the counter).
using base::format_hlc;

}  // namespace zelmor::api
