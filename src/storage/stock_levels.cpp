// The in-memory on-hand figures and the two ledger reads behind them.
#include "storage/stock_levels.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "storage/catalog_store.h"
#include "storage/stock_store.h"

namespace zelmor::storage {

namespace {
// A bound beyond any shop's catalogue: a stray row number must not reserve gigabytes.
constexpr int64_t kReserveCap = 1 << 20;
}  // namespace

size_t StockLevels::KeyHash::operator()(const Key& k) const {
  // Ids end in a counter and a node tag; mixing two words of each spreads both.
  uint64_t a, b, c, d;
  std::memcpy(&a, k.product.data(), 8);
  std::memcpy(&b, k.product.data() + 8, 8);
  std::memcpy(&c, k.store.data(), 8);
  std::memcpy(&d, k.store.data() + 8, 8);
  uint64_t h = a * 0x9E3779B97F4A7C15ull ^ b;
  h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull ^ c;
  h = (h ^ (h >> 32)) * 0x94D049BB133111EBull ^ d;
  return static_cast<size_t>(h ^ (h >> 31));
}

Result<void> StockLevels::rebuild(Database& db) {
  forget();
  uncommitted_.clear();
  read_upto_ = 0;
  // The live rows in the table's own order, summed here. Grouping in SQL walks the (product,
  // store) index and looks each row's delta up in the table, one page at random per row, which
  // costs more than reading the whole catalogue; this reads every page of the table once.
  // The sums are those of SUM(delta) grouped by the two texts: canonical texts name one id
  // each, a NULL delta adds nothing, and any other delta than an integer, or a sum past the
  // 64-bit range, fails the read as the grouped SUM does.
  auto st = Statement::prepare(db,
                               "SELECT product_id, location_id, delta FROM inventory_movement "
                               "WHERE deleted_at IS NULL ORDER BY rowid");
  if (!st) return std::unexpected(std::move(st.error()));
  std::unordered_map<Key, int64_t, KeyHash> levels;
  // Most shops hold one figure per product and store: sized for the catalogue up front, the map
  // is not rehashed (every entry linked anew) a dozen times as the ledger is read.
  if (auto items = catalog_row_bound(db); items && *items > 0) {
    levels.reserve(static_cast<size_t>(std::min<int64_t>(*items, kReserveCap)));
  }
  // Most rows name the store of the row before: its id is parsed once per run of them.
  std::string last_store;
  std::optional<RecordId> last_store_id;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    RowReader r(*st);
    const std::string_view product = r.text_view();
    const std::string_view store = r.text_view();
    const std::optional<int64_t> delta = r.opt_i64();
    if (auto ok = r.finish(); !ok) return std::unexpected(std::move(ok.error()));
    if (store != last_store) {
      last_store.assign(store);
      last_store_id = read_id_text(store);
    }
    std::optional<RecordId> p = read_id_text(product);
    if (!p || !last_store_id) continue;
    int64_t& level = levels[Key{*p, *last_store_id}];
    if (delta && __builtin_add_overflow(level, *delta, &level)) {
      return std::unexpected(StorageError::engine(SQLITE_ERROR, "integer overflow"));
    }
  }
  std::unique_lock lock(held_);
  levels_ = std::move(levels);
  known_ = true;
  noted_from_ = ++version_;
  return {};
}

void StockLevels::forget() {
  std::unique_lock lock(held_);
  known_ = false;
  levels_.clear();
  noted_from_ = ++version_;
}

std::optional<std::vector<int64_t>> StockLevels::held_at(
    const RecordId& store, const std::vector<RecordId>& product_ids) const {
  std::shared_lock lock(held_);
  if (!known_) return std::nullopt;
  std::vector<int64_t> out;
  out.reserve(product_ids.size());
  for (const RecordId& p : product_ids) {
    auto it = levels_.find(Key{p, store});
    out.push_back(it == levels_.end() ? 0 : it->second);
  }
  return out;
}

Result<int64_t> StockLevels::on_hand(Database& db, const RecordId& product_id,
                                     const RecordId& store) const {
  if (!known_) return get_on_hand(db, id_text(product_id), id_text(store));
  auto it = levels_.find(Key{product_id, store});
  return it == levels_.end() ? 0 : it->second;
}

