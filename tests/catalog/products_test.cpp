/*
 * Exercises the product list and the create, edit and discontinue endpoints against an in-process
 * server, checking both the HTTP answers and the rows they leave in the database. Most tests
 * create items through the API, read the list back and pick out a row by variant id; where the
 * answer does not show an effect, they count rows in the movement, lot, component or change-log
 * tables. Stock is the sum of movements kept under the product id, while the list and its links
 * speak of variant ids, so the two have to be converted between. Tests that open the database
 * directly hold its lock, and let it go before sending the next request.
 */
#include "catalog/products.h"

#include <gtest/gtest.h>

#include <string>

#include "api/clock.h"
#include "catalog/catalog_server.h"

namespace zelmor::catalog {
namespace {

using testing::CatalogServer;
using testing::ClientResponse;
using testing::int_of;
using testing::text_of;

// The product-list row of one variant id (null when absent).
const json::Value* row_of(const json::Value& list, const std::string& variant_id) {
  // The pointer refers into `list`, so it is good only while that value lives and is not
  // reassigned. Callers look the row up again after each fresh read of the list.
  for (const json::Value& row : list.as_array()) {
    if (text_of(row, "variant_id") == variant_id) return &row;
  }
  return nullptr;
}

class Products : public ::testing::Test {
 protected:
  // Declared ahead of the server, so time is already fixed when the server is constructed and
  // moves only when a test advances it.
  api::TestClock clock_{1'700'000'000'000};
  CatalogServer server_;
};

// A bulk item with opening stock and lot, a presentation of it built from it, an edit and
// discontinuing, all seen through the product list.
TEST_F(Products, CreateEditDiscontinueAndList) {
  // The spaces around the name are there to be trimmed: the list below must show "Frijol negro".
  const std::string bulk = server_.create(
      R"({"name":"  Frijol negro ","price_minor":3200,"cost_minor":2100,"sold_by":"weight",
          "category":"Granos","barcode":"750100","initial_stock_milli":5500,
          "expires_ms":1800000000000})");
  ASSERT_FALSE(bulk.empty());
  // The base id is sent with a space on each side. The bag has no opening stock of its own, so
  // whatever the list shows for it comes from the bulk item.
  const std::string bag = server_.create(
      R"({"name":"Frijol negro 1 kg","price_minor":3500,"presentacion_de":" )" + bulk +
      R"( ","components":[{"component_variant_id":")" + bulk + R"(","qty_milli":1000}],
          "compra_unidad":"Bulto","compra_contenido_milli":25000})");
  ASSERT_FALSE(bag.empty());

  json::Value list = server_.ok_json("GET", "/api/products");
  const json::Value* b = row_of(list, bulk);
  ASSERT_NE(b, nullptr);
  // The row as written: the view's declared key order, not byte order.
  const std::string raw = server_.call("GET", "/api/products").body;
  // Searches the unparsed body, since the order of the keys is part of what is checked. The
  // closing brace in the expected text also pins stock_from_parts as the last field. The margin is
  // 3200 - 2100 = 1100, and 5500 thousandths show as 5 whole units.
  EXPECT_NE(
      raw.find(R"({"variant_id":")" + bulk + R"(","sku":")" + text_of(*b, "sku") +
               R"(","name":"Frijol negro","category":"Granos","barcode":"750100","emoji":null,)"
               R"("sold_by":"weight","price":"$32.00","price_minor":3200,"cost_minor":2100,)"
               R"("margin_minor":1100,"stock_units":5,"stock_milli":5500,"components":0,)"
               R"("reference":null,"discontinued":false,"seq_no":null,"is_supply":false,)"
               R"("expires_ms":1800000000000,"track_stock":true,"presentacion_de":null,)"
               R"("compra_unidad":null,"compra_contenido_milli":0,"stock_from_parts":false})"),
      std::string::npos)
      << raw;
  const json::Value* p = row_of(list, bag);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(text_of(*p, "presentacion_de"), bulk);  // trimmed
  EXPECT_EQ(int_of(*p, "components"), 1);
  // 5500 / 1000 per bag gives 5 whole bags, reported as 5000 thousandths; the remaining half
  // kilogram makes none.
  EXPECT_EQ(int_of(*p, "stock_milli"), 5000);  // sold from the bulk: 5.5 kg make 5 whole bags
  EXPECT_EQ(text_of(*p, "compra_unidad"), "Bulto");
  EXPECT_EQ(int_of(*p, "compra_contenido_milli"), 25000);
  // List order is the cache's: by name, byte order.
  EXPECT_EQ(text_of(list.as_array()[0], "variant_id"), bulk);

  // The opening movement and lot sit under the product id, at the current store.
  const std::string pid = server_.product_id_of(bulk);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement WHERE product_id = '" + pid +
                          "' AND reason = 'restock' AND delta = 5500"),
            1);
  // No lot quantity was sent, so the lot takes the whole opening stock.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM product_lot WHERE product_id = '" + pid +
                          "' AND qty_milli = 5500 AND source = 'alta'"),
            1);
  // One product record for each of the two creations, and below a single movement record, because
  // only the bulk item opened with stock.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE entity = 'product'"), 2);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE entity = 'movement'"), 1);

  // An edit replaces the editable fields whole: the category left out is cleared, the opening
  // fields are ignored, components are kept when absent.
  clock_.advance(1000);
  // Category, barcode and cost are left out so that the checks below can see them cleared, while
  // the opening stock of 9000 must leave the 5500 on hand untouched.
  EXPECT_EQ(server_
                .call("PUT", "/api/products/" + bulk,
                      R"({"name":"Frijol","price_minor":3300,"sold_by":"weight",
                             "initial_stock_milli":9000,"expires_ms":5})")
                .body,
            R"({"ok":true})");
  EXPECT_EQ(
      server_.call("PUT", "/api/products/" + bag, R"({"name":"Frijol 1 kg","price_minor":3600})")
          .status,
      200);
  list = server_.ok_json("GET", "/api/products");
  // The assignment above replaced the list `b` pointed into, so the row has to be found again
  // before use.
  b = row_of(list, bulk);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(text_of(*b, "name"), "Frijol");
  EXPECT_TRUE(b->find("category")->is_null());
  EXPECT_TRUE(b->find("barcode")->is_null());
  EXPECT_EQ(int_of(*b, "cost_minor"), 0);
  EXPECT_EQ(int_of(*b, "stock_milli"), 5500);
  EXPECT_EQ(int_of(*row_of(list, bag), "components"), 1);
  // The edit's change record carries the item as it is after the edit.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE entity = 'product' AND "
                          "entity_id = '" +
                          bulk + "' AND payload LIKE '%\"name\":\"Frijol\"%'"),
            1);

  // Discontinuing flips the flag only, writes no change record, and can be undone.
  EXPECT_EQ(
      server_.call("POST", "/api/products/" + bulk + "/discontinue", R"({"discontinued":true})")
          .body,
      R"({"discontinued":true,"ok":true})");
  // The list is a temporary here; it lives until the end of the full expression, which is long
  // enough for the flag to be read from the row.
  EXPECT_EQ(row_of(server_.ok_json("GET", "/api/products"), bulk)->find("discontinued")->as_bool(),
            true);
  // The body is an array instead of an object: its first element is taken as the flag, and the
  // answer echoes the value that was read.
  EXPECT_EQ(server_.call("POST", "/api/products/" + bulk + "/discontinue", R"([false])").body,
            R"({"discontinued":false,"ok":true})");
  EXPECT_EQ(row_of(server_.ok_json("GET", "/api/products"), bulk)->find("discontinued")->as_bool(),
            false);
  // Two creations and two edits; the two discontinue calls add nothing to the log.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE entity = 'product'"), 4);
}

