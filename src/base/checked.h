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

// n / d rounded half away from zero (d > 0): (|n| + d / 2) / d with the sign of n.
inline Int128 round_half_away(Int128 n, Int128 d) {
  Int128 magnitude = n < 0 ? -n : n;
  Int128 q = (magnitude + d / 2) / d;
  return n < 0 ? -q : q;
}

// What a sold line charges before any discount: qty_milli x unit_price_minor / 1000, rounded
// half away from zero from the 128-bit product (500 x 1001 -> 501); none when it does not fit
// 64 bits. The till's figure, and the bound a received sale line is held to.
inline std::optional<int64_t> line_gross(int64_t qty_milli, int64_t unit_price_minor) {
  return narrow_i64(round_half_away(Int128{qty_milli} * unit_price_minor, 1000));
}

}  // namespace zelmor::base
