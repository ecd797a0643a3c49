// Every catalogue write is all or nothing: when any table it writes refuses (a trigger that
// aborts, or a full disk), the request answers 500 and the database is as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_server.h"

namespace zelmor::catalog {
namespace {

using testing::CatalogServer;
using testing::ClientResponse;

// Every row of every table, as text: what "as it was" is compared on.
std::map<std::string, std::string> snapshot(CatalogServer& server) {
  // The guard is held until the function returns, so all tables are read under one lock. A request
  // or another snapshot has to wait until then.
  auto db = server.state().db.lock();
  auto tables = storage::query_all<std::string>(
      *db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
      [](const storage::Statement& st) { return st.column_text(0); });
  std::map<std::string, std::string> out;
  for (const std::string& table : tables.value()) {
    // Ordering by rowid gives equal contents equal text, so two snapshots can be compared as
    // strings. The table name is joined in unquoted, which works for names that are plain SQL
    // identifiers.
    auto st = storage::Statement::prepare(*db, "SELECT * FROM " + table + " ORDER BY rowid");
    if (!st) continue;  // a table without rowid has none of the rows under test
    // Indexing creates the entry even when the table has no rows. An empty table is therefore
    // compared too, and one that gains a row shows up as changed.
    std::string& text = out[table];
    while (st->step().value()) {
      for (int c = 0; c < st->column_count(); ++c) {
        // NULL gets a mark of its own because empty text adds nothing: the two read as "∅|" and
        // "|". Without it, a column going from NULL to "" would look unchanged.
        if (st->column_is_null(c)) {
          text += "∅";
        } else if (auto i = st->column_i64(c)) {
          text += std::to_string(*i);
        } else if (auto t = st->column_text(c)) {
          text += *t;
        } else if (auto b = st->column_blob(c)) {
          text += *b;
        } else if (auto f = st->column_f64(c)) {
          text += std::to_string(*f);
        }
        // The separator keeps neighbouring values apart: 1 and 23 give "1|23|", while 12 and 3
        // give "12|3|".
        text += '|';
      }
      text += '\n';
    }
  }
  return out;
}

// Makes each insert, update or delete of a row in `table` fail with the text 'sabotaje'. ABORT
// undoes only the statement that hit the trigger and leaves the surrounding transaction open, so
// earlier writes vanish only if the server rolls back. The trigger names carry the operation but
// not the table, so a second call on the same database would clash with the first.
void sabotage(CatalogServer& server, const std::string& table) {
  for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
    server.exec(std::string("CREATE TRIGGER sabotage_") + op + " BEFORE " + op + " ON " + table +
                " BEGIN SELECT RAISE(ABORT, 'sabotaje'); END");
  }
}

// A catalogue with a package of two components in stock, a category and an admin session.
struct Fixture {
  CatalogServer server;
  std::string kit, sugar, bag, category;
  // The two components come first because the kit's body needs their ids. All of this has to run
  // before `sabotage`, since these creates write the same tables the triggers block.
  Fixture() {
    sugar = server.create(R"({"name":"Azúcar","price_minor":100,"initial_stock_milli":9000})");
    bag = server.create(R"({"name":"Bolsa","price_minor":5,"initial_stock_milli":9000})");
    kit = server.create(
        R"({"name":"Kit","price_minor":500,"components":[{"component_variant_id":")" + sugar +
        R"(","qty_milli":1000},{"component_variant_id":")" + bag + R"(","qty_milli":1000}]})");
    category =
        testing::text_of(server.ok_json("POST", "/api/categories", R"({"name":"Dulces"})"), "id");
  }
};

// One route is tried against several tables so that the refusal lands at different points of the
// same request. A refusal at a later table shows that the writes made before it are undone as
// well.
TEST(WriteAtomicity, ASabotagedTableAnswers500AndChangesNothing) {
  struct Case {
    const char* route;
    const char* table;
  };
  // Every table each route writes, except the change log: its failures are dropped.
  const Case kCases[] = {
      {"create", "catalog_item"},
      {"create", "product_component"},
      {"create", "inventory_movement"},
      {"create", "outbox"},
      {"create", "product_lot"},
      {"edit", "catalog_item"},
      {"edit", "product_component"},
      {"discontinue", "catalog_item"},
      {"components", "product_component"},
      {"assemble", "inventory_movement"},
      {"assemble", "outbox"},
      {"assemble", "catalog_item"},
      {"category", "category"},
      {"delete category", "category"},
      {"import", "catalog_item"},
      {"reset", "inventory_movement"},
      {"reset", "outbox"},
  };
  for (const Case& c : kCases) {
    // Triggers stay in the database, so each case starts from a new server and is refused by its
    // own table alone.
    Fixture fx;
    const std::string route = c.route;
    const std::string kit = fx.kit;
    // A recipe unlike the kit's own: one component at 2000 in place of two at 1000. The edit and
    // components routes then have rows to replace, and a half-made replacement would show in the
    // snapshot.
    const std::string parts =
        R"([{"component_variant_id":")" + fx.sugar + R"(","qty_milli":2000}])";
    sabotage(fx.server, c.table);
    const auto before = snapshot(fx.server);
    ClientResponse r;
    if (route == "create") {
      // Stock, expiry and components are all sent so that this one request reaches every table
      // listed for "create".
      r = fx.server.call("POST", "/api/products",
                         R"({"name":"Nuevo","price_minor":10,"initial_stock_milli":2000,)"
                         R"("expires_ms":1900000000000,"components":)" +
                             parts + "}");
    } else if (route == "edit") {
      r = fx.server.call("PUT", "/api/products/" + kit,
                         R"({"name":"Kit grande","price_minor":900,"components":)" + parts + "}");
    } else if (route == "discontinue") {
      r = fx.server.call("POST", "/api/products/" + kit + "/discontinue",
                         R"({"discontinued":true})");
    } else if (route == "components") {
      r = fx.server.call("PUT", "/api/products/" + kit + "/components", parts);
    } else if (route == "assemble") {
      r = fx.server.call("POST", "/api/products/" + kit + "/assemble", R"({"qty":2})");
    } else if (route == "category") {
      r = fx.server.call("POST", "/api/categories", R"({"name":"Bebidas"})");
    } else if (route == "delete category") {
      r = fx.server.call("DELETE", "/api/categories/" + fx.category);
    } else if (route == "import") {
      r = fx.server.call("POST", "/api/catalogs/import", R"({"key":"abarrotes"})");
    } else if (route == "reset") {
      r = fx.server.call("POST", "/api/admin/reset", "");
    }
    EXPECT_EQ(r.status, 500) << route << " / " << c.table << ": " << r.body;
    // The trigger's own text must be in the answer, which ties the 500 to the sabotaged table and
    // not to some unrelated failure.
    EXPECT_NE(r.body.find("sabotaje"), std::string::npos) << route << " / " << c.table;
    const auto after = snapshot(fx.server);
    // All the tables in the snapshot are compared, not just the sabotaged one, because a partial
    // write would be left in the others.
    for (const auto& [table, rows] : before) {
      EXPECT_EQ(after.at(table), rows) << route << " / " << c.table << ": " << table << " changed";
    }
  }
}

