// Storage operations of replication: the change log, this node's identity, and the apply step
// that writes a change received from another node into the business tables.
#pragma once

#include <cstdint>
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

// What apply_change did with a received record.
enum class ApplyOutcome {
  kApplied,    // new: logged and written into the business tables
  kDuplicate,  // its op_id was already logged: nothing else read or written
  kRefused,    // an empty op id, or a row it would write without its id: nothing logged or written
};

// Maps a change_log row in the column order of pull_changes: seq, the eight texts,
// schema_version, each strictly of its storage class.
Result<ChangeRecord> map_change_log_row(const Statement& st);

// Logs the record in autocommit. True when stored, false when its op_id was already logged.
Result<bool> append_change(Database& db, const ChangeRecord& change);

// The highest log position; 0 for an empty log.
Result<int64_t> get_max_change_seq(Database& db);

// Up to `limit` records logged after position `after_seq`, in ascending position.
Result<std::vector<ChangeRecord>> pull_changes(Database& db, int64_t after_seq, int64_t limit);

// A stock movement row an apply stored: the figures on hand must count it once the record
// commits. A copy that INSERT OR IGNORE left alone (its id already stored) is none.
struct StoredMovement {
  std::string product_id;
  std::string location_id;
  int64_t delta = 0;
};

// Applies one record received from another node in one transaction (joining a caller's): the
// log row first, then the entity's rows. A record whose op_id is already logged is a
// duplicate before anything else is looked at. Stores, products and customers settle by last
// writer wins on the stamp text (an equal stamp goes to the received record; a lost
// comparison still logs and counts as applied); sales with their lines and payments and stock
// movements are insert-only, so the first copy stays. Unknown entity texts are only logged;
// `entity_id` and `op` are kept, never read. A record with an empty op_id, or whose payload
// lacks the id of a row it would write (the sale, each line and payment, the store, the
// product's "variant_id", the customer, the movement; so also a payload that is no object),
// is refused and leaves nothing. On any error nothing of the record stays when this call owns
// the transaction. When `stored` is given, it receives the movement row the record stored, if
// any (only ever for a "movement" record that was applied).
Result<ApplyOutcome> apply_change(Database& db, const ChangeRecord& change,
                                  std::optional<StoredMovement>* stored = nullptr);

// This node's id from the "self" row, or none when it was never stored.
Result<std::optional<std::string>> get_node_id(Database& db);

// Stores the node id unless one is already stored; an existing id never changes.
Result<void> ensure_node_id(Database& db, std::string_view node_id);

// The highest id base (the 48-bit leading number of a record id) among the ids this node has
// written: the op ids of its own change-log entries (every replicated row it writes is logged
// after its id base was taken, so the entry's base is at least the row's) and the ids of the
// tables no other node writes. Rows received from other nodes do not count. 0 when there is
// none. Ids are lower-case hyphenated text, so text order is base order and each table is read
// from the end of its primary key.
Result<uint64_t> highest_local_id_base(Database& db, std::string_view node_id);

}  // namespace zelmor::storage
