/*
 * Drives the routes that set a product's component list, assemble or take apart packages, and
 * suggest a cost from the components. Tests create items through the API, link them with a PUT
 * that replaces the whole list, then check the answers against stock, ledger rows and the cache.
 * Quantities and stock are in thousandths, so 1000 is one unit, while the assemble route takes
 * whole packages. Rows the routes would not accept are written by SQL after the list exists. Each
 * test has its own server and database.
 */
#include "catalog/components.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "api/clock.h"
#include "catalog/catalog_server.h"

namespace zelmor::catalog {
namespace {

using testing::CatalogServer;
using testing::ClientResponse;
using testing::int_of;

class Components : public ::testing::Test {
 protected:
  // Returns the variant id. The stock is in thousandths; a nonzero one is written as a ledger
  // movement of its own, which matters to tests that count outbox rows.
  std::string item(const std::string& name, int64_t stock, int64_t cost = 0) {
    return server_.create(R"({"name":")" + name + R"(","price_minor":100,"cost_minor":)" +
                          std::to_string(cost) + R"(,"initial_stock_milli":)" +
                          std::to_string(stock) + "}");
  }
  ClientResponse put_components(const std::string& parent, const std::string& body) {
    return server_.call("PUT", "/api/products/" + parent + "/components", body);
  }
  // Leaves `per_line` out when false, so the expected lists also show that the server reads an
  // absent flag as false.
  static std::string entry(const std::string& id, int64_t qty, bool per_line = false) {
    return R"({"component_variant_id":")" + id + R"(","qty_milli":)" + std::to_string(qty) +
           (per_line ? R"(,"per_line":true})" : "}");
  }
  ClientResponse assemble(const std::string& id, const std::string& body) {
    return server_.call("POST", "/api/products/" + id + "/assemble", body);
  }
  // Counts over the whole ledger, not one product: a single assembly of a package with two
  // components adds three.
  int64_t movements(const std::string& reason) {
    return server_.count("SELECT COUNT(*) FROM inventory_movement WHERE reason = '" + reason + "'");
  }

