/*
 * Checks that now_ms() stays within five seconds of the system clock, follows a TestClock while
 * one is alive, even when set backwards, and returns to the system clock afterwards.
 */
#include "api/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zelmor::api {
namespace {

TEST(NowMs, ReadsTheWallClockOrTheTestClock) {
  auto sys = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
  uint64_t now = now_ms();
  EXPECT_GE(now + 5'000, sys);
  EXPECT_LE(now, sys + 5'000);
  {
    TestClock clock(1'000);
    EXPECT_EQ(now_ms(), 1'000u);
    clock.advance(25);
    EXPECT_EQ(now_ms(), 1'025u);
    clock.set(7);
    EXPECT_EQ(now_ms(), 7u);
  }
  EXPECT_GE(now_ms(), now);
}

}  // namespace
}  // namespace zelmor::api
