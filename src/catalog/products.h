// Catalogue items: the product list, creating an item (with its components, opening stock and
// opening lot), editing it and discontinuing it; and the one function that writes a new item,
// which the template import reuses.
//
// The route layer (catalog_routes.h) has already checked the caller's role and decoded the
// body. Every write runs in one api::WriteScope and updates the product cache from the rows it
// wrote once the scope committed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "api/ids.h"
#include "api/write_scope.h"
#include "catalog/product_cache.h"
#include "inventory/stock_item.h"
#include "storage/catalog_store.h"
#include "storage/database.h"
#include "wire/catalog_records.h"

namespace zelmor::catalog {

// The item as the stock routes and figures read it.
inventory::StockItem stock_item(const CatalogItem& item);

// True for the roles that see costs and manage the catalogue: exactly "admin" or "inventarista".
bool is_privileged(std::string_view role);

// Whether the stored configuration row (not the cached copy) has automatic numbering on;
// false when there is no row or the read fails.
bool auto_numbering_on(storage::Database& db);

// How create_catalog_item makes an item.
struct NewItemOptions {
  bool auto_number = false;   // give it the next automatic number
  bool add_category = false;  // add its category (when it has one) to the category list
  // Its bill of materials (replace_components' rules), stored before its change record so
  // that the record carries it.
  std::span<const storage::NewComponent> components{};
};

// What create_catalog_item wrote.
struct CreatedItem {
  storage::CatalogItemRow row;  // as inserted
  api::RecordId variant_id{};
  api::RecordId product_id{};
  std::string hlc;  // the row's stamp text
};

// Writes a new catalogue item inside `w` from `fields` (already cleaned by the caller: name,
// units, clamps), which supplies every column but these, made here: `id` and `product_id` =
// the next two ids of `ids`, `sku` = "P-" + the context's base in decimal, `seq_no` = the next
// automatic number when `options.auto_number` (none when that read fails), `discontinued`
// false, `expires_ms` none; tenant = the fixed tenant, stamp = (the scope's now, 0). Then the
// components of `options` (when any), the "product" change record, and, with
// `options.add_category`, the item's category under the third id of `ids` (dropped when it
// fails). The item's writes go in together: a failure leaves nothing of them. Queues the cache
// update of the new item. 500 when the insert fails.
api::ApiResult<CreatedItem> create_catalog_item(api::WriteScope& w, ProductCache& cache,
                                                api::IdContext& ids, storage::CatalogItemRow fields,
                                                NewItemOptions options);

// GET /api/products: one ProductView per cached item, in cache order; costs and margins only
// for a privileged `user_role`. Never fails. Stock, expiry and component counts come from
// grouped reads under the database lock, released before the rows are written from the cache
// under its lock.
api::Reply handle_list_products(api::CoreState& core, ProductCache& cache,
                                std::string_view user_role);
// The same answer when it is kept for the catalogue, store and commits as they now stand,
// taken from memory without waiting on the database; none when the list must be written.
std::optional<api::Reply> kept_product_list(api::CoreState& core, ProductCache& cache,
                                            std::string_view user_role);

// POST /api/products: {"ok":true,"variant_id":...}. 400 "el nombre es obligatorio" (blank
// name), 400 "precio inválido" (negative price). The item, its components, its opening stock
// movement, its lot and its change record are written together or not at all: any failure
// but the change record's answers 500 and leaves nothing.
api::Reply handle_create_product(api::CoreState& core, ProductCache& cache, wire::ProductReq& req);

// PUT /api/products/:id: {"ok":true}. The create tests, then 404 "producto no encontrado" (no
// live item with exactly that id) or 500; the item and its components are written together.
api::Reply handle_update_product(api::CoreState& core, ProductCache& cache, std::string_view id,
                                 wire::ProductReq& req);

// POST /api/products/:id/discontinue: {"discontinued":flag,"ok":true}; 500 or 404 as above.
api::Reply handle_discontinue_product(api::CoreState& core, ProductCache& cache,
                                      std::string_view id, const wire::DiscontinueReq& req);

// The cached item of a row just written, queued for after the commit; false (nothing queued)
// for a row whose ids are not record ids, which the cache cannot hold.
bool queue_cache_update(api::WriteScope& w, ProductCache& cache, storage::CatalogItemRow row);

// Reads the live row `id` back inside `w` and queues its cache update; 500 when it cannot be
// read, 404 "producto no encontrado" when there is none or the cache cannot hold it (the
// caller's write is then undone: no route answers ok for a product it cannot serve).
api::ApiResult<storage::CatalogItemRow> refresh_cached_item(api::WriteScope& w, ProductCache& cache,
                                                            std::string_view id);

}  // namespace zelmor::catalog
