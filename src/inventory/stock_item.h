// What the stock routes need of the catalogue: an item's ledger key found by its variant id,
// and a walk over the cached items in cache order for the outside programs' routes. The
// catalogue's cache sits above this library (the catalogue writes through it), so the
// composition root hands both in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/ids.h"

namespace zelmor::inventory {

// A catalogue item as the stock routes see it.
struct StockItem {
  api::RecordId product_id{};  // the stock-ledger and expiry-lot key
  bool track_stock = true;
  bool is_package = false;
  std::string sold_by = "piece";
  std::string name;
};

// The first cached catalogue item whose variant id equals `variant_id` (discontinued items
// count), or none. Takes the catalogue's lock alone, for the pointer to its snapshot; it comes
// after the database's in the lock order, so a caller may hold that one.
using FindStockItem = std::function<std::optional<StockItem>(const api::RecordId& variant_id)>;

// One cached item as the outside stock routes read it. The views point into the cache and
// hold only while the visit that received them runs.
struct StockEntry {
  const api::RecordId& variant_id;
  const api::RecordId& product_id;
  std::string_view sku;
  std::string_view name;
  const std::optional<std::string>& barcode;
  std::string_view sold_by;
  bool track_stock = true;
  bool discontinued = false;
  bool is_package = false;
};

// Returns false to end the walk.
using VisitStockEntry = std::function<bool(const StockEntry&)>;

// Calls `visit` with every cached item in cache order (discontinued ones included) until it
// returns false. The walk may hold the catalogue's lock, so `visit` takes no lock; never
// called with the database lock held.
using WalkStockEntries = std::function<void(const VisitStockEntry& visit)>;

// The catalogue as the stock routes reach it.
struct StockCatalog {
  FindStockItem find;
  WalkStockEntries walk;
};

}  // namespace zelmor::inventory
