// Storage operations on the catalogue: sellable items, the managed category list and the bills
// of materials of packages and recipes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"

namespace zelmor::storage {

// One entry of a bill of materials as given to `replace_components`.
struct NewComponent {
  std::string component_variant_id;
  int64_t qty_milli = 0;  // per one unit of the parent
  bool per_line = false;  // taken once per sale line, whatever the quantity sold
};

// One `catalog_item` row as stored, fields in column order. `id` is the variant id that sale
// lines, components and promotions refer to; `product_id` keys the stock ledger and batches.
// The tenant, clock stamp, row version and deletion mark are never read back.
struct CatalogItemRow {
  std::string id;
  std::string product_id;
  std::string sku;
  std::string name;
  std::optional<std::string> category;  // category name, free text
  std::optional<std::string> barcode;
  int64_t price_minor = 0;  // tax included
  std::optional<std::string> emoji;
  std::string sold_by = "piece";  // "piece", "weight", "volume" or "box"
  int64_t cost_minor = 0;
  std::optional<std::string> reference;  // the shop's own searchable code
  bool discontinued = false;
  std::optional<int64_t> seq_no;  // automatic product number
  bool is_package = false;
  bool is_supply = false;
  std::optional<int64_t> expires_ms;  // item-level expiry
  bool track_stock = true;
  std::optional<std::string> presentacion_de;  // variant id of the bulk base item
  std::optional<std::string> compra_unidad;    // purchase unit name
  int64_t compra_contenido_milli = 0;          // 0: bought in the unit of sale
  // No column: the item's bill of materials as its change record carries it (the change
  // record's writer reads it); none when not read, and a receiver then keeps its own.
  std::optional<std::vector<NewComponent>> components;
};

// The fields a product update may change, in the order the update takes them. `product_id`,
// `sku`, `discontinued`, `seq_no` and the tenant are not among them: an update never moves an
// item's stock key or number.
struct CatalogItemUpdate {
  std::string name;
  int64_t price_minor = 0;
  std::optional<std::string> category;
  std::optional<std::string> barcode;
  std::optional<std::string> emoji;
  std::string sold_by = "piece";
  int64_t cost_minor = 0;
  std::optional<std::string> reference;
  bool is_package = false;
  bool is_supply = false;
  std::optional<int64_t> expires_ms;
  bool track_stock = true;
  std::optional<std::string> presentacion_de;
  std::optional<std::string> compra_unidad;
  int64_t compra_contenido_milli = 0;
};

struct CategoryRow {
  std::string id;
  std::string name;
};

// One component of a parent as read back. `name` and `sold_by` come from the component's
// catalogue row (soft-deleted or not); without one they are "(?)" and "piece".
struct ComponentRow {
  std::string component_variant_id;
  std::string name;
  std::string sold_by;
  int64_t qty_milli = 0;
  bool per_line = false;
};

// How many live component rows a parent has.
struct ComponentCountRow {
  std::string parent_variant_id;
  int64_t count = 0;
};

// One live parent that uses a given component.
struct ComponentParentRow {
  std::string parent_variant_id;
  std::string product_id;  // the parent's
  std::string name;        // the parent's; "(?)" if NULL
  std::optional<std::string> emoji;
  int64_t qty_milli = 0;  // per one parent unit
};

// Every operation runs one statement in autocommit, except `replace_components` (one deferred
// transaction). Lists are ordered by text in byte order (upper case before lower case, accented
// letters after ASCII), equal keys in insertion order. A column of the wrong storage class, or a
// NULL where a value is required, fails the whole call with the column-type error.

// The live item with that id; none for an unknown or soft-deleted id.
Result<std::optional<CatalogItemRow>> get_catalog_item(Database& db, std::string_view id);

// Every live item by name.
Result<std::vector<CatalogItemRow>> list_catalog(Database& db);

// The rows of list_catalog in insertion order (a stable sort by name gives list_catalog's),
// handed one at a time to `visit` instead of being gathered (a whole catalogue is megabytes):
// each is read into the one row value `visit` is given every time, which may move out what it
// keeps. A row that does not read stops the walk with its error, after `visit` has seen the
// rows before it.
Result<void> visit_catalog(Database& db, const std::function<void(CatalogItemRow&)>& visit);

// The live items that are presentations of the base variant, by name.
Result<std::vector<CatalogItemRow>> list_presentations(Database& db, std::string_view base_id);

// Number of live items.
Result<int64_t> count_catalog(Database& db);

// The highest row number of the item table: at least the number of items, live or not, read
// without counting them.
Result<int64_t> catalog_row_bound(Database& db);

// Whether there is any live item (stops at the first: no count of the catalogue).
Result<bool> any_catalog_item(Database& db);

// The next automatic product number: the highest `seq_no` of all items, soft-deleted ones
// included, plus one (1 when no item has a number), so a number is never handed out twice.
// Fails with a conversion error when the highest number is already the largest integer.
Result<int64_t> get_max_seq_no(Database& db);

// Inserts the item with the caller's tenant and clock stamp; `row_version` starts at 1. An id
// already present, live or soft-deleted, fails with the primary-key constraint error (1555).
Result<void> insert_catalog_item(Database& db, const CatalogItemRow& item,
                                 std::string_view tenant_id, std::string_view hlc);

// Overwrites the editable fields of the live item, stores the stamp and bumps `row_version`.
// False (nothing written) for an unknown or soft-deleted id.
Result<bool> update_catalog_item(Database& db, std::string_view id, const CatalogItemUpdate& fields,
                                 std::string_view hlc);

// Set one flag of the live item, store the stamp and bump `row_version`; false for an unknown
// or soft-deleted id.
Result<bool> set_is_package(Database& db, std::string_view id, bool is_package,
                            std::string_view hlc);
Result<bool> set_discontinued(Database& db, std::string_view id, bool discontinued,
                              std::string_view hlc);
// Stores the stamp of an edit that changed only what hangs from the live item (its bill of
// materials) and bumps `row_version`; false for an unknown or soft-deleted id.
Result<bool> stamp_catalog_item(Database& db, std::string_view id, std::string_view hlc);

// Live categories by name.
Result<std::vector<CategoryRow>> list_categories(Database& db);

// Adds a category by name (names are unique and case-sensitive). No row of that name: inserts
// it, true. A soft-deleted row of that name: revives it under its old id, tenant and stamp with
// `row_version` plus one, true (the given id and stamp go unused). A live row of that name:
// nothing changes, false. An id taken under another name fails with 1555.
Result<bool> add_category(Database& db, std::string_view id, std::string_view name,
                          std::string_view tenant_id, std::string_view hlc);

// Soft-deletes the live category at `now_ms` (stamp unchanged); false when none is live.
Result<bool> delete_category(Database& db, std::string_view id, int64_t now_ms);

// The live component rows of the parent, in the order `replace_components` was given them.
// Soft-deleted component items still show their name.
Result<std::vector<ComponentRow>> list_components(Database& db, std::string_view parent_id);

// The number of rows `list_components` gives, for every parent that has any, in one
// statement; by parent id. Parents without rows are absent.
Result<std::vector<ComponentCountRow>> count_components_by_parent(Database& db);

// The live parents whose live component rows use the component, by the parent's name.
Result<std::vector<ComponentParentRow>> list_component_parents(Database& db,
                                                               std::string_view component_id);

// Replaces the parent's bill of materials in one deferred transaction: every row of the parent
// goes (soft-deleted ones too), then each entry is inserted in the given order under the id
// "<parent>_<component>" with the one stamp, skipping entries with `qty_milli` <= 0 and entries
// naming the parent itself. An empty list, or one whose entries are all skipped, leaves the
// parent without components. A component named twice fails with 1555 and the parent keeps the
// rows it had. Inside a caller's open transaction it joins that one; a failure then leaves the
// statements run so far to the caller, who must roll back.
Result<void> replace_components(Database& db, std::string_view parent_id,
                                std::span<const NewComponent> components,
                                std::string_view tenant_id, std::string_view hlc);

}  // namespace zelmor::storage
