// The catalogue's part of start-up: the candy-shop demo catalogue a named candy shop starts
// with, and its opening stock.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/core_state.h"
#include "api/error.h"
#include "catalog/catalog_item.h"

namespace zelmor::catalog {

// The eight items of the candy-shop demo catalogue.
std::vector<CatalogItem> demo_catalog();

// Into an empty catalogue only: the demo catalogue when the business is named and its type is
// exactly "dulceria", nothing otherwise. One write scope holds it all: each item with its
// product change record, and 100 units of each at the default store through the ledger's one
// writer (movements with their change records), so what a new database starts with reaches
// other nodes like any other write, and a node whose catalogue arrived by sync seeds nothing.
// Then the line "catálogo sembrado (<n> productos)" and, when stock was seeded,
// "stock sembrado: <db_path>". Answers the failure of any step; nothing of it then stays.
api::ApiResult<void> seed_demo_catalog(api::CoreState& core,
                                       const std::optional<std::string>& business_name,
                                       const std::optional<std::string>& business_giro,
                                       std::string_view db_path, std::ostream& out);

}  // namespace zelmor::catalog
