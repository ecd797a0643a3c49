#include "inventory/adjustments.h"

#include <gtest/gtest.h>

#include <cctype>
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
using testing::kOtherStore;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class Adjustments : public ::testing::Test {
 protected:
  ClientResponse adjust(const std::string& body,
                        std::string_view token = CatalogServer::kInventarista) {
    return server_.call("POST", "/api/inventory/adjust", body, token);
  }
  // An adjustment of `variant` by `delta_milli` that must succeed; answers its body.
  std::string adjust_milli(const std::string& variant, int64_t delta_milli,
                           const std::string& reason = "restock") {
    ClientResponse r = adjust(R"({"variant_id":")" + variant + R"(","delta_milli":)" +
                              std::to_string(delta_milli) + R"(,"reason":")" + reason + R"("})");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
  std::string item(const std::string& name) { return server_.item(name); }
  int64_t adjustments() {
    return server_.count(
        "SELECT COUNT(*) FROM inventory_movement WHERE idempotency_key LIKE "
        "'adj-%'");
  }

  api::TestClock clock_{kNow};
  testing::StockServer server_;
};

// A restock and a count down: the answers, the rows under the item's product id at the current
// store, the outbox payloads and one change record per movement.
TEST_F(Adjustments, RestockAndCountDownAreStoredWithTheirRecords) {
  const std::string v = item("Arroz");
  const std::string pid = server_.product_id_of(v);
  const std::string store = api::id_text(api::kDefaultStoreId);

  ClientResponse r = adjust(R"({"variant_id":")" + v + R"(","delta_units":3,"reason":"restock"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"stock_units":3,"variant_id":")" + v + R"("})");
  clock_.advance(5);
  EXPECT_EQ(adjust_milli(v, -1500, "conteo"), R"({"stock_units":1,"variant_id":")" + v + R"("})");

  const std::vector<std::string> ids = server_.column(
      "SELECT id FROM inventory_movement WHERE product_id = '" + pid + "' ORDER BY rowid");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(
      server_.column("SELECT idempotency_key || ' ' || delta || ' ' || reason || ' ' || hlc || ' ' "
                     "|| created_ms || ' ' || location_id FROM inventory_movement WHERE "
                     "product_id = '" +
                     pid + "' ORDER BY rowid"),
      (std::vector<std::string>{
          "adj-" + ids[0] + " 3000 restock 0000018bcfe56800-0001 1700000000000 " + store,
          "adj-" + ids[1] + " -1500 adjustment 0000018bcfe56805-0000 1700000000005 " + store,
      }));
  EXPECT_EQ(server_.column("SELECT idempotency_key || ' ' || hex(payload) FROM outbox WHERE "
                           "idempotency_key LIKE 'adj-%' ORDER BY rowid"),
            (std::vector<std::string>{"adj-" + ids[0] + " 0000000000000BB8",
                                      "adj-" + ids[1] + " FFFFFFFFFFFFFA24"}));
  EXPECT_EQ(
      server_.column("SELECT op_id || ' ' || entity_id || ' ' || node_id || ' ' || hlc || ' ' || "
                     "payload FROM change_log WHERE entity = 'movement' ORDER BY seq"),
      (std::vector<std::string>{
          ids[0] + " " + ids[0] + " " + server_.state().node_id +
              " 0000018bcfe56800-0001 {\"created_ms\":1700000000000,\"delta\":3000,\"id\":\"" +
              ids[0] + "\",\"idempotency_key\":\"adj-" + ids[0] + "\",\"location_id\":\"" + store +
              "\",\"product_id\":\"" + pid + "\",\"reason\":\"restock\"}",
          ids[1] + " " + ids[1] + " " + server_.state().node_id +
              " 0000018bcfe56805-0000 {\"created_ms\":1700000000005,\"delta\":-1500,\"id\":\"" +
              ids[1] + "\",\"idempotency_key\":\"adj-" + ids[1] + "\",\"location_id\":\"" + store +
              "\",\"product_id\":\"" + pid + "\",\"reason\":\"adjustment\"}",
      }));
  EXPECT_EQ(server_.stock_of(v), 1500);
}

// Each refusal in its place in the order of checks: every request below fails more than one
// check, and the first one answers. None writes anything.
TEST_F(Adjustments, RefusalsComeInOrderAndWriteNothing) {
  const std::string v = item("Frijol");
  adjust_milli(v, 500);
  const std::string ghost = "00000000-0000-7000-8000-00000000beef";
  const std::string units_beyond = std::to_string(kMax / 1000 + 1);
  const std::string units_below = std::to_string(-(kMax / 1000) - 2);
  const testing::Refusal kCases[] = {
      {"no session", "no es JSON", "", 401, "sesión requerida"},
      {"cashier, before the body is read", "no es JSON", CatalogServer::kCajero, 403,
       "requiere administrador o inventarista"},
      {"reason missing", R"({"variant_id":"x"})", CatalogServer::kInventarista, 422,
       "Failed to deserialize the JSON body into the target type: missing field `reason` at "
       "line 1 column 18"},
      {"id not an id", R"({"variant_id":"x","reason":"restock"})", CatalogServer::kInventarista,
       400, "variant_id inválido"},
      {"id of no cached item", R"({"variant_id":")" + ghost + R"(","reason":"restock"})",
       CatalogServer::kAdmin, 404, "producto no existe"},
      {"zero thousandths win over units",
       R"({"variant_id":")" + v + R"(","delta_units":3,"delta_milli":0,"reason":"restock"})",
       CatalogServer::kInventarista, 400, "cantidad cero"},
      {"no change at all", R"({"variant_id":")" + v + R"(","reason":"restock"})",
       CatalogServer::kInventarista, 400, "cantidad cero"},
      {"units beyond 64 bits as thousandths",
       R"({"variant_id":")" + v + R"(","delta_units":)" + units_beyond + R"(,"reason":"x"})",
       CatalogServer::kInventarista, 400, "cantidad fuera de rango"},
      {"units below 64 bits as thousandths",
       R"({"variant_id":")" + v + R"(","delta_units":)" + units_below + R"(,"reason":"x"})",
       CatalogServer::kInventarista, 400, "cantidad fuera de rango"},
      {"one thousandth too many out",
       R"({"variant_id":")" + v + R"(","delta_milli":-501,"reason":"restock",)" +
           R"("expires_ms":1800000000000})",
       CatalogServer::kInventarista, 400, "no puede dejar stock negativo"},
  };
  const int64_t changes = server_.count("SELECT COUNT(*) FROM change_log");
  server_.expect_refusals("POST", "/api/inventory/adjust", kCases);
  EXPECT_EQ(adjustments(), 1);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM outbox"), 1);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log"), changes);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM product_lot"), 0);
  EXPECT_EQ(server_.stock_of(v), 500);
}

