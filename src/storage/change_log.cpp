// The change log on SQLite: append, read by position, and the stamps of replicated rows.
#include "storage/change_log.h"

namespace zelmor::storage {
namespace {

// The table assigns seq, so the insert leaves it out. OR IGNORE makes a repeated op_id insert zero
// rows instead of failing, which append_change turns into its false.
constexpr std::string_view kAppendChange =
    "INSERT OR IGNORE INTO change_log "
    "(op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc, schema_version) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

}  // namespace

// Reads go by position, not by name: a column added to or moved in the SELECT of each_change must
// change at the same place here.
Result<ChangeRecord> map_change_log_row(const Statement& st) {
  RowReader r(st);
  ChangeRecord c;
  c.seq = r.i64();
  c.op_id = r.text();
  c.node_id = r.text();
  c.tenant_id = r.text();
  c.entity = r.text();
  c.entity_id = r.text();
  c.op = r.text();
  c.payload = r.text();
  c.hlc = r.text();
  c.schema_version = r.i64();
  return r.finish(std::move(c));
}

Result<bool> append_change(Database& db, const ChangeRecord& c) {
  auto r = execute(db, kAppendChange, c.op_id, c.node_id, c.tenant_id, c.entity, c.entity_id, c.op,
                   c.payload, c.hlc, c.schema_version);
  if (!r) return std::unexpected(std::move(r.error()));
  // On a repeat the record logged first stays as it was, even when the new one differs in its
  // other fields.
  return *r > 0;
}

Result<int64_t> get_max_change_seq(Database& db) {
  // MAX over an empty table yields one row holding NULL, which COALESCE turns into 0.
  return query_i64(db, "SELECT COALESCE(MAX(seq), 0) FROM change_log");
}

Result<std::vector<ChangeRecord>> pull_changes(Database& db, int64_t after_seq, int64_t limit) {
  std::vector<ChangeRecord> rows;
  auto read =
      each_change(db, after_seq, limit, [&](ChangeRecord& r) { rows.push_back(std::move(r)); });
  // A failure midway drops the rows already gathered, so the caller gets a whole page or an error.
  if (!read) return std::unexpected(std::move(read.error()));
  return rows;
}

Result<void> each_change(Database& db, int64_t after_seq, int64_t limit,
                         const std::function<void(ChangeRecord&)>& each) {
  // The position is exclusive: with 7, 8 and 10 logged, after_seq 7 and limit 2 give 8 and 10.
  // SQLite takes a negative limit as no limit.
  auto st = Statement::prepare(
      db,
      "SELECT seq, op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc, "
      "schema_version FROM change_log WHERE seq > ?1 ORDER BY seq LIMIT ?2");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind_all(after_seq, limit); !b) return std::unexpected(std::move(b.error()));
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto row = map_change_log_row(*st);
    if (!row) return std::unexpected(std::move(row.error()));
    // The record lives for this one pass, so the callback may move from it but must not keep a
    // reference. Records handed over before a later failure are not taken back.
    each(*row);
  }
}

std::string row_stamp_text(std::string_view hlc, std::string_view node_id) {
  // Appending "@" and the node here would give a non-empty text, which sorts after an empty one.
  if (hlc.empty()) return {};
  std::string text(hlc);
  text += '@';
  text += node_id;
  return text;
}

Result<std::optional<std::string>> stored_row_stamp(Database& db, std::string_view entity,
                                                    std::string_view id) {
  std::string_view sql;
  // The entity only picks among fixed statements and the id is bound, so neither becomes part of
  // the SQL text.
  if (entity == "product") {
    sql = "SELECT hlc FROM catalog_item WHERE id = ?1";
  } else if (entity == "customer") {
    sql = "SELECT hlc FROM customer WHERE id = ?1";
  } else if (entity == "store") {
    sql = "SELECT hlc FROM store_location WHERE id = ?1";
  } else {
    return std::nullopt;
  }
  return query_optional<std::string>(
      db, sql, [](const Statement& st) { return st.column_text(0); }, id);
}

}  // namespace zelmor::storage
