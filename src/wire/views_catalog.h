// Views of the catalogue answers: the product list, component lists, categories and the parts
// of the product detail.
//
// The builders are pure: the handler reads stock, components and expiries under its database
// lock (with its own fallbacks: a failed read counts as 0 or none) and hands the values in.
//
//   wire::ExpiryMap expiry = wire::expiry_map(rows_of_list_earliest_expiry);
//   for (const auto& item : items)
//     views.push_back(wire::product_view(item, on_hand, n_components, expiry, show_costs));
//   std::string body = json::to_json(views);
//
// `ProductView` and `ComponentView` are typed (declared key order); the category and detail
// views are json::Value objects (key byte order). Figures that could leave the int64_t range
// (margin, locked quantities) stop at its ends instead of wrapping.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "storage/catalog_store.h"
#include "storage/stock_store.h"
#include "wire/views.h"

namespace zelmor::wire {

// Product id text -> earliest expiry among the product's open batches at the current store.
using ExpiryMap = std::map<std::string, int64_t, std::less<>>;

// The map of the rows of `list_earliest_expiry`; a repeated product keeps its first row.
ExpiryMap expiry_map(std::span<const storage::ExpiryRow> rows);

// Whole units of a quantity in thousandths, truncated toward zero (2999 -> 2, -1500 -> -1).
constexpr int64_t whole_units(int64_t milli) { return milli / 1000; }

// One element of `GET /api/products`. It carries neither the product id nor `is_package`.
struct ProductView {
  std::string variant_id;
  std::string sku;
  std::string name;
  std::optional<std::string> category;
  std::optional<std::string> barcode;
  std::optional<std::string> emoji;
  std::string sold_by;
  std::string price;  // money text of price_minor
  int64_t price_minor = 0;
  int64_t cost_minor = 0;    // 0 unless costs are shown
  int64_t margin_minor = 0;  // price - cost when costs are shown, else 0
  int64_t stock_units = 0;
  int64_t stock_milli = 0;
  int64_t components = 0;
  std::optional<std::string> reference;
  bool discontinued = false;
  std::optional<int64_t> seq_no;
  bool is_supply = false;
  std::optional<int64_t> expires_ms;  // from the expiry map, never the item's own column
  bool track_stock = true;
  std::optional<std::string> presentacion_de;
  std::optional<std::string> compra_unidad;
  int64_t compra_contenido_milli = 0;
  // A kit sold from its parts (inventory/kit_stock.h): its stock is theirs, so it is neither
  // adjusted nor valued beside them.
  bool stock_from_parts = false;

