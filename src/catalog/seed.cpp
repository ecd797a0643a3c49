// The demo catalogue and its seeding.
#include "catalog/seed.h"

#include <utility>

#include "api/hlc.h"
#include "api/ids.h"
#include "storage/catalog_store.h"

namespace zelmor::catalog {

using api::fixed_id;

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

storage::Result<void> seed_demo_catalog(storage::Database& db,
                                        const std::optional<std::string>& business_name,
                                        const std::optional<std::string>& business_giro,
                                        std::ostream& out) {
  if (storage::count_catalog(db).value_or(0) != 0) return {};
  std::vector<CatalogItem> seed;
  if (business_name && business_giro == "dulceria") seed = demo_catalog();
  const std::string tenant = api::id_text(api::kTenantId);
  const std::string seed_hlc = api::format_hlc(1, 0);
  for (const CatalogItem& item : seed) {
    auto r = storage::insert_catalog_item(db, product_to_row(item), tenant, seed_hlc);
    if (!r) return std::unexpected(std::move(r.error()));
  }
  out << "catálogo sembrado (" << storage::count_catalog(db).value_or(0) << " productos)\n"
      << std::flush;
  return {};
}

}  // namespace zelmor::catalog
