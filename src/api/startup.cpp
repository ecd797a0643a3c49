// The frame's start-up steps. Start-up runs before the port is bound, on one thread, so it
// works on the bare database and builds the guarded state only at the end.
#include "api/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

#include "api/clock.h"
#include "api/credentials.h"
#include "api/hlc.h"
#include "api/sync_key.h"
#include "api/text.h"
#include "api/write_scope.h"
#include "base/env.h"
#include "storage/catalog_store.h"
#include "storage/changes_store.h"
#include "storage/money_store.h"
#include "storage/shifts_store.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"

namespace zelmor::api {

namespace {

constexpr int kPrimaryKeyViolation = 1555;  // SQLITE_CONSTRAINT_PRIMARYKEY

int64_t now_i64() { return static_cast<int64_t>(now_ms()); }

// The configuration row of a database that has none.
storage::BusinessConfigRow seed_config(const StartupSettings& s) {
  if (s.business_name) {
    return named_business_config(*s.business_name, "Sucursal Principal",
                                 s.business_giro.value_or("otro"), s.brand_color);
  }
  storage::BusinessConfigRow row = named_business_config(
      std::string(kFactoryBusinessName), "Sucursal Centro", "dulceria", std::nullopt);
  row.ticket_footer = "¡Gracias por su compra!";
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

// Where a database file lives: the machine, the file itself (device and inode) and its full
// path, one per line. A copy of the file found elsewhere differs in the machine, or in both
// the file and the path; the file put back in place from a backup keeps the path, and one
// moved within its disk keeps the file.
struct FilePlace {
  std::string machine;
  std::string file;
  std::string path;

  std::string text() const { return machine + "\n" + file + "\n" + path; }
  static FilePlace of_text(std::string_view text) {
    FilePlace p;
    const size_t a = text.find('\n');
    const size_t b = a == std::string_view::npos ? a : text.find('\n', a + 1);
    if (b == std::string_view::npos) return p;
    p.machine = text.substr(0, a);
    p.file = text.substr(a + 1, b - a - 1);
    p.path = text.substr(b + 1);
    return p;
  }
  bool same_as(const FilePlace& other) const {
    return machine == other.machine && (file == other.file || path == other.path);
  }
};

// This machine's id as the system keeps it, else its host name.
std::string machine_id() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    if (std::getline(in, id) && !id.empty()) return id;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) return host;
  return {};
}

// None for a database in memory or a file that cannot be looked at.
std::optional<FilePlace> file_place(const std::string& file) {
  if (file.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::weakly_canonical(file, ec);
  return FilePlace{machine_id(), std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino),
                   ec ? file : path.string()};
}

std::unexpected<StartupFailure> read_only_store(const std::string& path) {
  return std::unexpected(StartupFailure{
      "base de datos de solo lectura",
      path + " no se puede escribir; revisa los permisos del archivo y de su carpeta"});
}

// SQLite writes its journal beside the file, so in a folder this user may not write every
// write fails although the file opens for writing, and a new file fails to open with the
// error of its read-only retry (ENOENT), not the refusal.
bool folder_unwritable(const std::string& db_path) {
  if (db_path.empty() || db_path == ":memory:" || db_path.starts_with("file:")) return false;
  std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK) == 0) return false;
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

// A file or folder that cannot be written is told as what to fix, not in SQLite's words.
std::unexpected<StartupFailure> open_failure(const std::string& path,
                                             const storage::StorageError& e) {
  if (e.condition() == storage::StorageCondition::kReadOnly || folder_unwritable(path)) {
    return read_only_store(path);
  }
  return StartupFailure::at("sqlite", e);
}

}  // namespace

std::unexpected<StartupFailure> StartupFailure::at(std::string step,
                                                   const storage::StorageError& e) {
  return std::unexpected(StartupFailure{std::move(step), e.debug_text()});
}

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
  s.sync_key = base::env_var("POS_SYNC_KEY");
  return s;
}

std::string default_ticket_footer(std::string_view giro) {
  if (giro == "cafeteria") return "¡Vuelve pronto! ☕";
  if (giro == "abarrotes") return "¡Gracias por su preferencia!";
  if (giro == "dulceria") return "¡Gracias por su compra! 🍬";
  return "¡Gracias por su compra!";
}

storage::BusinessConfigRow named_business_config(std::string business_name, std::string branch,
                                                 std::string giro,
                                                 const std::optional<std::string>& brand_color) {
  storage::BusinessConfigRow row;
  row.business_name = std::move(business_name);
  row.branch = std::move(branch);
  row.ticket_footer = default_ticket_footer(giro);
  row.currency = "MXN";
  row.tax_percent = 16;
  row.giro = std::move(giro);
  row.brand_color = normalize_brand_color(brand_color);
  row.auto_number = false;
  return row;
}

