#include "inventory/ext_stock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api/clock.h"
#include "inventory/stock_server.h"

namespace zelmor::inventory {
namespace {

using testing::CatalogServer;
using testing::ClientResponse;
using testing::kNow;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
const std::string& kHome = testing::kHomeStore;
const std::string& kAway = testing::kOtherStore;

// Thousandths from whole units: halves away from zero, saturated, NaN 0, never undefined.
TEST(UnitsToMilli, RoundsHalvesAwayAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double units;
    int64_t milli;
  } kCases[] = {
      {1.0005, 1001},
      {2.5, 2500},
      {-2.5, -2500},
      {0.0004, 0},
      {-0.0004, 0},
      {0.0005, 1},
      {-0.0005, -1},
      {0.0015, 2},
      {-1.0005, -1001},
      {9.2e15, 9200000000000000000},
      {9223372036854775.807, kMax},
      {1e300, kMax},
      {-1e300, kMin},
      {-9223372036854775.808, kMin},
      {inf, kMax},
      {-inf, kMin},
      {std::nan(""), 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(units_to_milli(c.units), c.milli) << c.units;
}

class ExtStock : public ::testing::Test {
 protected:
  ExtStock() {
    reader_ = server_.issue_key("stock:read", "lector");
    writer_ = server_.issue_key("movement:write", "escritor");
  }
  ClientResponse stock(const std::string& query, const std::string& secret) {
    return server_.call("GET", "/api/ext/stock" + query, std::nullopt, secret);
  }
  std::string stock_ok(const std::string& query = "") {
    ClientResponse r = stock(query, reader_);
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    return r.body;
  }
  ClientResponse move(const std::string& body, const std::string& secret) {
    return server_.call("POST", "/api/ext/movement", body, secret);
  }
  std::string move_ok(const std::string& body) {
    ClientResponse r = move(body, writer_);
    EXPECT_EQ(r.status, 200) << body << ": " << r.body;
    return r.body;
  }
  std::string sku_of(const std::string& variant) {
    return server_.column("SELECT sku FROM catalog_item WHERE id = '" + variant + "'").at(0);
  }
  int64_t ledger_rows() {
    return server_.count("SELECT COUNT(*) FROM inventory_movement") +
           server_.count("SELECT COUNT(*) FROM outbox") +
           server_.count("SELECT COUNT(*) FROM change_log");
  }

  api::TestClock clock_{kNow};
  testing::StockServer server_;
  std::string reader_, writer_;
};

class ExtStockList : public ExtStock {
 protected:
  ExtStockList() {
    rice_ = server_.item("Arroz", R"(,"barcode":"750100")");
    sugar_ = server_.item("Azúcar", R"(,"barcode":"750200")");
    beans_ = server_.item("Frijol");
    salt_ = server_.item("Sal", R"(,"barcode":"750100","sold_by":"weight","track_stock":false)");
    server_.add_stock(rice_, 1500);
    server_.add_stock(salt_, 1000);
    server_.add_stock(salt_, 2000);
    server_.add_stock(sugar_, 9000);
    EXPECT_EQ(
        server_.call("POST", "/api/products/" + sugar_ + "/discontinue", R"({"discontinued":true})")
            .status,
        200);
  }
  std::string view(const std::string& variant, const std::string& barcode, const std::string& name,
                   const std::string& on_hand, const std::string& units,
                   const std::string& sold_by = "piece", bool track = true) {
    return R"({"barcode":)" + barcode + R"(,"name":")" + name + R"(","on_hand_milli":)" + on_hand +
           R"(,"on_hand_units":)" + units + R"(,"sku":")" + sku_of(variant) + R"(","sold_by":")" +
           sold_by + R"(","track_stock":)" + (track ? "true" : "false") + "}";
  }
  std::string answer(const std::vector<std::string>& items, const std::string& store = kHome) {
    std::string list;
    for (const std::string& i : items) list += (list.empty() ? "" : ",") + i;
    return R"({"as_of":)" + std::to_string(kNow) + R"(,"count":)" + std::to_string(items.size()) +
           R"(,"items":[)" + list + R"(],"location_id":")" + store + R"("})";
  }
  std::string rice() { return view(rice_, R"("750100")", "Arroz", "1500", "1.5"); }
  std::string beans() { return view(beans_, "null", "Frijol", "0", "0.0"); }
  std::string salt() { return view(salt_, R"("750100")", "Sal", "3000", "3.0", "weight", false); }

