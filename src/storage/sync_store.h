// What this node keeps of its own sync runs: the central it syncs with (address and that
// central's key) and, per central address, how far each direction has got. A data reset keeps
// them, as it keeps the change log they point into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.h"
#include "storage/storage_error.h"

namespace zelmor::storage {

struct SyncCentralRow {
  std::string url;  // without a trailing "/"
  std::string key;  // the central's sync key, presented to it and to no one else
};

// How far the runs with one central have got: `push` the highest local seq the central took,
// `pull` the highest seq of the central's feed applied here.
struct SyncCursors {
  int64_t push = 0;
  int64_t pull = 0;
};

// The central, or none when none is set.
Result<std::optional<SyncCentralRow>> get_sync_central(Database& db);

// Sets the central (replacing the one before); an empty `url` removes it.
Result<void> put_sync_central(Database& db, std::string_view url, std::string_view key);

// The cursors of `url`; both 0 for an address never synced with.
Result<SyncCursors> get_sync_cursors(Database& db, std::string_view url);

// Moves one cursor of `url` on to `seq`; never back.
Result<void> advance_push_cursor(Database& db, std::string_view url, int64_t seq);
Result<void> advance_pull_cursor(Database& db, std::string_view url, int64_t seq);

}  // namespace zelmor::storage
