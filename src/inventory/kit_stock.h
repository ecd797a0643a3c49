// The stock of a kit sold from its parts: one figure for the product list (and so the till's
// cards), the product sheet and the outside stock routes, and the rule that such a kit's own
// ledger is never adjusted or moved.
//
// A kit sold from its parts tracks its stock, is no package and has at least one part taken
// per quantity sold: a sale takes those parts (inventory/sold_stock.h) and never the kit's own
// ledger. Its figure is what its parts make: the fewest kits any part taken per quantity makes
// from its on hand (none below zero), whole kits for a kit sold by the piece or the box,
// thousandths of one for a kit sold by weight or volume. A part taken once per sale line (the
// bag), a part that tracks no stock or is missing, and a part that is itself sold from its
// parts (a sale takes its own ledger, which its figure is not) set no count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "api/core_state.h"
#include "api/error.h"
#include "api/ids.h"
#include "api/write_scope.h"
#include "inventory/stock_item.h"
#include "storage/database.h"
#include "storage/list_figures.h"

namespace zelmor::inventory {

// Whether an item with this recipe sells from its parts (above).
bool sells_from_parts(bool track_stock, bool is_package,
                      std::span<const storage::RecipePart> recipe);

// One part of a kit as its figure weighs it.
struct KitPart {
  int64_t qty_milli = 0;  // per unit of the kit
  bool per_line = false;  // taken once per sale line
  // Its on hand, when its stock sets the count; none for a part that sets none (above).
  std::optional<int64_t> on_hand;
};

// The kit's figure in thousandths of the kit (above); none when no part sets a count, and the
// kit then shows its own ledger.
std::optional<int64_t> kit_figure(std::string_view sold_by, std::span<const KitPart> parts);

// The live component rows of `variant`: the held ones (storage/list_figures.h), or read from
// `db` while they are not held.
storage::Result<std::vector<storage::RecipePart>> recipe_parts(api::CoreState& core,
                                                               storage::Database& db,
                                                               const api::RecordId& variant);

// The on hand `item` (variant `variant`) shows at `store`: its kit figure when it sells from
// its parts and one sets a count, else its own ledger's. Parts are found with `find`; on
// hands are read from the held figures, or inside `w` (what it wrote included) with the
// scope's overload. A failed read is the storage failure.
api::ApiResult<int64_t> shown_on_hand(api::CoreState& core, storage::Database& db,
                                      const FindStockItem& find, const api::RecordId& variant,
                                      const StockItem& item, const api::RecordId& store);
api::ApiResult<int64_t> shown_on_hand(api::WriteScope& w, const FindStockItem& find,
                                      const api::RecordId& variant, const StockItem& item,
                                      const api::RecordId& store);

// Whether `item` (variant `variant`) sells from its parts, by its recipe as recipe_parts
// reads it.
storage::Result<bool> sells_from_parts(api::CoreState& core, storage::Database& db,
                                       const api::RecordId& variant, const StockItem& item);

// Inside `w`: 400 "«<name>» es un kit: su stock es el de sus componentes; <what> los
// componentes" when `item` sells from its parts (its own ledger is then never written), none
// otherwise; 500 when its recipe cannot be read.
api::ApiResult<void> refuse_kit(api::WriteScope& w, const api::RecordId& variant,
                                const StockItem& item, std::string_view what);

}  // namespace zelmor::inventory
