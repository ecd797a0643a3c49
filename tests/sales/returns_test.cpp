#include "sales/returns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "sale_server.h"

namespace zelmor::sales {
namespace {

using testing::cart;
using testing::ClientResponse;
using testing::int_of;
using testing::SaleServer;
using testing::text_of;

constexpr uint64_t kNow = testing::kSaleNow;
constexpr std::string_view kAdmin = SaleServer::kAdmin;

class Returns : public testing::SaleServerTest {
 protected:
  ClientResponse give_back(std::string_view sale_id, std::string_view token = kAdmin) {
    return server_.call("POST", "/api/returns", R"({"sale_id":")" + std::string(sale_id) + "\"}",
                        token);
  }

  // A sale of 1,500 thousandths of cheese by weight and 2 pieces of bread, paid in cash.
  std::string two_line_sale() {
    const std::string body = R"({"items":[{"variant_id":")" + queso_ +
                             R"(","qty_milli":1500},{"variant_id":")" + pan_ +
                             R"(","qty":2}],"cash_received_minor":100000})";
    return text_of(server_.sold(body), "sale_id");
  }

  // "key reason delta product location" of every return movement, in insertion order.
  std::vector<std::string> return_movements() {
    return server_.texts(
        "SELECT idempotency_key || ' ' || reason || ' ' || delta || ' ' || product_id || ' ' || "
        "location_id FROM inventory_movement WHERE reason = 'return' ORDER BY rowid");
  }

  const std::string queso_ = server_.product("Queso", 12000, R"("sold_by":"weight")");
  const std::string pan_ = server_.product("Pan", 1000);
};

// Every line goes back, whole, under its product at the sale's store, each movement with its
// own key, outbox entry and change record; the sale itself is untouched.
TEST_F(Returns, EveryLineGoesBackWhereTheSaleTookIt) {
  const std::string sale = two_line_sale();
  const int64_t queso_before = server_.stock_of(queso_);
  const int64_t pan_before = server_.stock_of(pan_);

  ClientResponse r = give_back(sale);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"lineas":2,"ok":true,"refund_minor":20000})");
  EXPECT_EQ(server_.stock_of(queso_) - queso_before, 1500);
  EXPECT_EQ(server_.stock_of(pan_) - pan_before, 2000);

  const std::string store = api::id_text(api::current_store_id(server_.state()));
  const std::vector<std::string> ids =
      server_.texts("SELECT id FROM inventory_movement WHERE reason = 'return' ORDER BY rowid");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(return_movements(), (std::vector<std::string>{
                                    "ret-" + sale + "-" + ids[0] + " return 1500 " +
                                        server_.product_id_of(queso_) + " " + store,
                                    "ret-" + sale + "-" + ids[1] + " return 2000 " +
                                        server_.product_id_of(pan_) + " " + store,
                                }));
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM outbox WHERE idempotency_key LIKE 'ret-%'"), 2);
  EXPECT_EQ(server_.texts("SELECT entity_id FROM change_log WHERE entity = 'movement' AND "
                          "payload LIKE '%\"reason\":\"return\"%' ORDER BY seq"),
            ids);
  EXPECT_EQ(server_.texts("SELECT status || ' ' || row_version FROM sale"),
            std::vector<std::string>{"closed 1"});
}

// The refund is what the sale charged: the order discount stays off it.
TEST_F(Returns, TheRefundIsTheSalesTotal) {
  const std::string galleta = server_.product("Galleta", 5000);
  const json::Value sold =
      server_.sold(cart(galleta, 1000, R"("discount_minor":500,"cash_received_minor":4500)"));
  ASSERT_EQ(int_of(sold, "total_minor"), 4500);
  ClientResponse r = give_back(text_of(sold, "sale_id"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"lineas":1,"ok":true,"refund_minor":4500})");
}