// The item is found by id value in the catalogue as cached: an upper-case id finds it (and is
// answered as sent); a stored item the cache does not hold is not found.
TEST_F(Adjustments, ItemsAreFoundInTheCachedCatalogue) {
  const std::string v = item("Sal");
  EXPECT_EQ(adjust_milli(upper(v), 2000),
            R"({"stock_units":2,"variant_id":")" + upper(v) + R"("})");
  EXPECT_EQ(server_.stock_of(v), 2000);

  const std::string discontinued = item("Azúcar");
  ASSERT_EQ(server_
                .call("POST", "/api/products/" + discontinued + "/discontinue",
                      R"({"discontinued":true})")
                .status,
            200);
  adjust_milli(discontinued, 1000);

  server_.cache().replace({});
  ClientResponse r = adjust(R"({"variant_id":")" + v + R"(","delta_units":1,"reason":"restock"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "producto no existe");
  EXPECT_EQ(server_.stock_of(v), 2000);
}

// The new on hand: what stays at zero passes, whole units are truncated, thousandths win over
// units, and a change beyond the quantity bound is refused.
TEST_F(Adjustments, OnHandAfterTheChange) {
  const std::string v = item("Harina");
  const struct {
    std::string body;
    int status;
    std::string answer;
  } kSteps[] = {
      {R"("delta_milli":500)", 200, R"({"stock_units":0,"variant_id":")" + v + R"("})"},
      {R"("delta_milli":-500)", 200, R"({"stock_units":0,"variant_id":")" + v + R"("})"},
      {R"("delta_units":3,"delta_milli":250)", 200,
       R"({"stock_units":0,"variant_id":")" + v + R"("})"},
      {R"("delta_milli":2250)", 200, R"({"stock_units":2,"variant_id":")" + v + R"("})"},
      {R"("delta_units":3)", 200, R"({"stock_units":5,"variant_id":")" + v + R"("})"},
      {R"("delta_milli":)" + std::to_string(kMax - 5500), 400, "cantidad fuera de rango"},
  };
  for (const auto& s : kSteps) {
    ClientResponse r = adjust(R"({"variant_id":")" + v + R"(",)" + s.body + R"(,"reason":"x"})");
    EXPECT_EQ(r.status, s.status) << s.body;
    EXPECT_EQ(r.body, s.answer) << s.body;
  }
  EXPECT_EQ(server_.stock_of(v), 5500);
  EXPECT_EQ(adjustments(), 5);
}

// The stored reason: any increase is a restock; a decrease stays a restock only for the exact
// text "restock".
TEST_F(Adjustments, StoredReason) {
  const std::string v = item("Café");
  adjust_milli(v, 10'000);
  const struct {
    int64_t delta;
    std::string asked, stored;
  } kCases[] = {
      {-100, "restock", "restock"}, {-100, "Restock", "adjustment"},
      {-100, "", "adjustment"},     {-100, "merma", "adjustment"},
      {100, "merma", "restock"},    {100, "adjustment", "restock"},
  };
  for (const auto& c : kCases) {
    adjust_milli(v, c.delta, c.asked);
    EXPECT_EQ(server_.column("SELECT reason FROM inventory_movement ORDER BY rowid DESC LIMIT 1"),
              std::vector<std::string>{c.stored})
        << c.delta << " " << c.asked;
  }
}

// Goods received with an expiry open a lot (the request's third id, source "entrada") that the
// product detail shows; a decrease or a missing or zero expiry opens none.
TEST_F(Adjustments, RestockWithExpiryOpensALot) {
  const std::string v = item("Leche");
  const std::string pid = server_.product_id_of(v);
  ClientResponse r =
      adjust(R"({"variant_id":")" + v +
             R"(","delta_milli":2500,"reason":"restock","expires_ms":1800000000000})");
  ASSERT_EQ(r.status, 200) << r.body;

  const std::vector<std::string> movement =
      server_.column("SELECT id FROM inventory_movement WHERE product_id = '" + pid + "'");
  ASSERT_EQ(movement.size(), 1u);
  // The movement took the request's first id; the lot's differs only in the sequence.
  std::string third = movement[0];
  ASSERT_EQ(third.substr(30, 2), "01");
  third.replace(30, 2, "03");
  EXPECT_EQ(
      server_.column("SELECT id || ' ' || tenant_id || ' ' || hlc || ' ' || location_id || ' ' || "
                     "qty_milli || ' ' || expires_ms || ' ' || created_ms || ' ' || source FROM "
                     "product_lot WHERE product_id = '" +
                     pid + "'"),
      std::vector<std::string>{"lot-" + third + " " + api::id_text(api::kTenantId) +
                               " 0000018bcfe56800-0002 " + api::id_text(api::kDefaultStoreId) +
                               " 2500 1800000000000 1700000000000 entrada"});
  json::Value detail = server_.ok_json("GET", "/api/products/" + v + "/detail");
  EXPECT_EQ(json::to_json(*detail.find("lots")),
            R"([{"created_ms":1700000000000,"expires_ms":1800000000000,"id":"lot-)" + third +
                R"(","qty_milli":2500,"source":"entrada"}])");

  for (const char* body :
       {R"("delta_milli":-100,"expires_ms":1800000000000)", R"("delta_milli":100,"expires_ms":0)",
        R"("delta_milli":100)", R"("delta_milli":100,"expires_ms":null)"}) {
    ASSERT_EQ(adjust(R"({"variant_id":")" + v + R"(",)" + body + R"(,"reason":"restock"})").status,
              200)
        << body;
  }
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM product_lot"), 1);
}

