// What the stock routes need of the catalogue: an item's ledger key, found by its variant id.
// The catalogue's cache sits above this library (the catalogue writes through it), so the
// composition root hands the lookup in.
#pragma once

#include <functional>
#include <optional>

#include "api/ids.h"

namespace zelmor::inventory {

// A catalogue item as the stock routes see it.
struct StockItem {
  api::RecordId product_id{};  // the stock-ledger and expiry-lot key
};

// The first cached catalogue item whose variant id equals `variant_id` (discontinued items
// count), or none. Takes the catalogue's lock alone; never called with the database lock held.
using FindStockItem = std::function<std::optional<StockItem>(const api::RecordId& variant_id)>;

}  // namespace zelmor::inventory