// Cash handed back leaves the drawer of the shift open when the return is made, whichever
// shift the sale was in: the honest drawer closes balanced.
TEST_F(Returns, CashHandedBackComesOffTheOpenShiftsExpectedCash) {
  const std::string plato = server_.product("Plato", 6400);
  // Rung up before the shift: $50 in cash (of $60 tendered), $14 by card.
  const json::Value rung = server_.sold(cart(plato, 1000,
                                             R"("payments":[{"method":"cash","amount_minor":6000},)"
                                             R"({"method":"card","amount_minor":1400}])"));
  const std::string before_shift = text_of(rung, "sale_id");
  clock_.advance(1000);
  const std::string shift =
      text_of(server_.ok_json("POST", "/api/shift/open", R"({"fondo_minor":20000})"), "turno_id");
  clock_.advance(1000);
  server_.sold(cart(plato, 1000, R"("cash_received_minor":6400)"));
  clock_.advance(1000);
  ClientResponse r = give_back(before_shift);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"lineas":1,"ok":true,"refund_minor":6400})");
  clock_.advance(1000);

  const json::Value status = server_.ok_json("GET", "/api/shift/status");
  EXPECT_EQ(int_of(status, "ventas_efectivo_minor"), 6400);
  EXPECT_EQ(int_of(status, "movimientos_efectivo_minor"), -5000);
  EXPECT_EQ(int_of(status, "esperado_minor"), 20000 + 6400 - 5000);
  EXPECT_EQ(server_.texts("SELECT account_id || ' ' || kind || ' ' || (sign * amount_minor) || ' ' "
                          "|| shift_id FROM capital_movement"),
            std::vector<std::string>{"acc_efectivo expense -5000 " + shift});
  // The movement names the sale by its receipt's folio, as the owner holds it.
  ASSERT_TRUE(text_of(rung, "folio").starts_with("A-")) << text_of(rung, "folio");
  EXPECT_EQ(server_.texts("SELECT note FROM capital_movement"),
            std::vector<std::string>{"Devolución de la venta " + text_of(rung, "folio")});

  const json::Value closed =
      server_.ok_json("POST", "/api/shift/close", R"({"contado_minor":21400})");
  EXPECT_EQ(int_of(closed, "esperado_minor"), 21400);
  EXPECT_EQ(text_of(closed, "estado"), "cuadrado");
}

// A sale paid by card alone hands back no cash: the drawer is left alone.
TEST_F(Returns, ACardSaleTakesNothingFromTheDrawer) {
  const std::string plato = server_.product("Plato", 6400);
  const std::string sale = text_of(
      server_.sold(cart(plato, 1000, R"("payments":[{"method":"card","amount_minor":6400}])")),
      "sale_id");
  ASSERT_EQ(give_back(sale).status, 200);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM capital_movement"), 0);
}

// The mend: a sale goes back once. The second return, and one of a sale whose return came from
// another node, are refused and write nothing; a movement's key never marks a sale returned.
TEST_F(Returns, ASaleIsReturnedOnlyOnce) {
  const std::string sale = two_line_sale();
  ASSERT_EQ(give_back(sale).status, 200);
  const std::string written = server_.written();
  const int64_t pan_after = server_.stock_of(pan_);

  ClientResponse again = give_back(sale);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "esta venta ya fue devuelta");
  EXPECT_EQ(server_.written(), written);
  EXPECT_EQ(server_.stock_of(pan_), pan_after);

  // A sale returned on another node carries that node's mark once its return record applied.
  const std::string elsewhere = two_line_sale();
  server_.exec(
      "INSERT INTO sale_return (sale_id, tenant_id, refund_minor, user_id, created_ms, hlc, "
      "node_id) VALUES ('" +
      elsewhere + "', 't', 0, 'u', 1, 'h@nodo-b', 'nodo-b')");
  EXPECT_EQ(give_back(elsewhere).status, 409);

  // A movement a peer keyed as a return's says nothing of the sale: it is still returned once.
  const std::string keyed = two_line_sale();
  server_.exec(
      "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason) VALUES ('peer-mv', 't', 'ret-" +
      keyed + "-peer-mv', 'h', 'p', 'l', 1000, 'return')");
  EXPECT_EQ(give_back(keyed).status, 200);
  EXPECT_EQ(give_back(keyed).status, 409);
}

// Many administrators returning one sale at once: the check and the writes commit together,
// so exactly one return puts the stock back.
TEST_F(Returns, ConcurrentReturnsOfOneSalePutTheStockBackOnce) {
  const std::string sale = two_line_sale();
  const int64_t pan_before = server_.stock_of(pan_);
  std::vector<int> statuses(6);
  {
    std::vector<std::jthread> tills;
    for (int& status : statuses) {
      tills.emplace_back([&] { status = give_back(sale).status; });
    }
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 5);
  EXPECT_EQ(server_.stock_of(pan_) - pan_before, 2000);
  EXPECT_EQ(return_movements().size(), 2u);
}

