// A sale sent again with its key: the answer lost on the way back (the connection closed once
// the request left), the same key racing itself, the same key on another cart, and keys that
// are no keys. One key is one sale, whatever the network did; its receipt is there to reprint
// for whoever holds the key.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sale_server.h"
#include "sales/sale_recording.h"

namespace zelmor::sales {
namespace {

using testing::cart;
using testing::ClientResponse;
using testing::Connection;
using testing::SaleServer;
using testing::SaleServerTest;

std::string keyed(const std::string& variant, int64_t qty_milli, const std::string& key,
                  const std::string& pay = R"("cash_received_minor":20000)") {
  return cart(variant, qty_milli, pay + R"(,"idempotency_key":")" + key + R"(")");
}

std::string sale_request(std::string_view body) {
  const std::string token(SaleServer::kCashier);
  return testing::request_text(
      "POST", "/api/sales",
      {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, body);
}

class SaleRetry : public SaleServerTest {
 protected:
  void SetUp() override { refresco_ = server_.product("Refresco", 11600); }
  int64_t sales() { return server_.count("SELECT COUNT(*) FROM sale"); }
  std::string refresco_;
};

// The same key again answers the first answer, byte for byte, and writes nothing: no sale,
// line, payment, movement, outbox row or change record. The key is the sale row's, and its
// change record carries it to other nodes.
TEST_F(SaleRetry, TheSameKeyAgainAnswersTheFirstSaleAndWritesNothing) {
  const std::string body = keyed(refresco_, 1000, "caja1-0001");
  ClientResponse first = server_.sell(body);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string written = server_.written();

  for (int i = 0; i < 2; ++i) {
    ClientResponse again = server_.sell(body);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);
  }
  EXPECT_EQ(server_.written(), written);
  EXPECT_EQ(server_.texts("SELECT idempotency_key FROM sale"),
            (std::vector<std::string>{"caja1-0001"}));
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE entity = 'sale' AND payload "
                          "LIKE '%\"idempotency_key\":\"caja1-0001\"%'"),
            1);
  // A sale without a key keeps its own id as its key, as before.
  ASSERT_EQ(server_.sell(cart(refresco_, 1000)).status, 200);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sale WHERE idempotency_key = id"), 1);
}

// Another cart, other payments, another discount or customer under a key already used: 409,
// nothing written. The key's first sale still answers as before.
TEST_F(SaleRetry, TheSameKeyOnAnotherSaleIsRefused) {
  const std::string chicle = server_.product("Chicle", 100);
  const std::string body = keyed(refresco_, 1000, "k-7");
  ClientResponse first = server_.sell(body);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string written = server_.written();
  const std::string kOthers[] = {
      keyed(refresco_, 1500, "k-7"),
      keyed(chicle, 1000, "k-7"),
      keyed(refresco_, 1000, "k-7", R"("cash_received_minor":50000)"),
      keyed(refresco_, 1000, "k-7", R"("payments":[{"method":"card","amount_minor":11600}])"),
      keyed(refresco_, 1000, "k-7", R"("cash_received_minor":20000,"discount_minor":100)"),
      keyed(refresco_, 1000, "k-7", R"("cash_received_minor":20000,"customer_id":"c-1")"),
  };
  for (const std::string& other : kOthers) {
    ClientResponse r = server_.sell(other);
    EXPECT_EQ(r.status, 409) << other;
    EXPECT_EQ(r.body, "esa venta ya se registró con otros datos") << other;
  }
  EXPECT_EQ(server_.written(), written);
  EXPECT_EQ(server_.sell(body).body, first.body);
}

// A charge kept by one cashier's page and sent again by the next one: the key another user's
// sale holds is answered 409 with that sale's folio and total, never its receipt, whatever
// the cart, and nothing is written. The sender still gets its own answer.
TEST_F(SaleRetry, AKeyAnotherUserHoldsNamesItsSaleAndChargesNothing) {
  const std::string chicle = server_.product("Chicle", 100);
  const std::string body = keyed(refresco_, 1000, "k-9");
  ClientResponse first = server_.sell(body);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string folio = testing::text_of(*json::parse_json(first.body), "folio");
  const std::string refused =
      "Esta venta ya se registró (folio " + folio + ", $116.00) con otro usuario";
  const std::string written = server_.written();
  const struct {
    const char* name;
    const char* id;
    std::string body;
  } kOthers[] = {
      {"Beto Paz", "00000000-0458-7458-8458-585858585858", body},
      {"Caro Gil", "00000000-0459-7459-8459-595959595959", keyed(chicle, 2000, "k-9")},
  };
  // Its receipt, for a reprint by whoever holds the key; nothing for a key no sale has.
  const json::Value sold = *json::parse_json(first.body);
  const std::string receipt = json::to_json(json::Value::object({
      {"folio", folio},
      {"sale_id", testing::text_of(sold, "sale_id")},
      {"ticket", *sold.find("ticket")},
  }));
  for (const auto& o : kOthers) {
    const std::string token = std::string("tok-") + o.id;
    {
      auto db = server_.state().db.lock();
      storage::UserRow u{o.id, o.name, o.id, "sin-pin", "cajero", true};
      ASSERT_TRUE(storage::insert_user(*db, u, api::id_text(api::kTenantId), "h", 1).value());
      ASSERT_TRUE(
          storage::insert_session(*db, api::session_key(token), o.id, 1, 4'000'000'000'000));
      api::note_outside_user_write(server_.state(), *db);
    }
    for (int i = 0; i < 2; ++i) {
      ClientResponse r = server_.sell(o.body, token);
      EXPECT_EQ(r.status, 409) << o.name;
      EXPECT_EQ(r.body, refused) << o.name;
    }
    ClientResponse reprint =
        server_.call("POST", "/api/sales/receipt", R"({"idempotency_key":"k-9"})", token);
    EXPECT_EQ(reprint.status, 200) << o.name;
    EXPECT_EQ(reprint.body, receipt) << o.name;
  }
  ClientResponse none = server_.call("POST", "/api/sales/receipt", R"({"idempotency_key":"k-10"})",
                                     SaleServer::kCashier);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "no hay venta registrada con esa clave");
  EXPECT_EQ(server_.written(), written);
  EXPECT_EQ(server_.sell(body).body, first.body);
}

