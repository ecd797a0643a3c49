// The huge-page hint, through madvise where the system has it.
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace zelmor::base {

void advise_huge_pages(const void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = kHugePageBytes;
  const auto from = reinterpret_cast<uintptr_t>(data);
  const uintptr_t lo = (from + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t hi = (from + bytes) & ~(kHuge - 1);
  if (hi > lo) static_cast<void>(::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE));
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

}  // namespace zelmor::base
