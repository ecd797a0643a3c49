// The frame's part of start-up: the settings read from the environment, opening the database,
// the stock seed, and the seeding of the configuration row, the default store, the first
// administrator and the node id, ending in the core state. The programs run these with the
// features' own steps in the start-up order (programs/app_state.h).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "api/core_state.h"
#include "api/ids.h"
#include "storage/database.h"
#include "storage/users_store.h"

namespace zelmor::api {

// The environment as start-up reads it, once. Every text but `db_path` went through
// `base::env_var`; `seed_admin_pin` is never printed.
struct StartupSettings {
  std::string db_path;
  std::optional<std::string> business_name;    // BUSINESS_NAME
  std::optional<std::string> business_giro;    // BUSINESS_GIRO
  std::optional<std::string> brand_color;      // BRAND_COLOR, as set (normalised at start)
  std::optional<std::string> seed_admin_name;  // SEED_ADMIN_NAME
  std::optional<std::string> seed_admin_pin;   // SEED_ADMIN_PIN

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

// Opens (creating and migrating) the database at `settings.db_path`; failure step "sqlite".
std::expected<storage::Database, StartupFailure> open_store(const StartupSettings& settings);

// When the ledger holds no movement at all: the seed stock of `products` (ledger keys) into
// the default store, and the line "stock sembrado: <path>". Failure steps "check seed" and
// "seed stock".
std::expected<void, StartupFailure> seed_stock_once(storage::Database& db,
                                                    std::span<const RecordId> products,
                                                    std::string_view db_path, std::ostream& out);

// The configuration row, the default store, the first administrator (or the line that
// onboarding will make one) and the node id, each only while missing; then the core state
// over `db`, its id counter starting at the time it was built.
std::expected<std::shared_ptr<CoreState>, StartupFailure> init_core(storage::Database db,
                                                                    StartupSettings settings,
                                                                    std::ostream& out);

// Writes one seed movement of 100 units (restock, stamp (1, 0), key "seed-<id>", an empty
// outbox payload) with its outbox entry per product id into `store`, ids drawn in turn from
// one context {1, 0}. All or nothing: one transaction (joining the caller's when one is open).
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
