// Held and refused change records on SQLite.
#include "storage/held_store.h"

#include "base/bounds.h"
#include "base/id_text.h"
#include "storage/change_apply.h"
#include "storage/received_rows.h"
#include "storage/sync_store.h"

namespace zelmor::storage {

using apply_detail::done;
using apply_detail::one_text;
using apply_detail::shown;

namespace {

// Keeps the change records that cannot apply yet in sync_held and the notes of refused ones in
// sync_refused, and reads both back for the status shown here and for each writer. A refusal
// enters through note_refused_change, which writes the note and trims old ones; for a sale or a
// return it goes on to refuse_unit, which remembers the refused id and refuses the held movements
// that came with it, through note_refused_change again. None of these functions opens a
// transaction, so a caller that needs the several statements to stand or fall together must hold
// one around the call.
Result<HeldChange> map_held_row(const Statement& st) {
  RowReader r(st);
  HeldChange h;
  // Columns are taken by position, so both queries that use this mapper must select them in
  // exactly this order.
  h.change.op_id = r.text();
  h.change.node_id = r.text();
  h.change.tenant_id = r.text();
  h.change.entity = r.text();
  h.change.entity_id = r.text();
  h.change.op = r.text();
  h.change.payload = r.text();
  h.change.hlc = r.text();
  h.change.schema_version = r.i64();
  h.held_ms = r.i64();
  h.reason = r.text();
  return r.finish(std::move(h));
}

}  // namespace

Result<int64_t> count_held_changes(Database& db) {
  return query_i64(db, "SELECT COUNT(*) FROM sync_held");
}

Result<std::vector<HeldChange>> list_due_held_changes(Database& db, uint64_t now_ms,
                                                      int64_t limit) {
  // Stamps are compared as text in the query. The second part is set to 0xffff, all sixteen bits,
  // so that a stamp anywhere within the last allowed millisecond still counts as due.
  const std::string due_stamp = base::format_hlc(now_ms + base::kMaxStampAheadMs, 0xffff);
  // Both sides are made signed before subtracting, so a small clock value gives a negative bound
  // and not a huge wrapped one: with now_ms at 1000 and a limit of 5000 the bound is -4000. The
  // test in the query is strict, so a record held for exactly the limit is not expired yet.
  const int64_t expired =
      static_cast<int64_t>(now_ms) - static_cast<int64_t>(base::kMaxHeldAheadMs);
  // The waits column decides which test a record gets. A product is looked for in
  // catalog_item.product_id but a variant in catalog_item.id. For a date, waits_for holds a
  // number, due once it is no more than kMaxHeldAheadMs past now_ms. A record whose waits matches
  // none of these kinds comes out only through the held_ms test.
  return query_all<HeldChange>(
      db,
      "SELECT op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc, schema_version, "
      "held_ms, reason FROM sync_held h WHERE "
      "(h.waits = 'clock' AND h.hlc <= ?1) "
      "OR (h.waits = 'product' AND EXISTS "
      "(SELECT 1 FROM catalog_item c WHERE c.product_id = h.waits_for)) "
      "OR (h.waits = 'variant' AND EXISTS (SELECT 1 FROM catalog_item c WHERE c.id = h.waits_for)) "
      "OR (h.waits = 'store' AND EXISTS (SELECT 1 FROM store_location s WHERE s.id = h.waits_for)) "
      "OR (h.waits = 'sale' AND EXISTS (SELECT 1 FROM sale s WHERE s.id = h.waits_for)) "
      "OR (h.waits = 'date' AND CAST(h.waits_for AS INTEGER) <= ?4) "
      "OR h.held_ms < ?2 "
      "ORDER BY h.hlc, h.op_id LIMIT ?3",
      map_held_row, due_stamp, expired, limit,
      static_cast<int64_t>(now_ms + base::kMaxHeldAheadMs));
}

// Asks once per op id. Repeated ids collapse in the set, and a failed lookup discards what was
// found so far and returns the error.
Result<std::unordered_set<std::string>> held_among(Database& db,
                                                   const std::vector<std::string>& op_ids) {
  std::unordered_set<std::string> held;
  if (op_ids.empty()) return held;
  for (const std::string& op : op_ids) {
    auto found = one_text(db, "SELECT op_id FROM sync_held WHERE op_id = ?1", op);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) held.insert(op);
  }
  return held;
}

