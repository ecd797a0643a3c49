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

// The note's folio: the ASCII letters and digits of `sale_id` in order, the first 4 skipped,
// the next 8 (fewer when there are fewer) in upper case. For an id "0190f3a2-5b7c-..." it is
// "F3A25B7C".
std::string note_folio(std::string_view sale_id);

// The note's subtotal and tax: the sale's own split, line by line as settlement made it
// (included_tax_base of each stored line total at 16 %), so the note, the receipt and the
// sale's answer show the same figures. An order discount lowers neither: subtotal + tax is the
// lines' sum, the total that less the discount. Without lines (none could be read), the total
// split as one amount.
struct NoteSplit {
  int64_t subtotal_minor = 0;
  int64_t tax_minor = 0;
  friend bool operator==(const NoteSplit&, const NoteSplit&) = default;
};
NoteSplit note_split(std::span<const storage::ReceiptLineRow> lines, int64_t total_minor);

// GET /api/sales/:id/note, the id text exactly as sent: {business: {address, branch, name,
// phone, rfc}, created_ms, customer, folio, lines, payments, sale_id, subtotal_minor,
// tax_minor, total_minor}. 404 "venta no encontrada" when no live sale has the id; 500 with
// the storage debug text when the sale cannot be read; lines or payments that cannot be read
// are answered empty.
api::Reply handle_sale_note(api::CoreState& core, std::string_view sale_id);

}  // namespace zelmor::sales
