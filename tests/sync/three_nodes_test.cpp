// Three live nodes, started once for the suite: a central (pos-api with --listen) and two
// tills, one whose clock runs forty minutes ahead and one ten minutes behind (fifty minutes
// apart, within the hour a node lets a stamp run ahead of its own clock), each on its own port
// and database. Each till's administrator set the central once; from then on a cashier of the
// till asks for each sync (POST /api/sync/run) and the till's server runs it (live_nodes.h):
// what each node writes reaches the others once, edits settle on the last one made whatever
// the clocks say, a backlog of large records drains, and what a push must not do it cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/hlc.h"
#include "sync/live_nodes.h"

namespace zelmor::testing {
namespace {

// Runs both tills' syncs until a round moves nothing; every run must go through.
void drain_tills(Node& ahead, Node& behind) {
  for (int round = 0; round < 10; ++round) {
    RunAnswer a = ahead.run_sync();
    RunAnswer b = behind.run_sync();
    ASSERT_TRUE(a.ok() && b.ok()) << json::to_json(a.summary) << json::to_json(b.summary);
    if (a.sent() + a.received() + b.sent() + b.received() == 0) return;
  }
  FAIL() << "the nodes did not settle";
}

constexpr int64_t kMinute = 60'000;

class ThreeNodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    central_ = std::make_unique<Node>("Central Lupita", NodeOptions{});
    ahead_ = std::make_unique<Node>(
        "Caja Norte", NodeOptions{.program = SKEWED_NODE_PATH,
                                  .listen = false,
                                  .env = {"CLOCK_SKEW_MS=" + std::to_string(40 * kMinute)}});
    behind_ = std::make_unique<Node>(
        "Caja Sur", NodeOptions{.program = SKEWED_NODE_PATH,
                                .listen = false,
                                .env = {"CLOCK_SKEW_MS=" + std::to_string(-10 * kMinute)}});
    // What the central's administrator hands to the tills, typed in by each till's own.
    ahead_->set_central(*central_);
    behind_->set_central(*central_);
  }
  static void TearDownTestSuite() {
    central_.reset();
    ahead_.reset();
    behind_.reset();
  }

  static void drain() { drain_tills(*ahead_, *behind_); }

  static std::vector<Node*> nodes() { return {central_.get(), ahead_.get(), behind_.get()}; }

  // The same answer of `sql` on every node; the central's rows.
  static std::vector<std::string> same_everywhere(const std::string& sql) {
    const std::vector<std::string> want = central_->rows(sql);
    EXPECT_EQ(ahead_->rows(sql), want) << sql;
    EXPECT_EQ(behind_->rows(sql), want) << sql;
    return want;
  }

  static std::string product(Node& n, const std::string& body) {
    return text_of_json(n.ok("POST", "/api/products", body), "variant_id");
  }
  static std::string price_of(Node& n, const std::string& variant_id) {
    const std::vector<std::string> r =
        n.rows("SELECT price_minor FROM catalog_item WHERE id = '" + variant_id + "'");
    return r.size() == 1 ? r.front() : "<none>";
  }
  static std::string sale(Node& n, const std::string& variant_id, int qty) {
    return text_of_json(n.ok("POST", "/api/sales",
                             R"({"items":[{"variant_id":")" + variant_id + R"(","qty":)" +
                                 std::to_string(qty) + R"(}],"cash_received_minor":100000})"),
                        "sale_id");
  }
  static std::string node_id(Node& n) {
    return text_of_json(parse(n.as_peer("GET", "/api/node").body), "node_id");
  }

  static std::unique_ptr<Node> central_;
  static std::unique_ptr<Node> ahead_;
  static std::unique_ptr<Node> behind_;
};

std::unique_ptr<Node> ThreeNodes::central_;
std::unique_ptr<Node> ThreeNodes::ahead_;
std::unique_ptr<Node> ThreeNodes::behind_;

