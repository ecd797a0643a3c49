// The local calendar on the zone `TZ` names (this test's process alone).
#include "base/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelmor::base {
namespace {

TEST(LocalDateTimeText, TheCivilCalendarOnTheLocalClock) {
  const struct {
    const char* tz;
    int64_t ms;
    const char* want;
  } kCases[] = {
      {"UTC", 0, "1970-01-01 00:00:00"},
      {"UTC", 999, "1970-01-01 00:00:00"},
      {"UTC", 951782400000, "2000-02-29 00:00:00"},
      {"UTC", 1709210096000, "2024-02-29 12:34:56"},
      {"UTC", 4102444799999, "2099-12-31 23:59:59"},
      // 2026-12-17 01:00 UTC is 19:00 of the 16th in Mexico City.
      {"America/Mexico_City", 1797469200000, "2026-12-16 19:00:00"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(setenv("TZ", c.tz, 1), 0);
    EXPECT_EQ(local_date_time_text(c.ms), c.want) << c.tz << " " << c.ms;
  }
}

}  // namespace
}  // namespace zelmor::base
