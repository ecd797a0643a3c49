// The sync runner's own rows on SQLite: one row of sync_central ("central"), per central node a
// row of sync_cursor for each direction ("push", "pull") and its "shortfall", and the names of
// the nodes in sync_node_name.
#include "storage/sync_store.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "base/text.h"

namespace zelmor::storage {

namespace {

// Keeps sync progress and node names through single SQL statements, and turns stored reason texts
// into readable ones. Cursor positions are written through keep_cursor, which either only moves
// forward or overwrites; note_central_used then stamps a peer's existing rows and prunes other
// peers. A heard name passes name_heard, which decides without writing, before hear_node_name
// stores it and prunes. node_mark and of_node_mark put node ids into texts as marks, and
// shown_text later resolves them against the names kept at that moment.
Result<void> ran(Result<int64_t> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Keeps `seq` (and the op id there) as the cursor `direction` of `peer`; with `forward_only`,
// a lower one than kept changes nothing.
Result<void> keep_cursor(Database& db, std::string_view peer, std::string_view direction,
                         int64_t seq, bool forward_only, std::string_view op_id = "") {
  // In the update, a bare seq is the kept value and excluded.seq the new one, and both CASEs see
  // the row as it was before. With 40 kept and forward_only set, 35 leaves seq and op id alone,
  // while 40 again keeps seq but takes the new op id. Without forward_only, 35 replaces 40. The op
  // id must follow the same test as seq, or it would name a record at another position.
  return ran(
      execute(db,
              "INSERT INTO sync_cursor (peer, direction, seq, op_id) VALUES (?1, ?2, ?3, ?5) "
              "ON CONFLICT(peer, direction) DO UPDATE SET "
              "op_id = CASE WHEN ?4 AND excluded.seq < seq THEN op_id ELSE excluded.op_id END, "
              "seq = CASE WHEN ?4 THEN MAX(seq, excluded.seq) ELSE excluded.seq END",
              peer, direction, seq, int64_t{forward_only ? 1 : 0}, op_id));
}

// The first `most` characters of `text` (bytes of an invalid sequence count as characters).
std::string first_chars(std::string_view text, size_t most) {
  size_t at = 0;
  // next_char moves `at` past one whole character, so the cut never splits a UTF-8 sequence: two
  // characters of "ñandú" are three bytes.
  for (size_t n = 0; n < most && at < text.size(); ++n) base::next_char(text, at);
  return std::string(text.substr(0, at));
}

constexpr int64_t kNameRefreshMs = 60 * 60 * 1000;

Result<void> keep_name(Database& db, const NodeName& n, std::string_view from, int64_t now_ms) {
  // Overwrites whatever is kept, source and time included; whether a name may be replaced is
  // settled before this call, in name_heard.
  return ran(execute(db,
                     "INSERT INTO sync_node_name (node_id, name, branch, seen_ms, heard_from) "
                     "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(node_id) DO UPDATE SET "
                     "name = excluded.name, branch = excluded.branch, seen_ms = excluded.seen_ms, "
                     "heard_from = excluded.heard_from",
                     n.node_id, n.name, n.branch, now_ms, from));
}

NodeName read_name(RowReader& r) {
  // Every query using this must select node_id, name and branch first, in this order. The caller
  // may read further columns afterwards and calls finish itself.
  NodeName n;
  n.node_id = r.text();
  n.name = r.text();
  n.branch = r.text();
  return n;
}

}  // namespace

Result<std::optional<SyncCentralRow>> get_sync_central(Database& db) {
  return query_optional<SyncCentralRow>(
      db, "SELECT url, sync_key, node_id FROM sync_central WHERE id = 'central'",
      [](const Statement& st) {
        RowReader r(st);
        SyncCentralRow row;
        row.url = r.text();
        row.key = r.text();
        row.node_id = r.text();
        return r.finish(std::move(row));
      });
}

Result<void> put_sync_central(Database& db, std::string_view url, std::string_view key) {
  // Removing the row also forgets the central's node id, which the update below leaves untouched.
  if (url.empty()) return ran(execute(db, "DELETE FROM sync_central WHERE id = 'central'"));
  return ran(execute(db,
                     "INSERT INTO sync_central (id, url, sync_key) VALUES ('central', ?1, ?2) "
                     "ON CONFLICT(id) DO UPDATE SET url = excluded.url, sync_key = excluded.sync_key",
                     url, key));
}

Result<void> set_sync_central_node(Database& db, std::string_view node_id) {
  // With no central set this matches no row and still succeeds.
  return ran(execute(db, "UPDATE sync_central SET node_id = ?1 WHERE id = 'central'", node_id));
}

Result<SyncCursors> get_sync_cursors(Database& db, std::string_view peer) {
  struct Row {
    std::string direction;
    int64_t seq = 0;
    std::string op_id;
  };
  auto rows = query_all<Row>(
      db, "SELECT direction, seq, op_id FROM sync_cursor WHERE peer = ?1",
      [](const Statement& st) {
        RowReader r(st);
        Row row;
        row.direction = r.text();
        row.seq = r.i64();
        row.op_id = r.text();
        return r.finish(std::move(row));
      },
      peer);
  if (!rows) return std::unexpected(std::move(rows.error()));
  SyncCursors cursors;
  for (Row& row : *rows) {
    // Set by any row, so a peer whose cursors are all 0 can be told from one with nothing kept.
    cursors.stored = true;
    if (row.direction == "push") cursors.push = row.seq;
    if (row.direction == "pull") {
      cursors.pull = row.seq;
      cursors.pull_op = std::move(row.op_id);
    }
    if (row.direction == "shortfall") cursors.shortfall = row.seq;
  }
  return cursors;
}

Result<void> advance_push_cursor(Database& db, std::string_view peer, int64_t seq) {
  return keep_cursor(db, peer, "push", seq, true);
}

Result<void> advance_pull_cursor(Database& db, std::string_view peer, int64_t seq,
                                 std::string_view op_id) {
  return keep_cursor(db, peer, "pull", seq, true, op_id);
}

Result<void> set_sync_cursors(Database& db, std::string_view peer, const SyncCursors& to) {
  // These are three separate statements with no transaction opened here; the first error ends the
  // sequence.
  if (auto r = keep_cursor(db, peer, "push", to.push, false); !r) return r;
  if (auto r = keep_cursor(db, peer, "pull", to.pull, false, to.pull_op); !r) return r;
  return keep_cursor(db, peer, "shortfall", to.shortfall, false);
}

Result<std::vector<std::string>> logged_of(Database& db, std::string_view op_ids) {
  // json_each yields one row per array element, so an id given twice comes back twice and "[]"
  // gives an empty list. Text that is not valid JSON is an SQL error.
  return query_all<std::string>(
      db,
      "SELECT value FROM json_each(?1) WHERE value IN (SELECT op_id FROM change_log)",
      [](const Statement& st) {
        RowReader r(st);
        std::string id = r.text();
        return r.finish(std::move(id));
      },
      op_ids);
}

Result<int64_t> count_logged_from(Database& db, std::string_view node_id) {
  return query_i64(db, "SELECT COUNT(*) FROM change_log WHERE node_id = ?1", node_id);
}

Result<int64_t> count_logged_from(Database& db, std::string_view node_id, int64_t up_to_seq) {
  return query_i64(db, "SELECT COUNT(*) FROM change_log WHERE node_id = ?1 AND seq <= ?2",
                   node_id, up_to_seq);
}

Result<void> note_central_used(Database& db, std::string_view peer, int64_t now_ms) {
  if (auto r = execute(db, "UPDATE sync_cursor SET used_ms = ?2 WHERE peer = ?1", peer, now_ms);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  // A peer has up to one row per direction, so rows are grouped and the peer's latest used_ms
  // counts. OFFSET skips the 15 most recently used others, which with `peer` makes 16; LIMIT -1
  // takes all the rest. With 19 others, 4 lose their cursors.
  return ran(execute(db,
                     "DELETE FROM sync_cursor WHERE peer != ?1 AND peer IN (SELECT peer FROM "
                     "sync_cursor WHERE peer != ?1 GROUP BY peer ORDER BY MAX(used_ms) DESC "
                     "LIMIT -1 OFFSET ?2)",
                     peer, kMostKeptCentrals - 1));
}

Result<void> set_own_name(Database& db, std::string_view self, std::string_view name,
                          int64_t now_ms) {
  // Goes straight to keep_name, since name_heard refuses this node's own id. The empty source
  // means no address holds the name.
  return keep_name(db, NodeName{std::string(self), std::string(name), ""}, "", now_ms);
}

Result<std::optional<NodeName>> name_heard(Database& db, const NodeName& n, std::string_view from,
                                           int64_t now_ms, std::string_view self) {
  // Cut before comparing: the kept name is already cut, so a longer one would otherwise look
  // changed at every call.
  NodeName said{n.node_id, first_chars(n.name, kMostNameChars),
                first_chars(n.branch, kMostNameChars)};
  if (said.node_id.empty() || said.node_id == self || (said.name.empty() && said.branch.empty())) {
    return std::nullopt;
  }
  struct Kept {
    NodeName name;
    int64_t seen_ms = 0;
    std::string from;
  };
  auto kept = query_optional<Kept>(
      db,
      "SELECT node_id, name, branch, seen_ms, heard_from FROM sync_node_name WHERE node_id = ?1",
      [](const Statement& st) {
        RowReader r(st);
        Kept k;
        k.name = read_name(r);
        k.seen_ms = r.i64();
        k.from = r.text();
        return r.finish(std::move(k));
      },
      said.node_id);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (*kept) {
    const Kept& k = **kept;
    const int64_t age = now_ms - k.seen_ms;
    // The same name from the same source is skipped at 30 minutes, but at 60 it is returned so
    // that seen_ms gets renewed.
    if (k.name.name == said.name && k.name.branch == said.branch && k.from == from &&
        age < kNameRefreshMs) {
      return std::nullopt;
    }
    // A different address is refused at 23 hours and accepted at 24. A name the central told is
    // held against addresses in the same way.
    if (from != kToldByCentral && !k.from.empty() && k.from != from && age < kNameHeldMs) {
      return std::nullopt;
    }
  }
  return said;
}

Result<bool> hear_node_name(Database& db, const NodeName& n, std::string_view from,
                            int64_t now_ms, std::string_view self) {
  auto heard = name_heard(db, n, from, now_ms, self);
  if (!heard) return std::unexpected(std::move(heard.error()));
  if (!*heard) return false;
  if (auto r = keep_name(db, **heard, from, now_ms); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // Runs after the insert so the new row is counted. The 255 latest names besides `self` stay;
  // with 257 others, the 2 oldest go.
  auto dropped = execute(db,
                         "DELETE FROM sync_node_name WHERE node_id IN (SELECT node_id FROM "
                         "sync_node_name WHERE node_id != ?1 ORDER BY seen_ms DESC "
                         "LIMIT -1 OFFSET ?2)",
                         self, kMostKeptNames - 1);
  if (!dropped) return std::unexpected(std::move(dropped.error()));
  return true;
}

Result<std::optional<NodeName>> get_node_name(Database& db, std::string_view node_id) {
  return query_optional<NodeName>(
      db, "SELECT node_id, name, branch FROM sync_node_name WHERE node_id = ?1",
      [](const Statement& st) {
        RowReader r(st);
        NodeName n = read_name(r);
        return r.finish(std::move(n));
      },
      node_id);
}

Result<std::vector<NodeName>> list_node_names(Database& db) {
  return query_all<NodeName>(db,
                             "SELECT node_id, name, branch FROM sync_node_name ORDER BY node_id",
                             [](const Statement& st) {
                               RowReader r(st);
                               NodeName n = read_name(r);
                               return r.finish(std::move(n));
                             });
}

std::string display_name(const NodeName& n) {
  if (n.name.empty() && n.branch.empty()) return n.node_id;
  // At least one part is set by now, so this handles exactly one being empty.
  if (n.name.empty() || n.branch.empty()) return n.name.empty() ? n.branch : n.name;
  return n.name + " · " + n.branch;
}

Result<std::string> node_display_name(Database& db, std::string_view node_id) {
  auto kept = get_node_name(db, node_id);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return *kept ? display_name(**kept) : std::string(node_id);
}

namespace {

constexpr std::string_view kMarkOpen = "⟦";
constexpr std::string_view kMarkClose = "⟧";
constexpr std::string_view kNodeMark = "n:";
constexpr std::string_view kOfNodeMark = "de n:";

// An id a mark may carry: what node ids are made of. Any other (a forged record's) is written
// out at once and never looked up.
bool markable_id(std::string_view id) {
  // The limited alphabet also keeps a closing bracket out of the id, which would end the mark
  // early.
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-';
  });
}

// What one mark says for `voice`; none for a mark this node does not know.
Result<std::optional<std::string>> mark_text(Database& db, std::string_view mark, Voice voice) {
  const bool central = voice == Voice::kCentral;
  struct Here {
    std::string_view mark, here, central;
  };
  // The first column must equal the text between the brackets of the kHereNode family of
  // constants, since marks are matched whole.
  constexpr Here kHere[] = {
      {"este nodo", "este nodo", "el central"},
      {"de este nodo", "de este nodo", "del central"},
      {"a este nodo", "a este nodo", "al central"},
      {"este reloj", "este reloj", "el reloj del central"},
  };
  for (const Here& h : kHere) {
    if (mark == h.mark) return std::optional<std::string>(central ? h.central : h.here);
  }
  const bool of = mark.starts_with(kOfNodeMark);
  // No value tells shown_text to leave the bracketed text as it stands.
  if (!of && !mark.starts_with(kNodeMark)) return std::optional<std::string>();
  const std::string_view id = mark.substr(of ? kOfNodeMark.size() : kNodeMark.size());
  auto kept = get_node_name(db, id);
  if (!kept) return std::unexpected(std::move(kept.error()));
  // With both parts empty display_name would return the bare id, without the "el nodo" wording
  // used below.
  if (*kept && !((*kept)->name.empty() && (*kept)->branch.empty())) {
    return std::optional<std::string>((of ? "de " : "") + display_name(**kept));
  }
  return std::optional<std::string>((of ? "del nodo " : "el nodo ") + std::string(id));
}

}  // namespace

std::string node_mark(std::string_view node_id) {
  if (!markable_id(node_id)) return "el nodo " + first_chars(node_id, kMostNameChars);
  return std::string(kMarkOpen) + std::string(kNodeMark) + std::string(node_id) +
         std::string(kMarkClose);
}

std::string of_node_mark(std::string_view node_id) {
  if (!markable_id(node_id)) return "del nodo " + first_chars(node_id, kMostNameChars);
  return std::string(kMarkOpen) + std::string(kOfNodeMark) + std::string(node_id) +
         std::string(kMarkClose);
}

Result<std::string> shown_text(Database& db, std::string_view text, Voice voice) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find(kMarkOpen, at);
    const size_t close =
        open == std::string_view::npos ? open : text.find(kMarkClose, open + kMarkOpen.size());
    // Also covers a missing opening bracket, as `close` is then npos too. An unclosed mark stays
    // in the tail appended after the loop.
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const size_t inner = open + kMarkOpen.size();
    auto said = mark_text(db, text.substr(inner, close - inner), voice);
    if (!said) return std::unexpected(std::move(said.error()));
    const size_t end = close + kMarkClose.size();
    out += said->value_or(std::string(text.substr(open, end - open)));
    // Scanning resumes after the mark in the input, so brackets inside an inserted name are not
    // expanded. In "Falta ⟦n:a1⟧." the mark opens at byte 6, its inner text starts at 9, and `at`
    // becomes 16, since each bracket takes three bytes.
    at = end;
  }
  // When the text ends with a mark, `at` equals its size and this appends nothing.
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace zelmor::storage