// The cashier's margin is zeroed together with the cost, since price less margin would give the
// cost away. Selling below cost yields a negative margin, 1000 - 1500 = -500, which managers see
// as it is.
TEST_F(Products, CostsAreShownToManagersOnly) {
  server_.create(R"({"name":"Caro","price_minor":1000,"cost_minor":1500})");
  const struct {
    std::string_view token;
    int64_t cost, margin;
  } kCases[] = {{CatalogServer::kAdmin, 1500, -500},
                {CatalogServer::kInventarista, 1500, -500},
                {CatalogServer::kCajero, 0, 0}};
  for (const auto& c : kCases) {
    json::Value list = server_.ok_json("GET", "/api/products", std::nullopt, c.token);
    ASSERT_EQ(list.as_array().size(), 1u) << c.token;
    EXPECT_EQ(int_of(list.as_array()[0], "cost_minor"), c.cost) << c.token;
    EXPECT_EQ(int_of(list.as_array()[0], "margin_minor"), c.margin) << c.token;
  }
  // An empty token means no session, which is refused before any list is built.
  EXPECT_EQ(server_.call("GET", "/api/products", std::nullopt, "").status, 401);
}

// A row that fails the grouped stock or component read costs only its own figure: the list
// falls back to reading each item on its own.
TEST_F(Products, ListFiguresSurviveARowThatDoesNotRead) {
  const std::string a =
      server_.create(R"({"name":"a","price_minor":1,"initial_stock_milli":2500})");
  const std::string b =
      server_.create(R"({"name":"b","price_minor":1,"components":[{"component_variant_id":")" + a +
                     R"(","qty_milli":1}]})");
  const std::string store = api::id_text(api::current_store_id(server_.state()));
  // The product id is written as a blob, a value the typed read of text ids cannot take, so the
  // grouped stock query fails as a whole. The component row further down does the same to the
  // grouped component count.
  server_.exec(
      "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason) VALUES ('m', 't', 'k', 'h', X'07', '" +
      store + "', 1, 'restock')");
  server_.exec(
      "INSERT INTO product_component (id, tenant_id, hlc, parent_variant_id, "
      "component_variant_id, qty_milli) VALUES ('c', 't', 'h', X'07', 'x', 1)");
  {
    // Confirms that both grouped reads really fail; otherwise the list would pass without using
    // its fallback. The inner scope releases the database lock before the request that follows.
    auto db = server_.state().db.lock();
    ASSERT_FALSE(storage::list_on_hand(*db, store).has_value());
    ASSERT_FALSE(storage::count_components_by_parent(*db).has_value());
  }
  json::Value list = server_.ok_json("GET", "/api/products");
  // The two items' own rows are intact, so their figures must match what they would be without the
  // bad rows.
  EXPECT_EQ(int_of(*row_of(list, a), "stock_milli"), 2500);
  EXPECT_EQ(int_of(*row_of(list, a), "components"), 0);
  EXPECT_EQ(int_of(*row_of(list, b), "components"), 1);
}