  static constexpr auto kJsonRecord = json::record(
      "ProductView", json::field<&ProductView::variant_id>("variant_id"),
      json::field<&ProductView::sku>("sku"), json::field<&ProductView::name>("name"),
      json::field<&ProductView::category>("category"),
      json::field<&ProductView::barcode>("barcode"), json::field<&ProductView::emoji>("emoji"),
      json::field<&ProductView::sold_by>("sold_by"), json::field<&ProductView::price>("price"),
      json::field<&ProductView::price_minor>("price_minor"),
      json::field<&ProductView::cost_minor>("cost_minor"),
      json::field<&ProductView::margin_minor>("margin_minor"),
      json::field<&ProductView::stock_units>("stock_units"),
      json::field<&ProductView::stock_milli>("stock_milli"),
      json::field<&ProductView::components>("components"),
      json::field<&ProductView::reference>("reference"),
      json::field<&ProductView::discontinued>("discontinued"),
      json::field<&ProductView::seq_no>("seq_no"),
      json::field<&ProductView::is_supply>("is_supply"),
      json::field<&ProductView::expires_ms>("expires_ms"),
      json::field<&ProductView::track_stock>("track_stock"),
      json::field<&ProductView::presentacion_de>("presentacion_de"),
      json::field<&ProductView::compra_unidad>("compra_unidad"),
      json::field<&ProductView::compra_contenido_milli>("compra_contenido_milli"),
      json::field<&ProductView::stock_from_parts>("stock_from_parts"));
};

// Fills the price text, cost, margin, stock units and expiry of a view whose copied fields
// are already set. `show_costs` is the caller's privilege ("admin" or "inventarista").
void set_product_figures(ProductView& view, int64_t cost_minor, int64_t stock_milli,
                         int64_t components, std::optional<int64_t> expires_ms, bool show_costs);

// The product list row of one catalogue item: a stored row or a cached item (any type with
// the catalogue item's fields; ids as text or as 16 bytes). `stock_milli` is the item's on-hand
// at the current store and `components` its number of component rows, both as the handler
// read them; `expires_ms` is looked up in `expiry` by the product id text.
template <typename Item>
ProductView product_view(const Item& item, int64_t stock_milli, int64_t components,
                         const ExpiryMap& expiry, bool show_costs, bool stock_from_parts = false) {
  ProductView view;
  view.variant_id = item_id_text(item.id);
  view.sku = item.sku;
  view.name = item.name;
  view.category = item.category;
  view.barcode = item.barcode;
  view.emoji = item.emoji;
  view.sold_by = item.sold_by;
  view.price_minor = item.price_minor;
  view.reference = item.reference;
  view.discontinued = item.discontinued;
  view.seq_no = item.seq_no;
  view.is_supply = item.is_supply;
  view.track_stock = item.track_stock;
  view.presentacion_de = item.presentacion_de;
  view.compra_unidad = item.compra_unidad;
  view.compra_contenido_milli = item.compra_contenido_milli;
  view.stock_from_parts = stock_from_parts;
  std::optional<int64_t> expires_ms;
  if (auto it = expiry.find(item_id_text(item.product_id)); it != expiry.end()) {
    expires_ms = it->second;
  }
  set_product_figures(view, item.cost_minor, stock_milli, components, expires_ms, show_costs);
  return view;
}

namespace detail {
// The pieces of a product list row, each appended straight to the text.
void append_row_id(std::string& out, std::string_view key, const storage::RecordId& id);
void append_row_id(std::string& out, std::string_view key, const std::string& id);
void append_row_text(std::string& out, std::string_view key, std::string_view text);
void append_row_opt_text(std::string& out, std::string_view key,
                         const std::optional<std::string>& t);
void append_row_int(std::string& out, std::string_view key, int64_t value);
void append_row_int(std::string& out, std::string_view key, std::optional<int64_t> value);
void append_row_flag(std::string& out, std::string_view key, bool flag);
void append_row_money(std::string& out, std::string_view key, int64_t amount_minor);
void append_row_figures(std::string& out, int64_t price_minor, int64_t cost_minor,
                        int64_t stock_milli, int64_t components, bool show_costs);
}  // namespace detail

// Appends the product list row of `item` exactly as json::to_json(product_view(item, ...))
// writes it, byte for byte, without building the view: every text and number is written
// straight into `out` (no allocation per row beyond the text's own growth). `expires_ms` is
// the item's earliest open lot, looked up by the caller.
template <typename Item>
void append_product_row(std::string& out, const Item& item, int64_t stock_milli, int64_t components,
                        std::optional<int64_t> expires_ms, bool show_costs,
                        bool stock_from_parts = false) {
  // Each key comes with the punctuation before it, so a row is a run of appends.
  detail::append_row_id(out, "{\"variant_id\":", item.id);
  detail::append_row_text(out, ",\"sku\":", item.sku);
  detail::append_row_text(out, ",\"name\":", item.name);
  detail::append_row_opt_text(out, ",\"category\":", item.category);
  detail::append_row_opt_text(out, ",\"barcode\":", item.barcode);
  detail::append_row_opt_text(out, ",\"emoji\":", item.emoji);
  detail::append_row_text(out, ",\"sold_by\":", item.sold_by);
  detail::append_row_money(out, ",\"price\":", item.price_minor);
  detail::append_row_figures(out, item.price_minor, item.cost_minor, stock_milli, components,
                             show_costs);
  detail::append_row_opt_text(out, ",\"reference\":", item.reference);
  detail::append_row_flag(out, ",\"discontinued\":", item.discontinued);
  detail::append_row_int(out, ",\"seq_no\":", item.seq_no);
  detail::append_row_flag(out, ",\"is_supply\":", item.is_supply);
  detail::append_row_int(out, ",\"expires_ms\":", expires_ms);
  detail::append_row_flag(out, ",\"track_stock\":", item.track_stock);
  detail::append_row_opt_text(out, ",\"presentacion_de\":", item.presentacion_de);
  detail::append_row_opt_text(out, ",\"compra_unidad\":", item.compra_unidad);
  detail::append_row_int(out, ",\"compra_contenido_milli\":", item.compra_contenido_milli);
  detail::append_row_flag(out, ",\"stock_from_parts\":", stock_from_parts);
  out.push_back('}');
}

// One element of the answer of `GET` and `PUT /api/products/:id/components`: the stored
// component row, field for field.
struct ComponentView {
  std::string component_variant_id;
  std::string name;
  std::string sold_by;
  int64_t qty_milli = 0;
  bool per_line = false;

