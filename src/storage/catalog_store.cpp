// Catalogue items, categories and bills of materials on SQLite: one statement per operation,
// the replacement of a bill of materials in one transaction.
#include "storage/catalog_store.h"

#include <limits>
#include <utility>

namespace zelmor::storage {
namespace {

#define ZELMOR_CATALOG_COLUMNS                                                         \
  "SELECT id, product_id, sku, name, category, barcode, price_minor, emoji, sold_by, " \
  "cost_minor, reference, discontinued, seq_no, is_package, is_supply, expires_ms, "   \
  "track_stock, presentacion_de, compra_unidad, compra_contenido_milli "

constexpr std::string_view kGetCatalogItem =
    ZELMOR_CATALOG_COLUMNS "FROM catalog_item WHERE id = ?1 AND deleted_at IS NULL";
// Equal names keep insertion order (rowid) so the cache and the till list never reshuffle.
constexpr std::string_view kListCatalog =
    ZELMOR_CATALOG_COLUMNS "FROM catalog_item WHERE deleted_at IS NULL ORDER BY name, rowid";
// The scan's own order: no sorter copies every row of the catalogue.
constexpr std::string_view kWalkCatalog =
    ZELMOR_CATALOG_COLUMNS "FROM catalog_item WHERE deleted_at IS NULL ORDER BY rowid";
constexpr std::string_view kListPresentations = ZELMOR_CATALOG_COLUMNS
    "FROM catalog_item WHERE presentacion_de = ?1 AND deleted_at IS NULL ORDER BY name, rowid";

#undef ZELMOR_CATALOG_COLUMNS

// Texts are assigned into the row's own, so a walk that refills one row allocates only for a
// text longer than the row held before.
Result<void> read_catalog_item_into(const Statement& st, CatalogItemRow& row) {
  RowReader r(st);
  r.text(row.id);
  r.text(row.product_id);
  r.text(row.sku);
  r.text(row.name);
  r.opt_text(row.category);
  r.opt_text(row.barcode);
  row.price_minor = r.i64();
  r.opt_text(row.emoji);
  r.text(row.sold_by);
  row.cost_minor = r.i64();
  r.opt_text(row.reference);
  row.discontinued = r.flag();
  row.seq_no = r.opt_i64();
  row.is_package = r.flag();
  row.is_supply = r.flag();
  row.expires_ms = r.opt_i64();
  row.track_stock = r.flag();
  r.opt_text(row.presentacion_de);
  r.opt_text(row.compra_unidad);
  row.compra_contenido_milli = r.i64();
  return r.finish();
}

Result<CatalogItemRow> read_catalog_item(const Statement& st) {
  CatalogItemRow row;
  if (auto read = read_catalog_item_into(st, row); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return row;
}

Result<bool> changed_any(Result<int64_t> changed) {
  if (!changed) return std::unexpected(std::move(changed.error()));
  return *changed > 0;
}

}  // namespace

Result<std::optional<CatalogItemRow>> get_catalog_item(Database& db, std::string_view id) {
  return query_optional<CatalogItemRow>(db, kGetCatalogItem, read_catalog_item, id);
}

Result<std::vector<CatalogItemRow>> list_catalog(Database& db) {
  return query_all<CatalogItemRow>(db, kListCatalog, read_catalog_item);
}

Result<void> visit_catalog(Database& db, const std::function<void(CatalogItemRow&)>& visit) {
  auto st = Statement::prepare(db, kWalkCatalog);
  if (!st) return std::unexpected(std::move(st.error()));
  CatalogItemRow row;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (auto read = read_catalog_item_into(*st, row); !read) {
      return std::unexpected(std::move(read.error()));
    }
    visit(row);
  }
}

Result<std::vector<CatalogItemRow>> list_presentations(Database& db, std::string_view base_id) {
  return query_all<CatalogItemRow>(db, kListPresentations, read_catalog_item, base_id);
}

Result<int64_t> count_catalog(Database& db) {
  return query_i64(db, "SELECT COUNT(*) FROM catalog_item WHERE deleted_at IS NULL");
}

Result<int64_t> catalog_row_bound(Database& db) {
  return query_i64(db, "SELECT COALESCE(MAX(rowid), 0) FROM catalog_item");
}

Result<bool> any_catalog_item(Database& db) {
  auto any = query_i64(db, "SELECT EXISTS (SELECT 1 FROM catalog_item WHERE deleted_at IS NULL)");
  if (!any) return std::unexpected(std::move(any.error()));
  return *any != 0;
}

Result<int64_t> get_max_seq_no(Database& db) {
  // Soft-deleted rows count on purpose: their numbers stay taken.
  auto max = query_i64(db, "SELECT COALESCE(MAX(seq_no), 0) FROM catalog_item");
  if (!max) return max;
  if (*max == std::numeric_limits<int64_t>::max()) {
    return std::unexpected(StorageError::binding(SqliteErrorKind::kFromSqlConversionFailure,
                                                 "seq_no: no number left above the highest"));
  }
  return *max + 1;
}

Result<void> insert_catalog_item(Database& db, const CatalogItemRow& item,
                                 std::string_view tenant_id, std::string_view hlc) {
  // No conflict clause: a repeated id must fail rather than overwrite another item.
  auto r = execute(
      db,
      "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name, category, barcode, "
      "price_minor, emoji, sold_by, cost_minor, reference, discontinued, seq_no, is_package, "
      "is_supply, expires_ms, track_stock, presentacion_de, compra_unidad, "
      "compra_contenido_milli) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
      "?19, ?20, ?21, ?22)",
      item.id, item.product_id, tenant_id, hlc, item.sku, item.name, item.category, item.barcode,
      item.price_minor, item.emoji, item.sold_by, item.cost_minor, item.reference,
      item.discontinued, item.seq_no, item.is_package, item.is_supply, item.expires_ms,
      item.track_stock, item.presentacion_de, item.compra_unidad, item.compra_contenido_milli);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<bool> update_catalog_item(Database& db, std::string_view id, const CatalogItemUpdate& f,
                                 std::string_view hlc) {
  // The stamp is ?14, between `track_stock` and `presentacion_de`, while it comes last among
  // the arguments: the binds follow the numbers, not the argument order.
  return changed_any(
      execute(db,
              "UPDATE catalog_item SET name = ?2, price_minor = ?3, category = ?4, barcode = ?5, "
              "emoji = ?6, sold_by = ?7, cost_minor = ?8, reference = ?9, is_package = ?10, "
              "is_supply = ?11, expires_ms = ?12, track_stock = ?13, presentacion_de = ?15, "
              "compra_unidad = ?16, compra_contenido_milli = ?17, hlc = ?14, "
              "row_version = row_version + 1 WHERE id = ?1 AND deleted_at IS NULL",
              id, f.name, f.price_minor, f.category, f.barcode, f.emoji, f.sold_by, f.cost_minor,
              f.reference, f.is_package, f.is_supply, f.expires_ms, f.track_stock, hlc,
              f.presentacion_de, f.compra_unidad, f.compra_contenido_milli));
}

Result<bool> set_is_package(Database& db, std::string_view id, bool is_package,
                            std::string_view hlc) {
  return changed_any(execute(db,
                             "UPDATE catalog_item SET is_package = ?2, hlc = ?3, "
                             "row_version = row_version + 1 WHERE id = ?1 AND deleted_at IS NULL",
                             id, is_package, hlc));
}

Result<bool> stamp_catalog_item(Database& db, std::string_view id, std::string_view hlc) {
  return changed_any(execute(db,
                             "UPDATE catalog_item SET hlc = ?2, row_version = row_version + 1 "
                             "WHERE id = ?1 AND deleted_at IS NULL",
                             id, hlc));
}

Result<bool> set_discontinued(Database& db, std::string_view id, bool discontinued,
                              std::string_view hlc) {
  return changed_any(execute(db,
                             "UPDATE catalog_item SET discontinued = ?2, hlc = ?3, "
                             "row_version = row_version + 1 WHERE id = ?1 AND deleted_at IS NULL",
                             id, discontinued, hlc));
}

Result<std::vector<CategoryRow>> list_categories(Database& db) {
  // Names are unique, so the order is total without a tie-break.
  return query_all<CategoryRow>(
      db, "SELECT id, name FROM category WHERE deleted_at IS NULL ORDER BY name",
      [](const Statement& st) {
        RowReader r(st);
        CategoryRow row;
        row.id = r.text();
        row.name = r.text();
        return r.finish(std::move(row));
      });
}

Result<bool> add_category(Database& db, std::string_view id, std::string_view name,
                          std::string_view tenant_id, std::string_view hlc) {
  // The upsert's WHERE makes a live row of that name a no-op (zero changes), so the changed
  // count tells "inserted or revived" from "already there".
  return changed_any(execute(db,
                             "INSERT INTO category (id, tenant_id, hlc, name) "
                             "VALUES (?1, ?2, ?3, ?4) "
                             "ON CONFLICT(name) DO UPDATE SET deleted_at = NULL, "
                             "row_version = row_version + 1 WHERE deleted_at IS NOT NULL",
                             id, tenant_id, hlc, name));
}

Result<bool> delete_category(Database& db, std::string_view id, int64_t now_ms) {
  return changed_any(execute(db,
                             "UPDATE category SET deleted_at = ?2, row_version = row_version + 1 "
                             "WHERE id = ?1 AND deleted_at IS NULL",
                             id, now_ms));
}

Result<std::vector<ComponentRow>> list_components(Database& db, std::string_view parent_id) {
  // ORDER BY pc.rowid states the insertion order (the order of the list last given to
  // replace_components) instead of leaving it to the query plan of the join.
  return query_all<ComponentRow>(
      db,
      "SELECT pc.component_variant_id, ci.name, ci.sold_by, pc.qty_milli, pc.per_line "
      "FROM product_component pc "
      "LEFT JOIN catalog_item ci ON ci.id = pc.component_variant_id "
      "WHERE pc.parent_variant_id = ?1 AND pc.deleted_at IS NULL ORDER BY pc.rowid",
      [](const Statement& st) {
        RowReader r(st);
        ComponentRow row;
        row.component_variant_id = r.text();
        row.name = r.opt_text().value_or("(?)");
        row.sold_by = r.opt_text().value_or("piece");
        row.qty_milli = r.i64();
        row.per_line = r.flag();
        return r.finish(std::move(row));
      },
      parent_id);
}

Result<std::vector<ComponentCountRow>> count_components_by_parent(Database& db) {
  // The left join of list_components yields one row per component row, so a plain count of
  // the live component rows gives the same number.
  return query_all<ComponentCountRow>(
      db,
      "SELECT parent_variant_id, COUNT(*) FROM product_component WHERE deleted_at IS NULL "
      "GROUP BY parent_variant_id ORDER BY parent_variant_id",
      [](const Statement& st) {
        RowReader r(st);
        ComponentCountRow row;
        row.parent_variant_id = r.text();
        row.count = r.i64();
        return r.finish(std::move(row));
      });
}

Result<std::vector<ComponentParentRow>> list_component_parents(Database& db,
                                                               std::string_view component_id) {
  return query_all<ComponentParentRow>(
      db,
      "SELECT pc.parent_variant_id, ci.product_id, ci.name, ci.emoji, pc.qty_milli "
      "FROM product_component pc "
      "JOIN catalog_item ci ON ci.id = pc.parent_variant_id "
      "WHERE pc.component_variant_id = ?1 AND pc.deleted_at IS NULL AND ci.deleted_at IS NULL "
      "ORDER BY ci.name, pc.rowid",
      [](const Statement& st) {
        RowReader r(st);
        ComponentParentRow row;
        row.parent_variant_id = r.text();
        row.product_id = r.text();
        row.name = r.opt_text().value_or("(?)");
        row.emoji = r.opt_text();
        row.qty_milli = r.i64();
        return r.finish(std::move(row));
      },
      component_id);
}

Result<void> replace_components(Database& db, std::string_view parent_id,
                                std::span<const NewComponent> components,
                                std::string_view tenant_id, std::string_view hlc) {
  // The delete and the inserts stand or fall together: a failing insert (a component named
  // twice clashes on the composed id) drops the transaction, and with it the delete, so the
  // parent keeps its previous bill of materials.
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));

  auto cleared =
      execute(db, "DELETE FROM product_component WHERE parent_variant_id = ?1", parent_id);
  if (!cleared) return std::unexpected(std::move(cleared.error()));

  for (const NewComponent& c : components) {
    // A zero quantity means nothing, and an item made of itself would recurse at sale time.
    if (c.qty_milli <= 0 || c.component_variant_id == parent_id) continue;
    std::string id;
    id.reserve(parent_id.size() + 1 + c.component_variant_id.size());
    id.append(parent_id).append("_").append(c.component_variant_id);
    auto r =
        execute(db,
                "INSERT INTO product_component (id, tenant_id, hlc, parent_variant_id, "
                "component_variant_id, qty_milli, per_line) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                id, tenant_id, hlc, parent_id, c.component_variant_id, c.qty_milli, c.per_line);
    if (!r) return std::unexpected(std::move(r.error()));
  }

  return tx->commit();
}

}  // namespace zelmor::storage