// Each case breaks one rule, or two at once to show which is checked first: session and role come
// before the body is parsed, the body before the name, the name before the price, and the price
// before the item is looked up. The edit of "x" with a negative price therefore gets 400, although
// no such item exists.
TEST_F(Products, RefusalsComeInOrder) {
  const struct {
    const char* name;
    std::string method, path, body;
    std::string_view token;
    int status;
    std::string text;
  } kCases[] = {
      {"blank name", "POST", "/api/products", R"({"name":" \t\n","price_minor":1})",
       CatalogServer::kAdmin, 400, "el nombre es obligatorio"},
      {"name before price", "POST", "/api/products", R"({"name":"","price_minor":-1})",
       CatalogServer::kAdmin, 400, "el nombre es obligatorio"},
      {"negative price", "POST", "/api/products", R"({"name":"x","price_minor":-1})",
       CatalogServer::kInventarista, 400, "precio inválido"},
      {"edit negative price", "PUT", "/api/products/x", R"({"name":"x","price_minor":-1})",
       CatalogServer::kAdmin, 400, "precio inválido"},
      {"cashier before body", "POST", "/api/products", "{not json", CatalogServer::kCajero, 403,
       "requiere administrador o inventarista"},
      {"no session", "PUT", "/api/products/x", "{}", "", 401, "sesión requerida"},
      {"missing price", "POST", "/api/products", R"({"name":"x"})", CatalogServer::kAdmin, 422,
       "Failed to deserialize the JSON body into the target type: missing field `price_minor` "
       "at line 1 column 12"},
      {"edit unknown", "PUT", "/api/products/nada", R"({"name":"x","price_minor":1})",
       CatalogServer::kAdmin, 404, "producto no encontrado"},
      {"discontinue unknown", "POST", "/api/products/nada/discontinue", R"({"discontinued":true})",
       CatalogServer::kAdmin, 404, "producto no encontrado"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = server_.call(c.method, c.path, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.text) << c.name;
  }
  // None of the refused requests may leave an item behind, including those whose body parsed and
  // failed later.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM catalog_item"), 0);
}

// Units are matched exactly, without trimming or case folding: "Weight" and " box" fall back to
// "piece" just as "kg" does. The last entry sends no unit at all, to show that the default is the
// same.
TEST_F(Products, CreateCleansFields) {
  const struct {
    std::string body;
    std::string sold_by;
  } kUnits[] = {
      {R"("sold_by":"weight")", "weight"}, {R"("sold_by":"volume")", "volume"},
      {R"("sold_by":"box")", "box"},       {R"("sold_by":"pieza")", "piece"},
      {R"("sold_by":"kg")", "piece"},      {R"("sold_by":"Weight")", "piece"},
      {R"("sold_by":" box")", "piece"},    {R"("cost_minor":0)", "piece"},
  };
  for (const auto& c : kUnits) {
    const std::string id = server_.create(R"({"name":"u","price_minor":0,)" + c.body + "}");
    // Taken inside the loop body so that the lock is released at the end of each pass, before the
    // next create request.
    auto db = server_.state().db.lock();
    EXPECT_EQ(storage::get_catalog_item(*db, id).value()->sold_by, c.sold_by) << c.body;
  }

  // Negative amounts are raised to 0 and the purchase unit is trimmed. Blank text is handled per
  // field: a reference of spaces is stored as absent, whereas an empty category or emoji is stored
  // as an empty string.
  const std::string id = server_.create(
      R"({"name":"x","price_minor":0,"cost_minor":-5,"compra_contenido_milli":-1,
          "reference":"   ","category":"","emoji":"","compra_unidad":" Caja "})");
  auto db = server_.state().db.lock();
  storage::CatalogItemRow row = storage::get_catalog_item(*db, id).value().value();
  EXPECT_EQ(row.cost_minor, 0);
  EXPECT_EQ(row.compra_contenido_milli, 0);
  EXPECT_EQ(row.reference, std::nullopt);
  EXPECT_EQ(row.category, "");
  EXPECT_EQ(row.emoji, "");
  EXPECT_EQ(row.compra_unidad, "Caja");
  EXPECT_EQ(row.expires_ms, std::nullopt);
  EXPECT_FALSE(row.discontinued);
}