// First, while its ledger is still empty: a till whose catalogue came by sync seeds no stock
// when it starts again.
TEST_F(ThreeNodes, ARestartedTillThatReceivedProductsSeedsNothing) {
  const std::string vid = product(*central_, R"({"name":"Frijol 1 kg","price_minor":4100})");
  RunAnswer run = behind_->run_sync();
  ASSERT_TRUE(run.ok()) << json::to_json(run.summary);
  ASSERT_EQ(price_of(*behind_, vid), "4100");
  ASSERT_EQ(behind_->count("SELECT COUNT(*) FROM inventory_movement"), 0);
  behind_->restart();
  EXPECT_EQ(behind_->printed().find("stock sembrado"), std::string::npos) << behind_->printed();
  EXPECT_EQ(behind_->count("SELECT COUNT(*) FROM inventory_movement"), 0);
  EXPECT_EQ(behind_->count("SELECT COUNT(*) FROM change_log WHERE entity = 'movement'"), 0);
}

TEST_F(ThreeNodes, WhatEveryNodeWritesReachesTheOthersOnce) {
  drain();
  const std::string arroz =
      product(*central_, R"({"name":"Arroz 1 kg","price_minor":3200,"initial_stock_milli":40000})");
  drain();
  const std::string pan =
      product(*ahead_, R"({"name":"Pan dulce","price_minor":900,"initial_stock_milli":30000})");
  const std::string leche =
      product(*behind_, R"({"name":"Leche 1 L","price_minor":2800,"initial_stock_milli":12000})");
  drain();
  ahead_->ok("POST", "/api/stores", R"({"name":"Bodega Norte"})");
  behind_->ok("POST", "/api/stores", R"({"name":"Bodega Sur","address":"Calle 5"})");
  ahead_->ok("POST", "/api/customers", R"({"name":"Doña Mari","phone":"5512345678"})");
  behind_->ok("POST", "/api/customers", R"({"name":"Don Beto"})");
  sale(*ahead_, arroz, 3);
  sale(*ahead_, pan, 2);
  sale(*behind_, arroz, 1);
  sale(*behind_, leche, 4);
  sale(*central_, arroz, 2);
  ahead_->ok("POST", "/api/inventory/adjust",
             R"({"variant_id":")" + arroz + R"(","delta_units":-1,"reason":"merma"})");
  behind_->ok("PUT", "/api/products/" + pan, R"({"name":"Pan dulce grande","price_minor":1100})");
  drain();

  same_everywhere("SELECT id, name, price_minor, sku FROM catalog_item ORDER BY id");
  same_everywhere("SELECT id, name, address FROM store_location ORDER BY id");
  same_everywhere("SELECT id, name, phone FROM customer ORDER BY id");
  const std::vector<std::string> sales =
      same_everywhere("SELECT id, total, register_id FROM sale ORDER BY id");
  EXPECT_GE(sales.size(), 5u);
  same_everywhere("SELECT id, sale_id, qty, line_total FROM sale_line ORDER BY id");
  same_everywhere("SELECT id, sale_id, amount FROM payment ORDER BY id");
  // A movement keeps its writer's time on every node.
  same_everywhere(
      "SELECT id, product_id, location_id, delta, created_ms FROM inventory_movement ORDER BY id");
  const std::vector<std::string> on_hand = same_everywhere(
      "SELECT product_id, location_id, SUM(delta) FROM inventory_movement "
      "GROUP BY product_id, location_id ORDER BY product_id, location_id");
  EXPECT_FALSE(on_hand.empty());
  // The figures each node serves agree with its ledger: 40 in, 3 + 1 + 2 sold, 1 written off.
  for (Node* n : nodes()) {
    const json::Value list = n->ok("GET", "/api/products");
    for (const json::Value& item : *list.get_array()) {
      if (text_of_json(item, "variant_id") == arroz) {
        EXPECT_EQ(int_of_json(item, "stock_milli"), 33000) << text_of_json(item, "name");
      }
    }
  }
}

