// The frame's part of start-up: the settings read from the environment, opening the database
// for this process alone, the stock seed, and the seeding of the configuration row, the
// default store, the first administrator and the node id, all in one transaction, ending in
// the core state. The programs run these with the
// features' own steps in the start-up order (programs/app_state.h).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "api/core_state.h"
#include "api/ids.h"
#include "storage/database.h"
#include "storage/process_lock.h"
#include "storage/users_store.h"

namespace zelmor::api {

// The business name of a database seeded without one, which the page takes for a business
// not set up yet.
inline constexpr std::string_view kFactoryBusinessName = "TOVANELLE";

// The environment as start-up reads it, once. Every text but `db_path` went through
// `base::env_var`; `seed_admin_pin` is never printed.
struct StartupSettings {
  std::string db_path;
  std::optional<std::string> business_name;    // BUSINESS_NAME
  std::optional<std::string> business_giro;    // BUSINESS_GIRO
  std::optional<std::string> brand_color;      // BRAND_COLOR, as set (normalised at start)
  std::optional<std::string> seed_admin_name;  // SEED_ADMIN_NAME
  std::optional<std::string> seed_admin_pin;   // SEED_ADMIN_PIN
  std::optional<std::string> sync_key;         // POS_SYNC_KEY, trimmed; never printed

  // CAJA_DB when set and UTF-8 (untrimmed), else $HOME (or ".") + "/brelvane/pos-caja.db";
  // the other fields from their variables.
  static StartupSettings from_env();
};

// Why start-up ended: the step's text ("sqlite", "seed product", ...) and the debug text of
// the storage error (or the hashing failure's text).
struct StartupFailure {
  std::string step;
  std::string detail;
  // "<step>: <detail>", the line written to standard error.
  std::string message() const { return step + ": " + detail; }

  static std::unexpected<StartupFailure> at(std::string step, const storage::StorageError& e);
};

// The database of this process and the lock that keeps every other process off it.
struct OpenedStore {
  storage::Database db;
  std::optional<storage::ProcessLock> lock;  // none for an in-memory or temporary database
};

// Opens (creating) the database at `settings.db_path` for this process alone, then migrates
// it. Failure steps: "sqlite" (opening or migrating), "base de datos de solo lectura" (it
// opened read-only, or the file or its folder may not be written, so every write would fail),
// "base de datos en uso" (another process has it open) and "bloqueo de la base de datos" (the
// file cannot be locked); the last three are checked before the schema is touched.
std::expected<OpenedStore, StartupFailure> open_store(const StartupSettings& settings);

// Runs `seeds(lines)`, every start-up seed, in one transaction: all of them are committed or
// none, so a start that fails or is killed half-way leaves nothing and the next start seeds
// it all. The lines the seeds write reach `out` after the commit. `seeds` returns
// std::expected<T, StartupFailure>; failure step "seed" when the transaction cannot begin or
// commit.
template <typename Seeds>
auto seed_atomically(storage::Database& db, std::ostream& out, Seeds&& seeds)
    -> decltype(seeds(std::declval<std::ostream&>())) {
  auto tx = storage::Transaction::begin(db);
  if (!tx) return StartupFailure::at("seed", tx.error());
  std::ostringstream lines;
  auto seeded = seeds(static_cast<std::ostream&>(lines));
  if (!seeded) return seeded;  // the transaction rolls back as it goes
  if (auto committed = tx->commit(); !committed)
    return StartupFailure::at("seed", committed.error());
  out << lines.str() << std::flush;
  return seeded;
}

// What the frame's seeds leave for the core state.
struct CoreSeed {
  storage::BusinessConfigRow config;
  std::string node_id;
  SyncKey sync_key;
  // The id this file had before this start gave it a new one (it was found where another
  // node's file lives elsewhere: a copy); its ids count as this node's own for the counter.
  std::optional<std::string> former_node_id = std::nullopt;
};

// The configuration row, the default store, the first administrator (or the line that
// onboarding will make one), the node id, the sync key (unless POS_SYNC_KEY gives one) and the
// default finance accounts and categories, each only while missing. The seed PIN is cleared
// from `settings` once hashed. A file that lives somewhere else than where it last started (on
// another machine, or under another name that is not the same file: a copy of another node's
// file) takes a new node id, keeping its data, so two copies never share one identity; a file
// put back in place from a backup, or moved within its disk, keeps its id.
std::expected<CoreSeed, StartupFailure> seed_core(storage::Database& db, StartupSettings& settings,
                                                  std::ostream& out);

// The core state over the opened store. Its id counter starts at the later of the time now
// and one past the highest id base this node has stored, so that no number made from it (an
// id, a SKU "P-...", a folio) repeats across a restart, also when the counter ran ahead of the
// clock before it. Failure step "read ids".
std::expected<std::shared_ptr<CoreState>, StartupFailure> make_core(OpenedStore store,
                                                                    CoreSeed seed);

// Writes one seed movement of 100 units (restock, stamp (1, 0), key "seed-<id>", an empty
// outbox payload) with its outbox entry per product id into `store`, ids drawn in turn from
// one context {1, 0}. All or nothing: one transaction (joining the caller's when one is open).
// The data reset's refill; a new database's opening stock goes through the ledger's writer
// with the demo catalogue instead (catalog/seed.h).
storage::Result<void> seed_stock(storage::Database& db, std::span<const RecordId> products,
                                 const RecordId& store);

// The configuration of a named business: the name and branch given, the business type's
// ticket footer, "MXN", 16 % tax, the brand colour normalised, no automatic numbering.
storage::BusinessConfigRow named_business_config(std::string business_name, std::string branch,
                                                 std::string giro,
                                                 const std::optional<std::string>& brand_color);

// The first administrator's row: id ADMIN_USER_ID, the name, its user name, the PIN's hash,
// role "admin", active; the hashing failure's text otherwise.
std::expected<storage::UserRow, std::string> first_admin_row(std::string name,
                                                             std::string_view pin);

// The receipt footer of a business type (compared exactly): "cafeteria", "abarrotes",
// "dulceria" have their own; anything else "¡Gracias por su compra!".
std::string default_ticket_footer(std::string_view giro);

}  // namespace zelmor::api
