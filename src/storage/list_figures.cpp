// The product list's lot and component figures held in memory, and the connection hooks that
// keep them in step with the rows.
#include "storage/list_figures.h"

#include <sqlite3.h>

#include <iterator>
#include <mutex>
#include <utility>

namespace zelmor::storage {
namespace {

// Holds the earliest lot expiry per product and store, and the component counts and recipes per
// variant, so that they can be answered without a query. SQLite hooks record which rows a
// transaction touches; before_commit() reads the new lot figures while it is still open,
// on_commit() forgets whatever was not read back, and committed() then puts the pending figures in
// the maps. Component changes are never patched: they empty their maps until load() runs again.
// The lock held_ guards the maps and versions, while the touched and pending state is used without
// it.
constexpr std::string_view kLotTable = "product_lot";
constexpr std::string_view kComponentTable = "product_component";

// The newline keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise give the same
// key. HeldReader::expiry and held_expiry build this same shape by hand, so the three must change
// together.
std::string pair_key(std::string_view product, std::string_view store) {
  std::string key;
  key.reserve(product.size() + 1 + store.size());
  key.append(product).push_back('\n');
  key.append(store);
  return key;
}

struct LotPlace {
  std::string product;
  std::string store;
};

}  // namespace

// The hooks carry a pointer to this object and must be cleared before it goes. The watched
// connection therefore has to be still open here.
ListFigures::~ListFigures() {
  if (watched_ == nullptr) return;
  sqlite3_update_hook(watched_, nullptr, nullptr);
  sqlite3_commit_hook(watched_, nullptr, nullptr);
  sqlite3_rollback_hook(watched_, nullptr, nullptr);
}

// The object must stay at the same address from here on, since the hooks keep `this`. SQLite holds
// one hook of each kind per connection, so setting another elsewhere would silently cut these off.
void ListFigures::watch(Database& db) {
  watched_ = db.handle();
  sqlite3_update_hook(
      watched_,
      [](void* self, int op, const char* name, const char* table, sqlite3_int64 rowid) {
        on_update(self, op, name, table, rowid);
      },
      this);
  sqlite3_commit_hook(watched_, &ListFigures::on_commit, this);
  sqlite3_rollback_hook(watched_, &ListFigures::on_rollback, this);
}

void ListFigures::on_update(void* self, int op, const char*, const char* table, int64_t rowid) {
  auto* f = static_cast<ListFigures*>(self);
  // The constant is a string_view, so this compares the text and not the pointers.
  if (table == kLotTable) {
    if (op == SQLITE_DELETE) {
      // A deleted row can no longer be asked for its product and store, so the whole expiry map
      // has to be given up at commit.
      f->lots_lost_ = true;
    } else {
      f->touched_lots_.push_back(rowid);
    }
  } else if (table == kComponentTable) {
    f->components_touched_ = true;
  }
}

// Runs inside the commit. After a successful before_commit() the list of touched lots is empty and
// the expiry map survives. Returning 0 lets the commit go on; any other value would turn it into a
// rollback.
int ListFigures::on_commit(void* self) {
  auto* f = static_cast<ListFigures*>(self);
  // Rows no before_commit() read back: their figures are not known any more.
  if (f->lots_lost_ || !f->touched_lots_.empty()) f->forget_expiry();
  if (f->components_touched_) f->forget_components();
  f->touched_lots_.clear();
  f->lots_lost_ = false;
  f->components_touched_ = false;
  return 0;
}

// The maps need no repair, since uncommitted figures are kept in pending_ and reach them only
// through committed().
void ListFigures::on_rollback(void* self) {
  auto* f = static_cast<ListFigures*>(self);
  f->touched_lots_.clear();
  f->lots_lost_ = false;
  f->components_touched_ = false;
  f->pending_.clear();
  f->pending_ready_ = false;
}

void ListFigures::forget_expiry() {
  std::unique_lock lock(held_);
  expiry_known_ = false;
  expiry_.clear();
  // Raising both numbers cuts off older readers: going from version 7 to 8 sets noted_from_ to 8,
  // so a reader that last saw 7 is told to start over.
  noted_from_ = ++expiry_version_;
}

void ListFigures::forget_components() {
  std::unique_lock lock(held_);
  components_known_ = false;
  components_.clear();
  recipes_.clear();
  ++components_version_;
}

bool ListFigures::HeldReader::expiry_changes_since(uint64_t since,
                                                   std::vector<RecordId>& out) const {
  const uint64_t now = f_.expiry_version_;
  // The noted ids form a ring of kNoted slots, so a reader further behind than that has lost some.
  // Testing since > now first keeps the unsigned subtraction from wrapping. From 5 to 8 the slots
  // of versions 6, 7 and 8 are read; at equal versions nothing is added and the answer is true.
  if (since < f_.noted_from_ || since > now || now - since > kNoted) return false;
  for (uint64_t v = since + 1; v <= now; ++v) out.push_back(f_.noted_[v % kNoted]);
  return true;
}

std::optional<int64_t> ListFigures::HeldReader::expiry(const RecordId& product,
                                                       std::string_view store) const {
  // key_ is a buffer reused between calls, even though the method is const, so one reader must not
  // serve two threads at once. Resizing first cuts off what the last call appended.
  key_.resize(base::kIdTextSize);
  base::write_id_text(product, key_.data());
  key_.push_back('\n');
  key_.append(store);
  auto it = f_.expiry_.find(key_);
  return it == f_.expiry_.end() ? std::nullopt : std::optional<int64_t>(it->second);
}

int64_t ListFigures::HeldReader::components(const RecordId& variant) const {
  key_.resize(base::kIdTextSize);
  base::write_id_text(variant, key_.data());
  auto it = f_.components_.find(key_);
  // A variant with no entry has no components, which is an answer only while the components are
  // known; that is not tested here.
  return it == f_.components_.end() ? 0 : it->second;
}

// The pointer leads into the map and holds only until forget_components() or load() replaces the
// recipes. Null means the variant has none.
const std::vector<RecipePart>* ListFigures::HeldReader::recipe(const RecordId& variant) const {
  key_.resize(base::kIdTextSize);
  base::write_id_text(variant, key_.data());
  auto it = f_.recipes_.find(key_);
  return it == f_.recipes_.end() ? nullptr : &it->second;
}

bool ListFigures::known() const {
  std::shared_lock lock(held_);
  return expiry_known_ && components_known_;
}

// The two halves are locked one after the other, so a reader in between can find one forgotten and
// the other still known.
void ListFigures::forget() {
  forget_expiry();
  forget_components();
}

// An empty outer result means the figures are not known and must be read elsewhere. An empty
// element means they are known and the product has no stocked lot in that store. Elements follow
// the order of `products`.
std::optional<std::vector<std::optional<int64_t>>> ListFigures::held_expiry(
    const std::string& store, const std::vector<std::string>& products) const {
  std::shared_lock lock(held_);
  if (!expiry_known_) return std::nullopt;
  std::vector<std::optional<int64_t>> out;
  out.reserve(products.size());
  std::string key;
  for (const std::string& p : products) {
    key.assign(p).push_back('\n');
    key.append(store);
    auto it = expiry_.find(key);
    out.push_back(it == expiry_.end() ? std::nullopt : std::optional<int64_t>(it->second));
  }
  return out;
}

std::optional<std::vector<int64_t>> ListFigures::held_components(
    const std::vector<std::string>& variants) const {
  std::shared_lock lock(held_);
  if (!components_known_) return std::nullopt;
  std::vector<int64_t> out;
  out.reserve(variants.size());
  for (const std::string& v : variants) {
    auto it = components_.find(v);
    out.push_back(it == components_.end() ? 0 : it->second);
  }
  return out;
}

Result<void> ListFigures::load(Database& db) {
  bool expiry_known = false;
  bool components_known = false;
  {
    // The flags are copied and the lock released, so readers are not blocked while the queries
    // run. Only the half that is missing is read.
    std::shared_lock lock(held_);
    expiry_known = expiry_known_;
    components_known = components_known_;
  }
  using Figure = std::pair<std::string, int64_t>;
  if (!expiry_known) {
    // The conditions on quantity and deletion must match those in before_commit(), or a figure
    // would change meaning once its lot was touched.
    auto rows = query_all<Figure>(
        db,
        "SELECT product_id, location_id, MIN(expires_ms) FROM product_lot "
        "WHERE qty_milli > 0 AND deleted_at IS NULL GROUP BY product_id, location_id",
        [](const Statement& st) {
          RowReader r(st);
          const std::string product = r.text();
          const std::string store = r.text();
          const int64_t earliest = r.i64();
          return r.finish(Figure{pair_key(product, store), earliest});
        });
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::unique_lock lock(held_);
    expiry_ = {std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end())};
    expiry_known_ = true;
    noted_from_ = ++expiry_version_;
  }
  if (!components_known) {
    using Part = std::pair<std::string, RecipePart>;
    auto rows = query_all<Part>(db,
                                "SELECT parent_variant_id, component_variant_id, qty_milli, "
                                "per_line FROM product_component WHERE deleted_at IS NULL",
                                [](const Statement& st) {
                                  RowReader r(st);
                                  std::string parent = r.text();
                                  RecipePart part;
                                  part.component_variant_id = r.text();
                                  part.qty_milli = r.i64();
                                  part.per_line = r.flag();
                                  return r.finish(Part{std::move(parent), std::move(part)});
                                });
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::unordered_map<std::string, int64_t> counts;
    std::unordered_map<std::string, std::vector<RecipePart>> recipes;
    for (Part& row : *rows) {
      // The count comes first because the next line moves the parent id out of the row.
      ++counts[row.first];
      recipes[std::move(row.first)].push_back(std::move(row.second));
    }
    std::unique_lock lock(held_);
    components_ = std::move(counts);
    recipes_ = std::move(recipes);
    components_known_ = true;
    ++components_version_;
  }
  return {};
}

