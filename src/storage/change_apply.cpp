// Sync apply on SQLite. apply_change logs the record first, so an op id already logged is a
// duplicate whatever the record holds; a record it then refuses is rolled back with its log row,
// so a refusal never leaves a row behind, not even inside a transaction the caller opened.
#include "storage/change_apply.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "base/bounds.h"
#include "storage/change_checks.h"
#include "storage/change_waits.h"
#include "storage/held_store.h"
#include "storage/received_rows.h"
#include "storage/sync_store.h"

namespace zelmor::storage {

using namespace apply_detail;

namespace {

// Writes the rows of one record with the change's own tenant and stamp. A refusal found
// while writing (a sale row already stored) lands in `refusal`; the caller undoes the rows.
struct RowWriter {
  Database& db;
  const ChangeRecord& change;
  std::optional<StoredMovement>& stored;
  std::string& refusal;
  uint64_t received_ms;
  std::string_view local_node_id;
  std::optional<std::string>& lost_return;
  std::string stamp = row_stamp_text(change.hlc, change.node_id);  // for upserted rows

  Result<void> operator()(const std::monostate&) const { return {}; }

  Result<void> operator()(const SalePayload& s) const {
    // Each row must be new: an id already stored means the record would add to, or claim, a
    // sale it is not.
    auto fresh = [this](Result<int64_t> r, std::string_view what) -> Result<bool> {
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r == 0) refusal = std::string(what);
      return *r > 0;
    };
    auto sale =
        execute(db,
                "INSERT OR IGNORE INTO sale (id, tenant_id, idempotency_key, hlc, "
                "register_id, shift_id, user_id, status, total, created_ms, customer_id, "
                "location_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                s.id, change.tenant_id, s.idempotency_key, change.hlc, s.register_id, s.shift_id,
                s.user_id, s.status, s.total, s.created_ms, s.customer_id, s.location_id);
    if (!sale) return std::unexpected(std::move(sale.error()));
    if (*sale == 0) {
      refusal = "la venta " + s.id + " ya está guardada";
      return {};
    }
    for (const SaleLinePayload& l : s.lines) {
      auto r = execute(db,
                       "INSERT OR IGNORE INTO sale_line (id, tenant_id, hlc, sale_id, "
                       "variant_id, sku_snapshot, name_snapshot, qty, unit_price, line_total) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                       l.id, change.tenant_id, l.hlc, l.sale_id, l.variant_id, l.sku_snapshot,
                       l.name_snapshot, l.qty_milli, l.unit_price, l.line_total);
      auto f = fresh(std::move(r), "la línea " + l.id + " ya está guardada");
      if (!f) return std::unexpected(std::move(f.error()));
      if (!*f) return {};
    }
    for (const SalePaymentPayload& p : s.payments) {
      auto r = execute(db,
                       "INSERT OR IGNORE INTO payment (id, tenant_id, idempotency_key, hlc, "
                       "sale_id, method, amount, reference) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                       p.id, change.tenant_id, p.idempotency_key, p.hlc, p.sale_id, p.method,
                       p.amount, p.reference);
      auto f = fresh(std::move(r), "el pago " + p.id + " ya está guardado");
      if (!f) return std::unexpected(std::move(f.error()));
      if (!*f) return {};
    }
    return {};
  }

  Result<void> operator()(const StorePayload& s) const {
    return done(execute(db,
                        "INSERT INTO store_location (id, tenant_id, hlc, name, address, "
                        "is_default) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                        "ON CONFLICT(id) DO UPDATE SET "
                        "name=excluded.name, address=excluded.address, "
                        "is_default=excluded.is_default, "
                        "hlc=excluded.hlc, row_version=row_version+1 "
                        "WHERE excluded.hlc >= store_location.hlc",
                        s.id, change.tenant_id, stamp, s.name, s.address, s.is_default));
  }

