// The stock one sold line takes, shared by the till's sale and an outside program's sale so
// that both move exactly the same rows: an item that tracks no stock takes nothing; a package,
// or an item without components per quantity, takes its own product from its earliest-expiring
// lots; a kit (components per quantity) takes each tracked component quantity x its quantity
// / 1000 (toward zero, moved when at least 1), each from its lots; and any item but a package
// takes each tracked per-line component its own quantity once (no lots). An outside program's
// return puts back, through the same rules, exactly what a sale of its quantity takes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "api/error.h"
#include "api/ids.h"
#include "api/write_scope.h"
#include "inventory/stock_writer.h"

namespace zelmor::inventory {

// A sold item as the stock taking reads it.
struct SoldItem {
  api::RecordId variant_id{};  // its recipe's key
  api::RecordId product_id{};  // its own stock-ledger key
  bool track_stock = true;
  bool is_package = false;
};

// The stock-ledger key of a recipe's component by its variant id text, when the catalogue has
// it and it tracks its stock; none otherwise (the component is then left alone).
using FindTrackedComponent =
    std::function<std::optional<api::RecordId>(std::string_view component_variant_id)>;

// Which way the stock of a sold line goes.
enum class SoldWay {
  kTake,     // a sale: reason "sale", out of the earliest-expiring lots
  kPutBack,  // a return of what a sale of that quantity took: reason "return", into a lot
};

// Moves the stock of `qty_milli` (positive) of `item` at `store`, every movement under `key`.
// A movement beyond the quantity bound every node applies (base/bounds.h) answers 400
// "cantidad fuera de rango"; a movement that cannot be written or a recipe that cannot be read
// answers 500. Either way the caller's scope then rolls back whatever was moved.
api::ApiResult<void> move_sold_stock(api::WriteScope& w, const MovementKey& key,
                                     const SoldItem& item, const api::RecordId& store,
                                     int64_t qty_milli, const FindTrackedComponent& component,
                                     SoldWay way);

// Takes `qty_milli` out of the product's lots at the store, earliest expiry first, noting what
// each lot gave under `movement` when there is one (so that undoing it gives that back). Lots
// only inform the expiry alerts: a failure is dropped unless the engine rolled the scope's
// transaction back.
api::ApiResult<void> take_from_lots(api::WriteScope& w,
                                    const std::optional<api::RecordId>& movement,
                                    const api::RecordId& product_id, const api::RecordId& store,
                                    int64_t qty_milli);

}  // namespace zelmor::inventory
