// Returns: an administrator takes a whole sale back into stock and hands back what the sale
// charged. The sale keeps its status and its rows; the cash handed back leaves the drawer as a
// money movement, so the open shift's expected cash counts it.
#pragma once

#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "api/write_scope.h"
#include "sales/sale_recording.h"
#include "wire/sale_records.h"

namespace zelmor::sales {

// POST /api/returns. One write scope, in which, in this order:
//   1. the sale's lines, read by the id text exactly as sent (500 with the storage debug text
//      when the read fails); none: 404 "venta no encontrada";
//   2. a sale already returned (its return mark, here or received from another node; movement
//      keys are never read for it, since a peer could forge one): 409 "esta venta ya fue
//      devuelta";
//   3. the sale's own movements undone: for each movement the sale wrote (its line, its
//      components; storage::list_sale_movements), the opposite delta at the same product and
//      store, reason "return", key "ret-<sale_id>-<movement id>"; and each lot that movement
//      took from gets that quantity back. What the sale did not move (an item without stock
//      tracking, a sale made with the "inventory" feature off) moves nothing now either;
//   4. the refund is the sale's total (the order discount taken off; never below 0; the sum of
//      the lines' totals when the sale row is missing); its cash part (the cash the drawer
//      kept from the sale, up to the refund) is written as an "expense" of the drawer's cash
//      account (get_drawer_account_id), key "ret-<sale_id>", under the shift open now and the
//      caller, whatever shift the sale was in;
//   5. the sale's return mark (storage::mark_sale_returned), with the refund, the caller and
//      the time.
// All of it commits in one transaction, or none does (500 with the storage debug text).
// Answers {"lineas": lines, "ok": true, "refund_minor": the refund}.
api::Reply handle_create_return(api::CoreState& core, const HoldOpenShift& hold_open_shift,
                                const std::string& user_id, const wire::ReturnReq& req);

// When this node's return of `sale_id` lost to another node's earlier one (sync apply,
// storage::ApplyContext::lost_return), both returns' movements are on every node: this node,
// and no other, takes back what its own return put back, in the apply's write scope. For each
// movement it wrote under "ret-<sale_id>-" (storage::list_own_movements_with_key_prefix), the
// opposite delta at the same product and store, reason "return", key
// "ret-dup-<that movement's id>-<movement id>"; one already taken back is skipped. These travel
// as any movement does, so every node counts the sale's stock back once. The refund stays.
api::ApiResult<void> take_back_lost_return(api::WriteScope& w, std::string_view sale_id);

}  // namespace zelmor::sales
