// A hint for large blocks filled right after they are made: back them with huge pages.
//
//   std::vector<Row> rows;
//   rows.reserve(n);
//   base::advise_huge_pages(rows.data(), rows.capacity() * sizeof(Row));
#pragma once

#include <cstddef>

namespace zelmor::base {

// Asks the kernel to back the 2 MiB-aligned middle of [data, data + bytes) with huge pages, so
// that filling it takes one page fault per 2 MiB rather than one per 4 KiB (on a virtual
// machine each of those faults can cost more than the work that touches the page). Only a
// hint: where it is refused or ignored the block is the same, only filled more slowly.
// Nothing happens for a block with no whole huge page inside. A block that is filled from its
// start is best made one huge page longer than it needs (kHugePageBytes): its last rows then land
// in a huge page too rather than in up to 2 MiB of small ones, and the room past them stays
// untouched, so it costs no memory.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;
void advise_huge_pages(const void* data, size_t bytes);

}  // namespace zelmor::base
