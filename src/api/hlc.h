// Clock stamps (hlc) of replicable rows: the per-operation state, its step and its text.
#pragma once

#include <cstdint>
#include <string>

#include "storage/ids.h"

namespace zelmor::api {

// A stamp as storage rows carry it.
using storage::ClockStamp;

// The stamp state of one writing operation; starts at {0, 0}.
struct Hlc {
  uint64_t last_ms = 0;
  uint16_t counter = 0;
};

// One step: a time later than `last_ms` restarts the counter at 0; the same or an earlier
// time adds 1 (stopping at 65535); `last_ms` becomes the larger of the two. Returns the state
// after the step, so stamps of one operation never go back.
ClockStamp hlc_tick(Hlc& hlc, uint64_t now);

// The 21-character text of a stamp (16 hex digits of the milliseconds, "-", 4 of the counter).
using base::format_hlc;

}  // namespace zelmor::api
