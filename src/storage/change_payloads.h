// The payloads of the change records this node writes and applies, each defined once: a field
// list that names every key with its member, walked by the writer (every key, in byte order)
// and by the applier (the keys it stores). A new entity adds its list here and both sides
// follow from it.
//
//   key       member                 product payload ("product"; row: CatalogItemRow)
//   barcode   barcode                applied
//   ...       ...                    (see product_payload_fields)
//   variant_id id                    applied (a catalogue item's id is its variant id)
//
// Reading rules of the applier: a text takes only a JSON string, an integer only a JSON
// integer within 64 bits, a flag only JSON true; a missing or mistyped key takes the
// member's default (empty text, none, 0, false).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "storage/catalog_store.h"
#include "storage/change_payload.h"

namespace zelmor::storage {

// Whether the applier stores a key, or the key only travels. The applier reads a key marked
// kWhenPresent apart (received_rows.cpp): a record of an older writer lacks it, and the
// receiver's value then stays as it is.
enum class PayloadUse { kApplied, kCarried, kWhenPresent };

// "product": the catalogue item as written. The applier stores the item's texts, prices,
// units, and what the product routes set beside them that changes how a sale moves stock (the
// stock tracking, package and supply flags, the components of a kit or recipe) and the
// reference, each only when the record carries its key; the discontinued flag, numbering and
// expiry stay on the node that wrote them. "components" is the whole bill of materials as
// stored, null when the writer could not read it.
template <typename Row, typename F>
void product_payload_fields(Row& r, F&& f) {
  using enum PayloadUse;
  f("barcode", r.barcode, kApplied);
  f("category", r.category, kApplied);
  f("components", r.components, kWhenPresent);
  f("compra_contenido_milli", r.compra_contenido_milli, kApplied);
  f("compra_unidad", r.compra_unidad, kApplied);
  f("cost_minor", r.cost_minor, kApplied);
  f("discontinued", r.discontinued, kCarried);
  f("emoji", r.emoji, kApplied);
  f("expires_ms", r.expires_ms, kCarried);
  f("is_package", r.is_package, kWhenPresent);
  f("is_supply", r.is_supply, kWhenPresent);
  f("name", r.name, kApplied);
  f("presentacion_de", r.presentacion_de, kApplied);
  f("price_minor", r.price_minor, kApplied);
  f("product_id", r.product_id, kApplied);
  f("reference", r.reference, kWhenPresent);
  f("seq_no", r.seq_no, kCarried);
  f("sku", r.sku, kApplied);
  f("sold_by", r.sold_by, kApplied);
  f("track_stock", r.track_stock, kWhenPresent);
  f("variant_id", r.id, kApplied);
}

// One element of "components": a row of the item's bill of materials.
template <typename Row, typename F>
void product_component_payload_fields(Row& r, F&& f) {
  using enum PayloadUse;
  f("component_variant_id", r.component_variant_id, kApplied);
  f("per_line", r.per_line, kApplied);
  f("qty_milli", r.qty_milli, kApplied);
}

// "movement": one stock movement as its producer wrote it (ids and the store as id text, the
// reason as its text, its creation time). Records written before the time travelled carry no
// "created_ms"; the applier then dates the movement by its receipt.
struct MovementPayload {
  std::optional<int64_t> created_ms;
  int64_t delta = 0;
  std::string id;
  std::string idempotency_key;
  std::string location_id;
  std::string product_id;
  std::string reason;
};

template <typename Row, typename F>
void movement_payload_fields(Row& r, F&& f) {
  using enum PayloadUse;
  f("created_ms", r.created_ms, kApplied);
  f("delta", r.delta, kApplied);
  f("id", r.id, kApplied);
  f("idempotency_key", r.idempotency_key, kApplied);
  f("location_id", r.location_id, kApplied);
  f("product_id", r.product_id, kApplied);
  f("reason", r.reason, kApplied);
}

// "store": a shop branch.
struct StorePayload {
  std::optional<std::string> address;
  std::string id;
  bool is_default = false;
  std::string name;
};

template <typename Row, typename F>
void store_payload_fields(Row& r, F&& f) {
  using enum PayloadUse;
  f("address", r.address, kApplied);
  f("id", r.id, kApplied);
  f("is_default", r.is_default, kApplied);
  f("name", r.name, kApplied);
}

// "return": a whole sale taken back on the node that wrote it: the sale, what it refunded,
// who and when. Its stock comes back through the return's own movement records; the cash
// handed back stays in the money ledger of that node.
struct ReturnPayload {
  int64_t created_ms = 0;
  std::string id;  // the return's own id, also the record's op id
  int64_t refund_minor = 0;
  std::string sale_id;
  std::string user_id;
};

template <typename Row, typename F>
void return_payload_fields(Row& r, F&& f) {
  using enum PayloadUse;
  f("created_ms", r.created_ms, kApplied);
  f("id", r.id, kApplied);
  f("refund_minor", r.refund_minor, kApplied);
  f("sale_id", r.sale_id, kApplied);
  f("user_id", r.user_id, kApplied);
}

// "customer".
struct CustomerPayload {
  std::string id;
  std::string name;
  std::optional<std::string> notes;
  std::optional<std::string> phone;
};

template <typename Row, typename F>
void customer_payload_fields(Row& r, F&& f) {
  using enum PayloadUse;
  f("id", r.id, kApplied);
  f("name", r.name, kApplied);
  f("notes", r.notes, kApplied);
  f("phone", r.phone, kApplied);
}

// "sale": a recorded sale whole, its lines and payments nested as lists (ids as text, the
// method and status as their texts). The applier stores the header with the record's own
// tenant and stamp, so those two keys of the header travel only; lines and payments keep
// their own stamps.
struct SaleLinePayload {
  std::string hlc;
  std::string id;
  int64_t line_total = 0;
  std::string name_snapshot;
  int64_t qty_milli = 0;  // the line's `qty` column
  std::string sale_id;
  std::string sku_snapshot;
  std::string tenant_id;
  int64_t unit_price = 0;
  std::string variant_id;
};

template <typename Row, typename F>
void sale_line_payload_fields(Row& r, F&& f) {
  using enum PayloadUse;
  f("hlc", r.hlc, kApplied);
  f("id", r.id, kApplied);
  f("line_total", r.line_total, kApplied);
  f("name_snapshot", r.name_snapshot, kApplied);
  f("qty_milli", r.qty_milli, kApplied);
  f("sale_id", r.sale_id, kApplied);
  f("sku_snapshot", r.sku_snapshot, kApplied);
  f("tenant_id", r.tenant_id, kCarried);
  f("unit_price", r.unit_price, kApplied);
  f("variant_id", r.variant_id, kApplied);
}

struct SalePaymentPayload {
  int64_t amount = 0;
  std::string hlc;
  std::string id;
  std::string idempotency_key;
  std::string method;
  std::optional<std::string> reference;
  std::string sale_id;
  std::string tenant_id;
};

template <typename Row, typename F>
void sale_payment_payload_fields(Row& r, F&& f) {
  using enum PayloadUse;
  f("amount", r.amount, kApplied);
  f("hlc", r.hlc, kApplied);
  f("id", r.id, kApplied);
  f("idempotency_key", r.idempotency_key, kApplied);
  f("method", r.method, kApplied);
  f("reference", r.reference, kApplied);
  f("sale_id", r.sale_id, kApplied);
  f("tenant_id", r.tenant_id, kCarried);
}

struct SalePayload {
  int64_t created_ms = 0;
  std::optional<std::string> customer_id;
  std::string hlc;
  std::string id;
  std::string idempotency_key;
  std::vector<SaleLinePayload> lines;
  std::optional<std::string> location_id;
  std::vector<SalePaymentPayload> payments;
  std::string register_id;
  std::string shift_id;
  std::string status;
  std::string tenant_id;
  int64_t total = 0;
  std::string user_id;
};

template <typename Row, typename F>
void sale_payload_fields(Row& r, F&& f) {
  using enum PayloadUse;
  f("created_ms", r.created_ms, kApplied);
  f("customer_id", r.customer_id, kApplied);
  f("hlc", r.hlc, kCarried);
  f("id", r.id, kApplied);
  f("idempotency_key", r.idempotency_key, kApplied);
  f("lines", r.lines, kApplied);
  f("location_id", r.location_id, kApplied);
  f("payments", r.payments, kApplied);
  f("register_id", r.register_id, kApplied);
  f("shift_id", r.shift_id, kApplied);
  f("status", r.status, kApplied);
  f("tenant_id", r.tenant_id, kCarried);
  f("total", r.total, kApplied);
  f("user_id", r.user_id, kApplied);
}

// The field list of a payload that travels nested in another as a list of objects.
template <typename Element>
struct NestedFields;
template <>
struct NestedFields<SaleLinePayload> {
  template <typename Row, typename F>
  void operator()(Row& r, F&& f) const {
    sale_line_payload_fields(r, f);
  }
};
template <>
struct NestedFields<NewComponent> {
  template <typename Row, typename F>
  void operator()(Row& r, F&& f) const {
    product_component_payload_fields(r, f);
  }
};
template <>
struct NestedFields<SalePaymentPayload> {
  template <typename Row, typename F>
  void operator()(Row& r, F&& f) const {
    sale_payment_payload_fields(r, f);
  }
};

template <typename Row, typename Fields>
json::Value write_payload(const Row& row, Fields fields);
template <typename Row, typename Fields>
void write_payload_text(json::Writer& w, const Row& row, Fields fields);
template <typename Row, typename Fields>
Row read_payload(const PayloadValue& payload, Fields fields);

namespace payload_detail {

inline json::Value to_value(const std::string& v) { return json::Value(v); }
inline json::Value to_value(int64_t v) { return json::Value(v); }
inline json::Value to_value(bool v) { return json::Value(v); }
inline json::Value to_value(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value();
}
inline json::Value to_value(const std::optional<int64_t>& v) {
  return v ? json::Value(*v) : json::Value();
}

inline void read(const PayloadValue& p, std::string_view key, std::string& out) {
  out = get_json_str(p, key).value_or(std::string());
}
inline void read(const PayloadValue& p, std::string_view key, std::optional<std::string>& out) {
  out = get_json_str(p, key);
}
inline void read(const PayloadValue& p, std::string_view key, int64_t& out) {
  out = get_json_i64(p, key).value_or(0);
}
inline void read(const PayloadValue& p, std::string_view key, std::optional<int64_t>& out) {
  out = get_json_i64(p, key);
}
inline void read(const PayloadValue& p, std::string_view key, bool& out) {
  out = get_json_true(p, key);
}

// A nested list: one object per element; on reading, a key that holds no array gives an empty
// list, and an element that is no object reads as all defaults.
template <typename Element>
json::Value to_value(const std::vector<Element>& list) {
  json::Value::Array out;
  out.reserve(list.size());
  for (const Element& e : list) out.push_back(write_payload(e, NestedFields<Element>{}));
  return json::Value(std::move(out));
}
template <typename Element>
json::Value to_value(const std::optional<std::vector<Element>>& list) {
  return list ? to_value(*list) : json::Value();
}
inline void write_text(json::Writer& w, const std::string& v) { w.string(v); }
inline void write_text(json::Writer& w, int64_t v) { w.integer(v); }
inline void write_text(json::Writer& w, bool v) { w.boolean(v); }
inline void write_text(json::Writer& w, const std::optional<std::string>& v) {
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}
inline void write_text(json::Writer& w, const std::optional<int64_t>& v) {
  if (v) {
    w.integer(*v);
  } else {
    w.null();
  }
}
template <typename Element>
void write_text(json::Writer& w, const std::vector<Element>& list) {
  w.begin_array();
  for (const Element& e : list) write_payload_text(w, e, NestedFields<Element>{});
  w.end_array();
}
template <typename Element>
void write_text(json::Writer& w, const std::optional<std::vector<Element>>& list) {
  if (list) {
    write_text(w, *list);
  } else {
    w.null();
  }
}

template <typename Element>
void read(const PayloadValue& p, std::string_view key, std::vector<Element>& out) {
  out.clear();
  const std::vector<PayloadValue>* list = get_json_array(p, key);
  if (list == nullptr) return;
  out.reserve(list->size());
  for (const PayloadValue& e : *list)
    out.push_back(read_payload<Element>(e, NestedFields<Element>{}));
}
template <typename Element>
void read(const PayloadValue& p, std::string_view key, std::optional<std::vector<Element>>& out) {
  out.reset();
  if (get_json_array(p, key) == nullptr) return;
  read(p, key, out.emplace());
}

}  // namespace payload_detail

// The payload of `row` through its field list: every key, absent values as null.
template <typename Row, typename Fields>
json::Value write_payload(const Row& row, Fields fields) {
  std::vector<json::Value::Member> members;
  fields(row, [&](std::string_view key, const auto& member, PayloadUse) {
    members.emplace_back(std::string(key), payload_detail::to_value(member));
  });
  return json::Value::object(std::move(members));
}

// The same payload written straight into `w`, byte for byte as `w.value(write_payload(row,
// fields))` writes it, without building the document: every field list names its keys in byte
// order, the order the document would put them in.
template <typename Row, typename Fields>
void write_payload_text(json::Writer& w, const Row& row, Fields fields) {
  w.begin_object();
  fields(row, [&](std::string_view key, const auto& member, PayloadUse) {
    w.key(key);
    payload_detail::write_text(w, member);
  });
  w.end_object();
}

// The same, as a text of its own.
template <typename Row, typename Fields>
std::string payload_text(const Row& row, Fields fields) {
  std::string out;
  json::Writer w(out);
  write_payload_text(w, row, fields);
  return out;
}

// The row a received payload stands for: the applied keys read, the rest left at defaults.
template <typename Row, typename Fields>
Row read_payload(const PayloadValue& payload, Fields fields) {
  Row row{};
  fields(row, [&](std::string_view key, auto& member, PayloadUse use) {
    if (use == PayloadUse::kApplied) payload_detail::read(payload, key, member);
  });
  return row;
}

// The writers' entry points.
inline json::Value product_payload(const CatalogItemRow& row) {
  return write_payload(row, [](auto& r, auto&& f) { product_payload_fields(r, f); });
}
inline json::Value movement_payload(const MovementPayload& m) {
  return write_payload(m, [](auto& r, auto&& f) { movement_payload_fields(r, f); });
}
inline json::Value sale_payload(const SalePayload& s) {
  return write_payload(s, [](auto& r, auto&& f) { sale_payload_fields(r, f); });
}
// The texts of the payloads a write makes on every sale and product write, as their
// documents above would be written.
inline std::string product_payload_text(const CatalogItemRow& row) {
  return payload_text(row, [](auto& r, auto&& f) { product_payload_fields(r, f); });
}
inline std::string movement_payload_text(const MovementPayload& m) {
  return payload_text(m, [](auto& r, auto&& f) { movement_payload_fields(r, f); });
}
inline std::string sale_payload_text(const SalePayload& s) {
  return payload_text(s, [](auto& r, auto&& f) { sale_payload_fields(r, f); });
}
inline std::string return_payload_text(const ReturnPayload& r) {
  return payload_text(r, [](auto& row, auto&& f) { return_payload_fields(row, f); });
}
inline json::Value customer_payload(const CustomerPayload& c) {
  return write_payload(c, [](auto& r, auto&& f) { customer_payload_fields(r, f); });
}

}  // namespace zelmor::storage
