// The stock one sold line takes, shared by the till's sale and an outside program's sale so
// that both move exactly the same rows: an item that tracks no stock takes nothing; a package,
// or an item without components per quantity, takes its own product from its earliest-expiring
// lots; a kit (components per quantity) takes each tracked component quantity x its quantity
// / 1000 (toward zero, moved when at least 1), each from its lots; and any item but a package
// takes each tracked per-line component its own quantity once (no lots).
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

// Takes the stock of `qty_milli` (positive) of `item` at `store`, every movement a sale's
// (reason "sale") under `key`. A component quantity beyond 64 bits answers 400 `bad_qty`; a
// movement that cannot be written or a recipe that cannot be read answers 500, and the
// caller's scope then rolls back whatever was moved.
api::ApiResult<void> take_sold_stock(api::WriteScope& w, const MovementKey& key,
                                     const SoldItem& item, const api::RecordId& store,
                                     int64_t qty_milli, const FindTrackedComponent& component,
                                     std::string_view bad_qty);

}  // namespace zelmor::inventory
