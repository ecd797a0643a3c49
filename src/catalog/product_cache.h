// The product cache (the live catalogue by name, as the catalogue read gives it), the lookups
// every catalogue reader shares, and the unit-of-sale rule of the writers.
//
//   std::vector<CatalogItem> items = cache.copy();         // cache lock only
//   const CatalogItem* item = find_by_variant_text(items, c.id);
//   // a write, inside its api::WriteScope w:
//   w.after_commit([&cache, &db = w.db(), item] { cache.upsert(db, item); });
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/guarded.h"
#include "catalog/catalog_item.h"
#include "storage/catalog_store.h"
#include "storage/database.h"

namespace zelmor::catalog {

// Every live catalogue row that converts, in `list_catalog` order (by name, byte order, then
// insertion), or the read's error. Rows whose `id` or `product_id` is not an id text are left
// out.
storage::Result<std::vector<CatalogItem>> read_catalog(storage::Database& db);

class ProductCache {
 public:
  using Items = std::vector<CatalogItem>;

  explicit ProductCache(Items items = {})
      : items_("products", api::LockRank::kProducts, std::move(items)) {}

  // Holds the cache lock while the result lives; the list is read through it.
  api::Guarded<Items>::Locked lock() { return items_.lock(); }
  // A copy of the list, taken under the cache lock and released at once.
  Items copy() { return items_.copy(); }
  void replace(Items items) { items_.replace(std::move(items)); }

  // Puts the item as just written in its place: the same list a full read would give. A new
  // item goes after every item of the same name (its row is the newest); an existing one is
  // replaced, and moved when its name changed. Where an existing item's new name ties with
  // another's, their order is the rows' insertion order, which the cache does not hold: the
  // list is read again from `db` (the connection the write still holds). A failed read keeps
  // the previous list.
  void upsert(storage::Database& db, CatalogItem item);

  // Replaces the list with a fresh read of `db`; a failed read keeps the previous list (a
  // till must not lose its catalogue to one failed read) and returns false.
  bool reload(storage::Database& db);

 private:
  api::Guarded<Items> items_;
};

// The first item whose variant id, written as lower-case hyphenated text, equals `id_text`
// byte for byte; null when none does (an upper-case or unhyphenated text never matches).
const CatalogItem* find_by_variant_text(std::span<const CatalogItem> items,
                                        std::string_view id_text);

// The unit of sale the writers store: "weight", "volume" or "box" when `sold_by` is exactly
// one of them, else "piece".
std::string normalize_sold_by(std::string_view sold_by);

}  // namespace zelmor::catalog
