// Node identity rows and the id bases this node wrote, on SQLite.
#include "storage/node_identity_store.h"

#include "base/id_text.h"
#include "base/text.h"
#include "storage/received_rows.h"

namespace zelmor::storage {

using apply_detail::done;

namespace {

// The text kept beside "self" under `id` (the sync key, the file's place), or none.
Result<std::optional<std::string>> kept_text(Database& db, std::string_view id) {
  // The row's `node_id` column holds whatever text is kept under `id`, so for "place" and
  // "sync_key" it is not a node id.
  return query_optional<std::string>(
      db, "SELECT node_id FROM node_identity WHERE id = ?1",
      [](const Statement& st) { return st.column_text(0); }, id);
}

// Inserts the row the first time and overwrites its text after that, so each `id` has one row and
// the last write wins.
Result<void> keep_text(Database& db, std::string_view id, std::string_view text) {
  return done(execute(db,
                      "INSERT INTO node_identity (id, node_id) VALUES (?1, ?2) "
                      "ON CONFLICT(id) DO UPDATE SET node_id = excluded.node_id",
                      id, text));
}

}  // namespace

Result<std::optional<std::string>> get_node_id(Database& db) {
  return query_optional<std::string>(db, "SELECT node_id FROM node_identity WHERE id = 'self'",
                                     [](const Statement& st) { return st.column_text(0); });
}

// When a "self" row exists the insert is skipped and still succeeds, so success does not mean
// `node_id` was taken; get_node_id tells which id is in force.
Result<void> ensure_node_id(Database& db, std::string_view node_id) {
  return done(execute(db, "INSERT OR IGNORE INTO node_identity (id, node_id) VALUES ('self', ?1)",
                      node_id));
}

// Only an existing "self" row is changed. Without one the update touches no row and still
// succeeds, because `done` drops the row count; ensure_node_id is what creates the row.
Result<void> replace_node_id(Database& db, std::string_view node_id) {
  return done(execute(db, "UPDATE node_identity SET node_id = ?1 WHERE id = 'self'", node_id));
}

Result<std::optional<std::string>> get_node_place(Database& db) { return kept_text(db, "place"); }

Result<void> put_node_place(Database& db, std::string_view place) {
  return keep_text(db, "place", place);
}

Result<std::optional<std::string>> get_sync_key(Database& db) { return kept_text(db, "sync_key"); }

Result<void> put_sync_key(Database& db, std::string_view key) {
  return keep_text(db, "sync_key", key);
}

namespace {

// The id text of a base: 8 hex digits, "-", 4 hex digits, "-", then anything.
constexpr std::string_view kIdPattern =
    "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]-"
    "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-*";

}  // namespace

// Each branch takes the last matching id of one table and cuts out its 12 hex digits, skipping the
// hyphen: "0192f3a4-5b6c-..." gives "0192f3a45b6c". Lot ids start four characters later, hence
// substr from 5 and 14. The pattern passes over ids of another form, such as "acc_efectivo". Only
// `change_log` is filtered by node, as it also holds other nodes' entries. All results are
// lower-case and equally long, so MAX over text picks the highest number. A table whose ids should
// count needs its own branch here.
Result<uint64_t> highest_local_id_base(Database& db, std::string_view node_id) {
  // Each row: the 12 digits of the highest base of one source; lot ids carry a "lot-" prefix.
  auto top = query_one<std::optional<std::string>>(
      db,
      "SELECT MAX(b) FROM ("
      "SELECT (SELECT substr(op_id, 1, 8) || substr(op_id, 10, 4) FROM change_log "
      "WHERE node_id = ?1 AND op_id GLOB ?2 ORDER BY op_id DESC LIMIT 1) AS b "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM app_user "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM shift "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM promo_rule "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM category "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM product_component "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM outbox "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM event_log "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM audit_log "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM capital_account "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM finance_category "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM capital_movement "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 1, 8) || substr(id, 10, 4) FROM api_key "
      "WHERE id GLOB ?2 ORDER BY id DESC LIMIT 1) "
      "UNION ALL SELECT (SELECT substr(id, 5, 8) || substr(id, 14, 4) FROM product_lot "
      "WHERE id GLOB 'lot-' || ?2 ORDER BY id DESC LIMIT 1))",
      [](const Statement& st) { return st.column_opt_text(0); }, node_id, kIdPattern);
  // A failed query is passed on as an error, so it cannot be mistaken for the 0 that means no ids.
  if (!top) return std::unexpected(std::move(top.error()));
  uint64_t base = 0;
  // A branch without a match yields NULL, which MAX ignores; when every branch does, there is no
  // text and the base stays 0.
  if (*top) {
    // Each digit shifts the base by four bits, so "00000000001f" ends as 1 * 16 + 15 = 31. Twelve
    // digits fill 48 bits and cannot overflow, and the pattern let only hex digits through.
    for (char c : **top) base = base << 4 | static_cast<uint64_t>(base::hex_value(c));
  }
  return base;
}

}  // namespace zelmor::storage
