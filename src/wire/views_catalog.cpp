// Builders of the product list, component, category and product detail views.
#include "wire/views_catalog.h"

#include <charconv>
#include <limits>

#include "base/checked.h"
#include "base/id_text.h"
#include "json/writer.h"

namespace zelmor::wire {
namespace {

// Stored prices, costs and quantities come from requests that accept any int64_t, so derived
// figures are held to the range (base::saturating_*): a shown figure at the range's end beats
// a wrapped one of the opposite sign.

json::Value optional_text(const std::optional<std::string>& text) {
  // A missing text becomes JSON null, while a text that is present but empty stays an empty
  // string.
  return text ? json::Value(*text) : json::Value();
}

}  // namespace

ExpiryMap expiry_map(std::span<const storage::ExpiryRow> rows) {
  ExpiryMap map;
  // `emplace` leaves an existing key alone and the times are not compared, so the order of the
  // rows decides: a product listed with 500 and then 900 keeps 500.
  for (const storage::ExpiryRow& row : rows) map.emplace(row.product_id, row.expires_ms);
  return map;
}

void set_product_figures(ProductView& view, int64_t cost_minor, int64_t stock_milli,
                         int64_t components, std::optional<int64_t> expires_ms, bool show_costs) {
  // The price is read from the view itself, so `price_minor` must be set before this call, as
  // `product_view` does.
  view.price = format_money(view.price_minor);
  // Cost and margin are hidden together, because the price is always shown and price minus margin
  // would give the cost away.
  view.cost_minor = show_costs ? cost_minor : 0;
  // With a price of 1500 and a cost of 900 the margin is 600; a cost above the price gives a
  // negative margin.
  view.margin_minor = show_costs ? base::saturating_sub(view.price_minor, cost_minor) : 0;
  view.stock_units = whole_units(stock_milli);
  view.stock_milli = stock_milli;
  view.components = components;
  view.expires_ms = expires_ms;
}

namespace detail {

// The id text is laid out between its two quotes in one fixed buffer and appended by explicit
// length, as no terminator is written. It holds only hex digits and hyphens, so it skips JSON
// escaping.
void append_row_id(std::string& out, std::string_view key, const storage::RecordId& id) {
  char text[base::kIdTextSize + 2];
  text[0] = '"';
  base::write_id_text(id, text + 1);
  text[base::kIdTextSize + 1] = '"';
  out.append(key);
  out.append(text, sizeof text);
}

// An id held as text can contain any characters, so it takes the escaping path. The type of the
// item's id picks the overload.
void append_row_id(std::string& out, std::string_view key, const std::string& id) {
  append_row_text(out, key, id);
}

void append_row_text(std::string& out, std::string_view key, std::string_view text) {
  out.append(key);
  // `append_json_string` supplies the surrounding quotes as well as the escapes; the key text ends
  // at its colon.
  json::append_json_string(out, text);
}

void append_row_opt_text(std::string& out, std::string_view key,
                         const std::optional<std::string>& t) {
  if (t) {
    append_row_text(out, key, std::string_view(*t));
  } else {
    out.append(key);
    out.append("null");
  }
}

void append_row_int(std::string& out, std::string_view key, int64_t value) {
  // The longest int64_t text, that of the most negative value, takes 20 characters, so `to_chars`
  // always fits and its error code needs no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(key);
  out.append(digits, static_cast<size_t>(end - digits));
}

void append_row_int(std::string& out, std::string_view key, std::optional<int64_t> value) {
  if (value) {
    // Dereferencing selects the plain int64_t overload, so this does not call itself.
    append_row_int(out, key, *value);
  } else {
    out.append(key);
    out.append("null");
  }
}

void append_row_flag(std::string& out, std::string_view key, bool flag) {
  out.append(key);
  out.append(flag ? "true" : "false");
}

void append_row_money(std::string& out, std::string_view key, int64_t amount_minor) {
  out.append(key);
  out.push_back('"');
  append_money(out, amount_minor);  // digits, "$", "," and "." only: nothing to escape
  out.push_back('"');
}

// The keys must follow the order of `ProductView::kJsonRecord` from `price_minor` to `components`,
// and a change to a formula in `set_product_figures` must be repeated here, or the two forms of
// the row drift apart.
void append_row_figures(std::string& out, int64_t price_minor, int64_t cost_minor,
                        int64_t stock_milli, int64_t components, bool show_costs) {
  // The same figures set_product_figures gives the view.
  append_row_int(out, ",\"price_minor\":", price_minor);
  append_row_int(out, ",\"cost_minor\":", show_costs ? cost_minor : 0);
  append_row_int(
      out, ",\"margin_minor\":", show_costs ? base::saturating_sub(price_minor, cost_minor) : 0);
  append_row_int(out, ",\"stock_units\":", whole_units(stock_milli));
  append_row_int(out, ",\"stock_milli\":", stock_milli);
  append_row_int(out, ",\"components\":", components);
}

}  // namespace detail

ComponentView component_view(const storage::ComponentRow& row) {
  // The values are matched to the fields by position, so they must follow the declaration order of
  // `ComponentView`; swapping the name and `sold_by` could go unnoticed by the compiler.
  return ComponentView{row.component_variant_id, row.name, row.sold_by, row.qty_milli,
                       row.per_line};
}

std::vector<ComponentView> component_views(std::span<const storage::ComponentRow> rows) {
  std::vector<ComponentView> out;
  out.reserve(rows.size());
  for (const storage::ComponentRow& row : rows) out.push_back(component_view(row));
  return out;
}

json::Value category_view(std::string_view name, std::span<const storage::CategoryRow> rows) {
  // Starts as JSON null and stays so when no row matches.
  json::Value id;
  for (const storage::CategoryRow& row : rows) {
    if (row.name == name) {
      id = json::Value(row.id);
      break;
    }
  }
  return json::Value::object({{"id", std::move(id)}, {"name", name}});
}

json::Value::Array build_category_views(std::span<const std::string> names,
                                        std::span<const storage::CategoryRow> rows) {
  json::Value::Array out;
  out.reserve(names.size());
  // Each name scans the rows afresh, so the work grows with names times rows. A name without a row
  // still yields an element, and a repeated name yields one each time.
  for (const std::string& name : names) out.push_back(category_view(name, rows));
  return out;
}

json::Value detail_lot_view(const storage::LotRow& lot) {
  return json::Value::object({{"created_ms", lot.created_ms},
                              {"expires_ms", lot.expires_ms},
                              {"id", lot.id},
                              {"qty_milli", lot.qty_milli},
                              {"source", lot.source}});
}

json::Value detail_movement_view(const storage::MovementRow& movement) {
  // The row's `delta` goes out under the key `delta_milli` with no conversion.
  return json::Value::object({{"created_ms", movement.created_ms},
                              {"delta_milli", movement.delta},
                              {"reason", movement.reason}});
}

json::Value detail_component_view(const storage::ComponentRow& row) {
  // The component's variant id is keyed `variant_id` here, whereas `ComponentView` writes it as
  // `component_variant_id`.
  return json::Value::object({{"name", row.name},
                              {"per_line", row.per_line},
                              {"qty_milli", row.qty_milli},
                              {"sold_by", row.sold_by},
                              {"variant_id", row.component_variant_id}});
}

// `locked_total` is a running sum: the caller sets its starting value and passes the same variable
// for each parent.
json::Value detail_parent_view(const storage::ComponentParentRow& row, int64_t parent_on_hand_milli,
                               int64_t& locked_total, bool from_parts) {
  const int64_t parent_units = whole_units(parent_on_hand_milli);
  // Only whole parents lock stock, so truncation comes before the multiplication. Units times
  // thousandths is already in thousandths: 2500 on hand with a `qty_milli` of 12000 gives 2 x
  // 12000 = 24000. A negative on-hand gives a negative figure, which lowers the total.
  const int64_t locked = from_parts ? 0 : base::saturating_mul(parent_units, row.qty_milli);
  locked_total = base::saturating_add(locked_total, locked);
  return json::Value::object({{"emoji", optional_text(row.emoji)},
                              {"locked_milli", locked},
                              {"name", row.name},
                              {"parent_stock_units", parent_units},
                              {"qty_milli", row.qty_milli},
                              {"variant_id", row.parent_variant_id}});
}

int64_t granel_per_unit_milli(std::span<const storage::ComponentRow> presentation_components,
                              std::string_view base_variant_id) {
  for (const storage::ComponentRow& row : presentation_components) {
    // The first match settles the result; quantities of later rows for the same variant are not
    // added.
    if (row.component_variant_id == base_variant_id) return row.qty_milli;
  }
  // Passed on to `detail_product_view`, this 0 makes the locked quantity 0 too.
  return 0;
}

json::Value detail_product_view(const storage::CatalogItemRow& presentation, int64_t stock_milli,
                                int64_t granel_por_unidad_milli, bool from_parts) {
  const int64_t units = whole_units(stock_milli);
  // Same rule as in `detail_parent_view`, but without a running total: 3500 in stock at 250 per
  // unit gives 3 x 250 = 750, while `stock_milli` still shows the full 3500.
  const int64_t locked = from_parts ? 0 : base::saturating_mul(units, granel_por_unidad_milli);
  return json::Value::object({{"cost_minor", presentation.cost_minor},
                              {"emoji", optional_text(presentation.emoji)},
                              {"granel_locked_milli", locked},
                              {"granel_por_unidad_milli", granel_por_unidad_milli},
                              {"is_package", presentation.is_package},
                              {"name", presentation.name},
                              {"price_minor", presentation.price_minor},
                              {"sold_by", presentation.sold_by},
                              {"stock_milli", stock_milli},
                              {"stock_units", units},
                              {"variant_id", presentation.id}});
}

}  // namespace zelmor::wire
