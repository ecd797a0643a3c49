// The product cache: its snapshots, full reads and the per-write update.
#include "catalog/product_cache.h"

#include <algorithm>
#include <utility>

#include "api/ids.h"

namespace zelmor::catalog {

namespace {

// Appends `from[begin, end)` to `out`, leaving out the item at `skip` when it falls there.
void append_except(std::vector<SharedItem>& out, const std::vector<SharedItem>& from, size_t begin,
                   size_t end, std::optional<size_t> skip) {
  if (skip && *skip >= begin && *skip < end) {
    out.insert(out.end(), from.begin() + static_cast<ptrdiff_t>(begin),
               from.begin() + static_cast<ptrdiff_t>(*skip));
    begin = *skip + 1;
  }
  out.insert(out.end(), from.begin() + static_cast<ptrdiff_t>(begin),
             from.begin() + static_cast<ptrdiff_t>(end));
}

// The list with `item` (a new item, or the one at `old` renamed) in the place a full read would
// give it, and that place; `reread` is set when it depends on the rows' insertion order (a
// renamed item tying with another name). The place is found on `current` as it stands: it is
// in name order, the old item included. Only pointers are copied, a run at a time.
std::vector<SharedItem> with_item(const std::vector<SharedItem>& current, std::optional<size_t> old,
                                  SharedItem item, size_t& placed, bool& reread) {
  reread = false;
  size_t at = 0;
  if (!old) {
    // Newest row: after every item of the same name.
    at = static_cast<size_t>(
        std::upper_bound(current.begin(), current.end(), item->name,
                         [](const std::string& name, const SharedItem& c) { return name < c->name; }) -
        current.begin());
  } else {
    at = static_cast<size_t>(
        std::lower_bound(current.begin(), current.end(), item->name,
                         [](const SharedItem& c, const std::string& name) { return c->name < name; }) -
        current.begin());
    size_t next = at;
    if (next == *old) ++next;
    reread = next < current.size() && current[next]->name == item->name;
  }
  std::vector<SharedItem> items;
  items.reserve(current.size() + 1);
  append_except(items, current, 0, at, old);
  // Placed even on a tie, so that a failed read still leaves the item in the list.
  placed = items.size();
  items.push_back(std::move(item));
  append_except(items, current, at, current.size(), old);
  return items;
}

// A bound beyond any shop's catalogue: a stray row number must not reserve gigabytes.
constexpr int64_t kReserveCap = 1 << 20;

std::vector<SharedItem> share(std::vector<CatalogItem> items) {
  // One block holds every item and each pointer shares it: no allocation or move per item.
  // The block lives on while any state still holds one of its items.
  auto block = std::make_shared<const std::vector<CatalogItem>>(std::move(items));
  std::vector<SharedItem> shared;
  shared.reserve(block->size());
  for (const CatalogItem& item : *block) shared.emplace_back(block, &item);
  return shared;
}

}  // namespace

storage::Result<std::vector<CatalogItem>> read_catalog(storage::Database& db) {
  // Rows come in insertion order and are put in name order here: a stable sort by name gives
  // the list's order (names in byte order, as SQLite compares them, then insertion), without
  // SQLite's sorter copying every row first.
  // Sized up front from the highest row number, which bounds the row count: growing a list of
  // megabytes would move it several times, and untouched room costs no memory.
  std::vector<CatalogItem> items;
  if (auto bound = storage::catalog_row_bound(db); bound && *bound > 0) {
    items.reserve(static_cast<size_t>(std::min<int64_t>(*bound, kReserveCap)));
  }
  auto walked = storage::visit_catalog(db, [&](storage::CatalogItemRow& row) {
    if (!take_row(row, items.emplace_back())) items.pop_back();
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // order[k]: the read position of the item that goes to place k. Applied cycle by cycle in
  // place, so the list is not copied a second time.
  std::vector<uint32_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return items[a].name < items[b].name; });
  for (uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    CatalogItem held = std::move(items[start]);
    uint32_t at = start;
    while (order[at] != start) {
      const uint32_t from = order[at];
      items[at] = std::move(items[from]);
      order[at] = at;
      at = from;
    }
    items[at] = std::move(held);
    order[at] = at;
  }
  return items;
}

CatalogSnapshot::CatalogSnapshot(std::vector<CatalogItem> items)
    : CatalogSnapshot(share(std::move(items))) {}

CatalogSnapshot::CatalogSnapshot(std::vector<SharedItem> items) : items_(std::move(items)) {
  build_index();
}

CatalogSnapshot::CatalogSnapshot(const CatalogSnapshot& base, size_t at, SharedItem item)
    : items_(base.items_), index_(base.index_) {
  items_[at] = std::move(item);
}

CatalogSnapshot::CatalogSnapshot(const CatalogSnapshot& base, std::vector<SharedItem> items,
                                 std::optional<size_t> from, size_t to)
    : items_(std::move(items)) {
  // Every other item's position moves by at most one, the same way for all of them, so their
  // entries keep their order; only the placed item's entry is put in its sorted place.
  index_.reserve(items_.size());
  for (const Entry& e : base.index_) {
    if (from && e.at == *from) continue;
    uint32_t at = e.at;
    if (from && at > *from) --at;
    if (at >= to) ++at;
    index_.push_back({e.key, at});
  }
  const Entry placed{key_of(items_[to]->id), static_cast<uint32_t>(to)};
  index_.insert(std::upper_bound(index_.begin(), index_.end(), placed, entry_less), placed);
}

CatalogSnapshot::Key CatalogSnapshot::key_of(const RecordId& id) {
  auto word = [&](size_t from) {
    uint64_t w = 0;
    for (size_t i = 0; i < 8; ++i) w = w << 8 | id[from + i];
    return w;
  };
  return {word(0), word(8)};
}

void CatalogSnapshot::build_index() {
  index_.reserve(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    index_.push_back({key_of(items_[i]->id), static_cast<uint32_t>(i)});
  }
  // Equal ids keep their cache order, so the first of a run is the first match.
  std::sort(index_.begin(), index_.end(), entry_less);
}

std::optional<size_t> CatalogSnapshot::position_of(const RecordId& id) const {
  const Key key = key_of(id);
  auto it = std::lower_bound(index_.begin(), index_.end(), key,
                             [](const Entry& e, const Key& k) { return e.key < k; });
  if (it == index_.end() || it->key != key) return std::nullopt;
  return it->at;
}

const CatalogItem* CatalogSnapshot::find(const RecordId& id) const {
  std::optional<size_t> at = position_of(id);
  return at ? items_[*at].get() : nullptr;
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
  for (const KeptListPtr& k : *kept) {
    if (k->commits == commits && k->items == items && k->store == store &&
        k->show_costs == show_costs) {
      return k->text;
    }
  }
  return nullptr;
}

ProductCache::KeptListPtr ProductCache::last_list(const RecordId& store, bool show_costs) {
  auto kept = answers_.lock();
  for (const KeptListPtr& k : *kept) {
    if (k->store == store && k->show_costs == show_costs) return k;
  }
  return nullptr;
}

void ProductCache::keep_list(KeptListPtr list) {
  // The list it replaces is let go after the lock (its last reader may still hold it).
  KeptListPtr dropped;
  auto kept = answers_.lock();
  for (KeptListPtr& k : *kept) {
    if (k->store == list->store && k->show_costs == list->show_costs) {
      if (k->commits > list->commits) return;  // a newer list is already there
      dropped = std::exchange(k, std::move(list));
      return;
    }
  }
  kept->push_back(std::move(list));
}

void ProductCache::install(Snapshot fresh) {
  // The snapshot and its index are built before the lock is taken, and the old one is let go
  // after it is released (its last reader may still hold it): the lock covers a pointer swap.
  {
    auto current = current_.lock();
    std::swap(*current, fresh);
  }
}

void ProductCache::replace(Items items) {
  install(std::make_shared<const CatalogSnapshot>(std::move(items)));
  // A catalogue read anew shares no item with the lists kept before: none of their rows can
  // be reused, so they are let go (after the lock) rather than held until each is replaced.
  std::vector<KeptListPtr> dropped;
  std::swap(dropped, *answers_.lock());
}

bool ProductCache::reload(storage::Database& db) {
  auto fresh = read_catalog(db);
  if (!fresh) return false;
  replace(std::move(*fresh));
  return true;
}

void ProductCache::upsert(storage::Database& db, CatalogItem item) {
  const Snapshot now = snapshot();
  const std::vector<SharedItem>& current = now->shared_items();
  auto shared = std::make_shared<const CatalogItem>(std::move(item));
  const std::optional<size_t> old = now->position_of(shared->id);
  if (old && current[*old]->name == shared->name) {
    // The common edit: the item keeps its place, so the index stands as it is.
    install(std::make_shared<const CatalogSnapshot>(*now, *old, std::move(shared)));
    return;
  }
  size_t placed = 0;
  bool reread = false;
  std::vector<SharedItem> items = with_item(current, old, std::move(shared), placed, reread);
  if (reread && reload(db)) return;
  install(std::make_shared<const CatalogSnapshot>(*now, std::move(items), old, placed));
}

std::string normalize_sold_by(std::string_view sold_by) {
  if (sold_by == "weight" || sold_by == "volume" || sold_by == "box") return std::string(sold_by);
  return "piece";
}

}  // namespace zelmor::catalog
