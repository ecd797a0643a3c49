// The stamp step, its comparison and its text.
#include "api/hlc.h"

#include <limits>

#include "base/text.h"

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

std::optional<ClockStamp> parse_hlc(std::string_view text) {
  if (text.size() < 21 || text[16] != '-') return std::nullopt;
  ClockStamp s;
  for (size_t i = 0; i < 21; ++i) {
    if (i == 16) continue;
    const int digit = base::hex_value(text[i]);
    if (digit < 0 || (text[i] >= 'A' && text[i] <= 'F')) return std::nullopt;
    if (i < 16) {
      s.ms = s.ms << 4 | static_cast<uint64_t>(digit);
    } else {
      s.counter = static_cast<uint16_t>(s.counter << 4 | digit);
    }
  }
  return s;
}

}  // namespace zelmor::api