  std::string rice_, sugar_, beans_, salt_;
};

// Without filters every item that is not discontinued, in cache order, with its on hand at the
// current store as thousandths and as units with a decimal point.
TEST_F(ExtStockList, ListsTheCatalogueAtTheCurrentStore) {
  EXPECT_EQ(stock_ok(), answer({rice(), beans(), salt()}));

  server_.state().current_store.replace(api::parse_id(kAway).value());
  server_.add_stock(beans_, 250);
  EXPECT_EQ(stock_ok(), answer({view(rice_, R"("750100")", "Arroz", "0", "0.0"),
                                view(beans_, "null", "Frijol", "250", "0.25"),
                                view(salt_, R"("750100")", "Sal", "0", "0.0", "weight", false)},
                               kAway));
}

// The SKU filter wins over the barcode; both match bytes exactly; an item without a barcode
// never matches one; a query that does not decode is refused after the key, before the scope.
TEST_F(ExtStockList, Filters) {
  const std::string rice_sku = sku_of(rice_);
  const struct {
    std::string query;
    std::vector<std::string> items;
  } kCases[] = {
      {"?sku=" + rice_sku, {rice()}},
      {"?sku=" + rice_sku + "&barcode=000", {rice()}},
      {"?barcode=750200&sku=" + rice_sku, {rice()}},
      {"?sku=nada&barcode=750100", {}},
      {"?sku=" + sku_of(sugar_), {}},
      {"?sku=p" + rice_sku.substr(1), {}},
      {"?sku=", {}},
      {"?barcode=750100", {rice(), salt()}},
      {"?barcode=750200", {}},
      {"?barcode=", {}},
      {"?barcode=75010", {}},
      {"?otra=1", {rice(), beans(), salt()}},
  };
  for (const auto& c : kCases) EXPECT_EQ(stock_ok(c.query), answer(c.items)) << c.query;

  ClientResponse r = stock("?sku=a&sku=b", writer_);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.rfind("Failed to deserialize query string: ", 0), 0u) << r.body;
  EXPECT_EQ(stock("?sku=a&sku=b", "").status, 401);
  r = stock("?sku=a", writer_);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "la API key no tiene el permiso 'stock:read'");
}

// A row that breaks the grouped read costs only its own item's figure, which shows 0.
TEST_F(ExtStockList, AnUnreadableOnHandShowsZero) {
  server_.exec(
      "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason, created_ms) VALUES ('roto', 't', 'k', 'h', '" +
      server_.product_id_of(salt_) + "', '" + kHome + "', 'mucho', 'restock', 1)");
  EXPECT_EQ(stock_ok(), answer({rice(), beans(),
                                view(salt_, R"("750100")", "Sal", "0", "0.0", "weight", false)}));
}

// A long list reads the store's on hand in one grouped read; a row that breaks it still costs
// only its own item's figure.
TEST_F(ExtStock, ManyItemsAndAnUnreadableRow) {
  server_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
      "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name) SELECT "
      "printf('00000000-0000-7000-8000-%012d', i), printf('00000000-0001-7000-8000-%012d', i), "
      "'t', 'h', 'S' || i, printf('Item %03d', i) FROM n; "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
      "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason, created_ms) SELECT 'm' || i, 't', 'k', 'h', "
      "printf('00000000-0001-7000-8000-%012d', i), '" +
      kHome + "', 10 * i, 'restock', 1 FROM n;");
  ASSERT_TRUE(server_.reload_cache());
  auto on_hand = [&] {
    std::vector<int64_t> figures;
    const json::Value answer = json::parse_json(stock_ok()).value();
    for (const json::Value& item : answer.find("items")->as_array()) {
      figures.push_back(testing::int_of(item, "on_hand_milli"));
    }
    return figures;
  };
  std::vector<int64_t> expected;
  for (int64_t i = 1; i <= 100; ++i) expected.push_back(10 * i);
  EXPECT_EQ(on_hand(), expected);
  server_.exec(
      "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason, created_ms) VALUES ('roto', 't', 'k', 'h', "
      "'00000000-0001-7000-8000-000000000007', '" +
      kHome + "', 'mucho', 'restock', 1)");
  expected[6] = 0;
  EXPECT_EQ(on_hand(), expected);
}

