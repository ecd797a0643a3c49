// The machine's own calendar: the local time zone of the system, or of `TZ` when it is set,
// read again at every call, so a till in Mexico City counts its day from its own midnight.
// Times stay Unix milliseconds everywhere; only days and printed clock times are local.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelmor::base {

// The Unix milliseconds of the local midnight that begins the day holding `ms`, `days_before`
// days earlier (0: that very day; a negative count goes forward). Days are calendar days:
// across a daylight-saving change one is 23 or 25 hours long.
int64_t local_day_start(int64_t ms, int days_before = 0);

// "YYYY-MM-DD hh:mm:ss" of `ms` on the local clock.
std::string local_date_time_text(int64_t ms);

// `ms` on the local clock as a person in Mexico writes it: "17/12/2026 14:05", with
// `seconds` "17/12/2026 14:05:03"; none for a time the calendar cannot hold (years 1 to 9999).
std::optional<std::string> local_day_time_text(int64_t ms, bool seconds = false);

}  // namespace zelmor::base
