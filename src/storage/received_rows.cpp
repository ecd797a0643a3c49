// Reading a received record's payload into the rows it writes, and the texts a record's sale
// and movement keys give.
#include "storage/received_rows.h"

#include "base/id_text.h"
#include "storage/change_apply.h"

namespace zelmor::storage {
namespace apply_detail {
namespace {

// The "components" of a received product, element by element: an object with the component's
// id as text, its quantity as an integer and the per-line flag, when given, as a flag.
std::optional<std::vector<NewComponent>> read_components(const PayloadValue& p,
                                                         std::string& unreadable) {
  const PayloadValue* v = p.find("components");
  if (v == nullptr || v->is_null()) return std::nullopt;
  const PayloadValue::Array* list = v->get_array();
  if (list == nullptr) {
    unreadable = "los componentes del producto (components) no son una lista";
    return std::nullopt;
  }
  std::vector<NewComponent> out;
  out.reserve(list->size());
  for (const PayloadValue& e : *list) {
    std::optional<std::string> id = get_json_str(e, "component_variant_id");
    std::optional<int64_t> qty = get_json_i64(e, "qty_milli");
    const PayloadValue* per_line = e.find("per_line");
    if (!id || !qty || (per_line != nullptr && !per_line->is_bool())) {
      unreadable = "un componente del producto no se entiende";
      return std::nullopt;
    }
    out.push_back({std::move(*id), *qty, per_line != nullptr && *per_line->get_bool()});
  }
  return out;
}

// A key read only when the record carries it: a flag when it is JSON true or false.
std::optional<int64_t> present_flag(const PayloadValue& p, std::string_view key) {
  const PayloadValue* v = p.find(key);
  if (v == nullptr) return std::nullopt;
  std::optional<bool> b = v->get_bool();
  if (!b) return std::nullopt;
  return *b ? 1 : 0;
}

}  // namespace

EntityRows decode_rows(std::string_view entity, const PayloadValue& p) {
  if (entity == "sale") {
    return read_payload<SalePayload>(p, [](auto& r, auto&& f) { sale_payload_fields(r, f); });
  }
  if (entity == "store") {
    return read_payload<StorePayload>(p, [](auto& r, auto&& f) { store_payload_fields(r, f); });
  }
  if (entity == "product") {
    ProductRecord product;
    CatalogItemRow& row = product.row;
    row = read_payload<CatalogItemRow>(p, [](auto& r, auto&& f) { product_payload_fields(r, f); });
    // The units the product routes store; any other text (none included) is a piece.
    if (row.sold_by != "weight" && row.sold_by != "volume" && row.sold_by != "box") {
      row.sold_by = "piece";
    }
    product.track_stock = present_flag(p, "track_stock");
    product.is_package = present_flag(p, "is_package");
    product.is_supply = present_flag(p, "is_supply");
    product.has_reference = p.find("reference") != nullptr;
    if (product.has_reference) row.reference = get_json_str(p, "reference");
    product.components = read_components(p, product.unreadable);
    return product;
  }
  if (entity == "customer") {
    return read_payload<CustomerPayload>(p,
                                         [](auto& r, auto&& f) { customer_payload_fields(r, f); });
  }
  if (entity == "movement") {
    return read_payload<MovementPayload>(p,
                                         [](auto& r, auto&& f) { movement_payload_fields(r, f); });
  }
  if (entity == "return") {
    return read_payload<ReturnPayload>(p, [](auto& r, auto&& f) { return_payload_fields(r, f); });
  }
  return std::monostate{};
}

std::string shown(std::string_view text) {
  if (text.size() <= 64) return std::string(text);
  size_t end = 64;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

bool settles_by_stamp(const EntityRows& rows) {
  return std::holds_alternative<StorePayload>(rows) ||
         std::holds_alternative<ProductRecord>(rows) ||
         std::holds_alternative<CustomerPayload>(rows);
}

}  // namespace apply_detail

using apply_detail::shown;

std::string sale_folio_text(std::string_view sale_id) {
  std::optional<RecordId> id = base::read_id_text(sale_id);
  if (!id) return shown(sale_id);
  uint64_t number = 0;
  for (size_t i = 0; i < 6; ++i) number = number << 8 | (*id)[i];
  return "A-" + std::to_string(number);
}

namespace {

// The record id after `prefix` in "<prefix><id>-...", or none.
std::optional<std::string> id_after(std::string_view key, std::string_view prefix) {
  constexpr size_t kIdSize = 36;
  if (!key.starts_with(prefix) || key.size() <= prefix.size() + kIdSize ||
      key[prefix.size() + kIdSize] != '-') {
    return std::nullopt;
  }
  std::string_view id = key.substr(prefix.size(), kIdSize);
  if (!base::read_id_text(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace

std::optional<std::string> sale_of_movement_key(std::string_view key) {
  return id_after(key, "sale-");
}

std::optional<std::string> returned_sale_of_movement_key(std::string_view key) {
  return id_after(key, "ret-");
}

}  // namespace zelmor::storage
