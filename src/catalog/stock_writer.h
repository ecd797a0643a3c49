// The one way a request writes a stock movement of its own: the movement with its outbox
// entry, then its "movement" change record, inside the request's write scope.
//
//   api::WriteScope w(core);  ...
//   if (auto r = catalog::record_inventory_movement(w, product_id, store, -2000,
//                                                   storage::MovementReason::kAssembly);
//       !r) return std::unexpected(r.error());
#pragma once

#include <cstdint>

#include "api/error.h"
#include "api/ids.h"
#include "api/write_scope.h"
#include "storage/stock_store.h"

namespace zelmor::catalog {

// Writes one movement of `delta` thousandths of `product_id` (the stock-ledger key, never a
// variant id) at `store`: its id the scope's next id, its key "mv-" + id, its stamp one step
// of the scope's clock; the outbox entry takes the following id. Movement and entry go in
// together (a savepoint inside the scope's transaction); only then is the change record
// appended, whose own failure is dropped. Any delta is written, zero included. 500 with the
// storage debug text when the movement cannot be written.
api::ApiResult<void> record_inventory_movement(api::WriteScope& w, const api::RecordId& product_id,
                                               const api::RecordId& store, int64_t delta,
                                               storage::MovementReason reason);

}  // namespace zelmor::catalog
