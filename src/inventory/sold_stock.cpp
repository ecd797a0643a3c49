// The stock a sold line takes, for the till and for outside programs alike.
#include "inventory/sold_stock.h"

#include <string>
#include <utility>
#include <vector>

#include "api/core_state.h"
#include "api/hlc.h"
#include "base/bounds.h"
#include "base/checked.h"
#include "storage/catalog_store.h"
#include "storage/stock_store.h"

namespace zelmor::inventory {

namespace {

// Writes one movement of `qty_milli` (positive) of `product_id` at `store`, out for a sale and
// in for a return; answers its id. Beyond the quantity bound no node would take the movement:
// refused, so that stock never diverges between nodes.
api::ApiResult<api::RecordId> move_stock(api::WriteScope& w, const MovementKey& key,
                                         const api::RecordId& product_id,
                                         const api::RecordId& store, int64_t qty_milli,
                                         SoldWay way) {
  if (!base::qty_in_bounds(qty_milli)) return api::bad_request(base::kQtyOutOfBoundsText);
  const bool take = way == SoldWay::kTake;
  auto moved = record_inventory_movement(
      w, product_id, store, take ? -qty_milli : qty_milli,
      take ? storage::MovementReason::kSale : storage::MovementReason::kReturn, key);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return moved->id;
}

// A return's quantity goes back into the product's lot at the store that expires last, the
// one a sale takes from last; a product without lots there keeps none.
api::ApiResult<void> put_back_into_lot(api::WriteScope& w, const api::RecordId& product_id,
                                       const api::RecordId& store, int64_t qty_milli) {
  auto given = storage::give_back_latest_lot(w.db(), api::id_text(product_id), api::id_text(store),
                                             qty_milli, api::format_hlc(w.tick()));
  return w.best_effort(given, "the ledger, not the lots, holds the stock");
}

// What a line's own product or a per-quantity component does with its lots.
api::ApiResult<void> follow_lots(api::WriteScope& w, const std::optional<api::RecordId>& movement,
                                 const api::RecordId& product_id, const api::RecordId& store,
                                 int64_t qty_milli, SoldWay way) {
  if (way == SoldWay::kTake) return take_from_lots(w, movement, product_id, store, qty_milli);
  if (!movement) return {};
  return put_back_into_lot(w, product_id, store, qty_milli);
}

}  // namespace

// The held figures, when known, say whether the product has an open lot there at all: the
// writers that call this write no lot first, so what was committed is what the scope sees.
api::ApiResult<void> take_from_lots(api::WriteScope& w,
                                    const std::optional<api::RecordId>& movement,
                                    const api::RecordId& product_id, const api::RecordId& store,
                                    int64_t qty_milli) {
  const api::ClockStamp tick = w.tick();
  std::string product = api::id_text(product_id);
  std::string store_text = api::id_text(store);
  auto held = w.core().list_figures.held_expiry(store_text, {product});
  if (held && !held->front()) return {};
  auto taken =
      storage::take_lots_fefo(w.db(), product, store_text, qty_milli, api::format_hlc(tick));
  if (taken && movement) {
    auto noted = storage::record_lot_takes(w.db(), api::id_text(*movement), *taken);
    return w.best_effort(noted, "a return then leaves those lots as they are");
  }
  return w.best_effort(taken, "the ledger, not the lots, holds the stock");
}

namespace {

// The variant's recipe; not read when the held figures say it has none.
storage::Result<std::vector<storage::ComponentRow>> recipe_of(api::WriteScope& w,
                                                              const api::RecordId& variant) {
  std::string text = api::id_text(variant);
  auto held = w.core().list_figures.held_components({text});
  if (held && held->front() == 0) return std::vector<storage::ComponentRow>{};
  return storage::list_components(w.db(), text);
}

}  // namespace

api::ApiResult<void> move_sold_stock(api::WriteScope& w, const MovementKey& key,
                                     const SoldItem& item, const api::RecordId& store,
                                     int64_t qty_milli, const FindTrackedComponent& component,
                                     SoldWay way) {
  if (!item.track_stock) return {};

  auto rows = recipe_of(w, item.variant_id);
  if (!rows) return api::storage_failure(rows.error());
  std::vector<const storage::ComponentRow*> per_qty;
  std::vector<const storage::ComponentRow*> per_line;
  for (const storage::ComponentRow& row : *rows) {
    (row.per_line ? per_line : per_qty).push_back(&row);
  }

  if (item.is_package || per_qty.empty()) {
    auto moved = move_stock(w, key, item.product_id, store, qty_milli, way);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (auto r = follow_lots(w, *moved, item.product_id, store, qty_milli, way); !r) return r;
  } else {
    for (const storage::ComponentRow* row : per_qty) {
      const std::optional<api::RecordId> product = component(row->component_variant_id);
      if (!product) continue;
      // Toward zero from the 128-bit product. A quantity beyond 64 bits would wrap in the
      // ledger: the sale is refused instead (and rolled back whole).
      const std::optional<int64_t> q =
          base::narrow_i64(base::Int128{qty_milli} * row->qty_milli / 1000);
      if (!q) return api::bad_request(base::kQtyOutOfBoundsText);
      std::optional<api::RecordId> moved;
      if (*q >= 1) {
        auto m = move_stock(w, key, *product, store, *q, way);
        if (!m) return std::unexpected(std::move(m.error()));
        moved = *m;
      }
      if (auto r = follow_lots(w, moved, *product, store, *q, way); !r) return r;
    }
  }
  if (!item.is_package) {
    for (const storage::ComponentRow* row : per_line) {
      const std::optional<api::RecordId> product = component(row->component_variant_id);
      if (!product || row->qty_milli < 1) continue;
      auto moved = move_stock(w, key, *product, store, row->qty_milli, way);
      if (!moved) return std::unexpected(std::move(moved.error()));
    }
  }
  return {};
}

}  // namespace zelmor::inventory
