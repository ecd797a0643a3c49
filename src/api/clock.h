// The wall clock in Unix milliseconds, and a stand-in clock that tests can set.
#pragma once

#include <cstdint>

namespace zelmor::api {

// Milliseconds since 1970-01-01 00:00 UTC, truncated; 0 for a clock set before 1970. While a
// TestClock exists, its time instead.
uint64_t now_ms();

// Replaces the wall clock for every thread while it lives (one at a time, tests only).
class TestClock {
 public:
  explicit TestClock(uint64_t ms);
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  void set(uint64_t ms);
  void advance(uint64_t ms);
};

}  // namespace zelmor::api
