// System clock reading; the test clock is two atomics so that server threads see it at once.
#include "api/clock.h"

#include <atomic>
#include <chrono>

namespace zelmor::api {

namespace {

std::atomic<bool> g_fake{false};
std::atomic<uint64_t> g_fake_ms{0};

}  // namespace

uint64_t now_ms() {
  if (g_fake.load(std::memory_order_acquire)) return g_fake_ms.load(std::memory_order_acquire);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns) / 1'000'000;
}

TestClock::TestClock(uint64_t ms) {
  g_fake_ms.store(ms, std::memory_order_release);
  g_fake.store(true, std::memory_order_release);
}

TestClock::~TestClock() { g_fake.store(false, std::memory_order_release); }

void TestClock::set(uint64_t ms) { g_fake_ms.store(ms, std::memory_order_release); }

void TestClock::advance(uint64_t ms) { g_fake_ms.fetch_add(ms, std::memory_order_acq_rel); }

}  // namespace zelmor::api
