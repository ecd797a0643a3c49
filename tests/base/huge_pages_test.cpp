#include "base/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zelmor::base {
namespace {

// The hint must never change what a block holds: a block filled before it, and one filled
// after it, read back as written, whatever the block's size and alignment.
TEST(HugePages, TheHintLeavesABlockAsWritten) {
  struct Case {
    size_t bytes;
    size_t offset;  // from the block's start, so that the advised range is not aligned
  } kCases[] = {
      {0, 0},
      {100, 3},
      {kHugePageBytes - 1, 0},
      {3 * kHugePageBytes, 8},
      {5 * kHugePageBytes, 4096},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> before(c.bytes + c.offset);
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7 + 1);
    advise_huge_pages(before.data() + c.offset, c.bytes);
    for (size_t i = 0; i < before.size(); ++i) {
      ASSERT_EQ(before[i], static_cast<uint8_t>(i * 7 + 1)) << c.bytes << " bytes, at " << i;
    }

    std::vector<uint8_t> after;
    after.reserve(c.bytes + c.offset);
    advise_huge_pages(after.data() + c.offset, c.bytes);
    for (size_t i = 0; i < c.bytes + c.offset; ++i) after.push_back(static_cast<uint8_t>(i ^ 0x5a));
    for (size_t i = 0; i < after.size(); ++i) {
      ASSERT_EQ(after[i], static_cast<uint8_t>(i ^ 0x5a)) << c.bytes << " bytes, at " << i;
    }
  }
}

}  // namespace
}  // namespace zelmor::base
