// Local calendar through the C library: localtime_r splits a time by the zone's rules and
// mktime, with the daylight flag left to it, finds the local midnight again.
#include "base/local_time.h"

#include <cstdio>
#include <ctime>

namespace zelmor::base {

namespace {

constexpr int64_t kMsPerSecond = 1000;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The local broken-down time of `ms`; the fields of 1970-01-01 00:00 UTC when it cannot be had.
std::tm local_tm(int64_t ms) {
  tzset();
  const std::time_t secs = static_cast<std::time_t>(floor_div(ms, kMsPerSecond));
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) {
    const std::time_t zero = 0;
    gmtime_r(&zero, &tm);
  }
  return tm;
}

}  // namespace

int64_t local_day_start(int64_t ms, int days_before) {
  std::tm tm = local_tm(ms);
  tm.tm_mday -= days_before;
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  const std::time_t start = std::mktime(&tm);
  // A zone that skips its midnight (a daylight change at 00:00) gives the first local time
  // after it. No midnight falls one second before 1970, so -1 is only ever the failure.
  if (start == static_cast<std::time_t>(-1)) return 0;
  return static_cast<int64_t>(start) * kMsPerSecond;
}

std::string local_date_time_text(int64_t ms) {
  const std::tm tm = local_tm(ms);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::string> local_day_time_text(int64_t ms, bool seconds) {
  tzset();
  const std::time_t secs = static_cast<std::time_t>(floor_div(ms, kMsPerSecond));
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr || tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 9999) {
    return std::nullopt;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  std::string text = buf;
  if (seconds) {
    std::snprintf(buf, sizeof buf, ":%02d", tm.tm_sec);
    text += buf;
  }
  return text;
}

}  // namespace zelmor::base