class ExtMovement : public ExtStock {
 protected:
  ExtMovement() {
    rice_ = server_.item("Arroz", R"(,"barcode":"750100")");
    server_.add_stock(rice_, 5000);
    rice_sku_ = sku_of(rice_);
  }
  std::string for_rice(const std::string& op_id, const std::string& delta) {
    return R"({"op_id":")" + op_id + R"(","sku":")" + rice_sku_ + R"(",)" + delta + "}";
  }
  static std::string recorded(const std::string& op_id, int64_t delta, int64_t after,
                              const std::string& sku) {
    return R"({"accepted":true,"delta_milli":)" + std::to_string(delta) +
           R"(,"on_hand_milli_after":)" + std::to_string(after) + R"(,"op_id":")" + op_id +
           R"(","sku":")" + sku + R"("})";
  }
  static std::string repeated(const std::string& op_id, int64_t after) {
    return R"({"accepted":true,"duplicate":true,"on_hand_milli_after":)" + std::to_string(after) +
           R"(,"op_id":")" + op_id + R"("})";
  }

  std::string rice_, rice_sku_;
};

// An accepted operation writes one "eco:" movement with its outbox entry and change record;
// the same op id again, trimmed alike, answers as a repeat and writes nothing.
TEST_F(ExtMovement, WrittenOncePerOperation) {
  EXPECT_EQ(move_ok(for_rice("venta-1", R"("delta_units":1.0005)")),
            recorded("venta-1", 1001, 6001, rice_sku_));
  const std::string pid = server_.product_id_of(rice_);
  const std::vector<std::string> ids =
      server_.column("SELECT id FROM inventory_movement WHERE idempotency_key = 'eco:venta-1'");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].substr(30, 2), "01");
  EXPECT_EQ(server_.column("SELECT location_id || ' ' || product_id || ' ' || delta || ' ' || "
                           "reason || ' ' || hlc || ' ' || created_ms FROM inventory_movement "
                           "WHERE id = '" +
                           ids[0] + "'"),
            std::vector<std::string>{kHome + " " + pid +
                                     " 1001 return 0000018bcfe56800-0002 1700000000000"});
  EXPECT_EQ(server_.column("SELECT substr(id, 31, 2) || ' ' || hex(payload) FROM outbox WHERE "
                           "idempotency_key = 'eco:venta-1'"),
            std::vector<std::string>{"02 00000000000003E9"});
  EXPECT_EQ(
      server_.column("SELECT payload FROM change_log WHERE op_id = '" + ids[0] + "'"),
      std::vector<std::string>{R"({"created_ms":1700000000000,"delta":1001,"id":")" + ids[0] +
                               R"(","idempotency_key":"eco:venta-1","location_id":")" + kHome +
                               R"(","product_id":")" + pid + R"(","reason":"return"})"});

  const int64_t rows = ledger_rows();
  clock_.advance(10);
  // The op id as JSON text: blanks and an escaped tab around it.
  EXPECT_EQ(move_ok(for_rice(R"(  venta-1\t)", R"("delta_milli":-4000)")),
            repeated(R"(  venta-1\t)", 6001));
  EXPECT_EQ(move_ok(R"({"op_id":"venta-1","barcode":"750100","delta_milli":7})"),
            repeated("venta-1", 6001));
  EXPECT_EQ(ledger_rows(), rows);
  EXPECT_EQ(server_.stock_of(rice_), 6001);
}

// The op id is looked up across the whole ledger: a repeat at another store writes nothing and
// answers the on hand at the store now current.
TEST_F(ExtMovement, ARepeatAtAnotherStoreIsStillARepeat) {
  move_ok(for_rice("op-7", R"("delta_milli":-2000)"));
  server_.state().current_store.replace(api::parse_id(kAway).value());
  server_.add_stock(rice_, 800);
  EXPECT_EQ(move_ok(for_rice("op-7", R"("delta_milli":-2000)")), repeated("op-7", 800));
  EXPECT_EQ(move_ok(for_rice("op-8", R"("delta_milli":-300)")),
            recorded("op-8", -300, 500, rice_sku_));
  EXPECT_EQ(server_.stock_at(rice_, kHome), 3000);
}

