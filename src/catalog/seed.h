// The catalogue's part of start-up: the candy-shop demo catalogue a named candy shop starts
// with.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalog/catalog_item.h"
#include "storage/database.h"

namespace zelmor::catalog {

// The eight items of the candy-shop demo catalogue.
std::vector<CatalogItem> demo_catalog();

// Into an empty catalogue only: the demo catalogue when the business is named and its type is
// exactly "dulceria", nothing otherwise; then the line "catálogo sembrado (<n> productos)".
// Returns the failed insert's error.
storage::Result<void> seed_demo_catalog(storage::Database& db,
                                        const std::optional<std::string>& business_name,
                                        const std::optional<std::string>& business_giro,
                                        std::ostream& out);

}  // namespace zelmor::catalog
