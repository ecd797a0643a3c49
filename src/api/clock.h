// The wall clock in Unix milliseconds, and a stand-in clock that tests can set.
#pragma once

#include <cstdint>

namespace zelmor::api {

// Milliseconds since 1970-01-01 00:00 UTC, truncated; 0 for a clock set before 1970. While a
// TestClock exists, its time instead; while a ClockSkew exists, shifted by it.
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

// Shifts the wall clock by `ms` (ahead when positive) for every thread while it lives (tests
// only: a node whose clock runs ahead or behind the others').
class ClockSkew {
 public:
  explicit ClockSkew(int64_t ms);
  ~ClockSkew();
  ClockSkew(const ClockSkew&) = delete;
  ClockSkew& operator=(const ClockSkew&) = delete;
};

}  // namespace zelmor::api
