// A generated shop catalogue in a database a benchmark serves, with a signed-in administrator.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/ids.h"
#include "api/session_auth.h"
#include "api/write_scope.h"
#include "inventory/stock_writer.h"
#include "storage/catalog_store.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"

namespace zelmor::bench {

// The administrator's session token.
inline constexpr std::string_view kToken = "bench-token";

// `n` items like a shop's: categories, barcodes, costs, one restock movement each; every
// tenth a recipe of two components, every fifth with an expiry lot.
inline void generate_catalog(api::CoreState& core, int n) {
  // One write scope spans the items, their stock and the administrator; the single commit comes
  // after the loop, so a failure that exits midway never reaches it.
  api::WriteScope w(core);
  if (!w.begin()) std::exit(1);
  storage::Database* db = &w.db();
  const std::string tenant = api::id_text(api::kTenantId);
  const std::string store = api::id_text(core.default_store_id);
  api::IdContext& ids = w.ids();
  std::vector<std::string> variants;
  for (int i = 0; i < n; ++i) {
    storage::CatalogItemRow row;
    row.id = api::id_text(api::next_id(ids));
    // Kept as a RecordId as well as text: the row stores the text, while the stock movement below
    // takes the id itself.
    api::RecordId product_id = api::next_id(ids);
    row.product_id = api::id_text(product_id);
    row.sku = "P-" + std::to_string(i);
    // Numbers run down as seq_no runs up: with n = 2000 the first item is number 2000 and the last
    // number 1.
    row.name = "Producto de prueba número " + std::to_string(n - i);
    row.category = "Categoría " + std::to_string(i % 40);
    row.barcode = std::to_string(7'500'000'000'000 + i);
    row.price_minor = 1000 + i % 9000;
    row.cost_minor = 700 + i % 5000;
    row.sold_by = i % 7 == 0 ? "weight" : "piece";
    row.seq_no = i + 1;
    if (!storage::insert_catalog_item(*db, row, tenant, "0000000000000001-0000")) std::exit(1);
    if (!inventory::record_inventory_movement(w, product_id, core.default_store_id, 100'000,
                                              storage::MovementReason::kRestock)) {
      std::exit(1);
    }
    if (i % 5 == 0) {
      (void)storage::insert_product_lot(*db, "lot-" + row.id, tenant, "h", row.product_id, store,
                                        5000, 1'900'000'000'000 + i, 1, "alta");
    }
    // The first recipe is i = 9, when variants already holds nine ids, so both lookups are in
    // range and pick items 8 and 7. Recipes fall only on indexes ending in 9, so no component is
    // itself a recipe, and none gets the lot above.
    if (i % 10 == 9) {
      const storage::NewComponent parts[] = {{variants[variants.size() - 1], 500, false},
                                             {variants[variants.size() - 2], 1000, true}};
      (void)storage::replace_components(*db, row.id, parts, tenant, "h");
    }
    // Added last, so that a recipe never finds its own id among its components.
    variants.push_back(row.id);
  }
  // The session is stored under session_key(kToken), while clients send kToken itself as the
  // bearer token.
  storage::UserRow admin{"bench-admin", "Admin", "admin", "sin-pin", "admin", true};
  (void)storage::insert_user(*db, admin, tenant, "h", 1);
  (void)storage::insert_session(*db, api::session_key(kToken), admin.id, 1, 4'000'000'000'000);
  if (!w.commit()) std::exit(1);
  // Runs only once the commit has succeeded; db comes from w, which is still in scope here.
  api::note_outside_user_write(core, *db);
}

}  // namespace zelmor::bench
