// Stock movements written by requests, with their outbox and change-log entries.
#include "catalog/stock_writer.h"

#include <string>

#include "json/value.h"
#include "json/writer.h"
#include "storage/changes_store.h"

namespace zelmor::catalog {

storage::Result<void> record_inventory_movement(storage::Database& db, api::IdContext& ids,
                                                api::Hlc& clock, const api::RecordId& product_id,
                                                const api::RecordId& store, int64_t delta,
                                                storage::MovementReason reason, uint64_t now_ms,
                                                std::string_view node_id) {
  storage::NewMovement movement;
  movement.id = api::next_id(ids);
  movement.idempotency_key = "mv-" + api::id_text(movement.id);
  movement.hlc = api::hlc_tick(clock, now_ms);
  movement.product_id = product_id;
  movement.location_id = store;
  movement.delta = delta;
  movement.reason = reason;

  storage::OutboxEntry entry;
  entry.id = api::next_id(ids);
  entry.tenant_id = api::kTenantId;
  entry.hlc = movement.hlc;
  entry.idempotency_key = movement.idempotency_key;
  entry.entity = "inventory_movement";
  entry.payload = storage::movement_outbox_payload(delta);

  if (auto r = storage::record_movement(db, movement, entry); !r) return r;
  record_stock_change(db, node_id, movement);
  return {};
}

void record_stock_change(storage::Database& db, std::string_view node_id,
                         const storage::NewMovement& movement) {
  const std::string id = api::id_text(movement.id);
  json::Value payload = json::Value::object({
      {"delta", movement.delta},
      {"id", id},
      {"idempotency_key", movement.idempotency_key},
      {"location_id", api::id_text(movement.location_id)},
      {"product_id", api::id_text(movement.product_id)},
      {"reason", storage::movement_reason_text(movement.reason)},
  });
  storage::ChangeRecord change;
  change.op_id = id;
  change.node_id = std::string(node_id);
  change.tenant_id = api::id_text(api::kTenantId);
  change.entity = "movement";
  change.entity_id = id;
  change.op = "upsert";
  json::Writer(change.payload).value(payload);
  change.hlc = api::format_hlc(movement.hlc);
  change.schema_version = 1;
  (void)storage::append_change(db, change);
}

}  // namespace zelmor::catalog
