// The product cache (the live catalogue by name, as the catalogue read gives it), the lookups
// every catalogue reader shares, and the unit-of-sale rule of the writers.
//
//   ProductCache::Snapshot products = cache.snapshot();    // a pointer, under the cache lock
//   const CatalogItem* item = products->find(variant_id);  // first in cache order, or null
//   // a write, inside its api::WriteScope w:
//   w.after_commit([&cache, &db = w.db(), item] { cache.upsert(db, item); });
//
// The cache holds one immutable snapshot and swaps it whole when the catalogue changes: a
// reader takes a shared pointer (never a copy of the list) and keeps a catalogue that no write
// can change under it, for as long as it holds the pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/guarded.h"
#include "base/spare_room.h"
#include "catalog/catalog_item.h"
#include "storage/catalog_store.h"
#include "storage/database.h"

namespace zelmor::catalog {

// Every live catalogue row that converts, in `list_catalog` order (by name, byte order, then
// insertion), or the read's error. Rows whose `id` or `product_id` is not an id text are left
// out.
storage::Result<std::vector<CatalogItem>> read_catalog(storage::Database& db);

// One state of the catalogue: the items in cache order and an index from variant id to the
// first of them with that id. Never changed once built; items are shared with the states
// before and after it.
class CatalogSnapshot {
 public:
  explicit CatalogSnapshot(std::vector<CatalogItem> items = {});
  // `base` with the item at `at` replaced by one of the same variant id: every other item and
  // the index are taken over as they are.
  CatalogSnapshot(const CatalogSnapshot& base, size_t at, SharedItem item);
  // `base` with the item at `from` (when given) taken out and `item` put at `to` (a position
  // in the new list), every other item in the same order. The index is carried over, not
  // sorted again.
  CatalogSnapshot(const CatalogSnapshot& base, std::optional<size_t> from, size_t to,
                  SharedItem item);

  ItemList items() const { return ItemList(items_); }
  // The items in cache order; each stays valid for as long as this state is held.
  const std::vector<const CatalogItem*>& item_pointers() const { return items_; }
  size_t size() const { return items_.size(); }

  // The first item, in cache order, whose variant id is `id`; null when none is.
  const CatalogItem* find(const RecordId& id) const;
  // Its position in `item_pointers()`; none when no item has that id.
  std::optional<size_t> position_of(const RecordId& id) const;

  // As find, for an id given as text: only its lower-case hyphenated form matches, byte for
  // byte (an upper-case or unhyphenated text finds nothing).
  const CatalogItem* find_text(std::string_view id_text) const;

 private:
  // What keeps the items alive: the block of the last full read, and each item written since
  // that is still in the list. A write copies these few, not a shared pointer per item.
  using Owners = std::vector<std::shared_ptr<const void>>;
  // `base`'s owners without the one of `gone` (when it was written on its own), with `item`.
  static Owners owners_with(const CatalogSnapshot& base, const CatalogItem* gone, SharedItem item);

  // An id as two big-endian words: compared as integers, in the order of the id's bytes.
  struct Key {
    uint64_t hi = 0, lo = 0;
    auto operator<=>(const Key&) const = default;
  };
  static Key key_of(const RecordId& id);
  // By id, then position: the first of equal ids is the first match. Ids and positions lie
  // in arrays of their own, so a write that shifts positions moves them in one tight loop.
  struct Index {
    std::vector<Key> keys;
    std::vector<uint32_t> at;  // the position in items_ of each key's item
  };
  static std::shared_ptr<const Index> index_of(const std::vector<const CatalogItem*>& items);
  // The slot in `index` of the item at `position`, whose id is `key`.
  static size_t slot_of(const Index& index, const Key& key, uint32_t position);

  std::vector<const CatalogItem*> items_;
  Owners owners_;
  std::shared_ptr<const Index> index_;  // shared by the states whose positions agree
};

class ProductCache {
 public:
  using Items = std::vector<CatalogItem>;
  using Snapshot = std::shared_ptr<const CatalogSnapshot>;

  explicit ProductCache(Items items = {});