// The till's sale says it must go into the open shift: once another till closed it, the sale
// is refused and writes nothing; a sale that does not say so goes in without a shift, as
// before. A keyed sale recorded in the shift is still given again after the close.
TEST_F(SaleRetry, ASaleThatRequiresTheShiftIsRefusedOnceItClosed) {
  const std::string shift = testing::text_of(
      server_.ok_json("POST", "/api/shift/open", R"({"fondo_minor":0})"), "turno_id");
  const std::string body_in =
      keyed(refresco_, 1000, "k-turno", R"("cash_received_minor":20000,"require_shift":true)");
  ClientResponse first = server_.sell(body_in);
  ASSERT_EQ(first.status, 200) << first.body;
  server_.ok_json("POST", "/api/shift/close", R"({"contado_minor":0})");
  const std::string written = server_.written();

  const std::string required =
      cart(refresco_, 1000, R"("cash_received_minor":20000,"require_shift":true)");
  ClientResponse refused = server_.sell(required);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "no hay turno abierto");
  EXPECT_EQ(server_.written(), written);
  EXPECT_EQ(server_.sell(body_in).body, first.body);  // sent again after its answer was lost

  ASSERT_EQ(server_.sell(cart(refresco_, 1000, R"("cash_received_minor":20000)")).status, 200);
  EXPECT_EQ(server_.texts("SELECT shift_id FROM sale ORDER BY rowid"),
            (std::vector<std::string>{shift, api::id_text(api::kNoShiftId)}));
}

TEST_F(SaleRetry, AKeyIsOneToSixtyFourPrintableAsciiCharacters) {
  const struct {
    std::string key;
    int status;
  } kCases[] = {
      {"", 400},
      {"   ", 400},
      {std::string(65, 'k'), 400},
      {"caja\\u0009uno", 400},  // a tab
      {"\\u007f", 400},
      {"venta-ñ", 400},
      {std::string(64, 'k'), 200},
      {"a", 200},
      {"caja 1 / venta #2 {}", 200},
  };
  for (const auto& c : kCases) {
    const int64_t before = sales();
    ClientResponse r = server_.sell(keyed(refresco_, 1000, c.key));
    EXPECT_EQ(r.status, c.status) << c.key << ": " << r.body;
    if (c.status == 400) {
      EXPECT_EQ(r.body, c.key == "   "
                            ? "idempotency_key inválido: no puede ir en blanco"
                            : "idempotency_key inválido: de 1 a 64 caracteres ASCII imprimibles");
      EXPECT_EQ(sales(), before) << c.key;
    }
  }
}

// The connection closes as soon as the request has left: the sale is recorded all the same,
// its answer lost. Sent again with its key, it answers that sale.
TEST_F(SaleRetry, AnAnswerLostOnTheWayBackIsGivenAgain) {
  const std::string body = keyed(refresco_, 3000, "perdida-1", R"("cash_received_minor":50000)");
  {
    Connection gone(server_.port());
    ASSERT_TRUE(gone.send(sale_request(body)));
  }
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       sales() == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(sales(), 1);
  const std::string written = server_.written();

  json::Value again = server_.sold(body);
  EXPECT_EQ(testing::text_of(again, "sale_id"), server_.texts("SELECT id FROM sale").at(0));
  EXPECT_EQ(testing::int_of(again, "total_minor"), 34800);
  EXPECT_EQ(testing::int_of(again, "change_minor"), 15200);
  EXPECT_EQ(server_.written(), written);
}

// Eight sends of one key at once, each on its own connection: one sale, eight equal answers.
TEST_F(SaleRetry, EightSendsOfOneKeyAtOnceMakeOneSale) {
  const std::string body = keyed(refresco_, 1000, "rafaga", R"("cash_received_minor":50000)");
  std::vector<ClientResponse> answers(8);
  std::vector<std::thread> tills;
  for (size_t i = 0; i < answers.size(); ++i) {
    tills.emplace_back([&, i] {
      Connection c(server_.port());
      c.send(sale_request(body));
      answers[i] = c.read();
    });
  }
  for (std::thread& t : tills) t.join();
  for (const ClientResponse& a : answers) {
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, answers[0].body);
  }
  EXPECT_EQ(sales(), 1);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM payment"), 1);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement WHERE reason = 'sale'"), 1);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE entity = 'sale'"), 1);
}

}  // namespace
}  // namespace zelmor::sales