// The delta, the item and the reason: thousandths win over units; a sale below the stock on
// hand is written; a discontinued item still moves; the SKU sent is not the one answered.
TEST_F(ExtMovement, DeltaItemAndReason) {
  const std::string gum = server_.item("Chicle", R"(,"barcode":"750100")");
  ASSERT_EQ(
      server_.call("POST", "/api/products/" + gum + "/discontinue", R"({"discontinued":true})")
          .status,
      200);
  const struct {
    std::string body;
    std::string answer;
    std::string reason;
  } kCases[] = {
      {for_rice("a", R"("delta_units":2.5)"), recorded("a", 2500, 7500, rice_sku_), "return"},
      {for_rice("b", R"("delta_milli":-3000,"delta_units":9)"),
       recorded("b", -3000, 4500, rice_sku_), "sale"},
      {for_rice("c", R"("delta_units":-10,"reference":"pedido 12")"),
       recorded("c", -10000, -5500, rice_sku_), "sale"},
      // The first item in cache order with the barcode: "Arroz" before "Chicle".
      {R"({"op_id":"d","barcode":"750100","delta_milli":500})",
       recorded("d", 500, -5000, rice_sku_), "return"},
      {R"({"op_id":"e","sku":")" + sku_of(gum) + R"(","barcode":"nada","delta_milli":-1})",
       recorded("e", -1, -1, sku_of(gum)), "sale"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(move_ok(c.body), c.answer) << c.body;
    EXPECT_EQ(server_.column("SELECT reason FROM inventory_movement ORDER BY rowid DESC LIMIT 1"),
              std::vector<std::string>{c.reason})
        << c.body;
  }
}

// An outside sale takes what a till sale of one line of the item takes: nothing for an item
// that tracks no stock, whatever its recipe (the answer then shows its stock unchanged); a
// kit's tracked components per quantity; a package or any other item itself; and the tracked
// per-line components of every item but a package. An outside return is its mirror: the same
// rows put back. Each movement takes its lots earliest expiry first; a return goes back into
// the lot that expires last. A repeat of either op id writes nothing.
TEST_F(ExtMovement, AnOutsideReturnPutsBackWhatAnOutsideSaleTakes) {
  const std::string flour = server_.item("Harina");
  const std::string box = server_.item("Caja");
  const std::string label = server_.item("Etiqueta", R"(,"track_stock":false)");
  const auto component = [](const std::string& variant, int64_t qty, bool per_line) {
    return R"({"component_variant_id":")" + variant + R"(","qty_milli":)" + std::to_string(qty) +
           R"(,"per_line":)" + (per_line ? "true" : "false") + "}";
  };
  const std::string kit_recipe = "[" + component(flour, 2000, false) + "," +
                                 component(box, 1000, true) + "," + component(label, 700, false) +
                                 "]";
  const std::string per_line_recipe =
      "[" + component(box, 1000, true) + "," + component(label, 500, true) + "]";
  const struct {
    const char* name;
    const char* extra;
    const std::string* recipe;  // none: no components
    int64_t item, flour, box;   // what selling 3 takes of each
  } kCases[] = {
      {"service", R"(,"track_stock":false)", nullptr, 0, 0, 0},
      {"service with a recipe", R"(,"track_stock":false)", &kit_recipe, 0, 0, 0},
      {"plain item", "", nullptr, 3000, 0, 0},
      {"per-line components only", "", &per_line_recipe, 3000, 0, 1000},
      {"kit", "", &kit_recipe, 0, 6000, 1000},
      {"package", R"(,"is_package":true)", &kit_recipe, 3000, 0, 0},
  };
  const auto move = [&](const std::string& op, const std::string& variant, int64_t delta) {
    return move_ok(R"({"op_id":")" + op + R"(","sku":")" + sku_of(variant) + R"(","delta_milli":)" +
                   std::to_string(delta) + "}");
  };
  int op = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string variant = server_.item(c.name, c.extra);
    if (c.recipe) server_.ok_json("PUT", "/api/products/" + variant + "/components", *c.recipe);
    const int64_t flour_before = server_.stock_at(flour, kHome);
    const int64_t box_before = server_.stock_at(box, kHome);
    const int64_t rows = ledger_rows();
    const std::string sold = "venta-" + std::to_string(++op);
    EXPECT_EQ(move(sold, variant, -3000), recorded(sold, -3000, -c.item, sku_of(variant)));
    EXPECT_EQ(server_.stock_at(variant, kHome), -c.item);
    EXPECT_EQ(flour_before - server_.stock_at(flour, kHome), c.flour);
    EXPECT_EQ(box_before - server_.stock_at(box, kHome), c.box);
    const int64_t sold_rows = ledger_rows() - rows;
    if (c.item == 0 && c.flour == 0 && c.box == 0) {
      EXPECT_EQ(sold_rows, 0);
    }

    const std::string back = "devolucion-" + std::to_string(op);
    EXPECT_EQ(move(back, variant, 3000), recorded(back, 3000, 0, sku_of(variant)));
    EXPECT_EQ(server_.stock_at(variant, kHome), 0);
    EXPECT_EQ(server_.stock_at(flour, kHome), flour_before);
    EXPECT_EQ(server_.stock_at(box, kHome), box_before);
    EXPECT_EQ(ledger_rows() - rows, 2 * sold_rows);
    EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement WHERE idempotency_key = "
                            "'eco:" +
                            back + "' AND reason <> 'return'"),
              0);
    const int64_t all = ledger_rows();
    move(sold, variant, -3000);
    move(back, variant, 3000);
    EXPECT_EQ(ledger_rows(), all);
    EXPECT_EQ(server_.stock_at(flour, kHome), flour_before);
  }
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement WHERE product_id = '" +
                          server_.product_id_of(label) + "'"),
            0);

  // Lots: 1.5 from the soonest, then 0.5 of the next; the latest is left whole. A return goes
  // into the latest, so the lots still hold the stock on hand.
  const std::string milk = server_.item("Leche");
  server_.add_stock(milk, 6500);
  const std::string pid = server_.product_id_of(milk);
  const auto lot = [&](const std::string& id, int64_t qty, int64_t expires) {
    server_.exec(
        "INSERT INTO product_lot (id, tenant_id, hlc, product_id, location_id, qty_milli, "
        "expires_ms, created_ms, row_version, source) VALUES ('" +
        id + "', 't', 'h', '" + pid + "', '" + kHome + "', " + std::to_string(qty) + ", " +
        std::to_string(expires) + ", 1, 1, 'alta')");
  };
  lot("lot-late", 4000, 2'000'000'000'000);
  lot("lot-soon", 1500, 1'800'000'000'000);
  lot("lot-mid", 1000, 1'900'000'000'000);
  const auto lots = [&] {
    return server_.column("SELECT id || ' ' || qty_milli FROM product_lot ORDER BY expires_ms");
  };
  move("m1", milk, -2000);
  EXPECT_EQ(lots(), (std::vector<std::string>{"lot-soon 0", "lot-mid 500", "lot-late 4000"}));
  EXPECT_EQ(server_.stock_at(milk, kHome), 4500);
  move("m2", milk, 1000);
  move("m2", milk, 1000);
  EXPECT_EQ(lots(), (std::vector<std::string>{"lot-soon 0", "lot-mid 500", "lot-late 5000"}));
  EXPECT_EQ(server_.stock_at(milk, kHome), 5500);
  move("m3", milk, -9000);
  EXPECT_EQ(server_.column("SELECT group_concat(qty_milli, ' ') FROM product_lot"),
            std::vector<std::string>{"0 0 0"});
}

