// The report calendar: UTC day starts, and the window and label of each period text.
#include "shifts/report_period.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelmor::shifts {
namespace {

constexpr int64_t kMidnight = 1'710'374'400'000;  // 2024-03-14 00:00 UTC

TEST(DayStart, RoundsDownToTheUtcMidnight) {
  const struct {
    int64_t t;
    int64_t start;
  } kCases[] = {
      {kMidnight, kMidnight},
      {kMidnight + kDayMs - 1, kMidnight},
      {kMidnight - 1, kMidnight - kDayMs},
      {0, 0},
      {-1, -kDayMs},
  };
  for (const auto& c : kCases) EXPECT_EQ(day_start(c.t), c.start) << c.t;
}

TEST(ResolvePeriod, EachTextGivesItsWindowAndLabel) {
  const int64_t now = kMidnight + 30 * 60'000;
  const struct {
    std::optional<std::string> text;
    std::string_view when_absent;
    std::string_view label;
    int64_t from, to;
  } kCases[] = {
      {std::nullopt, kToday, kToday, kMidnight, now},
      {std::nullopt, kMonth, kMonth, kMidnight - 29 * kDayMs, now},
      {"today", kMonth, kToday, kMidnight, now},
      {"yesterday", kToday, kYesterday, kMidnight - kDayMs, kMidnight},
      {"week", kToday, kWeek, kMidnight - 6 * kDayMs, now},
      {"month", kToday, kMonth, kMidnight - 29 * kDayMs, now},
      {"", kMonth, kToday, kMidnight, now},
      {"TODAY", kToday, kToday, kMidnight, now},
      {"week ", kToday, kToday, kMidnight, now},
      {"mes", kMonth, kToday, kMidnight, now},
  };
  for (const auto& c : kCases) {
    ReportPeriod p = resolve_period(c.text, now, c.when_absent);
    const std::string shown = c.text.value_or("(none)");
    EXPECT_EQ(p.label, c.label) << shown;
    EXPECT_EQ(p.from_ms, c.from) << shown;
    EXPECT_EQ(p.to_ms, c.to) << shown;
  }
}

// Early in 1970 the week and the month start at 0, never before it.
TEST(ResolvePeriod, WindowsNeverStartBefore1970) {
  const int64_t now = 3 * kDayMs + 5;
  EXPECT_EQ(resolve_period("week", now).from_ms, 0);
  EXPECT_EQ(resolve_period("month", now).from_ms, 0);
  EXPECT_EQ(resolve_period("yesterday", now).from_ms, 2 * kDayMs);
  EXPECT_EQ(resolve_period("week", 6 * kDayMs).from_ms, 0);
  EXPECT_EQ(resolve_period("week", 7 * kDayMs).from_ms, kDayMs);
}

}  // namespace
}  // namespace zelmor::shifts
