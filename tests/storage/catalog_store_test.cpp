// Catalogue items, categories and bills of materials against real database files.
#include "storage/catalog_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/migrated_db.h"

namespace zelmor::storage {
namespace {

using zelmor::testing::TempDir;

// The extended code, which is the general constraint code 19 in the low byte plus 6 * 256.
// Comparing the extended code tells a taken primary key from other constraint failures, such as a
// unique index, that share the 19.
constexpr int kPrimaryKeyConstraint = 1555;  // SQLITE_CONSTRAINT_PRIMARYKEY

// A list by value, so a range-for over it owns what it walks.
template <typename T>
T listed(Result<T> r) {
  // A failed read is recorded as a test failure and then gives an empty list, so the caller's loop
  // still has something to walk and the test goes on to its other checks.
  EXPECT_TRUE(r) << r.error().debug_text();
  return r ? std::move(*r) : T{};
}

// The quotes keep an absent value apart from a text: null is missing, '' is an empty text and
// 'null' is the word itself.
std::string opt(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "null"; }
std::string opt(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "null"; }

// Every field in one line, so a mismatch shows which field moved.
std::string describe(const CatalogItemRow& r) {
  // The row comparisons in these tests go through this text, so a field added to the row but not
  // here would go unchecked. The tenant, stamp and version are not part of the row and are read by
  // SQL instead.
  return r.id + " " + r.product_id + " " + r.sku + " " + r.name + " cat=" + opt(r.category) +
         " bar=" + opt(r.barcode) + " price=" + std::to_string(r.price_minor) +
         " emoji=" + opt(r.emoji) + " by=" + r.sold_by + " cost=" + std::to_string(r.cost_minor) +
         " ref=" + opt(r.reference) + " disc=" + std::to_string(r.discontinued) +
         " seq=" + opt(r.seq_no) + " pkg=" + std::to_string(r.is_package) +
         " sup=" + std::to_string(r.is_supply) + " exp=" + opt(r.expires_ms) +
         " track=" + std::to_string(r.track_stock) + " pres=" + opt(r.presentacion_de) +
         " unit=" + opt(r.compra_unidad) + " cont=" + std::to_string(r.compra_contenido_milli);
}

// Fills in the identifying fields and the name and leaves the rest at the struct's defaults. The
// "p-" prefix matters beyond this function: the test of component parents expects "p-p2" as a
// product id.
CatalogItemRow item(const std::string& id, const std::string& name) {
  CatalogItemRow r;
  r.id = id;
  r.product_id = "p-" + id;
  r.sku = "SKU-" + id;
  r.name = name;
  return r;
}

// A row whose every field differs from the defaults and from every other field.
CatalogItemRow full_item(const std::string& id) {
  CatalogItemRow r = item(id, "Refresco cola 600 ml");
  r.category = "Bebidas";
  r.barcode = "7501055300075";
  r.price_minor = 1850;
  r.emoji = "🥤";
  r.sold_by = "box";
  r.cost_minor = 1210;
  r.reference = "R-17";
  r.discontinued = true;
  r.seq_no = 42;
  r.is_package = true;
  r.is_supply = true;
  r.expires_ms = 1'767'225'600'000;
  r.track_stock = false;
  r.presentacion_de = "base-1";
  r.compra_unidad = "caja";
  r.compra_contenido_milli = 24000;
  return r;
}

// Runs the store's functions against a database and checks them from two sides: through the
// store's own reads, and through plain SQL for what those reads leave out, such as stamps,
// versions and soft-deleted rows. Soft deletion and damaged values are set up with SQL updates, so
// a test can reach states that the store's writes do not produce. Tests that loop over cases on
// one table empty it first, unless the cases build on each other.
class CatalogStore : public zelmor::testing::MigratedDb {
 protected:


  // An ASSERT in a helper returns from the helper, not from the test, so after a failed insert the
  // test is marked as failed but carries on with the row missing.
  void add(const CatalogItemRow& r, const std::string& hlc = "h0") {
    auto done = insert_catalog_item(db(), r, "tenant", hlc);
    ASSERT_TRUE(done) << r.id << ": " << done.error().debug_text();
  }

  // Reads a single text column, so the callers join several columns with ||. In SQL one NULL makes
  // the whole joined text NULL, which is why they ask for "deleted_at IS NULL", a 0 or 1, and not
  // for the column itself.
  std::string text(const std::string& sql) {
    return query_one<std::string>(db(), sql, [](const Statement& s) { return s.column_text(0); })
        .value();
  }
  int64_t num(const std::string& sql) { return query_i64(db(), sql).value(); }

