// The drawer reckoning: the sign of each kind, a finished tally refusing more, and sums that
// do not fit 64 bits refused instead of wrapped.
#include "shifts/cash_tally.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelmor::shifts {
namespace {

// Checks a tally that starts from a float, takes amounts through add with the sign set by their
// kind, and is closed by finish, which returns the expected cash, the counted cash and the counted
// less the expected. A finish that succeeds closes the tally for good, while one refused for range
// leaves it open. The sign of the resulting difference is then turned into the text of the
// outcome.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(CashTally, KindsZeroOneAndFourAddTheOthersTakeAway) {
  CashTally tally(50000);
  ASSERT_TRUE(tally.add(CashKind::kCashSales, 7000));
  ASSERT_TRUE(tally.add(CashKind::kPaidIn, 300));
  ASSERT_TRUE(tally.add(CashKind::kPaidOut, 800));
  ASSERT_TRUE(tally.add(CashKind::kTakenOut, 20));
  ASSERT_TRUE(tally.add(CashKind::kReturnedOut, 1, "nota"));
  auto count = tally.finish(56000);
  ASSERT_TRUE(count);
  // 50000 + 7000 + 300 - 800 - 20 - 1 = 56479, so a count of 56000 is 479 short.
  EXPECT_EQ(count->expected_minor, 56479);
  EXPECT_EQ(count->counted_minor, 56000);
  EXPECT_EQ(count->difference_minor, -479);
  EXPECT_EQ(tally.entries().front().kind, CashKind::kOpeningFloat);
  // The float is an entry of its own, ahead of the five added.
  EXPECT_EQ(tally.entries().size(), 6u);
}

TEST(CashTally, AFinishedTallyTakesNothingMore) {
  CashTally tally(100);
  ASSERT_TRUE(tally.finish(100));
  EXPECT_TRUE(tally.finished());
  EXPECT_EQ(tally.add(CashKind::kCashSales, 5).error(), CashTallyError::kAlreadyClosed);
  EXPECT_EQ(tally.finish(100).error(), CashTallyError::kAlreadyClosed);
  // Neither the refused add nor the finish itself leaves an entry; only the float is there.
  EXPECT_EQ(tally.entries().size(), 1u);
  EXPECT_EQ(cash_tally_error_text(CashTallyError::kAlreadyClosed), "AlreadyClosed");
}

TEST(CashTally, SumsBeyondSixtyFourBitsAreRefusedAndTheTallyStaysOpen) {
  const struct {
    int64_t fondo;
    CashKind kind;
    int64_t amount;
    int64_t counted;
    bool fits;
  } kCases[] = {
      {kMax, CashKind::kCashSales, 1, 0, false},   // expected kMax + 1
      {kMax, CashKind::kPaidOut, kMax, 0, true},   // beyond on the way, back inside by the end
      {0, CashKind::kPaidOut, kMax, kMin, true},   // kMin - (-kMax) = -1
      {0, CashKind::kPaidOut, kMax, kMax, false},  // kMax - (-kMax)
      {0, CashKind::kCashSales, 1, kMin, false},   // kMin - 1
      {-1, CashKind::kCashSales, 0, kMax, false},  // kMax + 1
  };
  for (const auto& c : kCases) {
    CashTally tally(c.fondo);
    // The add is accepted even where the sum will not fit: the range is judged in finish, for the
    // expected cash and for the difference.
    ASSERT_TRUE(tally.add(c.kind, c.amount));
    auto count = tally.finish(c.counted);
    EXPECT_EQ(count.has_value(), c.fits) << c.fondo << " " << c.amount << " " << c.counted;
    EXPECT_EQ(tally.finished(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(count.error(), CashTallyError::kOutOfRange);
    }
  }
}

TEST(ShiftOutcome, TheSignOfTheDifferenceNamesTheClose) {
  EXPECT_EQ(shift_outcome_text(shift_outcome(0)), "cuadrado");
  EXPECT_EQ(shift_outcome_text(shift_outcome(1)), "sobrante");
  EXPECT_EQ(shift_outcome_text(shift_outcome(-1)), "faltante");
  // The lowest value has no positive counterpart in 64 bits, so the outcome has to come from the
  // sign alone, without negating.
  EXPECT_EQ(shift_outcome_text(shift_outcome(kMin)), "faltante");
}

}  // namespace
}  // namespace zelmor::shifts
