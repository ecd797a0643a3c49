// The stamp step, its comparison and its text.
#include "api/hlc.h"

#include <limits>

#include "base/bounds.h"

namespace zelmor::api {

namespace {

bool later(ClockStamp a, uint64_t ms, uint16_t counter) {
  return a.ms != ms ? a.ms > ms : a.counter > counter;
}

}  // namespace

ClockStamp hlc_tick(Hlc& hlc, uint64_t now) {
  if (hlc.last_ms < now) {
    hlc.counter = 0;
    hlc.last_ms = now;
  } else if (hlc.counter < 0xffff) {
    ++hlc.counter;
  } else if (hlc.last_ms < std::numeric_limits<uint64_t>::max()) {
    ++hlc.last_ms;
    hlc.counter = 0;
  }
  return ClockStamp{hlc.last_ms, hlc.counter};
}

void hlc_observe(Hlc& hlc, ClockStamp seen) {
  if (!later(seen, hlc.last_ms, hlc.counter)) return;
  hlc.last_ms = seen.ms;
  hlc.counter = seen.counter;
}

ClockStamp hlc_next(ClockStamp s) {
  if (s.counter < 0xffff) return ClockStamp{s.ms, static_cast<uint16_t>(s.counter + 1)};
  return ClockStamp{s.ms + 1, 0};
}

Hlc NodeClock::start(uint64_t now) {
  std::scoped_lock lock(mutex_);
  // Received stamps move the clock at most this far ahead: leading by more, it carries what
  // this node wrote while its own wall clock ran ahead, which receivers hold or refuse.
  if (state_.last_ms > now + base::kMaxStampAheadMs) state_ = Hlc{now, 0};
  return state_;
}

void hlc_observe_bounded(Hlc& hlc, ClockStamp seen, uint64_t now) {
  const uint64_t limit = now + base::kMaxStampAheadMs;
  if (seen.ms > limit) seen = ClockStamp{limit, 0};
  hlc_observe(hlc, seen);
}

}  // namespace zelmor::api
