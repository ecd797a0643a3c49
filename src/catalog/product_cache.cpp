// The product cache: its snapshots, full reads and the per-write update.
#include "catalog/product_cache.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "api/ids.h"
#include "base/huge_pages.h"

namespace zelmor::catalog {

namespace {

using Items = std::vector<const CatalogItem*>;

// `from` without its element at `drop` (none when `drop` is past its end), with `value` at
// `at` of the result: block copies into room reserved, never filled first, as the elements are
// plain values (a catalogue of thousands of items makes each copy hundreds of kilobytes).
template <typename T>
std::vector<T> spliced(const std::vector<T>& from, size_t drop, size_t at, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  const size_t n = from.size();
  const size_t gap = std::min(drop, n);  // kept elements from here on sit one further on
  const size_t kept = drop < n ? n - 1 : n;
  std::vector<T> out;
  out.reserve(kept + 1);
  auto append = [&](size_t lo, size_t hi) {  // the kept elements [lo, hi), in order
    if (lo < std::min(hi, gap))
      out.insert(out.end(), from.begin() + lo, from.begin() + std::min(hi, gap));
    lo = std::max(lo, gap);
    if (lo < hi) out.insert(out.end(), from.begin() + lo + 1, from.begin() + hi + 1);
  };
  append(0, at);
  out.push_back(value);
  append(at, kept);
  return out;
}

// Where `name` (a new item's, or the one at `old` renamed) goes in `current`, a list in name
// order (the old item included): its position once the old item is taken out, and whether
// that depends on the rows' insertion order (a renamed item tying with another name).
size_t place_of(const Items& current, std::optional<size_t> old, const std::string& name,
                bool& reread) {
  reread = false;
  if (!old) {
    // Newest row: after every item of the same name.
    return static_cast<size_t>(
        std::upper_bound(current.begin(), current.end(), name,
                         [](const std::string& n, const CatalogItem* c) { return n < c->name; }) -
        current.begin());
  }
  const size_t at = static_cast<size_t>(
      std::lower_bound(current.begin(), current.end(), name,
                       [](const CatalogItem* c, const std::string& n) { return c->name < n; }) -
      current.begin());
  const size_t next = at == *old ? at + 1 : at;
  reread = next < current.size() && current[next]->name == name;
  return at > *old ? at - 1 : at;
}

// A bound beyond any shop's catalogue: a stray row number must not reserve gigabytes.
constexpr int64_t kReserveCap = 1 << 20;

}  // namespace

storage::Result<std::vector<CatalogItem>> read_catalog(storage::Database& db) {
  // Rows come in insertion order and are put in name order here: a stable sort by name gives
  // the list's order (names in byte order, as SQLite compares them, then insertion), without
  // SQLite's sorter copying every row first.
  // Sized up front from the highest row number, which bounds the row count: growing a list of
  // megabytes would move it several times, and untouched room costs no memory. At start-up the
  // block is fresh memory: faulted in 4 KiB at a time it costs more than building the items, so
  // it is asked for in huge pages, one longer than the rows need (see advise_huge_pages).
  std::vector<CatalogItem> items;
  if (auto bound = storage::catalog_row_bound(db); bound && *bound > 0) {
    items.reserve(static_cast<size_t>(std::min<int64_t>(*bound, kReserveCap)) +
                  base::kHugePageBytes / sizeof(CatalogItem) + 1);
    base::advise_huge_pages(items.data(), items.capacity() * sizeof(CatalogItem));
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

CatalogSnapshot::CatalogSnapshot(std::vector<CatalogItem> items) {
  // One block holds every item: no allocation or shared count per item. It lives on while
  // any state still lists one of its items.
  auto block = std::make_shared<const std::vector<CatalogItem>>(std::move(items));
  items_.reserve(block->size());
  for (const CatalogItem& item : *block) items_.push_back(&item);
  owners_.push_back(std::move(block));
  index_ = index_of(items_);
}

CatalogSnapshot::CatalogSnapshot(const CatalogSnapshot& base, size_t at, SharedItem item)
    : items_(base.items_), index_(base.index_) {
  owners_ = owners_with(base, items_[at], item);
  items_[at] = item.get();
}

CatalogSnapshot::CatalogSnapshot(const CatalogSnapshot& base, std::optional<size_t> from, size_t to,
                                 SharedItem item) {
  const Items& current = base.items_;
  items_ = spliced(current, from.value_or(current.size()), to, item.get());
  owners_ = owners_with(base, from ? current[*from] : nullptr, std::move(item));

  // Every other item's position moves by at most one, the same way for all of them, so the
  // entries keep their order: the moved item's entry is taken out, the placed item's entry
  // put in its sorted place (by id, then position), and the positions shifted.
  const Index& old = *base.index_;
  const size_t n = old.keys.size();
  const uint32_t gone = from ? static_cast<uint32_t>(*from) : UINT32_MAX;
  const uint32_t place = static_cast<uint32_t>(to);
  auto shifted = [&](uint32_t at) {
    at -= static_cast<uint32_t>(at > gone);
    return at + static_cast<uint32_t>(at >= place);
  };
  const size_t drop = from ? slot_of(old, key_of(current[*from]->id), gone) : n;
  const Key key = key_of(items_[to]->id);
  size_t s = static_cast<size_t>(std::lower_bound(old.keys.begin(), old.keys.end(), key) -
                                 old.keys.begin());
  size_t slot = drop < s ? s - 1 : s;  // in the new index
  for (; s < n && old.keys[s] == key; ++s) {
    if (s == drop) continue;
    if (shifted(old.at[s]) > place) break;
    ++slot;
  }
  auto index = std::make_shared<Index>();
  index->keys = spliced(old.keys, drop, slot, key);
  index->at = spliced(old.at, drop, slot, place);
  for (uint32_t& at : index->at) at = shifted(at);
  index->at[slot] = place;  // the placed entry's position is new, not shifted
  index_ = std::move(index);
}

CatalogSnapshot::Owners CatalogSnapshot::owners_with(const CatalogSnapshot& base,
                                                     const CatalogItem* gone, SharedItem item) {
  // An item written on its own is owned by a pointer to itself; the block owns the rest.
  Owners owners;
  owners.reserve(base.owners_.size() + 1);
  for (const auto& owner : base.owners_) {
    if (owner.get() != gone) owners.push_back(owner);
  }
  owners.push_back(std::move(item));
  return owners;
}

CatalogSnapshot::Key CatalogSnapshot::key_of(const RecordId& id) {
  auto word = [&](size_t from) {
    uint64_t w = 0;
    for (size_t i = 0; i < 8; ++i) w = w << 8 | id[from + i];
    return w;
  };
  return {word(0), word(8)};
}

std::shared_ptr<const CatalogSnapshot::Index> CatalogSnapshot::index_of(const Items& items) {
  struct Entry {
    Key key;
    uint32_t at;
  };
  std::vector<Entry> entries;
  entries.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    entries.push_back({key_of(items[i]->id), static_cast<uint32_t>(i)});
  }
  // Equal ids keep their cache order, so the first of a run is the first match.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.at < b.at;
  });
  auto index = std::make_shared<Index>();
  index->keys.reserve(entries.size());
  index->at.reserve(entries.size());
  for (const Entry& e : entries) {
    index->keys.push_back(e.key);
    index->at.push_back(e.at);
  }
  return index;
}

