// Stock movements written by requests, with their outbox and change-log entries.
#include "catalog/stock_writer.h"

#include <string>

#include "json/writer.h"
#include "storage/change_payloads.h"
#include "storage/changes_store.h"

namespace zelmor::catalog {

// Takes the movement's id, its clock stamp and the outbox entry's id from the write scope, in that
// order, and stores movement and entry through one storage call. A change record describing the
// same movement follows, and its append decides the result. A movement that cannot be stored
// returns its error before the change record is built. The function neither begins nor commits the
// scope, so both stay with the caller.
api::ApiResult<void> record_inventory_movement(api::WriteScope& w, const api::RecordId& product_id,
                                               const api::RecordId& store, int64_t delta,
                                               storage::MovementReason reason) {
  storage::NewMovement movement;
  movement.id = w.next_id();
  movement.idempotency_key = "mv-" + api::id_text(movement.id);
  movement.hlc = w.tick();
  movement.product_id = product_id;
  movement.location_id = store;
  movement.delta = delta;
  movement.reason = reason;
  const storage::OutboxEntry entry = storage::outbox_entry_for(
      movement, w.next_id(), api::kTenantId, storage::movement_outbox_payload(delta));
  if (auto r = storage::record_movement(w.db(), movement, entry); !r) {
    return api::storage_failure(r.error());
  }

  // One text serves as op_id, entity_id and the payload's id, which ties the change record to the
  // stored row.
  const std::string id = api::id_text(movement.id);
  storage::ChangeRecord change;
  change.op_id = id;
  change.node_id = w.node_id();
  change.tenant_id = api::id_text(api::kTenantId);
  change.entity = "movement";
  change.entity_id = id;
  change.op = "upsert";
  json::Writer(change.payload)
      .value(storage::movement_payload(
          {.delta = delta,
           .id = id,
           .idempotency_key = movement.idempotency_key,
           .location_id = api::id_text(store),
           .product_id = api::id_text(product_id),
           .reason = std::string(storage::movement_reason_text(reason))}));
  // Reuses the stamp taken for the movement; a second tick here would give row and change record
  // different times.
  change.hlc = api::format_hlc(movement.hlc);
  change.schema_version = 1;
  return w.append_change(change);
}

}  // namespace zelmor::catalog