// Each refusal in its place in the order of checks: the key, the body, the scope, then the
// route's own checks; none writes anything.
TEST_F(ExtMovement, RefusalsComeInOrderAndWriteNothing) {
  const testing::Refusal kCases[] = {
      {"no key", "no es JSON", "", 401, "API key requerida"},
      {"session token", for_rice("x", R"("delta_milli":1)"), CatalogServer::kAdmin, 401,
       "API key inválida o revocada"},
      {"body before scope", R"({"sku":"x"})", reader_, 422,
       "Failed to deserialize the JSON body into the target type: missing field `op_id` at line 1 "
       "column 11"},
      {"units not a number", R"({"op_id":"x","delta_units":"1"})", writer_, 422,
       "Failed to deserialize the JSON body into the target type: delta_units: invalid type: "
       "string \"1\", expected f64 at line 1 column 30"},
      {"scope", for_rice("x", R"("delta_milli":1)"), reader_, 403,
       "la API key no tiene el permiso 'movement:write'"},
      {"blank op id, no delta", R"({"op_id":"  ","sku":"nada"})", writer_, 400, "op_id requerido"},
      {"no delta, unknown sku", R"({"op_id":"x","sku":"nada"})", writer_, 400,
       "delta_milli o delta_units requerido"},
      {"null deltas", R"({"op_id":"x","delta_milli":null,"delta_units":null})", writer_, 400,
       "delta_milli o delta_units requerido"},
      {"zero thousandths win over units", for_rice("x", R"("delta_milli":0,"delta_units":5)"),
       writer_, 400, "cantidad cero"},
      {"units that round to zero", R"({"op_id":"x","sku":"nada","delta_units":0.0004})", writer_,
       400, "cantidad cero"},
      {"unknown sku, known barcode",
       R"({"op_id":"x","sku":"nada","barcode":"750100","delta_milli":1})", writer_, 404,
       "producto no encontrado por sku/barcode"},
      {"neither sku nor barcode", R"({"op_id":"x","delta_milli":1})", writer_, 404,
       "producto no encontrado por sku/barcode"},
  };
  const int64_t rows = ledger_rows();
  server_.expect_refusals("POST", "/api/ext/movement", kCases);
  EXPECT_EQ(ledger_rows(), rows);
}

