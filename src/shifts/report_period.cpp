// Period windows.
#include "shifts/report_period.h"

namespace zelmor::shifts {

namespace {

// The start `days` before today's, or 0 when that falls before 1970.
int64_t days_back(int64_t ds, int64_t days) {
  const int64_t span = days * kDayMs;
  return ds < span ? 0 : ds - span;
}

}  // namespace

int64_t day_start(int64_t t) {
  int64_t days = t / kDayMs;
  if (t % kDayMs < 0) --days;  // floor, not truncation, before 1970
  return days * kDayMs;
}

ReportPeriod resolve_period(const std::optional<std::string>& period, int64_t now_ms,
                            std::string_view when_absent) {
  const std::string_view text = period ? std::string_view(*period) : when_absent;
  const int64_t ds = day_start(now_ms);
  if (text == kYesterday) return {ds - kDayMs, ds, kYesterday};
  if (text == kWeek) return {days_back(ds, 6), now_ms, kWeek};
  if (text == kMonth) return {days_back(ds, 29), now_ms, kMonth};
  return {ds, now_ms, kToday};
}

}  // namespace zelmor::shifts
