#include "api/guarded.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace zelmor::api {
namespace {

#ifndef NDEBUG
// Two slots taken together in either order: only the fixed order may pass, so that two
// handlers can never wait on each other.
TEST(LockOrderDeathTest, OnlyTheFixedOrderMayNest) {
  struct Case {
    LockRank outer;
    LockRank inner;
    bool allowed;
  };
  const Case kCases[] = {
      {LockRank::kOpenShift, LockRank::kProducts, true},
      {LockRank::kOpenShift, LockRank::kDatabase, true},
      {LockRank::kOpenShift, LockRank::kLeaf, true},
      {LockRank::kDatabase, LockRank::kProducts, true},
      {LockRank::kDatabase, LockRank::kLeaf, true},
      {LockRank::kProducts, LockRank::kLeaf, true},
      {LockRank::kProducts, LockRank::kDatabase, false},
      {LockRank::kLeaf, LockRank::kDatabase, false},
      {LockRank::kDatabase, LockRank::kOpenShift, false},
      {LockRank::kLeaf, LockRank::kLeaf, false},
  };
  for (const Case& c : kCases) {
    Guarded<int> outer("outer", c.outer, 1);
    Guarded<int> inner("inner", c.inner, 2);
    auto nest = [&] {
      auto a = outer.lock();
      auto b = inner.lock();
    };
    if (c.allowed) {
      nest();
    } else {
      EXPECT_DEATH(nest(), "lock order broken: 'inner' taken while holding 'outer'")
          << static_cast<int>(c.outer) << " -> " << static_cast<int>(c.inner);
    }
  }
}
#endif

// A holder sees a thread that waits for the slot while it waits, and no longer once it holds
// it; a free slot taken at once was never waited for.
TEST(Guarded, AHolderSeesAWaiter) {
  Guarded<int> slot("slot", LockRank::kDatabase, 0);
  std::optional<Guarded<int>::Locked> held;
  held.emplace(slot);
  EXPECT_FALSE(slot.has_waiters());
  std::thread waiter([&] { *slot.lock() += 1; });
  while (!slot.has_waiters()) std::this_thread::yield();
  **held = 10;  // the waiter has not taken it yet: it adds to this
  held.reset();
  waiter.join();
  EXPECT_FALSE(slot.has_waiters());
  EXPECT_EQ(slot.copy(), 11);
}

// The turn count moves on when the slot is taken and again when it is let go, so a job that
// gave way can tell a slot left alone from one that was used while it looked away.
TEST(Guarded, TurnsShowEveryTakeAndWhetherTheSlotIsHeld) {
  Guarded<int> slot("slot", LockRank::kDatabase, 0);
  const uint64_t start = slot.turns();
  EXPECT_FALSE(slot.in_use());
  EXPECT_EQ(slot.turns(), start);  // looking takes nothing
  {
    auto held = slot.lock();
    EXPECT_TRUE(slot.in_use());
    EXPECT_NE(slot.turns(), start);
  }
  EXPECT_FALSE(slot.in_use());
  const uint64_t after_one = slot.turns();
  EXPECT_NE(after_one, start);
  slot.replace(5);
  EXPECT_NE(slot.turns(), after_one);
  EXPECT_FALSE(slot.in_use());
}

}  // namespace
}  // namespace zelmor::api
