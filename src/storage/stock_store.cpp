// The stock ledger, expiry batches and stores on SQLite: reads are one statement each; a
// movement with its outbox entry, and one consumption of batches, are one transaction each.
#include "storage/stock_store.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/checked.h"
#include "storage/ids.h"

namespace zelmor::storage {
namespace {

// A batch's id, a quantity and the batch's expiry.
Result<LotTake> map_lot_take_row(const Statement& st) {
  // Columns are read left to right, so the SELECT lists of list_lot_takes and
  // list_assembly_lot_debts must keep this order. Quantity and expiry are both integers, so
  // swapping them would raise no conversion error.
  RowReader r(st);
  LotTake row;
  row.lot_id = r.text();
  row.qty_milli = r.i64();
  row.expires_ms = r.i64();
  return r.finish(std::move(row));
}

// Follows the column order of list_open_lots, where three integers stand side by side and a swap
// would go unnoticed.
Result<LotRow> map_product_lot_row(const Statement& st) {
  RowReader r(st);
  LotRow row;
  row.id = r.text();
  row.qty_milli = r.i64();
  row.expires_ms = r.i64();
  row.created_ms = r.i64();
  row.source = r.text();
  return r.finish(std::move(row));
}

// The address is the one column read as optional, so a store may have none.
Result<StoreLocationRow> map_store_location_row(const Statement& st) {
  RowReader r(st);
  StoreLocationRow row;
  row.id = r.text();
  row.name = r.text();
  row.address = r.opt_text();
  row.is_default = r.flag();
  return r.finish(std::move(row));
}

// "id, product_id, location_id, delta".
Result<SaleMovementRow> map_sale_movement_row(const Statement& st) {
  RowReader r(st);
  SaleMovementRow row;
  row.id = r.text();
  row.product_id = r.text();
  row.location_id = r.text();
  row.delta = r.i64();
  return r.finish(std::move(row));
}

Result<MovementRow> map_movement_row(const Statement& st) {
  RowReader r(st);
  MovementRow row;
  row.created_ms = r.i64();
  row.delta = r.i64();
  row.reason = r.text();
  return r.finish(std::move(row));
}

}  // namespace

// These texts are stored in the ledger and matched as literals in SQL: sum_units_sold looks for
// 'sale' and 'return', list_sale_movements for 'sale', list_assembly_lot_debts for 'assembly' and
// 'disassembly'. Changing one here means changing those queries and the rows already stored.
std::string_view movement_reason_text(MovementReason reason) {
  switch (reason) {
    case MovementReason::kRestock:
      return "restock";
    case MovementReason::kSale:
      return "sale";
    case MovementReason::kReturn:
      return "return";
    case MovementReason::kAdjustment:
      return "adjustment";
    case MovementReason::kTransfer:
      return "transfer";
    case MovementReason::kAssembly:
      return "assembly";
    case MovementReason::kDisassembly:
      return "disassembly";
  }
  // Reached only by a value outside the cases above. The switch has no default label, so a
  // compiler that warns about unhandled enumerators can point out a new reason.
  return "adjustment";
}

// The result is always eight bytes, whatever the size of the delta: 1500 (0x05DC) gives 00 00 00
// 00 00 00 05 DC, and -2 gives seven bytes FF followed by FE.
std::string movement_outbox_payload(int64_t delta) {
  // Two's complement by way of the unsigned value, most significant byte first.
  auto bits = static_cast<uint64_t>(delta);
  std::string out(8, '\0');
  // Fills from the last byte to the first, taking the lowest eight bits each time. Shifting the
  // unsigned value brings in zeros, so the sign needs no special care.
  for (int i = 7; i >= 0; --i, bits >>= 8) {
    out[static_cast<size_t>(i)] = static_cast<char>(bits & 0xff);
  }
  return out;
}

// Copies the movement's stamp and idempotency key, so that the ledger row and its outbox row carry
// the same ones; list_own_movements_with_key_prefix pairs the two tables by that key. The entity
// is not set here and keeps the default of OutboxEntry.
OutboxEntry outbox_entry_for(const NewMovement& movement, const RecordId& entry_id,
                             const RecordId& tenant_id, std::string payload) {
  OutboxEntry entry;
  entry.id = entry_id;
  entry.tenant_id = tenant_id;
  entry.hlc = movement.hlc;
  entry.idempotency_key = movement.idempotency_key;
  entry.payload = std::move(payload);
  return entry;
}

// ---- Ledger ----

Result<void> record_movement(Database& db, const NewMovement& movement, const OutboxEntry& entry) {
  // A stamp past the signed millisecond range is no time at all (the node's clock never gets
  // there; see api/hlc.h): refused rather than stored where other nodes would compare it.
  if (movement.hlc.ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::unexpected(StorageError::binding(SqliteErrorKind::kFromSqlConversionFailure,
                                                 "hlc: milliseconds beyond the signed range"));
  }
  // The ledger row and the outbox row are stored together or not at all: a movement without its
  // entry would change the stock here and never be queued, and an entry without its movement would
  // announce a change that did not happen.
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));

  // The tenant comes from the outbox entry, so both rows name the same one.
  auto moved =
      execute(db,
              "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, "
              "product_id, location_id, delta, reason, created_ms) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
              id_text(movement.id), id_text(entry.tenant_id), movement.idempotency_key,
              format_hlc(movement.hlc), id_text(movement.product_id), id_text(movement.location_id),
              movement.delta, movement_reason_text(movement.reason), movement.created_ms);
  if (!moved) return std::unexpected(std::move(moved.error()));

  // The entry is stored as given. A caller that does not build it with outbox_entry_for has to
  // repeat the movement's key itself. The payload is bound as a blob because it is raw bytes,
  // zeros included, and not text.
  auto queued = execute(db,
                        "INSERT INTO outbox (id, tenant_id, hlc, idempotency_key, entity, payload) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        id_text(entry.id), id_text(entry.tenant_id), format_hlc(entry.hlc),
                        entry.idempotency_key, entry.entity, Blob{entry.payload});
  if (!queued) return std::unexpected(std::move(queued.error()));

  // The commit's own result is returned, so a movement counts as recorded only once the commit has
  // succeeded.
  return tx->commit();
}