TEST_F(ThreeNodes, EachPriceEditWinsWhateverTheWritersClock) {
  const std::string vid = product(*central_, R"({"name":"Azúcar 1 kg","price_minor":500})");
  drain();
  struct Edit {
    Node* node;
    const char* price;
  };
  // The ahead till's edit carries a stamp forty minutes on; the later edits are still later.
  const Edit kEdits[] = {{ahead_.get(), "900"},
                         {behind_.get(), "650"},
                         {central_.get(), "777"},
                         {behind_.get(), "555"},
                         {ahead_.get(), "610"}};
  for (const Edit& e : kEdits) {
    e.node->ok("PUT", "/api/products/" + vid,
               std::string(R"({"name":"Azúcar 1 kg","price_minor":)") + e.price + "}");
    drain();
    for (Node* n : nodes()) EXPECT_EQ(price_of(*n, vid), e.price);
  }
}

TEST_F(ThreeNodes, TwoEditsOfOneStampSettleAlikeEverywhere) {
  const std::string vid = product(*central_, R"({"name":"Sal 1 kg","price_minor":100})");
  drain();
  // A stamp a minute past the product's stored one (the same on every node after the drain):
  // later than it whatever earlier tests moved the clocks to, and still within the hour every
  // node lets a stamp run ahead of its own clock (the behind till's is ten minutes slow, and
  // no node's clock runs past the ahead till's forty minutes).
  const std::vector<std::string> stored =
      central_->rows("SELECT hlc FROM catalog_item WHERE id = '" + vid + "'");
  ASSERT_EQ(stored.size(), 1u);
  const std::optional<api::ClockStamp> stored_stamp = api::parse_hlc(stored.front());
  ASSERT_TRUE(stored_stamp.has_value()) << stored.front();
  const uint64_t tie_ms = stored_stamp->ms + static_cast<uint64_t>(kMinute);
  const auto now_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
  ASSERT_LT(tie_ms, now_ms + static_cast<uint64_t>(50 * kMinute)) << "past the behind till's bound";
  const std::string stamp = api::format_hlc(tie_ms, 0);
  const std::vector<std::string> ledger =
      central_->rows("SELECT product_id FROM catalog_item WHERE id = '" + vid + "'");
  ASSERT_EQ(ledger.size(), 1u);
  auto edit = [&](const std::string& writer, int price) {
    return R"({"op_id":"op-tie-)" + writer + R"(","node_id":")" + writer +
           R"(","entity":"product","entity_id":")" + vid + R"(","op":"upsert","hlc":")" + stamp +
           R"(","payload":{"variant_id":")" + vid +
           R"(","product_id":")" + ledger.front() + R"(","name":"Sal 1 kg","price_minor":)" +
           std::to_string(price) +
           "}}";
  };
  const std::string x = edit("nodo-x", 111);
  const std::string y = edit("nodo-y", 222);
  // Each node takes the pair in another order.
  central_->push(R"({"changes":[)" + x + "," + y + "]}");
  ahead_->push(R"({"changes":[)" + y + "," + x + "]}");
  behind_->push(R"({"changes":[)" + y + "]}");
  behind_->push(R"({"changes":[)" + x + "]}");
  for (Node* n : nodes()) EXPECT_EQ(price_of(*n, vid), "222");
  drain();
  for (Node* n : nodes()) EXPECT_EQ(price_of(*n, vid), "222");
}

TEST_F(ThreeNodes, ABacklogOfLargeRecordsDrainsBothWays) {
  drain();
  // 2000 one-line sales with 260-character names, made elsewhere and landed on the ahead till:
  // more than one body can carry.
  const std::string name(260, 'n');
  const int64_t before = central_->count("SELECT COUNT(*) FROM sale");
  for (int part = 0; part < 2; ++part) {
    std::string body = R"({"changes":[)";
    for (int i = part * 1000; i < (part + 1) * 1000; ++i) {
      const std::string id = "bk-" + std::to_string(i);
      if (i > part * 1000) body += ",";
      body += R"({"op_id":")" + id + R"(","node_id":"nodo-viejo","entity":"sale","entity_id":")" +
              id + R"(","op":"upsert","hlc":"0000018bcfe56800-0000","payload":{"id":")" + id +
              R"(","total":100,"status":"completed","created_ms":1700000000000,)" +
              R"("lines":[{"id":")" + id + R"(-l","sale_id":")" +
              id + R"(","name_snapshot":")" + name + R"(","qty_milli":1000,"unit_price":100,"line_total":100}],)" +
              R"("payments":[{"id":")" + id + R"(-p","sale_id":")" + id +
              R"(","method":"cash","amount":100}]}})";
    }
    ASSERT_EQ(int_of_json(ahead_->push(body + "]}"), "accepted"), 1000);
  }
  // One run sends one page, in bodies under the central's limit: all of it arrives.
  RunAnswer first = ahead_->run_sync();
  ASSERT_TRUE(first.ok()) << json::to_json(first.summary);
  EXPECT_EQ(first.sent(), kSyncBatch);
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM sale"), before + 2000);
  // The other till pulls it as the central's backlog, body by body as well.
  drain();
  EXPECT_EQ(behind_->count("SELECT COUNT(*) FROM sale_line WHERE sale_id LIKE 'bk-%'"), 2000);
  same_everywhere("SELECT COUNT(*), SUM(total) FROM sale");
}

