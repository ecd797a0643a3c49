// Lost returns on SQLite, named by the winner's node as a person knows it.
#include "storage/lost_returns_store.h"

#include "storage/sync_store.h"

namespace zelmor::storage {

namespace {

// Reads back the returns of this node that were displaced, either the one of a given sale or the
// newest up to a limit. Both reads share this column list and one row mapper, then look up each
// winner's name separately, since the table holds only its node id. A failed name lookup fails the
// whole read.
constexpr std::string_view kLostReturnColumns =
    "SELECT sale_id, winner_node_id, winner_ms, refund_minor, found_ms FROM sync_lost_return ";

// Columns are taken by position, so the order here must match kLostReturnColumns; winner_name
// stays empty until name_winner() fills it.
Result<LostReturn> map_lost_return(const Statement& st) {
  RowReader r(st);
  LostReturn l;
  l.sale_id = r.text();
  l.winner_node_id = r.text();
  l.winner_ms = r.i64();
  l.refund_minor = r.i64();
  l.found_ms = r.i64();
  return r.finish(std::move(l));
}

Result<void> name_winner(Database& db, LostReturn& l) {
  auto name = shown_text(db, node_mark(l.winner_node_id), Voice::kHere);
  if (!name) return std::unexpected(std::move(name.error()));
  l.winner_name = std::move(*name);
  return {};
}

}  // namespace

Result<std::optional<LostReturn>> get_lost_return(Database& db, std::string_view sale_id) {
  auto lost = query_optional<LostReturn>(db, std::string(kLostReturnColumns) + "WHERE sale_id = ?1",
                                         map_lost_return, sale_id);
  if (lost && *lost) {
    if (auto r = name_winner(db, **lost); !r) return std::unexpected(std::move(r.error()));
  }
  return lost;
}

Result<std::pair<int64_t, std::vector<LostReturn>>> list_lost_returns(Database& db, int64_t limit) {
  // The count ignores `limit`: with 12 rows and a limit of 5, the pair holds 12 and five entries.
  auto n = query_i64(db, "SELECT COUNT(*) FROM sync_lost_return");
  if (!n) return std::unexpected(std::move(n.error()));
  auto list = query_all<LostReturn>(
      db, std::string(kLostReturnColumns) + "ORDER BY found_ms DESC, rowid DESC LIMIT ?1",
      map_lost_return, limit);
  if (!list) return std::unexpected(std::move(list.error()));
  for (LostReturn& l : *list) {
    if (auto r = name_winner(db, l); !r) return std::unexpected(std::move(r.error()));
  }
  return std::pair{*n, std::move(*list)};
}

}  // namespace zelmor::storage
