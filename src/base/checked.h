// Checked 64-bit arithmetic for money and quantities: every sum, difference and product that
// can overflow goes through these, which answer nothing instead of a wrapped value, and the
// 128-bit intermediate where a product is divided again before it is kept.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace zelmor::base {

__extension__ typedef __int128 Int128;

inline constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMinI64 = std::numeric_limits<int64_t>::min();

// a + b, a - b, a * b; none when the exact result does not fit 64 bits.
inline std::optional<int64_t> checked_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<int64_t> checked_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<int64_t> checked_mul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// `v` when it fits 64 bits, else none.
inline std::optional<int64_t> narrow_i64(Int128 v) {
  if (v > kMaxI64 || v < kMinI64) return std::nullopt;
  return static_cast<int64_t>(v);
}

// `v` held to the 64-bit range: for figures that are shown, never stored, where the range's
// end beats a wrapped value of the opposite sign.
inline int64_t saturate_i64(Int128 v) {
  if (v > kMaxI64) return kMaxI64;
  if (v < kMinI64) return kMinI64;
  return static_cast<int64_t>(v);
}
inline int64_t saturating_add(int64_t a, int64_t b) { return saturate_i64(Int128{a} + b); }
inline int64_t saturating_sub(int64_t a, int64_t b) { return saturate_i64(Int128{a} - b); }
inline int64_t saturating_mul(int64_t a, int64_t b) { return saturate_i64(Int128{a} * b); }

}  // namespace zelmor::base
