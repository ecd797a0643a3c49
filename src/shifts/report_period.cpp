// Period windows.
#include "shifts/report_period.h"

#include "base/local_time.h"

namespace zelmor::shifts {

namespace {

// The start of the day `days` before today's, or 0 when that falls before 1970.
int64_t days_back(int64_t now_ms, int days) {
  const int64_t start = base::local_day_start(now_ms, days);
  // Keeps the window's start from going negative.
  return start < 0 ? 0 : start;
}

}  // namespace

int64_t day_start(int64_t t) { return base::local_day_start(t); }

// Minus one day back is one day ahead. Asking the calendar, not adding 24 hours, keeps the bound
// at midnight when the clocks change.
int64_t next_day_start(int64_t t) { return base::local_day_start(t, -1); }

ReportPeriod resolve_period(const std::optional<std::string>& period, int64_t now_ms,
                            std::string_view when_absent) {
  const std::string_view text = period ? std::string_view(*period) : when_absent;
  const int64_t ds = day_start(now_ms);
  const int64_t de = next_day_start(now_ms);
  // Returns the constant, not `text`, which may view the caller's string and would dangle after
  // it.
  if (text == kYesterday) return {days_back(now_ms, 1), ds, kYesterday};
  // Six days back plus today makes seven: on the 10th the window opens on the 4th.
  if (text == kWeek) return {days_back(now_ms, 6), de, kWeek};
  if (text == kMonth) return {days_back(now_ms, 29), de, kMonth};
  return {ds, de, kToday};
}

}  // namespace zelmor::shifts
