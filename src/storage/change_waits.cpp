// The waits of received change records that cannot apply yet, their reasons, and their holding.
#include "storage/change_waits.h"

#include "base/bounds.h"
#include "storage/sync_store.h"

namespace zelmor::storage::apply_detail {
namespace {

// The row a record names that must be stored before it applies, or none: a movement's product
// and store.
struct MissingRow {
  Database& db;
  FoundRows* found;

  // Whether the row `id` is stored, by `sql`, unless `seen` holds it already.
  Result<bool> stored(std::unordered_set<std::string>* seen, std::string_view sql,
                      const std::string& id) const {
    if (seen != nullptr && seen->contains(id)) return true;
    auto row = one_text(db, sql, id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row && seen != nullptr) seen->insert(id);
    return row->has_value();
  }

  Result<std::optional<Wait>> operator()(const MovementPayload& m) const {
    auto product =
        stored(found != nullptr ? &found->products : nullptr,
               "SELECT id FROM catalog_item WHERE product_id = ?1 LIMIT 1", m.product_id);
    if (!product) return std::unexpected(std::move(product.error()));
    if (!*product) return Wait{"product", m.product_id};
    auto store = stored(found != nullptr ? &found->stores : nullptr,
                        "SELECT id FROM store_location WHERE id = ?1", m.location_id);
    if (!store) return std::unexpected(std::move(store.error()));
    if (!*store) return Wait{"store", m.location_id};
    return std::optional<Wait>();
  }

  // A component this node does not hold yet: the kit waits for it rather than sell without
  // it meanwhile (a sale skips a component it cannot find).
  Result<std::optional<Wait>> operator()(const ProductRecord& r) const {
    if (!r.components) return std::optional<Wait>();
    for (const NewComponent& c : *r.components) {
      auto found =
          one_text(db, "SELECT id FROM catalog_item WHERE id = ?1", c.component_variant_id);
      if (!found) return std::unexpected(std::move(found.error()));
      if (!*found) return Wait{"variant", c.component_variant_id};
    }
    return std::optional<Wait>();
  }

  Result<std::optional<Wait>> operator()(const ReturnPayload& r) const {
    auto sale = one_text(db, "SELECT id FROM sale WHERE id = ?1", r.sale_id);
    if (!sale) return std::unexpected(std::move(sale.error()));
    if (!*sale) return Wait{"sale", r.sale_id};
    return std::optional<Wait>();
  }

  template <typename Row>
  Result<std::optional<Wait>> operator()(const Row&) const {
    return std::optional<Wait>();
  }
};

}  // namespace

Result<std::optional<Wait>> missing_row(Database& db, const EntityRows& rows, FoundRows* found) {
  return std::visit(MissingRow{db, found}, rows);
}

std::string writer_text(std::string_view node_id) {
  return node_id.empty() ? "el nodo que lo escribió" : node_mark(node_id);
}

std::string of_writer_text(std::string_view node_id) {
  return node_id.empty() ? "del nodo que lo escribió" : of_node_mark(node_id);
}

// "1 h 10 min", "45 min", "30 s": how far ahead a clock is, as the status says it.
std::string ahead_text(int64_t ms) {
  const int64_t minutes = ms / 60'000;
  if (minutes == 0) return std::to_string(ms / 1000) + " s";
  if (minutes < 60) return std::to_string(minutes) + " min";
  std::string text = std::to_string(minutes / 60) + " h";
  if (minutes % 60 != 0) text += " " + std::to_string(minutes % 60) + " min";
  return text;
}

std::string wait_reason(const Wait& wait) {
  if (wait.kind == "product") {
    return "espera al producto " + shown(wait.id) + ", que " + std::string(kHereNode) +
           " aún no tiene";
  }
  if (wait.kind == "variant") {
    return "espera al componente " + shown(wait.id) + ", que " + std::string(kHereNode) +
           " aún no tiene";
  }
  if (wait.kind == "store") {
    return "espera a la sucursal " + shown(wait.id) + ", que " + std::string(kHereNode) +
           " aún no tiene";
  }
  return "espera a la venta " + sale_folio_text(wait.id) + ", que " + std::string(kHereNode) +
         " aún no tiene";
}

// A sale dated more than a day ahead of this node's clock waits for it (FigureRefusal refuses
// one that could not apply within the time a record is held): reports built on this clock
// would otherwise show it on a day that has not come.
std::optional<Wait> sale_waits_for_date(const SalePayload& s, std::string_view writer,
                                        ApplyContext& context) {
  if (context.received_ms == 0) return std::nullopt;
  const auto received = static_cast<int64_t>(context.received_ms);
  if (s.created_ms <= received + static_cast<int64_t>(base::kMaxHeldAheadMs)) {
    return std::nullopt;
  }
  context.ahead_ms = s.created_ms - received;
  context.refusal = "la venta " + sale_folio_text(s.id) + " " + of_writer_text(writer) +
                    " está fechada " + ahead_text(context.ahead_ms) + " por delante del reloj " +
                    std::string(kOfHereNode) + "; espera a que " + std::string(kHereClock) +
                    " llegue a menos de un día de ella";
  return Wait{"date", std::to_string(s.created_ms)};
}

// A movement a sale wrote goes with its sale: it waits for a sale not received yet, and is
// refused with one this node refused (from the same writer: a record naming another writer's
// sale changes nothing of it). Empty when it may apply as its sale stands here.
Result<std::optional<Wait>> movement_waits_for_sale(Database& db, const MovementPayload& m,
                                                    std::string_view writer, std::string& refusal,
                                                    FoundRows* found) {
  std::optional<std::string> sale = sale_of_movement_key(m.idempotency_key);
  if (!sale) return std::optional<Wait>();
  if (found != nullptr && found->sales.contains(*sale)) return std::optional<Wait>();
  auto stored = one_text(db, "SELECT id FROM sale WHERE id = ?1", *sale);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    if (found != nullptr) found->sales.insert(std::move(*sale));
    return std::optional<Wait>();
  }
  auto refused =
      one_text(db, "SELECT reason FROM sync_refused_sale WHERE sale_id = ?1 AND node_id = ?2",
               *sale, writer);
  if (!refused) return std::unexpected(std::move(refused.error()));
  if (*refused) {
    refusal = "su venta " + sale_folio_text(*sale) + " fue rechazada: " + **refused;
    return std::optional<Wait>();
  }
  return std::optional<Wait>(Wait{"sale", std::move(*sale)});
}

