// Stock moved from one store to another.
#pragma once

#include "api/api_router.h"
#include "api/core_state.h"
#include "inventory/stock_item.h"
#include "wire/stock_records.h"

namespace zelmor::inventory {

// POST /api/transfers. Checks in order, the first failing one answering: `from_id` a record
// id (400 "origen inválido"), `to_id` one (400 "destino inválido"), the two different (400
// "origen y destino deben ser distintos"), at least one item (400 "nada que traspasar"); then
// per item in request order its `variant_id` a record id (400 "variant_id inválido"), an item
// of the catalogue with it (404 "producto " + `variant_id` as sent + " no existe"), a quantity
// of 1 or more (400 "cantidad inválida"). Then, under the database lock, for each product in
// order of first appearance, the sum of its items' quantities must not exceed its on hand at
// the origin (400 "stock insuficiente en la sucursal origen"), so listing a product twice
// cannot take the origin below zero. Before that, the destination must be a live store (404
// "sucursal no encontrada"), and no item may be a kit sold from its parts (400 "'<name>' es un
// kit: su stock es el de sus componentes; traspasa los componentes", inventory/kit_stock.h);
// an origin that is no store holds nothing, so the stock test refuses it.
//
// Writes, per item in order, a "transfer" movement of -quantity at the origin and one of
// +quantity at the destination ("mv-" keys, stamps (now, 0), (now, 1), ... in that order, a
// change record each), then moves the product's expiry lots with it: the quantity is taken
// from the origin's earliest-expiring lots (one stamp), and each part becomes a lot of the
// same expiry at the destination ("lot-" + the next id, one stamp each, source "traspaso");
// all in one transaction: a refusal or a failure leaves nothing. Answers
// {"items": the number of items, "ok": true}; 500 with the storage debug text when the on
// hand cannot be read or a movement cannot be written.
api::Reply handle_create_transfer(api::CoreState& core, const FindStockItem& find_item,
                                  const wire::TransferReq& req);

}  // namespace zelmor::inventory