// An op id that is not held deletes no row, which SQL does not treat as an error.
Result<void> drop_held_change(Database& db, std::string_view op_id) {
  return done(execute(db, "DELETE FROM sync_held WHERE op_id = ?1", op_id));
}

namespace {

// Keeps a refused sale or return in `table` by its sale and writer (the newest
// kKeptRefusedSales), so the movements it wrote are refused as they arrive, and refuses with
// `why` those of them held here (waiting for the sale) that `wrote` says it wrote; answers how
// many held records were dropped.
template <typename Wrote>
Result<int64_t> refuse_unit(Database& db, std::string_view table, const ChangeRecord& change,
                            const std::string& sale_id, std::string_view reason, int64_t refused_ms,
                            const std::string& why, Wrote wrote) {
  // A table name cannot be bound as a parameter, so it is joined into the SQL text. Both callers
  // pass a literal; keep it so, and pass values through the numbered parameters.
  const std::string name(table);
  // A replaced row is deleted and inserted anew, so a unit refused again moves to the newest rowid
  // and is trimmed later than its first refusal would have been.
  auto kept = execute(db,
                      "INSERT OR REPLACE INTO " + name +
                          " (sale_id, node_id, reason, refused_ms) VALUES (?1, ?2, ?3, ?4)",
                      shown(sale_id), shown(change.node_id), reason, refused_ms);
  if (!kept) return std::unexpected(std::move(kept.error()));
  // With 1000 kept and a highest rowid of 1250, rows up to 250 go. Replaced rows leave gaps in the
  // numbering, so fewer than 1000 may remain. Below 1000 the bound is zero or negative and nothing
  // is deleted.
  auto trimmed = execute(
      db, "DELETE FROM " + name + " WHERE rowid <= (SELECT MAX(rowid) FROM " + name + ") - ?1",
      kKeptRefusedSales);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  // The whole list is read into memory first, so the deletes in the loop do not disturb a running
  // query.
  auto waiting = list_held_waiting_for(db, sale_id);
  if (!waiting) return std::unexpected(std::move(waiting.error()));
  int64_t dropped = 0;
  for (const HeldChange& h : *waiting) {
    // Other records may wait for the same sale, such as a return or another node's movement. They
    // stay held.
    if (h.change.entity != "movement" || h.change.node_id != change.node_id || !wrote(h)) continue;
    if (auto r = drop_held_change(db, h.change.op_id); !r) return std::unexpected(r.error());
    ++dropped;
    // This calls back into the function that led here, but the entity is "movement", so it writes
    // a note and goes no deeper. The distance ahead is 0 because the clock is not why the movement
    // is refused.
    auto noted = note_refused_change(db, h.change, why, 0, refused_ms);
    if (!noted) return std::unexpected(std::move(noted.error()));
  }
  return dropped;
}

// A new refused sale takes the movements it wrote (those waiting for it). A sale this node
// holds (a copy under another op id) is none.
Result<int64_t> refuse_sale_unit(Database& db, const ChangeRecord& change, std::string_view reason,
                                 int64_t refused_ms) {
  // The sale id comes from the payload, not from entity_id. It is the value that waits_for is
  // matched against.
  std::optional<std::string> id = get_json_str(read_change_payload(change.payload), "id");
  // Without a sale id no movement can be tied to the refusal. The note written by the caller
  // stands, and nothing is dropped.
  if (!id || id->empty()) return 0;
  auto stored = one_text(db, "SELECT id FROM sale WHERE id = ?1", *id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Going on would mark as refused a sale that stands here, and its own held movements would be
  // dropped with it.
  if (*stored) return 0;
  const std::string why =
      "su venta " + sale_folio_text(*id) + " fue rechazada: " + std::string(reason);
  // The predicate accepts everything, because refuse_unit has already narrowed the list to this
  // writer's movements that wait for this sale.
  return refuse_unit(db, "sync_refused_sale", change, *id, reason, refused_ms, why,
                     [](const HeldChange&) { return true; });
}

// A new refused return takes the movements it wrote, which its writer logs after it (those
// held here wait for its sale). A return of that writer standing here already is none: its
// movements belong to it.
Result<int64_t> refuse_return_unit(Database& db, const ChangeRecord& change,
                                   std::string_view reason, int64_t refused_ms) {
  std::optional<std::string> sale = get_json_str(read_change_payload(change.payload), "sale_id");
  if (!sale || sale->empty()) return 0;
  // The lookup names the writer as well as the sale, so a return of the same sale by another node
  // does not stop this refusal.
  auto standing =
      one_text(db, "SELECT sale_id FROM sale_return WHERE sale_id = ?1 AND node_id = ?2", *sale,
               change.node_id);
  if (!standing) return std::unexpected(std::move(standing.error()));
  if (*standing) return 0;
  const std::string why = "su devolución de la venta " + sale_folio_text(*sale) +
                          " fue rechazada: " + std::string(reason);
  return refuse_unit(db, "sync_refused_return", change, *sale, reason, refused_ms, why,
                     [&](const HeldChange& h) {
                       // Movements of the sale itself and movements of its return wait for the
                       // same sale id. The idempotency key tells them apart: only one whose key
                       // names this sale as returned belongs to the refused return. A movement
                       // without a key stays held.
                       const std::optional<std::string> key =
                           get_json_str(read_change_payload(h.change.payload), "idempotency_key");
                       return key && returned_sale_of_movement_key(*key) == *sale;
                     });
}

}  // namespace

// Records waiting for a date are left out because their waits_for holds a time, not the id of a
// row.
Result<std::vector<HeldChange>> list_held_waiting_for(Database& db, std::string_view id) {
  return query_all<HeldChange>(
      db,
      "SELECT op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc, schema_version, "
      "held_ms, reason FROM sync_held WHERE waits_for = ?1 AND waits <> 'date' "
      "ORDER BY hlc, op_id",
      map_held_row, id);
}

// The result counts only the dependent movements dropped, not `change` itself. A held copy of
// `change` is not deleted here; the caller drops it, as refuse_unit does for each movement before
// noting it.
Result<int64_t> note_refused_change(Database& db, const ChangeRecord& change,
                                    std::string_view reason, int64_t ahead_ms, int64_t refused_ms) {
  auto noted = execute(db,
                       "INSERT OR REPLACE INTO sync_refused (op_id, node_id, entity, reason, "
                       "ahead_ms, refused_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       shown(change.op_id), shown(change.node_id), shown(change.entity), reason,
                       ahead_ms, refused_ms);
  if (!noted) return std::unexpected(std::move(noted.error()));
  // The rowid grows with every note: the ones below the newest kKeptRefusals go (the counts
  // in sync_writer_count stay).
  auto trimmed = execute(db,
                         "DELETE FROM sync_refused WHERE rowid <= "
                         "(SELECT MAX(rowid) FROM sync_refused) - ?1",
                         kKeptRefusals);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  // Only these two entities can take other records with them. Every other one, movements included,
  // ends with 0 below, which is what stops the calls between this function and refuse_unit.
  if (change.entity == "sale") return refuse_sale_unit(db, change, reason, refused_ms);
  if (change.entity == "return") return refuse_return_unit(db, change, reason, refused_ms);
  return 0;
}

namespace {

// Serves both the held and the refused query, which must each select sale id, writer and reason in
// that order.
Result<SaleHeldOrRefused> map_sale_row(const Statement& st) {
  RowReader r(st);
  SaleHeldOrRefused s;
  s.sale_id = r.text();
  s.node_id = r.text();
  s.reason = r.text();
  return r.finish(std::move(s));
}

// The sales held and refused here, of one writer or of all.
Result<std::pair<std::vector<SaleHeldOrRefused>, std::vector<SaleHeldOrRefused>>>
read_sales_held_and_refused(Database& db, std::optional<std::string_view> writer) {
  // With no writer the flag bound as ?1 is 0 and lets every row through, so this empty text is
  // never the deciding filter.
  const std::string_view any = writer ? *writer : std::string_view();
  // json_extract raises an error on malformed JSON, so one bad payload would fail the whole list.
  // The json_valid test gives such a row an empty id, and a payload without an id gets the same.
  auto held = query_all<SaleHeldOrRefused>(
      db,
      "SELECT CASE WHEN json_valid(payload) THEN IFNULL(json_extract(payload, '$.id'), '') "
      "ELSE '' END, node_id, reason FROM sync_held WHERE entity = 'sale' "
      "AND (?1 = 0 OR node_id = ?2) ORDER BY hlc, op_id LIMIT 20",
      map_sale_row, writer ? 1 : 0, any);
  if (!held) return std::unexpected(std::move(held.error()));
  auto refused = query_all<SaleHeldOrRefused>(
      db,
      "SELECT sale_id, node_id, reason FROM sync_refused_sale WHERE (?1 = 0 OR node_id = ?2) "
      "ORDER BY rowid DESC LIMIT 20",
      map_sale_row, writer ? 1 : 0, any);
  if (!refused) return std::unexpected(std::move(refused.error()));
  return std::pair{std::move(*held), std::move(*refused)};
}

// `reasons`, kept with the marks of the nodes they name, as `voice` reads them (shown_text).
Result<void> fill_in(Database& db, std::initializer_list<std::string*> reasons, Voice voice) {
  // The strings are rewritten in place, so after a failure the earlier ones stay changed. The
  // callers then return the error and discard the whole result.
  for (std::string* reason : reasons) {
    // This local hides the function of the same name brought in at the top of the namespace.
    auto shown = shown_text(db, *reason, voice);
    if (!shown) return std::unexpected(std::move(shown.error()));
    *reason = std::move(*shown);
  }
  return {};
}

}  // namespace

Result<SyncHoldStatus> read_sync_hold_status(Database& db) {
  SyncHoldStatus status;
  // The inner query picks the reason of the writer's earliest stamped record, while the count and
  // the maximum cover all its held records. ORDER BY 2 DESC, 1 refers to result columns: the count
  // first, then the node id to settle ties.
  auto by_node = query_all<HeldByNode>(
      db,
      "SELECT node_id, COUNT(*), MAX(ahead_ms), "
      "(SELECT reason FROM sync_held i WHERE i.node_id = h.node_id ORDER BY hlc, op_id LIMIT 1) "
      "FROM sync_held h GROUP BY node_id ORDER BY 2 DESC, 1",
      [](const Statement& st) {
        RowReader r(st);
        HeldByNode n;
        n.node_id = r.text();
        n.held = r.i64();
        n.ahead_ms = r.i64();
        n.reason = r.text();
        return r.finish(std::move(n));
      });
  if (!by_node) return std::unexpected(std::move(by_node.error()));
  status.held_by_node = std::move(*by_node);
  // The total is summed from the groups, so it agrees with the list: writers with 3 and 2 held
  // give 5. This holds only while the grouped query has no LIMIT.
  for (const HeldByNode& n : status.held_by_node) status.held += n.held;
  // The total comes from the writers' counters because sync_refused keeps only the newest notes.
  // SUM over no rows is NULL, hence the IFNULL.
  auto refused = query_i64(db, "SELECT IFNULL(SUM(refused), 0) FROM sync_writer_count");
  if (!refused) return std::unexpected(std::move(refused.error()));
  status.refused = *refused;
  auto sales = read_sales_held_and_refused(db, std::nullopt);
  if (!sales) return std::unexpected(std::move(sales.error()));
  status.sales_held = std::move(sales->first);
  status.sales_refused = std::move(sales->second);
  auto lost = list_lost_returns(db, 20);
  if (!lost) return std::unexpected(std::move(lost.error()));
  status.returns_lost = lost->first;
  status.returns_lost_last = std::move(lost->second);
  auto last = query_all<RefusedChange>(
      db,
      "SELECT op_id, node_id, entity, reason, ahead_ms, refused_ms FROM sync_refused "
      "ORDER BY rowid DESC LIMIT 20",
      [](const Statement& st) {
        RowReader r(st);
        RefusedChange c;
        c.op_id = r.text();
        c.node_id = r.text();
        c.entity = r.text();
        c.reason = r.text();
        c.ahead_ms = r.i64();
        c.refused_ms = r.i64();
        return r.finish(std::move(c));
      });
  if (!last) return std::unexpected(std::move(last.error()));
  status.refused_last = std::move(*last);
  // This node's own status: the nodes named as it knows them now.
  for (HeldByNode& n : status.held_by_node) {
    if (auto r = fill_in(db, {&n.reason}, Voice::kHere); !r) return std::unexpected(r.error());
  }
  for (RefusedChange& c : status.refused_last) {
    if (auto r = fill_in(db, {&c.reason}, Voice::kHere); !r) return std::unexpected(r.error());
  }
  // Goes through pointers so that the lists inside `status` are edited and not copies of them.
  for (auto* list : {&status.sales_held, &status.sales_refused}) {
    for (SaleHeldOrRefused& s : *list) {
      if (auto r = fill_in(db, {&s.reason}, Voice::kHere); !r) return std::unexpected(r.error());
    }
  }
  return status;
}

Result<WriterHolds> read_writer_holds(Database& db, std::string_view node_id) {
  // A SELECT made only of scalar subqueries gives one row even for a writer with nothing held or
  // refused; the IFNULLs then supply 0 and empty text. The refused count can be above zero with an
  // empty refused reason, once the writer's last note has been trimmed.
  auto read = query_optional<WriterHolds>(
      db,
      "SELECT (SELECT COUNT(*) FROM sync_held WHERE node_id = ?1), "
      "(SELECT IFNULL(MAX(ahead_ms), 0) FROM sync_held WHERE node_id = ?1), "
      "IFNULL((SELECT reason FROM sync_held WHERE node_id = ?1 ORDER BY hlc, op_id LIMIT 1), ''), "
      "IFNULL((SELECT refused FROM sync_writer_count WHERE node_id = ?1), 0), "
      "IFNULL((SELECT reason FROM sync_refused WHERE node_id = ?1 ORDER BY rowid DESC LIMIT 1), "
      "'')",
      [](const Statement& st) {
        RowReader r(st);
        WriterHolds w;
        w.held = r.i64();
        w.ahead_ms = r.i64();
        w.reason = r.text();
        w.refused = r.i64();
        w.refused_reason = r.text();
        return r.finish(std::move(w));
      },
      node_id);
  if (!read) return std::unexpected(std::move(read.error()));
  WriterHolds holds = read->value_or(WriterHolds{});
  // Told to the writer, a till whose central this node is.
  if (auto r = fill_in(db, {&holds.reason, &holds.refused_reason}, Voice::kCentral); !r) {
    return std::unexpected(r.error());
  }
  auto sales = read_sales_held_and_refused(db, node_id);
  if (!sales) return std::unexpected(std::move(sales.error()));
  // Only the ids are passed on, so the reasons in these two lists are dropped without being put
  // through fill_in.
  for (SaleHeldOrRefused& h : sales->first) holds.sales_held.push_back(std::move(h.sale_id));
  for (SaleHeldOrRefused& r : sales->second) holds.sales_refused.push_back(std::move(r.sale_id));
  return holds;
}

}  // namespace zelmor::storage
