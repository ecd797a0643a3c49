// The change records of this node's own writes.
#include "sync/change_records.h"

#include <string>
#include <utility>

#include "api/hlc.h"
#include "api/ids.h"
#include "json/writer.h"

namespace zelmor::sync {

using storage::ChangeRecord;
using storage::format_hlc;
using storage::id_text;
using storage::NewMovement;
using storage::NewPayment;
using storage::NewSale;
using storage::NewSaleLine;
using storage::SaleLinePayload;
using storage::SalePayload;
using storage::SalePaymentPayload;

// Turns rows that a write scope has just stored into change records and appends them to the change
// log. Movements, sales and returns are named by ids they already carry, so their records are
// filled in directly. Stores, customers and products pass through a shared helper that draws a new
// op id from the node's counter. The record_ functions end in append_change, so one place decides
// what a failed append means. They must run inside the scope of the write they describe, because
// they use its database handle, and a returned error has to stop the caller.
ChangeRecord movement_change(const NewMovement& movement, std::string_view node_id,
                             const storage::RecordId& tenant_id) {
  const std::string id = id_text(movement.id);
  ChangeRecord change;
  change.op_id = id;
  change.node_id = std::string(node_id);
  change.tenant_id = id_text(tenant_id);
  change.entity = "movement";
  change.entity_id = id;
  change.op = "upsert";
  // Designated initializers must follow the order in which the members are declared, so a member
  // added to the payload struct has to be set at the matching position here.
  change.payload = storage::movement_payload_text(
      {.created_ms = movement.created_ms,
       .delta = movement.delta,
       .id = id,
       .idempotency_key = movement.idempotency_key,
       .location_id = id_text(movement.location_id),
       .product_id = id_text(movement.product_id),
       .reason = std::string(storage::movement_reason_text(movement.reason))});
  change.hlc = format_hlc(movement.hlc);
  change.schema_version = 1;
  return change;
}

// Each quantity is carried over unscaled: a line with qty 1500 gives qty_milli 1500. The sale and
// tenant ids come from the line itself and not from a sale header, so the caller must pass lines
// that belong to the sale being recorded.
std::vector<SaleLinePayload> build_sale_line_payloads(std::span<const NewSaleLine> lines) {
  std::vector<SaleLinePayload> out;
  out.reserve(lines.size());
  for (const NewSaleLine& l : lines) {
    out.push_back({.hlc = format_hlc(l.hlc),
                   .id = id_text(l.id),
                   .line_total = l.line_total,
                   .name_snapshot = l.name_snapshot,
                   .qty_milli = l.qty,
                   .sale_id = id_text(l.sale_id),
                   .sku_snapshot = l.sku_snapshot,
                   .tenant_id = id_text(l.tenant_id),
                   .unit_price = l.unit_price,
                   .variant_id = id_text(l.variant_id)});
  }
  return out;
}

// Keeps the order of the span; an empty span gives an empty list. As with the lines, the sale id
// is the payment's own and is not compared with the sale.
std::vector<SalePaymentPayload> build_sale_payment_payloads(std::span<const NewPayment> payments) {
  std::vector<SalePaymentPayload> out;
  out.reserve(payments.size());
  for (const NewPayment& p : payments) {
    out.push_back({.amount = p.amount,
                   .hlc = format_hlc(p.hlc),
                   .id = id_text(p.id),
                   .idempotency_key = p.idempotency_key,
                   .method = std::string(storage::payment_method_text(p.method)),
                   .reference = p.reference,
                   .sale_id = id_text(p.sale_id),
                   .tenant_id = id_text(p.tenant_id)});
  }
  return out;
}

ChangeRecord sale_change(const NewSale& sale, std::span<const NewSaleLine> lines,
                         std::span<const NewPayment> payments, const SalePlacement& placed,
                         std::string_view node_id) {
  const std::string id = id_text(sale.id);
  const std::string tenant = id_text(sale.tenant_id);
  // Keeps absent apart from empty: no value stays no value, while a present but empty view becomes
  // an empty string. The copy also means the payload doesn't depend on the buffer the view points
  // into.
  auto text = [](std::optional<std::string_view> v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return std::string(*v);
  };
  SalePayload payload{
      .created_ms = placed.created_ms,
      .customer_id = text(placed.customer_id),
      .hlc = format_hlc(sale.hlc),
      .id = id,
      .idempotency_key = sale.idempotency_key,
      .lines = {},
      .location_id = text(placed.location_id),
      .payments = {},
      .register_id = id_text(sale.register_id),
      .shift_id = id_text(sale.shift_id),
      .status = std::string(storage::sale_status_text(sale.status)),
      .tenant_id = tenant,
      .total = sale.total,
      .user_id = id_text(sale.user_id),
  };
  // The header above leaves both lists empty; they must be filled before the payload is turned
  // into text below, or the record would describe a sale without lines or payments.
  payload.lines = build_sale_line_payloads(lines);
  payload.payments = build_sale_payment_payloads(payments);

  ChangeRecord change;
  change.op_id = id;
  change.node_id = std::string(node_id);
  change.tenant_id = tenant;
  change.entity = "sale";
  change.entity_id = id;
  change.op = "upsert";
  // Copied, not moved, because the payload is serialized on the next line and still needs its
  // stamp. Record and payload thus carry the same text.
  change.hlc = payload.hlc;
  change.payload = storage::sale_payload_text(payload);
  change.schema_version = 1;
  return change;
}

// The lambda passes both of its arguments on to store_payload_fields, so the walk over the fields
// lives there and is not repeated here.
json::Value store_change_payload(const storage::StoreLocationRow& store) {
  return storage::write_payload(storage::StorePayload{.address = store.address,
                                                      .id = store.id,
                                                      .is_default = store.is_default,
                                                      .name = store.name},
                                [](auto& r, auto&& f) { storage::store_payload_fields(r, f); });
}

json::Value customer_change_payload(const storage::CustomerRow& customer) {
  return storage::customer_payload(
      {.id = customer.id, .name = customer.name, .notes = customer.notes, .phone = customer.phone});
}

// The insert has already been tried when best_effort receives its result. An error returned from
// here therefore means more than a missing record: the scope's transaction is gone, and the caller
// must not carry on with its write.
api::ApiResult<void> append_change(api::WriteScope& w, const ChangeRecord& change) {
  return w.best_effort(storage::append_change(w.db(), change),
                       "a change record that cannot be written leaves the write it records");
}

namespace {

// A change record of an entity whose payload text is written already.
api::ApiResult<void> record_change_text(api::WriteScope& w, std::string_view entity,
                                        std::string_view entity_id, std::string_view op,
                                        std::string payload, api::ClockStamp stamp) {
  // A counter value of its own, apart from the id of the entity it describes.
  api::IdContext op_ids = w.core().id_counter.take_context();
  ChangeRecord change;
  // Two edits of one customer give two records with the same entity id but different op ids. Using
  // the customer's id here would make the second edit look like a repeat of the first.
  change.op_id = api::id_text(api::next_id(op_ids));
  change.node_id = w.node_id();
  change.tenant_id = api::id_text(api::kTenantId);
  change.entity = std::string(entity);
  change.entity_id = std::string(entity_id);
  change.op = std::string(op);
  change.payload = std::move(payload);
  change.hlc = api::format_hlc(stamp);
  change.schema_version = 1;
  return append_change(w, change);
}

}  // namespace

api::ApiResult<void> record_change(api::WriteScope& w, std::string_view entity,
                                   std::string_view entity_id, std::string_view op,
                                   const json::Value& payload, api::ClockStamp stamp) {
  std::string text;
  // The writer is a temporary that ends with this statement, so nothing refers to the text any
  // more when it is moved out below.
  json::Writer(text).value(payload);
  return record_change_text(w, entity, entity_id, op, std::move(text), stamp);
}

api::ApiResult<void> record_store_change(api::WriteScope& w, const storage::StoreLocationRow& store,
                                         api::ClockStamp stamp) {
  return record_change(w, "store", store.id, "upsert", store_change_payload(store), stamp);
}

api::ApiResult<void> record_customer_change(api::WriteScope& w,
                                            const storage::CustomerRow& customer,
                                            api::ClockStamp stamp) {
  return record_change(w, "customer", customer.id, "upsert", customer_change_payload(customer),
                       stamp);
}

api::ApiResult<void> record_product_change(api::WriteScope& w, const storage::CatalogItemRow& row,
                                           api::ClockStamp stamp) {
  // The bill of materials as stored now, read inside the write: every record of the item
  // carries it whole. A component that is no record id names no item on any node and stays
  // behind; an unreadable bill goes as null, which leaves the receiver's as it is.
  storage::CatalogItemRow sent = row;
  // Drops whatever bill the caller's row held, so only a successful read below can fill it. The
  // work is done on a copy because the row belongs to the caller.
  sent.components.reset();
  auto rows = storage::list_components(w.db(), row.id);
  // A failed read has two outcomes: if best_effort drops the failure, the record is still sent
  // with no bill; if it returns an error, no record is appended.
  if (auto r = w.best_effort(rows, "the record then leaves the receiver's components"); !r) {
    return r;
  }
  if (rows) {
    // The list is created even when no rows were read, so an item without components sends an
    // empty list, which differs from the null of a failed read. With three rows, one of them
    // having an unreadable id, two components are sent in their read order.
    std::vector<storage::NewComponent>& components = sent.components.emplace();
    components.reserve(rows->size());
    for (const storage::ComponentRow& c : *rows) {
      if (!storage::read_id_text(c.component_variant_id)) continue;
      components.push_back({c.component_variant_id, c.qty_milli, c.per_line});
    }
  }
  return record_change_text(w, "product", row.id, "upsert", storage::product_payload_text(sent),
                            stamp);
}

api::ApiResult<void> record_movement_change(api::WriteScope& w, const NewMovement& movement) {
  return append_change(w, movement_change(movement, w.node_id(), api::kTenantId));
}

api::ApiResult<void> record_return_change(api::WriteScope& w, const storage::ReturnPayload& back,
                                          api::ClockStamp stamp) {
  ChangeRecord change;
  change.op_id = back.id;
  change.node_id = w.node_id();
  change.tenant_id = api::id_text(api::kTenantId);
  change.entity = "return";
  // Here op id and entity id differ: two returns with ids of their own stay separate records even
  // if they name the same sale.
  change.entity_id = back.sale_id;
  change.op = "upsert";
  change.payload = storage::return_payload_text(back);
  change.hlc = api::format_hlc(stamp);
  change.schema_version = 1;
  return append_change(w, change);
}

api::ApiResult<void> record_sale_change(api::WriteScope& w, const NewSale& sale,
                                        std::span<const NewSaleLine> lines,
                                        std::span<const NewPayment> payments,
                                        const SalePlacement& placed) {
  return append_change(w, sale_change(sale, lines, payments, placed, w.node_id()));
}

}  // namespace zelmor::sync