  // Keeps the order in which the store lists the components, since that order is part of what the
  // tests compare.
  std::vector<std::string> component_ids(const std::string& parent) {
    std::vector<std::string> ids;
    for (const auto& c : listed(list_components(db(), parent)))
      ids.push_back(c.component_variant_id);
    return ids;
  }

};

TEST_F(CatalogStore, InsertedItemsReadBackFieldForField) {
  const CatalogItemRow kRows[] = {full_item("full"), item("bare", "Chicle")};
  for (const auto& row : kRows) {
    add(row, "0000018bcfe56800-0003");
    auto got = get_catalog_item(db(), row.id);
    // Two separate questions: the outer test is whether the read succeeded, the inner one whether
    // a row was found.
    ASSERT_TRUE(got && *got) << row.id;
    EXPECT_EQ(describe(**got), describe(row));
    // These columns are not in the returned row. A new item starts at version 1 and is live.
    EXPECT_EQ(text("SELECT tenant_id || ' ' || hlc || ' ' || row_version || ' ' || "
                   "(deleted_at IS NULL) FROM catalog_item WHERE id = '" +
                   row.id + "'"),
              "tenant 0000018bcfe56800-0003 1 1");
  }
  // Absent optional fields are stored as NULL, not as empty texts or zeros.
  EXPECT_EQ(num("SELECT COUNT(*) FROM catalog_item WHERE id = 'bare' AND category IS NULL AND "
                "barcode IS NULL AND emoji IS NULL AND reference IS NULL AND seq_no IS NULL AND "
                "expires_ms IS NULL AND presentacion_de IS NULL AND compra_unidad IS NULL"),
            1);
}

TEST_F(CatalogStore, ReadsLeaveSoftDeletedItemsOut) {
  add(item("a", "Arroz"));
  add(item("b", "Frijol"));
  add(item("c", "Sal"));
  exec("UPDATE catalog_item SET deleted_at = 5 WHERE id = 'b'");

  // A soft-deleted, an unknown and an empty id give the same answer: the read succeeds and holds
  // no item. Absence is not an error here.
  for (const char* id : {"b", "unknown", ""}) {
    auto got = get_catalog_item(db(), id);
    ASSERT_TRUE(got) << id;
    EXPECT_FALSE(got->has_value()) << id;
  }
  EXPECT_EQ(count_catalog(db()).value(), 2);
  std::vector<std::string> ids;
  for (const auto& r : listed(list_catalog(db()))) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
}

// Byte order puts "Z" (0x5a) before "a" (0x61) and "á" (0xc3 0xa1) after both; equal names keep
// the order they were stored in, whatever their ids.
TEST_F(CatalogStore, ListsSortNamesByBytesAndKeepInsertionOrderOnTies) {
  // The two items with equal names are stored as i9 and then i0, so sorting ties by id would swap
  // them and be noticed.
  CatalogItemRow rows[] = {item("i1", "ábaco"), item("i9", "azúcar"), item("i2", "Zanahoria"),
                           item("i0", "azúcar")};
  for (auto& r : rows) {
    // Giving all four rows the same base lets the list of presentations return the same rows as
    // the whole catalogue, so one expected order serves both.
    r.presentacion_de = "base";
    add(r);
  }
  const std::vector<std::string> kWant = {"i2", "i9", "i0", "i1"};

  std::vector<std::string> all, presentations;
  for (const auto& r : listed(list_catalog(db()))) all.push_back(r.id);
  for (const auto& r : listed(list_presentations(db(), "base"))) presentations.push_back(r.id);
  EXPECT_EQ(all, kWant);
  EXPECT_EQ(presentations, kWant);
}

// The walk reads every row into one row value: each visit sees exactly its own row, whether
// the visitor copies it or moves its texts out, with no field left over from a fuller or a
// longer row before it. A row that does not read ends the walk after the rows before it.
TEST_F(CatalogStore, VisitHandsEachLiveRowWholeInInsertionOrder) {
  // The long texts sit just before a short row, so bytes left over from a reused buffer would show
  // in "Agua". In the same way the full item comes just before the bare one, whose optional fields
  // must read as absent.
  CatalogItemRow longer = full_item("long");
  longer.name = std::string(300, 'n');
  longer.category = std::string(200, 'c');
  const CatalogItemRow kRows[] = {full_item("full"), item("bare", "Chicle"), longer,
                                  item("z", "Agua")};
  for (const auto& row : kRows) add(row);
  add(item("gone", "Borrado"));
  exec("UPDATE catalog_item SET deleted_at = 1 WHERE id = 'gone'");

  // The second pass empties the shared row on every visit, so it shows that the walk refills the
  // row without relying on what the visitor left in it.
  for (const bool moves_out : {false, true}) {
    std::vector<std::string> seen;
    ASSERT_TRUE(visit_catalog(db(), [&](CatalogItemRow& row) {
      // The description is taken before the move, because a row that has been moved from no longer
      // has dependable contents.
      seen.push_back(describe(row));
      if (moves_out) CatalogItemRow taken = std::move(row);
    }));
    std::vector<std::string> want;
    for (const auto& row : kRows) want.push_back(describe(row));
    EXPECT_EQ(seen, want) << "moves out: " << moves_out;
  }

  // 'x' cannot be turned into a number, so SQLite stores it as text even in a numeric column, and
  // the typed read refuses it.
  exec("UPDATE catalog_item SET price_minor = 'x' WHERE id = 'long'");
  std::vector<std::string> before;
  // The damaged row is third in insertion order, so two rows have already been handed over when
  // the walk fails and the fourth is not reached. A visitor must therefore expect to have seen
  // part of the catalogue when an error comes back.
  auto walked = visit_catalog(db(), [&](CatalogItemRow& row) { before.push_back(row.id); });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().sqlite()->kind, SqliteErrorKind::kInvalidColumnType);
  EXPECT_EQ(before, (std::vector<std::string>{"full", "bare"}));
}

TEST_F(CatalogStore, ListPresentationsKeepsLiveItemsOfThatBase) {
  struct Row {
    const char* id;
    const char* name;
    std::optional<std::string> base;
    bool deleted;
  };
  // One row for each reason to be kept or left out: the base itself, two live presentations, a
  // deleted one and one that belongs to another base.
  const Row kRows[] = {
      {"base", "Azúcar granel", std::nullopt, false}, {"p1", "Azúcar 1 kg", "base", false},
      {"p2", "Azúcar 500 g", "base", false},          {"p3", "Azúcar 2 kg", "base", true},
      {"p4", "Arroz 1 kg", "other", false},
  };
  for (const auto& r : kRows) {
    CatalogItemRow row = item(r.id, r.name);
    row.presentacion_de = r.base;
    add(row);
    if (r.deleted) exec("UPDATE catalog_item SET deleted_at = 1 WHERE id = '" + row.id + "'");
  }
  std::vector<std::string> ids;
  for (const auto& r : listed(list_presentations(db(), "base"))) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p2"}));
  // p1 has a base but is not one, so the list is empty and the read still succeeds.
  EXPECT_TRUE(list_presentations(db(), "p1").value().empty());
}

// Despite its name, the function gives the next free number, one above the highest: 1 for an empty
// table, and 8 when a deleted item holds 7. Counting deleted rows keeps a number from being given
// out twice.
TEST_F(CatalogStore, MaxSeqNoCountsEveryNumberedRowSoftDeletedOnesToo) {
  struct Numbered {
    std::optional<int64_t> seq_no;
    bool deleted;
  };
  struct Case {
    const char* name;
    std::vector<Numbered> rows;
    int64_t want;
  };
  const Case kCases[] = {
      {"empty table", {}, 1},
      {"only unnumbered items", {{std::nullopt, false}, {std::nullopt, true}}, 1},
      {"1, 2 and a deleted 7", {{1, false}, {2, false}, {7, true}, {std::nullopt, false}}, 8},
      {"gaps are not refilled", {{3, false}, {10, false}}, 11},
  };
  for (const auto& c : kCases) {
    // Each case needs an empty table, because a number left over from the case before would raise
    // the maximum.
    exec("DELETE FROM catalog_item");
    int n = 0;
    for (const auto& r : c.rows) {
      CatalogItemRow row = item("n" + std::to_string(n++), "x");
      row.seq_no = r.seq_no;
      add(row);
      if (r.deleted) exec("UPDATE catalog_item SET deleted_at = 1 WHERE id = '" + row.id + "'");
    }
    auto got = get_max_seq_no(db());
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(CatalogStore, MaxSeqNoRefusesToOverflow) {
  CatalogItemRow row = item("top", "x");
  // The highest number a 64-bit integer holds, so one more does not fit. The call has to report a
  // conversion failure instead of a wrapped or rounded number.
  row.seq_no = std::numeric_limits<int64_t>::max();
  add(row);
  auto got = get_max_seq_no(db());
  ASSERT_FALSE(got);
  ASSERT_TRUE(got.error().sqlite());
  EXPECT_EQ(got.error().sqlite()->kind, SqliteErrorKind::kFromSqlConversionFailure);
}

// Every new value differs from its old one and from the values of its neighbours, so a bind
// shifted by one position (the stamp sits at ?14, not last) lands in the wrong column.
TEST_F(CatalogStore, UpdateWritesEachFieldToItsColumnAndKeepsTheRest) {
  CatalogItemUpdate set_all;
  set_all.name = "Refresco lima 2 l";
  set_all.price_minor = 3150;
  set_all.category = "Refrescos";
  set_all.barcode = "7500000000017";
  set_all.emoji = "🍋";
  set_all.sold_by = "volume";
  set_all.cost_minor = 2020;
  set_all.reference = "R-99";
  // The flags are set to the opposite of what the full item has, so an update that skipped one of
  // them would leave the old value and fail the comparison.
  set_all.is_package = false;
  set_all.is_supply = false;
  set_all.expires_ms = 1'800'000'000'000;
  set_all.track_stock = true;
  set_all.presentacion_de = "base-2";
  set_all.compra_unidad = "paquete";
  set_all.compra_contenido_milli = 6000;

  // What is not set here keeps the struct's defaults, and the update writes those as well. An
  // update is a full replacement: an empty optional erases the stored value and does not mean
  // "leave it alone", so a caller has to fill in the fields it wants to keep.
  CatalogItemUpdate clear_all;
  clear_all.name = "Sin datos";
  clear_all.sold_by = "piece";

  struct Case {
    const char* name;
    CatalogItemUpdate update;
  };
  const Case kCases[] = {{"sets every field", set_all}, {"clears every optional", clear_all}};
  for (const auto& c : kCases) {
    exec("DELETE FROM catalog_item");
    add(full_item("x"), "h0");
    ASSERT_TRUE(update_catalog_item(db(), "x", c.update, "h1").value()) << c.name;

    // Starts from the stored row and copies over the fields an update carries, so a change to one
    // of the fields named here as staying would also show.
    CatalogItemRow want = full_item("x");  // id, product_id, sku, discontinued, seq_no stay
    const CatalogItemUpdate& u = c.update;
    want.name = u.name;
    want.price_minor = u.price_minor;
    want.category = u.category;
    want.barcode = u.barcode;
    want.emoji = u.emoji;
    want.sold_by = u.sold_by;
    want.cost_minor = u.cost_minor;
    want.reference = u.reference;
    want.is_package = u.is_package;
    want.is_supply = u.is_supply;
    want.expires_ms = u.expires_ms;
    want.track_stock = u.track_stock;
    want.presentacion_de = u.presentacion_de;
    want.compra_unidad = u.compra_unidad;
    want.compra_contenido_milli = u.compra_contenido_milli;
    EXPECT_EQ(describe(get_catalog_item(db(), "x").value().value()), describe(want)) << c.name;
    // The update replaces the stamp and raises the version from 1 to 2, while the tenant stays.
    // The query needs no condition, as the table holds one row.
    EXPECT_EQ(text("SELECT hlc || ' ' || row_version || ' ' || tenant_id FROM catalog_item"),
              "h1 2 tenant")
        << c.name;
  }
}

TEST_F(CatalogStore, WritesToUnknownOrDeletedItemsChangeNothing) {
  add(item("gone", "Borrado"), "h0");
  exec("UPDATE catalog_item SET deleted_at = 3 WHERE id = 'gone'");
  CatalogItemUpdate u;
  u.name = "Nuevo";

  // For both ids the setters and the update succeed with false, which tells the caller that no
  // live row matched.
  for (const char* id : {"gone", "missing"}) {
    EXPECT_FALSE(update_catalog_item(db(), id, u, "h1").value()) << id;
    EXPECT_FALSE(set_is_package(db(), id, true, "h1").value()) << id;
    EXPECT_FALSE(set_discontinued(db(), id, true, "h1").value()) << id;
  }
  // The stamp is still h0 and the version still 1, so the calls did not touch the deleted row even
  // in its bookkeeping columns.
  EXPECT_EQ(text("SELECT name || ' ' || hlc || ' ' || row_version || ' ' || is_package || ' ' || "
                 "discontinued FROM catalog_item"),
            "Borrado h0 1 0 0");
}

TEST_F(CatalogStore, FlagSettersStoreFlagAndStampOnLiveItems) {
  struct Case {
    const char* column;
    // Both setters have this signature, so one loop can run the same steps on either and look at
    // the column named beside it.
    Result<bool> (*set)(Database&, std::string_view, bool, std::string_view);
  };
  const Case kCases[] = {{"is_package", set_is_package}, {"discontinued", set_discontinued}};
  for (const auto& c : kCases) {
    exec("DELETE FROM catalog_item");
    add(item("a", "Caja regalo"), "h0");
    const std::string read = std::string("SELECT ") + c.column +
                             " || ' ' || hlc || ' ' || row_version FROM catalog_item";
    ASSERT_TRUE(c.set(db(), "a", true, "h1").value()) << c.column;
    EXPECT_EQ(text(read), "1 h1 2") << c.column;
    // Setting the flag it already has still counts as a change and bumps the version.
    ASSERT_TRUE(c.set(db(), "a", true, "h2").value()) << c.column;
    ASSERT_TRUE(c.set(db(), "a", false, "h3").value()) << c.column;
    // The insert gives version 1 and the three calls raise it to 2, 3 and 4, including the one
    // that changed nothing in the flag.
    EXPECT_EQ(text(read), "0 h3 4") << c.column;
  }
}

TEST_F(CatalogStore, InsertWithTakenIdFailsWithPrimaryKeyError) {
  add(item("live", "Uno"));
  add(item("dead", "Dos"));
  exec("UPDATE catalog_item SET deleted_at = 1 WHERE id = 'dead'");
  // A soft-deleted item still occupies its primary key, so its id cannot be used again by
  // inserting.
  for (const char* id : {"live", "dead"}) {
    auto r = insert_catalog_item(db(), item(id, "Otro"), "tenant", "h9");
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().extended_code(), kPrimaryKeyConstraint) << id;
  }
  // Neither row took the new name, so a refused insert does not overwrite the item that holds the
  // id.
  EXPECT_EQ(num("SELECT COUNT(*) FROM catalog_item WHERE name = 'Otro'"), 0);
}

// SQLite keeps whatever storage class it is given; a read that meets the wrong one fails
// instead of guessing, and a list with one such row fails as a whole.
TEST_F(CatalogStore, StrictReadsRefuseWrongStorageClasses) {
  struct Case {
    // The assignment placed after SET, which puts a value of the wrong kind into one column of the
    // bad row.
    const char* corruption;
  };
  const Case kCases[] = {
      {"price_minor = '12.50'"},
      {"discontinued = 1.5"},
      {"emoji = X'F09F'"},
      {"seq_no = 'x'"},
      {"track_stock = 'yes'"},
      {"sku = X'00'"},
      {"compra_contenido_milli = 0.5"},
  };
  for (const auto& c : kCases) {
    exec("DELETE FROM catalog_item");
    add(item("good", "Bueno"));
    add(item("bad", "Malo"));
    exec(std::string("UPDATE catalog_item SET ") + c.corruption + " WHERE id = 'bad'");

    auto list = list_catalog(db());
    ASSERT_FALSE(list) << c.corruption;
    ASSERT_TRUE(list.error().sqlite()) << c.corruption;
    EXPECT_EQ(list.error().sqlite()->kind, SqliteErrorKind::kInvalidColumnType) << c.corruption;
    // Here the read itself fails, unlike a missing item, which reads as success without a value.
    // The undamaged row can still be read by its id.
    EXPECT_FALSE(get_catalog_item(db(), "bad")) << c.corruption;
    EXPECT_TRUE(get_catalog_item(db(), "good")) << c.corruption;
  }
}

// ---- Categories ----

TEST_F(CatalogStore, AddCategoryInsertsRevivesOrLeavesAlone) {
  ASSERT_TRUE(add_category(db(), "c1", "Bebidas", "tenant", "h1").value());
  ASSERT_TRUE(add_category(db(), "c2", "Dulces", "tenant", "h1").value());
  // Leaves one live and one deleted category, the two states that adding a name again has to tell
  // apart.
  ASSERT_TRUE(delete_category(db(), "c2", 77).value());  // row_version 2

  struct Case {
    const char* name;
    const char* given_id;
    bool want_changed;
    const char* want_row;  // id, hlc, row_version, live of the row with that name
  };
  // The cases run on one table without clearing it, and the row is looked up by name. "Dulces"
  // went to version 1 when added, 2 when deleted and 3 when revived; it keeps id c2 and stamp h1,
  // and the offered c5 and h2 are not used.
  const Case kCases[] = {
      {"Limpieza", "c3", true, "c3 h2 1 1"},
      {"Bebidas", "c4", false, "c1 h1 1 1"},  // live: untouched
      {"Dulces", "c5", true, "c2 h1 3 1"},    // revived under its old id and stamp
      {"bebidas", "c6", true, "c6 h2 1 1"},   // letter case makes another category
  };
  for (const auto& c : kCases) {
    auto changed = add_category(db(), c.given_id, c.name, "tenant", "h2");
    ASSERT_TRUE(changed) << c.name << ": " << changed.error().debug_text();
    EXPECT_EQ(*changed, c.want_changed) << c.name;
    EXPECT_EQ(text(std::string("SELECT id || ' ' || hlc || ' ' || row_version || ' ' || "
                               "(deleted_at IS NULL) FROM category WHERE name = '") +
                   c.name + "'"),
              c.want_row)
        << c.name;
  }
  // The ids c4 and c5 left no rows behind: the four are c1, c2, c3 and c6.
  EXPECT_EQ(num("SELECT COUNT(*) FROM category"), 4);

  // Names sort by bytes here too, so the lower-case "bebidas" comes after every capitalised name.
  std::vector<std::string> names;
  for (const auto& r : listed(list_categories(db()))) names.push_back(r.id + ":" + r.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"c1:Bebidas", "c2:Dulces", "c3:Limpieza", "c6:bebidas"}));
}

