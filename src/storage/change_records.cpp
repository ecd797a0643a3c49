// The change records of this node's own writes.
#include "storage/change_records.h"

#include <string>

#include "json/writer.h"
#include "storage/change_payloads.h"

namespace zelmor::storage {

// Turns movements, sales and stores into the form the change log carries. The two record builders
// render ids, stamps and enum values as text, serialise a payload into the record's own string and
// fill the fields around it. A sale first passes through the line and payment builders, whose
// lists nest inside its payload, while a store yields only a payload value. Nothing here touches
// the database or keeps state, so the caller has to append the result.
ChangeRecord movement_change(const NewMovement& movement, std::string_view node_id,
                             const RecordId& tenant_id) {
  const std::string id = id_text(movement.id);
  ChangeRecord change;
  change.op_id = id;
  change.node_id = std::string(node_id);
  change.tenant_id = id_text(tenant_id);
  change.entity = "movement";
  change.entity_id = id;
  change.op = "upsert";
  json::Writer(change.payload)
      .value(movement_payload({.delta = movement.delta,
                               .id = id,
                               .idempotency_key = movement.idempotency_key,
                               .location_id = id_text(movement.location_id),
                               .product_id = id_text(movement.product_id),
                               .reason = std::string(movement_reason_text(movement.reason))}));
  change.hlc = format_hlc(movement.hlc);
  change.schema_version = 1;
  return change;
}

std::vector<SaleLinePayload> build_sale_line_payloads(std::span<const NewSaleLine> lines) {
  std::vector<SaleLinePayload> out;
  out.reserve(lines.size());
  for (const NewSaleLine& l : lines) {
    // Quantities are in thousandths: 1500 at a unit price of 2000 grosses 3000, and apply_change
    // refuses a line_total above that. It also refuses a line whose sale_id differs from the
    // sale's id.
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

std::vector<SalePaymentPayload> build_sale_payment_payloads(std::span<const NewPayment> payments) {
  std::vector<SalePaymentPayload> out;
  out.reserve(payments.size());
  for (const NewPayment& p : payments) {
    // On apply, a method text other than cash, card, transfer or other gets the whole sale
    // refused.
    out.push_back({.amount = p.amount,
                   .hlc = format_hlc(p.hlc),
                   .id = id_text(p.id),
                   .idempotency_key = p.idempotency_key,
                   .method = std::string(payment_method_text(p.method)),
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
  // Copies the borrowed view into an owned string and keeps an absent value distinct from an empty
  // one.
  auto text = [](std::optional<std::string_view> v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return std::string(*v);
  };
  // A placement left at its default created_ms of 0 gives a record that receivers refuse, because
  // FigureRefusal accepts no sale dated before kEarliestSaleMs.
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
      .status = std::string(sale_status_text(sale.status)),
      .tenant_id = tenant,
      .total = sale.total,
      .user_id = id_text(sale.user_id),
  };
  // Both lists must be filled before the payload is serialised below, or the record would carry a
  // sale without rows.
  payload.lines = build_sale_line_payloads(lines);
  payload.payments = build_sale_payment_payloads(payments);

  ChangeRecord change;
  change.op_id = id;
  change.node_id = std::string(node_id);
  change.tenant_id = tenant;
  change.entity = "sale";
  change.entity_id = id;
  change.op = "upsert";
  // Reuses the text already formatted for the payload, so the record and its payload carry the
  // same stamp.
  change.hlc = payload.hlc;
  json::Writer(change.payload).value(sale_payload(payload));
  change.schema_version = 1;
  return change;
}

json::Value store_change_payload(const StoreLocationRow& store) {
  // decode_rows reads stores through the same store_payload_fields, which keeps written and read
  // keys in step.
  return write_payload(StorePayload{.address = store.address,
                                    .id = store.id,
                                    .is_default = store.is_default,
                                    .name = store.name},
                       [](auto& r, auto&& f) { store_payload_fields(r, f); });
}

}  // namespace zelmor::storage