// A write-off or a count that lowers the stock takes from the lots as a sale does, soonest
// expiry first, so the lots never hold more than the stock on hand; once the stock is gone so
// is the expiry the product sheet shows.
TEST_F(Adjustments, LoweringTheStockTakesFromTheLotsSoonestFirst) {
  for (const char* reason : {"merma", "adjustment"}) {
    SCOPED_TRACE(reason);
    const std::string v = item(std::string("Yogur ") + reason);
    const std::string pid = server_.product_id_of(v);
    for (const char* entry : {R"("delta_milli":2000,"expires_ms":1900000000000)",
                              R"("delta_milli":1000,"expires_ms":1800000000000)"}) {
      ASSERT_EQ(
          adjust(R"({"variant_id":")" + v + R"(",)" + entry + R"(,"reason":"restock"})").status,
          200);
    }
    const auto lots = [&] {
      return server_.column("SELECT qty_milli FROM product_lot WHERE product_id = '" + pid +
                            "' ORDER BY expires_ms");
    };
    adjust_milli(v, -1500, reason);
    EXPECT_EQ(lots(), (std::vector<std::string>{"0", "1500"}));
    EXPECT_EQ(server_.stock_of(v), 1500);
    adjust_milli(v, -1500, reason);
    EXPECT_EQ(lots(), (std::vector<std::string>{"0", "0"}));
    json::Value detail = server_.ok_json("GET", "/api/products/" + v + "/detail");
    EXPECT_EQ(json::to_json(*detail.find("expires_ms")), "null");
  }
}

