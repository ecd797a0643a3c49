// The change log: every change this node wrote or received, in log order, as the feed serves
// it; and the stamp a replicated row keeps.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"

namespace zelmor::storage {

// One change-log entry as stored and pulled.
struct ChangeRecord {
  std::string op_id;    // identity of the change on every node; unique in the log
  std::string node_id;  // node that made the change
  std::string tenant_id;
  std::string entity;     // "sale", "store", "product", "customer", "movement"; others kept only
  std::string entity_id;  // id of the changed record as the producer states it
  std::string op;         // "upsert" for local changes; never read by apply
  std::string payload;    // JSON text of the changed record
  std::string hlc;        // clock stamp text; last writer wins by its byte order
  int64_t seq = 0;        // log position, given by the table; ignored when writing
  int64_t schema_version = 1;
};

// The stamp text a replicated row (store, product, customer) keeps: the record's stamp, "@"
// and the writing node's id, so that rows compare as text by stamp first and then by writer,
// alike on every node. An empty stamp stays empty (it never wins over a stored row).
std::string row_stamp_text(std::string_view hlc, std::string_view node_id);

// The stamp text stored for the row an upsert entity ("store", "product", "customer") names;
// none for a missing row or another entity.
Result<std::optional<std::string>> stored_row_stamp(Database& db, std::string_view entity,
                                                    std::string_view id);

// Maps a change_log row in the column order of pull_changes: seq, the eight texts,
// schema_version, each strictly of its storage class.
Result<ChangeRecord> map_change_log_row(const Statement& st);

// Logs the record in autocommit. True when stored, false when its op_id was already logged.
Result<bool> append_change(Database& db, const ChangeRecord& change);

// The highest log position; 0 for an empty log.
Result<int64_t> get_max_change_seq(Database& db);

// Up to `limit` records logged after position `after_seq`, in ascending position.
Result<std::vector<ChangeRecord>> pull_changes(Database& db, int64_t after_seq, int64_t limit);

// pull_changes a record at a time: `each` gets every record as it is read, so a caller that
// writes them out as they come holds no copy of the whole page. Stops at the first failure.
Result<void> each_change(Database& db, int64_t after_seq, int64_t limit,
                         const std::function<void(ChangeRecord&)>& each);

}  // namespace zelmor::storage
