// Storage of till users, sessions, external API keys, the business settings row, and the wipe
// of operational data.
#include "storage/users_store.h"

#include <array>
#include <utility>

namespace zelmor::storage {
namespace {

// The user reads select the same columns: five texts, then the two flags.
Result<UserRow> read_user(const Statement& st) {
  RowReader r(st);
  UserRow row;
  row.id = r.text();
  row.name = r.text();
  row.username = r.text();
  row.pin_hash = r.text();
  row.role = r.text();
  row.active = r.flag();
  row.pin_checked = r.flag();
  return r.finish(std::move(row));
}

// Both key reads take the eight columns of ApiKeyRow, never the digest: five texts, one
// integer, two optional integers.
Result<ApiKeyRow> read_api_key(const Statement& st) {
  RowReader r(st);
  ApiKeyRow row;
  row.id = r.text();
  row.tenant_id = r.text();
  row.label = r.text();
  row.prefix = r.text();
  row.scopes = r.text();
  row.created_ms = r.i64();
  row.last_used_ms = r.opt_i64();
  row.revoked_at = r.opt_i64();
  return r.finish(std::move(row));
}

Result<BusinessConfigRow> read_business_config(const Statement& st) {
  RowReader r(st);
  BusinessConfigRow row;
  row.business_name = r.text();
  row.branch = r.text();
  row.address = r.opt_text();
  row.phone = r.opt_text();
  row.rfc = r.opt_text();
  row.ticket_footer = r.opt_text();
  row.currency = r.text();
  row.tax_percent = r.i64();
  row.giro = r.opt_text();
  row.brand_color = r.opt_text();
  row.enabled_units = r.opt_text();
  row.auto_number = r.flag();
  row.ticket_layout = r.opt_text();
  row.features = r.opt_text();
  row.custom_units = r.opt_text();
  row.logo = r.opt_text();
  return r.finish(std::move(row));
}

// Drops the changed-row count of a statement whose callers do not act on it.
Result<void> discard_count(Result<int64_t> changed) {
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

Result<bool> changed_any(Result<int64_t> changed) {
  if (!changed) return std::unexpected(std::move(changed.error()));
  return *changed > 0;
}

// The only tables a data reset empties, in delete order (children before their sale). The
// wipe's statements are composed from this fixed list alone, never from outside input.
constexpr std::array<std::string_view, 10> kWipedTables = {
    "payment", "sale_line", "sale",  "sale_answer", "inventory_movement",
    "outbox",  "event_log", "shift", "sale_return", "lot_take",
};

}  // namespace

// ---- Users ----

Result<int64_t> count_users(Database& db) {
  return query_i64(db, "SELECT COUNT(*) FROM app_user WHERE deleted_at IS NULL");
}

Result<bool> insert_user(Database& db, const UserRow& user, std::string_view tenant_id,
                         std::string_view hlc, int64_t created_ms) {
  // OR IGNORE turns a taken id or user name into "not inserted" rather than an error, which is
  // what user creation answers as a duplicate.
  return changed_any(execute(db,
                             "INSERT OR IGNORE INTO app_user (id, tenant_id, hlc, name, username, "
                             "pin_hash, role, active, created_ms, pin_checked) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                             user.id, tenant_id, hlc, user.name, user.username, user.pin_hash,
                             user.role, user.active, created_ms, user.pin_checked));
}

Result<std::optional<UserRow>> get_user(Database& db, std::string_view id) {
  return query_optional<UserRow>(
      db,
      "SELECT id, name, username, pin_hash, role, active, pin_checked FROM app_user "
      "WHERE id = ?1 AND deleted_at IS NULL",
      read_user, id);
}

Result<std::optional<UserRow>> find_user_by_username(Database& db, std::string_view username) {
  return query_optional<UserRow>(
      db,
      "SELECT id, name, username, pin_hash, role, active, pin_checked FROM app_user "
      "WHERE username = ?1 AND active = 1 AND deleted_at IS NULL",
      read_user, username);
}

Result<bool> username_taken(Database& db, std::string_view username) {
  auto n = query_i64(db, "SELECT EXISTS (SELECT 1 FROM app_user WHERE username = ?1)", username);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n != 0;
}

Result<std::vector<UserRow>> list_users(Database& db) {
  // rowid settles equal names, so PIN login's pick among users sharing a PIN cannot change with
  // the query plan.
  return query_all<UserRow>(
      db,
      "SELECT id, name, username, pin_hash, role, active, pin_checked FROM app_user "
      "WHERE deleted_at IS NULL ORDER BY active DESC, name, rowid",
      read_user);
}

Result<bool> update_user(Database& db, std::string_view id, std::string_view name,
                         std::string_view role, bool active, std::string_view hlc) {
  return changed_any(execute(db,
                             "UPDATE app_user SET name = ?2, role = ?3, active = ?4, hlc = ?5, "
                             "row_version = row_version + 1 "
                             "WHERE id = ?1 AND deleted_at IS NULL",
                             id, name, role, active, hlc));
}

Result<bool> set_user_pin_hash(Database& db, std::string_view id, std::string_view pin_hash,
                               bool checked, std::string_view hlc) {
  return changed_any(execute(db,
                             "UPDATE app_user SET pin_hash = ?2, pin_checked = ?3, hlc = ?4, "
                             "row_version = row_version + 1 "
                             "WHERE id = ?1 AND deleted_at IS NULL",
                             id, pin_hash, checked, hlc));
}

Result<void> record_pin_clash(Database& db, std::string_view x_id, std::string_view x_hash,
                              std::string_view y_id, std::string_view y_hash, int64_t found_ms) {
  const bool x_first = x_id < y_id;
  return discard_count(execute(db,
                               "INSERT OR REPLACE INTO pin_clash (a_id, b_id, a_hash, b_hash, "
                               "found_ms) VALUES (?1, ?2, ?3, ?4, ?5)",
                               x_first ? x_id : y_id, x_first ? y_id : x_id,
                               x_first ? x_hash : y_hash, x_first ? y_hash : x_hash, found_ms));
}

Result<std::vector<PinClashRow>> list_pin_clashes(Database& db) {
  // A pair whose user changed PIN since, or is gone, no longer stands: the hashes say so.
  return query_all<PinClashRow>(
      db,
      "SELECT c.a_id, c.b_id FROM pin_clash c "
      "JOIN app_user a ON a.id = c.a_id AND a.pin_hash = c.a_hash AND a.deleted_at IS NULL "
      "JOIN app_user b ON b.id = c.b_id AND b.pin_hash = c.b_hash AND b.deleted_at IS NULL "
      "ORDER BY c.a_id, c.b_id",
      [](const Statement& st) {
        RowReader r(st);
        PinClashRow row;
        row.a_id = r.text();
        row.b_id = r.text();
        return r.finish(std::move(row));
      });
}

// ---- Sessions ----

Result<void> insert_session(Database& db, std::string_view token, std::string_view user_id,
                            int64_t created_ms, int64_t expires_ms) {
  return discard_count(execute(db,
                               "INSERT INTO session (token, user_id, created_ms, expires_ms, "
                               "revoked) VALUES (?1, ?2, ?3, ?4, 0)",
                               token, user_id, created_ms, expires_ms));
}

Result<std::optional<std::string>> find_session_user(Database& db, std::string_view token,
                                                     int64_t now_ms) {
  return query_optional<std::string>(
      db, "SELECT user_id FROM session WHERE token = ?1 AND revoked = 0 AND expires_ms > ?2",
      [](const Statement& st) { return st.column_text(0); }, token, now_ms);
}

Result<void> purge_sessions(Database& db, int64_t now_ms) {
  return discard_count(
      execute(db, "DELETE FROM session WHERE expires_ms <= ?1 OR revoked = 1", now_ms));
}

Result<void> revoke_session(Database& db, std::string_view token) {
  return discard_count(execute(db, "UPDATE session SET revoked = 1 WHERE token = ?1", token));
}

Result<void> revoke_user_sessions(Database& db, std::string_view user_id) {
  return discard_count(
      execute(db, "UPDATE session SET revoked = 1 WHERE user_id = ?1 AND revoked = 0", user_id));
}

Result<std::vector<SessionRow>> list_unrevoked_sessions(Database& db) {
  return query_all<SessionRow>(db,
                               "SELECT token, user_id, expires_ms FROM session WHERE revoked = 0",
                               [](const Statement& st) {
                                 RowReader r(st);
                                 SessionRow row;
                                 row.token = r.text();
                                 row.user_id = r.text();
                                 row.expires_ms = r.i64();
                                 return r.finish(std::move(row));
                               });
}

// ---- External API keys ----

Result<void> insert_api_key(Database& db, std::string_view id, std::string_view tenant_id,
                            std::string_view label, std::string_view prefix,
                            std::string_view token_sha256, std::string_view scopes,
                            int64_t created_ms) {
  return discard_count(execute(db,
                               "INSERT INTO api_key (id, tenant_id, label, prefix, token_sha256, "
                               "scopes, created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                               id, tenant_id, label, prefix, token_sha256, scopes, created_ms));
}

Result<std::vector<ApiKeyRow>> list_api_keys(Database& db) {
  // Keys made in the same millisecond keep "newest first" by their storage order.
  return query_all<ApiKeyRow>(
      db,
      "SELECT id, tenant_id, label, prefix, scopes, created_ms, last_used_ms, revoked_at "
      "FROM api_key ORDER BY created_ms DESC, rowid DESC",
      read_api_key);
}

Result<std::optional<ApiKeyRow>> find_api_key(Database& db, std::string_view token_sha256) {
  // An exact match on the unique digest index: the secret has 256 random bits, so a plain
  // digest needs no slow hash or per-row comparison.
  return query_optional<ApiKeyRow>(
      db,
      "SELECT id, tenant_id, label, prefix, scopes, created_ms, last_used_ms, revoked_at "
      "FROM api_key WHERE token_sha256 = ?1 AND revoked_at IS NULL",
      read_api_key, token_sha256);
}

Result<void> touch_api_key(Database& db, std::string_view id, int64_t now_ms) {
  return discard_count(
      execute(db, "UPDATE api_key SET last_used_ms = ?2 WHERE id = ?1", id, now_ms));
}

Result<bool> revoke_api_key(Database& db, std::string_view id, int64_t now_ms) {
  return changed_any(execute(
      db, "UPDATE api_key SET revoked_at = ?2 WHERE id = ?1 AND revoked_at IS NULL", id, now_ms));
}

// ---- Business settings row ----

Result<std::optional<BusinessConfigRow>> get_business_config(Database& db) {
  return query_optional<BusinessConfigRow>(
      db,
      "SELECT business_name, branch, address, phone, rfc, ticket_footer, currency, tax_percent, "
      "giro, brand_color, enabled_units, auto_number, ticket_layout, features, custom_units, logo "
      "FROM business_config WHERE id = 'default'",
      read_business_config);
}

Result<void> put_business_config(Database& db, const BusinessConfigRow& c, int64_t updated_ms) {
  // The key is the literal "default", so the table can hold no other row; every put rewrites
  // all settings.
  return discard_count(execute(
      db,
      "INSERT INTO business_config (id, business_name, branch, address, phone, rfc, "
      "ticket_footer, currency, tax_percent, giro, brand_color, enabled_units, auto_number, "
      "ticket_layout, features, custom_units, logo, updated_ms) "
      "VALUES ('default', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
      "?17) "
      "ON CONFLICT(id) DO UPDATE SET business_name=?1, branch=?2, address=?3, phone=?4, rfc=?5, "
      "ticket_footer=?6, currency=?7, tax_percent=?8, giro=?9, brand_color=?10, "
      "enabled_units=?11, auto_number=?12, ticket_layout=?13, features=?14, custom_units=?15, "
      "logo=?16, updated_ms=?17",
      c.business_name, c.branch, c.address, c.phone, c.rfc, c.ticket_footer, c.currency,
      c.tax_percent, c.giro, c.brand_color, c.enabled_units, c.auto_number, c.ticket_layout,
      c.features, c.custom_units, c.logo, updated_ms));
}

// ---- Data reset ----

Result<void> wipe_operational_data(Database& db) {
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  for (std::string_view table : kWipedTables) {
    std::string sql = "DELETE FROM ";
    sql += table;
    // A wipe that owns its transaction rolls back in the scope's destructor; a joined one
    // leaves the outcome to the caller that opened it.
    if (auto r = execute(db, sql); !r) return std::unexpected(std::move(r.error()));
  }
  return tx->commit();
}

}  // namespace zelmor::storage
