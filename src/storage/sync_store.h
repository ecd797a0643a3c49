// What this node keeps of its own sync runs: the central it syncs with (address, that central's
// key and the node id it last answered with) and, per central node, how far each direction has
// got; and the names of the nodes it has heard of (its own register's included), so that what
// it shows names them as a person knows them. A data reset keeps them all, as it keeps the
// change log the cursors point into. Both are bounded: a peer that gives itself a new node id
// at every call, or long names, keeps no more than kMostKeptCentrals centrals' cursors and
// kMostKeptNames names of kMostNameChars characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"
#include "storage/storage_error.h"

namespace zelmor::storage {

struct SyncCentralRow {
  std::string url;      // without a trailing "/"
  std::string key;      // the central's sync key, presented to it and to no one else
  std::string node_id;  // the node id the central last answered with; "" before that
};

// How far the runs with one central have got: `push` the highest local seq the central took,
// `pull` the highest seq of the central's feed applied here and `pull_op` the op id of the
// central's record at that seq ("" when not known); `shortfall` how many of this node's
// records sent to it the central said it neither holds nor refused (kept refusals it let go),
// after the last run that sent everything.
struct SyncCursors {
  int64_t push = 0;
  int64_t pull = 0;
  std::string pull_op;
  int64_t shortfall = 0;
  bool stored = false;  // any row kept for this peer
};

// The central, or none when none is set.
Result<std::optional<SyncCentralRow>> get_sync_central(Database& db);

// Sets the central's address and key (replacing the ones before; the node id it last answered
// with stays until a run meets another); an empty `url` removes it.
Result<void> put_sync_central(Database& db, std::string_view url, std::string_view key);

// Keeps the node id the central answered with.
Result<void> set_sync_central_node(Database& db, std::string_view node_id);

// The cursors of `peer` (a central's node id; an address, as cursors were once kept); all 0 for
// a peer never synced with.
Result<SyncCursors> get_sync_cursors(Database& db, std::string_view peer);

// Moves one cursor of `peer` on to `seq`; never back. The pull cursor keeps `op_id`, the op
// id of the record at `seq`, when it moves there.
Result<void> advance_push_cursor(Database& db, std::string_view peer, int64_t seq);
Result<void> advance_pull_cursor(Database& db, std::string_view peer, int64_t seq,
                                 std::string_view op_id);

// Sets every cursor of `peer` to `to` (a run that starts again from the start, or cursors
// taken over from the address they were once kept under).
Result<void> set_sync_cursors(Database& db, std::string_view peer, const SyncCursors& to);

inline constexpr int64_t kMostKeptCentrals = 16;

// Marks the cursors of `peer` used at `now_ms`, and drops those of the centrals used longest
// ago beyond kMostKeptCentrals (never `peer`'s).
Result<void> note_central_used(Database& db, std::string_view peer, int64_t now_ms);

// Which of `op_ids` (a JSON array of texts) this node's log holds.
Result<std::vector<std::string>> logged_of(Database& db, std::string_view op_ids);

// How many records `node_id` wrote that this node's log holds, all of them or those up to `seq`.
Result<int64_t> count_logged_from(Database& db, std::string_view node_id);
Result<int64_t> count_logged_from(Database& db, std::string_view node_id, int64_t up_to_seq);

// A node as a person knows it: its register's name and its branch (either may be "").
struct NodeName {
  std::string node_id;
  std::string name;
  std::string branch;
};

inline constexpr size_t kMostNameChars = 64;
inline constexpr int64_t kMostKeptNames = 256;
// Where a name was heard, beside the address of the pull that named a node: its central told it.
inline constexpr std::string_view kToldByCentral = "central";
// How long a name heard from one address is that address's alone.
inline constexpr int64_t kNameHeldMs = 24 * 60 * 60 * 1000;

// This register's own name, as its administrator gives it (the branch ""); `self` is this
// node's id. Nothing a peer says changes it.
Result<void> set_own_name(Database& db, std::string_view self, std::string_view name,
                          int64_t now_ms);

// What hearing `n` from `from` (kToldByCentral, or the calling address of the pull that named
// the node) at `now_ms` would keep: its name and branch cut to kMostNameChars characters, or
// none when it changes nothing. A name is heard for any node but this one (`self`), and not
// when all empty; a central's word always holds; from an address, it changes no name that
// another source gave within kNameHeldMs, so no caller but the node's own renames it. The
// same name from the same source is kept again once an hour, so a source still naming it
// keeps it.
Result<std::optional<NodeName>> name_heard(Database& db, const NodeName& n, std::string_view from,
                                           int64_t now_ms, std::string_view self);

// Keeps what name_heard said (nothing when it said none), and drops the names heard longest
// ago beyond kMostKeptNames (never `self`'s). Whether it kept it.
Result<bool> hear_node_name(Database& db, const NodeName& n, std::string_view from,
                            int64_t now_ms, std::string_view self);

// The name kept for `node_id`, or none.
Result<std::optional<NodeName>> get_node_name(Database& db, std::string_view node_id);

// Every name kept, by node id.
Result<std::vector<NodeName>> list_node_names(Database& db);

// "Caja 2 · Sucursal Norte", "Caja 2" or "Sucursal Norte"; the id itself for a node with no
// name kept.
std::string display_name(const NodeName& n);
Result<std::string> node_display_name(Database& db, std::string_view node_id);

// Reason texts that are kept and shown later name nodes by marks, filled in when shown
// (shown_text): a name heard since shows, and a text a central tells a till names the central
// as the till reads it. The marks of the node that wrote the text:
inline constexpr std::string_view kHereNode = "⟦este nodo⟧";       // "este nodo", "el central"
inline constexpr std::string_view kOfHereNode = "⟦de este nodo⟧";  // "de este nodo", "del central"
inline constexpr std::string_view kToHereNode = "⟦a este nodo⟧";   // "a este nodo", "al central"
// "este reloj", "el reloj del central"
inline constexpr std::string_view kHereClock = "⟦este reloj⟧";

// The mark of another node: "Caja 2 · Sucursal Norte" when its name is known, "el nodo <id>"
// otherwise; with "de" before it ("de Caja 2", "del nodo <id>").
std::string node_mark(std::string_view node_id);
std::string of_node_mark(std::string_view node_id);

// Who reads a text: this node's own status, or a till its central answers.
enum class Voice { kHere, kCentral };

// `text` with its marks filled in for `voice`; a text without marks (kept before they were
// used) as it is.
Result<std::string> shown_text(Database& db, std::string_view text, Voice voice);

}  // namespace zelmor::storage
