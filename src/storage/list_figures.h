// The figures the product list shows beside each item that its own row does not hold and that
// change without a catalogue write: the earliest expiry of the open lots of each product at
// each store (a sale takes from lots), and the number of components of each recipe. Held in
// memory, so that the list is written while a write holds the database, as the on-hand
// figures (stock_levels.h) are; with the counts, each recipe's rows, from which the list tells
// how many of a kit sold from its parts can be made. A sale asks them too, and reads no lots or recipe for a line
// whose item has none.
//
//   ListFigures figures;
//   figures.watch(db);                      // once, on the connection it mirrors
//   figures.held_expiry(store, products)    // no database: none while unknown
//   figures.load(db);                       // under the database lock, when unknown
//   // a write scope, inside its transaction just before COMMIT, then after it:
//   figures.before_commit(db); ... COMMIT ... figures.committed();   (or abandoned())
//
// The connection tells it of every row written to the lot and component tables (its update,
// commit and rollback hooks, which nothing else uses). A write scope reads the figures of the
// lots it touched inside its own transaction, so a sale keeps them known; any other commit that
// touched either table, and any touched row it cannot read back (a deleted one), makes those
// figures unknown until the next load().
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/database.h"
#include "storage/ids.h"

namespace zelmor::storage {

// One live component row of a recipe, as the product list weighs a kit sold from its parts.
struct RecipePart {
  std::string component_variant_id;
  int64_t qty_milli = 0;
  bool per_line = false;
};

class ListFigures {
 public:
  ListFigures() = default;
  ListFigures(const ListFigures&) = delete;
  ListFigures& operator=(const ListFigures&) = delete;
  ~ListFigures();

  // Installs the connection's hooks; `db` must outlive this or be unwatched by its owner's
  // destruction order (the connection closes first, and its hooks with it).
  void watch(Database& db);

  // The earliest open-lot expiry of each product (id text) at `store` (id text), in order;
  // none when not known. Taken without the database.
  std::optional<std::vector<std::optional<int64_t>>> held_expiry(
      const std::string& store, const std::vector<std::string>& products) const;
  // The live component count of each variant (id text), in order; none when not known.
  std::optional<std::vector<int64_t>> held_components(
      const std::vector<std::string>& variants) const;

  // Whether both kinds of figure are held.
  bool known() const;

  // The held figures as one reading sees them, for a reader that keeps figures it read before
  // and asks again only for those that moved.
  class HeldReader {
   public:
    // Each moves with every change of a figure of its kind.
    uint64_t expiry_version() const { return f_.expiry_version_; }
    uint64_t components_version() const { return f_.components_version_; }
    // Adds to `out` the products (at any store, in no order) whose earliest expiry changed
    // after `since`, an expiry version a reading answered; false when those changes are no
    // longer all noted.
    bool expiry_changes_since(uint64_t since, std::vector<RecordId>& out) const;
    std::optional<int64_t> expiry(const RecordId& product, std::string_view store) const;
    int64_t components(const RecordId& variant) const;
    // The live component rows of a variant, in no order; null when it has none.
    const std::vector<RecipePart>* recipe(const RecordId& variant) const;

   private:
    friend class ListFigures;
    explicit HeldReader(const ListFigures& f) : f_(f) {}
    const ListFigures& f_;
    mutable std::string key_;
  };
  // Runs `read` with the held figures under one hold of their lock, taken without the
  // database; false (and `read` not run) while either kind is unknown.
  template <typename Read>
  bool read_held(Read&& read) const {
    std::shared_lock lock(held_);
    if (!expiry_known_ || !components_known_) return false;
    read(HeldReader(*this));
    return true;
  }

  // Under the database lock: every figure becomes unknown (after a write the hooks may not
  // have seen whole, such as one made before watch()).
  void forget();

  // Under the database lock: reads the unknown figures whole. A failed read leaves them
  // unknown and is returned.
  Result<void> load(Database& db);

  // Under the database lock, inside the write scope's transaction just before its COMMIT: the
  // figures of the lots this transaction touched are read again, to be held once it commits.
  void before_commit(Database& db);
  // After that COMMIT succeeded, still under the database lock: the figures read are held.
  void committed();
  // After the transaction failed to commit: what was read is dropped.
  void abandoned();

 private:
  static void on_update(void* self, int op, const char* db, const char* table, int64_t rowid);
  static int on_commit(void* self);
  static void on_rollback(void* self);
  void forget_expiry();
  void forget_components();

  // Touched since the last before_commit(); only the connection's user (under the database
  // lock) reaches these.
  std::vector<int64_t> touched_lots_;
  bool lots_lost_ = false;  // a lot row deleted: its product is not known
  bool components_touched_ = false;
  struct Pending {
    std::string key;  // product + store texts
    std::optional<int64_t> expires_ms;
  };
  std::vector<Pending> pending_;  // read by before_commit(), held by committed()
  bool pending_ready_ = false;    // before_commit() read every touched lot

  // The held figures change only under the database lock, and also under `held_`, which the
  // held_*() readers take alone.
  mutable std::shared_mutex held_;
  std::unordered_map<std::string, int64_t> expiry_;  // product + store texts -> earliest
  std::unordered_map<std::string, int64_t> components_;
  std::unordered_map<std::string, std::vector<RecipePart>> recipes_;  // by parent variant
  bool expiry_known_ = false;
  bool components_known_ = false;
  // The product of each of the last kNoted expiry changes, at noted_[version % kNoted];
  // changes before `noted_from_` (a load or a forget, when any figure may have changed) are
  // not noted.
  static constexpr uint64_t kNoted = 256;
  uint64_t expiry_version_ = 0;
  uint64_t noted_from_ = 0;
  std::array<RecordId, kNoted> noted_{};
  uint64_t components_version_ = 0;
  sqlite3* watched_ = nullptr;
};

}  // namespace zelmor::storage
