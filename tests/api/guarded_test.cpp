#include "api/guarded.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zelmor::api