  Result<void> operator()(const ProductRecord& r) const {
    const CatalogItemRow& p = r.row;
    // The flags and the reference a record lacks keep the stored values (the column defaults
    // on a new row).
    auto written = execute(
        db,
        "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name, category, barcode, "
        "price_minor, emoji, sold_by, cost_minor, presentacion_de, compra_unidad, "
        "compra_contenido_milli, track_stock, is_package, is_supply, reference) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
        "COALESCE(?16, 1), COALESCE(?17, 0), COALESCE(?18, 0), ?19) "
        "ON CONFLICT(id) DO UPDATE SET "
        "product_id=excluded.product_id, sku=excluded.sku, name=excluded.name, "
        "category=excluded.category, barcode=excluded.barcode, "
        "price_minor=excluded.price_minor, emoji=excluded.emoji, sold_by=excluded.sold_by, "
        "cost_minor=excluded.cost_minor, presentacion_de=excluded.presentacion_de, "
        "compra_unidad=excluded.compra_unidad, "
        "compra_contenido_milli=excluded.compra_contenido_milli, "
        "track_stock=COALESCE(?16, track_stock), is_package=COALESCE(?17, is_package), "
        "is_supply=COALESCE(?18, is_supply), "
        "reference=CASE WHEN ?20 THEN excluded.reference ELSE reference END, "
        "hlc=excluded.hlc, row_version=row_version+1 "
        "WHERE excluded.hlc >= catalog_item.hlc",
        p.id, p.product_id, change.tenant_id, stamp, p.sku, p.name, p.category, p.barcode,
        p.price_minor, p.emoji, p.sold_by, p.cost_minor, p.presentacion_de, p.compra_unidad,
        p.compra_contenido_milli, r.track_stock, r.is_package, r.is_supply, p.reference,
        r.has_reference);
    if (!written) return std::unexpected(std::move(written.error()));
    // The bill of materials goes with the item: replaced only by a record that carries one and
    // whose item won (an older edit, which changes no row, leaves the newer one's).
    if (*written == 0 || !r.components) return {};
    return replace_components(db, p.id, *r.components, change.tenant_id, stamp);
  }

  Result<void> operator()(const CustomerPayload& c) const {
    return done(execute(db,
                        "INSERT INTO customer (id, tenant_id, hlc, name, phone, notes) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                        "ON CONFLICT(id) DO UPDATE SET "
                        "name=excluded.name, phone=excluded.phone, notes=excluded.notes, "
                        "hlc=excluded.hlc, row_version=row_version+1 "
                        "WHERE excluded.hlc >= customer.hlc",
                        c.id, change.tenant_id, stamp, c.name, c.phone, c.notes));
  }

  // A sale is returned once across the nodes: of two returns made apart, the earlier stamp
  // (then writer) stands on every node, whichever arrives first. When the row this record
  // replaces is this node's own return, that return lost: its node alone takes its stock back.
  Result<void> operator()(const ReturnPayload& r) const {
    std::optional<std::string> standing;
    if (!local_node_id.empty()) {
      auto read = one_text(db, "SELECT COALESCE(node_id, '') FROM sale_return WHERE sale_id = ?1",
                           r.sale_id);
      if (!read) return std::unexpected(std::move(read.error()));
      standing = std::move(*read);
    }
    // This node's own return is about to lose: what it refunded stays in this node's money
    // ledger, and the owner is told so (sync_lost_return) with the winner's node and date.
    if (standing && *standing == local_node_id) {
      auto kept = execute(db,
                          "INSERT OR IGNORE INTO sync_lost_return (sale_id, winner_node_id, "
                          "winner_ms, refund_minor, found_ms) SELECT sale_id, ?2, ?3, "
                          "refund_minor, ?4 FROM sale_return WHERE sale_id = ?1 AND ?5 <> '' "
                          "AND ?5 < hlc",
                          r.sale_id, change.node_id, r.created_ms,
                          static_cast<int64_t>(received_ms), stamp);
      if (!kept) return std::unexpected(std::move(kept.error()));
    }
    auto replaced =
        execute(db,
                "INSERT INTO sale_return (sale_id, tenant_id, refund_minor, user_id, "
                "created_ms, hlc, node_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                "ON CONFLICT(sale_id) DO UPDATE SET refund_minor=excluded.refund_minor, "
                "user_id=excluded.user_id, created_ms=excluded.created_ms, "
                "hlc=excluded.hlc, node_id=excluded.node_id "
                "WHERE excluded.hlc <> '' AND excluded.hlc < sale_return.hlc",
                r.sale_id, change.tenant_id, r.refund_minor, r.user_id, r.created_ms, stamp,
                change.node_id);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    if (*replaced > 0 && standing && *standing == local_node_id) lost_return = r.sale_id;
    return {};
  }

