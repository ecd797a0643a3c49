// Start-up and route registration of the whole program.
#include "programs/app_state.h"

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/core_routes.h"
#include "base/best_effort.h"
#include "catalog/catalog_routes.h"
#include "catalog/products.h"
#include "catalog/public_menu.h"
#include "catalog/seed.h"
#include "finance/finance_routes.h"
#include "inventory/inventory_routes.h"
#include "json/record.h"
#include "sales/returns.h"
#include "sales/sales_routes.h"
#include "shifts/shift_routes.h"
#include "storage/sync_store.h"
#include "sync/sync_routes.h"
#include "webclient/web_client.h"

namespace zelmor::app {

namespace {

// First-run setup waits this long for the central's configuration, whose logo may be large.
constexpr std::chrono::seconds kCentralBusinessWait{10};
constexpr size_t kMostConfigBytes = size_t{8} << 20;

// The id text of the open shift for a money movement, its slot held until the movement has
// committed.
finance::OpenShiftId open_shift_id(std::shared_ptr<shifts::ShiftState> shifts) {
  return [shifts = std::move(shifts)]() -> finance::HeldShiftId {
    auto slot = std::make_shared<api::Guarded<std::optional<shifts::OpenShift>>::Locked>(
        shifts->open_shift);
    finance::HeldShiftId held;
    if (**slot) held.id = api::id_text((**slot)->id);
    held.hold = std::move(slot);
    return held;
  };
}

// The open shift's id for a sale, its slot held until the sale has committed.
sales::HoldOpenShift hold_open_shift(std::shared_ptr<shifts::ShiftState> shifts) {
  return [shifts = std::move(shifts)]() -> sales::HeldShift {
    auto slot = std::make_shared<api::Guarded<std::optional<shifts::OpenShift>>::Locked>(
        shifts->open_shift);
    sales::HeldShift held;
    if (**slot) held.id = (**slot)->id;
    held.hold = std::move(slot);
    return held;
  };
}

// Over a read list or a snapshot's items.
template <class Items>
std::vector<api::RecordId> product_ids(const Items& items) {
  std::vector<api::RecordId> ids;
  ids.reserve(items.size());
  for (const catalog::CatalogItem& item : items) ids.push_back(item.product_id);
  return ids;
}

// The stock routes' view of the catalogue: the first cached item with a variant id, and a walk
// over the cached items, each in one snapshot of the cache (its lock taken alone, for the
// pointer).
inventory::StockCatalog stock_catalog(std::shared_ptr<catalog::ProductCache> products) {
  inventory::FindStockItem find =
      [products](const api::RecordId& variant_id) -> std::optional<inventory::StockItem> {
    const catalog::ProductCache::Snapshot items = products->snapshot();
    if (const catalog::CatalogItem* item = items->find(variant_id)) {
      return catalog::stock_item(*item);
    }
    return std::nullopt;
  };
  inventory::WalkStockEntries walk = [products](const inventory::VisitStockEntry& visit) {
    const catalog::ProductCache::Snapshot items = products->snapshot();
    for (const catalog::CatalogItem& item : items->items()) {
      if (!visit({.variant_id = item.id,
                  .product_id = item.product_id,
                  .sku = item.sku,
                  .name = item.name,
                  .barcode = item.barcode,
                  .sold_by = item.sold_by,
                  .track_stock = item.track_stock,
                  .discontinued = item.discontinued,
                  .is_package = item.is_package})) {
        return;
      }
    }
  };
  return {std::move(find), std::move(walk)};
}

// The rotation report's copy of the catalogue, taken from the cache's snapshot.
shifts::CatalogSnapshot rotation_catalog(std::shared_ptr<catalog::ProductCache> products) {
  return [products = std::move(products)] {
    const catalog::ProductCache::Snapshot items = products->snapshot();
    std::vector<shifts::RotationItem> copy;
    copy.reserve(items->size());
    for (const catalog::CatalogItem& item : items->items()) {
      copy.push_back({item.id, item.product_id, item.name, item.emoji, item.sold_by,
                      item.price_minor, item.discontinued, item.is_supply, item.track_stock,
                      item.is_package});
    }
    return copy;
  };
}

// What a push of change records needs of the catalogue: a fresh read into the cache, over the
// database the push holds.
sync::PushHooks push_hooks(std::shared_ptr<catalog::ProductCache> products) {
  return {.catalogue_changed =
              [products = std::move(products)](storage::Database& db) {
                base::best_effort(products->reload(db), "a failed read keeps the cached catalogue");
              },
          .return_lost = sales::take_back_lost_return};
}

// What this node's central tells of its business, read from its configuration route (which
// asks for no key), for first-run setup on a till that joined it.
api::CentralBusinessLookup central_business(std::shared_ptr<api::CoreState> core) {
  return [core = std::move(core)]() -> std::optional<api::CentralBusiness> {
    std::optional<storage::SyncCentralRow> central;
    {
      auto db = core->db.lock();
      auto kept = storage::get_sync_central(*db);
      if (!kept || !*kept) return std::nullopt;
      central = std::move(**kept);
    }
    const std::string url = central->url + "/api/config";
    auto answer = webclient::fetch({.url = url,
                                    .timeout = kCentralBusinessWait,
                                    .plain = webclient::PlainHttp::kAnyHost,
                                    .most_bytes = kMostConfigBytes});
    if (!answer || answer->status != 200) return std::nullopt;
    auto doc = json::parse_json(answer->body);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto text = [&](std::string_view key) {
      const json::Value* v = doc->find(key);
      return v != nullptr && v->is_string() ? v->as_string() : std::string();
    };
    return api::CentralBusiness{text("business_name"), text("giro")};
  };
}

}  // namespace

std::expected<std::shared_ptr<AppState>, api::StartupFailure> init_state(
    api::StartupSettings settings, std::ostream& out) {
  auto store = api::open_store(settings);
  if (!store) return std::unexpected(std::move(store.error()));
  storage::Database& db = store->db;
  // The frame's seeds print after the catalogue's, whose seed needs the core state (its
  // stock goes through the ledger's writer).
  std::ostringstream core_lines;
  auto seeded = api::seed_atomically(
      db, core_lines,
      [&](std::ostream& lines) -> std::expected<api::CoreSeed, api::StartupFailure> {
        return api::seed_core(db, settings, lines);
      });
  if (!seeded) return std::unexpected(std::move(seeded.error()));
  auto core = api::make_core(std::move(*store), std::move(*seeded));
  if (!core) return std::unexpected(std::move(core.error()));
  if (auto r = catalog::seed_demo_catalog(**core, settings.business_name, settings.business_giro,
                                          settings.db_path, out);
      !r) {
    return std::unexpected(api::StartupFailure{"seed product", r.error().message});
  }
  out << core_lines.str() << std::flush;
  std::vector<catalog::CatalogItem> items;
  {
    auto locked = (*core)->db.lock();
    items = catalog::read_catalog(*locked).value_or(std::vector<catalog::CatalogItem>{});
  }
  std::optional<shifts::OpenShift> shift;
  {
    auto locked = (*core)->db.lock();
    shift = shifts::restore_open_shift(*locked, (*core)->default_store_id);
  }
  auto state = std::make_shared<AppState>();
  state->core = std::move(*core);
  state->products = std::make_shared<catalog::ProductCache>(std::move(items));
  state->shifts = std::make_shared<shifts::ShiftState>(std::move(shift));
  state->sync_runner = std::make_shared<sync::SyncRunner>(state->core, push_hooks(state->products));
  return state;
}

api::ResetHooks reset_hooks(const AppState& state) {
  return {
      .product_ids = [products =
                          state.products] { return product_ids(products->snapshot()->items()); },
      .hold_open_shift =
          [shifts = state.shifts] {
            auto slot = std::make_shared<api::Guarded<std::optional<shifts::OpenShift>>::Locked>(
                shifts->open_shift);
            api::HeldShiftSlot held;
            held.clear = [locked = slot.get()] { **locked = std::nullopt; };
            held.hold = std::move(slot);
            return held;
          },
  };
}

api::ApiRouter build_router(const AppState& state) {
  api::ApiRouter router;
  api::register_core_routes(router, state.core, reset_hooks(state), central_business(state.core));
  catalog::register_catalog_routes(router, state.core, state.products);
  catalog::register_menu_routes(router, state.core, state.products);
  finance::register_finance_routes(router, state.core, open_shift_id(state.shifts));
  inventory::register_inventory_routes(router, state.core, stock_catalog(state.products));
  shifts::register_shift_routes(router, state.core, state.shifts, rotation_catalog(state.products));
  sales::register_sales_routes(router, state.core, state.products, hold_open_shift(state.shifts));
  sync::register_sync_routes(router, state.core, push_hooks(state.products));
  sync::register_sync_run_routes(router, state.core, state.sync_runner);
  return router;
}

}  // namespace zelmor::app
