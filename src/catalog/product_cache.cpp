// The product cache: its snapshots, full reads and the per-write update.
#include "catalog/product_cache.h"

#include <algorithm>
#include <utility>

#include "api/ids.h"

namespace zelmor::catalog {

namespace {

// The list with `item` in the place a full read would give it; `reread` is set when that place
// depends on the rows' insertion order (a renamed item tying with another name).
ProductCache::Items with_item(const ProductCache::Items& current, CatalogItem item, bool& reread) {
  reread = false;
  ProductCache::Items items;
  items.reserve(current.size() + 1);
  auto same_id = std::find_if(current.begin(), current.end(),
                              [&](const CatalogItem& c) { return c.id == item.id; });
  if (same_id != current.end() && same_id->name == item.name) {
    items = current;
    items[static_cast<size_t>(same_id - current.begin())] = std::move(item);
    return items;
  }
  for (auto it = current.begin(); it != current.end(); ++it) {
    if (it != same_id) items.push_back(*it);
  }
  if (same_id == current.end()) {
    // Newest row: after every item of the same name.
    auto at = std::upper_bound(
        items.begin(), items.end(), item.name,
        [](const std::string& name, const CatalogItem& c) { return name < c.name; });
    items.insert(at, std::move(item));
    return items;
  }
  auto at =
      std::lower_bound(items.begin(), items.end(), item.name,
                       [](const CatalogItem& c, const std::string& name) { return c.name < name; });
  reread = at != items.end() && at->name == item.name;
  // Placed even on a tie, so that a failed read still leaves the item in the list.
  items.insert(at, std::move(item));
  return items;
}

}  // namespace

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

CatalogSnapshot::CatalogSnapshot(std::vector<CatalogItem> items) : items_(std::move(items)) {
  index_.reserve(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    index_.push_back({items_[i].id, static_cast<uint32_t>(i)});
  }
  // Equal ids keep their cache order, so the first of a run is the first match.
  std::sort(index_.begin(), index_.end(), [](const Entry& a, const Entry& b) {
    return a.id != b.id ? a.id < b.id : a.at < b.at;
  });
}

const CatalogItem* CatalogSnapshot::find(const RecordId& id) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), id,
                             [](const Entry& e, const RecordId& key) { return e.id < key; });
  if (it == index_.end() || it->id != id) return nullptr;
  return &items_[it->at];
}

const CatalogItem* CatalogSnapshot::find_text(std::string_view id_text) const {
  // Parse once and look the 16 bytes up; the round trip keeps the byte-for-byte rule (only
  // the canonical text matches).
  std::optional<api::RecordId> id = api::parse_id(id_text);
  if (!id || api::id_text(*id) != id_text) return nullptr;
  return find(*id);
}

ProductCache::ProductCache(Items items)
    : current_("products", api::LockRank::kProducts,
               std::make_shared<const CatalogSnapshot>(std::move(items))),
      answers_("product list answers", api::LockRank::kLeaf) {}

ProductCache::ListAnswer ProductCache::list_answer(uint64_t commits, const Snapshot& items,
                                                   const RecordId& store, bool show_costs) {
  auto kept = answers_.lock();
  for (const KeptAnswer& k : *kept) {
    if (k.commits == commits && k.items == items && k.store == store &&
        k.show_costs == show_costs) {
      return k.text;
    }
  }
  return nullptr;
}

void ProductCache::keep_list_answer(uint64_t commits, Snapshot items, const RecordId& store,
                                    bool show_costs, ListAnswer answer) {
  // Only answers of the newest count are worth keeping: any commit makes the others stale.
  // Their texts are let go after the lock.
  std::vector<KeptAnswer> dropped;
  auto kept = answers_.lock();
  for (auto it = kept->begin(); it != kept->end();) {
    const bool same = it->items == items && it->store == store && it->show_costs == show_costs;
    if (it->commits < commits || (same && it->commits == commits)) {
      dropped.push_back(std::move(*it));
      it = kept->erase(it);
    } else {
      ++it;
    }
  }
  for (const KeptAnswer& k : *kept) {
    if (k.commits > commits) return;  // a newer answer is already there
  }
  kept->push_back({commits, std::move(items), store, show_costs, std::move(answer)});
}

void ProductCache::install(Items items) {
  // The snapshot and its index are built before the lock is taken, and the old one is let go
  // after it is released (its last reader may still hold it): the lock covers a pointer swap.
  Snapshot fresh = std::make_shared<const CatalogSnapshot>(std::move(items));
  {
    auto current = current_.lock();
    std::swap(*current, fresh);
  }
}

void ProductCache::replace(Items items) { install(std::move(items)); }

bool ProductCache::reload(storage::Database& db) {
  auto fresh = read_catalog(db);
  if (!fresh) return false;
  install(std::move(*fresh));
  return true;
}

void ProductCache::upsert(storage::Database& db, CatalogItem item) {
  const Snapshot now = snapshot();
  bool reread = false;
  Items items = with_item(now->items(), std::move(item), reread);
  if (reread && reload(db)) return;
  install(std::move(items));
}

std::string normalize_sold_by(std::string_view sold_by) {
  if (sold_by == "weight" || sold_by == "volume" || sold_by == "box") return std::string(sold_by);
  return "piece";
}

}  // namespace zelmor::catalog