  Result<void> operator()(const MovementPayload& m) const {
    // Its writer's time, bounded as a stamp is; a record from before the time travelled, or
    // one dated nowhere near this node's clock, is dated by its receipt, so no movement lists
    // as 1970 or drops out of every time window.
    const auto received = static_cast<int64_t>(received_ms);
    const int64_t latest = received_ms == 0
                               ? std::numeric_limits<int64_t>::max()
                               : received + static_cast<int64_t>(base::kMaxStampAheadMs);
    const int64_t created_ms =
        m.created_ms && *m.created_ms > 0 && *m.created_ms <= latest ? *m.created_ms : received;
    auto inserted = execute(db,
                            "INSERT OR IGNORE INTO inventory_movement (id, tenant_id, "
                            "idempotency_key, hlc, product_id, location_id, delta, reason, "
                            "created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                            m.id, change.tenant_id, m.idempotency_key, change.hlc, m.product_id,
                            m.location_id, m.delta, m.reason, created_ms);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    if (*inserted > 0) stored = StoredMovement{m.product_id, m.location_id, m.delta};
    return {};
  }
};

// apply_change inside its transaction, which the caller ends: committed here for an applied
// record or a duplicate, rolled back by the caller for anything else.
Result<ApplyOutcome> apply_in(Database& db, Transaction& tx, const ChangeRecord& change,
                              const EntityRows& rows, ApplyContext& context,
                              std::optional<Wait>& wait) {
  auto logged = append_change(db, change);
  if (!logged) return std::unexpected(std::move(logged.error()));
  if (!*logged) {
    // An echo of a record this node already holds: it was applied when first logged.
    auto c = tx.commit();
    if (!c) return std::unexpected(std::move(c.error()));
    return ApplyOutcome::kDuplicate;
  }
  // The transaction's end rolls the log row back with the refusal.
  if (!context.local_node_id.empty() && change.node_id == context.local_node_id) {
    // One of this node's own, back from a node that holds it (this file was put back from a
    // backup): taken, however far its clock had run ahead, and the caller's counter moves past
    // its id. Never one this node's ids could not be, nor one beyond any base its counter
    // could have reached, which would push every later id (and folio) out of range.
    const std::optional<uint64_t> own = own_id_base(change.op_id);
    const uint64_t reach = std::max(context.own_ids_below, context.received_ms) +
                           static_cast<uint64_t>(base::kMaxHeldAheadMs);
    if (!own || *own >= reach) {
      context.refusal = "nombra " + std::string(kToHereNode) + " como autor de un cambio que " +
                        std::string(kHereNode) + " no escribió";
      return ApplyOutcome::kRefused;
    }
    context.own_base = *own;
  }
  if (const size_t bytes = record_bytes(change), bound = record_bound(rows); bytes > bound) {
    context.refusal = "el registro ocupa " + std::to_string(bytes) + " bytes, más de los " +
                      std::to_string(bound) + " que escribe cualquier ruta";
    return ApplyOutcome::kRefused;
  }
  ReadStamp stamp = read_record_stamp(change.hlc);
  if (!stamp.refusal.empty()) {
    context.refusal = std::move(stamp.refusal);
    return ApplyOutcome::kRefused;
  }
  context.refusal = inconsistency(rows);
  if (!context.refusal.empty()) return ApplyOutcome::kRefused;
  context.refusal = figure_refusal(rows, context.received_ms);
  if (!context.refusal.empty()) return ApplyOutcome::kRefused;
  // An edit stamped ahead would win over every later edit until the other clocks caught up:
  // it waits for this node's clock, and one beyond any clock's plausible error is refused.
  if (stamp.stamp && context.received_ms != 0 && settles_by_stamp(rows) &&
      stamp.stamp->ms > context.received_ms + base::kMaxStampAheadMs) {
    context.ahead_ms = static_cast<int64_t>(stamp.stamp->ms - context.received_ms);
    // The writer stamped it so; whether its clock, this one, or a stamp another node's edits
    // moved it to is off, this node cannot tell: it says what it compared.
    const std::string ahead = writer_text(change.node_id) + " fechó este cambio " +
                              ahead_text(context.ahead_ms) + " por delante del reloj " +
                              std::string(kOfHereNode);
    if (stamp.stamp->ms > context.received_ms + base::kMaxHeldAheadMs) {
      context.refusal = ahead + " (más de 24 horas)";
      return ApplyOutcome::kRefused;
    }
    context.refusal = ahead + "; el cambio espera a que " + std::string(kHereClock) + " llegue";
    wait = Wait{"clock", ""};
    return ApplyOutcome::kHeld;
  }
  if (const auto* sale = std::get_if<SalePayload>(&rows)) {
    if (auto later = sale_waits_for_date(*sale, change.node_id, context)) {
      wait = std::move(*later);
      return ApplyOutcome::kHeld;
    }
  }
  auto refused_as_stored = stored_refusal(db, rows, change.hlc);
  if (!refused_as_stored) return std::unexpected(std::move(refused_as_stored.error()));
  context.refusal = std::move(*refused_as_stored);
  if (!context.refusal.empty()) return ApplyOutcome::kRefused;
  if (const auto* m = std::get_if<MovementPayload>(&rows)) {
    auto unit = movement_waits_for_sale(db, *m, change.node_id, context.refusal, context.found);
    if (!unit) return std::unexpected(std::move(unit.error()));
    if (!context.refusal.empty()) return ApplyOutcome::kRefused;
    if (*unit) {
      context.refusal = wait_reason(**unit);
      wait = std::move(*unit);
      return ApplyOutcome::kHeld;
    }
    auto back = movement_waits_for_return(db, *m, change.node_id, context.refusal);
    if (!back) return std::unexpected(std::move(back.error()));
    if (!context.refusal.empty()) return ApplyOutcome::kRefused;
    if (*back) {
      context.refusal = wait_reason(**back);
      wait = std::move(*back);
      return ApplyOutcome::kHeld;
    }
  }
  auto missing = missing_row(db, rows, context.found);
  if (!missing) return std::unexpected(std::move(missing.error()));
  if (*missing) {
    context.refusal = wait_reason(**missing);
    wait = std::move(*missing);
    return ApplyOutcome::kHeld;
  }
  std::optional<StoredMovement> movement;
  std::optional<std::string> lost_return;
  if (auto w = std::visit(RowWriter{db, change, movement, context.refusal, context.received_ms,
                                    context.local_node_id, lost_return},
                          rows);
      !w) {
    return std::unexpected(std::move(w.error()));
  }
  if (!context.refusal.empty()) return ApplyOutcome::kRefused;
  auto c = tx.commit();
  if (!c) return std::unexpected(std::move(c.error()));
  context.stored = std::move(movement);
  context.lost_return = std::move(lost_return);
  if (const auto* sale = std::get_if<SalePayload>(&rows)) {
    context.sale_id = sale->id;
    if (context.found != nullptr) context.found->sales.insert(sale->id);
  }
  if (const auto* back = std::get_if<ReturnPayload>(&rows)) context.sale_id = back->sale_id;
  if (settles_by_stamp(rows)) context.stamp = stamp.stamp;
  return ApplyOutcome::kApplied;
}

}  // namespace

