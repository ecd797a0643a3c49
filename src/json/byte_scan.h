// Word-at-a-time tests over eight string bytes, shared by the reader's and the writer's scans.
#pragma once

#include <cstdint>

namespace zelmor::json::detail {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;

// High bit set in each byte of `w` that needs an escape in a JSON string: '"', '\\' or a
// control byte (< 0x20). Bytes >= 0x80 are never flagged (the control test is masked with ~w).
// Only the lowest set bit is exact: the subtraction tricks can flag spurious bytes above a true
// one, so callers use the lowest flagged byte and rescan from there.
inline uint64_t escape_bytes(uint64_t w) {
  uint64_t quote = w ^ (kOnes * '"');
  uint64_t backslash = w ^ (kOnes * '\\');
  uint64_t control = (w - kOnes * 0x20) & ~w;
  uint64_t q = (quote - kOnes) & ~quote;
  uint64_t b = (backslash - kOnes) & ~backslash;
  return (control | q | b) & kHighs;
}

}  // namespace zelmor::json::detail
