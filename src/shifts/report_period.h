// The calendar of the shift and sales reports: the shop's own day (the machine's local time
// zone, base/local_time.h) and the four named periods.
//
//   ReportPeriod p = resolve_period(query.period, now, kToday);  // [p.from_ms, p.to_ms)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor::shifts {

// The local midnight that begins the day of `t`, and the one that begins the next day.
int64_t day_start(int64_t t);
int64_t next_day_start(int64_t t);

// The period labels; every answer carries one of these, never the text that was sent.
inline constexpr std::string_view kToday = "today";
inline constexpr std::string_view kYesterday = "yesterday";
inline constexpr std::string_view kWeek = "week";
inline constexpr std::string_view kMonth = "month";

// A window [from_ms, to_ms) and its label.
struct ReportPeriod {
  int64_t from_ms = 0;
  int64_t to_ms = 0;
  std::string_view label = kToday;
};

// With ds the day start of `now_ms` and de the next day's: "today" [ds, de), "yesterday" [the
// day before's start, ds), "week" [the start of 6 days before, de), "month" [the start of 29
// days before, de), calendar days on the local clock, a start before 0 being 0. Periods run to
// the end of today, not to now: a sale stamped later today (a clock corrected backwards) is
// still today's. The text is
// compared byte for byte: any other text, an empty one or the word in capitals is "today".
// No text at all is `when_absent` (one of the four labels).
ReportPeriod resolve_period(const std::optional<std::string>& period, int64_t now_ms,
                            std::string_view when_absent = kToday);

}  // namespace zelmor::shifts
