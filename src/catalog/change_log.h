// The writer of local change-log entries for replicated records (products, stores, customers):
// one entry per write, taken from a fresh id base, never failing its caller.
#pragma once

#include <string_view>

#include "api/app_state.h"
#include "json/value.h"
#include "storage/database.h"

namespace zelmor::catalog {

// Appends one change-log entry: op id = the first id of a context on a fresh counter value,
// this node's id, the fixed tenant, `entity`, `entity_id`, `op`, `payload` as compact JSON
// (keys in byte order), stamp (now, 0), schema version 1. The caller holds the database lock
// (`db`). A storage failure is dropped: the write it records already succeeded.
void record_change(api::AppState& state, storage::Database& db, std::string_view entity,
                   std::string_view entity_id, std::string_view op, const json::Value& payload);

}  // namespace zelmor::catalog
