// The rotation report: what sold in a period, best sellers first, and the catalogue items
// that did not sell, with the stock they tie up valued at the sale price.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/ids.h"
#include "json/query_records.h"

namespace zelmor::shifts {

// A catalogue item as the report sees it.
struct RotationItem {
  api::RecordId id{};          // variant id
  api::RecordId product_id{};  // stock-ledger key
  std::string name;
  std::optional<std::string> emoji;
  std::string sold_by = "piece";
  int64_t price_minor = 0;
  bool discontinued = false;
  bool is_supply = false;
  bool track_stock = true;
  bool is_package = false;
};

// A copy of the cached catalogue in its order, taken under the catalogue's lock alone (the
// catalogue sits beside this library, so the composition root hands the copy in). Never
// called with the database lock held.
using CatalogSnapshot = std::function<std::vector<RotationItem>()>;

// Whether `item` belongs among the unsold: neither discontinued nor a supply, and its variant
// id text not in `sold`.
bool is_unsold_item(const std::unordered_set<std::string>& sold, const RotationItem& item);

// GET /api/reports/rotation: {dead, from_ms, period, sold, to_ms}. The period is "month" when
// absent (any other unknown text "today"). `sold`: the current store's variants sold in the
// window (sales without a store count everywhere), with the matching item's emoji and unit of
// sale ("piece", null emoji, when no item matches) and what of them came back with returned
// sales (wire::rotation_sold_view), largest quantity net of returns first (equal nets by
// quantity, then variant id). `dead`: in catalogue order, each unsold item (none of it left
// sold in the window once returns are taken off) {emoji, name, sold_by, stock_milli,
// stock_value_minor, variant_id}, its stock at the current store (0 when unreadable) valued stock x
// price / 1000 truncated, whatever its sign. A kit sold from its parts (inventory/kit_stock.h) is
// left out: it holds no stock of its own, and what its parts could make of it is their stock,
// which their own rows already show and value. A sum of the sold rows that cannot be read is the
// 500 of shifts/figures.h.
api::Reply handle_get_rotation_report(api::CoreState& core, const CatalogSnapshot& catalog,
                                      const json::PeriodQuery& query);

}  // namespace zelmor::shifts
