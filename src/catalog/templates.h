// The built-in catalogue templates (one ready-made product list per business type): finding
// and reading a template, the list the till page shows, and the import that copies one
// template's products into the catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "api/ui_files.h"
#include "catalog/product_cache.h"
#include "storage/catalog_store.h"
#include "wire/catalog_records.h"
#include "wire/template_records.h"

namespace zelmor::catalog {

// The embedded template file named `file_name` ("\" read as "/"; exact, case-sensitive), or
// null.
const api::UiFile* catalog_template_file(std::string_view file_name);

// The template of `key`: the key keeps only its ASCII letters and digits (case kept), the file
// is that text + ".json", read as one GiroCatalog. None when there is no such file or it does
// not decode; the decoding error is dropped. Parses the file at every call.
std::optional<wire::GiroCatalog> load_catalog_template(std::string_view key);

// One element of the GET /api/catalogs answer.
struct CatalogListEntry {
  int64_t count = 0;  // products in the template
  std::string desc;
  std::string emoji;
  std::string key;  // the template's own `key` field
  std::string label;
};

// Orders entries by `label` as byte strings (unsigned; a prefix first), keeping the order of
// equal labels.
void sort_by_label(std::vector<CatalogListEntry>& entries);

// One entry per embedded ".json" file that loads, in sort_by_label order, as a JSON array of
// {count, desc, emoji, key, label}.
std::string catalog_list_json();

// GET /api/catalogs: catalog_list_json(). Never fails.
api::Reply handle_list_catalogs();

// The fields an imported product is written with (create_catalog_item adds ids, sku, number and
// stamp): the name trimmed (Unicode white space; an empty result kept), the category as given
// (empty: none), a negative price as 0, the emoji as given, `sold_by` through
// normalize_sold_by, both flags; no cost, barcode, reference, presentation or purchase unit.
storage::CatalogItemRow imported_item_fields(const wire::CatalogProduct& product);

// POST /api/catalogs/import: {"imported","label","skipped"}. Each template product whose name,
// fully lower-cased, equals the lower-cased name of a cached item (any item, discontinued ones
// included) is skipped; every other becomes a catalogue item (create_catalog_item: ids, sku,
// automatic number when the stored configuration has it on, change-log entry, category added)
// with no stock, cost, barcode or components. 404 "catálogo no existe" when the key names no
// template (nothing locked, nothing written); 500 with the storage debug text when an insert
// fails, the items written before it staying (the failing one leaves nothing) and reaching
// the product cache.
api::Reply handle_import_catalog(api::CoreState& core, ProductCache& cache,
                                 const wire::ImportReq& req);

// Attaches GET /api/catalogs and POST /api/catalogs/import; each keeps its own references.
void register_template_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                              std::shared_ptr<ProductCache> cache);

}  // namespace zelmor::catalog
