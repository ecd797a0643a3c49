// The one way a request writes a stock movement of its own: the movement with its outbox
// entry in one transaction, then its "movement" change-log entry.
//
//   api::IdContext ids = state.id_counter.take_context();  // one per request
//   api::Hlc clock;                                        // one per request
//   auto r = catalog::record_inventory_movement(db, ids, clock, product_id, store, -2000,
//                                               storage::MovementReason::kAssembly, now,
//                                               state.node_id);
#pragma once

#include <cstdint>
#include <string_view>

#include "api/hlc.h"
#include "api/ids.h"
#include "storage/database.h"
#include "storage/stock_store.h"

namespace zelmor::catalog {

// Writes one movement of `delta` thousandths of `product_id` (the stock-ledger key, never a
// variant id) at `store`: its id is the next id of `ids`, its key "mv-" + id, its stamp one
// step of `clock` at `now_ms`; the outbox entry takes the following id of `ids`. Movement and
// entry go in one transaction (joining one the caller opened); only when that succeeds is
// the change-log entry appended, whose own failure is dropped. Returns the movement write's
// error unchanged. The caller holds the database lock; any delta is written, zero included.
storage::Result<void> record_inventory_movement(storage::Database& db, api::IdContext& ids,
                                                api::Hlc& clock, const api::RecordId& product_id,
                                                const api::RecordId& store, int64_t delta,
                                                storage::MovementReason reason, uint64_t now_ms,
                                                std::string_view node_id);

// Appends the "movement" change-log entry of a written movement: op id and entity id the
// movement id, payload {delta, id, idempotency_key, location_id, product_id, reason}, the
// movement's stamp. Failures are dropped.
void record_stock_change(storage::Database& db, std::string_view node_id,
                         const storage::NewMovement& movement);

}  // namespace zelmor::catalog
