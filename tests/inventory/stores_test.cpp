/*
 * Drives the store routes through server calls: listing, creating and switching the current store,
 * with answers compared to exact texts. Creation is also checked in store_location and change_log,
 * where a store must survive the loss of its change record. The current store is state shared with
 * the stock routes, so the switch test adjusts an item's stock afterwards and looks at which store
 * received it. Refusal cases go through expect_refusals, and the tests then check that nothing was
 * changed.
 */
#include "inventory/stores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/clock.h"
#include "inventory/stock_server.h"

namespace zelmor::inventory {
namespace {

using testing::CatalogServer;
using testing::ClientResponse;
using testing::kNow;
constexpr std::string_view kDefault = "00000000-0009-7909-8909-090909090909";
// Stops after the address with a trailing comma, because is_current depends on the test; the
// caller appends both flags and the closing brace.
const std::string kDefaultEntry = std::string(R"({"id":")") + std::string(kDefault) +
                                  R"(","name":"Sucursal Centro","address":null,)";

// The cast to unsigned char is needed because std::toupper is undefined for negative char values.
// On an id only the hex letters change, so an id made of digits alone would come back the same.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The helpers default to the role each route accepts: a cashier may list, but creating and
// switching need the administrator. Tests pass another token to try a refusal.
class Stores : public ::testing::Test {
 protected:
  std::string list(std::string_view token = CatalogServer::kCajero) {
    ClientResponse r = server_.call("GET", "/api/stores", std::nullopt, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
  ClientResponse create(const std::string& body, std::string_view token = CatalogServer::kAdmin) {
    return server_.call("POST", "/api/stores", body, token);
  }
  // A store that must be created; answers its id.
  std::string add_store(const std::string& body) {
    // Uses EXPECT because GoogleTest's ASSERT macros cannot return from a function that yields a
    // value. The exact body check also fixes the answer to two fields, id first.
    ClientResponse r = create(body);
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string id = testing::text_of(json::parse_json(r.body).value(), "id");
    EXPECT_EQ(r.body, R"({"id":")" + id + R"(","ok":true})");
    return id;
  }
  ClientResponse switch_to(const std::string& id, std::string_view token = CatalogServer::kAdmin) {
    return server_.call("PUT", "/api/stores/current", R"({"id":")" + id + R"("})", token);
  }

  // Declared before server_, so the server starts at kNow and the clock outlives it.
  api::TestClock clock_{kNow};
  testing::StockServer server_;
};

// A fresh database lists the seeded default store, current; new stores come after it by name,
// trimmed, never default or current, each with its "store" change record.
TEST_F(Stores, ListAndCreate) {
  EXPECT_EQ(list(), "[" + kDefaultEntry + R"("is_default":true,"is_current":true}])");

  // The name loses its outer spaces, and an address of spaces alone is stored as null, not as
  // empty text.
  const std::string norte = add_store(R"({"name":"  Norte  ","address":"   "})");
  // Seven milliseconds move the second stamp from ...6800 to ...6807, and its counter starts again
  // at 0000.
  clock_.advance(7);
  const std::string bodega = add_store(R"({"name":"Bodega","address":" Calle 5 "})");
  // Bodega was created last but precedes Norte by name, while Sucursal Centro stays first because
  // it is the default.
  EXPECT_EQ(list(), "[" + kDefaultEntry + R"("is_default":true,"is_current":true},)" +
                        R"({"id":")" + bodega +
                        R"(","name":"Bodega","address":"Calle 5","is_default":false,)" +
                        R"("is_current":false},{"id":")" + norte +
                        R"(","name":"Norte","address":null,"is_default":false,)" +
                        R"("is_current":false}])");

  const std::vector<std::string> ops =
      server_.column("SELECT op_id FROM change_log WHERE entity = 'store' ORDER BY seq");
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_NE(ops[0], ops[1]);
  // Unlike a movement's record, a store's record has an op_id separate from the id of the row it
  // describes.
  EXPECT_NE(ops[0], norte);
  EXPECT_EQ(server_.column("SELECT entity_id || ' ' || op || ' ' || node_id || ' ' || tenant_id || "
                           "' ' || hlc || ' ' || schema_version || ' ' || payload FROM change_log "
                           "WHERE entity = 'store' ORDER BY seq"),
            (std::vector<std::string>{
                norte + " upsert " + server_.state().node_id + " " + api::id_text(api::kTenantId) +
                    " 0000018bcfe56800-0000 1 " + R"({"address":null,"id":")" + norte +
                    R"(","is_default":false,"name":"Norte"})",
                bodega + " upsert " + server_.state().node_id + " " + api::id_text(api::kTenantId) +
                    " 0000018bcfe56807-0000 1 " + R"({"address":"Calle 5","id":")" + bodega +
                    R"(","is_default":false,"name":"Bodega"})",
            }));
  // The row's stamp has the node id appended after "@", while the change record keeps stamp and
  // node in separate columns.
  EXPECT_EQ(server_.column("SELECT tenant_id || ' ' || hlc || ' ' || row_version FROM "
                           "store_location WHERE id = '" +
                           norte + "'"),
            std::vector<std::string>{api::id_text(api::kTenantId) + " 0000018bcfe56800-0000@" +
                                     server_.state().node_id + " 1"});
}

