// The change records of this node's own writes.
#include "storage/change_records.h"

#include <string>

#include "json/writer.h"
#include "storage/change_payloads.h"

namespace zelmor::storage {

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

}  // namespace zelmor::storage
