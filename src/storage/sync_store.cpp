// The sync runner's own rows on SQLite: one row of sync_central ("central") and, per central
// address, a row of sync_cursor for each direction ("push", "pull").
#include "storage/sync_store.h"

#include <utility>
#include <vector>

namespace zelmor::storage {

namespace {

Result<void> ran(Result<int64_t> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

Result<std::optional<SyncCentralRow>> get_sync_central(Database& db) {
  return query_optional<SyncCentralRow>(
      db, "SELECT url, sync_key FROM sync_central WHERE id = 'central'",
      [](const Statement& st) -> Result<SyncCentralRow> {
        auto url = st.column_text(0);
        if (!url) return std::unexpected(std::move(url.error()));
        auto key = st.column_text(1);
        if (!key) return std::unexpected(std::move(key.error()));
        return SyncCentralRow{std::move(*url), std::move(*key)};
      });
}

Result<void> put_sync_central(Database& db, std::string_view url, std::string_view key) {
  if (url.empty()) return ran(execute(db, "DELETE FROM sync_central WHERE id = 'central'"));
  return ran(execute(db,
                     "INSERT INTO sync_central (id, url, sync_key) VALUES ('central', ?1, ?2) "
                     "ON CONFLICT(id) DO UPDATE SET url = excluded.url, sync_key = excluded.sync_key",
                     url, key));
}

Result<SyncCursors> get_sync_cursors(Database& db, std::string_view url) {
  auto rows = query_all<std::pair<std::string, int64_t>>(
      db, "SELECT direction, seq FROM sync_cursor WHERE peer = ?1",
      [](const Statement& st) -> Result<std::pair<std::string, int64_t>> {
        auto direction = st.column_text(0);
        if (!direction) return std::unexpected(std::move(direction.error()));
        auto seq = st.column_i64(1);
        if (!seq) return std::unexpected(std::move(seq.error()));
        return std::pair{std::move(*direction), *seq};
      },
      url);
  if (!rows) return std::unexpected(std::move(rows.error()));
  SyncCursors cursors;
  for (const auto& [direction, seq] : *rows) {
    if (direction == "push") cursors.push = seq;
    if (direction == "pull") cursors.pull = seq;
  }
  return cursors;
}

namespace {

Result<void> advance(Database& db, std::string_view url, std::string_view direction, int64_t seq) {
  return ran(execute(db,
                     "INSERT INTO sync_cursor (peer, direction, seq) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT(peer, direction) DO UPDATE SET seq = MAX(seq, excluded.seq)",
                     url, direction, seq));
}

}  // namespace

Result<void> advance_push_cursor(Database& db, std::string_view url, int64_t seq) {
  return advance(db, url, "push", seq);
}

Result<void> advance_pull_cursor(Database& db, std::string_view url, int64_t seq) {
  return advance(db, url, "pull", seq);
}

}  // namespace zelmor::storage