TEST_F(ThreeNodes, ALineNamingAnotherSaleIsRefusedAndItsRefundStays) {
  const std::string vid =
      product(*ahead_, R"({"name":"Chicle","price_minor":1000,"initial_stock_milli":10000})");
  const std::string target = sale(*ahead_, vid, 1);
  drain();
  const std::string hostile =
      R"({"changes":[{"op_id":"op-hostil","node_id":"nodo-x","entity":"sale","entity_id":"v-hostil",)"
      R"("op":"upsert","hlc":"0000018bcfe56800-0000","payload":{"id":"v-hostil","total":0,)"
      R"("lines":[{"id":"l-hostil","sale_id":")" +
      target + R"(","variant_id":")" + vid +
      R"(","qty_milli":500000,"unit_price":200,"line_total":100000}]}}]})";
  json::Value answer = central_->push(hostile);
  EXPECT_EQ(int_of_json(answer, "accepted"), 0);
  EXPECT_EQ(int_of_json(answer, "refused"), 1);
  EXPECT_EQ(text_of_json(answer.find("refusals")->get_array()->front(), "op_id"), "op-hostil");
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM sale_line WHERE sale_id = '" + target + "'"), 1);
  json::Value refund = central_->ok("POST", "/api/returns", R"({"sale_id":")" + target + R"("})");
  EXPECT_EQ(int_of_json(refund, "refund_minor"), 1000);
  drain();
  same_everywhere(
      "SELECT product_id, location_id, SUM(delta) FROM inventory_movement "
      "GROUP BY product_id, location_id ORDER BY product_id, location_id");
}

TEST_F(ThreeNodes, ARecordForgingATillsIdIsRefusedAndItsFoliosStillRise) {
  const std::string vid = product(*ahead_, R"({"name":"Cerillos","price_minor":300})");
  auto folio = [&] {
    return text_of_json(ahead_->ok("POST", "/api/sales",
                                   R"({"items":[{"variant_id":")" + vid +
                                       R"(","qty":1}],"cash_received_minor":1000})"),
                        "folio");
  };
  const std::string before = folio();
  const std::string forged = R"({"changes":[{"op_id":"ffffffff-ffff-7fff-bfff-ffffffffffff",)"
                             R"("node_id":")" +
                             node_id(*ahead_) +
                             R"(","entity":"customer","entity_id":"c-falso","op":"upsert",)"
                             R"("payload":{"id":"c-falso","name":"Falso"}}]})";
  json::Value answer = ahead_->push(forged);
  EXPECT_EQ(int_of_json(answer, "refused"), 1);
  EXPECT_EQ(ahead_->count("SELECT COUNT(*) FROM change_log WHERE op_id LIKE 'ffffffff%'"), 0);
  ahead_->restart();
  const std::string after = folio();
  // Folios are "A-" and the request's id base: the later sale's is the larger number.
  ASSERT_TRUE(before.starts_with("A-") && after.starts_with("A-")) << before << " " << after;
  EXPECT_GT(std::stoull(after.substr(2)), std::stoull(before.substr(2)));
}