std::expected<storage::UserRow, std::string> first_admin_row(std::string name,
                                                             std::string_view pin) {
  auto hash = hash_pin(pin);
  if (!hash) return std::unexpected(std::move(hash.error()));
  storage::UserRow admin;
  admin.id = id_text(kAdminUserId);
  admin.username = username_from_name(name);
  admin.name = std::move(name);
  admin.pin_hash = std::move(*hash);
  admin.role = "admin";
  admin.active = true;
  admin.pin_checked = true;  // the first user: no other PIN to compare it with
  return admin;
}

storage::Result<void> seed_stock(storage::Database& db, std::span<const RecordId> products,
                                 const RecordId& store) {
  auto tx = storage::Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  IdContext ids{1, 0};
  for (const RecordId& product_id : products) {
    storage::NewMovement movement;
    movement.id = next_id(ids);
    movement.idempotency_key = "seed-" + id_text(movement.id);
    movement.product_id = product_id;
    movement.location_id = store;
    movement.delta = 100'000;
    movement.hlc = {1, 0};
    movement.reason = storage::MovementReason::kRestock;
    movement.created_ms = 1;  // the oldest movement of its store
    const storage::OutboxEntry entry =
        storage::outbox_entry_for(movement, next_id(ids), kTenantId, {});
    if (auto r = storage::record_movement(db, movement, entry); !r) return r;
  }
  return tx->commit();
}

std::expected<OpenedStore, StartupFailure> open_store(const StartupSettings& settings) {
  auto opened = storage::open_connection(settings.db_path);
  if (!opened) return open_failure(settings.db_path, opened.error());
  OpenedStore store{std::move(*opened), std::nullopt};
  // Every sign-in and every write would fail on such a file; better not to start at all.
  if (store.db.read_only() || folder_unwritable(settings.db_path)) {
    return read_only_store(settings.db_path);
  }
  if (const std::string file = store.db.file_path(); !file.empty()) {
    auto lock = storage::ProcessLock::acquire(file);
    if (!lock && lock.error().kind == storage::ProcessLockError::Kind::kHeld) {
      return std::unexpected(StartupFailure{
          "base de datos en uso", "otro proceso del punto de venta ya tiene abierta " + file +
                                      "; ciérralo antes de iniciar otro"});
    }
    if (!lock) {
      return std::unexpected(
          StartupFailure{"bloqueo de la base de datos",
                         "no se pudo bloquear " + lock.error().path + ": " + lock.error().detail});
    }
    store.lock.emplace(std::move(*lock));
  }
  if (auto m = storage::migrate(store.db, storage::default_migrations()); !m) {
    return open_failure(settings.db_path, m.error());
  }
  return store;
}

