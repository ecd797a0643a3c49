// Conversions between the stored catalogue row and the cached item.
#include "catalog/catalog_item.h"

#include <utility>

#include "base/id_text.h"

namespace zelmor::catalog {

using api::id_text;
using api::parse_id;

// Converts an item to its stored row and back, field by field, the ids changing between values and
// text. Going out copies and leaves the item intact; coming in moves the row's texts, and the
// by-value form wraps the in-place one. Only the ids can make a conversion fail. A field added to
// both types must be added in both directions here, or it is left at its default.
storage::CatalogItemRow product_to_row(const CatalogItem& item) {
  storage::CatalogItemRow row;
  row.id = id_text(item.id);
  row.product_id = id_text(item.product_id);
  row.sku = item.sku;
  row.name = item.name;
  row.category = item.category;
  row.barcode = item.barcode;
  row.price_minor = item.price_minor;
  row.emoji = item.emoji;
  row.sold_by = item.sold_by;
  row.cost_minor = item.cost_minor;
  row.reference = item.reference;
  row.discontinued = item.discontinued;
  row.seq_no = item.seq_no;
  row.is_package = item.is_package;
  row.is_supply = item.is_supply;
  row.expires_ms = item.expires_ms;
  row.track_stock = item.track_stock;
  row.presentacion_de = item.presentacion_de;
  row.compra_unidad = item.compra_unidad;
  row.compra_contenido_milli = item.compra_contenido_milli;
  return row;
}

namespace {

// Stored ids are the texts id_text writes, read at one look-up per digit; any other text goes
// through parse_id and its other accepted forms, so a row converts exactly when it did.
std::optional<RecordId> stored_id(const std::string& text) {
  if (std::optional<RecordId> id = base::read_id_text(text)) return id;
  return parse_id(text);
}

}  // namespace

// Assigns all 20 fields, so an item reused from an earlier row keeps nothing of it: an absent
// optional in the row clears the item's.
bool take_row(storage::CatalogItemRow& row, CatalogItem& item) {
  std::optional<RecordId> id = stored_id(row.id);
  std::optional<RecordId> product_id = stored_id(row.product_id);
  // Both ids are read before the first assignment, so a false return leaves row and item as they
  // were.
  if (!id || !product_id) return false;
  item.id = *id;
  item.product_id = *product_id;
  item.sku = std::move(row.sku);
  item.name = std::move(row.name);
  item.category = std::move(row.category);
  item.barcode = std::move(row.barcode);
  item.price_minor = row.price_minor;
  item.emoji = std::move(row.emoji);
  item.sold_by = std::move(row.sold_by);
  item.cost_minor = row.cost_minor;
  item.reference = std::move(row.reference);
  item.discontinued = row.discontinued;
  item.seq_no = row.seq_no;
  item.is_package = row.is_package;
  item.is_supply = row.is_supply;
  item.expires_ms = row.expires_ms;
  item.track_stock = row.track_stock;
  item.presentacion_de = std::move(row.presentacion_de);
  item.compra_unidad = std::move(row.compra_unidad);
  item.compra_contenido_milli = row.compra_contenido_milli;
  return true;
}

// The row is taken by value because its texts are moved out; a caller done with its own row can
// move it in and spare the copy.
std::optional<CatalogItem> row_to_product(storage::CatalogItemRow row) {
  CatalogItem item;
  if (!take_row(row, item)) return std::nullopt;
  return item;
}

}  // namespace zelmor::catalog
