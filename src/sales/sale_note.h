// The sale note: a printable summary of one recorded sale computed from what is stored (the
// business block, a folio, the date, the customer, the lines and payments, and the total split
// into subtotal and tax). Nothing is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "storage/sales_store.h"

namespace zelmor::sales {

// The note's folio: the receipt's (sale_folio, "A-" and the id base in decimal) for an id
// text that is a record id. Any other text keeps the older note folio (legacy_note_folio).
std::string note_folio(std::string_view sale_id);

// The ASCII letters and digits of `sale_id` in order, the first 4 skipped, the next 8 (fewer
// when there are fewer) in upper case: "0190f3a2-5b7c-..." gives "F3A25B7C".
std::string legacy_note_folio(std::string_view sale_id);

// The note's figures, from the stored lines and total: the tax is split line by line as
// settlement splits it (included_tax_base of each line's total at 16 %), so subtotal + tax =
// total and the note, the receipt and the sale's answer show the same figures. The lines of a
// sale recorded before its order discount was spread over them add up to more than its total:
// that rest is spread over them first (spread_order_discount). The discount is the lines at
// quantity times price less the total (line and order discounts alike). Without lines (none
// could be read), the total split as one amount and no discount.
struct NoteSplit {
  int64_t subtotal_minor = 0;
  int64_t tax_minor = 0;
  int64_t discount_minor = 0;
  friend bool operator==(const NoteSplit&, const NoteSplit&) = default;
};
NoteSplit note_split(std::span<const storage::ReceiptLineRow> lines, int64_t total_minor);

// GET /api/sales/:id/note, the id text exactly as sent: {business: {address, branch, name,
// phone, rfc}, created_ms, customer, discount_minor, folio, lines, payments, return_notice,
// sale_id, subtotal_minor, tax_minor, total_minor}; return_notice, not on the printed note, is
// null unless this node's return of the sale lost to another node's earlier one
// (sync::lost_return_notice). Each line's `line_total_minor` is its quantity at
// its unit price before discounts, and `discount_minor` every discount of the sale (line and
// order), so the lines less the discount are the total. 404 "venta no encontrada" when no live
// sale has the id;
// 500 with the storage debug text when the sale cannot be read; lines or payments that cannot be
// read are answered empty.
api::Reply handle_sale_note(api::CoreState& core, std::string_view sale_id);

}  // namespace zelmor::sales
