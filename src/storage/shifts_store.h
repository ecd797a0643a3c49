// Storage operations on the cash shifts of this till and the read-only sales figures that
// shifts, the day summary and the reports are built from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"

namespace zelmor::storage {

// A shift as stored, in the column order of every shift query. The four closing fields are
// absent while the shift is open.
struct ShiftRow {
  std::string id;
  std::string location_id;
  std::string register_id;
  std::string opened_by;
  int64_t opened_ms = 0;
  int64_t fondo_minor = 0;
  std::optional<int64_t> closed_ms;
  std::optional<int64_t> expected_minor;
  std::optional<int64_t> counted_minor;
  std::optional<int64_t> difference_minor;
  std::string status;
};

struct SaleSummaryRow {
  std::string id;
  int64_t total = 0;
  int64_t created_ms = 0;
};

struct SellerTotalRow {
  std::string user_id;
  int64_t sale_count = 0;
  int64_t total = 0;
};

struct TopProductRow {
  std::string variant_id;
  std::string name_snapshot;  // from one of the variant's lines
  int64_t qty = 0;            // thousandths
  int64_t amount = 0;         // sum of line totals
  int64_t sale_count = 0;     // distinct sales
};

struct MethodTotalRow {
  std::string method;
  int64_t sale_count = 0;  // distinct sales with a payment of the method
  int64_t amount = 0;
};

struct ClosedSalesSum {
  int64_t count = 0;
  int64_t total = 0;
};

struct VariantSalesSum {
  int64_t qty = 0;     // thousandths
  int64_t amount = 0;  // sum of line totals
};

// Maps the eleven shift columns of the current row: texts and the two integers strictly, the
// four closing fields as integer or NULL; anything else is a conversion error.
Result<ShiftRow> read_shift_row(const Statement& st);

// Inserts the shift as open with its float; the row's `status` and closing fields are ignored.
// An id already stored fails with the primary-key constraint error.
Result<void> open_shift(Database& db, const ShiftRow& shift, std::string_view tenant_id);

// Marks the shift closed with its figures, whatever its status (a second close overwrites).
// Returns whether a row changed: false when no shift has the id, so the caller never reports
// a close that stored nothing.
Result<bool> close_shift(Database& db, std::string_view id, int64_t closed_ms,
                         int64_t expected_minor, int64_t counted_minor, int64_t difference_minor);

// The open shift of the store opened last (the later-written one among equal opening times),
// or none.
Result<std::optional<ShiftRow>> get_current_shift(Database& db, std::string_view location_id);

// The store's shifts opened in [from_ms, to_ms), newest first (later-written first on ties).
Result<std::vector<ShiftRow>> list_shifts(Database& db, std::string_view location_id,
                                          int64_t from_ms, int64_t to_ms);

// The figures below cover closed, live sales created in [from_ms, to_ms). An absent store or
// user matches every store or user.

// Newest first (later-written first on ties); no limit.
Result<std::vector<SaleSummaryRow>> list_closed_sales(Database& db, int64_t from_ms, int64_t to_ms,
                                                      std::optional<std::string_view> location_id,
                                                      std::optional<std::string_view> user_id);

// One counted sale as a walk of the period hands it over; the texts are valid only during the
// call that receives them.
struct ClosedSaleView {
  std::string_view id;
  std::string_view user_id;
  int64_t total = 0;
  int64_t created_ms = 0;
};

// Hands every counted sale to `visit` in the order of list_closed_sales: one read of the
// period in its index's order, from which a caller takes its list, totals and sellers at once.
Result<void> visit_closed_sales(Database& db, int64_t from_ms, int64_t to_ms,
                                std::optional<std::string_view> location_id,
                                const std::function<void(const ClosedSaleView&)>& visit);

// Sale count and sum of totals; zeros when nothing matches.
Result<ClosedSalesSum> sum_closed_sales(Database& db, int64_t from_ms, int64_t to_ms,
                                        std::optional<std::string_view> location_id,
                                        std::optional<std::string_view> user_id);

// One row per seller, largest sum first (ties by user id).
Result<std::vector<SellerTotalRow>> sum_sales_by_user(Database& db, int64_t from_ms, int64_t to_ms,
                                                      std::optional<std::string_view> location_id);

// One row per sold variant, largest quantity first (ties by variant id); sales without a store
// count for every store.
Result<std::vector<TopProductRow>> list_top_products(Database& db, int64_t from_ms, int64_t to_ms,
                                                     std::string_view location_id);

// Quantity and amount of the variant's lines in the window, over sales of any status (a voided
// sale counts too), live or not, at the store or without one, but not returned (the reports
// net returned sales out); zeros when none.
Result<VariantSalesSum> sum_variant_sales(Database& db, std::string_view variant_id,
                                          int64_t from_ms, int64_t to_ms,
                                          std::string_view location_id);

// Cash the drawer kept from sales: over sales with at least one cash payment, the sum of
// max(total - non-cash payments, 0). Cash handed back as change never counts. 0 when none.
Result<int64_t> sum_cash_sales(Database& db, int64_t from_ms, int64_t to_ms,
                               std::optional<std::string_view> location_id);

// One row per payment method, largest amount first (ties by method). A cash payment counts the
// sale's cash part as in sum_cash_sales; any other payment its amount.
Result<std::vector<MethodTotalRow>> sum_payments_by_method(
    Database& db, int64_t from_ms, int64_t to_ms, std::optional<std::string_view> location_id);

// The same two figures for one shift's drawer: the counted sales that carry the shift's id,
// whatever their times (a clock set back during the shift stamps sales before its opening)
// and at whatever store. Every node's default store has the same id, so a store's figures
// would also count the sales other tills synced here; a shift's never do.
Result<int64_t> sum_shift_cash_sales(Database& db, std::string_view shift_id);
Result<std::vector<MethodTotalRow>> sum_shift_payments_by_method(Database& db,
                                                                 std::string_view shift_id);

// What a whole-sale return hands back: the sale's total (held at 0 from below) and the part of
// it the drawer kept in cash, as sum_cash_sales counts it (0 without a cash payment), over the
// sale row whatever its status or deletion; none when no sale row has the id.
struct SaleRefundRow {
  int64_t total_minor = 0;
  int64_t cash_minor = 0;
};
Result<std::optional<SaleRefundRow>> get_sale_refund(Database& db, std::string_view sale_id);

}  // namespace zelmor::storage
