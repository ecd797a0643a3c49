// The product detail answer.
#include "catalog/product_detail.h"

#include <limits>
#include <optional>
#include <utility>

#include "api/clock.h"
#include "api/ids.h"
#include "base/checked.h"
#include "catalog/products.h"
#include "inventory/kit_stock.h"
#include "json/record.h"
#include "json/value.h"
#include "storage/catalog_store.h"
#include "storage/shifts_store.h"
#include "storage/stock_store.h"
#include "wire/views_catalog.h"

namespace zelmor::catalog {

namespace {

using base::Int128;

// An absent value becomes a default-constructed Value, so its key stays in the answer instead of
// being dropped; `base` holds the same kind of Value when there is no base item.
json::Value opt_text(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value();
}

json::Value opt_int(const std::optional<int64_t>& v) { return v ? json::Value(*v) : json::Value(); }

// The stock an item shows at `store` (inventory/kit_stock.h), and whether it is a kit sold
// from its parts, which holds none of them. A failed read shows 0 and no kit.
struct ShownStock {
  // These defaults are also what a parent package shows when its product id does not parse, since
  // no stock is looked up for it.
  int64_t on_hand = 0;
  bool from_parts = false;
};

ShownStock shown_stock(api::CoreState& core, storage::Database& db,
                       const inventory::FindStockItem& find, std::string_view variant_text,
                       const inventory::StockItem& item, const api::RecordId& store) {
  // An id that does not parse falls back to the zero id instead of ending the request, so one bad
  // row cannot cost the whole sheet.
  const api::RecordId variant = api::parse_id(variant_text).value_or(api::kZeroId);
  // The two look-ups fail separately: a kit whose figure cannot be read may still be marked as
  // sold from its parts, with 0 on hand.
  return {inventory::shown_on_hand(core, db, find, variant, item, store).value_or(0),
          inventory::sells_from_parts(core, db, variant, item).value_or(false)};
}

// Counterpart of stock_item for a row just read from the database, where ids are still text; a
// product id that does not parse becomes the zero id.
inventory::StockItem row_stock_item(const storage::CatalogItemRow& row) {
  return {.product_id = api::parse_id(row.product_id).value_or(api::kZeroId),
          .track_stock = row.track_stock,
          .is_package = row.is_package,
          .sold_by = row.sold_by,
          .name = row.name};
}

}  // namespace

// For example, 900 g sold for 15000 at a cost of 10000 per kilogram costs 900 x 10000 / 1000 =
// 9000, which leaves a profit of 6000. The result is negative when the cost exceeds the revenue.
int64_t detail_profit(int64_t revenue_minor, int64_t qty_milli, int64_t cost_minor,
                      std::string_view sold_by) {
  // Weight and volume are sold in grams and millilitres: costing only whole kilograms or
  // litres would charge nothing for 900 g and overstate the profit.
  const bool measured = sold_by == "weight" || sold_by == "volume";
  // Widening qty_milli first makes the whole product 128-bit, and dividing last drops less than
  // one minor unit: 333 x 100 / 1000 gives 33, where dividing first would give 0.
  const Int128 cost = measured ? Int128{qty_milli} * cost_minor / 1000
                               : Int128{wire::whole_units(qty_milli)} * cost_minor;
  return base::saturate_i64(Int128{revenue_minor} - cost);
}

api::Reply handle_product_detail(api::CoreState& core, ProductCache& cache, std::string_view id) {
  const api::RecordId store_id = api::current_store_id(core);
  const std::string store = api::id_text(store_id);
  // The parts of a kit are looked up in one snapshot, taken before the database lock.
  const ProductCache::Snapshot products = cache.snapshot();
  // The lambda holds `products` by reference, so the snapshot has to outlive every shown_stock
  // call below; the pointer found in it is turned into a StockItem before returning.
  const inventory::FindStockItem find =
      [&products](const api::RecordId& variant) -> std::optional<inventory::StockItem> {
    const CatalogItem* part = products->find(variant);
    if (part == nullptr) return std::nullopt;
    return stock_item(*part);
  };
  // Held until the function returns, so the reads below, including those inside shown_stock, go
  // through this one handle.
  auto db = core.db.lock();
  auto found = storage::get_catalog_item(*db, id);
  if (!found) return api::storage_failure(found.error());
  if (!*found) return api::not_found("producto no encontrado");
  // Refers into `found`, which must stay alive and unmoved until the answer is built.
  const storage::CatalogItemRow& item = **found;

  const int64_t stock = shown_stock(core, *db, find, id, row_stock_item(item), store_id).on_hand;

  const auto now = static_cast<int64_t>(api::now_ms());
  // A clock reading at or below the window length starts the window at 0 rather than at a negative
  // time.
  const int64_t from = now > kDetailWindowMs ? now - kDetailWindowMs : 0;
  const storage::VariantSalesSum sales =
      storage::sum_variant_sales(*db, id, from, now, store).value_or(storage::VariantSalesSum{});
  // Consumption is summed by product id, while the sales above are summed by variant id, so the
  // two figures need not agree.
  const int64_t consumed =
      storage::sum_units_sold(*db, item.product_id, store, from, now).value_or(0);

  // This list and the ones below stay empty when their read fails, so the answer looks the same as
  // for an item with no such rows.
  json::Value::Array lots;
  std::optional<int64_t> expires_ms;
  if (auto rows = storage::list_open_lots(*db, item.product_id, store)) {
    // The item's expiry is that of the first lot returned, so it depends on the order
    // list_open_lots gives; without open lots it stays unset.
    if (!rows->empty()) expires_ms = rows->front().expires_ms;
    for (const storage::LotRow& lot : *rows) lots.push_back(wire::detail_lot_view(lot));
  }

  json::Value::Array components;
  if (auto rows = storage::list_components(*db, id)) {
    for (const storage::ComponentRow& row : *rows) {
      components.push_back(wire::detail_component_view(row));
    }
  }

  json::Value::Array used_in;
  // Nothing but the detail_parent_view calls below can change this before it is answered as
  // locked_milli.
  int64_t locked_total = 0;
  if (auto rows = storage::list_component_parents(*db, id)) {
    for (const storage::ComponentParentRow& row : *rows) {
      ShownStock parent;
      if (auto parent_id = api::parse_id(row.product_id)) {
        // A parent missing from the product cache shows its own ledger.
        const std::optional<inventory::StockItem> found =
            api::parse_id(row.parent_variant_id).and_then(find);
        // Used as well when the parent's variant id does not parse, because and_then then skips
        // `find`.
        const inventory::StockItem own{
            .product_id = *parent_id, .is_package = true, .sold_by = "piece", .name = row.name};
        parent = shown_stock(core, *db, find, row.parent_variant_id, found.value_or(own), store_id);
      }
      // The parent is listed even when its product id did not parse, with the default stock of 0.
      used_in.push_back(
          wire::detail_parent_view(row, parent.on_hand, locked_total, parent.from_parts));
    }
  }

  json::Value::Array movements;
  if (auto rows = storage::list_product_movements(*db, item.product_id, store, 50)) {
    for (const storage::MovementRow& row : *rows)
      movements.push_back(wire::detail_movement_view(row));
  }

  json::Value::Array presentations;
  if (auto rows = storage::list_presentations(*db, id)) {
    for (const storage::CatalogItemRow& p : *rows) {
      const ShownStock p_stock = shown_stock(core, *db, find, p.id, row_stock_item(p), store_id);
      // Worked out from the presentation's own components and the id of the item on the sheet; it
      // stays 0 when those components cannot be read. This costs one more read per presentation
      // under the lock.
      int64_t granel = 0;
      if (auto p_components = storage::list_components(*db, p.id)) {
        granel = wire::granel_per_unit_milli(*p_components, id);
      }
      presentations.push_back(
          wire::detail_product_view(p, p_stock.on_hand, granel, p_stock.from_parts));
    }
  }

  json::Value base;
  if (item.presentacion_de) {
    auto base_row = storage::get_catalog_item(*db, *item.presentacion_de);
    // The first test is for a failed read, the second for a missing row; in both cases `base`
    // keeps its default value and the sheet is still answered.
    if (base_row && *base_row) {
      const storage::CatalogItemRow& b = **base_row;
      base = json::Value::object({{"emoji", opt_text(b.emoji)},
                                  {"name", b.name},
                                  {"sold_by", b.sold_by},
                                  {"variant_id", b.id}});
    }
  }

  // Margin of one unit at the current price, unlike the profit of the window; a price of 500 with
  // a cost of 700 gives -200.
  const int64_t margin = base::saturating_sub(item.price_minor, item.cost_minor);
  // Counted before the answer is built: "component_list" moves the array out ahead of the
  // "components" entry, so a size taken there would be that of a moved-from array.
  const int64_t component_count = static_cast<int64_t>(components.size());
  // A new key has to go in at its byte-order place: "component_list" precedes "components" because
  // '_' sorts before 's'.
  json::Value answer = json::Value::object({
      {"barcode", opt_text(item.barcode)},
      {"base", std::move(base)},
      {"category", opt_text(item.category)},
      {"component_list", json::Value(std::move(components))},
      {"components", component_count},
      {"compra_contenido_milli", item.compra_contenido_milli},
      {"compra_unidad", opt_text(item.compra_unidad)},
      {"consumed_30d_milli", consumed},
      {"cost_minor", item.cost_minor},
      {"discontinued", item.discontinued},
      {"emoji", opt_text(item.emoji)},
      {"expires_ms", opt_int(expires_ms)},
      {"is_package", item.is_package},
      {"is_supply", item.is_supply},
      {"locked_milli", locked_total},
      {"lots", json::Value(std::move(lots))},
      {"margin_minor", margin},
      {"movements", json::Value(std::move(movements))},
      {"name", item.name},
      {"presentacion_de", opt_text(item.presentacion_de)},
      {"presentaciones", json::Value(std::move(presentations))},
      {"price_minor", item.price_minor},
      {"product_id", item.product_id},
      {"reference", opt_text(item.reference)},
      {"sales_30d",
       json::Value::object(
           {{"profit_minor", detail_profit(sales.amount, sales.qty, item.cost_minor, item.sold_by)},
            {"qty_milli", sales.qty},
            {"revenue_minor", sales.amount}})},
      {"seq_no", opt_int(item.seq_no)},
      {"sku", item.sku},
      {"sold_by", item.sold_by},
      {"stock_milli", stock},
      {"stock_units", wire::whole_units(stock)},
      {"track_stock", item.track_stock},
      {"used_in", json::Value(std::move(used_in))},
      {"variant_id", item.id},
  });
  return api::json_reply(json::to_json(answer));
}

}  // namespace zelmor::catalog