  // The catalogue as it now stands, taken under the cache lock (only the pointer is copied)
  // and let go at once.
  Snapshot snapshot() { return current_.copy(); }

  // Installs a new list, and lets go of the list answers kept so far.
  void replace(Items items);

  // Puts the item as just written in its place: the same list a full read would give. A new
  // item goes after every item of the same name (its row is the newest); an existing one is
  // replaced, and moved when its name changed. Where an existing item's new name ties with
  // another's, their order is the rows' insertion order, which the cache does not hold: the
  // list is read again from `db` (the connection the write still holds), and a failed read
  // installs the list with the item placed before its namesakes. Writes call this after their
  // commit, under the database lock, so two updates never race.
  void upsert(storage::Database& db, CatalogItem item);

  // Replaces the list with a fresh read of `db`; a failed read keeps the previous list (a
  // till must not lose its catalogue to one failed read) and returns false.
  bool reload(storage::Database& db);

  // The product list's answer text as last written for this catalogue, store and privilege,
  // when no write scope has committed since (`commits`, api::CoreState::commits, read before
  // anything the answer was built from); null otherwise. Each takes its own lock alone.
  using ListAnswer = std::shared_ptr<const std::string>;
  ListAnswer list_answer(uint64_t commits, const Snapshot& items, const RecordId& store,
                         bool show_costs);

  // A list answer with what each of its rows was written from: the next list of the same
  // store and privilege copies every row whose item (the same item, by address) and figures did not
  // move, and writes only the others again. A sale moves the figures of a few rows of
  // thousands.
  struct KeptList {
    uint64_t commits = 0;
    Snapshot items;  // held, so that its items (compared by address) outlive the list
    RecordId store{};
    bool show_costs = false;
    ListAnswer text;                 // "[row,row,...]"
    std::vector<uint32_t> row_ends;  // per row, the offset just past it in `text`
    std::vector<int64_t> stock;      // per row, the figures it was written with
    std::vector<int64_t> components;
    std::vector<std::optional<int64_t>> expires_ms;
    std::vector<char> from_parts;  // per row, whether it was written as a kit sold from parts
    // The versions of the held figures they were read at, when they were read from them: the
    // next list takes a figure over unless it moved since.
    struct Versions {
      uint64_t stock = 0, expiry = 0, components = 0;
    };
    std::optional<Versions> held;
  };
  using KeptListPtr = std::shared_ptr<const KeptList>;

  // The list last kept for this store and privilege, whatever catalogue and count it was
  // written for (the base the next list reuses rows from); null when there is none.
  KeptListPtr last_list(const RecordId& store, bool show_costs);
  // Keeps `list` as the answer of its count, catalogue, store and privilege, in place of the
  // one kept for its store and privilege, unless that one is of a later count.
  void keep_list(KeptListPtr list);

  // Taken by a request that writes the list, before any other lock: after a commit, one writes
  // it and the others wait to serve what it kept, rather than each writing the same megabytes.
  std::mutex& list_writer() { return list_writer_; }

  // Room for the next list, reused from the lists no answer holds any more: an empty text with
  // room for at least `bytes`, and an empty KeptList whose vectors keep their room.
  std::string list_text(size_t bytes);
  ListAnswer share_list_text(std::string text);
  KeptList spare_list();
  KeptListPtr share_list(KeptList list);

 private:
  void install(Snapshot fresh);

  api::Guarded<Snapshot> current_;
  api::Guarded<std::vector<KeptListPtr>> answers_;  // one per store and privilege
  std::mutex list_writer_;
  // Texts are kept for the answers in flight while writes keep coming (each is still being
  // sent for a while after the next is written), within a bound on memory; lists for a
  // cashier's and a manager's.
  static constexpr size_t kSpareTexts = 16;
  static constexpr size_t kSpareTextBytes = size_t{32} << 20;
  base::SpareRoom<std::string> list_texts_;
  base::SpareRoom<KeptList> lists_;
};

// The unit of sale the writers store: "weight", "volume" or "box" when `sold_by` is exactly
// one of them, else "piece".
std::string normalize_sold_by(std::string_view sold_by);

}  // namespace zelmor::catalog
