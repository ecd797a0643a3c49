// The drawer reckoning.
#include "shifts/cash_tally.h"

#include <utility>

#include "base/checked.h"

namespace zelmor::shifts {

namespace {

// The switch has no default, so a compiler that warns on unhandled enumerators will point here
// when a kind is added. Until it is listed, a new kind falls through to false and is subtracted.
bool adds(CashKind kind) {
  switch (kind) {
    case CashKind::kOpeningFloat:
    case CashKind::kPaidIn:
    case CashKind::kCashSales:
      return true;
    case CashKind::kTakenOut:
    case CashKind::kPaidOut:
    case CashKind::kReturnedOut:
      break;
  }
  return false;
}

}  // namespace

std::string_view cash_tally_error_text(CashTallyError e) {
  switch (e) {
    case CashTallyError::kAlreadyClosed:
      return "AlreadyClosed";
    case CashTallyError::kOutOfRange:
      break;
  }
  return "OutOfRange";
}

CashTally::CashTally(int64_t opening_float_minor) {
  entries_.push_back({CashKind::kOpeningFloat, opening_float_minor, std::nullopt});
}

std::expected<void, CashTallyError> CashTally::add(CashKind kind, int64_t amount_minor,
                                                   std::optional<std::string> note) {
  // Checked before the push, so the entries of a finished tally stay the ones its count was made
  // from.
  if (finished_) return std::unexpected(CashTallyError::kAlreadyClosed);
  entries_.push_back({kind, amount_minor, std::move(note)});
  return {};
}

std::expected<CashCount, CashTallyError> CashTally::finish(int64_t counted_minor) {
  if (finished_) return std::unexpected(CashTallyError::kAlreadyClosed);
  // Each entry is within 64 bits, so no 128-bit sum of them can overflow; the
  // result is stored, so it must fit, never be held to the range.
  base::Int128 expected = 0;
  for (const CashEntry& e : entries_) {
    // The amount is widened before it is negated, because the lowest 64-bit value has no 64-bit
    // negative. A float of 50000, sales of 120000 and 30000 paid out give 140000. The sign comes
    // from the kind alone, so outgoing amounts are given as magnitudes.
    expected += adds(e.kind) ? base::Int128{e.amount_minor} : -base::Int128{e.amount_minor};
  }
  std::optional<int64_t> kept = base::narrow_i64(expected);
  if (!kept) return std::unexpected(CashTallyError::kOutOfRange);
  // Both operands fit here, yet their difference may not: 1 less the lowest 64-bit value
  // overflows.
  std::optional<int64_t> difference = base::checked_sub(counted_minor, *kept);
  if (!difference) return std::unexpected(CashTallyError::kOutOfRange);
  // Set only once both checks have passed, so after kOutOfRange more entries can be added and
  // finish called again.
  finished_ = true;
  return CashCount{*kept, counted_minor, *difference};
}

ShiftOutcome shift_outcome(int64_t difference_minor) {
  if (difference_minor > 0) return ShiftOutcome::kOver;
  if (difference_minor < 0) return ShiftOutcome::kShort;
  return ShiftOutcome::kBalanced;
}

std::string_view shift_outcome_text(ShiftOutcome outcome) {
  switch (outcome) {
    case ShiftOutcome::kBalanced:
      return "cuadrado";
    case ShiftOutcome::kOver:
      break;
    case ShiftOutcome::kShort:
      return "faltante";
  }
  return "sobrante";
}

}  // namespace zelmor::shifts