// Refusals of creation write neither a store nor a record; a store that cannot be stored
// answers 500.
TEST_F(Stores, CreationRefusals) {
  // The cashier's body is not JSON and still gets 403, so the role is checked before parsing.
  // Column 15 is the closing brace of the 15-character body. The blank name holds JSON escapes,
  // including the ideographic space U+3000, which trimming must also remove.
  const testing::Refusal kCases[] = {
      {"no session", "{}", "", 401, "sesión requerida"},
      {"cashier, before the body is read", "no es JSON", CatalogServer::kCajero, 403,
       "requiere administrador"},
      {"stock keeper", R"({"name":"Sur"})", CatalogServer::kInventarista, 403,
       "requiere administrador"},
      {"name missing", R"({"address":"x"})", CatalogServer::kAdmin, 422,
       "Failed to deserialize the JSON body into the target type: missing field `name` at line 1 "
       "column 15"},
      {"blank name", R"({"name":" \t\u3000 "})", CatalogServer::kAdmin, 400,
       "el nombre de la sucursal es obligatorio"},
  };
  server_.expect_refusals("POST", "/api/stores", kCases);
  // Set only after the refusals, so the 500 below can come from the insert alone.
  server_.refuse_inserts("store_location");
  testing::StockServer::expect_refused_write(create(R"({"name":"Sur"})"));
  // The one store left is the seeded default.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM store_location"), 1);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE entity = 'store'"), 0);
}

// A change record that cannot be written is dropped: the store stands.
TEST_F(Stores, AFailedChangeRecordKeepsTheStore) {
  // add_store itself checks for status 200 and the usual body, so the lost record must not show in
  // the answer.
  server_.refuse_inserts("change_log");
  add_store(R"({"name":"Sur"})");
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM store_location WHERE name = 'Sur'"), 1);
}

// The switch compares the id text as stored: an upper-case form or a deleted store is not
// found, a text that is no id is refused; a switch marks exactly the new store current, and the
// stock routes work there from the next request.
TEST_F(Stores, SwitchingTheCurrentStore) {
  const std::string sur = add_store(R"({"name":"Sur"})");
  const std::string gone = add_store(R"({"name":"Cerrada"})");
  // Marks the store as deleted but keeps its row, so a lookup that ignored deleted_at would still
  // find it.
  server_.exec("UPDATE store_location SET deleted_at = 1 WHERE id = '" + gone + "'");
  auto id = [](const std::string& text) { return R"({"id":")" + text + R"("})"; };
  // The braced and upper-case forms get 404, not 400: they pass as ids, but their text differs
  // from the stored one. Only "x" fails the id check itself.
  const testing::Refusal kCases[] = {
      {"stock keeper", id(sur), CatalogServer::kInventarista, 403, "requiere administrador"},
      {"no id", id("x"), CatalogServer::kAdmin, 400, "id inválido"},
      {"upper case", id(upper(sur)), CatalogServer::kAdmin, 404, "sucursal no encontrada"},
      {"braced", id("{" + sur + "}"), CatalogServer::kAdmin, 404, "sucursal no encontrada"},
      {"deleted", id(gone), CatalogServer::kAdmin, 404, "sucursal no encontrada"},
      {"no such store", id("00000000-0000-7000-8000-00000000beef"), CatalogServer::kAdmin, 404,
       "sucursal no encontrada"},
  };
  server_.expect_refusals("PUT", "/api/stores/current", kCases);
  EXPECT_EQ(api::current_store_id(server_.state()), api::kDefaultStoreId);

  ClientResponse r = switch_to(sur);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"current":")" + sur + R"(","ok":true})");
  json::Value stores = json::parse_json(list()).value();
  // Two stores, not three, as the deleted one is left out of the list. The default is at index 0
  // and Sur at index 1.
  ASSERT_EQ(stores.as_array().size(), 2u);
  EXPECT_FALSE(stores.as_array()[0].find("is_current")->as_bool());
  EXPECT_TRUE(stores.as_array()[1].find("is_current")->as_bool());

  const std::string v = server_.item("Arroz");
  ASSERT_EQ(server_
                .call("POST", "/api/inventory/adjust",
                      R"({"variant_id":")" + v + R"(","delta_units":2,"reason":"restock"})")
                .status,
            200);
  // Two units are 2000 thousandths on hand. The zero at the default store shows that the
  // adjustment followed the switch.
  EXPECT_EQ(server_.stock_at(v, sur), 2000);
  EXPECT_EQ(server_.stock_at(v, std::string(kDefault)), 0);

  EXPECT_EQ(switch_to(std::string(kDefault)).status, 200);
  EXPECT_EQ(api::current_store_id(server_.state()), api::kDefaultStoreId);
}

// Stores that cannot be read answer 500, for the list and the switch alike.
TEST_F(Stores, UnreadableStoresAnswer500) {
  // Puts a blob where text is expected, in each store's row, the default included.
  server_.exec("UPDATE store_location SET name = x'41'");
  EXPECT_EQ(server_.call("GET", "/api/stores").status, 500);
  // The target exists, so a failed read must not be reported as a store that was not found.
  EXPECT_EQ(switch_to(std::string(kDefault)).status, 500);
}

}  // namespace
}  // namespace zelmor::inventory
