// The stamp step.
#include "api/hlc.h"

namespace zelmor::api {

ClockStamp hlc_tick(Hlc& hlc, uint64_t now) {
  if (hlc.last_ms < now) {
    hlc.counter = 0;
    hlc.last_ms = now;
  } else if (hlc.counter < 0xffff) {
    ++hlc.counter;
  }
  return ClockStamp{hlc.last_ms, hlc.counter};
}

}  // namespace zelmor::api
