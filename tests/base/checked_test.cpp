/*
 * Checks 64-bit arithmetic at the edges of its range. The checked calls give no value when the
 * result does not fit, the saturating ones stop at the nearer end, and the money and quantity
 * bounds admit both limits but not one step beyond.
 */
#include "base/checked.h"

#include <gtest/gtest.h>

#include "base/bounds.h"

namespace zelmor::base {
namespace {

TEST(Checked, RefusesWhatDoesNotFitInsteadOfWrapping) {
  struct Case {
    int64_t a, b;
    std::optional<int64_t> add, sub, mul;
  } kCases[] = {
      {2, 3, 5, -1, 6},
      {kMaxI64, 1, std::nullopt, kMaxI64 - 1, kMaxI64},
      {kMinI64, 1, kMinI64 + 1, std::nullopt, kMinI64},
      {kMinI64, -1, std::nullopt, kMinI64 + 1, std::nullopt},
      {kMaxI64 / 2 + 1, 2, kMaxI64 / 2 + 3, kMaxI64 / 2 - 1, std::nullopt},
  };
  // In the last row kMaxI64 / 2 + 1 is 2^62, so doubling it gives 2^63, one more than the largest
  // value.
  for (const auto& c : kCases) {
    EXPECT_EQ(checked_add(c.a, c.b), c.add) << c.a << " + " << c.b;
    EXPECT_EQ(checked_sub(c.a, c.b), c.sub) << c.a << " - " << c.b;
    EXPECT_EQ(checked_mul(c.a, c.b), c.mul) << c.a << " * " << c.b;
  }
}

TEST(Checked, SaturatesShownFiguresAtTheRangeEnds) {
  EXPECT_EQ(saturating_sub(kMinI64, 1), kMinI64);
  EXPECT_EQ(saturating_sub(0, kMinI64), kMaxI64);
  EXPECT_EQ(saturating_add(kMaxI64, 1), kMaxI64);
  EXPECT_EQ(saturating_mul(kMinI64, -1), kMaxI64);
  EXPECT_EQ(saturating_mul(-3, 4), -12);
  EXPECT_EQ(narrow_i64(Int128{kMaxI64} + 1), std::nullopt);
  EXPECT_EQ(narrow_i64(Int128{kMinI64}), kMinI64);
}

TEST(Bounds, TheEndsAreInAndOneBeyondIsOut) {
  for (int64_t sign : {1, -1}) {
    EXPECT_TRUE(money_in_bounds(sign * kMaxMoneyMinor));
    EXPECT_FALSE(money_in_bounds(sign * (kMaxMoneyMinor + 1)));
    EXPECT_TRUE(qty_in_bounds(sign * kMaxQtyMilli));
    EXPECT_FALSE(qty_in_bounds(sign * (kMaxQtyMilli + 1)));
  }
  // kMinI64 has no positive counterpart, so a check that negated its input first would overflow
  // here.
  EXPECT_FALSE(money_in_bounds(kMinI64));
  EXPECT_FALSE(qty_in_bounds(kMaxI64));
}

}  // namespace
}  // namespace zelmor::base
