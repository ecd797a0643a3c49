// This node's identity (its id and the sync key it keeps) and the highest id base it wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.h"

namespace zelmor::storage {

// This node's id from the "self" row, or none when it was never stored.
Result<std::optional<std::string>> get_node_id(Database& db);

// Stores the node id unless one is already stored; an existing id never changes.
Result<void> ensure_node_id(Database& db, std::string_view node_id);

// Takes `node_id` as this node's id from now on (the file was copied from another node's).
Result<void> replace_node_id(Database& db, std::string_view node_id);

// Where this node's file lives as it last started (the "place" row beside "self"), or none
// when no start stored one.
Result<std::optional<std::string>> get_node_place(Database& db);

// Stores `place` as where this node's file lives, replacing the one kept before.
Result<void> put_node_place(Database& db, std::string_view place);

// The sync key this node made and keeps (the "sync_key" row beside "self"; a data reset keeps
// it, as it keeps the node id), or none when it never made one.
Result<std::optional<std::string>> get_sync_key(Database& db);

// Stores `key` as this node's sync key, replacing the one kept before.
Result<void> put_sync_key(Database& db, std::string_view key);

// The highest id base (the 48-bit leading number of a record id) among the ids this node has
// written: the op ids of its own change-log entries (every replicated row it writes is logged
// after its id base was taken, so the entry's base is at least the row's) and the ids of the
// tables no other node writes. Rows received from other nodes do not count. 0 when there is
// none. Ids are lower-case hyphenated text, so text order is base order and each table is read
// from the end of its primary key.
Result<uint64_t> highest_local_id_base(Database& db, std::string_view node_id);

}  // namespace zelmor::storage
