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
  movement.created_ms = static_cast<int64_t>(w.now_ms());
  const storage::OutboxEntry entry = storage::outbox_entry_for(
      movement, w.next_id(), api::kTenantId, storage::movement_outbox_payload(delta));
  if (auto r = storage::record_movement(w.db(), movement, entry); !r) {
    return api::storage_failure(r.error());
  }
  // The figure moves only once the movement is committed: readers never see a sale's stock
  // leave before the sale stands, and a request that rolls back leaves the figures as they were.
  api::CoreState& core = w.core();
  const uint64_t scope = w.ids().base;
  core.stock.note_written(w.db(), scope, movement.id, product_id, store, delta);
  w.before_commit([&core, &db = w.db(), scope] { core.stock.read_back(db, scope); });
  w.after_commit([&core, &db = w.db(), scope] { core.stock.settle(db, scope); });
  if (auto r = sync::record_movement_change(w, movement); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return movement;
}

api::ApiResult<int64_t> on_hand(api::WriteScope& w, const api::RecordId& product_id,
                                const api::RecordId& store) {
  storage::StockLevels& stock = w.core().stock;
  auto level = stock.has_uncommitted(w.ids().base, product_id, store)
                   ? storage::get_on_hand(w.db(), api::id_text(product_id), api::id_text(store))
                   : stock.on_hand(w.db(), product_id, store);
  if (!level) return api::storage_failure(level.error());
  return *level;
}

}  // namespace zelmor::inventory
