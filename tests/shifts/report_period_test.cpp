// The report calendar: local day starts, and the window and label of each period text, on
// the zone `TZ` names (a test process of its own, so setting it touches no other test).
#include "shifts/report_period.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zelmor::shifts {
namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 24 * kHourMs;
constexpr int64_t kMidnight = 1'710'374'400'000;  // 2024-03-14 00:00 UTC

void use_zone(const char* tz) { ASSERT_EQ(setenv("TZ", tz, 1), 0); }

TEST(DayStart, RoundsDownToTheLocalMidnight) {
  // 2026-12-16 00:00 in Mexico City (UTC-6 all year) is 06:00 UTC.
  constexpr int64_t kMexicoMidnight = 1'797'400'800'000;
  const struct {
    const char* tz;
    int64_t t;
    int64_t start;
  } kCases[] = {
      {"UTC", kMidnight, kMidnight},
      {"UTC", kMidnight + kDayMs - 1, kMidnight},
      {"UTC", kMidnight - 1, kMidnight - kDayMs},
      {"UTC", 0, 0},
      {"UTC", -1, -kDayMs},
      {"America/Mexico_City", kMexicoMidnight, kMexicoMidnight},
      // 19:00 local on the 16th is 01:00 UTC on the 17th: still the 16th's day.
      {"America/Mexico_City", kMexicoMidnight + 19 * kHourMs, kMexicoMidnight},
      {"America/Mexico_City", kMexicoMidnight - 1, kMexicoMidnight - kDayMs},
  };
  for (const auto& c : kCases) {
    use_zone(c.tz);
    EXPECT_EQ(day_start(c.t), c.start) << c.tz << " " << c.t;
  }
}

TEST(ResolvePeriod, EachTextGivesItsWindowAndLabel) {
  use_zone("UTC");
  const int64_t now = kMidnight + 30 * 60'000;
  // Every period but yesterday runs to the end of today, not to now.
  const int64_t end = kMidnight + kDayMs;
  const struct {
    std::optional<std::string> text;
    std::string_view when_absent;
    std::string_view label;
    int64_t from, to;
  } kCases[] = {
      {std::nullopt, kToday, kToday, kMidnight, end},
      {std::nullopt, kMonth, kMonth, kMidnight - 29 * kDayMs, end},
      {"today", kMonth, kToday, kMidnight, end},
      {"yesterday", kToday, kYesterday, kMidnight - kDayMs, kMidnight},
      {"week", kToday, kWeek, kMidnight - 6 * kDayMs, end},
      {"month", kToday, kMonth, kMidnight - 29 * kDayMs, end},
      {"", kMonth, kToday, kMidnight, end},
      {"TODAY", kToday, kToday, kMidnight, end},
      {"week ", kToday, kToday, kMidnight, end},
      {"mes", kMonth, kToday, kMidnight, end},
  };
  for (const auto& c : kCases) {
    ReportPeriod p = resolve_period(c.text, now, c.when_absent);
    const std::string shown = c.text.value_or("(none)");
    EXPECT_EQ(p.label, c.label) << shown;
    EXPECT_EQ(p.from_ms, c.from) << shown;
    EXPECT_EQ(p.to_ms, c.to) << shown;
  }
}

// Periods count calendar days: in New York the week back from 2024-03-14 00:30 EDT crosses
// the change to daylight time on the 10th, so its six days before today hold 143 hours.
TEST(ResolvePeriod, DaysAreLocalCalendarDays) {
  use_zone("America/New_York");
  constexpr int64_t kNow = 1'710'390'600'000;      // 2024-03-14 00:30 EDT (04:30 UTC)
  constexpr int64_t kToday0 = kNow - 30 * 60'000;  // 00:00 EDT
  constexpr int64_t kWeek0 = 1'709'874'000'000;    // 2024-03-08 00:00 EST (05:00 UTC)
  EXPECT_EQ(resolve_period("today", kNow).from_ms, kToday0);
  EXPECT_EQ(resolve_period("yesterday", kNow).from_ms, kToday0 - kDayMs);
  EXPECT_EQ(resolve_period("week", kNow).from_ms, kWeek0);
  EXPECT_EQ(kToday0 - kWeek0, 6 * kDayMs - kHourMs);
  EXPECT_EQ(resolve_period("today", kNow).to_ms, kToday0 + kDayMs);
}

// Today ends at the next local midnight: 23 hours later on the day the clocks go forward.
TEST(NextDayStart, IsTheNextLocalMidnight) {
  use_zone("America/New_York");
  constexpr int64_t kSpringDay = 1'710'046'800'000;  // 2024-03-10 00:00 EST
  EXPECT_EQ(next_day_start(kSpringDay + kHourMs), kSpringDay + 23 * kHourMs);
  use_zone("UTC");
  EXPECT_EQ(next_day_start(kMidnight), kMidnight + kDayMs);
  EXPECT_EQ(next_day_start(kMidnight - 1), kMidnight);
}

// Early in 1970 the week and the month start at 0, never before it.
TEST(ResolvePeriod, WindowsNeverStartBefore1970) {
  use_zone("UTC");
  const int64_t now = 3 * kDayMs + 5;
  EXPECT_EQ(resolve_period("week", now).from_ms, 0);
  EXPECT_EQ(resolve_period("month", now).from_ms, 0);
  EXPECT_EQ(resolve_period("yesterday", now).from_ms, 2 * kDayMs);
  EXPECT_EQ(resolve_period("week", 6 * kDayMs).from_ms, 0);
  EXPECT_EQ(resolve_period("week", 7 * kDayMs).from_ms, kDayMs);
}

}  // namespace
}  // namespace zelmor::shifts