// The central answers only a till that sends its key: a till set with another is refused
// before anything moves, says so in its run's summary, and its cursors stay; no node's peer
// routes answer a session, not even its administrator's. With the key set again the same till
// converges as ever.
TEST_F(ThreeNodes, OnlyTheCentralsKeyOpensItsSyncRoutes) {
  drain();
  ahead_->ok("POST", "/api/customers", R"({"name":"Doña Clave"})");
  const std::string log = "SELECT COUNT(*) FROM change_log";
  const int64_t central_log = central_->count(log);
  const std::string cursors = "SELECT direction, seq FROM sync_cursor ORDER BY direction";
  const std::vector<std::string> ahead_cursors = ahead_->rows(cursors);
  ahead_->set_central(*central_, "0123456789abcdef0123456789abcdef");
  RunAnswer refused = ahead_->run_sync();
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "el central rechazó esta caja: clave de sincronización incorrecta");
  EXPECT_EQ(int_of_json(refused.summary, "sent"), 0);
  EXPECT_EQ(ahead_->rows(cursors), ahead_cursors);
  EXPECT_EQ(central_->count(log), central_log);
  // The till's status shows the refusal too.
  json::Value status = ahead_->ok("GET", "/api/sync/status");
  EXPECT_EQ(text_of_json(*status.find("last"), "error"), refused.error());

  const std::string forged =
      R"({"changes":[{"op_id":"op-sin-clave","entity":"customer",)"
      R"("entity_id":"c","op":"upsert","payload":{"id":"c-x","name":"X"}}]})";
  for (Node* n : nodes()) {
    for (const auto& [method, path] :
         {std::pair{"GET", "/api/node"}, std::pair{"GET", "/api/sync/changes"},
          std::pair{"GET", "/api/sync/pull"}, std::pair{"POST", "/api/sync/push"}}) {
      const bool post = std::string_view(method) == "POST";
      const std::optional<std::string_view> body =
          post ? std::optional<std::string_view>(forged) : std::nullopt;
      for (ClientResponse r : {n->peer_call(method, path, body, ""), n->call(method, path, body)}) {
        EXPECT_EQ(r.status, 401) << path;
        EXPECT_EQ(r.body, "falta la clave de sincronización") << path;
      }
    }
    EXPECT_EQ(n->count("SELECT COUNT(*) FROM change_log WHERE op_id = 'op-sin-clave'"), 0);
  }
  ahead_->set_central(*central_);
  drain();
  same_everywhere("SELECT id, name FROM customer ORDER BY id");
  EXPECT_EQ(behind_->count("SELECT COUNT(*) FROM customer WHERE name = 'Doña Clave'"), 1);
}

TEST_F(ThreeNodes, APushOfMoreThanOneBatchIsRefused) {
  std::string body = R"({"changes":[)";
  for (int i = 0; i < 2001; ++i) {
    if (i > 0) body += ",";
    body += R"({"op_id":"op-x)" + std::to_string(i) +
            R"(","entity":"customer","entity_id":"x","op":"upsert","payload":{"id":"cx)" +
            std::to_string(i) + R"(","name":"X"}})";
  }
  ClientResponse r = central_->as_peer("POST", "/api/sync/push", body + "]}");
  EXPECT_EQ(r.status, 413);
  EXPECT_NE(r.body.find("hasta 2000"), std::string::npos) << r.body;
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM customer WHERE id LIKE 'cx%'"), 0);
}

