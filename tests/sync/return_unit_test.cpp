// A return across live nodes whose clocks differ: a central on the right clock and two tills,
// one ten minutes ahead, each running its own sync. A sale made at one node and returned at
// another a second later is returned once on every node, whichever clock sold it: a second
// return is refused everywhere, the stock comes back once and only the returning till refunds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sync/live_nodes.h"

namespace zelmor::testing {
namespace {

constexpr int64_t kMinute = 60'000;

class ReturnAcrossClocks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    central_ = std::make_unique<Node>("Central Lupita", NodeOptions{});
    ahead_ = std::make_unique<Node>(
        "Caja Norte", NodeOptions{.program = SKEWED_NODE_PATH,
                                  .listen = false,
                                  .env = {"CLOCK_SKEW_MS=" + std::to_string(10 * kMinute)}});
    right_ = std::make_unique<Node>("Caja Sur", NodeOptions{});
    ahead_->set_central(*central_);
    right_->set_central(*central_);
  }
  static void TearDownTestSuite() {
    central_.reset();
    ahead_.reset();
    right_.reset();
  }

  static void drain() { settle_tills({ahead_.get(), right_.get()}); }
  static std::vector<Node*> nodes() { return {central_.get(), ahead_.get(), right_.get()}; }
  static std::string node_id(Node& n) {
    return text_of_json(parse(n.as_peer("GET", "/api/node").body), "node_id");
  }

  static std::unique_ptr<Node> central_;
  static std::unique_ptr<Node> ahead_;
  static std::unique_ptr<Node> right_;
};

std::unique_ptr<Node> ReturnAcrossClocks::central_;
std::unique_ptr<Node> ReturnAcrossClocks::ahead_;
std::unique_ptr<Node> ReturnAcrossClocks::right_;

TEST_F(ReturnAcrossClocks, ASaleIsReturnedOnceEverywhereWhicheverClockSoldIt) {
  const std::string vid = text_of_json(
      central_->ok("POST", "/api/products",
                   R"({"name":"Aceite 1 L","price_minor":4500,"initial_stock_milli":100000})"),
      "variant_id");
  drain();
  const std::string stock =
      "SELECT SUM(m.delta) FROM inventory_movement m JOIN catalog_item c "
      "ON c.product_id = m.product_id WHERE c.id = '" +
      vid + "'";
  struct Case {
    const char* name;
    Node* seller;
    Node* returner;
  };
  const Case kCases[] = {
      {"sold at the fast till, returned at the right one", ahead_.get(), right_.get()},
      {"sold at the fast till, returned at the central", ahead_.get(), central_.get()},
      {"sold at the right till, returned at the fast one", right_.get(), ahead_.get()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const json::Value sold = c.seller->ok("POST", "/api/sales",
                                          R"({"items":[{"variant_id":")" + vid +
                                              R"(","qty":1}],)"
                                              R"("cash_received_minor":5000})");
    const std::string sale = text_of_json(sold, "sale_id");
    drain();
    for (Node* n : nodes()) ASSERT_EQ(n->count(stock), 99000) << n->url();

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string body = R"({"sale_id":")" + sale + R"("})";
    const json::Value back = c.returner->ok("POST", "/api/returns", body);
    EXPECT_EQ(int_of_json(back, "refund_minor"), 4500);
    drain();

    const std::string returner_id = node_id(*c.returner);
    for (Node* n : nodes()) {
      SCOPED_TRACE(n->url());
      EXPECT_EQ(n->rows("SELECT node_id FROM sale_return WHERE sale_id = '" + sale + "'"),
                std::vector<std::string>{returner_id});
      EXPECT_EQ(n->count(stock), 100000);
      EXPECT_EQ(n->count("SELECT COUNT(*) FROM sync_refused"), 0);
      EXPECT_EQ(n->count("SELECT COUNT(*) FROM sync_held"), 0);
      EXPECT_EQ(n->count("SELECT COUNT(*) FROM sync_lost_return"), 0);
      // No node takes it back again, so no node refunds it again.
      ClientResponse again = n->call("POST", "/api/returns", body);
      EXPECT_EQ(again.status, 409) << again.body;
      EXPECT_EQ(again.body, "esta venta ya fue devuelta");
    }
    drain();
    for (Node* n : nodes()) EXPECT_EQ(n->count(stock), 100000) << n->url();
  }
}

}  // namespace
}  // namespace zelmor::testing