  static constexpr auto kJsonRecord = json::record(
      "ComponentRow", json::field<&ComponentView::component_variant_id>("component_variant_id"),
      json::field<&ComponentView::name>("name"), json::field<&ComponentView::sold_by>("sold_by"),
      json::field<&ComponentView::qty_milli>("qty_milli"),
      json::field<&ComponentView::per_line>("per_line"));
};

ComponentView component_view(const storage::ComponentRow& row);
std::vector<ComponentView> component_views(std::span<const storage::ComponentRow> rows);

// One element of `GET /api/categories`: {id, name}, `id` that of the first row (in the given
// order) whose name equals `name` byte for byte, null when none does.
json::Value category_view(std::string_view name, std::span<const storage::CategoryRow> rows);

// One category view per listed name, in the order of the names.
json::Value::Array build_category_views(std::span<const std::string> names,
                                        std::span<const storage::CategoryRow> rows);

// ---- Product detail parts ----

// `lots`: {created_ms, expires_ms, id, qty_milli, source}.
json::Value detail_lot_view(const storage::LotRow& lot);

// `movements`: {created_ms, delta_milli, reason}.
json::Value detail_movement_view(const storage::MovementRow& movement);

// `component_list`: {name, per_line, qty_milli, sold_by, variant_id}.
json::Value detail_component_view(const storage::ComponentRow& row);

// `used_in`: {emoji, locked_milli, name, parent_stock_units, qty_milli, variant_id}.
// `parent_on_hand_milli` is the parent's on-hand at the current store (0 when its product id
// does not parse or the read fails); `parent_stock_units` is its whole units and
// `locked_milli` = `parent_stock_units` x `qty_milli`, which is also added to `locked_total`;
// 0 for a parent sold from its parts (`from_parts`), whose stock holds none of the item.
json::Value detail_parent_view(const storage::ComponentParentRow& row, int64_t parent_on_hand_milli,
                               int64_t& locked_total, bool from_parts = false);

// The `qty_milli` of the first component row whose component variant id equals
// `base_variant_id` byte for byte; 0 when none does.
int64_t granel_per_unit_milli(std::span<const storage::ComponentRow> presentation_components,
                              std::string_view base_variant_id);

// `presentaciones`: {cost_minor, emoji, granel_locked_milli, granel_por_unidad_milli,
// is_package, name, price_minor, sold_by, stock_milli, stock_units, variant_id}, from the
// presentation's row, its on-hand at the current store and `granel_por_unidad_milli`;
// `granel_locked_milli` is 0 for a presentation sold from its parts (`from_parts`), whose
// stock holds none of the bulk.
json::Value detail_product_view(const storage::CatalogItemRow& presentation, int64_t stock_milli,
                                int64_t granel_por_unidad_milli, bool from_parts = false);

}  // namespace zelmor::wire