TEST_F(Products, IdsSkuAndAutomaticNumbers) {
  const std::string first = server_.create(R"({"name":"a","price_minor":1})");
  const std::string pid = server_.product_id_of(first);
  // Variant and product id share the counter value's 48 bits; the sku carries the value.
  EXPECT_EQ(first.substr(0, 13), pid.substr(0, 13));
  EXPECT_NE(first, pid);
  {
    auto db = server_.state().db.lock();
    storage::CatalogItemRow row = storage::get_catalog_item(*db, first).value().value();
    // Skips the "P-" prefix and reads the counter value in decimal; the next check rebuilds the
    // sku from it, so leading zeros or trailing text would fail.
    const uint64_t base = std::stoull(row.sku.substr(2));
    EXPECT_EQ(row.sku, "P-" + std::to_string(base));
    // Joins the id's first two groups and compares them with the low 48 bits of the counter value
    // as 12 padded hex digits. A value of 1700000000000 gives 018bcfe56800, so such an id would
    // begin 018bcfe5-6800. The buffer holds 13 characters for the 12 digits and the terminator.
    EXPECT_EQ(first.substr(0, 8) + first.substr(9, 4), [&] {
      char hex[13];
      std::snprintf(hex, sizeof hex, "%012llx",
                    static_cast<unsigned long long>(base & 0xffffffffffffULL));
      return std::string(hex);
    }());
    EXPECT_EQ(row.seq_no, std::nullopt);  // numbering off
  }

  // Numbering is off until this switch is set, which is why the first item above has no number.
  server_.exec("UPDATE business_config SET auto_number = 1");
  const std::string numbered = server_.create(R"({"name":"b","price_minor":1})");
  // Gives the item a known number and deletes it in one step. The next item must get 8, so deleted
  // rows still count when the highest number is sought and a number is not handed out twice.
  server_.exec("UPDATE catalog_item SET seq_no = 7, deleted_at = 1 WHERE id = '" + numbered + "'");
  const std::string after_deleted = server_.create(R"({"name":"c","price_minor":1})");
  auto db = server_.state().db.lock();
  EXPECT_EQ(storage::get_catalog_item(*db, after_deleted).value()->seq_no, 8);
  // Reads the deleted row straight from the table to show that its own number was left alone.
  auto rows =
      storage::query_i64(*db, "SELECT seq_no FROM catalog_item WHERE id = '" + numbered + "'");
  EXPECT_EQ(rows.value(), 7);
}

