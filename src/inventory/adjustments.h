// The stock keeper's two routes: a manual stock change of one item at the current store, and
// the latest movements of that store.
#pragma once

#include "api/api_router.h"
#include "api/core_state.h"
#include "inventory/stock_item.h"
#include "wire/stock_records.h"

namespace zelmor::inventory {

// POST /api/inventory/adjust. Checks in order, the first failing one answering: `variant_id`
// a record id (400 "variant_id inválido"); an item of the catalogue with it (404 "producto no
// existe"); the change (`delta_milli` when given, else `delta_units` x 1000) in 64 bits (400
// "cantidad inválida") and not zero (400 "cantidad cero"); then, under the database lock, an
// item that is no kit sold from its parts (400 "'<name>' es un kit: su stock es el de sus
// componentes; ajusta los componentes", inventory/kit_stock.h), the on hand plus the change in 64
// bits (400 "cantidad inválida") and not below zero (400 "no puede dejar stock negativo"). A
// refusal writes nothing. Writes one "adj-" movement: reason "restock" for an increase, and for a
// decrease too when `reason` is exactly "restock", else "adjustment"; an increase with `expires_ms`
// of 1 or more also opens an expiry lot ("lot-" + the request's third id, source "entrada"), whose
// own failure is dropped; a decrease takes its quantity from the product's lots, earliest expiry
// first (inventory/sold_stock.h), so the lots never hold more than the stock on hand. The current
// store is read once, for the check and every write. Answers {"stock_units": the new on hand /
// 1000, "variant_id": as sent}; 500 with the storage debug text when the ledger cannot be read or
// written.
api::Reply handle_adjust_inventory(api::CoreState& core, const FindStockItem& find_item,
                                   const wire::AdjustReq& req);

// GET /api/inventory/movements: the 100 newest live movements of the current store (newest
// `created_ms` first, equal times latest stored first), each {created_ms, delta_milli, name,
// reason}, the name that of a live catalogue item with the movement's product id ("" when
// none). A failed read answers an empty list.
api::Reply handle_list_inventory_movements(api::CoreState& core);

}  // namespace zelmor::inventory
