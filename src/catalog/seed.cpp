// The demo catalogue and its seeding.
#include "catalog/seed.h"

#include <utility>

#include "api/hlc.h"
#include "api/ids.h"
#include "api/write_scope.h"
#include "inventory/stock_writer.h"
#include "storage/catalog_store.h"
#include "sync/change_records.h"

namespace zelmor::catalog {

using api::fixed_id;

// Builds the list afresh on each call from a constant table. Fields the table lacks keep the
// defaults of `CatalogItem`.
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
    // Both ids come from the row's position alone: the first row gets (101, 1) and (201, 51), the
    // eighth (108, 8) and (208, 58). Inserting or reordering rows therefore shifts the ids of the
    // rows after them.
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

api::ApiResult<void> seed_demo_catalog(api::CoreState& core,
                                       const std::optional<std::string>& business_name,
                                       const std::optional<std::string>& business_giro,
                                       std::string_view db_path, std::ostream& out) {
  // In thousandths of a unit: 100'000 is 100 units.
  constexpr int64_t kOpeningStock = 100'000;
  // Kept outside the lambda so that the report after the write can tell a skipped seeding (-1)
  // from an empty catalogue that was given no items (0).
  int64_t seeded = -1;  // none: the catalogue was not empty
  auto done = api::run_write(core, [&](api::WriteScope& w) -> api::ApiResult<void> {
    auto any = storage::any_catalog_item(w.db());
    if (!any) return api::storage_failure(any.error());
    // Success with `seeded` still -1, so nothing is written or printed.
    if (*any) return {};
    std::vector<CatalogItem> seed;
    // An unset `business_giro` compares unequal, so it leaves `seed` empty; a name that is set but
    // empty still counts as named.
    if (business_name && business_giro == "dulceria") seed = demo_catalog();
    const std::string tenant = api::id_text(api::kTenantId);
    for (const CatalogItem& item : seed) {
      const storage::CatalogItemRow row = product_to_row(item);
      // One stamp per item, shared by the row and its change record so that the two agree.
      const api::ClockStamp stamp = w.tick();
      if (auto r = storage::insert_catalog_item(w.db(), row, tenant, w.row_stamp(stamp)); !r) {
        return api::storage_failure(r.error());
      }
      if (auto r = sync::record_product_change(w, row, stamp); !r) return r;
      // Stock is booked under the product id, not the item's own `id`.
      auto moved = inventory::record_inventory_movement(w, item.product_id, core.default_store_id,
                                                        kOpeningStock,
                                                        storage::MovementReason::kRestock);
      if (!moved) return std::unexpected(std::move(moved.error()));
    }
    seeded = static_cast<int64_t>(seed.size());
    return {};
  });
  // Checked before `seeded`, which may already be set when the write as a whole fails; nothing is
  // announced then.
  if (!done) return done;
  if (seeded < 0) return {};
  // Also printed for zero products; only the stock line needs at least one.
  out << "catálogo sembrado (" << seeded << " productos)\n";
  if (seeded > 0) out << "stock sembrado: " << db_path << "\n";
  out << std::flush;
  return {};
}

}  // namespace zelmor::catalog
