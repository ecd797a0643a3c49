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

void hlc_observe_bounded(Hlc& hlc, ClockStamp seen, uint64_t now) {
  const uint64_t limit = now + base::kMaxStampAheadMs;
  if (seen.ms > limit) seen = ClockStamp{limit, 0};
  hlc_observe(hlc, seen);
}

}  // namespace zelmor::api
