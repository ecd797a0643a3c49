// The change log and sync apply on SQLite. apply_change logs the record first, so an op id
// already logged is a duplicate whatever the record holds; a record it then refuses is rolled
// back with its log row, so a refusal never leaves a row behind, not even inside a
// transaction the caller opened.
#include "storage/changes_store.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <variant>

#include "base/bounds.h"
#include "base/checked.h"
#include "base/id_text.h"
#include "base/text.h"
#include "storage/change_payload.h"
#include "storage/change_payloads.h"
#include "storage/sync_store.h"

namespace zelmor::storage {
namespace {

// 2020-01-01 00:00 UTC: no sale of this system is older.
constexpr int64_t kEarliestSaleMs = 1'577'836'800'000;
constexpr size_t kMaxSaleKeyBytes = 64;

constexpr std::string_view kAppendChange =
    "INSERT OR IGNORE INTO change_log "
    "(op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc, schema_version) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// A received product: the item's applied keys, and those the record may lack (an older
// writer's), each none when absent so that the stored value stays.
struct ProductRecord {
  CatalogItemRow row;
  std::optional<int64_t> track_stock;
  std::optional<int64_t> is_package;
  std::optional<int64_t> is_supply;
  bool has_reference = false;  // "reference" present: its text, or null to clear it
  // "components" present as a list: the bill of materials that takes the stored one's place;
  // none for a record without the key (or with null), which keeps the stored one.
  std::optional<std::vector<NewComponent>> components;
  std::string unreadable;  // why "components" holds no list of components, or empty
};

// The "components" of a received product, element by element: an object with the component's
// id as text, its quantity as an integer and the per-line flag, when given, as a flag.
std::optional<std::vector<NewComponent>> read_components(const PayloadValue& p,
                                                         std::string& unreadable) {
  const PayloadValue* v = p.find("components");
  if (v == nullptr || v->is_null()) return std::nullopt;
  const PayloadValue::Array* list = v->get_array();
  if (list == nullptr) {
    unreadable = "los componentes del producto (components) no son una lista";
    return std::nullopt;
  }
  std::vector<NewComponent> out;
  out.reserve(list->size());
  for (const PayloadValue& e : *list) {
    std::optional<std::string> id = get_json_str(e, "component_variant_id");
    std::optional<int64_t> qty = get_json_i64(e, "qty_milli");
    const PayloadValue* per_line = e.find("per_line");
    if (!id || !qty || (per_line != nullptr && !per_line->is_bool())) {
      unreadable = "un componente del producto no se entiende";
      return std::nullopt;
    }
    out.push_back({std::move(*id), *qty, per_line != nullptr && *per_line->get_bool()});
  }
  return out;
}

// A key read only when the record carries it: a flag when it is JSON true or false.
std::optional<int64_t> present_flag(const PayloadValue& p, std::string_view key) {
  const PayloadValue* v = p.find(key);
  if (v == nullptr) return std::nullopt;
  std::optional<bool> b = v->get_bool();
  if (!b) return std::nullopt;
  return *b ? 1 : 0;
}

// The rows one record writes; monostate for an entity that is only logged.
using EntityRows = std::variant<std::monostate, SalePayload, StorePayload, ProductRecord,
                                CustomerPayload, MovementPayload, ReturnPayload>;

// Entity texts are compared byte for byte: "Sale" is not a sale.
EntityRows decode_rows(std::string_view entity, const PayloadValue& p) {
  if (entity == "sale") {
    return read_payload<SalePayload>(p, [](auto& r, auto&& f) { sale_payload_fields(r, f); });
  }
  if (entity == "store") {
    return read_payload<StorePayload>(p, [](auto& r, auto&& f) { store_payload_fields(r, f); });
  }
  if (entity == "product") {
    ProductRecord product;
    CatalogItemRow& row = product.row;
    row = read_payload<CatalogItemRow>(p, [](auto& r, auto&& f) { product_payload_fields(r, f); });
    // The units the product routes store; any other text (none included) is a piece.
    if (row.sold_by != "weight" && row.sold_by != "volume" && row.sold_by != "box") {
      row.sold_by = "piece";
    }
    product.track_stock = present_flag(p, "track_stock");
    product.is_package = present_flag(p, "is_package");
    product.is_supply = present_flag(p, "is_supply");
    product.has_reference = p.find("reference") != nullptr;
    if (product.has_reference) row.reference = get_json_str(p, "reference");
    product.components = read_components(p, product.unreadable);
    return product;
  }
  if (entity == "customer") {
    return read_payload<CustomerPayload>(p,
                                         [](auto& r, auto&& f) { customer_payload_fields(r, f); });
  }
  if (entity == "movement") {
    return read_payload<MovementPayload>(p,
                                         [](auto& r, auto&& f) { movement_payload_fields(r, f); });
  }
  if (entity == "return") {
    return read_payload<ReturnPayload>(p, [](auto& r, auto&& f) { return_payload_fields(r, f); });
  }
  return std::monostate{};
}

std::string shown(std::string_view text);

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
      return "la fecha de la venta (created_ms " + std::to_string(s.created_ms) +
             ") está fuera de rango";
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
      return "la fecha de la devolución (created_ms " + std::to_string(r.created_ms) +
             ") está fuera de rango";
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

// A text of a received record as a refusal names it: its first 64 bytes (whole characters).
std::string shown(std::string_view text) {
  if (text.size() <= 64) return std::string(text);
  size_t end = 64;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

template <typename... Args>
Result<std::optional<std::string>> one_text(Database& db, std::string_view sql,
                                            const Args&... args) {
  return query_optional<std::string>(
      db, sql, [](const Statement& st) { return st.column_text(0); }, args...);
}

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
    if (*own) return "la venta nombra un turno de este nodo (" + shown(s.shift_id) + ")";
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
      return "la devolución lleva una marca de tiempo (" + shown(hlc) +
             ") anterior a la de su venta (" + shown((*sold)->hlc) + ")";
    }
    return std::string();
  }

