// System clock reading; the test clock is two atomics so that server threads see it at once.
#include "api/clock.h"

#include <atomic>
#include <chrono>

namespace zelmor::api {

namespace {

std::atomic<bool> g_fake{false};
std::atomic<uint64_t> g_fake_ms{0};
std::atomic<int64_t> g_skew_ms{0};

}  // namespace

uint64_t now_ms() {
  // The acquire pairs with the release in the TestClock constructor: a thread that sees the flag
  // set also sees the time stored before it. The skew is not applied to this time.
  if (g_fake.load(std::memory_order_acquire)) return g_fake_ms.load(std::memory_order_acquire);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  const int64_t ms = ns / 1'000'000 + g_skew_ms.load(std::memory_order_relaxed);
  // Without the check, a negative value would wrap to a huge unsigned time.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

TestClock::TestClock(uint64_t ms) {
  // The time goes in before the flag; the other way round, a reader could briefly get a stale
  // time.
  g_fake_ms.store(ms, std::memory_order_release);
  g_fake.store(true, std::memory_order_release);
}

TestClock::~TestClock() { g_fake.store(false, std::memory_order_release); }

void TestClock::set(uint64_t ms) { g_fake_ms.store(ms, std::memory_order_release); }

void TestClock::advance(uint64_t ms) { g_fake_ms.fetch_add(ms, std::memory_order_acq_rel); }

ClockSkew::ClockSkew(int64_t ms) { g_skew_ms.store(ms, std::memory_order_relaxed); }

ClockSkew::~ClockSkew() { g_skew_ms.store(0, std::memory_order_relaxed); }

}  // namespace zelmor::api