  // Declared before `server_` so that it is built first and destroyed last; the server never runs
  // without it. Keep this order.
  api::TestClock clock_{1'700'000'000'000};
  CatalogServer server_;
};

TEST_F(Components, ReplaceKeepsOnlyUsableEntries) {
  const std::string parent = item("Canasta", 0);
  const std::string a = item("Arroz", 0);
  const std::string ghost = "00000000-0000-7000-8000-00000000beef";
  // Of the five entries two survive, in the order sent. The parent itself, the empty id and the
  // zero quantity are dropped without an error, while an id the catalogue has not is kept if its
  // quantity is usable.
  ClientResponse r = put_components(parent, "[" + entry(a, 500, true) + "," + entry(parent, 100) +
                                                "," + entry("", 100) + "," + entry(ghost, 0) + "," +
                                                entry(ghost, 2000) + "]");
  EXPECT_EQ(r.status, 200) << r.body;
  // The unknown component is listed with the name "(?)" and sold by piece. That name puts a
  // parenthesis right before a quote, which would end a plain raw string, hence the `js`
  // delimiter.
  const std::string want =
      R"([{"component_variant_id":")" + a +
      R"(","name":"Arroz","sold_by":"piece","qty_milli":500,"per_line":true},)"
      R"({"component_variant_id":")" +
      ghost + R"js(","name":"(?)","sold_by":"piece","qty_milli":2000,"per_line":false}])js";
  EXPECT_EQ(r.body, want);
  EXPECT_EQ(server_.call("GET", "/api/products/" + parent + "/components").body, want);

  // The mend: a component named twice is refused by name (by id when the catalogue has none),
  // through the components route and in a product's create or edit alike, never as a
  // storage failure; nothing is written and the previous list stays.
  const int64_t items_before = server_.count("SELECT COUNT(*) FROM catalog_item");
  // The repeats need not be neighbours (the unknown id stands between the first pair) nor agree in
  // quantity or `per_line`; the id alone decides.
  const struct {
    const char* what;
    std::string method, path, body, text;
  } kRepeated[] = {
      {"the components route", "PUT", "/api/products/" + parent + "/components",
       "[" + entry(a, 1) + "," + entry(ghost, 5) + "," + entry(a, 2) + "]",
       "componente repetido: Arroz"},
      {"an id the catalogue has not", "PUT", "/api/products/" + parent + "/components",
       "[" + entry(ghost, 1) + "," + entry(ghost, 2, true) + "]", "componente repetido: " + ghost},
      {"a product edit", "PUT", "/api/products/" + parent,
       R"({"name":"Canasta","price_minor":100,"components":[)" + entry(a, 1) + "," + entry(a, 1) +
           "]}",
       "componente repetido: Arroz"},
      {"a new product", "POST", "/api/products",
       R"({"name":"Otra canasta","price_minor":100,"components":[)" + entry(a, 1) + "," +
           entry(a, 3) + "]}",
       "componente repetido: Arroz"},
  };
  for (const auto& c : kRepeated) {
    r = server_.call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.body, c.text) << c.what;
  }
  // The refused edit and the refused creation must both leave no trace: the list is the one stored
  // first, and no "Otra canasta" was added.
  EXPECT_EQ(server_.call("GET", "/api/products/" + parent + "/components").body, want);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM catalog_item"), items_before);
  // Entries that are not kept (a zero quantity) never count as a repeat.
  EXPECT_EQ(put_components(parent, "[" + entry(a, 0) + "," + entry(a, 1) + "]").status, 200);

  // A list whose entries are all dropped still replaces the old one, so this empties it.
  EXPECT_EQ(put_components(parent, "[" + entry(a, 0) + "]").body, "[]");
  // An unknown parent reads as an empty list, not as a 404.
  EXPECT_EQ(server_.call("GET", "/api/products/nada/components").body, "[]");
  // A lone object where the array belongs is refused as a body of the wrong shape, with 422 rather
  // than 400.
  EXPECT_EQ(put_components(parent, R"({"component_variant_id":"x","qty_milli":1})").status, 422);
  EXPECT_EQ(server_
                .call("GET", "/api/products/" + parent + "/components", std::nullopt,
                      CatalogServer::kCajero)
                .status,
            403);
}

// Assembly and disassembly move the right products' stock, with the reason of each.
TEST_F(Components, AssemblyAndDisassemblyMoveStock) {
  const std::string pkg = item("Paquete", 0);
  const std::string a = item("A", 999);
  const std::string b = item("B", 2000);
  ASSERT_EQ(put_components(pkg, "[" + entry(a, 500) + "," + entry(b, 1000) + "]").status, 200);

  // Two packages need 2 x 500 = 1000 of A and 999 are there. The message counts whole units,
  // rounding down, so 999 shows as 0.
  ClientResponse r = assemble(pkg, R"({"qty":2})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "falta 'A' (hay 0, se necesitan 1)");
  EXPECT_EQ(movements("assembly"), 0);

  server_.add_stock(a, 1);
  ASSERT_EQ(server_.stock_of(a), 1000);

  r = assemble(pkg, R"({"qty":2})");
  EXPECT_EQ(r.body, R"({"disassemble":false,"ok":true,"pkg_stock_units":2})");
  // The package gains 2 x 1000, A gives 2 x 500 and B gives 2 x 1000, which uses up both
  // components exactly.
  EXPECT_EQ(server_.stock_of(pkg), 2000);
  EXPECT_EQ(server_.stock_of(a), 0);
  EXPECT_EQ(server_.stock_of(b), 0);
  // One movement for the package and one for each of its two components; the change log must hold
  // the same three.
  EXPECT_EQ(movements("assembly"), 3);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE entity = 'movement' AND "
                          "payload LIKE '%\"reason\":\"assembly\"%'"),
            3);
  // The first assembly marks the item a package, and the cache sees it.
  {
    // The block drops the database guard before the next request, whose handler could otherwise
    // wait on it.
    auto db = server_.state().db.lock();
    EXPECT_TRUE(storage::get_catalog_item(*db, pkg).value()->is_package);
  }
  // Index 2 has to be the package among the three items; adding or renaming items in this test may
  // move it.
  EXPECT_TRUE(server_.cache().snapshot()->items()[2].is_package);

  r = assemble(pkg, R"({"qty":3,"disassemble":true})");
  EXPECT_EQ(r.body, "solo hay 2 paquete(s) armado(s)");
  // The body may also be an array giving the fields by position: `qty` 1, then `disassemble` true.
  // One package comes apart, returning 500 of A and 1000 of B.
  r = assemble(pkg, R"([1,true])");
  EXPECT_EQ(r.body, R"({"disassemble":true,"ok":true,"pkg_stock_units":1})");
  EXPECT_EQ(server_.stock_of(pkg), 1000);
  EXPECT_EQ(server_.stock_of(a), 500);
  EXPECT_EQ(server_.stock_of(b), 1000);
  // Three from the one that succeeded; the refused request for 3 packages wrote none.
  EXPECT_EQ(movements("disassembly"), 3);
}