  template <typename Row>
  Result<std::string> operator()(const Row&) const {
    return std::string();
  }
};

// Whether `op_id` is an id whose base (its first 48 bits) is below `bound`: one made here
// before now, never one a later id of this node could repeat.
bool made_before(std::string_view op_id, uint64_t bound) {
  const std::optional<base::RecordId> id = base::read_id_text(op_id);
  if (!id) return false;
  uint64_t id_base = 0;
  for (int i = 0; i < 6; ++i) id_base = id_base << 8 | (*id)[static_cast<size_t>(i)];
  return id_base < bound;
}

// The stamp of a received record: none for an empty text (a record without a stamp, which
// never wins over a stored row), else exactly the 21 characters of a stamp within the signed
// millisecond range. A suffix would sort a row stamp ahead of its writer's ("...-0000~" past
// "...-0000@node"), and milliseconds past 2^63 are no time any column can hold.
struct ReadStamp {
  std::optional<ClockStamp> stamp;
  std::string refusal;
};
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

// Whether the entity is an edit that settles by its stamp: one stamped ahead would win over
// every later edit until the other clocks caught up.
bool settles_by_stamp(const EntityRows& rows) {
  return std::holds_alternative<StorePayload>(rows) ||
         std::holds_alternative<ProductRecord>(rows) ||
         std::holds_alternative<CustomerPayload>(rows);
}

Result<void> done(Result<int64_t> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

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

}  // namespace

Result<ChangeRecord> map_change_log_row(const Statement& st) {
  RowReader r(st);
  ChangeRecord c;
  c.seq = r.i64();
  c.op_id = r.text();
  c.node_id = r.text();
  c.tenant_id = r.text();
  c.entity = r.text();
  c.entity_id = r.text();
  c.op = r.text();
  c.payload = r.text();
  c.hlc = r.text();
  c.schema_version = r.i64();
  return r.finish(std::move(c));
}

