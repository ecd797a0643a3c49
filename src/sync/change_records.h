// The change records of this node's own writes. Every producer (store, customer, product,
// movement, sale) appends its record through this file, inside the write scope of the write
// it describes, and each record is assembled here from what was written (its ids, its stamp,
// its payload). A record never decides whether its write stands: the append's own failure is
// dropped through the scope's best_effort.
//
//   if (auto r = sync::record_store_change(w, store); !r) return std::unexpected(r.error());
//   if (auto r = sync::record_movement_change(w, movement); !r) return ...;
//
// Every local record has op "upsert", this node's id, the fixed tenant and schema version 1.
// A return is named by its own id and carries its own stamp. Stores, customers and products
// take a fresh op id (the first id of a counter value of
// their own) and the stamp their row was written with (a step of the node's clock); a
// movement and a sale are named by their own id and carry their own stamp, so recording one
// twice logs it once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "api/error.h"
#include "api/write_scope.h"
#include "json/value.h"
#include "storage/catalog_store.h"
#include "storage/change_payloads.h"
#include "storage/changes_store.h"
#include "storage/ids.h"
#include "storage/sales_store.h"
#include "storage/stock_store.h"

namespace zelmor::sync {

// ---- Records as values ----

// The "movement" record of a written movement: op id and entity id the movement's id text,
// the payload {delta, id, idempotency_key, location_id, product_id, reason} written compactly
// in key order, the movement's own stamp as text. Two movements of one request thus carry
// their own stamps.
storage::ChangeRecord movement_change(const storage::NewMovement& movement,
                                      std::string_view node_id, const storage::RecordId& tenant_id);

// What record_sale stores beside the settled sale.
struct SalePlacement {
  int64_t created_ms = 0;
  std::optional<std::string_view> customer_id;  // as the request gave it; none when absent
  std::optional<std::string_view> location_id;  // the store
};

// The nested lists of the "sale" payload: one object per stored line / payment, in order.
std::vector<storage::SaleLinePayload> build_sale_line_payloads(
    std::span<const storage::NewSaleLine> lines);
std::vector<storage::SalePaymentPayload> build_sale_payment_payloads(
    std::span<const storage::NewPayment> payments);

// The "sale" record of a written sale: op id and entity id the sale's id text, the sale's
// tenant as text, the payload (the header with every line and payment in their order, ids as
// text, written compactly in key order at every level), the sale's own stamp as text.
storage::ChangeRecord sale_change(const storage::NewSale& sale,
                                  std::span<const storage::NewSaleLine> lines,
                                  std::span<const storage::NewPayment> payments,
                                  const SalePlacement& placed, std::string_view node_id);

// The "store" payload {address, id, is_default, name}; no address is "address": null.
json::Value store_change_payload(const storage::StoreLocationRow& store);

// The "customer" payload {id, name, notes, phone}; absent texts are null.
json::Value customer_change_payload(const storage::CustomerRow& customer);

// ---- Appending inside a write scope ----

// Appends a record made by the caller; its failure is dropped unless the engine rolled the
// scope's transaction back.
api::ApiResult<void> append_change(api::WriteScope& w, const storage::ChangeRecord& change);

// Appends one record of `entity` with a fresh op id, this node's id, the fixed tenant, `op`,
// `payload` as compact JSON, the stamp `stamp` and schema version 1.
api::ApiResult<void> record_change(api::WriteScope& w, std::string_view entity,
                                   std::string_view entity_id, std::string_view op,
                                   const json::Value& payload, api::ClockStamp stamp);

// The producers: each appends the record of the row it was given, as written with `stamp`.
api::ApiResult<void> record_store_change(api::WriteScope& w,
                                         const storage::StoreLocationRow& store,
                                         api::ClockStamp stamp);
api::ApiResult<void> record_customer_change(api::WriteScope& w,
                                            const storage::CustomerRow& customer,
                                            api::ClockStamp stamp);
// A product on creation, update and template import; the entity id is the variant id.
api::ApiResult<void> record_product_change(api::WriteScope& w, const storage::CatalogItemRow& row,
                                           api::ClockStamp stamp);
api::ApiResult<void> record_movement_change(api::WriteScope& w,
                                            const storage::NewMovement& movement);
// A return of a whole sale: op id the return's own id, entity id the sale's, its stamp.
api::ApiResult<void> record_return_change(api::WriteScope& w, const storage::ReturnPayload& back,
                                          api::ClockStamp stamp);
api::ApiResult<void> record_sale_change(api::WriteScope& w, const storage::NewSale& sale,
                                        std::span<const storage::NewSaleLine> lines,
                                        std::span<const storage::NewPayment> payments,
                                        const SalePlacement& placed);

}  // namespace zelmor::sync
