// The checks of a received change record against this node's own bounds and rows.
#include "storage/change_checks.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <variant>

#include "base/bounds.h"
#include "base/checked.h"
#include "base/id_text.h"
#include "base/local_time.h"
#include "base/text.h"
#include "storage/change_apply.h"
#include "storage/sync_store.h"

namespace zelmor::storage::apply_detail {
namespace {

// 2020-01-01 00:00 UTC: no sale of this system is older.
constexpr int64_t kEarliestSaleMs = 1'577'836'800'000;
constexpr size_t kMaxSaleKeyBytes = 64;

// A record's date as a person reads it, on this node's clock ("17/12/2026 14:05:03"); the
// milliseconds themselves for one no calendar holds.
std::string date_text(int64_t ms) {
  return base::local_day_time_text(ms, true).value_or("created_ms " + std::to_string(ms));
}

// A stamp's time the same way ("el 17/12/2026 14:05:03"); "sin marca de tiempo" for none, and
// the stamp's own text for one that cannot be read.
std::string stamp_text(std::string_view hlc) {
  if (hlc.empty()) return "sin marca de tiempo";
  const std::optional<ClockStamp> s = base::read_hlc_prefix(hlc);
  if (!s || s->ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return "con la marca " + shown(hlc);
  }
  const std::optional<std::string> when =
      base::local_day_time_text(static_cast<int64_t>(s->ms), true);
  return when ? "el " + *when : "con la marca " + shown(hlc);
}

// Why a return stamped `hlc` comes before its sale stamped `sold`: their times, or how many
// milliseconds earlier when both fall in one second.
std::string return_before_sale(std::string_view hlc, std::string_view sold) {
  const std::string at = stamp_text(hlc);
  const std::string sale = stamp_text(sold);
  const std::optional<ClockStamp> a = base::read_hlc_prefix(hlc);
  const std::optional<ClockStamp> b = base::read_hlc_prefix(sold);
  if (at == sale && a && b && a->ms < b->ms) {
    return "la devolución está fechada " + std::to_string(b->ms - a->ms) +
           " ms antes que su venta (" + sale + ")";
  }
  return "la devolución está fechada " + at + ", antes que su venta (" + sale + ")";
}

// Why the rows of a record do not hold together, or empty when they do. A row stored under the
// empty id would take the place of every later row missing its id, and insert-only rows would
// then silently drop them; a line or payment naming another sale would add to that sale.
struct Inconsistency {
  std::string operator()(const std::monostate&) const { return {}; }
  std::string operator()(const SalePayload& s) const {
    if (s.id.empty()) return "la venta no trae su id";
    for (const auto& l : s.lines) {
      if (l.id.empty()) return "una línea de la venta no trae su id";
      if (l.sale_id != s.id) return "una línea nombra otra venta (" + l.sale_id + ")";
    }
    for (const auto& p : s.payments) {
      if (p.id.empty()) return "un pago de la venta no trae su id";
      if (p.sale_id != s.id) return "un pago nombra otra venta (" + p.sale_id + ")";
    }
    return {};
  }
  // A bill of materials the product routes would not store: a component that is no record
  // id, the item itself (a sale would recurse into it) or one named twice.
  std::string operator()(const ProductRecord& p) const {
    if (std::string r = (*this)(p.row); !r.empty()) return r;
    if (!p.unreadable.empty()) return p.unreadable;
    if (!p.components) return {};
    std::unordered_set<std::string_view> seen;
    for (const NewComponent& c : *p.components) {
      if (!base::read_id_text(c.component_variant_id)) {
        return "el id de un componente no es un id de registro (" + shown(c.component_variant_id) +
               ")";
      }
      if (c.component_variant_id == p.row.id) return "el producto se nombra como su componente";
      if (!seen.insert(c.component_variant_id).second) {
        return "componente repetido: " + c.component_variant_id;
      }
    }
    return {};
  }
  std::string operator()(const ReturnPayload& r) const {
    if (r.id.empty()) return "la devolución no trae su id";
    if (r.sale_id.empty()) return "la devolución no nombra su venta";
    return {};
  }
  template <typename Row>
  std::string operator()(const Row& r) const {
    return r.id.empty() ? "el registro no trae el id de su fila" : std::string();
  }
};

// Why the figures of a record are not what this node's own routes would store, or empty:
// the same bounds (base/bounds.h) and signs, and a sale that adds up as a recorded one does.
// Nothing out of bounds reaches a sum, so no sum over the stored rows can leave 64 bits.
struct FigureRefusal {
  uint64_t received_ms = 0;

