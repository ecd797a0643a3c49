// The lock-order check.
#include "api/guarded.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace zelmor::api {

namespace detail {

namespace {

constexpr size_t kRanks = 4;

// Per thread: how many slots of each rank it holds, and the name of the last one taken.
struct HeldLocks {
  std::array<int, kRanks> count{};
  std::array<const char*, kRanks> name{};
};
thread_local HeldLocks t_held;

}  // namespace

void note_lock([[maybe_unused]] LockRank rank, [[maybe_unused]] const char* slot) {
#ifndef NDEBUG
  auto r = static_cast<size_t>(rank);
  for (size_t higher = r; higher < kRanks; ++higher) {
    if (t_held.count[higher] > 0) {
      std::fprintf(stderr, "lock order broken: '%s' taken while holding '%s'\n", slot,
                   t_held.name[higher]);
      std::abort();
    }
  }
  ++t_held.count[r];
  t_held.name[r] = slot;
#endif
}

void note_unlock([[maybe_unused]] LockRank rank) {
#ifndef NDEBUG
  --t_held.count[static_cast<size_t>(rank)];
#endif
}

}  // namespace detail

}  // namespace zelmor::api
