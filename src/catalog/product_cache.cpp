// The product cache: full reads and the per-write update.
#include "catalog/product_cache.h"

#include <algorithm>
#include <utility>

#include "api/ids.h"

namespace zelmor::catalog {

storage::Result<std::vector<CatalogItem>> read_catalog(storage::Database& db) {
  // Rows go straight into the list, sized from a count first: a second full copy of the
  // catalogue as rows would double the memory touched.
  std::vector<CatalogItem> items;
  if (auto n = storage::count_catalog(db); n && *n > 0) items.reserve(static_cast<size_t>(*n));
  auto walked = storage::visit_catalog(db, [&](storage::CatalogItemRow&& row) {
    if (auto item = row_to_product(std::move(row))) items.push_back(std::move(*item));
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return items;
}

bool ProductCache::reload(storage::Database& db) {
  auto fresh = read_catalog(db);
  if (!fresh) return false;
  // The old list is freed outside the lock: a reader waiting to copy need not wait for it.
  Items old = std::move(*fresh);
  {
    auto items = items_.lock();
    std::swap(*items, old);
  }
  return true;
}

void ProductCache::upsert(storage::Database& db, CatalogItem item) {
  bool tie = false;
  {
    auto items = items_.lock();
    auto by_name = [](const CatalogItem& a, const std::string& name) { return a.name < name; };
    auto same_id = std::find_if(items->begin(), items->end(),
                                [&](const CatalogItem& c) { return c.id == item.id; });
    if (same_id == items->end()) {
      // Newest row: after every item of the same name.
      auto at = std::upper_bound(
          items->begin(), items->end(), item.name,
          [](const std::string& name, const CatalogItem& c) { return name < c.name; });
      items->insert(at, std::move(item));
      return;
    }
    if (same_id->name == item.name) {
      *same_id = std::move(item);
      return;
    }
    items->erase(same_id);
    auto at = std::lower_bound(items->begin(), items->end(), item.name, by_name);
    tie = at != items->end() && at->name == item.name;
    // Placed even on a tie, so that a failed read below still leaves the item in the list.
    items->insert(at, std::move(item));
  }
  if (tie) reload(db);
}

const CatalogItem* find_by_variant_text(std::span<const CatalogItem> items,
                                        std::string_view id_text) {
  // Parse once and compare 16 bytes per item instead of formatting every cached id; the
  // round trip keeps the byte-for-byte rule (only the canonical text matches).
  std::optional<api::RecordId> id = api::parse_id(id_text);
  if (!id || api::id_text(*id) != id_text) return nullptr;
  for (const CatalogItem& item : items) {
    if (item.id == *id) return &item;
  }
  return nullptr;
}

std::string normalize_sold_by(std::string_view sold_by) {
  if (sold_by == "weight" || sold_by == "volume" || sold_by == "box") return std::string(sold_by);
  return "piece";
}

}  // namespace zelmor::catalog
