#include "inventory/transfers.h"

#include <gtest/gtest.h>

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

const std::string& kHome = testing::kHomeStore;
const std::string& kAway = testing::kOtherStore;
const std::string kGhost = "00000000-0000-7000-8000-00000000beef";

class Transfers : public ::testing::Test {
 protected:
  static std::string line(const std::string& variant, int64_t qty) {
    return R"({"variant_id":")" + variant + R"(","qty_milli":)" + std::to_string(qty) + "}";
  }
  static std::string body(const std::string& from, const std::string& to,
                          const std::vector<std::string>& lines) {
    std::string items;
    for (const std::string& l : lines) items += (items.empty() ? "" : ",") + l;
    return R"({"from_id":")" + from + R"(","to_id":")" + to + R"(","items":[)" + items + "]}";
  }
  ClientResponse transfer(const std::string& b, std::string_view token = CatalogServer::kAdmin) {
    return server_.call("POST", "/api/transfers", b, token);
  }
  // An item with `milli` thousandths at the default store.
  std::string stocked(const std::string& name, int64_t milli) {
    const std::string v = server_.item(name);
    server_.add_stock(v, milli);
    return v;
  }
  int64_t movements() { return server_.count("SELECT COUNT(*) FROM inventory_movement"); }
  int64_t changes() { return server_.count("SELECT COUNT(*) FROM change_log"); }

  // An expiry lot of the item at the default store.
  void lot(const std::string& variant, const std::string& id, int64_t qty, int64_t expires_ms) {
    const std::string product = server_.product_id_of(variant);
    auto db = server_.state().db.lock();
    ASSERT_TRUE(storage::insert_product_lot(*db, id, api::id_text(api::kTenantId), "h", product,
                                            kHome, qty, expires_ms, 1, "alta"));
    api::note_outside_write(server_.state(), *db);
  }

  // The lots of the item at `store` with something left, earliest expiry first: "qty@expiry".
  std::vector<std::string> lots_at(const std::string& variant, const std::string& store) {
    return server_.column(
        "SELECT qty_milli || '@' || expires_ms FROM product_lot WHERE "
        "product_id = '" +
        server_.product_id_of(variant) + "' AND location_id = '" + store +
        "' AND qty_milli > 0 ORDER BY expires_ms, rowid");
  }

  api::TestClock clock_{kNow};
  testing::StockServer server_;

 public:
  // The second store is a live store of this node.
  Transfers() {
    auto db = server_.state().db.lock();
    EXPECT_TRUE(storage::insert_store(*db, {kAway, "Norte", std::nullopt, false},
                                      api::id_text(api::kTenantId), "h"));
  }
};

// Two items, one emptying the origin: four movements in the order origin, destination, origin,
// destination, with the request's ids and stamps counting up and one change record each.
TEST_F(Transfers, MovesEachItemOutOfTheOriginAndIntoTheDestination) {
  const std::string rice = stocked("Arroz", 1000);
  const std::string beans = stocked("Frijol", 5000);
  const int64_t before = movements();
  ClientResponse r = transfer(body(kHome, kAway, {line(rice, 1000), line(beans, 1500)}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"items":2,"ok":true})");

  EXPECT_EQ(server_.stock_at(rice, kHome), 0);
  EXPECT_EQ(server_.stock_at(rice, kAway), 1000);
  EXPECT_EQ(server_.stock_at(beans, kHome), 3500);
  EXPECT_EQ(server_.stock_at(beans, kAway), 1500);
  EXPECT_EQ(movements(), before + 4);

  const std::string rice_pid = server_.product_id_of(rice);
  const std::string beans_pid = server_.product_id_of(beans);
  EXPECT_EQ(server_.column("SELECT product_id || ' ' || location_id || ' ' || delta || ' ' || "
                           "reason || ' ' || hlc || ' ' || created_ms FROM inventory_movement "
                           "WHERE reason = 'transfer' ORDER BY rowid"),
            (std::vector<std::string>{
                rice_pid + " " + kHome + " -1000 transfer 0000018bcfe56800-0004 1700000000000",
                rice_pid + " " + kAway + " 1000 transfer 0000018bcfe56800-0005 1700000000000",
                beans_pid + " " + kHome + " -1500 transfer 0000018bcfe56800-0006 1700000000000",
                beans_pid + " " + kAway + " 1500 transfer 0000018bcfe56800-0007 1700000000000",
            }));
  // One id base: the four movements take sequences 1, 3, 5 and 7, their outbox rows the others.
  const std::vector<std::string> ids =
      server_.column("SELECT id FROM inventory_movement WHERE reason = 'transfer' ORDER BY rowid");
  ASSERT_EQ(ids.size(), 4u);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i].substr(0, 23), ids[0].substr(0, 23));
    EXPECT_EQ(ids[i].substr(30, 2), "0" + std::to_string(2 * i + 1)) << ids[i];
  }
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement m JOIN change_log c ON "
                          "c.op_id = m.id AND c.entity = 'movement' AND c.hlc = m.hlc WHERE "
                          "m.reason = 'transfer' AND m.idempotency_key = 'mv-' || m.id"),
            4);
}