  static std::string money(std::string_view field) {
    return std::string(base::kMoneyOutOfBoundsText) + " (" + std::string(field) + ")";
  }
  static std::string qty(std::string_view field) {
    return std::string(base::kQtyOutOfBoundsText) + " (" + std::string(field) + ")";
  }
  static bool money_at_least_0(int64_t v) { return v >= 0 && base::money_in_bounds(v); }
  static std::string amount(int64_t v) { return std::to_string(v); }

  std::string operator()(const std::monostate&) const { return {}; }

  std::string operator()(const SalePayload& s) const {
    if (!money_at_least_0(s.total)) return money("total");
    base::Int128 lines = 0;
    for (const SaleLinePayload& l : s.lines) {
      if (l.qty_milli <= 0 || !base::qty_in_bounds(l.qty_milli)) return qty("qty_milli");
      if (!money_at_least_0(l.unit_price)) return money("unit_price");
      if (!money_at_least_0(l.line_total)) return money("line_total");
      // A line charges at most its quantity at its price, as the till computes it; what a
      // discount takes off shows in the line's own total and the sale's.
      const std::optional<int64_t> gross = base::line_gross(l.qty_milli, l.unit_price);
      if (!gross || l.line_total > *gross) {
        return "la línea " + shown(l.id) + " cobra " + amount(l.line_total) + ", más que " +
               amount(l.qty_milli) + " milésimas a " + amount(l.unit_price) + " (" +
               (gross ? amount(*gross) : std::string("fuera de rango")) + ")";
      }
      lines += l.line_total;
    }
    base::Int128 paid = 0;
    base::Int128 non_cash = 0;
    for (const SalePaymentPayload& p : s.payments) {
      if (p.method != "cash" && p.method != "card" && p.method != "transfer" &&
          p.method != "other") {
        return "método de pago desconocido (" + p.method + ")";
      }
      if (!money_at_least_0(p.amount)) return money("amount");
      paid += p.amount;
      if (p.method != "cash") non_cash += p.amount;
    }
    // Each figure is within 10^13 and a sale holds far fewer than 2^60 rows: no 128-bit sum
    // here can overflow, and each one printed fits 64 bits.
    auto text = [](base::Int128 v) { return std::to_string(base::saturate_i64(v)); };
    if (lines < s.total) {
      return "el total de la venta (" + amount(s.total) + ") pasa de la suma de sus líneas (" +
             text(lines) + ")";
    }
    if (paid < s.total) {
      return "los pagos de la venta (" + text(paid) + ") no cubren su total (" + amount(s.total) +
             ")";
    }
    if (non_cash > s.total) {
      return "los pagos que no son en efectivo (" + text(non_cash) + ") pasan del total (" +
             amount(s.total) + ")";
    }
    // A recorded sale is dated by its till's clock: not before this system sold anything, and
    // not so far ahead of this node's clock that it could not apply within the time a record
    // is held for (one dated over a day ahead waits, sale_waits_for_date).
    const int64_t latest = received_ms == 0
                               ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(received_ms + 2 * base::kMaxHeldAheadMs);
    if (s.created_ms < kEarliestSaleMs || s.created_ms > latest) {
      return "la fecha de la venta (" + date_text(s.created_ms) + ") está fuera de rango";
    }
    // The sale route takes keys of at most 64 characters, each printable ASCII.
    if (s.idempotency_key.size() > kMaxSaleKeyBytes) {
      return "la clave de la venta (idempotency_key) pasa de 64 caracteres";
    }
    if (!std::all_of(s.idempotency_key.begin(), s.idempotency_key.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7e; })) {
      return "la clave de la venta (idempotency_key) lleva caracteres que no son ASCII "
             "imprimibles";
    }
    return {};
  }