// A movement a return wrote goes with its return, which its writer logs before it: it is
// refused with a return of its writer this node refused, and waits while that return is held
// here or the sale it returns is not here (the return, held for the sale, applies first and
// brings it on). Empty when it may apply.
Result<std::optional<Wait>> movement_waits_for_return(Database& db, const MovementPayload& m,
                                                      std::string_view writer,
                                                      std::string& refusal) {
  std::optional<std::string> sale = returned_sale_of_movement_key(m.idempotency_key);
  if (!sale) return std::optional<Wait>();
  auto refused =
      one_text(db, "SELECT reason FROM sync_refused_return WHERE sale_id = ?1 AND node_id = ?2",
               *sale, writer);
  if (!refused) return std::unexpected(std::move(refused.error()));
  if (*refused) {
    refusal =
        "su devolución de la venta " + sale_folio_text(*sale) + " fue rechazada: " + **refused;
    return std::optional<Wait>();
  }
  // Its return held here (for the sale, which may have come in this same write) applies first.
  auto held = one_text(db,
                       "SELECT op_id FROM sync_held WHERE waits_for = ?1 AND entity = 'return' "
                       "AND node_id = ?2 LIMIT 1",
                       *sale, writer);
  if (!held) return std::unexpected(std::move(held.error()));
  if (!*held) {
    auto stored = one_text(db, "SELECT id FROM sale WHERE id = ?1", *sale);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored) return std::optional<Wait>();
  }
  return std::optional<Wait>(Wait{"sale", std::move(*sale)});
}

// Keeps the record apart until it can apply; a record held already keeps the time it was
// first held, so a wait for a missing row ends within the bound.
Result<ApplyOutcome> hold_change(Database& db, const ChangeRecord& c, const Wait& wait,
                                 ApplyContext& context) {
  auto inserted = execute(db,
                          "INSERT OR IGNORE INTO sync_held (op_id, node_id, tenant_id, entity, "
                          "entity_id, op, payload, hlc, schema_version, waits, waits_for, reason, "
                          "ahead_ms, held_ms) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                          c.op_id, c.node_id, c.tenant_id, c.entity, c.entity_id, c.op, c.payload,
                          c.hlc, c.schema_version, wait.kind, wait.id, context.refusal,
                          context.ahead_ms, static_cast<int64_t>(context.received_ms));
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  if (*inserted > 0) {
    ++context.held;
    return ApplyOutcome::kHeld;
  }
  auto updated = execute(db,
                         "UPDATE sync_held SET waits = ?2, waits_for = ?3, reason = ?4, "
                         "ahead_ms = ?5 WHERE op_id = ?1",
                         c.op_id, wait.kind, wait.id, context.refusal, context.ahead_ms);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return ApplyOutcome::kHeld;
}

}  // namespace zelmor::storage::apply_detail
