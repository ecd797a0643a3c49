// The product cache reload, its readers' lookups and the product payload.
#include "catalog/product_cache.h"

#include <utility>

#include "api/ids.h"

namespace zelmor::catalog {

storage::Result<std::vector<api::CatalogItem>> read_catalog(storage::Database& db) {
  // Rows go straight into the list, sized from a count first: the catalogue is read whole
  // after every write, and a second full copy of it as rows would double the memory touched.
  std::vector<api::CatalogItem> items;
  if (auto n = storage::count_catalog(db); n && *n > 0) items.reserve(static_cast<size_t>(*n));
  auto walked = storage::visit_catalog(db, [&](storage::CatalogItemRow&& row) {
    if (auto item = api::row_to_product(std::move(row))) items.push_back(std::move(*item));
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return items;
}

bool reload_catalog_cache(api::AppState& state) {
  storage::Result<std::vector<api::CatalogItem>> fresh;
  {
    auto db = state.db.lock();
    fresh = read_catalog(*db);
  }
  if (!fresh) return false;
  // The old list is freed outside the lock: a reader waiting to copy need not wait for it.
  std::vector<api::CatalogItem> old = std::move(*fresh);
  {
    auto products = state.products.lock();
    std::swap(*products, old);
  }
  return true;
}

std::vector<api::CatalogItem> copy_catalog(api::AppState& state) { return state.products.copy(); }

const api::CatalogItem* find_by_variant_text(std::span<const api::CatalogItem> items,
                                             std::string_view id_text) {
  // Parse once and compare 16 bytes per item instead of formatting every cached id; the
  // round trip keeps the byte-for-byte rule (only the canonical text matches).
  std::optional<api::RecordId> id = api::parse_id(id_text);
  if (!id || api::id_text(*id) != id_text) return nullptr;
  for (const api::CatalogItem& item : items) {
    if (item.id == *id) return &item;
  }
  return nullptr;
}

std::string normalize_sold_by(std::string_view sold_by) {
  if (sold_by == "weight" || sold_by == "volume" || sold_by == "box") return std::string(sold_by);
  return "piece";
}

namespace {

json::Value opt_text(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value();
}

json::Value opt_int(const std::optional<int64_t>& v) { return v ? json::Value(*v) : json::Value(); }

}  // namespace

json::Value product_payload(const storage::CatalogItemRow& row) {
  return json::Value::object({
      {"barcode", opt_text(row.barcode)},
      {"category", opt_text(row.category)},
      {"compra_contenido_milli", row.compra_contenido_milli},
      {"compra_unidad", opt_text(row.compra_unidad)},
      {"cost_minor", row.cost_minor},
      {"discontinued", row.discontinued},
      {"emoji", opt_text(row.emoji)},
      {"expires_ms", opt_int(row.expires_ms)},
      {"is_package", row.is_package},
      {"is_supply", row.is_supply},
      {"name", row.name},
      {"presentacion_de", opt_text(row.presentacion_de)},
      {"price_minor", row.price_minor},
      {"product_id", row.product_id},
      {"reference", opt_text(row.reference)},
      {"seq_no", opt_int(row.seq_no)},
      {"sku", row.sku},
      {"sold_by", row.sold_by},
      {"track_stock", row.track_stock},
      {"variant_id", row.id},
  });
}

}  // namespace zelmor::catalog
