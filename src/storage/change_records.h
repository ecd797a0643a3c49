// The change records this node makes of its own writes, each assembled here from what was
// written (its ids, its stamp, its payload), so that every producer's record is defined in one
// place. Writers append them inside their write scope; a record never decides whether the
// write it describes stands.
//
//   storage::ChangeRecord change = storage::movement_change(movement, node_id, tenant_id);
//   storage::ChangeRecord sale = storage::sale_change(header, lines, payments, placed, node_id);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "storage/change_payloads.h"
#include "storage/changes_store.h"
#include "storage/ids.h"
#include "storage/sales_store.h"
#include "storage/stock_store.h"

namespace zelmor::storage {

// The "movement" record of a written movement: op id and entity id the movement's id text,
// `node_id`, `tenant_id` as text, op "upsert", the payload {delta, id, idempotency_key,
// location_id, product_id, reason} written compactly in key order, the movement's own stamp
// as text and schema version 1. Two movements of one request thus carry their own stamps.
ChangeRecord movement_change(const NewMovement& movement, std::string_view node_id,
                             const RecordId& tenant_id);

// What record_sale stores beside the settled sale.
struct SalePlacement {
  int64_t created_ms = 0;
  std::optional<std::string_view> customer_id;  // as the request gave it; none when absent
  std::optional<std::string_view> location_id;  // the store
};

// The nested lists of the "sale" payload: one object per stored line / payment, in order.
std::vector<SaleLinePayload> build_sale_line_payloads(std::span<const NewSaleLine> lines);
std::vector<SalePaymentPayload> build_sale_payment_payloads(std::span<const NewPayment> payments);

// The "sale" record of a written sale: op id and entity id the sale's id text, `node_id`, the
// sale's tenant as text, op "upsert", the payload (sale_payload_fields: the header with every
// line and payment in their order, ids as text, written compactly in key order at every
// level), the sale's own stamp as text and schema version 1. Recording the same sale twice
// logs it once: its op id is the sale id.
ChangeRecord sale_change(const NewSale& sale, std::span<const NewSaleLine> lines,
                         std::span<const NewPayment> payments, const SalePlacement& placed,
                         std::string_view node_id);

// The payload of the "store" record of a store this node created: {address, id, is_default,
// name} in key order, a store without an address carrying "address": null. The record around
// it (a fresh op id, the stamp (now, 0)) is the write scope's `record_change`.
json::Value store_change_payload(const StoreLocationRow& store);

}  // namespace zelmor::storage