// The mend: the stock goes back where the sale took it, at the sale's store, even after the
// till switched to another one.
TEST_F(Returns, AReturnAfterAStoreSwitchGoesBackToTheSalesStore) {
  const std::string first = api::id_text(api::current_store_id(server_.state()));
  const int64_t pan_first = server_.stock_of(pan_);
  const std::string sale = two_line_sale();
  const std::string second =
      text_of(server_.ok_json("POST", "/api/stores", R"({"name":"Sucursal Norte"})"), "id");
  server_.ok_json("PUT", "/api/stores/current", R"({"id":")" + second + "\"}");

  ASSERT_EQ(give_back(sale).status, 200);
  EXPECT_EQ(server_.stock_of(pan_), 0);
  server_.ok_json("PUT", "/api/stores/current", R"({"id":")" + first + "\"}");
  EXPECT_EQ(server_.stock_of(pan_), pan_first);
}

// The mend: a return undoes exactly what its sale moved, per line, per component and per lot,
// and nothing the sale did not move: after it, the ledger and the lots of every product read
// as before the sale.
TEST_F(Returns, AReturnUndoesWhatItsSaleMoved) {
  const std::string a = server_.product("Harina", 500);
  const std::string b = server_.product("Caja", 1000);
  const std::string kit = server_.product("Pastel", 30000);
  server_.set_components(kit, {{a, 500, false}, {b, 1000, true}});
  const std::string pack = server_.product("Paquete", 9000, R"("is_package":true)");
  server_.set_components(pack, {{a, 2000, false}});
  const std::string loose = server_.product("Bolsa", 2000, R"("track_stock":false)");
  server_.set_components(loose, {{a, 1000, false}});
  const std::string plain = server_.product("Vela", 1000);
  server_.lot(a, "lot-a-soon", 1000, 1'800'000'000'000);
  server_.lot(a, "lot-a-late", 5000, 1'900'000'000'000);
  server_.lot(pack, "lot-p-soon", 1500, 1'800'000'000'000);
  server_.lot(pack, "lot-p-late", 4000, 2'000'000'000'000);
  auto ledger = [&] {
    return server_.texts(
        "SELECT product_id || ' ' || location_id || ' ' || SUM(delta) FROM inventory_movement "
        "GROUP BY product_id, location_id HAVING SUM(delta) <> 0 ORDER BY 1");
  };
  auto lots = [&] {
    return server_.texts("SELECT id || ' ' || qty_milli FROM product_lot ORDER BY id");
  };

  const struct {
    const char* name;
    std::string variant;
    int64_t qty;
    const char* features;
    size_t moved;  // movements the sale wrote, and the return undoes
  } kCases[] = {
      {"a kit sold from its components", kit, 3000, R"({"inventory":true})", 2},
      {"a package", pack, 2000, R"({"inventory":true})", 1},
      {"an item without stock tracking", loose, 2000, R"({"inventory":true})", 0},
      {"a sale made with inventory off", plain, 1000, R"({"inventory":false})", 0},
  };
  for (const auto& c : kCases) {
    server_.state().config.lock()->features = c.features;
    const std::vector<std::string> ledger_before = ledger();
    const std::vector<std::string> lots_before = lots();
    const std::string sale = text_of(server_.sold(cart(c.variant, c.qty)), "sale_id");
    server_.state().config.lock()->features = R"({"inventory":true})";
    EXPECT_EQ(server_.texts("SELECT COUNT(*) FROM inventory_movement WHERE idempotency_key "
                            "LIKE 'sale-" +
                            sale + "-%'"),
              std::vector<std::string>{std::to_string(c.moved)})
        << c.name;

    ClientResponse r = give_back(sale);
    ASSERT_EQ(r.status, 200) << c.name << " " << r.body;
    EXPECT_EQ(ledger(), ledger_before) << c.name;
    EXPECT_EQ(lots(), lots_before) << c.name;
    EXPECT_EQ(server_.texts("SELECT COUNT(*) FROM inventory_movement WHERE idempotency_key "
                            "LIKE 'ret-" +
                            sale + "-%' AND reason = 'return'"),
              std::vector<std::string>{std::to_string(c.moved)})
        << c.name;
    // Returned once, also when nothing moved.
    EXPECT_EQ(give_back(sale).status, 409) << c.name;
  }
  // The kit's sale took from the components' lots, the package's from its own: all back.
  EXPECT_EQ(lots(), (std::vector<std::string>{"lot-a-late 5000", "lot-a-soon 1000",
                                              "lot-p-late 4000", "lot-p-soon 1500"}));
}