// Opening stock and the opening lot are decided separately. A lot needs a positive expiry and a
// quantity, which is expiry_qty_milli when sent and the opening stock otherwise. So 700 can sit in
// a lot with no movement, and a stock of -5 makes neither. An untracked item still gets its
// movement.
TEST_F(Products, OpeningStockAndLot) {
  const struct {
    const char* name;
    std::string fields;
    int64_t movement;  // 0: none
    int64_t lot;       // 0: none
  } kCases[] = {
      {"stock only", R"("initial_stock_milli":2500)", 2500, 0},
      {"stock and expiry", R"("initial_stock_milli":2500,"expires_ms":1800000000000)", 2500, 2500},
      {"lot quantity", R"("initial_stock_milli":2500,"expires_ms":1800000000000,
                         "expiry_qty_milli":1000)",
       2500, 1000},
      {"lot without stock", R"("expires_ms":1800000000000,"expiry_qty_milli":700)", 0, 700},
      {"expiry without quantity", R"("expires_ms":1800000000000)", 0, 0},
      {"expiry zero", R"("initial_stock_milli":2500,"expires_ms":0)", 2500, 0},
      {"negative stock", R"("initial_stock_milli":-5,"expires_ms":1800000000000)", 0, 0},
      {"untracked item", R"("initial_stock_milli":2500,"track_stock":false)", 2500, 0},
  };
  for (const auto& c : kCases) {
    const std::string id = server_.create(R"({"name":"x","price_minor":1,)" + c.fields + "}");
    const std::string pid = server_.product_id_of(id);
    EXPECT_EQ(server_.stock_of(id), c.movement) << c.name;
    // Counts rows as well as the sum, because a movement of 0 would leave the stock right but
    // should not be written.
    EXPECT_EQ(
        server_.count("SELECT COUNT(*) FROM inventory_movement WHERE product_id = '" + pid + "'"),
        c.movement ? 1 : 0)
        << c.name;
    // SUM over no rows is NULL in SQL, so COALESCE turns a missing lot into the 0 that the table
    // of cases expects.
    EXPECT_EQ(server_.count("SELECT COALESCE(SUM(qty_milli), 0) FROM product_lot WHERE "
                            "source = 'alta' AND product_id = '" +
                            pid + "'"),
              c.lot)
        << c.name;
  }
}

TEST_F(Products, EditComponentsAndExactIds) {
  const std::string a = server_.create(R"({"name":"a","price_minor":1})");
  const std::string parent =
      server_.create(R"({"name":"p","price_minor":1,"components":[{"component_variant_id":")" + a +
                     R"(","qty_milli":500}]})");
  // Counts the stored component rows directly, so each edit below is judged by what it wrote and
  // not by its answer.
  auto components = [&] {
    return server_.count("SELECT COUNT(*) FROM product_component WHERE parent_variant_id = '" +
                         parent + "'");
  };
  ASSERT_EQ(components(), 1);

  std::string upper = parent;
  // An id differing only in case must not match. The body carries an empty component list, which
  // would clear the parent's components if any of the edit were applied.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string body = R"({"name":"p","price_minor":1,"components":[]})";
  EXPECT_EQ(server_.call("PUT", "/api/products/" + upper, body).status, 404);
  EXPECT_EQ(components(), 1);  // a refused edit writes no components

  EXPECT_EQ(
      server_.call("PUT", "/api/products/" + parent, R"({"name":"p","price_minor":2})").status,
      200);
  EXPECT_EQ(components(), 1);  // absent: kept
  // A component list that is present replaces the stored one, even when none of its entries
  // survive; here the single entry has a quantity of 0.
  EXPECT_EQ(server_
                .call("PUT", "/api/products/" + parent,
                      R"({"name":"p","price_minor":2,"components":[{"component_variant_id":")" + a +
                          R"(","qty_milli":0}]})")
                .status,
            200);
  EXPECT_EQ(components(), 0);  // only entries above 0 are kept: none left

  // A deleted item is treated as unknown by discontinue too, although its row is still in the
  // table.
  server_.exec("UPDATE catalog_item SET deleted_at = 1 WHERE id = '" + a + "'");
  EXPECT_EQ(server_.call("POST", "/api/products/" + a + "/discontinue", R"({"discontinued":true})")
                .status,
            404);
}

}  // namespace
}  // namespace zelmor::catalog

