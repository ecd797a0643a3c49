// Storage of till users, sessions, external API keys, the business settings row, and the wipe
// of operational data for a data reset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"

namespace zelmor::storage {

// One till user (`app_user`). `pin_hash` is the PIN's Argon2id PHC string, never the PIN.
// The row's tenant, clock stamp, row version, deletion mark and creation time are not read.
struct UserRow {
  std::string id;
  std::string name;      // display name
  std::string username;  // login name; unique over every row, deleted or not
  std::string pin_hash;
  std::string role;  // stored as given: "admin", "cajero" or "inventarista"
  bool active = true;
  // The PIN was compared with every other user's PIN when it was set, and each one found to be
  // the same was kept as a clash: between two checked users, no clash kept means no PIN shared.
  bool pin_checked = false;
};

// Two users found to share a PIN (`a_id` < `b_id`), as long as both still hold the hashes they
// held when it was found.
struct PinClashRow {
  std::string a_id;
  std::string b_id;
};

// One external API key (`api_key`) as read; the stored digest is never read back.
struct ApiKeyRow {
  std::string id;
  std::string tenant_id;
  std::string label;
  std::string prefix;  // visible start of the secret
  std::string scopes;  // scope names separated by commas
  int64_t created_ms = 0;
  std::optional<int64_t> last_used_ms;  // absent until the first authenticated use
  std::optional<int64_t> revoked_at;    // absent while the key is live
};

// The single business settings row (`business_config`, id "default"). Fields are in the column
// order both statements use; absent optional fields are NULL. JSON texts are kept verbatim.
struct BusinessConfigRow {
  std::string business_name;
  std::string branch;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> rfc;  // tax id
  std::optional<std::string> ticket_footer;
  std::string currency;
  int64_t tax_percent = 0;
  std::optional<std::string> giro;  // business type
  std::optional<std::string> brand_color;
  std::optional<std::string> enabled_units;  // JSON
  bool auto_number = false;
  std::optional<std::string> ticket_layout;  // JSON
  std::optional<std::string> features;       // JSON
  std::optional<std::string> custom_units;   // JSON
  std::optional<std::string> logo;           // data URL
};

// Every operation below runs one statement in autocommit, except the wipe (one transaction).
// Reads skip users whose `deleted_at` is set; nothing here sets it.

// ---- Users ----

// Live users, inactive ones included.
Result<int64_t> count_users(Database& db);

// INSERT OR IGNORE of the user with the caller's tenant, clock stamp and creation time; the row
// version keeps its default 1. True when inserted; false, writing nothing, when the id or the
// user name is taken by any row (deleted or inactive included).
Result<bool> insert_user(Database& db, const UserRow& user, std::string_view tenant_id,
                         std::string_view hlc, int64_t created_ms);

// The live user with that id, active or not; none when there is no such row.
Result<std::optional<UserRow>> get_user(Database& db, std::string_view id);

// The live, active user whose user name matches exactly (case-sensitive); none otherwise.
Result<std::optional<UserRow>> find_user_by_username(Database& db, std::string_view username);

// Whether any row (live or deleted, active or not) holds the user name: the names are unique
// across the whole table.
Result<bool> username_taken(Database& db, std::string_view username);

// Live users, active first, each group by name in byte order (equal names in insertion order).
// PIN-only login tries users in this order, so it decides who signs in on a shared PIN.
Result<std::vector<UserRow>> list_users(Database& db);

// Sets name, role and active flag, stores the new clock stamp and bumps the row version.
// True when a live row changed; false for an unknown or deleted id.
Result<bool> update_user(Database& db, std::string_view id, std::string_view name,
                         std::string_view role, bool active, std::string_view hlc);

// Replaces the PIN hash and its `pin_checked` flag, stores the new clock stamp and bumps the
// row version. True when a live row changed.
Result<bool> set_user_pin_hash(Database& db, std::string_view id, std::string_view pin_hash,
                               bool checked, std::string_view hlc);

// Keeps that the users `x` and `y` (with the hashes they hold now) share a PIN; the pair is
// stored once, in id order, the latest finding replacing an earlier one.
Result<void> record_pin_clash(Database& db, std::string_view x_id, std::string_view x_hash,
                              std::string_view y_id, std::string_view y_hash, int64_t found_ms);

// The clashes still standing: both users live and holding the hashes kept with the pair,
// active or not. By ids.
Result<std::vector<PinClashRow>> list_pin_clashes(Database& db);

// ---- Sessions ----

// Stores a live session. A token already present fails with SQLite's primary-key error (1555).
Result<void> insert_session(Database& db, std::string_view token, std::string_view user_id,
                            int64_t created_ms, int64_t expires_ms);

// The user id of the session with that token if it is live at `now_ms`: not revoked and
// `expires_ms` strictly after now (a session expiring at now is no longer live).
Result<std::optional<std::string>> find_session_user(Database& db, std::string_view token,
                                                     int64_t now_ms);

// Deletes every session that has expired at `now_ms` (`expires_ms` <= now) or was revoked.
Result<void> purge_sessions(Database& db, int64_t now_ms);

// Marks the session revoked; an unknown token changes nothing and is no error.
Result<void> revoke_session(Database& db, std::string_view token);

// Marks every session of the user revoked.
Result<void> revoke_user_sessions(Database& db, std::string_view user_id);

// Every session not revoked, expired ones included (token digest, user id, expiry), in no
// particular order: what the held session table starts from.
struct SessionRow {
  std::string token;
  std::string user_id;
  int64_t expires_ms = 0;
};
Result<std::vector<SessionRow>> list_unrevoked_sessions(Database& db);

// ---- External API keys ----

// Stores a live key under the caller's SHA-256 hex digest of the whole secret (the secret
// itself is never stored). A taken id fails with 1555, a taken digest with 2067.
Result<void> insert_api_key(Database& db, std::string_view id, std::string_view tenant_id,
                            std::string_view label, std::string_view prefix,
                            std::string_view token_sha256, std::string_view scopes,
                            int64_t created_ms);

// Every key, revoked ones included, newest `created_ms` first (equal times: latest stored
// first).
Result<std::vector<ApiKeyRow>> list_api_keys(Database& db);

// The live key whose digest matches exactly; none for an unknown or revoked key.
Result<std::optional<ApiKeyRow>> find_api_key(Database& db, std::string_view token_sha256);

// Records an authenticated use at `now_ms`; an unknown id changes nothing and is no error.
Result<void> touch_api_key(Database& db, std::string_view id, int64_t now_ms);

// Revokes a live key at `now_ms`. True when revoked; false for an unknown or already revoked
// key, whose first revocation time stays.
Result<bool> revoke_api_key(Database& db, std::string_view id, int64_t now_ms);

// ---- Business settings row ----

// The settings row; none until the first put.
Result<std::optional<BusinessConfigRow>> get_business_config(Database& db);

// Creates the row or overwrites every setting at once (an absent field becomes NULL; there is
// no partial update), and stores `updated_ms`.
Result<void> put_business_config(Database& db, const BusinessConfigRow& config, int64_t updated_ms);

// ---- Data reset ----

// In one deferred transaction, deletes every row of `payment`, `sale_line`, `sale`,
// `sale_answer`, `inventory_movement`, `outbox`, `event_log`, `shift`, `sale_return` and
// `lot_take` (the returns of those sales and what their movements took from lots), in that
// order. All or nothing: the first failure stops it, rolls the transaction back and is returned.
// Inside a caller's open transaction it joins that one, and the caller's commit or rollback
// decides. Every other table keeps its rows: the catalogue, expiry batches, customers,
// promotions, stores, users, sessions, API keys, the settings row, node identity, the change
// log, sync cursors, the money ledger and the audit log.
Result<void> wipe_operational_data(Database& db);

}  // namespace zelmor::storage