TEST_F(CatalogStore, AddCategoryWithTakenIdUnderAnotherNameFails) {
  ASSERT_TRUE(add_category(db(), "c1", "Bebidas", "tenant", "h1").value());
  // The name is new, so there is no row to leave alone or revive, and the insert then meets the id
  // already in use.
  auto r = add_category(db(), "c1", "Dulces", "tenant", "h1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().extended_code(), kPrimaryKeyConstraint);
}

TEST_F(CatalogStore, DeleteCategoryOnlyTakesLiveRows) {
  ASSERT_TRUE(add_category(db(), "c1", "Bebidas", "tenant", "h1").value());
  struct Case {
    const char* id;
    bool want;
  };
  // The order matters: the second c1 meets the row that the first one deleted and answers false,
  // just like an id that was never there.
  const Case kCases[] = {{"c1", true}, {"c1", false}, {"nope", false}};
  for (const auto& c : kCases) EXPECT_EQ(delete_category(db(), c.id, 500).value(), c.want) << c.id;
  // The first deletion's time and a single version step stay; the stamp is not touched.
  EXPECT_EQ(text("SELECT deleted_at || ' ' || row_version || ' ' || hlc FROM category"),
            "500 2 h1");
  // The row read just above is still in the table, but the list leaves it out.
  EXPECT_TRUE(list_categories(db()).value().empty());
}

// ---- Bills of materials ----

TEST_F(CatalogStore, ReplaceComponentsStoresTheGivenListAndNothingElse) {
  struct Case {
    const char* name;
    std::vector<NewComponent> before;
    std::vector<NewComponent> given;
    std::vector<std::string> want;
  };
  // The parent is a1 throughout, so the entry with component a1 is the one that names itself. In
  // the first case the zero quantity, the negative one and the self entry drop out and b2 remains.
  const Case kCases[] = {
      {"zero, negative and self entries are skipped",
       {},
       {{"b2", 500, false}, {"a1", 1000, false}, {"c3", 0, true}, {"d4", -5, false}},
       {"b2"}},
      {"order is the given one, not key order",
       {},
       {{"z9", 1, false}, {"b2", 2, true}, {"m5", 3, false}},
       {"z9", "b2", "m5"}},
      {"old rows go", {{"b2", 1, false}, {"c3", 1, false}}, {{"d4", 1, false}}, {"d4"}},
      {"an empty list clears", {{"b2", 1, false}}, {}, {}},
      {"an all-skipped list clears", {{"b2", 1, false}}, {{"a1", 5, false}, {"c3", 0, false}}, {}},
  };
  for (const auto& c : kCases) {
    // Clearing between the cases lets the count below look at the whole table.
    exec("DELETE FROM product_component");
    ASSERT_TRUE(replace_components(db(), "a1", c.before, "tenant", "h0")) << c.name;
    auto r = replace_components(db(), "a1", c.given, "tenant", "h1");
    ASSERT_TRUE(r) << c.name << ": " << r.error().debug_text();
    EXPECT_EQ(component_ids("a1"), c.want) << c.name;
    // The list might hide soft-deleted rows, but COUNT(*) sees them, so equal numbers prove that
    // the old rows were really removed and not just marked.
    EXPECT_EQ(num("SELECT COUNT(*) FROM product_component"), static_cast<int64_t>(c.want.size()))
        << c.name;
    // The call ends the transaction it works in when the caller had none open.
    EXPECT_FALSE(db().in_transaction()) << c.name;
  }
}

TEST_F(CatalogStore, ReplaceComponentsWritesComposedIdsAndRemovesSoftDeletedRows) {
  ASSERT_TRUE(
      replace_components(db(), "a1", std::vector<NewComponent>{{"old", 1, false}}, "tenant", "h0"));
  // There is no condition here, so this has to run before the rows of "zz" are written, or they
  // would be marked too.
  exec("UPDATE product_component SET deleted_at = 4");
  // Another parent's rows are not touched.
  ASSERT_TRUE(
      replace_components(db(), "zz", std::vector<NewComponent>{{"b2", 7, false}}, "tenant", "h0"));

  const std::vector<NewComponent> given = {{"b2", 500, false}, {"c3", 250, true}};
  ASSERT_TRUE(replace_components(db(), "a1", given, "tenant", "h1"));
  // The inner query does not filter on deletion, so a leftover marked row of a1 would appear in
  // the text. Ids are the parent and the component joined by an underscore, as in a1_b2, and the
  // rows come in the order given.
  EXPECT_EQ(text("SELECT group_concat(id || ' ' || tenant_id || ' ' || hlc || ' ' || "
                 "parent_variant_id || ' ' || component_variant_id || ' ' || qty_milli || ' ' || "
                 "per_line || ' ' || row_version || ' ' || (deleted_at IS NULL), ', ') "
                 "FROM (SELECT * FROM product_component WHERE parent_variant_id = 'a1' "
                 "ORDER BY rowid)"),
            "a1_b2 tenant h1 a1 b2 500 0 1 1, a1_c3 tenant h1 a1 c3 250 1 1 1");
  EXPECT_EQ(component_ids("zz"), (std::vector<std::string>{"b2"}));
}

TEST_F(CatalogStore, ReplaceComponentsWithDuplicateRollsBackToThePreviousList) {
  ASSERT_TRUE(replace_components(db(), "a1", std::vector<NewComponent>{{"b2", 500, false}},
                                 "tenant", "h0"));
  // Ids are composed from parent and component, so the second c3 asks for a1_c3 again and breaks
  // the primary key. It comes last, when the old list has been replaced and two new rows written,
  // so there is work to undo.
  const std::vector<NewComponent> given = {
      {"c3", 1000, false}, {"d4", 1, false}, {"c3", 2000, true}};
  auto r = replace_components(db(), "a1", given, "tenant", "h1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().extended_code(), kPrimaryKeyConstraint);
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(component_ids("a1"), (std::vector<std::string>{"b2"}));
  // The stamp shows that this is the earlier row itself and not one written again with the new
  // stamp.
  EXPECT_EQ(text("SELECT hlc FROM product_component"), "h0");
}

// A caller that holds a transaction decides: its rollback takes the replacement back.
TEST_F(CatalogStore, ReplaceComponentsJoinsTheCallersTransaction) {
  for (bool commit : {false, true}) {
    exec("DELETE FROM product_component");
    ASSERT_TRUE(replace_components(db(), "a1", std::vector<NewComponent>{{"b2", 1, false}},
                                   "tenant", "h0"));
    {
      // The transaction lives in this inner block. When it is not committed, leaving the block
      // rolls it back, which is why the list is read after the block: c3 if committed, b2 if not.
      auto tx = Transaction::begin(db());
      ASSERT_TRUE(tx);
      ASSERT_TRUE(replace_components(db(), "a1", std::vector<NewComponent>{{"c3", 1, false}},
                                     "tenant", "h1"));
      EXPECT_TRUE(db().in_transaction()) << "the joined call must not commit";
      if (commit) {
        ASSERT_TRUE(tx->commit());
      }
    }
    EXPECT_EQ(component_ids("a1"), (std::vector<std::string>{commit ? "c3" : "b2"})) << commit;
  }
}

TEST_F(CatalogStore, ListComponentsTakesNamesFromTheCatalogueOrFallsBack) {
  CatalogItemRow bag = item("bag", "Bolsa");
  bag.sold_by = "weight";
  add(bag);
  add(item("label", "Etiqueta"));
  exec("UPDATE catalog_item SET deleted_at = 9 WHERE id = 'label'");
  // Four situations in one list: a live item, a component without a catalogue row, one whose item
  // gets deleted, and one whose component row gets deleted.
  const std::vector<NewComponent> given = {
      {"bag", 1000, false}, {"ghost", 2000, true}, {"label", 3000, false}, {"gone", 4000, false}};
  ASSERT_TRUE(replace_components(db(), "pack", given, "tenant", "h1"));
  exec("UPDATE product_component SET per_line = 2 WHERE component_variant_id = 'label'");
  // Deleting the component row takes it out of the list, whereas deleting the catalogue item, as
  // for the label, does not.
  exec("UPDATE product_component SET deleted_at = 1 WHERE component_variant_id = 'gone'");

  struct Want {
    const char* id;
    const char* name;
    const char* sold_by;
    int64_t qty;
    bool per_line;
  };
  const Want kWant[] = {
      {"bag", "Bolsa", "weight", 1000, false},
      {"ghost", "(?)", "piece", 2000, true},       // no catalogue row
      {"label", "Etiqueta", "piece", 3000, true},  // soft-deleted item still named; 2 reads true
  };
  const auto got = list_components(db(), "pack").value();
  // Must stop the test on a mismatch, because the loop uses the same index for the expected table.
  ASSERT_EQ(got.size(), std::size(kWant));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].component_variant_id, kWant[i].id) << i;
    EXPECT_EQ(got[i].name, kWant[i].name) << kWant[i].id;
    EXPECT_EQ(got[i].sold_by, kWant[i].sold_by) << kWant[i].id;
    EXPECT_EQ(got[i].qty_milli, kWant[i].qty) << kWant[i].id;
    EXPECT_EQ(got[i].per_line, kWant[i].per_line) << kWant[i].id;
  }
  EXPECT_TRUE(list_components(db(), "nobody").value().empty());
}

