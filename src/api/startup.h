// Building the shared server state at start: the database path, opening and migrating, the
// seeding an empty database needs (demo catalogue, seed stock, configuration row, default
// store, first administrator, node id), the product cache and the restored open shift.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/app_state.h"
#include "api/catalog_item.h"
#include "api/ids.h"
#include "storage/database.h"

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
};

// Builds the state from `settings`, writing the start-up lines (catalogue seeded, stock
// seeded, administrator seeded, fresh installation) to `out`. A failure stops at its step;
// rows already committed stay for the next start.
std::expected<std::shared_ptr<AppState>, StartupFailure> init_state(StartupSettings settings,
                                                                    std::ostream& out);

// init_state with StartupSettings::from_env(), writing to standard output.
std::expected<std::shared_ptr<AppState>, StartupFailure> init_state();

// Writes one seed movement of 100 units (restock, stamp (1, 0), key "seed-<id>") with its
// outbox entry per item into `store`, ids drawn in turn from one context {1, 0}. All or
// nothing: one transaction (joining the caller's when one is open). The caller holds the
// database lock.
storage::Result<void> seed_stock(storage::Database& db, std::span<const CatalogItem> products,
                                 const RecordId& store);

// The eight items of the candy-shop demo catalogue.
std::vector<CatalogItem> demo_catalog();

// The receipt footer of a business type (compared exactly): "cafeteria", "abarrotes",
// "dulceria" have their own; anything else "¡Gracias por su compra!".
std::string default_ticket_footer(std::string_view giro);


}  // namespace zelmor::api
