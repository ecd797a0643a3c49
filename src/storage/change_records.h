// The change records this node makes of its own writes, each assembled here from what was
// written (its ids, its stamp, its payload), so that every producer's record is defined in one
// place. Writers append them inside their write scope; a record never decides whether the
// write it describes stands.
//
//   storage::ChangeRecord change = storage::movement_change(movement, node_id, tenant_id);
#pragma once

#include <string_view>

#include "storage/changes_store.h"
#include "storage/ids.h"
#include "storage/stock_store.h"

namespace zelmor::storage {

// The "movement" record of a written movement: op id and entity id the movement's id text,
// `node_id`, `tenant_id` as text, op "upsert", the payload {delta, id, idempotency_key,
// location_id, product_id, reason} written compactly in key order, the movement's own stamp
// as text and schema version 1. Two movements of one request thus carry their own stamps.
ChangeRecord movement_change(const NewMovement& movement, std::string_view node_id,
                             const RecordId& tenant_id);

}  // namespace zelmor::storage