void ListFigures::before_commit(Database& db) {
  pending_.clear();
  pending_ready_ = false;
  if (lots_lost_ || touched_lots_.empty()) return;  // nothing to read, or on_commit forgets
  // Taken out so that on_commit() finds nothing left to forget. Each failure below puts the list
  // back, which makes it forget after all.
  std::vector<int64_t> rows = std::move(touched_lots_);
  touched_lots_.clear();
  std::vector<std::string> seen;
  for (int64_t rowid : rows) {
    auto place = query_optional<LotPlace>(
        db, "SELECT product_id, location_id FROM product_lot WHERE rowid = ?1",
        [](const Statement& st) {
          RowReader r(st);
          LotPlace p;
          p.product = r.text();
          p.store = r.text();
          return r.finish(std::move(p));
        },
        rowid);
    if (!place || !*place) {
      // Gone again (a rolled-back savepoint) or unreadable: left for on_commit to forget.
      touched_lots_ = std::move(rows);
      pending_.clear();
      return;
    }
    std::string key = pair_key((*place)->product, (*place)->store);
    bool again = false;
    // Several touched lots of one product and store share a single figure, so the pair is queried
    // once.
    for (const std::string& k : seen) again = again || k == key;
    if (again) continue;
    seen.push_back(key);
    // An aggregate without GROUP BY gives a row even over nothing; HAVING removes it, so no
    // stocked lot reads as no value. With lots expiring at 500 and 900, emptying the first gives
    // 900 and emptying both gives none.
    auto earliest = query_optional<int64_t>(
        db,
        "SELECT MIN(expires_ms) FROM product_lot WHERE product_id = ?1 AND location_id = ?2 "
        "AND qty_milli > 0 AND deleted_at IS NULL HAVING COUNT(*) > 0",
        [](const Statement& st) { return st.column_i64(0); }, (*place)->product, (*place)->store);
    if (!earliest) {
      touched_lots_ = std::move(rows);
      pending_.clear();
      return;
    }
    pending_.push_back({std::move(key), *earliest});
  }
  pending_ready_ = true;
}

void ListFigures::committed() {
  if (!pending_ready_) return;
  pending_ready_ = false;
  std::unique_lock lock(held_);
  // When the map was forgotten, adding a few pairs would make it look partly filled, so they are
  // dropped and left to load().
  if (expiry_known_) {
    for (Pending& p : pending_) {
      // A product text that is no id's names no listed item: nothing to note.
      const std::string_view product(p.key.data(), p.key.find('\n'));
      if (std::optional<RecordId> id = read_id_text(product)) {
        // The version is raised before the slot is chosen, so the change that makes version 9 sits
        // at 9 % kNoted, where expiry_changes_since() looks for it.
        noted_[++expiry_version_ % kNoted] = *id;
      }
      if (p.expires_ms) {
        // This moves the key away, so `product`, a view into it, must not be used after this
        // point.
        expiry_[std::move(p.key)] = *p.expires_ms;
      } else {
        expiry_.erase(p.key);
      }
    }
  }
  pending_.clear();
}

// Drops only the figures already read. The record of touched rows is left as it is, for
// on_rollback() or on_commit() to clear.
void ListFigures::abandoned() {
  pending_.clear();
  pending_ready_ = false;
}

}  // namespace zelmor::storage