  std::string operator()(const ProductRecord& r) const {
    const CatalogItemRow& p = r.row;
    if (base::trim(p.name).empty()) return "el producto no trae su nombre";
    if (!base::money_in_bounds(p.price_minor)) return money("price_minor");
    if (p.price_minor < 0) return "precio inválido";
    if (!base::money_in_bounds(p.cost_minor)) return money("cost_minor");
    if (p.cost_minor < 0) return "costo inválido";
    if (p.compra_contenido_milli < 0 || !base::qty_in_bounds(p.compra_contenido_milli)) {
      return qty("compra_contenido_milli");
    }
    // The routes keep a component only with a quantity above 0.
    if (r.components) {
      for (const NewComponent& c : *r.components) {
        if (c.qty_milli <= 0 || !base::qty_in_bounds(c.qty_milli)) return qty("qty_milli");
      }
    }
    return {};
  }

  std::string operator()(const ReturnPayload& r) const {
    if (!money_at_least_0(r.refund_minor)) return money("refund_minor");
    const int64_t latest = received_ms == 0
                               ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(received_ms + base::kMaxHeldAheadMs);
    if (r.created_ms < kEarliestSaleMs || r.created_ms > latest) {
      return "la fecha de la devolución (" + date_text(r.created_ms) + ") está fuera de rango";
    }
    return {};
  }

  std::string operator()(const MovementPayload& m) const {
    if (m.delta == 0) return "el movimiento no mueve existencias (delta 0)";
    if (!base::qty_in_bounds(m.delta)) return qty("delta");
    return {};
  }

  template <typename Row>
  std::string operator()(const Row&) const {
    return {};
  }
};

// Why a record would store what no route of this node could: ids the product cache cannot
// hold (it drops such a row, and with it the product from the till), a variant moved onto
// another product's stock ledger, a second principal store, a peer's sale in one of this
// node's own shifts (shifts never travel, so every stored shift is this node's); or empty.
struct StoredRefusal {
  Database& db;
  std::string_view hlc;  // the record's stamp

  Result<std::string> operator()(const ProductRecord& r) const {
    const CatalogItemRow& p = r.row;
    if (!base::read_id_text(p.id)) {
      return "el id de la variante no es un id de registro (" + shown(p.id) + ")";
    }
    if (!base::read_id_text(p.product_id)) {
      return "el id del producto no es un id de registro (" + shown(p.product_id) + ")";
    }
    // Every product the routes make has a product id of its own: the variant's stock ledger.
    auto owner = one_text(db, "SELECT product_id FROM catalog_item WHERE id = ?1", p.id);
    if (!owner) return std::unexpected(std::move(owner.error()));
    if (*owner) {
      if (**owner == p.product_id) return std::string();
      return "la variante " + p.id + " es del producto " + shown(**owner) + ", no de " +
             p.product_id;
    }
    auto other =
        one_text(db, "SELECT id FROM catalog_item WHERE product_id = ?1 AND id <> ?2 LIMIT 1",
                 p.product_id, p.id);
    if (!other) return std::unexpected(std::move(other.error()));
    if (*other)
      return "el producto " + p.product_id + " es de otra variante (" + shown(**other) + ")";
    return std::string();
  }

  Result<std::string> operator()(const StorePayload& s) const {
    if (!s.is_default) return std::string();
    auto other = one_text(db,
                          "SELECT id FROM store_location WHERE is_default = 1 AND id <> ?1 "
                          "AND deleted_at IS NULL LIMIT 1",
                          s.id);
    if (!other) return std::unexpected(std::move(other.error()));
    if (*other) return "ya hay una sucursal principal (" + shown(**other) + ")";
    return std::string();
  }