Result<int64_t> StockLevels::on_hand(Database& db, std::string_view product_id,
                                     std::string_view store) const {
  std::optional<RecordId> p = read_id_text(product_id);
  std::optional<RecordId> s = read_id_text(store);
  if (!p || !s) return get_on_hand(db, product_id, store);
  return on_hand(db, *p, *s);
}

Result<std::vector<int64_t>> StockLevels::on_hand_at(Database& db, const RecordId& store,
                                                     const std::vector<RecordId>& product_ids) {
  if (!known_) static_cast<void>(rebuild(db));  // still unknown: each figure from the ledger
  std::vector<int64_t> out;
  out.reserve(product_ids.size());
  for (const RecordId& p : product_ids) {
    auto v = on_hand(db, p, store);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(*v);
  }
  return out;
}

void StockLevels::add(Database&, const RecordId& product_id, const RecordId& store, int64_t delta) {
  std::unique_lock lock(held_);
  if (!known_) return;
  int64_t& level = levels_[Key{product_id, store}];
  ++version_;
  noted_[version_ % kNoted] = product_id;
  // The ledger's own SUM fails past the int64_t range; the figure then is the ledger's read.
  if (__builtin_add_overflow(level, delta, &level)) {
    known_ = false;
    noted_from_ = version_;
  }
}

void StockLevels::add(Database& db, std::string_view product_id, std::string_view store,
                      int64_t delta) {
  std::optional<RecordId> p = read_id_text(product_id);
  std::optional<RecordId> s = read_id_text(store);
  if (p && s) add(db, *p, *s, delta);
}

void StockLevels::note_uncommitted(uint64_t scope, const RecordId& movement_id,
                                   const RecordId& product_id, const RecordId& store) {
  if (scope != scope_) {
    uncommitted_.clear();
    read_upto_ = 0;
    scope_ = scope;
  }
  Uncommitted& u = uncommitted_.emplace_back();
  u.movement = movement_id;
  u.product = product_id;
  u.store = store;
}

void StockLevels::note_written(Database& db, uint64_t scope, const RecordId& movement_id,
                               const RecordId& product_id, const RecordId& store, int64_t delta) {
  note_uncommitted(scope, movement_id, product_id, store);
  uncommitted_.back().written = delta;
  uncommitted_.back().undone_mark = db.savepoints_undone();
}

namespace {
Result<std::optional<int64_t>> live_delta(Database& db, const RecordId& movement) {
  return query_optional<int64_t>(
      db, "SELECT delta FROM inventory_movement WHERE id = ?1 AND deleted_at IS NULL",
      [](const Statement& s) { return s.column_i64(0); }, id_text(movement));
}
}  // namespace

void StockLevels::read_back(Database& db, uint64_t scope) {
  if (scope != scope_) return;
  // Each movement's writer queues this call: the notes read back by an earlier call are
  // passed over, so a scope of many movements reads each once rather than walking them all
  // once per movement.
  for (; read_upto_ < uncommitted_.size(); ++read_upto_) {
    Uncommitted& u = uncommitted_[read_upto_];
    if (u.written && u.undone_mark == db.savepoints_undone()) {
      u.read = true;
      u.delta = u.written;
      continue;
    }
    auto delta = live_delta(db, u.movement);
    if (!delta) return;  // settle() reads the rest after the commit
    u.read = true;
    u.delta = *delta;
  }
}

bool StockLevels::has_uncommitted(uint64_t scope, const RecordId& product_id,
                                  const RecordId& store) const {
  if (scope != scope_) return false;
  for (const Uncommitted& u : uncommitted_) {
    if (u.product == product_id && u.store == store) return true;
  }
  return false;
}

void StockLevels::settle(Database& db, uint64_t scope) {
  if (scope != scope_) return;
  std::vector<Uncommitted> noted = std::move(uncommitted_);
  uncommitted_.clear();
  read_upto_ = 0;
  for (const Uncommitted& u : noted) {
    auto delta = u.read ? Result<std::optional<int64_t>>(u.delta) : live_delta(db, u.movement);
    if (!delta) {
      forget();
      return;
    }
    if (*delta) add(db, u.product, u.store, **delta);
  }
}

}  // namespace zelmor::storage
