// Start-up in its fixed order. Start-up runs before the port is bound, on one thread, so it
// works on the bare database and builds the guarded state only at the end.
#include "api/startup.h"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "api/clock.h"
#include "api/credentials.h"
#include "api/hlc.h"
#include "api/text.h"
#include "base/env.h"
#include "storage/catalog_store.h"
#include "storage/changes_store.h"
#include "storage/shifts_store.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"

namespace zelmor::api {

namespace {

constexpr int kPrimaryKeyViolation = 1555;  // SQLITE_CONSTRAINT_PRIMARYKEY

std::unexpected<StartupFailure> fail(std::string step, const storage::StorageError& e) {
  return std::unexpected(StartupFailure{std::move(step), e.debug_text()});
}

int64_t now_i64() { return static_cast<int64_t>(now_ms()); }

// The configuration row of a database that has none.
storage::BusinessConfigRow seed_config(const StartupSettings& s) {
  storage::BusinessConfigRow row;
  row.currency = "MXN";
  row.tax_percent = 16;
  row.auto_number = false;
  if (s.business_name) {
    std::string giro = s.business_giro.value_or("otro");
    row.business_name = *s.business_name;
    row.branch = "Sucursal Principal";
    row.ticket_footer = default_ticket_footer(giro);
    row.giro = giro;
    row.brand_color = normalize_brand_color(s.brand_color);
  } else {
    row.business_name = "TOVANELLE";
    row.branch = "Sucursal Centro";
    row.ticket_footer = "¡Gracias por su compra!";
    row.giro = "dulceria";
  }
  return row;
}

// The node id made once per installation: the start time leading, its bytes (least
// significant first) and 0x07 0x07 as the tail.
std::string new_node_id(uint64_t t) {
  IdTail tail{};
  for (size_t i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(t >> (8 * i));
  tail[8] = 0x07;
  tail[9] = 0x07;
  return id_text(build_id(t, tail));
}

}  // namespace

StartupSettings StartupSettings::from_env() {
  StartupSettings s;
  if (auto db = base::env_text("CAJA_DB")) {
    s.db_path = std::move(*db);
  } else {
    s.db_path = base::env_text("HOME").value_or(".") + "/brelvane/pos-caja.db";
  }
  s.business_name = base::env_var("BUSINESS_NAME");
  s.business_giro = base::env_var("BUSINESS_GIRO");
  s.brand_color = base::env_var("BRAND_COLOR");
  s.seed_admin_name = base::env_var("SEED_ADMIN_NAME");
  s.seed_admin_pin = base::env_var("SEED_ADMIN_PIN");
  return s;
}

std::string default_ticket_footer(std::string_view giro) {
  if (giro == "cafeteria") return "¡Vuelve pronto! ☕";
  if (giro == "abarrotes") return "¡Gracias por su preferencia!";
  if (giro == "dulceria") return "¡Gracias por su compra! 🍬";
  return "¡Gracias por su compra!";
}

std::vector<CatalogItem> demo_catalog() {
  struct Demo {
    const char* sku;
    const char* name;
    const char* barcode;
    const char* category;
    int64_t price_minor;
    const char* emoji;
  };
  static constexpr Demo kItems[] = {
      {"DUL-001", "Paleta de caramelo", "7501000110011", "Dulces", 1500, "🍭"},
      {"DUL-002", "Chicle de bolita", "7501000110028", "Dulces", 200, "🍬"},
      {"DUL-003", "Chocolate de leche", "7501000110035", "Chocolates", 1800, "🍫"},
      {"DUL-004", "Papas fritas con sal", "7501000110042", "Botanas", 1900, "🍟"},
      {"DUL-005", "Refresco Cola 600ml", "7501000110059", "Bebidas", 2200, "🥤"},
      {"DUL-006", "Galleta de vainilla", "7501000110066", "Botanas", 1450, "🍪"},
      {"DUL-007", "Dulce Enchilado", "7501000110073", "Dulces", 1000, "🌶️"},
      {"DUL-008", "Agua 1L", "7501000110080", "Bebidas", 1300, "💧"},
  };
  std::vector<CatalogItem> items;
  uint8_t n = 0;
  for (const Demo& d : kItems) {
    CatalogItem item;
    item.id = fixed_id(101u + n, static_cast<uint8_t>(n + 1));
    item.product_id = fixed_id(201u + n, static_cast<uint8_t>(n + 51));
    item.sku = d.sku;
    item.name = d.name;
    item.barcode = d.barcode;
    item.category = d.category;
    item.price_minor = d.price_minor;
    item.emoji = d.emoji;
    items.push_back(std::move(item));
    ++n;
  }
  return items;
}

storage::Result<void> seed_stock(storage::Database& db, std::span<const CatalogItem> products,
                                 const RecordId& store) {
  auto tx = storage::Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  IdContext ids{1, 0};
  for (const CatalogItem& item : products) {
    storage::NewMovement movement;
    movement.id = next_id(ids);
    movement.idempotency_key = "seed-" + id_text(movement.id);
    movement.product_id = item.product_id;
    movement.location_id = store;
    movement.delta = 100'000;
    movement.hlc = {1, 0};
    movement.reason = storage::MovementReason::kRestock;
    storage::OutboxEntry entry;
    entry.id = next_id(ids);
    entry.tenant_id = kTenantId;
    entry.hlc = {1, 0};
    entry.idempotency_key = movement.idempotency_key;
    entry.entity = "inventory_movement";
    if (auto r = storage::record_movement(db, movement, entry); !r) return r;
  }
  return tx->commit();
}

std::expected<std::shared_ptr<AppState>, StartupFailure> init_state(StartupSettings settings,
                                                                    std::ostream& out) {
  const RecordId default_store_id = kDefaultStoreId;

  auto opened = storage::open_database(settings.db_path);
  if (!opened) return fail("sqlite", opened.error());
  storage::Database db = std::move(*opened);

  const std::string tenant = id_text(kTenantId);
  const std::string seed_hlc = format_hlc(1, 0);
  if (settings.brand_color) settings.brand_color = normalize_brand_color(settings.brand_color);

  // Demo catalogue, only into an empty catalogue and only for a named candy shop.
  if (storage::count_catalog(db).value_or(0) == 0) {
    std::vector<CatalogItem> seed;
    if (settings.business_name && settings.business_giro == "dulceria") seed = demo_catalog();
    for (const CatalogItem& item : seed) {
      auto r = storage::insert_catalog_item(db, product_to_row(item), tenant, seed_hlc);
      if (!r) return fail("seed product", r.error());
    }
    out << "catálogo sembrado (" << storage::count_catalog(db).value_or(0) << " productos)\n"
        << std::flush;
  }

  std::vector<CatalogItem> products = load_catalog_items(db);

  auto has_movements = storage::count_movements(db);
  if (!has_movements) return fail("check seed", has_movements.error());
  if (!*has_movements) {
    if (auto r = seed_stock(db, products, default_store_id); !r)
      return fail("seed stock", r.error());
    out << "stock sembrado: " << settings.db_path << "\n" << std::flush;
  }

  auto stored_config = storage::get_business_config(db);
  if (!stored_config) return fail("read config", stored_config.error());
  storage::BusinessConfigRow config;
  if (*stored_config) {
    config = std::move(**stored_config);
  } else {
    config = seed_config(settings);
    if (auto r = storage::put_business_config(db, config, now_i64()); !r) {
      return fail("seed config", r.error());
    }
  }

  if (storage::count_stores(db).value_or(0) == 0) {
    storage::StoreLocationRow store;
    store.id = id_text(default_store_id);
    store.name = config.branch;
    store.address = config.address;
    store.is_default = true;
    auto r = storage::insert_store(db, store, tenant, format_hlc(now_ms(), 0));
    // The id taken means the default store is there, only marked deleted (a pushed change can
    // do that): it counts as present rather than stopping the till.
    if (!r && r.error().extended_code() != kPrimaryKeyViolation)
      return fail("seed store", r.error());
  }

  if (storage::count_users(db).value_or(0) == 0) {
    if (settings.seed_admin_name && settings.seed_admin_pin) {
      storage::UserRow admin;
      admin.id = id_text(kAdminUserId);
      admin.name = *settings.seed_admin_name;
      admin.username = username_from_name(admin.name);
      auto hash = hash_pin(*settings.seed_admin_pin);
      // The PIN is not needed any more; keep no copy of it around.
      settings.seed_admin_pin->assign(settings.seed_admin_pin->size(), '\0');
      settings.seed_admin_pin.reset();
      if (!hash) return std::unexpected(StartupFailure{"hash pin admin", hash.error()});
      admin.pin_hash = std::move(*hash);
      admin.role = "admin";
      admin.active = true;
      auto r = storage::insert_user(db, admin, tenant, seed_hlc, now_i64());
      if (!r) return fail("seed admin", r.error());
      out << "usuario admin del tenant sembrado (" << admin.name << "/" << admin.username << ")\n"
          << std::flush;
    } else {
      out << "instalación virgen: el onboarding creará al administrador\n" << std::flush;
    }
  }

  auto stored_node = storage::get_node_id(db);
  if (!stored_node) return fail("read node", stored_node.error());
  std::string node_id;
  if (*stored_node) {
    node_id = std::move(**stored_node);
  } else {
    node_id = new_node_id(now_ms());
    if (auto r = storage::ensure_node_id(db, node_id); !r) return fail("seed node", r.error());
  }

  std::optional<OpenShift> open_shift;
  if (auto shift = storage::get_current_shift(db, id_text(default_store_id)); shift && *shift) {
    if (std::optional<RecordId> id = parse_id((*shift)->id)) {
      open_shift = OpenShift{(*shift)->opened_by, *id, (*shift)->fondo_minor, (*shift)->opened_ms};
    }
  }

  return std::make_shared<AppState>(std::move(db), std::move(products), std::move(config),
                                    std::move(node_id), std::move(open_shift), now_ms());
}

std::expected<std::shared_ptr<AppState>, StartupFailure> init_state() {
  return init_state(StartupSettings::from_env(), std::cout);
}

}  // namespace zelmor::api