// The same three nodes with the clocks a shop can really have, forty minutes ahead, right and
// twenty-five minutes behind (the tills' whole processes, under libfaketime), driven through
// each till's own run: what a node cannot take yet
// because its writer's clock runs more than an hour ahead of its own is held there, the sync
// status names that writer and how far ahead it is, and nothing is lost; once the slow till's
// clock is mended it applies what it held on its own, and every node ends with the same rows
// and figures, returns included.
class SkewedThreeNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_faketime()) GTEST_SKIP() << "libfaketime is not installed";
    // The nodes' local day holds the whole run, 40 minutes ahead and 25 behind included: in a
    // zone where it is now about noon, no node's sale falls on another day than the central's
    // (near midnight the month's report of one would leave out another's last sales).
    const std::string zone = midday_zone();
    NodeOptions ahead = faked_clock(dir_.path() / "ahead", "+40m");
    NodeOptions behind = faked_clock(behind_clock(), "-25m");
    ahead.env.push_back(zone);
    behind.env.push_back(zone);
    central_ = std::make_unique<Node>("Central Lupita", NodeOptions{.env = {zone}});
    ahead_ = std::make_unique<Node>("Caja Norte", std::move(ahead));
    behind_ = std::make_unique<Node>("Caja Sur", std::move(behind));
    ahead_->set_central(*central_);
    behind_->set_central(*central_);
  }
  std::filesystem::path behind_clock() const { return dir_.path() / "behind"; }
  // "TZ=..." of a fixed zone whose local time is now between 11:30 and 12:30.
  static std::string midday_zone() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(now).count() % 1440;
    const int64_t hours_west = (minutes + 30) / 60 - 12;  // POSIX: hours west of UTC
    return "TZ=ZZZ" + std::to_string(hours_west);
  }
  std::vector<Node*> nodes() { return {central_.get(), ahead_.get(), behind_.get()}; }

  void drain() { drain_tills(*ahead_, *behind_); }
  std::string product(Node& n, const std::string& body) {
    return text_of_json(n.ok("POST", "/api/products", body), "variant_id");
  }
  std::string sale(Node& n, const std::string& variant_id, int qty) {
    return text_of_json(n.ok("POST", "/api/sales",
                             R"({"items":[{"variant_id":")" + variant_id + R"(","qty":)" +
                                 std::to_string(qty) + R"(}],"cash_received_minor":100000})"),
                        "sale_id");
  }
  // Each node's rows of `sql`, which must be the same everywhere.
  void same_everywhere(const std::string& sql) {
    const std::vector<std::string> want = central_->rows(sql);
    EXPECT_FALSE(want.empty()) << sql;
    EXPECT_EQ(ahead_->rows(sql), want) << sql;
    EXPECT_EQ(behind_->rows(sql), want) << sql;
  }
  // What a node's routes show: each product's price and stock, and the month's report.
  std::string figures(Node& n) {
    std::string out;
    const json::Value list = n.ok("GET", "/api/products");
    std::vector<std::string> items;
    for (const json::Value& item : *list.get_array()) {
      items.push_back(text_of_json(item, "name") + "=" + std::to_string(int_of_json(item, "price_minor")) +
                      "/" + std::to_string(int_of_json(item, "stock_milli")));
    }
    std::sort(items.begin(), items.end());
    for (const std::string& i : items) out += i + " ";
    const json::Value report = n.ok("GET", "/api/reports?period=month");
    for (const char* key : {"tickets", "total_minor", "devoluciones", "devoluciones_minor", "neto_minor"}) {
      out += std::string(key) + "=" + std::to_string(int_of_json(report, key)) + " ";
    }
    return out;
  }

  TempDir dir_;  // the tills' clock offsets
  std::unique_ptr<Node> central_;
  std::unique_ptr<Node> ahead_;
  std::unique_ptr<Node> behind_;
};

