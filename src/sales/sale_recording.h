// Sale recording: `POST /api/sales` from the cart to the stored sale, its stock movements, its
// change records and its receipt.
//
//   sales::SaleServices services{core, products, open_shift};
//   api::ApiResult<wire::SaleView> view = sales::create_sale(services, user, req);
//
// All of a sale's writes (stock movements with their outbox rows and change records, expiry
// lot consumption, the sale with its lines and payments, the sale's change record) go into one
// transaction of the request's write scope: a failure anywhere leaves nothing of the sale, no
// stock taken and nothing to replicate.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "api/ids.h"
#include "catalog/product_cache.h"
#include "wire/sale_records.h"
#include "wire/views.h"

namespace zelmor::sales {

// The id of the cash shift open at this till (none when no shift is open), with the shift slot
// held until `hold` is dropped: a shift cannot close between a sale reading its id and the
// sale's commit, so its close counts every sale that names it. The composition root hands it in.
struct HeldShift {
  std::optional<api::RecordId> id;
  std::shared_ptr<void> hold;
};
using HoldOpenShift = std::function<HeldShift()>;

// What a sale uses of the server state.
struct SaleServices {
  api::CoreState& core;
  catalog::ProductCache& products;
  const HoldOpenShift& hold_open_shift;
};

// Rings up one sale and answers its view as JSON text. Checks and steps in this order, the
// first failure answering and nothing after it running:
//   1. no item: 400 "carrito vacío"; an `idempotency_key` that is not 1 to 64 printable ASCII
//      characters: 400 "idempotency_key inválido: de 1 a 64 caracteres ASCII imprimibles";
//      one blank after trimming: 400 "idempotency_key inválido: no puede ir en blanco";
//   2. the catalogue: one snapshot of the product cache for the whole sale;
//   3. each item in order: `variant_id` a record id in any accepted form (400 "variant_id
//      inválido"); an item of the snapshot with that id, the first in cache order, discontinued
//      or not (404 "producto <variant_id as sent> no existe"); the quantity `qty_milli` when
//      given, else `qty` x 1000, at least 1 (400 "cantidad inválida"); one line per item, priced
//      from the catalogue, sold from the current store (read once, for every line and the sale);
//   4. the ids: the fixed tenant, this node's id as register (fixed id 2 when it is no id), the
//      open shift (fixed id 3 when none), the user's id (fixed id 4 when it is no id);
//   5. the write scope: the request's id base (the folio is "A-" + base), clock and `now`; with
//      a key, the sale recorded here under it: another user's gives 409 "Esta venta ya se
//      registró (folio A-…, $100.00) con otro usuario" (its folio and total, nothing else);
//      the caller's own, the stored answer of that sale when the request asks for the same
//      (cart, payments, cash received, discount and customer), else 409 "esa venta ya se
//      registró con otros datos"; either way nothing is written; then, for a sale
//      that says `require_shift` while no shift is open, 409 "no hay turno abierto", nothing
//      written;
//   6. the rules active at `now` (none when the read fails) run through the promotion engine;
//   7. the subtotal; the order discount `discount_minor` held to [0, subtotal];
//   8. payments: each method exactly "cash", "card", "transfer" or "other" (400 "método de pago
//      desconocido: <method as sent>"), each amount at least 1 (400 "monto de pago inválido"),
//      references trimmed (empty: none), merged per method in order of first appearance (the
//      first reference kept); card, transfer and other above the amount due are refused (400
//      "los pagos con tarjeta/transferencia no pueden exceder el total (el cambio solo puede
//      darse en efectivo)"); without payments, one cash payment of `cash_received_minor`; all
//      of them below the amount due: 400 "los pagos no cubren el total";
//   9. settlement (sales/settlement.h);
//  10. the customer's name, when `customer_id` is given and not empty (500 when the read fails);
//  11. with the "inventory" feature on, stock per line in order, gift lines included: nothing for
//      an item that does not track stock; a package, or an item without per-quantity
//      components, moves its own product by -quantity and consumes that much of its earliest
//      expiring lots; otherwise each tracked per-quantity component moves by -(quantity x its
//      quantity / 1000, toward zero) when that is at least 1, and its lots are consumed alike;
//      a non-package's tracked per-line components each move by -their quantity (at least 1);
//  12. the sale with its lines and payments (its `idempotency_key` the caller's key, else its
//      id), then its "sale" change record; then the receipt (sales/receipt.h sale_receipt) and
//      the answer, which a keyed sale keeps in the same transaction.
// Ids and stamps are drawn in order: settlement (sale, lines, payments), then each movement (two
// ids, one stamp), and one stamp per lot consumption. Storage failures answer 500 with the
// storage debug text and roll the whole sale back; so does an engine-side rollback of a write
// whose own failure is dropped (a lot consumption, a change record).
api::ApiResult<std::string> create_sale(const SaleServices& services, const api::AuthUser& user,
                                        const wire::SaleReq& req);

// POST /api/sales: create_sale's view as JSON, or its refusal.
api::Reply handle_create_sale(const SaleServices& services, const api::AuthUser& user,
                              const wire::SaleReq& req);

// POST /api/sales/receipt: the receipt of the sale recorded here under `idempotency_key`, the
// caller's own or else another user's (as create_sale finds it), for whoever holds the key: a
// charge the page kept and the next cashier confirmed, reprinted at the till. Answers
// {"folio", "sale_id", "ticket"} as that sale's answer gave them; 404 "no hay venta registrada
// con esa clave" when there is none; 500 when the read fails or the kept answer does not read.
api::Reply handle_sale_receipt(api::CoreState& core, const api::AuthUser& user,
                               const wire::SaleReceiptReq& req);

}  // namespace zelmor::sales
