// The largest money amount and quantity the till takes in. Every route that stores an amount
// or a quantity (a sale's lines and payments, prices and costs, a shift's float and count,
// money movements, stock adjustments and transfers, movements from outside and pushed change
// records) refuses one beyond these, so a sum over many millions of stored rows still fits 64
// bits (2^63 is about 9.2 x 10^18):
//   money:    ±10^13 minor units, $100,000,000,000.00, beyond any shop's till;
//   quantity: ±10^12 thousandths, a thousand million units of anything.
// A product of the two (a stock value, a line amount) then stays within 10^25 and is computed
// with the 128-bit intermediate (checked.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace zelmor::base {

inline constexpr int64_t kMaxMoneyMinor = 10'000'000'000'000;  // 10^13
inline constexpr int64_t kMaxQtyMilli = 1'000'000'000'000;     // 10^12

// How far ahead of this node's wall clock a stamp or a time received from elsewhere may be:
// an hour covers tills whose clocks drift or were set by hand; beyond it the node's clock does
// not follow, and an edit stamped later is refused (sync apply).
inline constexpr uint64_t kMaxStampAheadMs = 3'600'000;

// How far ahead of this node's wall clock a received edit may be stamped and still be held
// until the clock reaches it (and how long a record waiting for a row it names is held);
// beyond it the record is refused for good. A day covers a till left on the wrong date.
inline constexpr uint64_t kMaxHeldAheadMs = 24 * kMaxStampAheadMs;

// The texts a route refuses an amount or a quantity out of bounds with (status 400).
inline constexpr std::string_view kMoneyOutOfBoundsText = "monto fuera de rango";
inline constexpr std::string_view kQtyOutOfBoundsText = "cantidad fuera de rango";

// Within [-bound, bound]; the sign rules (at least 1, never negative) are each route's own.
constexpr bool money_in_bounds(int64_t minor) {
  return minor >= -kMaxMoneyMinor && minor <= kMaxMoneyMinor;
}
constexpr bool qty_in_bounds(int64_t milli) {
  return milli >= -kMaxQtyMilli && milli <= kMaxQtyMilli;
}

}  // namespace zelmor::base