std::expected<CoreSeed, StartupFailure> seed_core(storage::Database& db, StartupSettings& settings,
                                                  std::ostream& out) {
  const std::string tenant = id_text(kTenantId);
  const std::string seed_hlc = format_hlc(1, 0);

  auto stored_config = storage::get_business_config(db);
  if (!stored_config) return StartupFailure::at("read config", stored_config.error());
  storage::BusinessConfigRow config;
  if (*stored_config) {
    config = std::move(**stored_config);
  } else {
    config = seed_config(settings);
    if (auto r = storage::put_business_config(db, config, now_i64()); !r) {
      return StartupFailure::at("seed config", r.error());
    }
  }

  if (storage::count_stores(db).value_or(0) == 0) {
    storage::StoreLocationRow store;
    store.id = id_text(kDefaultStoreId);
    store.name = config.branch;
    store.address = config.address;
    store.is_default = true;
    auto r = storage::insert_store(db, store, tenant, format_hlc(now_ms(), 0));
    // The id taken means the default store is there, only marked deleted (a pushed change can
    // do that): it counts as present rather than stopping the till.
    if (!r && r.error().extended_code() != kPrimaryKeyViolation) {
      return StartupFailure::at("seed store", r.error());
    }
  }

  if (storage::count_users(db).value_or(0) == 0) {
    if (settings.seed_admin_name && settings.seed_admin_pin) {
      auto admin = first_admin_row(*settings.seed_admin_name, *settings.seed_admin_pin);
      // The PIN is not needed any more; keep no copy of it around.
      settings.seed_admin_pin->assign(settings.seed_admin_pin->size(), '\0');
      settings.seed_admin_pin.reset();
      if (!admin) return std::unexpected(StartupFailure{"hash pin admin", admin.error()});
      auto r = storage::insert_user(db, *admin, tenant, seed_hlc, now_i64());
      if (!r) return StartupFailure::at("seed admin", r.error());
      out << "usuario admin del tenant sembrado (" << admin->name << "/" << admin->username << ")\n"
          << std::flush;
    } else {
      out << "instalación virgen: el onboarding creará al administrador\n" << std::flush;
    }
  }

  auto stored_node = storage::get_node_id(db);
  if (!stored_node) return StartupFailure::at("read node", stored_node.error());
  std::string node_id;
  if (*stored_node) {
    node_id = std::move(**stored_node);
  } else {
    node_id = new_node_id(now_ms());
    if (auto r = storage::ensure_node_id(db, node_id); !r) {
      return StartupFailure::at("seed node", r.error());
    }
  }
  // A file found elsewhere than where it last started is a copy of another node's: it keeps
  // its data and writes from now on under an id of its own, so neither copy refuses the
  // other's records as its own nor loses them.
  std::optional<std::string> former_node_id;
  if (const std::optional<FilePlace> place = file_place(db.file_path())) {
    auto kept = storage::get_node_place(db);
    if (!kept) return StartupFailure::at("read node place", kept.error());
    if (*kept && *stored_node && !FilePlace::of_text(**kept).same_as(*place)) {
      former_node_id = node_id;
      uint64_t t = now_ms();
      while ((node_id = new_node_id(t)) == *former_node_id) ++t;
      if (auto r = storage::replace_node_id(db, node_id); !r) {
        return StartupFailure::at("renew node", r.error());
      }
      out << "este archivo es copia del de otra caja (" << *former_node_id
          << "): esta caja se identifica desde ahora como " << node_id << "\n"
          << std::flush;
    }
    if (!*kept || **kept != place->text()) {
      if (auto r = storage::put_node_place(db, place->text()); !r) {
        return StartupFailure::at("seed node place", r.error());
      }
    }
  }

  // The environment's key wins and is never stored; otherwise the one this node made, made now
  // at the first start.
  SyncKey sync_key;
  if (settings.sync_key) {
    sync_key = SyncKey{*settings.sync_key, true};
  } else {
    auto stored_key = storage::get_sync_key(db);
    if (!stored_key) return StartupFailure::at("read sync key", stored_key.error());
    if (*stored_key && !(*stored_key)->empty()) {
      sync_key.key = std::move(**stored_key);
    } else {
      auto made = new_sync_key();
      if (!made) return std::unexpected(StartupFailure{"sync key", made.error().message});
      if (auto r = storage::put_sync_key(db, *made); !r) {
        return StartupFailure::at("seed sync key", r.error());
      }
      sync_key.key = std::move(*made);
    }
  }

  // The default accounts before any movement can name them: the drawer's expected cash only
  // counts movements on an account of kind "efectivo" that exists.
  if (auto r = storage::ensure_finance_seeds(db, tenant, now_i64()); !r) {
    return StartupFailure::at("seed finance", r.error());
  }

  return CoreSeed{std::move(config), std::move(node_id), std::move(sync_key),
                  std::move(former_node_id)};
}

std::expected<std::shared_ptr<CoreState>, StartupFailure> make_core(OpenedStore store,
                                                                    CoreSeed seed) {
  auto used = storage::highest_local_id_base(store.db, seed.node_id);
  if (!used) return StartupFailure::at("read ids", used.error());
  if (seed.former_node_id) {
    auto former = storage::highest_local_id_base(store.db, *seed.former_node_id);
    if (!former) return StartupFailure::at("read ids", former.error());
    used = std::max(*used, *former);
  }
  const uint64_t id_start = std::max(now_ms(), *used + 1);
  auto core = std::make_shared<CoreState>(std::move(store.db), std::move(seed.config),
                                          std::move(seed.node_id), id_start, std::move(store.lock));
  core->sync_key.replace(std::move(seed.sync_key));
  {
    // A failed read leaves the figures unknown: stock is then read from the ledger itself.
    auto db = core->db.lock();
    static_cast<void>(core->stock.rebuild(*db));
  }
  // Endings a stop or a kill left on file go into their rows now, and the file with them; a
  // failed write leaves them held, and refused, until a write commits.
  if (core->sessions.has_unwritten_ends()) {
    static_cast<void>(run_write(*core, [](WriteScope&) -> ApiResult<void> { return {}; }));
  }
  return core;
}

}  // namespace zelmor::api
