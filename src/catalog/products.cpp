// Product list, create, edit and discontinue.
#include "catalog/products.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/text.h"
#include "catalog/change_log.h"
#include "catalog/errors.h"
#include "catalog/product_cache.h"
#include "catalog/stock_writer.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"
#include "wire/views_catalog.h"

namespace zelmor::catalog {

namespace {

constexpr std::string_view kNameRequired = "el nombre es obligatorio";
constexpr std::string_view kBadPrice = "precio inválido";
constexpr std::string_view kNotFound = "producto no encontrado";

// The name and price tests shared by create and edit, in their order.
api::ApiResult<std::string> checked_name(const wire::ProductReq& req) {
  std::string name = api::trim(req.name);
  if (name.empty()) return bad_request(kNameRequired);
  if (req.price_minor < 0) return bad_request(kBadPrice);
  return name;
}

std::vector<storage::NewComponent> kept_components(const std::vector<wire::ComponentIn>& list) {
  std::vector<storage::NewComponent> kept;
  kept.reserve(list.size());
  for (const wire::ComponentIn& c : list) {
    if (c.qty_milli > 0) kept.push_back({c.component_variant_id, c.qty_milli, c.per_line});
  }
  return kept;
}

// A sorted (by key text) list of rows read as a lookup table.
template <typename Row, auto Key, auto Value>
int64_t lookup_sorted(const std::vector<Row>& rows, std::string_view key) {
  auto it = std::lower_bound(rows.begin(), rows.end(), key,
                             [](const Row& r, std::string_view k) { return r.*Key < k; });
  return it != rows.end() && (*it).*Key == key ? (*it).*Value : 0;
}

// Bytes of one list row besides its texts: keys, punctuation, numbers, flags, the price.
constexpr size_t kViewBytes = 400;

size_t text_bytes(const api::CatalogItem& v) {
  auto opt = [](const std::optional<std::string>& t) { return t ? t->size() : 0; };
  return v.sku.size() + v.name.size() + v.sold_by.size() + opt(v.category) + opt(v.barcode) +
         opt(v.emoji) + opt(v.reference) + opt(v.presentacion_de) + opt(v.compra_unidad);
}

}  // namespace

bool is_privileged(std::string_view role) { return role == "admin" || role == "inventarista"; }

bool auto_numbering_on(storage::Database& db) {
  auto config = storage::get_business_config(db);
  return config && *config && (*config)->auto_number;
}

storage::Result<CreatedItem> create_catalog_item(api::AppState& state, storage::Database& db,
                                                 api::IdContext& ids,
                                                 storage::CatalogItemRow fields, uint64_t now_ms,
                                                 NewItemOptions options) {
  CreatedItem created;
  created.variant_id = api::next_id(ids);
  created.product_id = api::next_id(ids);
  created.hlc = api::format_hlc(now_ms, 0);
  const std::string tenant = api::id_text(api::kTenantId);

  storage::CatalogItemRow& row = created.row;
  row = std::move(fields);
  row.id = api::id_text(created.variant_id);
  row.product_id = api::id_text(created.product_id);
  row.sku = "P-" + std::to_string(ids.base);
  row.discontinued = false;
  row.expires_ms = std::nullopt;
  row.seq_no = std::nullopt;
  if (options.auto_number) {
    if (auto next = storage::get_max_seq_no(db)) row.seq_no = *next;
  }

  if (auto r = storage::insert_catalog_item(db, row, tenant, created.hlc); !r) {
    return std::unexpected(std::move(r.error()));
  }
  record_change(state, db, "product", row.id, "upsert", product_payload(row));

  if (options.add_category && row.category) {
    const std::string category_id = api::id_text(api::next_id(ids));
    api::Hlc clock;
    const std::string stamp = api::format_hlc(api::hlc_tick(clock, api::now_ms()));
    (void)storage::add_category(db, category_id, *row.category, tenant, stamp);
  }
  return created;
}

std::string handle_list_products(api::AppState& state, std::string_view user_role) {
  const bool show_costs = is_privileged(user_role);
  // Stock, expiry and component counts of the whole list come from three grouped reads, taken
  // first; the rows are then written straight from the cache under its lock, with no copy of
  // the catalogue and no database call. Each row is written as soon as it is built, into a
  // text sized up front: a list of thousands of items is megabytes.
  std::string store;
  wire::ExpiryMap expiry;
  storage::Result<std::vector<storage::OnHandRow>> on_hand;
  storage::Result<std::vector<storage::ComponentCountRow>> counts;
  {
    auto db = state.db.lock();
    store = api::id_text(api::current_store_id(state));
    if (auto rows = storage::list_earliest_expiry(*db, store)) expiry = wire::expiry_map(*rows);
    on_hand = storage::list_on_hand(*db, store);
    counts = storage::count_components_by_parent(*db);
  }

  std::string out;
  auto write_rows = [&](std::span<const api::CatalogItem> items, auto&& stock_of,
                        auto&& components_of) {
    size_t estimate = 2;
    for (const api::CatalogItem& item : items) estimate += kViewBytes + text_bytes(item);
    out.reserve(estimate);
    json::Writer writer(out);
    writer.begin_array();
    for (const api::CatalogItem& item : items) {
      writer.write(
          wire::product_view(item, stock_of(item), components_of(item), expiry, show_costs));
    }
    writer.end_array();
  };

  if (on_hand && counts) {
    auto stock_of = [&](const api::CatalogItem& item) {
      return lookup_sorted<storage::OnHandRow, &storage::OnHandRow::product_id,
                           &storage::OnHandRow::on_hand>(*on_hand, api::id_text(item.product_id));
    };
    auto components_of = [&](const api::CatalogItem& item) {
      return lookup_sorted<storage::ComponentCountRow,
                           &storage::ComponentCountRow::parent_variant_id,
                           &storage::ComponentCountRow::count>(*counts, api::id_text(item.id));
    };
    auto products = state.products.lock();
    write_rows(*products, stock_of, components_of);
    return out;
  }

  // A grouped read failed: copy the list, then read each item's figures on its own, so a
  // single bad row costs only its own item's figure.
  const std::vector<api::CatalogItem> items = copy_catalog(state);
  auto db = state.db.lock();
  auto stock_of = [&](const api::CatalogItem& item) {
    return storage::get_on_hand(*db, api::id_text(item.product_id), store).value_or(0);
  };
  auto components_of = [&](const api::CatalogItem& item) -> int64_t {
    auto rows = storage::list_components(*db, api::id_text(item.id));
    return rows ? static_cast<int64_t>(rows->size()) : 0;
  };
  write_rows(items, stock_of, components_of);
  return out;
}

api::ApiResult<std::string> handle_create_product(api::AppState& state, wire::ProductReq& req) {
  auto name = checked_name(req);
  if (!name) return std::unexpected(std::move(name.error()));

  api::IdContext ids = state.id_counter.take_context();
  const uint64_t now = api::now_ms();
  const int64_t initial_stock =
      req.initial_stock_milli && *req.initial_stock_milli > 0 ? *req.initial_stock_milli : 0;

  storage::CatalogItemRow fields;
  fields.name = std::move(*name);
  fields.category = std::move(req.category);
  fields.barcode = std::move(req.barcode);
  fields.price_minor = req.price_minor;
  fields.emoji = std::move(req.emoji);
  fields.sold_by = normalize_sold_by(req.sold_by);
  fields.cost_minor = std::max<int64_t>(req.cost_minor, 0);
  fields.reference = base::trimmed_opt(req.reference);
  fields.is_package = req.is_package;
  fields.is_supply = req.is_supply;
  fields.track_stock = req.track_stock;
  fields.presentacion_de = base::trimmed_opt(req.presentacion_de);
  fields.compra_unidad = base::trimmed_opt(req.compra_unidad);
  fields.compra_contenido_milli = std::max<int64_t>(req.compra_contenido_milli, 0);

  std::string variant_text;
  {
    auto db = state.db.lock();
    auto created = create_catalog_item(state, *db, ids, std::move(fields), now,
                                       {.auto_number = auto_numbering_on(*db)});
    if (!created) return storage_failure(created.error());
    variant_text = created->row.id;
    const std::string tenant = api::id_text(api::kTenantId);

    if (req.components) {
      auto kept = kept_components(*req.components);
      (void)storage::replace_components(*db, variant_text, kept, tenant, created->hlc);
    }

    if (initial_stock > 0) {
      api::IdContext movement_ids = state.id_counter.take_context();
      api::Hlc clock;
      const api::RecordId store = api::current_store_id(state);
      (void)record_inventory_movement(*db, movement_ids, clock, created->product_id, store,
                                      initial_stock, storage::MovementReason::kRestock,
                                      api::now_ms(), state.node_id);
    }

    if (req.expires_ms && *req.expires_ms > 0) {
      const int64_t lot_qty =
          req.expiry_qty_milli && *req.expiry_qty_milli > 0 ? *req.expiry_qty_milli : initial_stock;
      if (lot_qty > 0) {
        const std::string lot_id = "lot-" + api::id_text(api::next_id(ids));
        const std::string store = api::id_text(api::current_store_id(state));
        const auto created_ms = static_cast<int64_t>(api::now_ms());
        api::Hlc clock;
        const std::string stamp = api::format_hlc(api::hlc_tick(clock, api::now_ms()));
        (void)storage::insert_product_lot(*db, lot_id, tenant, stamp, created->row.product_id,
                                          store, lot_qty, *req.expires_ms, created_ms, "alta");
      }
    }
  }
  reload_catalog_cache(state);
  return json::to_json(json::Value::object({{"ok", true}, {"variant_id", variant_text}}));
}

api::ApiResult<std::string> handle_update_product(api::AppState& state, std::string_view id,
                                                  wire::ProductReq& req) {
  auto name = checked_name(req);
  if (!name) return std::unexpected(std::move(name.error()));
  const std::string stamp = api::format_hlc(api::now_ms(), 0);

  storage::CatalogItemUpdate fields;
  fields.name = std::move(*name);
  fields.price_minor = req.price_minor;
  fields.category = std::move(req.category);
  fields.barcode = std::move(req.barcode);
  fields.emoji = std::move(req.emoji);
  fields.sold_by = normalize_sold_by(req.sold_by);
  fields.cost_minor = std::max<int64_t>(req.cost_minor, 0);
  fields.reference = base::trimmed_opt(req.reference);
  fields.is_package = req.is_package;
  fields.is_supply = req.is_supply;
  fields.expires_ms = std::nullopt;  // expiry dates live in lots only
  fields.track_stock = req.track_stock;
  fields.presentacion_de = base::trimmed_opt(req.presentacion_de);
  fields.compra_unidad = base::trimmed_opt(req.compra_unidad);
  fields.compra_contenido_milli = std::max<int64_t>(req.compra_contenido_milli, 0);

  {
    auto db = state.db.lock();
    auto updated = storage::update_catalog_item(*db, id, fields, stamp);
    if (!updated) return storage_failure(updated.error());
    if (!*updated) return not_found(kNotFound);
    if (req.components) {
      auto kept = kept_components(*req.components);
      (void)storage::replace_components(*db, id, kept, api::id_text(api::kTenantId), stamp);
    }
  }

  // The change-log payload is the item as the fresh cache holds it. When the reload failed the
  // cache still holds the item as it was before this edit, so no entry is written rather than
  // one with stale values. The cached item is copied out before the database lock is taken:
  // the two locks are never held together.
  if (reload_catalog_cache(state)) {
    std::optional<api::CatalogItem> item;
    {
      auto products = state.products.lock();
      if (const api::CatalogItem* found = find_by_variant_text(*products, id)) item = *found;
    }
    if (item) {
      auto db = state.db.lock();
      record_change(state, *db, "product", id, "upsert",
                    product_payload(api::product_to_row(*item)));
    }
  }
  return json::to_json(json::Value::object({{"ok", true}}));
}

api::ApiResult<std::string> handle_discontinue_product(api::AppState& state, std::string_view id,
                                                       const wire::DiscontinueReq& req) {
  const std::string stamp = api::format_hlc(api::now_ms(), 0);
  {
    auto db = state.db.lock();
    auto changed = storage::set_discontinued(*db, id, req.discontinued, stamp);
    if (!changed) return storage_failure(changed.error());
    if (!*changed) return not_found(kNotFound);
  }
  reload_catalog_cache(state);
  return json::to_json(json::Value::object({{"discontinued", req.discontinued}, {"ok", true}}));
}

}  // namespace zelmor::catalog