Result<bool> append_change(Database& db, const ChangeRecord& c) {
  auto r = execute(db, kAppendChange, c.op_id, c.node_id, c.tenant_id, c.entity, c.entity_id, c.op,
                   c.payload, c.hlc, c.schema_version);
  if (!r) return std::unexpected(std::move(r.error()));
  return *r > 0;
}

Result<int64_t> get_max_change_seq(Database& db) {
  return query_i64(db, "SELECT COALESCE(MAX(seq), 0) FROM change_log");
}

Result<std::vector<ChangeRecord>> pull_changes(Database& db, int64_t after_seq, int64_t limit) {
  std::vector<ChangeRecord> rows;
  auto read =
      each_change(db, after_seq, limit, [&](ChangeRecord& r) { rows.push_back(std::move(r)); });
  if (!read) return std::unexpected(std::move(read.error()));
  return rows;
}

Result<void> each_change(Database& db, int64_t after_seq, int64_t limit,
                         const std::function<void(ChangeRecord&)>& each) {
  auto st = Statement::prepare(
      db,
      "SELECT seq, op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc, "
      "schema_version FROM change_log WHERE seq > ?1 ORDER BY seq LIMIT ?2");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind_all(after_seq, limit); !b) return std::unexpected(std::move(b.error()));
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto row = map_change_log_row(*st);
    if (!row) return std::unexpected(std::move(row.error()));
    each(*row);
  }
}

std::string row_stamp_text(std::string_view hlc, std::string_view node_id) {
  if (hlc.empty()) return {};
  std::string text(hlc);
  text += '@';
  text += node_id;
  return text;
}

Result<std::optional<std::string>> stored_row_stamp(Database& db, std::string_view entity,
                                                    std::string_view id) {
  std::string_view sql;
  if (entity == "product") {
    sql = "SELECT hlc FROM catalog_item WHERE id = ?1";
  } else if (entity == "customer") {
    sql = "SELECT hlc FROM customer WHERE id = ?1";
  } else if (entity == "store") {
    sql = "SELECT hlc FROM store_location WHERE id = ?1";
  } else {
    return std::nullopt;
  }
  return query_optional<std::string>(
      db, sql, [](const Statement& st) { return st.column_text(0); }, id);
}

namespace {

// What a record waits for while it is held: "clock" (its stamp), or the kind of the row it
// names that this node does not hold yet, with that row's id.
struct Wait {
  std::string kind;
  std::string id;
};

// The row a record names that must be stored before it applies, or none: a movement's product
// and store.
struct MissingRow {
  Database& db;

