// The sale note: a printable summary of one recorded sale computed from what is stored (the
// business block, a folio, the date, the customer, the lines and payments, and the total split
// into subtotal and tax). Nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"

namespace zelmor::sales {

// The note's folio: the ASCII letters and digits of `sale_id` in order, the first 4 skipped,
// the next 8 (fewer when there are fewer) in upper case. For an id "0190f3a2-5b7c-..." it is
// "F3A25B7C".
std::string note_folio(std::string_view sale_id);

// The subtotal of a tax-inclusive total at the fixed 16 %: total x 100 / 116 toward zero (on
// 128 bits); the tax is the total minus it.
int64_t note_subtotal(int64_t total_minor);

// GET /api/sales/:id/note, the id text exactly as sent: {business: {address, branch, name,
// phone, rfc}, created_ms, customer, folio, lines, payments, sale_id, subtotal_minor,
// tax_minor, total_minor}. 404 "venta no encontrada" when no live sale has the id; 500 with
// the storage debug text when the sale cannot be read; lines or payments that cannot be read
// are answered empty.
api::Reply handle_sale_note(api::CoreState& core, std::string_view sale_id);

}  // namespace zelmor::sales