Result<ApplyOutcome> apply_change(Database& db, const ChangeRecord& change, ApplyContext& context) {
  context.own_base.reset();
  context.stored.reset();
  context.stamp.reset();
  context.sale_id.reset();
  context.refused_with = 0;
  context.refusal.clear();
  context.ahead_ms = 0;
  // An empty op id would be logged once and then make every later one a duplicate.
  if (change.op_id.empty()) {
    context.refusal = "el registro no trae op_id";
    return ApplyOutcome::kRefused;
  }
  const EntityRows rows = decode_rows(change.entity, read_change_payload(change.payload));

  std::optional<Wait> wait;
  Result<ApplyOutcome> outcome;
  {
    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(std::move(tx.error()));
    outcome = apply_in(db, *tx, change, rows, context, wait);
  }
  if (!outcome) return outcome;
  // Past the transaction: what is held or noted stays whatever the record's rows did.
  if (*outcome == ApplyOutcome::kHeld) {
    // A record held already keeps its place; a new one takes one of its writer's share.
    auto known = one_text(db, "SELECT op_id FROM sync_held WHERE op_id = ?1", change.op_id);
    if (!known) return std::unexpected(std::move(known.error()));
    if (!*known) {
      auto share = query_optional<int64_t>(
          db, "SELECT held FROM sync_writer_count WHERE node_id = ?1",
          [](const Statement& st) -> Result<int64_t> {
            RowReader r(st);
            int64_t v = r.i64();
            return r.finish(v);
          },
          change.node_id);
      if (!share) return std::unexpected(std::move(share.error()));
      if (share->value_or(0) >= kMaxHeldChanges || context.held >= kMaxHeldTotal) {
        context.refusal =
            share->value_or(0) >= kMaxHeldChanges
                ? std::string(kHereNode) + " ya retiene " + std::to_string(kMaxHeldChanges) +
                      " cambios de su autor; se recibirá en otra sincronización: " + context.refusal
                : std::string(kHereNode) + " ya retiene " + std::to_string(kMaxHeldTotal) +
                      " cambios; se recibirá en otra sincronización: " + context.refusal;
        return ApplyOutcome::kRetry;
      }
    }
    return hold_change(db, change, *wait, context);
  }
  if (context.held > 0) {
    auto dropped = execute(db, "DELETE FROM sync_held WHERE op_id = ?1", change.op_id);
    if (!dropped) return std::unexpected(std::move(dropped.error()));
    if (*dropped > 0) --context.held;
  }
  if (*outcome == ApplyOutcome::kRefused) {
    auto noted = note_refused_change(db, change, context.refusal, context.ahead_ms,
                                     static_cast<int64_t>(context.received_ms));
    if (!noted) return std::unexpected(std::move(noted.error()));
    context.held -= *noted;
    context.refused_with = *noted;
  }
  return outcome;
}

std::string sale_wait_reason(std::string_view sale_id) {
  return wait_reason(Wait{"sale", std::string(sale_id)});
}

Result<ApplyOutcome> apply_change(Database& db, const ChangeRecord& change) {
  ApplyContext context;
  return apply_change(db, change, context);
}

}  // namespace zelmor::storage