  Result<std::optional<Wait>> operator()(const MovementPayload& m) const {
    auto product =
        one_text(db, "SELECT id FROM catalog_item WHERE product_id = ?1 LIMIT 1", m.product_id);
    if (!product) return std::unexpected(std::move(product.error()));
    if (!*product) return Wait{"product", m.product_id};
    auto store = one_text(db, "SELECT id FROM store_location WHERE id = ?1", m.location_id);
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

// The writer of a record as a reason names it: its register and branch when this node has
// heard them, else its id.
Result<std::string> writer_text(Database& db, std::string_view node_id) {
  if (node_id.empty()) return std::string("el nodo que lo escribió");
  auto name = node_display_name(db, node_id);
  if (!name) return std::unexpected(std::move(name.error()));
  return *name == node_id ? "el nodo " + shown(node_id) : shown(*name);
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
    return "espera al producto " + shown(wait.id) + ", que este nodo aún no tiene";
  }
  if (wait.kind == "variant") {
    return "espera al componente " + shown(wait.id) + ", que este nodo aún no tiene";
  }
  if (wait.kind == "store") {
    return "espera a la sucursal " + shown(wait.id) + ", que este nodo aún no tiene";
  }
  return "espera a la venta " + sale_folio_text(wait.id) + ", que este nodo aún no tiene";
}

// A sale dated more than a day ahead of this node's clock waits for it (FigureRefusal refuses
// one that could not apply within the time a record is held): reports built on this clock
// would otherwise show it on a day that has not come.
Result<std::optional<Wait>> sale_waits_for_date(Database& db, const SalePayload& s,
                                                std::string_view writer, ApplyContext& context) {
  if (context.received_ms == 0) return std::optional<Wait>();
  const auto received = static_cast<int64_t>(context.received_ms);
  if (s.created_ms <= received + static_cast<int64_t>(base::kMaxHeldAheadMs)) {
    return std::optional<Wait>();
  }
  auto who = writer_text(db, writer);
  if (!who) return std::unexpected(std::move(who.error()));
  context.ahead_ms = s.created_ms - received;
  context.refusal = "la venta " + sale_folio_text(s.id) + " de " + *who +
                    " está fechada " + ahead_text(context.ahead_ms) +
                    " por delante del reloj de este nodo; espera a que este reloj llegue a menos "
                    "de un día de ella";
  return std::optional<Wait>(Wait{"date", std::to_string(s.created_ms)});
}

// A movement a sale wrote goes with its sale: it waits for a sale not received yet, and is
// refused with one this node refused (from the same writer: a record naming another writer's
// sale changes nothing of it). Empty when it may apply as its sale stands here.
Result<std::optional<Wait>> movement_waits_for_sale(Database& db, const MovementPayload& m,
                                                    std::string_view writer,
                                                    std::string& refusal) {
  std::optional<std::string> sale = sale_of_movement_key(m.idempotency_key);
  if (!sale) return std::optional<Wait>();
  auto stored = one_text(db, "SELECT id FROM sale WHERE id = ?1", *sale);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return std::optional<Wait>();
  auto refused = one_text(
      db, "SELECT reason FROM sync_refused_sale WHERE sale_id = ?1 AND node_id = ?2", *sale, writer);
  if (!refused) return std::unexpected(std::move(refused.error()));
  if (*refused) {
    refusal = "su venta " + sale_folio_text(*sale) + " fue rechazada: " + **refused;
    return std::optional<Wait>();
  }
  return std::optional<Wait>(Wait{"sale", std::move(*sale)});
}

// The bytes a record takes as received: a padded one (unknown keys are kept and relayed) would
// grow every node's file.
size_t record_bytes(const ChangeRecord& c) {
  return c.op_id.size() + c.node_id.size() + c.tenant_id.size() + c.entity.size() +
         c.entity_id.size() + c.op.size() + c.payload.size() + c.hlc.size();
}
size_t record_bound(const EntityRows& rows) {
  const auto* sale = std::get_if<SalePayload>(&rows);
  if (sale == nullptr) return kMaxRecordBytes;
  return kMaxRecordBytes + (sale->lines.size() + sale->payments.size()) * kMaxRecordBytesPerSaleRow;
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
  if (!context.local_node_id.empty() && change.node_id == context.local_node_id &&
      !made_before(change.op_id, context.own_ids_below)) {
    context.refusal = "nombra a este nodo como autor de un cambio que este nodo no escribió";
    return ApplyOutcome::kRefused;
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
  context.refusal = std::visit(Inconsistency{}, rows);
  if (!context.refusal.empty()) return ApplyOutcome::kRefused;
  context.refusal = std::visit(FigureRefusal{context.received_ms}, rows);
  if (!context.refusal.empty()) return ApplyOutcome::kRefused;
  // An edit stamped ahead would win over every later edit until the other clocks caught up:
  // it waits for this node's clock, and one beyond any clock's plausible error is refused.
  if (stamp.stamp && context.received_ms != 0 && settles_by_stamp(rows) &&
      stamp.stamp->ms > context.received_ms + base::kMaxStampAheadMs) {
    context.ahead_ms = static_cast<int64_t>(stamp.stamp->ms - context.received_ms);
    // The writer stamped it so; whether its clock, this one, or a stamp another node's edits
    // moved it to is off, this node cannot tell: it says what it compared.
    auto who = writer_text(db, change.node_id);
    if (!who) return std::unexpected(std::move(who.error()));
    const std::string ahead = *who + " fechó este cambio " + ahead_text(context.ahead_ms) +
                              " por delante del reloj de este nodo";
    if (stamp.stamp->ms > context.received_ms + base::kMaxHeldAheadMs) {
      context.refusal = ahead + " (más de 24 horas)";
      return ApplyOutcome::kRefused;
    }
    context.refusal = ahead + "; el cambio espera a que este reloj llegue";
    wait = Wait{"clock", ""};
    return ApplyOutcome::kHeld;
  }
  if (const auto* sale = std::get_if<SalePayload>(&rows)) {
    auto later = sale_waits_for_date(db, *sale, change.node_id, context);
    if (!later) return std::unexpected(std::move(later.error()));
    if (*later) {
      wait = std::move(*later);
      return ApplyOutcome::kHeld;
    }
  }
  auto stored_refusal = std::visit(StoredRefusal{db, change.hlc}, rows);
  if (!stored_refusal) return std::unexpected(std::move(stored_refusal.error()));
  context.refusal = std::move(*stored_refusal);
  if (!context.refusal.empty()) return ApplyOutcome::kRefused;
  if (const auto* m = std::get_if<MovementPayload>(&rows)) {
    auto unit = movement_waits_for_sale(db, *m, change.node_id, context.refusal);
    if (!unit) return std::unexpected(std::move(unit.error()));
    if (!context.refusal.empty()) return ApplyOutcome::kRefused;
    if (*unit) {
      context.refusal = wait_reason(**unit);
      wait = std::move(*unit);
      return ApplyOutcome::kHeld;
    }
  }
  auto missing = std::visit(MissingRow{db}, rows);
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
  if (const auto* sale = std::get_if<SalePayload>(&rows)) context.sale_id = sale->id;
  if (settles_by_stamp(rows)) context.stamp = stamp.stamp;
  return ApplyOutcome::kApplied;
}

}  // namespace

Result<ApplyOutcome> apply_change(Database& db, const ChangeRecord& change, ApplyContext& context) {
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
        context.refusal = share->value_or(0) >= kMaxHeldChanges
                              ? "este nodo ya retiene " + std::to_string(kMaxHeldChanges) +
                                    " cambios de su autor; se recibirá en otra sincronización: " +
                                    context.refusal
                              : "este nodo ya retiene " + std::to_string(kMaxHeldTotal) +
                                    " cambios; se recibirá en otra sincronización: " +
                                    context.refusal;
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

namespace {

Result<HeldChange> map_held_row(const Statement& st) {
  RowReader r(st);
  HeldChange h;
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
  const std::string due_stamp = base::format_hlc(now_ms + base::kMaxStampAheadMs, 0xffff);
  const int64_t expired =
      static_cast<int64_t>(now_ms) - static_cast<int64_t>(base::kMaxHeldAheadMs);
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

Result<void> drop_held_change(Database& db, std::string_view op_id) {
  return done(execute(db, "DELETE FROM sync_held WHERE op_id = ?1", op_id));
}

namespace {

// A new refused sale: kept (the newest kKeptRefusedSales), so the movements it wrote are
// refused as they arrive, and those of its movements held here go with it now; answers how
// many held records were dropped. A sale this node holds (a copy under another op id) is none.
Result<int64_t> refuse_sale_unit(Database& db, const ChangeRecord& change, std::string_view reason,
                                 int64_t refused_ms) {
  std::optional<std::string> id = get_json_str(read_change_payload(change.payload), "id");
  if (!id || id->empty()) return 0;
  auto stored = one_text(db, "SELECT id FROM sale WHERE id = ?1", *id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return 0;
  auto kept = execute(db,
                      "INSERT OR REPLACE INTO sync_refused_sale (sale_id, node_id, reason, "
                      "refused_ms) VALUES (?1, ?2, ?3, ?4)",
                      shown(*id), shown(change.node_id), reason, refused_ms);
  if (!kept) return std::unexpected(std::move(kept.error()));
  auto trimmed = execute(db,
                         "DELETE FROM sync_refused_sale WHERE rowid <= "
                         "(SELECT MAX(rowid) FROM sync_refused_sale) - ?1",
                         kKeptRefusedSales);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  auto waiting = list_held_waiting_for(db, *id);
  if (!waiting) return std::unexpected(std::move(waiting.error()));
  int64_t dropped = 0;
  const std::string why = "su venta " + sale_folio_text(*id) + " fue rechazada: " + std::string(reason);
  for (const HeldChange& h : *waiting) {
    if (h.change.entity != "movement" || h.change.node_id != change.node_id) continue;
    if (auto r = drop_held_change(db, h.change.op_id); !r) return std::unexpected(r.error());
    ++dropped;
    auto noted = note_refused_change(db, h.change, why, 0, refused_ms);
    if (!noted) return std::unexpected(std::move(noted.error()));
  }
  return dropped;
}

}  // namespace

std::string sale_folio_text(std::string_view sale_id) {
  std::optional<RecordId> id = base::read_id_text(sale_id);
  if (!id) return shown(sale_id);
  uint64_t number = 0;
  for (size_t i = 0; i < 6; ++i) number = number << 8 | (*id)[i];
  return "A-" + std::to_string(number);
}

std::optional<std::string> sale_of_movement_key(std::string_view key) {
  constexpr std::string_view kPrefix = "sale-";
  constexpr size_t kIdSize = 36;
  if (!key.starts_with(kPrefix) || key.size() <= kPrefix.size() + kIdSize ||
      key[kPrefix.size() + kIdSize] != '-') {
    return std::nullopt;
  }
  std::string_view id = key.substr(kPrefix.size(), kIdSize);
  if (!base::read_id_text(id)) return std::nullopt;
  return std::string(id);
}

Result<std::vector<HeldChange>> list_held_waiting_for(Database& db, std::string_view id) {
  return query_all<HeldChange>(
      db,
      "SELECT op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc, schema_version, "
      "held_ms, reason FROM sync_held WHERE waits_for = ?1 AND waits <> 'date' "
      "ORDER BY hlc, op_id",
      map_held_row, id);
}

Result<int64_t> note_refused_change(Database& db, const ChangeRecord& change,
                                    std::string_view reason, int64_t ahead_ms,
                                    int64_t refused_ms) {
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
  if (change.entity != "sale") return 0;
  return refuse_sale_unit(db, change, reason, refused_ms);
}

namespace {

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
  const std::string_view any = writer ? *writer : std::string_view();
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

}  // namespace

Result<SyncHoldStatus> read_sync_hold_status(Database& db) {
  SyncHoldStatus status;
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
  for (const HeldByNode& n : status.held_by_node) status.held += n.held;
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
  return status;
}

Result<WriterHolds> read_writer_holds(Database& db, std::string_view node_id) {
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
  auto sales = read_sales_held_and_refused(db, node_id);
  if (!sales) return std::unexpected(std::move(sales.error()));
  for (SaleHeldOrRefused& h : sales->first) holds.sales_held.push_back(std::move(h.sale_id));
  for (SaleHeldOrRefused& r : sales->second) holds.sales_refused.push_back(std::move(r.sale_id));
  return holds;
}

Result<ApplyOutcome> apply_change(Database& db, const ChangeRecord& change) {
  ApplyContext context;
  return apply_change(db, change, context);
}

namespace {

constexpr std::string_view kLostReturnColumns =
    "SELECT sale_id, winner_node_id, winner_ms, refund_minor, found_ms FROM sync_lost_return ";

Result<LostReturn> map_lost_return(const Statement& st) {
  RowReader r(st);
  LostReturn l;
  l.sale_id = r.text();
  l.winner_node_id = r.text();
  l.winner_ms = r.i64();
  l.refund_minor = r.i64();
  l.found_ms = r.i64();
  return r.finish(std::move(l));
}

Result<void> name_winner(Database& db, LostReturn& l) {
  auto name = node_display_name(db, l.winner_node_id);
  if (!name) return std::unexpected(std::move(name.error()));
  l.winner_name = std::move(*name);
  return {};
}

}  // namespace

Result<std::optional<LostReturn>> get_lost_return(Database& db, std::string_view sale_id) {
  auto lost = query_optional<LostReturn>(
      db, std::string(kLostReturnColumns) + "WHERE sale_id = ?1", map_lost_return, sale_id);
  if (lost && *lost) {
    if (auto r = name_winner(db, **lost); !r) return std::unexpected(std::move(r.error()));
  }
  return lost;
}

Result<std::pair<int64_t, std::vector<LostReturn>>> list_lost_returns(Database& db,
                                                                      int64_t limit) {
  auto n = query_i64(db, "SELECT COUNT(*) FROM sync_lost_return");
  if (!n) return std::unexpected(std::move(n.error()));
  auto list = query_all<LostReturn>(
      db, std::string(kLostReturnColumns) + "ORDER BY found_ms DESC, rowid DESC LIMIT ?1",
      map_lost_return, limit);
  if (!list) return std::unexpected(std::move(list.error()));
  for (LostReturn& l : *list) {
    if (auto r = name_winner(db, l); !r) return std::unexpected(std::move(r.error()));
  }
  return std::pair{*n, std::move(*list)};
}

Result<std::optional<std::string>> get_node_id(Database& db) {
  return query_optional<std::string>(db, "SELECT node_id FROM node_identity WHERE id = 'self'",
                                     [](const Statement& st) { return st.column_text(0); });
}

Result<void> ensure_node_id(Database& db, std::string_view node_id) {
  return done(execute(db, "INSERT OR IGNORE INTO node_identity (id, node_id) VALUES ('self', ?1)",
                      node_id));
}

Result<std::optional<std::string>> get_sync_key(Database& db) {
  return query_optional<std::string>(db, "SELECT node_id FROM node_identity WHERE id = 'sync_key'",
                                     [](const Statement& st) { return st.column_text(0); });
}

Result<void> put_sync_key(Database& db, std::string_view key) {
  return done(execute(db,
                      "INSERT INTO node_identity (id, node_id) VALUES ('sync_key', ?1) "
                      "ON CONFLICT(id) DO UPDATE SET node_id = excluded.node_id",
                      key));
}

namespace {

// The id text of a base: 8 hex digits, "-", 4 hex digits, "-", then anything.
constexpr std::string_view kIdPattern =
    "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]-"
    "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-*";

}  // namespace

Result<uint64_t> highest_local_id_base(Database& db, std::string_view node_id) {
  // Each row: the 12 digits of the highest base of one source; lot ids carry a "lot-" prefix.
  auto top = query_one<std::optional<std::string>>(
      db,
      "SELECT MAX(b) FROM ("
      "SELECT (SELECT substr(op_id, 1, 8) || substr(op_id, 10, 4) FROM change_log "
      "WHERE node_id = ?1 AND op_id GLOB ?2 ORDER BY op_id DESC LIMIT 1) AS b "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM app_user "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM shift "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM promo_rule "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM category "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM product_component "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM outbox "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM event_log "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM audit_log "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM capital_account "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM finance_category "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM capital_movement "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM api_key "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 5, 8) || substr(id, 14, 4) FROM product_lot "
      "WHERE id GLOB 'lot-' || ?2 ORDER BY id DESC LIMIT 1))",
      [](const Statement& st) { return st.column_opt_text(0); }, node_id, kIdPattern);
  if (!top) return std::unexpected(std::move(top.error()));
  uint64_t base = 0;
  if (*top) {
    for (char c : **top) base = base << 4 | static_cast<uint64_t>(base::hex_value(c));
  }
  return base;
}

}  // namespace zelmor::storage