// A movement that cannot be written answers 500 and leaves the op id unused, so a retry is
// written.
TEST_F(ExtMovement, AFailedWriteLeavesTheOperationNew) {
  server_.refuse_inserts("outbox");
  const int64_t rows = ledger_rows();
  testing::StockServer::expect_refused_write(
      move(for_rice("op-1", R"("delta_milli":-1000)"), writer_));
  EXPECT_EQ(ledger_rows(), rows);
  server_.allow_inserts();
  EXPECT_EQ(move_ok(for_rice("op-1", R"("delta_milli":-1000)")),
            recorded("op-1", -1000, 4000, rice_sku_));
}

// A ledger whose earlier movements cannot be looked up is no proof that the operation is new:
// the request answers 500 and writes nothing, where taking it as unseen would write it (and,
// on every retry, again).
TEST_F(ExtMovement, AFailedLookupAnswers500) {
  // The ledger behind a view that accepts new rows but fails every read.
  server_.exec(
      "ALTER TABLE inventory_movement RENAME TO ledger_rows; "
      "CREATE VIEW inventory_movement AS SELECT id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason, created_ms, deleted_at FROM ledger_rows UNION ALL SELECT "
      "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL WHERE "
      "abs(-9223372036854775807 - 1) < 0; "
      "CREATE TRIGGER pass INSTEAD OF INSERT ON inventory_movement BEGIN INSERT INTO ledger_rows "
      "(id, tenant_id, idempotency_key, hlc, product_id, location_id, delta, reason, created_ms) "
      "VALUES (NEW.id, NEW.tenant_id, NEW.idempotency_key, NEW.hlc, NEW.product_id, "
      "NEW.location_id, NEW.delta, NEW.reason, NEW.created_ms); END");
  const int64_t before = server_.count("SELECT COUNT(*) FROM ledger_rows");
  for (int attempt = 0; attempt < 2; ++attempt) {
    ClientResponse r = move(for_rice("op-1", R"("delta_milli":-1000)"), writer_);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_NE(r.body.find("integer overflow"), std::string::npos) << r.body;
  }
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM ledger_rows"), before);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM outbox WHERE idempotency_key = 'eco:op-1'"), 0);
}

}  // namespace
}  // namespace zelmor::inventory