// A table that refuses its rows: a lot that cannot be written is dropped and the stock
// received stands; a ledger that cannot be written answers 500 and keeps nothing of the
// request.
TEST_F(Adjustments, AFailedWrite) {
  const struct {
    std::string table;
    int status;
    int64_t stock, changes;
  } kCases[] = {{"product_lot", 200, 2000, 1}, {"outbox", 500, 0, 0}};
  for (const auto& c : kCases) {
    const std::string v = item("Yogur " + c.table);
    const std::string pid = server_.product_id_of(v);
    server_.refuse_inserts(c.table);
    ClientResponse r =
        adjust(R"({"variant_id":")" + v +
               R"(","delta_units":2,"reason":"restock","expires_ms":1800000000000})");
    EXPECT_EQ(r.status, c.status) << c.table << ": " << r.body;
    if (c.status == 500) {
      EXPECT_NE(r.body.find("disco lleno"), std::string::npos) << r.body;
    }
    EXPECT_EQ(server_.stock_of(v), c.stock) << c.table;
    EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE entity = 'movement' AND "
                            "payload LIKE '%\"product_id\":\"" +
                            pid + "\"%'"),
              c.changes)
        << c.table;
    EXPECT_EQ(server_.count("SELECT COUNT(*) FROM product_lot WHERE product_id = '" + pid + "'"), 0)
        << c.table;
    server_.allow_inserts();
  }
}

// An on hand that cannot be read is no zero to test against: the request answers 500 and
// writes nothing.
TEST_F(Adjustments, AnUnreadableOnHandAnswers500) {
  const std::string v = item("Miel");
  server_.exec(
      "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason, created_ms) VALUES ('roto', 't', 'k', 'h', '" +
      server_.product_id_of(v) + "', '" + api::id_text(api::kDefaultStoreId) +
      "', 'mucho', 'restock', 1)");
  ClientResponse r = adjust(R"({"variant_id":")" + v + R"(","delta_units":1,"reason":"restock"})");
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_EQ(adjustments(), 0);
}

