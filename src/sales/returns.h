// Returns: an administrator takes a whole sale back into stock. Only the ledger changes: the
// sale keeps its status and its rows, and no money movement is written; the answer says how
// much the sale's lines came to.
#pragma once

#include "api/api_router.h"
#include "api/core_state.h"
#include "catalog/product_cache.h"
#include "wire/sale_records.h"

namespace zelmor::sales {

// POST /api/returns. One snapshot of the product cache, then one write scope, in which, in
// this order:
//   1. the sale's lines, read by the id text exactly as sent (500 with the storage debug text
//      when the read fails); none: 404 "venta no encontrada";
//   2. a sale already returned, told by any movement whose key begins "ret-<sale_id>-" (one
//      written here, or received from another node): 409 "esta venta ya fue devuelta";
//   3. each line in order moves +its quantity, reason "return", key "ret-<sale_id>-<movement
//      id>", at the current store (not the sale's), whatever the unit, make-up, stock tracking
//      or the "inventory" feature; the ledger key is the product of the first cached item whose
//      id text is the line's variant id, else the variant id itself, else the fixed id (0, 0).
// All lines go back in one transaction, or none does (500 with the storage debug text).
// Answers {"lineas": lines, "ok": true, "refund_minor": the sum of the lines' totals}.
api::Reply handle_create_return(api::CoreState& core, catalog::ProductCache& products,
                                const wire::ReturnReq& req);

}  // namespace zelmor::sales
