// The outside programs' stock routes, behind an API key: the on hand of the catalogue at the
// current store, and a movement an outside program reports, written once per operation id.
#pragma once

#include <cstdint>
#include <optional>

#include "api/api_router.h"
#include "api/core_state.h"
#include "inventory/stock_item.h"
#include "json/query_records.h"
#include "wire/stock_records.h"

namespace zelmor::inventory {

// `units` x 1000 as thousandths: rounded to the nearest integer, halves away from zero, held
// to the 64-bit range (never an undefined conversion); NaN gives 0.
int64_t units_to_milli(double units);

// GET /api/ext/stock, for a key with scope "stock:read" (else 403). The items of the catalogue
// that are not discontinued, in cache order; with `sku` only the items of exactly that SKU
// (`barcode` then not looked at), else with `barcode` only the items with exactly that barcode.
// Answers {as_of: now after the items were read, count, items: [{barcode (null when none),
// name, on_hand_milli, on_hand_units (on_hand_milli / 1000.0, always with a decimal point),
// sku, sold_by, track_stock}], location_id: the current store}. The on hand is the product
// list's figure: a kit sold from its parts shows what they make (inventory/kit_stock.h; `find`
// gives its parts). An on hand that cannot be read shows 0.
api::Reply handle_get_ext_stock(api::CoreState& core, const FindStockItem& find,
                                const WalkStockEntries& walk, const api::ApiKeyCaller& key,
                                const json::ExtStockQuery& query);

// POST /api/ext/movement, for a key with scope "movement:write" (else 403). Checks in order:
// `op_id` trimmed not empty (400 "op_id requerido"); a delta, `delta_milli` when given, else
// units_to_milli(`delta_units`) (400 "delta_milli o delta_units requerido" when neither); not
// zero (400 "cantidad cero"); the first item of the catalogue, in cache order and discontinued
// ones included, with exactly that `sku` when one is given (no other search then), else with
// exactly that `barcode` (404 "producto no encontrado por sku/barcode").
//
// Then, under one hold of the database lock: when any movement of the ledger (any store, any
// product) carries the key "eco:" + trimmed `op_id`, the operation was seen and nothing is
// written: {accepted: true, duplicate: true, on_hand_milli_after, op_id as sent}. Otherwise the
// movements at the current store, each with its outbox entry and change record, never refused
// for the stock they leave: a negative delta is an outside sale (reason "sale") taken exactly
// as a till sale of one line takes it (inventory/sold_stock.h; `find` gives each component's
// product): nothing for an item that tracks no stock, else the item or a kit's tracked
// components, each from its earliest-expiring lots, and the tracked per-line components of any
// item but a package; a positive delta is an outside return (reason "return"), its mirror: the
// same rows put back, each quantity into the lot of its product that expires last. A movement
// beyond the quantity bound (a kit's component) answers 400 "cantidad fuera de rango", nothing
// written. {accepted: true, delta_milli, on_hand_milli_after, op_id as sent, sku of the item
// found}; `on_hand_milli_after` is at the current store as the stock query shows it, 0 when
// it cannot be read. A movement
// that moves nothing (an item that tracks no stock) answers the same, its stock unchanged; with
// no movement written its op id stays unseen, so a repeat answers so again and still moves
// nothing.
// 500 with the storage debug text when the key cannot be looked up (so that a failed lookup
// never writes an operation twice) or the movement cannot be written.
api::Reply handle_create_ext_movement(api::CoreState& core, const FindStockItem& find,
                                      const WalkStockEntries& walk, const api::ApiKeyCaller& key,
                                      const wire::ExtMovementReq& req);

}  // namespace zelmor::inventory