// Each refusal in its place in the order of checks; none writes anything.
TEST_F(Transfers, RefusalsComeInOrderAndWriteNothing) {
  const std::string rice = stocked("Arroz", 1000);
  const std::string beans = stocked("Frijol", 400);
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const testing::Refusal kCases[] = {
      {"no session", "no es JSON", "", 401, "sesión requerida"},
      {"stock keeper, before the body is read", "no es JSON", CatalogServer::kInventarista, 403,
       "requiere administrador"},
      {"items missing", R"({"from_id":"a","to_id":"b"})", CatalogServer::kAdmin, 422,
       "Failed to deserialize the JSON body into the target type: missing field `items` at line "
       "1 column 27"},
      {"origin no id", body("x", "y", {}), CatalogServer::kAdmin, 400, "origen inválido"},
      {"destination no id", body(kHome, "y", {}), CatalogServer::kAdmin, 400, "destino inválido"},
      {"same store, no items", body(kHome, kHome, {}), CatalogServer::kAdmin, 400,
       "origen y destino deben ser distintos"},
      {"same store in another spelling", body(kHome, "{" + kHome + "}", {line(rice, 1)}),
       CatalogServer::kAdmin, 400, "origen y destino deben ser distintos"},
      {"no items", body(kHome, kAway, {}), CatalogServer::kAdmin, 400, "nada que traspasar"},
      {"item id no id", body(kHome, kAway, {line(rice, 1), line("x", 0)}), CatalogServer::kAdmin,
       400, "variant_id inválido"},
      {"unknown item before a zero quantity",
       body(kHome, kAway, {line(kGhost.substr(0, 35) + "E", 1), line(rice, 0)}),
       CatalogServer::kAdmin, 404, "producto " + kGhost.substr(0, 35) + "E no existe"},
      {"zero quantity before an unknown item", body(kHome, kAway, {line(rice, 0), line(kGhost, 1)}),
       CatalogServer::kAdmin, 400, "cantidad inválida"},
      {"negative quantity", body(kHome, kAway, {line(rice, -5)}), CatalogServer::kAdmin, 400,
       "cantidad inválida"},
      {"one more than on hand", body(kHome, kAway, {line(rice, 1001)}), CatalogServer::kAdmin, 400,
       "stock insuficiente en la sucursal origen"},
      {"a later item short", body(kHome, kAway, {line(rice, 1000), line(beans, 401)}),
       CatalogServer::kAdmin, 400, "stock insuficiente en la sucursal origen"},
      {"one product twice, summing above its stock",
       body(kHome, kAway, {line(rice, 600), line(beans, 1), line(rice, 401)}),
       CatalogServer::kAdmin, 400, "stock insuficiente en la sucursal origen"},
      {"quantities beyond the bound", body(kHome, kAway, {line(rice, kMax), line(rice, kMax)}),
       CatalogServer::kAdmin, 400, "cantidad fuera de rango"},
      {"an origin that is no store holds nothing", body(kGhost, kHome, {line(rice, 1)}),
       CatalogServer::kAdmin, 400, "stock insuficiente en la sucursal origen"},
      // The mend: stock sent to an id that is no store would be seen on no screen.
      {"a destination that is no store", body(kHome, kGhost, {line(rice, 1)}),
       CatalogServer::kAdmin, 404, "sucursal no encontrada"},
      {"an unknown item before a destination that is no store",
       body(kHome, kGhost, {line(kGhost, 1)}), CatalogServer::kAdmin, 404,
       "producto " + kGhost + " no existe"},
      {"a destination that is no store before a short origin",
       body(kHome, kGhost, {line(rice, 5000)}), CatalogServer::kAdmin, 404,
       "sucursal no encontrada"},
  };
  const int64_t before = movements();
  const int64_t logged = changes();
  server_.expect_refusals("POST", "/api/transfers", kCases);
  EXPECT_EQ(movements(), before);
  EXPECT_EQ(changes(), logged);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM outbox"), before);
}