// SUM over no rows is NULL, which COALESCE turns into 0, so an unknown product or store reads as
// no stock and not as an error. StockLevels falls back on this read while its figures are unknown
// or an id is not canonical.
Result<int64_t> get_on_hand(Database& db, std::string_view product_id, std::string_view store_id) {
  return query_i64(db,
                   "SELECT COALESCE(SUM(delta), 0) FROM inventory_movement "
                   "WHERE product_id = ?1 AND location_id = ?2 AND deleted_at IS NULL",
                   product_id, store_id);
}

// A product without a live movement at the store has no row here, while one whose movements cancel
// out is listed with 0.
Result<std::vector<OnHandRow>> list_on_hand(Database& db, std::string_view store_id) {
  // The product list needs every item's stock; one grouped read instead of one per item.
  return query_all<OnHandRow>(
      db,
      "SELECT product_id, COALESCE(SUM(delta), 0) FROM inventory_movement "
      "WHERE location_id = ?1 AND deleted_at IS NULL GROUP BY product_id ORDER BY product_id",
      [](const Statement& st) {
        RowReader r(st);
        OnHandRow row;
        row.product_id = r.text();
        row.on_hand = r.i64();
        return r.finish(std::move(row));
      },
      store_id);
}

// Units sold net of returns, over from_ms inclusive to to_ms exclusive. Sales of -3000 and -2000
// with a return of 1000 sum to -4000, which is negated to 4000. When the returns in the window
// outweigh its sales, the outer two-argument MAX holds the answer at 0. A 'sale' row with a
// positive delta is not counted.
Result<int64_t> sum_units_sold(Database& db, std::string_view product_id, std::string_view store_id,
                               int64_t from_ms, int64_t to_ms) {
  return query_i64(db,
                   "SELECT MAX(COALESCE(-SUM(delta), 0), 0) FROM inventory_movement "
                   "WHERE product_id = ?1 AND location_id = ?2 AND ((reason = 'sale' AND delta < "
                   "0) OR reason = 'return') "
                   "AND created_ms >= ?3 AND created_ms < ?4 AND deleted_at IS NULL",
                   product_id, store_id, from_ms, to_ms);
}

// Newest first, with rowid putting the later-stored row first among equal times. SQLite takes a
// negative limit as no limit, and 0 gives an empty list.
Result<std::vector<MovementRow>> list_product_movements(Database& db, std::string_view product_id,
                                                        std::string_view store_id, int64_t limit) {
  return query_all<MovementRow>(db,
                                "SELECT created_ms, delta, reason FROM inventory_movement "
                                "WHERE product_id = ?1 AND location_id = ?2 AND deleted_at IS NULL "
                                "ORDER BY created_ms DESC, rowid DESC LIMIT ?3",
                                map_movement_row, product_id, store_id, limit);
}