// A full disk in the middle of a run of creates: every answer is 200 or 500, and every item
// in the catalogue has all of what its create wrote.
TEST(WriteAtomicity, AFullDiskLeavesNoItemHalfWritten) {
  CatalogServer server;
  // Made before the limit is set, and named so that 'Lleno%' does not match it. It is the one
  // extra item in the cache count at the end.
  const std::string part = server.create(R"({"name":"Pieza","price_minor":1})");
  const int64_t pages = server.count("PRAGMA page_count");
  // SQLite keeps this limit on the connection and not in the file, so it has to be set on the
  // connection the requests write through. Growth past it fails as a full disk does.
  server.exec("PRAGMA max_page_count = " + std::to_string(pages + 40));
  // Long names use up the room quickly. With SQLite's default pages of 4096 bytes, 40 pages are
  // 163840 bytes, or about 109 names of 1500, well under the 400 attempts allowed.
  const std::string filler(1500, 'x');
  int ok = 0;
  int full = 0;
  // The loop goes on after the first refusal, up to five, so creates are also tried on a server
  // that has already failed one.
  for (int i = 0; i < 400 && full < 5; ++i) {
    ClientResponse r = server.call(
        "POST", "/api/products",
        R"({"name":"Lleno )" + std::to_string(i) + " " + filler +
            R"(","price_minor":10,"initial_stock_milli":1000,"expires_ms":1900000000000,)"
            R"("components":[{"component_variant_id":")" +
            part + R"(","qty_milli":1000}]})");
    ASSERT_TRUE(r.status == 200 || r.status == 500) << r.status << " " << r.body;
    (r.status == 200 ? ok : full) += 1;
  }
  // Lifts the limit to 2^30 - 1 pages so that it plays no part in the checks below.
  server.exec("PRAGMA max_page_count = 1073741823");
  EXPECT_GT(ok, 0);
  EXPECT_GT(full, 0) << "the disk never filled";
  const int64_t items = server.count("SELECT COUNT(*) FROM catalog_item WHERE name LIKE 'Lleno%'");
  // Equality works both ways: a 500 left no item behind, and each 200 left exactly one.
  EXPECT_EQ(items, ok);
  // Each query counts the rows that break a rule, so 0 is the passing answer. Testing for <> 1
  // catches a doubled row as well as a missing one. The last query covers every movement and pairs
  // it with its outbox row by idempotency key.
  const char* kEach[] = {
      "SELECT COUNT(*) FROM catalog_item c WHERE c.name LIKE 'Lleno%' AND (SELECT COUNT(*) FROM "
      "inventory_movement m WHERE m.product_id = c.product_id) <> 1",
      "SELECT COUNT(*) FROM catalog_item c WHERE c.name LIKE 'Lleno%' AND (SELECT COUNT(*) FROM "
      "product_lot l WHERE l.product_id = c.product_id) <> 1",
      "SELECT COUNT(*) FROM catalog_item c WHERE c.name LIKE 'Lleno%' AND (SELECT COUNT(*) FROM "
      "product_component p WHERE p.parent_variant_id = c.id) <> 1",
      "SELECT COUNT(*) FROM catalog_item c WHERE c.name LIKE 'Lleno%' AND (SELECT COUNT(*) FROM "
      "change_log g WHERE g.entity = 'product' AND g.entity_id = c.id) <> 1",
      "SELECT COUNT(*) FROM inventory_movement m WHERE NOT EXISTS (SELECT 1 FROM outbox o WHERE "
      "o.idempotency_key = m.idempotency_key)",
  };
  for (const char* sql : kEach) EXPECT_EQ(server.count(sql), 0) << sql;
  // What the till lists is what the database holds.
  EXPECT_EQ(static_cast<int64_t>(server.cache().snapshot()->size()), ok + 1);
}

}  // namespace
}  // namespace zelmor::catalog
