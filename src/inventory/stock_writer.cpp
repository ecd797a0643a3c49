// Stock movements written by requests, with their outbox entries and change records.
#include "inventory/stock_writer.h"

#include "sync/change_records.h"

namespace zelmor::inventory {

api::ApiResult<storage::NewMovement> record_inventory_movement(
    api::WriteScope& w, const api::RecordId& product_id, const api::RecordId& store, int64_t delta,
    storage::MovementReason reason, const MovementKey& key) {
  storage::NewMovement movement;
  movement.id = w.next_id();
  movement.idempotency_key = key.text(movement.id);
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
  if (auto r = sync::record_movement_change(w, movement); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return movement;
}

}  // namespace zelmor::inventory