TEST_F(CatalogStore, ListComponentParentsKeepsLiveParentsByName) {
  struct Parent {
    const char* id;
    const char* name;
    std::optional<std::string> emoji;
    int64_t qty;
  };
  // p1 is stored before p2, but "Canasta" sorts before "Paquete", so the expected order comes from
  // the names and not from insertion.
  const Parent kParents[] = {
      {"p1", "Paquete fiesta", "🎉", 2000}, {"p2", "Canasta básica", std::nullopt, 500},
      {"p3", "Borrado", "x", 1},         // parent item soft-deleted
      {"p4", "Sin componente", "y", 1},  // its component row soft-deleted
      {"p5", "Otra cosa", "z", 1},       // uses another component
  };
  for (const auto& p : kParents) {
    CatalogItemRow row = item(p.id, p.name);
    row.emoji = p.emoji;
    add(row);
    // p5 gets a different component, so it is a live parent that the search for "sugar" has to
    // pass over. No catalogue item exists for "sugar" itself, and its parents are found all the
    // same.
    const std::string comp = std::string(p.id) == "p5" ? "other" : "sugar";
    ASSERT_TRUE(replace_components(db(), p.id, std::vector<NewComponent>{{comp, p.qty, false}},
                                   "tenant", "h1"));
  }
  exec("UPDATE catalog_item SET deleted_at = 1 WHERE id = 'p3'");
  exec("UPDATE product_component SET deleted_at = 1 WHERE parent_variant_id = 'p4'");

  const auto got = list_component_parents(db(), "sugar").value();
  // Stops here on a wrong count, since the lines below index both entries directly.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].parent_variant_id, "p2");
  EXPECT_EQ(got[0].product_id, "p-p2");
  EXPECT_EQ(got[0].name, "Canasta básica");
  EXPECT_EQ(got[0].emoji, std::nullopt);
  EXPECT_EQ(got[0].qty_milli, 500);
  EXPECT_EQ(got[1].parent_variant_id, "p1");
  EXPECT_EQ(got[1].emoji, "🎉");
  EXPECT_EQ(got[1].qty_milli, 2000);
}

}  // namespace
}  // namespace zelmor::storage