// The same product listed in several items passes when its items together fit its stock; an
// upper-case item id finds its item.
TEST_F(Transfers, ItemsOfOneProductTogetherMayTakeAllItsStock) {
  const std::string rice = stocked("Arroz", 1000);
  std::string upper_id = rice;
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ClientResponse r =
      transfer(body(kHome, kAway, {line(rice, 600), line(upper_id, 400), line(rice, 0)}));
  EXPECT_EQ(r.body, "cantidad inválida");
  r = transfer(body(kHome, kAway, {line(rice, 600), line(upper_id, 400)}));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"items":2,"ok":true})");
  EXPECT_EQ(server_.stock_at(rice, kHome), 0);
  EXPECT_EQ(server_.stock_at(rice, kAway), 1000);
}

// The mend: lots move with the stock, taken from the origin's earliest-expiring first and
// given to the destination with the same expiry; a store that was deleted takes nothing.
TEST_F(Transfers, LotsMoveWithTheStock) {
  const std::string yogurt = stocked("Yogur", 3000);
  lot(yogurt, "lot-late", 2000, 1'900'000'000'000);
  lot(yogurt, "lot-soon", 1000, 1'800'000'000'000);
  ASSERT_EQ(transfer(body(kHome, kAway, {line(yogurt, 2500)})).status, 200);
  EXPECT_EQ(lots_at(yogurt, kHome), std::vector<std::string>{"500@1900000000000"});
  EXPECT_EQ(lots_at(yogurt, kAway),
            (std::vector<std::string>{"1000@1800000000000", "1500@1900000000000"}));

  // All of it: the origin keeps no expiry, the destination has every lot.
  ASSERT_EQ(transfer(body(kHome, kAway, {line(yogurt, 500)})).status, 200);
  EXPECT_TRUE(lots_at(yogurt, kHome).empty());
  EXPECT_EQ(
      lots_at(yogurt, kAway),
      (std::vector<std::string>{"1000@1800000000000", "1500@1900000000000", "500@1900000000000"}));
  // Back again, the earliest first.
  ASSERT_EQ(transfer(body(kAway, kHome, {line(yogurt, 1200)})).status, 200);
  EXPECT_EQ(lots_at(yogurt, kHome),
            (std::vector<std::string>{"1000@1800000000000", "200@1900000000000"}));

  server_.exec("UPDATE store_location SET deleted_at = 1 WHERE id = '" + kAway + "'");
  const int64_t before = movements();
  ClientResponse r = transfer(body(kHome, kAway, {line(yogurt, 100)}));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "sucursal no encontrada");
  EXPECT_EQ(movements(), before);
}

// A movement that cannot be written answers 500 and takes the whole transfer back: the origin
// keeps its stock and no change record tells of a movement that is not there.
TEST_F(Transfers, AFailedWriteLeavesNothing) {
  const std::string rice = stocked("Arroz", 1000);
  const std::string beans = stocked("Frijol", 1000);
  const int64_t before = movements();
  const int64_t logged = changes();
  // Refuses the second item's way into the destination, after three movements were written.
  server_.refuse_inserts("inventory_movement", "NEW.location_id = '" + kAway +
                                                   "' AND NEW.product_id = '" +
                                                   server_.product_id_of(beans) + "'");
  testing::StockServer::expect_refused_write(
      transfer(body(kHome, kAway, {line(rice, 500), line(beans, 500)})));
  EXPECT_EQ(movements(), before);
  EXPECT_EQ(changes(), logged);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM outbox"), before);
  EXPECT_EQ(server_.stock_at(rice, kHome), 1000);
  EXPECT_EQ(server_.stock_at(beans, kHome), 1000);
}

// An origin on hand that cannot be read is no zero to test against: 500, nothing written.
TEST_F(Transfers, AnUnreadableOnHandAnswers500) {
  const std::string rice = stocked("Arroz", 1000);
  server_.exec(
      "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason, created_ms) VALUES ('roto', 't', 'k', 'h', '" +
      server_.product_id_of(rice) + "', '" + kHome + "', 'mucho', 'restock', 1)");
  const int64_t before = movements();
  ClientResponse r = transfer(body(kHome, kAway, {line(rice, 1)}));
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_EQ(movements(), before);
}

}  // namespace
}  // namespace zelmor::inventory
