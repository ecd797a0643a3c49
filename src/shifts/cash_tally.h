// The reckoning of a cash drawer at its close: the opening float and the cash that came in
// and went out, summed into the cash expected and set against the count. Built by each close
// and dropped when it ends; never stored, never sent.
//
//   CashTally tally(shift.fondo_minor);
//   tally.add(CashKind::kCashSales, cash_sales);
//   auto count = tally.finish(contado_minor);  // expected, counted, counted - expected
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::shifts {

// What an entry of the tally is, one byte each. Kinds 0, 1 and 4 add to the cash expected;
// 2, 3 and 5 take from it. The close writes 0, 1, 3 and 4 only.
enum class CashKind : uint8_t {
  kOpeningFloat = 0,
  kPaidIn = 1,  // net money movements on cash accounts, when positive
  kTakenOut = 2,
  kPaidOut = 3,    // the magnitude of those net movements, when negative
  kCashSales = 4,  // cash the sales left in the drawer
  kReturnedOut = 5,
};

struct CashEntry {
  CashKind kind = CashKind::kOpeningFloat;
  int64_t amount_minor = 0;
  std::optional<std::string> note;
};

enum class CashTallyError {
  kAlreadyClosed,  // the tally was finished before
  kOutOfRange,     // the cash expected or the difference does not fit 64 bits
};

// "AlreadyClosed", "OutOfRange".
std::string_view cash_tally_error_text(CashTallyError e);

struct CashCount {
  int64_t expected_minor = 0;
  int64_t counted_minor = 0;
  int64_t difference_minor = 0;  // counted - expected
};

class CashTally {
 public:
  // Not finished; its one entry is the opening float (kind 0, no note).
  explicit CashTally(int64_t opening_float_minor);

  // Appends the entry; kAlreadyClosed, and nothing appended, once the tally is finished.
  std::expected<void, CashTallyError> add(CashKind kind, int64_t amount_minor,
                                          std::optional<std::string> note = std::nullopt);

  // Sums the entries by their sign into the cash expected and finishes the tally. A finished
  // tally answers kAlreadyClosed; a sum or difference beyond 64 bits kOutOfRange, and the
  // tally stays open.
  std::expected<CashCount, CashTallyError> finish(int64_t counted_minor);

  const std::vector<CashEntry>& entries() const { return entries_; }
  bool finished() const { return finished_; }

 private:
  std::vector<CashEntry> entries_;
  bool finished_ = false;
};

// How a close came out, from its difference (counted - expected).
enum class ShiftOutcome { kBalanced, kOver, kShort };

ShiftOutcome shift_outcome(int64_t difference_minor);
// "cuadrado", "sobrante", "faltante".
std::string_view shift_outcome_text(ShiftOutcome outcome);

}  // namespace zelmor::shifts