size_t CatalogSnapshot::slot_of(const Index& index, const Key& key, uint32_t position) {
  size_t slot = static_cast<size_t>(std::lower_bound(index.keys.begin(), index.keys.end(), key) -
                                    index.keys.begin());
  while (slot < index.keys.size() && index.at[slot] != position) ++slot;
  return slot;
}

std::optional<size_t> CatalogSnapshot::position_of(const RecordId& id) const {
  const Key key = key_of(id);
  auto it = std::lower_bound(index_->keys.begin(), index_->keys.end(), key);
  if (it == index_->keys.end() || *it != key) return std::nullopt;
  return index_->at[static_cast<size_t>(it - index_->keys.begin())];
}

const CatalogItem* CatalogSnapshot::find(const RecordId& id) const {
  std::optional<size_t> at = position_of(id);
  return at ? items_[*at] : nullptr;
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
      answers_("product list answers", api::LockRank::kLeaf),
      list_texts_(base::spare_texts(kSpareTexts, kSpareTextBytes)),
      lists_(
          2, SIZE_MAX, [](const KeptList&) { return size_t{0}; },
          [](KeptList& list) {
            list.items.reset();
            list.text.reset();
            list.row_ends.clear();
            list.stock.clear();
            list.components.clear();
            list.expires_ms.clear();
            list.from_parts.clear();
            list.held.reset();
          }) {}

std::string ProductCache::list_text(size_t bytes) {
  if (std::optional<std::string> spare = list_texts_.take(bytes)) return std::move(*spare);
  // A sixteenth more: room for a few hundred rows more in a list of thousands. Fresh room (the
  // first list after start) is asked for in huge pages, as the catalogue read's block is.
  std::string text;
  text.reserve(bytes + bytes / 16 + base::kHugePageBytes);
  base::advise_huge_pages(text.data(), text.capacity());
  return text;
}

ProductCache::ListAnswer ProductCache::share_list_text(std::string text) {
  return list_texts_.share(std::move(text));
}

ProductCache::KeptList ProductCache::spare_list() { return lists_.take(0).value_or(KeptList{}); }

ProductCache::KeptListPtr ProductCache::share_list(KeptList list) {
  return lists_.share(std::move(list));
}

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
  const std::vector<const CatalogItem*>& current = now->item_pointers();
  auto shared = std::make_shared<const CatalogItem>(std::move(item));
  const std::optional<size_t> old = now->position_of(shared->id);
  if (old && current[*old]->name == shared->name) {
    // The common edit: the item keeps its place, so the index stands as it is.
    install(std::make_shared<const CatalogSnapshot>(*now, *old, std::move(shared)));
    return;
  }
  bool reread = false;
  const size_t placed = place_of(current, old, shared->name, reread);
  if (reread && reload(db)) return;
  // Placed even on a tie, so that a failed read still leaves the item in the list.
  install(std::make_shared<const CatalogSnapshot>(*now, old, placed, std::move(shared)));
}

std::string normalize_sold_by(std::string_view sold_by) {
  if (sold_by == "weight" || sold_by == "volume" || sold_by == "box") return std::string(sold_by);
  return "piece";
}

}  // namespace zelmor::catalog
