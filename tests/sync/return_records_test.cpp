// A received return and the stock movements it wrote are one unit, as a sale and its movements
// are: refused together (the movements that come after a refused return too), held together
// while the sale they return is not here, and applied together once it arrives, or refused
// together when it never does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "catalog/catalog_server.h"
#include "sync/held_changes.h"

namespace zelmor::testing {
namespace {

const std::string kHome = api::id_text(api::kDefaultStoreId);
const std::string kVariant = "00000000-0811-7811-8811-010101010101";
const std::string kProduct = "00000000-0812-7812-8812-020202020202";

struct In {
  std::string op_id;
  std::string entity;
  std::string payload;
  std::string hlc;
};

class ReturnRecords : public ServerTest {
 protected:
  void SetUp() override {
    push(
        {{"op-prod", "product",
          R"({"variant_id":")" + kVariant + R"(","product_id":")" + kProduct +
              R"(","name":"Jabón","price_minor":1500})",
          stamp(0)},
         {"op-stock", "movement", movement("m-stock", "mv-m-stock", 100000, "restock"), stamp(0)}});
  }

  json::Value push(const std::vector<In>& changes) {
    std::string body = R"({"changes":[)";
    for (size_t i = 0; i < changes.size(); ++i) {
      const In& c = changes[i];
      if (i > 0) body += ",";
      body += R"({"op_id":")" + c.op_id + R"(","node_id":"nodo-b","entity":")" + c.entity +
              R"(","entity_id":"e","op":"upsert","payload":)" + c.payload + R"(,"hlc":")" + c.hlc +
              R"("})";
    }
    ClientResponse r = fetch(
        server_.port(), "POST", "/api/sync/push",
        {{"X-Sync-Key", server_.state().sync_key.copy().key}, {"Content-Type", "application/json"}},
        body + "]}");
    EXPECT_EQ(r.status, 200) << r.body;
    auto v = json::parse_json(r.body);
    return v ? std::move(*v) : json::Value();
  }

  static std::string stamp(uint64_t after_ms) { return api::format_hlc(now_ + after_ms, 0); }
  static std::string movement(const std::string& id, const std::string& key, int64_t delta,
                              const std::string& reason) {
    return R"({"id":")" + id + R"(","product_id":")" + kProduct + R"(","location_id":")" + kHome +
           R"(","delta":)" + std::to_string(delta) + R"(,"reason":")" + reason +
           R"(","idempotency_key":")" + key + R"("})";
  }
  // Sale `n` (two soaps for 3000) with its movement, as its till logs them.
  static std::vector<In> sale(int n) {
    const std::string id = sale_id(n);
    const std::string k = std::to_string(n);
    return {{"op-sm" + k, "movement", movement("sm" + k, "sale-" + id + "-sm" + k, -2000, "sale"),
             stamp(10)},
            {"op-s" + k, "sale",
             R"({"id":")" + id + R"(","total":3000,"status":"closed","created_ms":)" +
                 std::to_string(now_) + R"(,"lines":[{"id":"l)" + k + R"(","sale_id":")" + id +
                 R"(","variant_id":")" + kVariant +
                 R"(","qty_milli":2000,"unit_price":1500,"line_total":3000}],)"
                 R"("payments":[{"id":"p)" +
                 k + R"(","sale_id":")" + id + R"(","method":"cash","amount":3000}]})",
             stamp(10)}};
  }
  // Its return, then the movement it wrote, as the returning till logs them.
  static std::vector<In> sale_return(int n, int64_t refund, const std::string& hlc) {
    const std::string id = sale_id(n);
    const std::string k = std::to_string(n);
    return {{"op-r" + k, "return",
             R"({"id":"r)" + k + R"(","sale_id":")" + id + R"(","refund_minor":)" +
                 std::to_string(refund) + R"(,"user_id":"u","created_ms":)" + std::to_string(now_) +
                 "}",
             hlc},
            return_movement(n, "a")};
  }
  static In return_movement(int n, const std::string& which) {
    const std::string m = "rm" + std::to_string(n) + which;
    return {"op-" + m, "movement", movement(m, "ret-" + sale_id(n) + "-" + m, 2000, "return"),
            stamp(30)};
  }
  static std::string sale_id(int n) {
    return "00000000-08" + std::to_string(20 + n) + "-7800-8800-000000000000";
  }
  int64_t stock() {
    const std::vector<std::string> r =
        column("SELECT SUM(delta) FROM inventory_movement WHERE product_id = '" + kProduct + "'");
    return r.size() == 1 ? std::stoll(r.front()) : -1;
  }
  int64_t count(const std::string& sql) { return std::stoll(column(sql).front()); }

  static inline const uint64_t now_ = api::now_ms();
};

TEST_F(ReturnRecords, ARefusedReturnTakesTheMovementsItWrote) {
  struct Case {
    const char* name;
    int64_t refund;
    std::string hlc;
  };
  const Case kCases[] = {
      {"it refunds more than its sale charged", 9999, stamp(20)},
      {"it is stamped before its sale", 3000, stamp(5)},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    push(sale(++n));
    ASSERT_EQ(stock(), 100000 - 2000 * n);
    json::Value r = push(sale_return(n, c.refund, c.hlc));
    EXPECT_EQ(int_of(r, "accepted"), 0) << json::to_json(r);
    EXPECT_EQ(int_of(r, "refused"), 2) << json::to_json(r);
    // A movement of that return that comes later goes the same way.
    json::Value late = push({return_movement(n, "b")});
    EXPECT_EQ(int_of(late, "refused"), 1);
    EXPECT_TRUE(text_of(late.find("refusals")->get_array()->front(), "reason")
                    .starts_with("su devolución de la venta A-"))
        << json::to_json(late);
    EXPECT_EQ(stock(), 100000 - 2000 * n);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_return WHERE sale_id = '" + sale_id(n) + "'"), 0);
  }
}

TEST_F(ReturnRecords, AReturnOfASaleNotHereWaitsWithItsMovements) {
  api::TestClock wall(now_);
  // Returns whose sales have not arrived: held, each with its movement.
  json::Value held = push(sale_return(1, 3000, stamp(20)));
  push(sale_return(2, 3000, stamp(20)));
  EXPECT_EQ(int_of(held, "held"), 2) << json::to_json(held);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_held"), 4);
  EXPECT_EQ(stock(), 100000);

  // The first sale arrives: it, its return and both their movements apply in one push.
  json::Value arrived = push(sale(1));
  EXPECT_EQ(int_of(arrived, "accepted"), 4) << json::to_json(arrived);
  EXPECT_EQ(stock(), 100000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_return WHERE sale_id = '" + sale_id(1) + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_held"), 2);

  // The second never does: after a day its return is refused and its movement with it.
  wall.advance(25 * 3'600'000);
  sync::HeldTry tried = sync::retry_held_changes(server_.state(), {});
  EXPECT_EQ(tried.refused, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_held"), 0);
  EXPECT_EQ(stock(), 100000);
  // Should the sale come after all, its return's late movement stays refused.
  push(sale(2));
  json::Value late = push({return_movement(2, "b")});
  EXPECT_EQ(int_of(late, "refused"), 1) << json::to_json(late);
  EXPECT_EQ(stock(), 98000);
}

}  // namespace
}  // namespace zelmor::testing
