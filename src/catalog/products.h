// Catalogue items: the product list, creating an item (with its components, opening stock and
// opening lot), editing it and discontinuing it; and the one function that writes a new item,
// which the template import reuses.
//
// Handlers answer the JSON text of their success answer or an ApiError; the route layer
// (catalog_routes.h) has already checked the caller's role and decoded the body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/app_state.h"
#include "api/error.h"
#include "api/ids.h"
#include "storage/catalog_store.h"
#include "storage/database.h"
#include "wire/catalog_records.h"

namespace zelmor::catalog {

// True for the roles that see costs and manage the catalogue: exactly "admin" or "inventarista".
bool is_privileged(std::string_view role);

// Whether the stored configuration row (not the cached copy) has automatic numbering on;
// false when there is no row or the read fails. The caller holds the database lock.
bool auto_numbering_on(storage::Database& db);

// How create_catalog_item makes an item.
struct NewItemOptions {
  bool auto_number = false;   // give it the next automatic number
  bool add_category = false;  // add its category (when it has one) to the category list
};

// What create_catalog_item wrote.
struct CreatedItem {
  storage::CatalogItemRow row;  // as inserted
  api::RecordId variant_id{};
  api::RecordId product_id{};
  std::string hlc;  // the row's stamp text
};

// Writes a new catalogue item from `fields` (already cleaned by the caller: name, units,
// clamps), which supplies every column but these, made here: `id` and `product_id` = the
// next two ids of `ids`, `sku` = "P-" + the context's base in decimal, `seq_no` = the next
// automatic number when `options.auto_number` (none when that read fails), `discontinued`
// false, `expires_ms` none; tenant = the fixed tenant, stamp = (now_ms, 0). After the insert
// (best effort, failures dropped): the "product" change-log entry (`record_change`), and,
// with `options.add_category`, the item's category under the third id of `ids`. Returns the
// insert's error; nothing else is written then. The caller holds the database lock (`db`)
// and reloads the product cache after releasing it.
storage::Result<CreatedItem> create_catalog_item(api::AppState& state, storage::Database& db,
                                                 api::IdContext& ids,
                                                 storage::CatalogItemRow fields, uint64_t now_ms,
                                                 NewItemOptions options);

// GET /api/products: one ProductView per cached item, in cache order; costs and margins only
// for a privileged `user_role`. Never fails. Stock, expiry and component counts come from
// grouped reads under the database lock, released before the rows are written from the cache
// under its lock; the two are never held together.
std::string handle_list_products(api::AppState& state, std::string_view user_role);

// POST /api/products: {"ok":true,"variant_id":...}. 400 "el nombre es obligatorio" (blank
// name), 400 "precio inválido" (negative price), 500 when the insert fails.
api::ApiResult<std::string> handle_create_product(api::AppState& state, wire::ProductReq& req);

// PUT /api/products/:id: {"ok":true}. The create tests, then 500 (update failed) or 404
// "producto no encontrado" (no live item with exactly that id).
api::ApiResult<std::string> handle_update_product(api::AppState& state, std::string_view id,
                                                  wire::ProductReq& req);

// POST /api/products/:id/discontinue: {"discontinued":flag,"ok":true}; 500 or 404 as above.
api::ApiResult<std::string> handle_discontinue_product(api::AppState& state, std::string_view id,
                                                       const wire::DiscontinueReq& req);

}  // namespace zelmor::catalog