TEST_F(Components, AssemblyRefusals) {
  const std::string pkg = item("Paquete", 0);
  const std::string lone = item("Solo", 0);
  const std::string a = item("A", 5000);
  const std::string big = item("Grande", 0);
  ASSERT_EQ(put_components(pkg, "[" + entry(a, 1000) + "]").status, 200);
  // Beyond what the route takes (a synced row can still hold it).
  ASSERT_EQ(put_components(big, "[" + entry(a, 1000) + "]").status, 200);
  // Half the 64-bit maximum: twice this quantity still fits, so the case below asks for 3 packages
  // to pass the range.
  server_.exec("UPDATE product_component SET qty_milli = " +
               std::to_string(std::numeric_limits<int64_t>::max() / 2) +
               " WHERE parent_variant_id = '" + big + "'");
  const std::string ghost_parent = item("Fantasma", 0);
  ASSERT_EQ(
      put_components(ghost_parent, "[" + entry("00000000-0000-7000-8000-000000000001", 1) + "]")
          .status,
      200);
  // The smallest count whose thousandths do not fit: 9223372036854776 x 1000 is just above
  // 9223372036854775807.
  const std::string too_many = std::to_string(std::numeric_limits<int64_t>::max() / 1000 + 1);
  // Order matters here: a zero quantity on an unknown id answers 400, so the quantity is checked
  // before the lookup. Ids match by exact case. Column 20 in the last text is the closing brace of
  // that 20-character body, so changing the body changes the message.
  const struct {
    const char* name;
    std::string id, body;
    int status;
    std::string text;
  } kCases[] = {
      {"zero before lookup", "nada", R"({"qty":0})", 400, "cantidad inválida"},
      {"negative", pkg, R"({"qty":-1})", 400, "cantidad inválida"},
      {"package units beyond the bound", pkg, R"({"qty":)" + too_many + "}", 400,
       "cantidad fuera de rango"},
      {"need beyond 64 bits", big, R"({"qty":3})", 400, "cantidad inválida"},
      {"unknown", "nada", R"({"qty":1})", 404, "producto no existe"},
      {"upper case id",
       [&] {
         std::string u = pkg;
         for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return u;
       }(),
       R"({"qty":1})", 404, "producto no existe"},
      {"no components", lone, R"({"qty":1})", 400,
       "este producto no tiene componentes (no es paquete)"},
      {"missing component", ghost_parent, R"({"qty":1})", 400, "componente '(?)' no existe"},
      {"missing qty", pkg, R"({"disassemble":true})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `qty` at line 1 "
       "column 20"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = assemble(c.id, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.text) << c.name;
  }
  // None of the refusals above may have written a movement, whichever check stopped it.
  EXPECT_EQ(movements("assembly") + movements("disassembly"), 0);
}

// A movement write that fails part-way leaves every stock as it was: the writes share one
// transaction.
TEST_F(Components, FailedMovementLeavesStockAsItWas) {
  const std::string pkg = item("Paquete", 1000);
  const std::string a = item("A", 3000);
  const std::string b = item("B", 3000);
  ASSERT_EQ(put_components(pkg, "[" + entry(a, 1000) + "," + entry(b, 1000) + "]").status, 200);
  const int64_t changes_before = server_.count("SELECT COUNT(*) FROM change_log");
  // Created only now because B's starting stock is itself a movement, which the trigger would have
  // refused. From here on, any movement of B aborts with this text.
  server_.exec("CREATE TRIGGER fail_b BEFORE INSERT ON inventory_movement WHEN NEW.product_id = '" +
               server_.product_id_of(b) + "' BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");

  // Both directions move B, so both hit the trigger. The package and A must keep their stock even
  // if their own movements were written before the failure.
  for (const char* body : {R"({"qty":1})", R"({"qty":1,"disassemble":true})"}) {
    ClientResponse r = assemble(pkg, body);
    EXPECT_EQ(r.status, 500) << body;
    EXPECT_NE(r.body.find("disco lleno"), std::string::npos) << r.body;
    EXPECT_EQ(server_.stock_of(pkg), 1000) << body;
    EXPECT_EQ(server_.stock_of(a), 3000) << body;
    EXPECT_EQ(server_.stock_of(b), 3000) << body;
  }
  EXPECT_EQ(movements("assembly") + movements("disassembly"), 0);
  // These three are the starting stocks of the three items; the failed requests left no outbox
  // entry behind.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM outbox WHERE idempotency_key LIKE 'mv-%'"), 3);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log"), changes_before);
  auto db = server_.state().db.lock();
  // The package mark is undone together with the movements, so a failed first assembly does not
  // turn the item into a package.
  EXPECT_FALSE(storage::get_catalog_item(*db, pkg).value()->is_package);
}

TEST_F(Components, SuggestedCost) {
  const std::string parent = item("Receta", 0);
  const std::string a = item("A", 0, 333);
  const std::string b = item("B", 0, 10);
  ASSERT_EQ(put_components(parent, "[" + entry(a, 1500) + "," + entry(b, 250) + "," +
                                       entry("00000000-0000-7000-8000-000000000001", 9000) + "]")
                .status,
            200);
  // Each share is cut down to a whole number before adding: 333 x 1.5 = 499.5 gives 499 and 10 x
  // 0.25 = 2.5 gives 2, so 501 and not 502. The unknown component costs nothing but is still
  // counted among the 3.
  EXPECT_EQ(server_.call("GET", "/api/products/" + parent + "/suggested-cost").body,
            R"({"components":3,"cost_minor":501})");
  EXPECT_EQ(server_.call("GET", "/api/products/nada/suggested-cost").body,
            R"({"components":0,"cost_minor":0})");

  // A share whose product passes 64 bits is still formed exactly; a sum that passes is refused.
  // A cost beyond what the routes take, as a synced row may hold it.
  const std::string rich = item("Rico", 0, 1);
  server_.exec("UPDATE catalog_item SET cost_minor = " +
               std::to_string(std::numeric_limits<int64_t>::max()) + " WHERE id = '" + rich + "'");
  // Brings the cost just changed by SQL into the cache before the route is asked for it.
  ASSERT_TRUE(server_.reload_cache());
  const std::string heavy = item("Pesado", 0);
  // The share is the 64-bit maximum times 1000, divided by 1000. The product needs more than 64
  // bits, yet the result fits and must come back unchanged.
  ASSERT_EQ(put_components(heavy, "[" + entry(rich, 1000) + "]").status, 200);
  EXPECT_EQ(server_.call("GET", "/api/products/" + heavy + "/suggested-cost").body,
            R"({"components":1,"cost_minor":9223372036854775807})");
  // One unit of A adds 333 to a share already at the maximum, so the sum no longer fits and the
  // route answers 400 instead of a wrapped or capped number.
  ASSERT_EQ(put_components(heavy, "[" + entry(rich, 1000) + "," + entry(a, 1000) + "]").status,
            200);
  ClientResponse r = server_.call("GET", "/api/products/" + heavy + "/suggested-cost");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "costo sugerido fuera de rango");
}

}  // namespace
}  // namespace zelmor::catalog