// Sales recorded before sale keys named their sale ("mv-" + id) are matched by the request's
// id base and the sale's time: only that sale's movements are undone, not those of another
// sale of the same millisecond.
TEST_F(Returns, OlderSalesAreMatchedByTheirIdBaseAndTime) {
  const std::string first = two_line_sale();
  const std::string second = two_line_sale();
  server_.exec("UPDATE inventory_movement SET idempotency_key = 'mv-' || id WHERE reason = 'sale'");
  const int64_t queso_before = server_.stock_of(queso_);
  const int64_t pan_before = server_.stock_of(pan_);

  ASSERT_EQ(give_back(first).status, 200);
  EXPECT_EQ(server_.stock_of(queso_) - queso_before, 1500);
  EXPECT_EQ(server_.stock_of(pan_) - pan_before, 2000);
  ASSERT_EQ(give_back(second).status, 200);
  EXPECT_EQ(server_.stock_of(queso_) - queso_before, 3000);
  EXPECT_EQ(return_movements().size(), 4u);
}

// Lines of a sale whose movements are not known (a sale row missing, lines from elsewhere)
// move nothing; the refund is still what the lines came to.
TEST_F(Returns, LinesWithoutMovementsMoveNothing) {
  int n = 0;
  for (const std::string& variant : {queso_, pan_, std::string("no-es-id")}) {
    server_.exec(
        "INSERT INTO sale_line (id, tenant_id, hlc, sale_id, variant_id, sku_snapshot, "
        "name_snapshot, qty, unit_price, line_total) VALUES ('l" +
        std::to_string(n++) + "', 't', 'h', 'venta-vieja', '" + variant +
        "', 's', 'n', 250, 1, 7)");
  }
  ClientResponse r = give_back("venta-vieja");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"lineas":3,"ok":true,"refund_minor":21})");
  EXPECT_TRUE(return_movements().empty());
  EXPECT_EQ(give_back("venta-vieja").status, 409);
}

// The mend: a failure on a later line leaves no line back in stock, and the sale can still be
// returned once the fault is gone.
TEST_F(Returns, AFailedLineLeavesNothingOfTheReturn) {
  const std::string sale = two_line_sale();
  const std::string written = server_.written();
  const int64_t queso_before = server_.stock_of(queso_);
  server_.exec(
      "CREATE TRIGGER fail_second_return BEFORE INSERT ON inventory_movement "
      "WHEN NEW.reason = 'return' AND "
      "(SELECT COUNT(*) FROM inventory_movement WHERE reason = 'return') >= 1 "
      "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");

  ClientResponse r = give_back(sale);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("disco lleno"), std::string::npos) << r.body;
  EXPECT_EQ(server_.written(), written);
  EXPECT_EQ(server_.stock_of(queso_), queso_before);

  server_.exec("DROP TRIGGER fail_second_return");
  ClientResponse later = give_back(sale);
  EXPECT_EQ(later.status, 200) << later.body;
  EXPECT_EQ(server_.stock_of(queso_) - queso_before, 1500);
}

TEST_F(Returns, RefusalsWriteNothing) {
  const std::string sale = two_line_sale();
  const std::string written = server_.written();
  const struct {
    std::string body;
    std::string_view token;
    int status;
    std::string text;
  } kCases[] = {
      {R"({"sale_id":")" + sale + "\"}", SaleServer::kCajero, 403, "requiere administrador"},
      {R"({"sale_id":")" + sale + "\"}", SaleServer::kInventarista, 403, "requiere administrador"},
      {R"({"sale_id":")" + sale + "\"}", "", 401, "sesión requerida"},
      {R"({"sale_id":"00000000-0000-7000-8000-00000000abcd"})", kAdmin, 404, "venta no encontrada"},
      {R"({"sale_id":""})", kAdmin, 404, "venta no encontrada"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = server_.call("POST", "/api/returns", c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.body << " " << c.token;
    EXPECT_EQ(r.body, c.text) << c.body << " " << c.token;
  }
  EXPECT_EQ(server_.written(), written);
  // The missing field is the body's fixed answer.
  EXPECT_EQ(server_.call("POST", "/api/returns", "{}").status, 422);
}

}  // namespace
}  // namespace zelmor::sales