// The left join keeps movements whose product has no live catalogue item and gives them an empty
// name. The item's deleted_at test belongs in the ON clause: in WHERE it would drop each movement
// whose only item is deleted. The limit counts joined rows, so a movement that yields two rows
// uses up two of it.
Result<std::vector<LocationMovementRow>> list_location_movements(Database& db,
                                                                 std::string_view store_id,
                                                                 int64_t limit) {
  // A product id shared by several live items yields one row per item; ci.rowid orders those
  // rows among themselves instead of leaving it to the join.
  return query_all<LocationMovementRow>(
      db,
      "SELECT m.created_ms, m.delta, m.reason, m.product_id, COALESCE(ci.name, '') "
      "FROM inventory_movement m "
      "LEFT JOIN catalog_item ci ON ci.product_id = m.product_id AND ci.deleted_at IS NULL "
      "WHERE m.location_id = ?1 AND m.deleted_at IS NULL "
      "ORDER BY m.created_ms DESC, m.rowid DESC, ci.rowid LIMIT ?2",
      [](const Statement& st) {
        RowReader r(st);
        LocationMovementRow row;
        row.created_ms = r.i64();
        row.delta = r.i64();
        row.reason = r.text();
        row.product_id = r.text();
        row.name = r.text();
        return r.finish(std::move(row));
      },
      store_id, limit);
}

// There is no deleted_at filter, so a key stays taken after its movement is marked deleted.
Result<int64_t> count_idempotency_key(Database& db, std::string_view key) {
  return query_i64(db, "SELECT COUNT(1) FROM inventory_movement WHERE idempotency_key = ?1", key);
}

