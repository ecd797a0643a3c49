// The product cache of the shared state (the live catalogue by name, replaced whole), the
// lookups every catalogue reader shares, and the catalogue item's change-log payload.
//
//   std::vector<api::CatalogItem> items = catalog::copy_catalog(state);  // cache lock only
//   const api::CatalogItem* item = catalog::find_by_variant_text(items, c.id);
//   ...write the catalogue under the database lock, release it...
//   catalog::reload_catalog_cache(state);
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/app_state.h"
#include "api/catalog_item.h"
#include "json/value.h"
#include "storage/catalog_store.h"
#include "storage/database.h"

namespace zelmor::catalog {

// Every live catalogue row that converts, in `list_catalog` order (by name, byte order), or
// the read's error. Rows whose `id` or `product_id` is not an id text are left out.
storage::Result<std::vector<api::CatalogItem>> read_catalog(storage::Database& db);

// Replaces the product cache with a fresh read of the catalogue. Takes the database lock for
// the read, releases it, then takes the cache lock for the swap: the caller must hold neither.
// A failed read keeps the previous list (a till must not lose its catalogue to one failed
// read) and returns false; true when the new list is in place.
bool reload_catalog_cache(api::AppState& state);

// A copy of the cached list, taken under the cache lock and released at once.
std::vector<api::CatalogItem> copy_catalog(api::AppState& state);

// The first item whose variant id, written as lower-case hyphenated text, equals `id_text`
// byte for byte; null when none does (an upper-case or unhyphenated text never matches).
const api::CatalogItem* find_by_variant_text(std::span<const api::CatalogItem> items,
                                             std::string_view id_text);

// The unit of sale the writers store: "weight", "volume" or "box" when `sold_by` is exactly
// one of them, else "piece".
std::string normalize_sold_by(std::string_view sold_by);

// The "product" change-log payload of a row: one key per field, the row's `id` under
// "variant_id", absent values as null, keys in byte order.
json::Value product_payload(const storage::CatalogItemRow& row);

}  // namespace zelmor::catalog