TEST_F(SkewedThreeNodes, EveryNodeEndsWithTheSameRowsAndFiguresReturnsIncluded) {
  const std::string arroz =
      product(*central_, R"({"name":"Arroz 1 kg","price_minor":3200,"initial_stock_milli":40000})");
  drain();
  const std::string pan =
      product(*ahead_, R"({"name":"Pan dulce","price_minor":900,"initial_stock_milli":30000})");
  const std::string leche =
      product(*behind_, R"({"name":"Leche 1 L","price_minor":2800,"initial_stock_milli":12000})");
  const std::string recarga =
      product(*behind_, R"({"name":"Recarga 50","price_minor":5000,"track_stock":false})");
  ahead_->ok("POST", "/api/customers", R"({"name":"Doña Mari","phone":"5512345678"})");
  behind_->ok("POST", "/api/customers", R"({"name":"Don Beto"})");
  ahead_->ok("POST", "/api/stores", R"({"name":"Bodega Norte"})");
  drain();
  sale(*ahead_, arroz, 3);
  const std::string returned_ahead = sale(*ahead_, arroz, 2);
  sale(*behind_, arroz, 1);
  const std::string returned_behind = sale(*behind_, leche, 4);
  sale(*behind_, recarga, 1);
  sale(*central_, arroz, 2);
  ahead_->ok("POST", "/api/returns", R"({"sale_id":")" + returned_ahead + R"("})");
  behind_->ok("POST", "/api/returns", R"({"sale_id":")" + returned_behind + R"("})");
  central_->ok("PUT", "/api/products/" + arroz, R"({"name":"Arroz 1 kg","price_minor":3500})");
  drain();

  // The slow till holds what the fast one wrote (and the central's edits made after it saw
  // them), naming the fast till and how far ahead of its own clock they are; the sales, their
  // returns and the stock of what it holds already agree.
  const std::string fast = text_of_json(parse(ahead_->as_peer("GET", "/api/node").body), "node_id");
  json::Value status = behind_->ok("GET", "/api/sync/status");
  const json::Value* holds = status.find("holds");
  ASSERT_NE(holds, nullptr) << json::to_json(status);
  EXPECT_GT(int_of_json(*holds, "held"), 0) << json::to_json(status);
  bool named = false;
  for (const json::Value& n : *holds->find("held_by_node")->get_array()) {
    if (text_of_json(n, "node_id") != fast) continue;
    named = true;
    EXPECT_GT(int_of_json(n, "ahead_ms"), 60 * kMinute) << json::to_json(n);
    EXPECT_LT(int_of_json(n, "ahead_ms"), 70 * kMinute) << json::to_json(n);
  }
  EXPECT_TRUE(named) << json::to_json(status);
  EXPECT_EQ(behind_->count("SELECT COUNT(*) FROM catalog_item WHERE id = '" + pan + "'"), 0);
  same_everywhere("SELECT id, total FROM sale ORDER BY id");
  same_everywhere("SELECT sale_id, refund_minor FROM sale_return ORDER BY sale_id");

  // Its clock mended while it runs, it applies them on its own, without a resend.
  set_clock_offset(behind_clock(), "+0");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (behind_->count("SELECT COUNT(*) FROM sync_held") > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(behind_->count("SELECT COUNT(*) FROM sync_held"), 0);
  drain();

  same_everywhere("SELECT id, name, price_minor, track_stock, sku FROM catalog_item ORDER BY id");
  same_everywhere("SELECT id, name, address FROM store_location ORDER BY id");
  same_everywhere("SELECT id, name, phone FROM customer ORDER BY id");
  same_everywhere("SELECT id, total, register_id, created_ms FROM sale ORDER BY id");
  same_everywhere("SELECT id, sale_id, qty, line_total FROM sale_line ORDER BY id");
  same_everywhere("SELECT id, sale_id, amount FROM payment ORDER BY id");
  same_everywhere("SELECT sale_id, refund_minor FROM sale_return ORDER BY sale_id");
  same_everywhere(
      "SELECT product_id, location_id, SUM(delta) FROM inventory_movement "
      "GROUP BY product_id, location_id ORDER BY product_id, location_id");
  for (Node* n : nodes()) EXPECT_EQ(n->count("SELECT COUNT(*) FROM sync_refused"), 0);
  const std::string want = figures(*central_);
  EXPECT_EQ(figures(*ahead_), want);
  EXPECT_EQ(figures(*behind_), want);
  // 40 in, 3 + 2 + 1 + 2 sold, 2 back; the central's later price everywhere.
  EXPECT_NE(want.find("Arroz 1 kg=3500/34000"), std::string::npos) << want;
  EXPECT_NE(want.find("devoluciones=2"), std::string::npos) << want;
  // A returned sale is returned once across the nodes.
  ClientResponse again =
      central_->call("POST", "/api/returns", R"({"sale_id":")" + returned_behind + R"("})");
  EXPECT_EQ(again.status, 409);
}

}  // namespace
}  // namespace zelmor::testing