// The check, the movement and the lot all use the store current when the request ran.
TEST_F(Adjustments, TheCurrentStoreIsTheOneAdjusted) {
  const std::string v = item("Aceite");
  adjust_milli(v, 5000);
  server_.state().current_store.replace(api::parse_id(kOtherStore).value());
  ClientResponse r = adjust(R"({"variant_id":")" + v + R"(","delta_units":-1,"reason":"x"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "no puede dejar stock negativo");
  r = adjust(R"({"variant_id":")" + v +
             R"(","delta_units":1,"reason":"x","expires_ms":1800000000000})");
  EXPECT_EQ(r.body, R"({"stock_units":1,"variant_id":")" + v + R"("})");
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement WHERE location_id = '" +
                          kOtherStore + "' AND delta = 1000"),
            1);
  EXPECT_EQ(
      server_.count("SELECT COUNT(*) FROM product_lot WHERE location_id = '" + kOtherStore + "'"),
      1);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE payload LIKE "
                          "'%\"location_id\":\"" +
                          kOtherStore + "\"%'"),
            1);
}

class MovementList : public Adjustments {
 protected:
  std::string list(std::string_view token = CatalogServer::kInventarista) {
    ClientResponse r = server_.call("GET", "/api/inventory/movements", std::nullopt, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
  static std::string entry(uint64_t ms, int64_t delta, const std::string& name,
                           const std::string& reason) {
    return R"({"created_ms":)" + std::to_string(ms) + R"(,"delta_milli":)" + std::to_string(delta) +
           R"(,"name":")" + name + R"(","reason":")" + reason + R"("})";
  }
};

// Newest first, equal times latest stored first, movements received from another node (time 0)
// last, names from the catalogue ("" for a product it does not hold), only the current store.
TEST_F(MovementList, OrderKeysAndNames) {
  EXPECT_EQ(list(), "[]");
  const std::string rice = item("Arroz");
  const std::string beans = item("Frijol");
  adjust_milli(rice, 2000);
  clock_.advance(10);
  adjust_milli(beans, 3000);
  adjust_milli(rice, -500, "merma");  // same millisecond, stored later
  server_.add_stock(beans, 700, storage::MovementReason::kSale, kNow - 50);
  server_.exec(
      "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason, created_ms) VALUES ('remoto', 't', 'k', 'h', 'p-remoto', '" +
      api::id_text(api::kDefaultStoreId) +
      "', 40, 'sale', 0), ('otra', 't', 'k', 'h', 'p-otra', '" + kOtherStore +
      "', 1, 'restock', 99999999999999)");

  EXPECT_EQ(list(), "[" + entry(kNow + 10, -500, "Arroz", "adjustment") + "," +
                        entry(kNow + 10, 3000, "Frijol", "restock") + "," +
                        entry(kNow, 2000, "Arroz", "restock") + "," +
                        entry(kNow - 50, 700, "Frijol", "sale") + "," + entry(0, 40, "", "sale") +
                        "]");
  EXPECT_EQ(
      server_.call("GET", "/api/inventory/movements", std::nullopt, CatalogServer::kCajero).body,
      "requiere administrador o inventarista");
  EXPECT_EQ(server_.call("GET", "/api/inventory/movements", std::nullopt, "").status, 401);

  server_.state().current_store.replace(api::parse_id(kOtherStore).value());
  EXPECT_EQ(list(CatalogServer::kAdmin), "[" + entry(99999999999999, 1, "", "restock") + "]");
}

// At most the 100 newest.
TEST_F(MovementList, TheHundredNewest) {
  const std::string v = item("Chicle");
  // 105 movements, one a millisecond, in one statement.
  server_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 105) "
      "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason, created_ms) SELECT 'm' || i, 't', 'k', 'h', '" +
      server_.product_id_of(v) + "', '" + api::id_text(api::kDefaultStoreId) + "', i, 'restock', " +
      std::to_string(kNow) + " + i FROM n");
  json::Value rows = json::parse_json(list()).value();
  ASSERT_EQ(rows.as_array().size(), 100u);
  EXPECT_EQ(testing::int_of(rows.as_array().front(), "delta_milli"), 105);
  EXPECT_EQ(testing::int_of(rows.as_array().back(), "delta_milli"), 6);
}

}  // namespace
}  // namespace zelmor::inventory
