// Local change-log entries.
#include "catalog/change_log.h"

#include <string>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "json/writer.h"
#include "storage/changes_store.h"

namespace zelmor::catalog {

// Fills a change record and appends it through the database handle passed in, so the entry goes
// wherever that handle's writes go. The payload is written as JSON straight into the record's own
// text. Nothing is returned, so a caller cannot tell whether the entry was stored.
void record_change(api::AppState& state, storage::Database& db, std::string_view entity,
                   std::string_view entity_id, std::string_view op, const json::Value& payload) {
  api::IdContext ctx = state.id_counter.take_context();
  storage::ChangeRecord change;
  change.op_id = api::id_text(api::next_id(ctx));
  change.node_id = state.node_id;
  change.tenant_id = api::id_text(api::kTenantId);
  change.entity = std::string(entity);
  change.entity_id = std::string(entity_id);
  change.op = std::string(op);
  json::Writer(change.payload).value(payload);
  change.hlc = api::format_hlc(api::now_ms(), 0);
  change.schema_version = 1;
  (void)storage::append_change(db, change);
}

}  // namespace zelmor::catalog
