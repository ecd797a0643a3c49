// On hand per product and store held in memory, so that stock reads do not sum the ledger on
// every request: loaded with one pass over the ledger, then moved by each committed movement.
//
//   StockLevels levels;
//   levels.rebuild(db);                                   // at start, and after a reset
//   int64_t now = levels.on_hand(db, product_id, store);  // the ledger's sum, from memory
//   // a write that stored movements, once its transaction committed:
//   levels.note_uncommitted(scope, movement_id, product_id, store);
//   levels.read_back(db, scope);   // the transaction's last read ... COMMIT ...
//   levels.settle(db, scope);
//
// Not safe for concurrent use: its owner keeps it under the lock of the connection it mirrors
// (every member takes that connection, which only the lock's holder has), so a figure and the
// ledger it stands for never change apart. The one exception is held_at(), which reads the
// settled figures under a lock of their own. Figures are keyed by the canonical id texts of
// product and store; a ledger row whose texts are not canonical can never match one of those
// and is left out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/database.h"
#include "storage/ids.h"

namespace zelmor::storage {

class StockLevels {
 public:
  // Reads every figure again with one pass over the live ledger rows, summed as SUM(delta)
  // grouped by product and store would sum them (and failing where that fails). When the read
  // fails, the figures are unknown and every read goes to the ledger until a rebuild succeeds.
  Result<void> rebuild(Database& db);

  // The sum of `delta` over the live ledger rows of the product at the store (0 without
  // any), as of the last settled commit; read from the ledger while the figures are unknown.
  Result<int64_t> on_hand(Database& db, const RecordId& product_id, const RecordId& store) const;
  // As above for ids given as text; a text that is not a canonical id is read from the ledger.
  Result<int64_t> on_hand(Database& db, std::string_view product_id, std::string_view store) const;

  // Every product's figure at `store`, looked up for each id of `product_ids` in order. Unknown
  // figures are read again first (one whole read) rather than summed product by product.
  Result<std::vector<int64_t>> on_hand_at(Database& db, const RecordId& store,
                                          const std::vector<RecordId>& product_ids);

  // Counts a movement row that is stored and committed (the sync apply's, for each row its
  // insert stored: a copy it left alone must not count twice).
  void add(Database& db, const RecordId& product_id, const RecordId& store, int64_t delta);
  // As above for ids given as text; a text that is not a canonical id has no figure here (its
  // reads go to the ledger), so nothing is counted.
  void add(Database& db, std::string_view product_id, std::string_view store, int64_t delta);

  // Records a movement written inside the open transaction of the request `scope` (a number
  // no other request has): it counts once settle() finds it committed. The notes of another
  // scope, left by a request that rolled back, are dropped first.
  void note_uncommitted(uint64_t scope, const RecordId& movement_id, const RecordId& product_id,
                        const RecordId& store);
  // As above for a movement just written on `db` with `delta`: while no savepoint of `db` is
  // rolled back after this, the row stands as written, and read_back() takes the delta from
  // here instead of reading it.
  void note_written(Database& db, uint64_t scope, const RecordId& movement_id,
                    const RecordId& product_id, const RecordId& store, int64_t delta);
  // Whether `scope` wrote a movement of the product at the store that is not settled yet;
  // inside that scope the figure is then the ledger's, not the one held here.
  bool has_uncommitted(uint64_t scope, const RecordId& product_id, const RecordId& store) const;
  // Just before the commit of `scope`, inside its transaction: each noted movement is read back
  // by its id (a savepoint the request rolled back took it away), so the commit is followed by
  // no read of its own; one noted as written, with no savepoint rolled back since, is taken as
  // written. A movement whose read fails is read again by settle().
  void read_back(Database& db, uint64_t scope);
  // After the commit of `scope`: each noted movement is counted when it is there and live, as
  // read_back() found it or, when that did not read it, as read now. A failed read makes the
  // figures unknown. Later calls for the same scope do nothing.
  void settle(Database& db, uint64_t scope);

  bool known() const { return known_; }

  // Every product's figure at `store` as the last settled commit left it, taken without the
  // database: for a reader that must not wait for a write's commit. None while the figures are
  // unknown (such a reader goes to on_hand_at() under the database lock).
  std::optional<std::vector<int64_t>> held_at(const RecordId& store,
                                              const std::vector<RecordId>& product_ids) const;

  // The settled figures as one reading sees them, for a reader that keeps figures it read
  // before and asks again only for those that moved.
  class HeldReader {
   public:
    // Moves with every change of a figure: two readings at one version saw the same figures.
    uint64_t version() const { return levels_.version_; }
    // Adds to `out` the products (at any store, in no order) whose figure changed after
    // `since`, a version a reading answered; false when those changes are no longer all noted.
    bool changes_since(uint64_t since, std::vector<RecordId>& out) const {
      const StockLevels& l = levels_;
      if (since < l.noted_from_ || since > l.version_ || l.version_ - since > kNoted) return false;
      for (uint64_t v = since + 1; v <= l.version_; ++v) out.push_back(l.noted_[v % kNoted]);
      return true;
    }
    int64_t at(const RecordId& product, const RecordId& store) const {
      auto it = levels_.levels_.find(Key{product, store});
      return it == levels_.levels_.end() ? 0 : it->second;
    }

   private:
    friend class StockLevels;
    explicit HeldReader(const StockLevels& levels) : levels_(levels) {}
    const StockLevels& levels_;
  };
  // Runs `read` with the settled figures under one hold of their lock, taken without the
  // database; false (and `read` not run) while the figures are unknown.
  template <typename Read>
  bool read_held(Read&& read) const {
    std::shared_lock lock(held_);
    if (!known_) return false;
    read(HeldReader(*this));
    return true;
  }

 private:
  struct Key {
    RecordId product;
    RecordId store;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Uncommitted {
    RecordId movement;
    RecordId product;
    RecordId store;
    bool read = false;               // read back inside the transaction
    std::optional<int64_t> delta;    // as read: none when the row is gone
    std::optional<int64_t> written;  // as written, when noted so
    uint64_t undone_mark = 0;        // the connection's savepoints_undone() when written
  };

  void forget();  // the figures become unknown

  // The figures and whether they are known change only under the database lock, and also
  // under `held_`, which held_at() takes alone.
  mutable std::shared_mutex held_;
  std::unordered_map<Key, int64_t, KeyHash> levels_;
  bool known_ = false;
  // The product of each of the last kNoted changes, at noted_[version % kNoted]; changes
  // before `noted_from_` (a rebuild, when every figure changed) are not noted.
  static constexpr uint64_t kNoted = 256;
  uint64_t version_ = 0;
  uint64_t noted_from_ = 0;
  std::array<RecordId, kNoted> noted_{};
  uint64_t scope_ = 0;
  std::vector<Uncommitted> uncommitted_;
  size_t read_upto_ = 0;  // the notes before it are read back
};

}  // namespace zelmor::storage