namespace zelmor::catalog {
namespace {

// A kit sold from its parts (no package of its own) lists the whole kits its parts' stock
// makes, as a sale takes them; a package lists its own stock. Each case: the parts' stock,
// and the list's figure of the kit, in thousandths.
TEST_F(Products, AKitSoldFromItsPartsListsWhatTheyMake) {
  // Quantities are the stock added to each part, in thousandths; `listed` is the kit's expected
  // stock_milli.
  struct Case {
    const char* name;
    int64_t tortilla;  // 2 per kit
    int64_t queso;     // 250 g per kit (sold by weight)
    int64_t bolsa;     // 1 per sale line
    int64_t listed;
  };
  // In the first case tortillas make 15000 / 2000 = 7 kits and cheese 10000 / 250 = 40, so the
  // smaller count gives 7000. The 3 bags do not limit it, because a bag is taken once per sale
  // line whatever the number of kits. In the last case 3000 / 2000 leaves 1.
  const Case cases[] = {
      {"the scarcest part sets it", 15'000, 10'000, 3'000, 7'000},
      {"a part out makes none", 15'000, 0, 3'000, 0},
      {"a part taken once per line, out, sets no count", 15'000, 10'000, 0, 7'000},
      {"a part below zero counts as none", -4'000, 10'000, 3'000, 0},
      {"parts for one kit and a half make one", 3'000, 10'000, 3'000, 1'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parts are created anew on every pass, so their stock starts from nothing. Names repeat
    // between passes, and rows are therefore looked up by id.
    const std::string tortilla = server_.create(R"({"name":"Tortilla","price_minor":100})");
    const std::string queso =
        server_.create(R"({"name":"Queso","price_minor":100,"sold_by":"weight"})");
    const std::string bolsa = server_.create(R"({"name":"Bolsa","price_minor":1})");
    const std::string kit = server_.create(
        R"({"name":"Quesadillas","price_minor":5000,"components":[{"component_variant_id":")" +
        tortilla + R"(","qty_milli":2000},{"component_variant_id":")" + queso +
        R"(","qty_milli":250},{"component_variant_id":")" + bolsa +
        R"(","qty_milli":1000,"per_line":true}]})");
    // Shares the tortilla with the kit but carries its own 4000, which must stay put whatever the
    // parts hold. Creating it takes no tortillas: the first case still makes 7 kits from 15000.
    const std::string package = server_.create(
        R"({"name":"Canasta","price_minor":9000,"is_package":true,"initial_stock_milli":4000,)"
        R"("components":[{"component_variant_id":")" +
        tortilla + R"(","qty_milli":1000}]})");
    server_.add_stock(tortilla, c.tortilla);
    // With a stock of 0 no movement is added, so the part that is out has no ledger rows at all.
    if (c.queso != 0) server_.add_stock(queso, c.queso);
    if (c.bolsa != 0) server_.add_stock(bolsa, c.bolsa);

    json::Value list = server_.ok_json("GET", "/api/products");
    EXPECT_EQ(int_of(*row_of(list, kit), "stock_milli"), c.listed);
    EXPECT_EQ(int_of(*row_of(list, kit), "stock_units"), c.listed / 1000);
    EXPECT_EQ(int_of(*row_of(list, package), "stock_milli"), 4'000);
    // A sale of one part moves the kit's figure in the next list.
    if (c.listed >= 1'000) {
      // Takes the tortillas of one kit. Dividing before multiplying keeps whole kits: 13000 / 2000
      // * 1000 is 6000, and in the last case 1000 / 2000 * 1000 is 0. The minimum covers the case
      // where another part sets the count. Cases that list less than one kit are skipped, as there
      // is none to sell.
      server_.add_stock(tortilla, -2'000);
      list = server_.ok_json("GET", "/api/products");
      EXPECT_EQ(int_of(*row_of(list, kit), "stock_milli"),
                std::min(c.listed, (c.tortilla - 2'000) / 2000 * 1000));
    }
  }
}

}  // namespace
}  // namespace zelmor::catalog