// Tells whether the ledger holds any row at all, deleted ones included; the number itself is not
// returned.
Result<bool> count_movements(Database& db) {
  auto n = query_i64(db, "SELECT COUNT(*) FROM inventory_movement");
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

// For a prefix of three characters, the first three characters of each key are compared with it.
// EXISTS ends the search at the first match, and deleted rows match too.
Result<bool> has_movement_key_prefix(Database& db, std::string_view prefix) {
  // substr and length both count characters, so the comparison is the prefix's own text;
  // no LIKE, whose wildcards a sale id could carry.
  auto n = query_i64(db,
                     "SELECT EXISTS (SELECT 1 FROM inventory_movement "
                     "WHERE substr(idempotency_key, 1, length(?1)) = ?1)",
                     prefix);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n != 0;
}

// Joins two ways of finding a sale's movements in one read: by key prefix, and by the older key
// form when the sale id has the right shape. Rows marked deleted are returned as well, in the
// order they were stored.
Result<std::vector<SaleMovementRow>> list_sale_movements(Database& db, std::string_view sale_id,
                                                         std::string_view key_prefix,
                                                         int64_t sale_created_ms) {
  // Keys that begin with the prefix lie in [prefix, prefix with its last byte raised), a range
  // of the key index; no LIKE, whose wildcards a sale id could carry. Older sales keyed their
  // movements "mv-" + id: theirs share the sale id's leading field (the request's id base, in
  // the PRIMARY KEY's range [base + "-", base + ".")) and the sale's time.
  std::string key_end(key_prefix);
  // Raising the last byte gives the first text after everything that starts with the prefix: "ab-"
  // becomes "ab.", since '.' follows '-' in ASCII. The prefix must end in a byte below 0xff, or
  // the raised byte wraps round. back() is undefined on an empty string, hence the test; both
  // bounds are then empty and the range matches nothing.
  if (!key_end.empty()) key_end.back() = static_cast<char>(key_end.back() + 1);
  const std::string_view base = sale_id.substr(0, std::min<size_t>(sale_id.size(), 13));
  const std::string id_from = std::string(base) + "-";
  const std::string id_to = std::string(base) + ".";
  // A sale id such as "0123456789abc-7" has 13 characters before the hyphen, so the ids searched
  // run from "0123456789abc-" up to "0123456789abc.". For an id of another shape this is false and
  // the second half of the query is switched off. The size tests come first so that index 13 is
  // within the text.
  const bool legacy = base.size() == 13 && sale_id.size() > 13 && sale_id[13] == '-';
  return query_all<SaleMovementRow>(
      db,
      "SELECT id, product_id, location_id, delta FROM inventory_movement "
      "WHERE (idempotency_key >= ?1 AND idempotency_key < ?2) "
      "OR (?6 AND id >= ?3 AND id < ?4 AND reason = 'sale' AND created_ms = ?5 "
      "AND idempotency_key = 'mv-' || id) "
      "ORDER BY rowid",
      map_sale_movement_row, key_prefix, key_end, id_from, id_to, sale_created_ms,
      int64_t{legacy ? 1 : 0});
}

// Returns only the movements whose key also stands in the outbox, where record_movement puts one
// for each movement it stores. A ledger row that got here without an outbox entry is left out, so
// the answer depends on those entries still being there.
Result<std::vector<SaleMovementRow>> list_own_movements_with_key_prefix(
    Database& db, std::string_view key_prefix) {
  // The ledger's rows by the key index's range, as list_sale_movements reads them; the outbox
  // has no key index, so its keys of the prefix are read once.
  std::string key_end(key_prefix);
  if (!key_end.empty()) key_end.back() = static_cast<char>(key_end.back() + 1);
  return query_all<SaleMovementRow>(
      db,
      "SELECT id, product_id, location_id, delta FROM inventory_movement "
      "WHERE idempotency_key >= ?1 AND idempotency_key < ?2 AND idempotency_key IN "
      "(SELECT idempotency_key FROM outbox WHERE idempotency_key >= ?1 AND idempotency_key < ?2) "
      "ORDER BY rowid",
      map_sale_movement_row, key_prefix, key_end);
}

// ---- Expiry batches ----

Result<void> insert_product_lot(Database& db, std::string_view id, std::string_view tenant_id,
                                std::string_view hlc, std::string_view product_id,
                                std::string_view store_id, int64_t qty_milli, int64_t expires_ms,
                                int64_t created_ms, std::string_view source) {
  // Writes the batch alone and no ledger movement, so on-hand figures do not change. Ids and stamp
  // arrive as ready-made text, unlike in record_movement, which formats them itself.
  auto r =
      execute(db,
              "INSERT INTO product_lot (id, tenant_id, hlc, product_id, location_id, "
              "qty_milli, expires_ms, created_ms, source) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
              id, tenant_id, hlc, product_id, store_id, qty_milli, expires_ms, created_ms, source);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Earliest expiry first, the order in which take_lots_fefo consumes. Used-up batches stay in the
// table with quantity 0 and are only filtered out here, so a later give-back can fill them again.
Result<std::vector<LotRow>> list_open_lots(Database& db, std::string_view product_id,
                                           std::string_view store_id) {
  // rowid is the tie-break of equal expiries: the batch stored first is consumed first.
  return query_all<LotRow>(db,
                           "SELECT id, qty_milli, expires_ms, created_ms, source FROM product_lot "
                           "WHERE product_id = ?1 AND location_id = ?2 AND qty_milli > 0 "
                           "AND deleted_at IS NULL ORDER BY expires_ms ASC, rowid ASC",
                           map_product_lot_row, product_id, store_id);
}

// Takes from the batch that expires first, then from the next, and returns what each one gave.
// With batches of 300 and 500 and a request for 600, it takes 300 and 300 and leaves 0 and 200. A
// request for 1000 takes 800 in all, so the returned quantities can add up to less than was asked.
Result<std::vector<LotTake>> take_lots_fefo(Database& db, std::string_view product_id,
                                            std::string_view store_id, int64_t qty_milli,
                                            std::string_view hlc) {
  std::vector<LotTake> taken;
  // Zero or a negative quantity is a successful call that takes nothing.
  if (qty_milli < 1) return taken;

  // The batches are read before the transaction: `db` is reachable only under the server's
  // database lock, so no writer of this process can change them between this read and the
  // updates.
  auto lots = list_open_lots(db, product_id, store_id);
  if (!lots) return std::unexpected(std::move(lots.error()));
  // Most items keep no batches: nothing to update, so no savepoint either.
  if (lots->empty()) return taken;

  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));

  int64_t remaining = qty_milli;
  for (const LotRow& lot : *lots) {
    // Stopping here leaves the remaining batches untouched, with their stamp and row_version
    // unchanged.
    if (remaining < 1) break;
    // Both operands are at least 1, since list_open_lots returns only quantities above 0. The take
    // is therefore positive and never more than the batch holds, so the update cannot push it
    // below 0.
    const int64_t take = std::min(remaining, lot.qty_milli);
    auto r = execute(db,
                     "UPDATE product_lot SET qty_milli = qty_milli - ?2, hlc = ?3, "
                     "row_version = row_version + 1 WHERE id = ?1",
                     lot.id, take, hlc);
    if (!r) return std::unexpected(std::move(r.error()));
    taken.push_back({lot.id, take, lot.expires_ms});
    remaining -= take;
  }
  // Whatever the batches could not cover is dropped: batches are informative, the ledger alone
  // holds the stock.
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return taken;
}