  Result<std::string> operator()(const SalePayload& s) const {
    auto own = one_text(db, "SELECT id FROM shift WHERE id = ?1", s.shift_id);
    if (!own) return std::unexpected(std::move(own.error()));
    if (*own) {
      return "la venta nombra un turno " + std::string(kOfHereNode) + " (" + shown(s.shift_id) +
             ")";
    }
    return std::string();
  }

  // A return gives back at most what its sale charged (the return route refunds the total),
  // and is stamped after its sale: the earlier of two returns stands, so one stamped before
  // the sale itself was made would beat every real one.
  Result<std::string> operator()(const ReturnPayload& r) const {
    struct Sold {
      int64_t total = 0;
      std::string hlc;
    };
    auto sold = query_optional<Sold>(
        db, "SELECT MAX(total, 0), hlc FROM sale WHERE id = ?1",
        [](const Statement& st) -> Result<Sold> {
          RowReader row(st);
          Sold v;
          v.total = row.i64();
          v.hlc = row.text();
          return row.finish(std::move(v));
        },
        r.sale_id);
    if (!sold) return std::unexpected(std::move(sold.error()));
    if (!*sold) return std::string();
    if (r.refund_minor > (*sold)->total) {
      return "la devolución reembolsa " + std::to_string(r.refund_minor) + ", más que el total (" +
             std::to_string((*sold)->total) + ") de la venta " + shown(r.sale_id);
    }
    if (hlc.empty() || hlc < std::string_view((*sold)->hlc)) {
      return return_before_sale(hlc, (*sold)->hlc);
    }
    return std::string();
  }

  template <typename Row>
  Result<std::string> operator()(const Row&) const {
    return std::string();
  }
};

}  // namespace

std::optional<uint64_t> own_id_base(std::string_view op_id) {
  const std::optional<base::RecordId> id = base::read_id_text(op_id);
  if (!id || ((*id)[6] >> 4) != 7 || ((*id)[8] >> 6) != 2) return std::nullopt;
  uint64_t id_base = 0;
  for (int i = 0; i < 6; ++i) id_base = id_base << 8 | (*id)[static_cast<size_t>(i)];
  return id_base;
}

ReadStamp read_record_stamp(std::string_view hlc) {
  if (hlc.empty()) return {};
  std::optional<ClockStamp> s = base::read_hlc_prefix(hlc);
  if (!s || hlc.size() != base::kHlcTextSize) {
    return {std::nullopt, "la marca de tiempo (hlc) del registro no se entiende"};
  }
  if (s->ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return {std::nullopt, "la marca de tiempo (hlc) del registro está fuera de rango"};
  }
  return {s, {}};
}

std::string inconsistency(const EntityRows& rows) { return std::visit(Inconsistency{}, rows); }

std::string figure_refusal(const EntityRows& rows, uint64_t received_ms) {
  return std::visit(FigureRefusal{received_ms}, rows);
}

Result<std::string> stored_refusal(Database& db, const EntityRows& rows, std::string_view hlc) {
  return std::visit(StoredRefusal{db, hlc}, rows);
}

size_t record_bytes(const ChangeRecord& c) {
  return c.op_id.size() + c.node_id.size() + c.tenant_id.size() + c.entity.size() +
         c.entity_id.size() + c.op.size() + c.payload.size() + c.hlc.size();
}
size_t record_bound(const EntityRows& rows) {
  const auto* sale = std::get_if<SalePayload>(&rows);
  if (sale == nullptr) return kMaxRecordBytes;
  return kMaxRecordBytes + (sale->lines.size() + sale->payments.size()) * kMaxRecordBytesPerSaleRow;
}

}  // namespace zelmor::storage::apply_detail
