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

// Every line goes back, whole, under its product at the current store, each movement with its
// own key, outbox entry and change record; the sale itself is untouched.
TEST_F(Returns, EveryLineGoesBackAtTheCurrentStore) {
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
  const std::string before_shift = text_of(
      server_.sold(cart(plato, 1000,
                        R"("payments":[{"method":"cash","amount_minor":6000},)"
                        R"({"method":"card","amount_minor":1400}])")),
      "sale_id");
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
// another node, are refused and write nothing.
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

  const std::string other = two_line_sale();
  server_.exec(
      "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason) VALUES ('peer-mv', 't', 'ret-" +
      other + "-peer-mv', 'h', 'p', 'l', 1000, 'return')");
  EXPECT_EQ(give_back(other).status, 409);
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

// The store is the one the till works for when the return is made, not the sale's.
TEST_F(Returns, AReturnAfterAStoreSwitchGoesToTheNewStore) {
  const std::string sale = two_line_sale();
  const std::string first = api::id_text(api::current_store_id(server_.state()));
  const int64_t pan_first = server_.stock_of(pan_);
  const std::string second =
      text_of(server_.ok_json("POST", "/api/stores", R"({"name":"Sucursal Norte"})"), "id");
  server_.ok_json("PUT", "/api/stores/current", R"({"id":")" + second + "\"}");

  ASSERT_EQ(give_back(sale).status, 200);
  EXPECT_EQ(server_.stock_of(pan_), 2000);
  server_.ok_json("PUT", "/api/stores/current", R"({"id":")" + first + "\"}");
  EXPECT_EQ(server_.stock_of(pan_), pan_first);
}

// The ledger key of each line: the cached item's product; the variant id itself when the
// catalogue no longer has it (or spells it otherwise); the fixed id (0, 0) when it is no id.
TEST_F(Returns, EachLineGoesBackUnderItsLedgerKey) {
  const std::string gone = server_.product("Descontinuado", 500);
  std::string upper = pan_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server_.exec("UPDATE catalog_item SET deleted_at = 1 WHERE id = '" + gone + "'");
  ASSERT_TRUE(server_.reload_cache());
  const struct {
    std::string variant;
    std::string ledger_key;
  } kLines[] = {
      {queso_, server_.product_id_of(queso_)},
      {gone, gone},
      {upper, pan_},
      {"no-es-id", "00000000-0000-7000-8000-000000000000"},
  };
  int n = 0;
  for (const auto& line : kLines) {
    server_.exec(
        "INSERT INTO sale_line (id, tenant_id, hlc, sale_id, variant_id, sku_snapshot, "
        "name_snapshot, qty, unit_price, line_total) VALUES ('l" +
        std::to_string(n++) + "', 't', 'h', 'venta-vieja', '" + line.variant +
        "', 's', 'n', 250, " + "1, 7)");
  }

  ClientResponse r = give_back("venta-vieja");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"lineas":4,"ok":true,"refund_minor":28})");
  const std::vector<std::string> keys = server_.texts(
      "SELECT product_id FROM inventory_movement WHERE reason = 'return' ORDER BY rowid");
  ASSERT_EQ(keys.size(), std::size(kLines));
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], kLines[i].ledger_key) << i;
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