// For callers that do not need to know which batches were used. Without the list nothing can be
// passed to record_lot_takes, so these takes cannot be traced back to their batches later.
Result<void> consume_lots_fefo(Database& db, std::string_view product_id, std::string_view store_id,
                               int64_t qty_milli, std::string_view hlc) {
  auto taken = take_lots_fefo(db, product_id, store_id, qty_milli, hlc);
  if (!taken) return std::unexpected(std::move(taken.error()));
  return {};
}

// Stores all the takes or none. The quantity is written as given and carries no direction:
// list_assembly_lot_debts derives that from the movement's reason. The expiry is not stored, as
// list_lot_takes reads it from the batch.
Result<void> record_lot_takes(Database& db, std::string_view movement_id,
                              std::span<const LotTake> takes) {
  if (takes.empty()) return {};
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  for (const LotTake& t : takes) {
    auto r =
        execute(db, "INSERT INTO lot_take (movement_id, lot_id, qty_milli) VALUES (?1, ?2, ?3)",
                movement_id, t.lot_id, t.qty_milli);
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return tx->commit();
}

// Takes come back in the order they were recorded. The left join keeps a take whose batch row is
// gone and gives it expiry 0; a batch merely marked deleted still supplies its real expiry.
Result<std::vector<LotTake>> list_lot_takes(Database& db, std::string_view movement_id) {
  return query_all<LotTake>(
      db,
      "SELECT t.lot_id, t.qty_milli, COALESCE(l.expires_ms, 0) FROM lot_take t "
      "LEFT JOIN product_lot l ON l.id = t.lot_id WHERE t.movement_id = ?1 ORDER BY t.rowid",
      map_lot_take_row, movement_id);
}

// What assemblies took from each batch and disassemblies have not yet put back; qty_milli holds
// that open amount. Takes of 500 and 300 with 200 given back leave 600, and a batch whose balance
// is 0 or less is dropped.
Result<std::vector<LotTake>> list_assembly_lot_debts(Database& db, std::string_view product_id,
                                                     std::string_view store_id) {
  // The batch an assembly drew on most recently comes first. The CASE in ORDER BY yields NULL for
  // disassembly rows and MAX ignores NULL, so giving something back does not move a batch up the
  // list.
  return query_all<LotTake>(
      db,
      "SELECT t.lot_id, SUM(CASE m.reason WHEN 'assembly' THEN t.qty_milli ELSE -t.qty_milli END) "
      "AS owed, l.expires_ms FROM inventory_movement m "
      "JOIN lot_take t ON t.movement_id = m.id JOIN product_lot l ON l.id = t.lot_id "
      "WHERE m.product_id = ?1 AND m.location_id = ?2 AND m.deleted_at IS NULL "
      "AND m.reason IN ('assembly', 'disassembly') AND l.deleted_at IS NULL "
      "GROUP BY t.lot_id HAVING owed > 0 "
      "ORDER BY MAX(CASE m.reason WHEN 'assembly' THEN t.rowid END) DESC",
      map_lot_take_row, product_id, store_id);
}

// Adds to the stored quantity, so a used-up batch opens again. An id that matches no batch changes
// nothing and still succeeds.
Result<void> give_back_lot(Database& db, std::string_view lot_id, int64_t qty_milli,
                           std::string_view hlc) {
  auto r = execute(db,
                   "UPDATE product_lot SET qty_milli = qty_milli + ?2, hlc = ?3, "
                   "row_version = row_version + 1 WHERE id = ?1",
                   lot_id, qty_milli, hlc);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Picks the live batch that expires last, the later-stored one on equal expiries. Used-up batches
// qualify too, unlike in list_open_lots. When the product has no live batch at the store, the
// subquery is NULL, no row changes and the call succeeds.
Result<void> give_back_latest_lot(Database& db, std::string_view product_id,
                                  std::string_view store_id, int64_t qty_milli,
                                  std::string_view hlc) {
  auto r = execute(db,
                   "UPDATE product_lot SET qty_milli = qty_milli + ?3, hlc = ?4, "
                   "row_version = row_version + 1 WHERE id = (SELECT id FROM product_lot "
                   "WHERE product_id = ?1 AND location_id = ?2 AND deleted_at IS NULL "
                   "ORDER BY expires_ms DESC, rowid DESC LIMIT 1)",
                   product_id, store_id, qty_milli, hlc);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Puts parts back into batches without letting the open batches hold more than on_hand_after. With
// a quantity of 500, on_hand_after 1000 and open batches of 700, there is room for 300. If 200 is
// owed to one batch, that batch gets 200 and the latest-expiring one gets the other 100.
Result<void> give_back_assembly_lots(Database& db, std::string_view movement_id,
                                     std::string_view product_id, std::string_view store_id,
                                     int64_t qty_milli, int64_t on_hand_after,
                                     std::string_view hlc) {
  auto open = list_open_lots(db, product_id, store_id);
  if (!open) return std::unexpected(std::move(open.error()));
  int64_t held = 0;
  // A saturated total stays at the top of the range instead of wrapping to a negative one, which
  // would make room where there is none.
  for (const LotRow& lot : *open) held = base::saturating_add(held, lot.qty_milli);
  int64_t room = std::min(qty_milli, base::saturating_sub(on_hand_after, held));
  // A negative on_hand_after, or batches that already cover the stock, end here as a success with
  // nothing written.
  if (room < 1) return {};
  // Read before this movement's own takes are recorded below, so they do not reduce the debts it
  // is about to repay.
  auto owed = list_assembly_lot_debts(db, product_id, store_id);
  if (!owed) return std::unexpected(std::move(owed.error()));

  // Covers the batch updates, the takes and the remainder together. record_lot_takes begins its
  // own transaction inside this one, so its commit is not the final one. An early return from here
  // on skips the commit.
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  std::vector<LotTake> given;
  for (const LotTake& debt : *owed) {
    if (room < 1) break;
    // No batch gets back more than assemblies still owe it.
    const int64_t give = std::min(room, debt.qty_milli);
    if (auto r = give_back_lot(db, debt.lot_id, give, hlc); !r) return r;
    given.push_back({debt.lot_id, give, debt.expires_ms});
    room -= give;
  }
  // Once recorded under a 'disassembly' movement, these amounts count against the debts, so a
  // later call does not repay them again.
  if (auto r = record_lot_takes(db, movement_id, given); !r) return r;
  // What no debt accounts for goes to the latest-expiring batch. It is not recorded as a take, so
  // it lowers no batch's debt.
  if (room > 0) {
    if (auto r = give_back_latest_lot(db, product_id, store_id, room, hlc); !r) return r;
  }
  return tx->commit();
}

// Only batches with something left count; otherwise a used-up batch would keep its product at an
// expiry that no longer matters. Products without an open batch have no row.
Result<std::vector<ExpiryRow>> list_earliest_expiry(Database& db, std::string_view store_id) {
  return query_all<ExpiryRow>(
      db,
      "SELECT product_id, MIN(expires_ms) FROM product_lot "
      "WHERE location_id = ?1 AND qty_milli > 0 AND deleted_at IS NULL "
      "GROUP BY product_id ORDER BY product_id",
      [](const Statement& st) {
        RowReader r(st);
        ExpiryRow row;
        row.product_id = r.text();
        row.expires_ms = r.i64();
        return r.finish(std::move(row));
      },
      store_id);
}

// ---- Stores ----

Result<std::vector<StoreLocationRow>> list_stores(Database& db) {
  // The default flag sorts descending to put the default store first; rowid settles equal names,
  // so the order is the same on each read.
  return query_all<StoreLocationRow>(
      db,
      "SELECT id, name, address, is_default FROM store_location "
      "WHERE deleted_at IS NULL ORDER BY is_default DESC, name, rowid",
      map_store_location_row);
}

// A store marked deleted does not exist for this check, in line with list_stores and count_stores.
Result<bool> store_exists(Database& db, std::string_view store_id) {
  auto n = query_i64(db,
                     "SELECT EXISTS (SELECT 1 FROM store_location WHERE id = ?1 "
                     "AND deleted_at IS NULL)",
                     store_id);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n != 0;
}

Result<int64_t> count_stores(Database& db) {
  return query_i64(db, "SELECT COUNT(*) FROM store_location WHERE deleted_at IS NULL");
}

// Stores is_default as given and leaves the flag of the other stores alone.
Result<void> insert_store(Database& db, const StoreLocationRow& store, std::string_view tenant_id,
                          std::string_view hlc) {
  auto r = execute(db,
                   "INSERT INTO store_location (id, tenant_id, hlc, name, address, is_default) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   store.id, tenant_id, hlc, store.name, store.address, store.is_default);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace zelmor::storage
