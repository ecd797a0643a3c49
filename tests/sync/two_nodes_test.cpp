// Two live nodes: two pos-api processes, each on its own database and port, started once for
// the suite. A till node A and a central node B exchange their changes over the peer protocol
// (live_nodes.h): per run, A's feed from the push cursor (at most 2000) goes to B in bodies
// that fit, then B's feed from the pull cursor goes to A, each cursor moving past what the
// other side accepted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sync/live_nodes.h"

namespace zelmor::testing {
namespace {

using namespace std::chrono_literals;

class TwoNodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = std::make_unique<Node>("Abarrotes Lupita", NodeOptions{});
    b_ = std::make_unique<Node>("Central Lupita", NodeOptions{});
  }
  static void TearDownTestSuite() {
    a_.reset();
    b_.reset();
  }

  // Runs until a run moves nothing; the number of runs that moved something.
  static int drain() {
    int runs = 0;
    for (;;) {
      SyncRun r = sync_run(*a_, *b_, cursors_);
      EXPECT_TRUE(r.ok);
      if (!r.ok || (r.pushed == 0 && r.pulled == 0)) return runs;
      ++runs;
    }
  }

  static std::string product(Node& n, const std::string& body) {
    return text_of_json(n.ok("POST", "/api/products", body), "variant_id");
  }
  // The product list entry of `variant_id` on `n`: "name|price_minor", or "" when absent.
  static std::string listed(Node& n, const std::string& variant_id) {
    json::Value list = n.ok("GET", "/api/products");
    for (const json::Value& item : *list.get_array()) {
      if (text_of_json(item, "variant_id") == variant_id) {
        return text_of_json(item, "name") + "|" +
               std::to_string(item.find("price_minor")->get_i64().value_or(0));
      }
    }
    return "";
  }

  static std::unique_ptr<Node> a_;
  static std::unique_ptr<Node> b_;
  static Cursors cursors_;
};

std::unique_ptr<Node> TwoNodes::a_;
std::unique_ptr<Node> TwoNodes::b_;
Cursors TwoNodes::cursors_;

// What A wrote, as both nodes hold it: a received movement keeps its writer's time too.
const char* const kReplicated[] = {
    "SELECT id, tenant_id, idempotency_key, hlc, register_id, shift_id, user_id, status, total, "
    "created_ms, customer_id, location_id FROM sale ORDER BY id",
    "SELECT id, tenant_id, hlc, sale_id, variant_id, sku_snapshot, name_snapshot, qty, "
    "unit_price, line_total FROM sale_line ORDER BY id",
    "SELECT id, tenant_id, idempotency_key, hlc, sale_id, method, amount, reference FROM payment "
    "ORDER BY id",
    "SELECT id, tenant_id, idempotency_key, hlc, product_id, location_id, delta, reason, "
    "created_ms FROM inventory_movement ORDER BY id",
    "SELECT id, name, phone, notes, hlc FROM customer ORDER BY id",
    "SELECT id, name, address, is_default, hlc FROM store_location WHERE name = 'Sucursal Norte'",
    "SELECT id, product_id, sku, name, price_minor, sold_by, hlc FROM catalog_item ORDER BY id",
};

TEST_F(TwoNodes, TheCentralGetsExactlyWhatTheTillWroteAndEchoesDieOut) {
  drain();
  const int64_t sales_before = b_->count("SELECT COUNT(*) FROM sale");
  const std::string refresco =
      product(*a_, R"({"name":"Refresco 600 ml","price_minor":1800,"initial_stock_milli":24000})");
  const std::string chicle = product(
      *a_, R"({"name":"Chicle","price_minor":150,"sold_by":"piece","initial_stock_milli":50000})");
  a_->ok("POST", "/api/stores", R"({"name":"Sucursal Norte","address":"Av. Juárez 12"})");
  a_->ok("POST", "/api/sales",
         R"({"items":[{"variant_id":")" + refresco + R"(","qty":2}],"cash_received_minor":5000})");
  a_->ok("POST", "/api/sales",
         R"({"items":[{"variant_id":")" + refresco + R"(","qty":1},{"variant_id":")" + chicle +
             R"(","qty":4}],"payments":[{"method":"card","amount_minor":1000,"reference":"4421"},)"
             R"({"method":"cash","amount_minor":2000}]})");
  a_->ok("POST", "/api/customers", R"({"name":"Doña Mari","phone":"5512345678"})");
  ASSERT_EQ(b_->count("SELECT COUNT(*) FROM sale"), sales_before);

  SyncRun first = sync_run(*a_, *b_, cursors_);
  ASSERT_TRUE(first.ok);
  EXPECT_GT(first.pushed, 0);
  for (const char* sql : kReplicated) {
    const std::vector<std::string> here = a_->rows(sql);
    EXPECT_FALSE(here.empty()) << sql;
    EXPECT_EQ(b_->rows(sql), here) << sql;
  }
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM sale"), sales_before + 2);
  // Each node names itself; A's own records carry its id, and the central serves what it
  // received under the maker's id.
  json::Value node = parse(a_->as_peer("GET", "/api/node").body);
  const std::string a_id = text_of_json(node, "node_id");
  EXPECT_EQ(text_of_json(node, "business_name"), "Abarrotes Lupita");
  EXPECT_TRUE(a_id.ends_with("0707")) << a_id;
  EXPECT_NE(text_of_json(parse(b_->as_peer("GET", "/api/node").body), "node_id"), a_id);
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM change_log WHERE node_id = '" + a_id + "'"),
            a_->count("SELECT COUNT(*) FROM change_log WHERE node_id = '" + a_id + "'"));
  // The echoes B sent back were all known to A: A's log did not grow.
  EXPECT_EQ(a_->count("SELECT MAX(seq) FROM change_log"), cursors_.push);

  // The same batch pushed again is accepted by no one and changes nothing.
  json::Value batch = parse(a_->as_peer("GET", "/api/sync/changes?since=0&limit=2000").body);
  const std::string body = "{\"changes\":" + json::to_json(*batch.find("changes")) + "}";
  const std::vector<std::string> log_before = b_->rows("SELECT op_id FROM change_log ORDER BY seq");
  json::Value again = b_->push(body);
  EXPECT_EQ(again.find("accepted")->get_i64(), 0);
  EXPECT_EQ(b_->rows("SELECT op_id FROM change_log ORDER BY seq"), log_before);
  for (const char* sql : kReplicated) EXPECT_EQ(b_->rows(sql), a_->rows(sql)) << sql;

  // The next run has nothing to move either way.
  SyncRun second = sync_run(*a_, *b_, cursors_);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.pushed, 0);
  EXPECT_EQ(second.pulled, 0);
}

TEST_F(TwoNodes, AnOlderProductEditLosesToTheNewerOneOnBothNodes) {
  const std::string vid = product(*a_, R"({"name":"Galletas","price_minor":2000})");
  drain();
  ASSERT_EQ(listed(*b_, vid), "Galletas|2000");

  a_->ok("PUT", "/api/products/" + vid, R"({"name":"Galletas de A","price_minor":2100})");
  // The central's edit comes later: its stamp is of a later millisecond.
  std::this_thread::sleep_for(5ms);
  b_->ok("PUT", "/api/products/" + vid, R"({"name":"Galletas de B","price_minor":2200})");
  drain();
  EXPECT_EQ(listed(*a_, vid), "Galletas de B|2200");
  EXPECT_EQ(listed(*b_, vid), "Galletas de B|2200");
}

TEST_F(TwoNodes, ABacklogOverOneBatchTakesTwoRuns) {
  drain();
  // 2500 changes of another till land on A in two pushes.
  for (const auto& [from, to] : {std::pair{0, 2000}, std::pair{2000, 2500}}) {
    std::string body = R"({"changes":[)";
    for (int i = from; i < to; ++i) {
      const std::string id = "bk-" + std::to_string(i);
      if (i > from) body += ",";
      body += R"({"op_id":"op-)" + id +
              R"(","node_id":"nodo-c","entity":"customer","entity_id":")" + id +
              R"(","op":"upsert","hlc":"0000018bcfe56800-0000","payload":{"id":")" + id +
              R"(","name":"Cliente"}})";
    }
    json::Value landed = a_->push(body + "]}");
    ASSERT_EQ(landed.find("accepted")->get_i64(), to - from);
  }

  const std::string backlog = "SELECT COUNT(*) FROM customer WHERE id LIKE 'bk-%'";
  SyncRun first = sync_run(*a_, *b_, cursors_);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.pushed, kSyncBatch);
  EXPECT_EQ(b_->count(backlog), kSyncBatch);
  SyncRun second = sync_run(*a_, *b_, cursors_);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.pushed, 500);
  EXPECT_EQ(b_->count(backlog), 2500);
  EXPECT_EQ(drain(), 0);
}

// A return made at the till travels as a record of its own: the central reads the sale as
// returned in its report and refuses to return it again, and the refund stays in the till's
// money ledger alone. A service made without stock tracking arrives untracked.
TEST_F(TwoNodes, AReturnAtTheTillIsAReturnOnTheCentralToo) {
  const std::string recarga =
      product(*a_, R"({"name":"Recarga 50","price_minor":5000,"track_stock":false})");
  const std::string jugo =
      product(*a_, R"({"name":"Jugo","price_minor":2000,"initial_stock_milli":10000})");
  const std::string sale = text_of_json(
      a_->ok("POST", "/api/sales",
             R"({"items":[{"variant_id":")" + recarga + R"(","qty":1},{"variant_id":")" + jugo +
                 R"(","qty":2}],"cash_received_minor":9000})"),
      "sale_id");
  drain();
  EXPECT_EQ(b_->rows("SELECT track_stock FROM catalog_item WHERE id = '" + recarga + "'"),
            std::vector<std::string>{"0"});
  auto reported = [&](Node& n) {
    json::Value r = n.ok("GET", "/api/reports/today");
    std::string devuelta = "?";
    for (const json::Value& v : *r.find("ventas")->get_array()) {
      if (text_of_json(v, "id") == sale)
        devuelta = v.find("devuelta")->get_bool() == true ? "sí" : "no";
    }
    return devuelta + "|" + std::to_string(int_of_json(r, "devoluciones")) + "|" +
           std::to_string(int_of_json(r, "neto_minor"));
  };
  const std::string before = reported(*b_);
  ASSERT_TRUE(before.starts_with("no|0|")) << before;

  const int64_t b_money = b_->count("SELECT COUNT(*) FROM capital_movement");
  a_->ok("POST", "/api/returns", R"({"sale_id":")" + sale + R"("})");
  drain();
  EXPECT_EQ(reported(*b_), reported(*a_));
  EXPECT_TRUE(reported(*b_).starts_with("sí|1|")) << reported(*b_);
  // The rotation and the product sheet net the returned sale out alike.
  EXPECT_EQ(json::to_json(b_->ok("GET", "/api/reports/rotation")),
            json::to_json(a_->ok("GET", "/api/reports/rotation")));
  for (const std::string& item : {recarga, jugo}) {
    const std::string path = "/api/products/" + item + "/detail";
    EXPECT_EQ(json::to_json(*b_->ok("GET", path).find("sales_30d")),
              R"({"profit_minor":0,"qty_milli":0,"revenue_minor":0})")
        << item;
  }
  EXPECT_EQ(b_->rows("SELECT sale_id, refund_minor, hlc, node_id FROM sale_return"),
            a_->rows("SELECT sale_id, refund_minor, hlc, node_id FROM sale_return"));
  ClientResponse again = b_->call("POST", "/api/returns", R"({"sale_id":")" + sale + R"("})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "esta venta ya fue devuelta");
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM capital_movement"), b_money);
  // The juice came back into stock on both; the service moved no stock anywhere.
  const std::string stock =
      "SELECT product_id, SUM(delta) FROM inventory_movement GROUP BY product_id ORDER BY 1";
  EXPECT_EQ(b_->rows(stock), a_->rows(stock));
}

// A sale returned on both nodes while they are apart: both returns' movements reach every
// node, and the node whose return lost (the later stamp) takes back what its own put back,
// so every node counts the sold stock back once and keeps one return of the sale.
TEST_F(TwoNodes, ASaleReturnedOnBothNodesApartComesBackIntoStockOnce) {
  const std::string tamal =
      product(*a_, R"({"name":"Tamal","price_minor":2500,"initial_stock_milli":20000})");
  const std::string atole =
      product(*a_, R"({"name":"Atole","price_minor":1500,"initial_stock_milli":30000})");
  const std::string guajolota = product(
      *a_, R"({"name":"Guajolota","price_minor":3500,"initial_stock_milli":4000,"components":[)"
           R"({"component_variant_id":")" +
               tamal + R"(","qty_milli":1000}]})");
  drain();
  auto ledger = [](Node& n, const std::string& variant) {
    return n.count(
        "SELECT COALESCE(SUM(m.delta), 0) FROM inventory_movement m JOIN catalog_item "
        "c ON c.product_id = m.product_id WHERE c.id = '" +
        variant + "'");
  };
  // The figure the product list shows, which the node keeps in memory apart from the ledger.
  auto listed_stock = [](Node& n, const std::string& variant) -> int64_t {
    json::Value list = n.ok("GET", "/api/products");
    for (const json::Value& item : *list.get_array()) {
      if (text_of_json(item, "variant_id") == variant) return int_of_json(item, "stock_milli");
    }
    return -1;
  };
  auto returned = [](Node& n, const std::string& sale) {
    json::Value r = n.ok("GET", "/api/reports/today");
    for (const json::Value& v : *r.find("ventas")->get_array()) {
      if (text_of_json(v, "id") == sale) return v.find("devuelta")->get_bool() == true;
    }
    return false;
  };
  struct Case {
    const char* name;
    std::string items;
    bool a_first;  // A returns first, so A's return carries the earlier stamp
  };
  const Case kCases[] = {
      {"the till's return first",
       R"([{"variant_id":")" + tamal + R"(","qty":3},{"variant_id":")" + atole + R"(","qty":2}])",
       true},
      {"the central's return first",
       R"([{"variant_id":")" + tamal + R"(","qty":2},{"variant_id":")" + atole + R"(","qty":1}])",
       false},
      {"a kit, whose sale took its component",
       R"([{"variant_id":")" + guajolota + R"(","qty":2},{"variant_id":")" + tamal +
           R"(","qty":1}])",
       false},
  };
  const std::string items[] = {tamal, atole, guajolota};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> before;
    for (const std::string& item : items) before.push_back(ledger(*a_, item));
    const json::Value sold =
        a_->ok("POST", "/api/sales", R"({"items":)" + c.items + R"(,"cash_received_minor":99000})");
    const std::string sale = text_of_json(sold, "sale_id");
    drain();
    ASSERT_NE(ledger(*b_, tamal), before[0]);
    const std::string body = R"({"sale_id":")" + sale + R"("})";
    Node& first = c.a_first ? *a_ : *b_;
    Node& second = c.a_first ? *b_ : *a_;
    first.ok("POST", "/api/returns", body);
    std::this_thread::sleep_for(5ms);  // the second return's stamp is the later one
    second.ok("POST", "/api/returns", body);
    drain();
    const std::string standing =
        "SELECT sale_id, refund_minor, hlc, node_id FROM sale_return WHERE sale_id = '" + sale +
        "'";
    const std::string first_id =
        text_of_json(parse(first.as_peer("GET", "/api/node").body), "node_id");
    for (Node* n : {a_.get(), b_.get()}) {
      SCOPED_TRACE(n == a_.get() ? "till" : "central");
      for (size_t i = 0; i < std::size(items); ++i) {
        EXPECT_EQ(ledger(*n, items[i]), before[i]) << items[i];
        // The kit is sold from its tamal (one each): the list shows what the tamales make.
        EXPECT_EQ(listed_stock(*n, items[i]), items[i] == guajolota ? before[0] : before[i])
            << items[i];
      }
      const std::vector<std::string> row = n->rows(standing);
      ASSERT_EQ(row.size(), 1u);
      EXPECT_TRUE(row[0].ends_with("|" + first_id)) << row[0];
      EXPECT_TRUE(returned(*n, sale));
      ClientResponse again = n->call("POST", "/api/returns", body);
      EXPECT_EQ(again.status, 409);
      EXPECT_EQ(again.body, "esta venta ya fue devuelta");
    }
    EXPECT_EQ(b_->rows(standing), a_->rows(standing));
    // The node whose return lost says so on the sale and in its sync status: its refund stays
    // in its money ledger beside the winner's.
    // Neither node has heard the other's name (the page's protocol names none): its id.
    const std::regex notice("Esta venta también se devolvió en el nodo " + first_id +
                            R"( el \d\d/\d\d/\d{4} \d\d:\d\d: el reembolso de \)" +
                            text_of_json(sold, "total") +
                            " de esta caja queda en su libro de dinero");
    const std::string note = "/api/sales/" + sale + "/note";
    EXPECT_TRUE(std::regex_match(text_of_json(second.ok("GET", note), "return_notice"), notice))
        << json::to_json(second.ok("GET", note));
    EXPECT_TRUE(first.ok("GET", note).find("return_notice")->is_null());
    const json::Value holds = *second.ok("GET", "/api/sync/status").find("holds");
    bool told = false;
    for (const json::Value& l : *holds.find("returns_lost_last")->get_array()) {
      told = told || (text_of_json(l, "sale_id") == sale &&
                      std::regex_match(text_of_json(l, "notice"), notice));
    }
    EXPECT_TRUE(told) << json::to_json(holds);
  }
}

// A kit's recipe travels with it: however the till sets it (in the product's body, through
// the components route, or cleared by an edit), the central holds the same rows once synced
// and a sale of the kit there takes the stock the till's would.
TEST_F(TwoNodes, AKitMadeAtTheTillSellsItsComponentsAtTheCentral) {
  const std::string refresco =
      product(*a_, R"({"name":"Refresco lata","price_minor":1500,"initial_stock_milli":50000})");
  const std::string papas =
      product(*a_, R"({"name":"Papas","price_minor":1800,"initial_stock_milli":50000})");
  const std::string bolsa = product(
      *a_, R"({"name":"Bolsa","price_minor":0,"is_supply":true,"initial_stock_milli":50000})");
  const std::string combo =
      product(*a_, R"({"name":"Combo","price_minor":3000,"initial_stock_milli":5000,"components":[)"
                   R"({"component_variant_id":")" +
                       refresco + R"(","qty_milli":2000}]})");
  auto recipe = [&](Node& n) {
    return n.rows(
        "SELECT component_variant_id, qty_milli, per_line FROM product_component "
        "WHERE parent_variant_id = '" +
        combo + "' AND deleted_at IS NULL ORDER BY rowid");
  };
  auto stock = [&](Node& n, const std::string& variant) {
    return n.count(
        "SELECT COALESCE(SUM(m.delta), 0) FROM inventory_movement m JOIN catalog_item "
        "c ON c.product_id = m.product_id WHERE c.id = '" +
        variant + "'");
  };
  struct Case {
    const char* name;
    const char* method;  // how the till sets the recipe; none for the creation above
    std::string path;
    std::string body;
    // What selling one combo at the central takes: combo, refresco, papas, bolsa.
    std::vector<int64_t> taken;
  };
  const Case kCases[] = {
      {"made with its components", nullptr, "", "", {0, 2000, 0, 0}},
      {"set through the components route, with a supply per line",
       "PUT",
       "/api/products/" + combo + "/components",
       R"([{"component_variant_id":")" + papas +
           R"(","qty_milli":1000},)"
           R"({"component_variant_id":")" +
           bolsa + R"(","qty_milli":1000,"per_line":true}])",
       {0, 0, 1000, 1000}},
      {"an edit without components keeps them",
       "PUT",
       "/api/products/" + combo,
       R"({"name":"Combo grande","price_minor":3500})",
       {0, 0, 1000, 1000}},
      {"assembled at the till, it is a package that sells itself",
       "POST",
       "/api/products/" + combo + "/assemble",
       R"({"qty":1})",
       {1000, 0, 0, 0}},
      {"an edit that empties them sells the kit itself",
       "PUT",
       "/api/products/" + combo,
       R"({"name":"Combo","price_minor":3000,"components":[]})",
       {1000, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    if (c.method != nullptr) a_->ok(c.method, c.path, c.body);
    drain();
    EXPECT_EQ(recipe(*b_), recipe(*a_)) << c.name;
    const std::vector<std::string> items = {combo, refresco, papas, bolsa};
    std::vector<int64_t> before;
    for (const std::string& item : items) before.push_back(stock(*b_, item));
    b_->ok("POST", "/api/sales",
           R"({"items":[{"variant_id":")" + combo + R"(","qty":1}],"cash_received_minor":5000})");
    std::vector<int64_t> taken;
    for (size_t i = 0; i < items.size(); ++i) taken.push_back(before[i] - stock(*b_, items[i]));
    EXPECT_EQ(taken, c.taken) << c.name;
  }
  drain();
}

// A receiver whose clock can be moved while it runs (libfaketime reads its offset from a
// file): an edit stamped 70 minutes ahead of it waits there, and once its clock is 50 minutes
// behind the edit, the node applies it on its own within a minute, without a resend.
TEST(HeldOnALiveNode, AnEditAheadOfTheClockAppliesOnceTheClockAllows) {
  if (!have_faketime()) GTEST_SKIP() << "libfaketime is not installed";
  TempDir dir;
  const std::filesystem::path offset = dir.path() / "offset";
  Node receiver("Central Lupita", faked_clock(offset, "+0"));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto stamp = [](int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx-0000", static_cast<unsigned long long>(ms));
    return std::string(text);
  };
  const std::string body =
      R"({"changes":[{"op_id":"op-adelantado","node_id":"nodo-rapido","entity":"customer",)"
      R"("entity_id":"c-ad","op":"upsert","hlc":")" +
      stamp(now + 70 * 60'000) + R"(","payload":{"id":"c-ad","name":"Doña Mari"}}]})";
  ClientResponse pushed = receiver.peer_call("POST", "/api/sync/push", body, receiver.sync_key());
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_EQ(int_of_json(parse(pushed.body), "held"), 1) << pushed.body;
  const std::string customer = "SELECT name FROM customer WHERE id = 'c-ad'";
  EXPECT_TRUE(receiver.rows(customer).empty());

  set_clock_offset(offset, "+20m");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (receiver.rows(customer).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(receiver.rows(customer), std::vector<std::string>{"Doña Mari"});
  EXPECT_EQ(receiver.count("SELECT COUNT(*) FROM sync_held"), 0);
}

// A central and a till, each a whole process on a clock of its own (libfaketime), the till
// running its own sync: what a till whose clock is off sells reaches the central as a unit.
class OffClockTill : public ::testing::Test {
 protected:
  void start(const std::string& till_offset) {
    if (!have_faketime()) GTEST_SKIP() << "libfaketime is not installed";
    central_ = std::make_unique<Node>("Central Lupita", faked_clock(central_clock(), "+0"));
    till_ = std::make_unique<Node>("Caja Norte", faked_clock(dir_.path() / "till", till_offset));
    till_->set_central(*central_);
  }
  std::filesystem::path central_clock() const { return dir_.path() / "central"; }
  static int64_t stock(Node& n, const std::string& variant) {
    json::Value list = n.ok("GET", "/api/products");
    for (const json::Value& item : *list.get_array()) {
      if (text_of_json(item, "variant_id") == variant) return int_of_json(item, "stock_milli");
    }
    return -1;
  }
  // The folios of a list of sales as a status shows them.
  static std::vector<std::string> folios(const json::Value* list) {
    std::vector<std::string> out;
    if (list == nullptr || list->get_array() == nullptr) return out;
    for (const json::Value& s : *list->get_array()) out.push_back(text_of_json(s, "folio"));
    return out;
  }
  // The central's holds and what the till's last run heard of its own records there.
  json::Value central_holds() { return *central_->ok("GET", "/api/sync/status").find("holds"); }
  json::Value till_at_central() {
    return *till_->ok("GET", "/api/sync/status").find("last")->find("at_central");
  }
  // A product made on `at` with 50 in stock, on both nodes once the till has run.
  std::string jabon(Node& at) {
    const std::string id = text_of_json(
        at.ok("POST", "/api/products",
              R"({"name":"Jabón","price_minor":1500,"initial_stock_milli":50000})"),
        "variant_id");
    EXPECT_TRUE(till_->run_sync().ok());
    EXPECT_EQ(stock(*central_, id), 50000);
    EXPECT_EQ(stock(*till_, id), 50000);
    return id;
  }
  std::string sell(const std::string& variant, int qty) {
    return text_of_json(till_->ok("POST", "/api/sales",
                                  R"({"items":[{"variant_id":")" + variant + R"(","qty":)" +
                                      std::to_string(qty) + R"(}],"cash_received_minor":100000})"),
                        "folio");
  }

  TempDir dir_;
  std::unique_ptr<Node> central_;
  std::unique_ptr<Node> till_;
};

// A till 25 hours ahead: its sale and the stock it took wait at the central, both statuses
// name the sale, and once the central's clock is within a day of it they apply together.
TEST_F(OffClockTill, ASaleADayAheadWaitsWithItsStockAndAppliesOnceTheClockAllows) {
  start("+25h");
  // Made at the central: an edit of the till's, stamped over a day ahead, would be refused.
  const std::string variant = jabon(*central_);
  const std::string folio = sell(variant, 6);
  RunAnswer run = till_->run_sync();
  ASSERT_TRUE(run.ok()) << json::to_json(run.summary);
  EXPECT_EQ(folios(central_holds().find("sales_held")), std::vector<std::string>{folio});
  EXPECT_EQ(folios(till_at_central().find("sales_held")), std::vector<std::string>{folio});
  // The reason names the till as the central knows it, against the central's own clock.
  const json::Value status = central_->ok("GET", "/api/sync/status");
  const std::string till_id =
      text_of_json(parse(till_->as_peer("GET", "/api/node").body), "node_id");
  const std::string till_name = text_of_json(*status.find("names"), till_id);
  EXPECT_FALSE(till_name.empty()) << json::to_json(status);
  EXPECT_TRUE(text_of_json(status.find("holds")->find("sales_held")->get_array()->front(), "reason")
                  .starts_with("la venta " + folio + " de " + till_name + " está fechada 2"))
      << json::to_json(status);
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM sale"), 0);
  EXPECT_EQ(stock(*central_, variant), 50000);

  set_clock_offset(central_clock(), "+2h");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (central_->count("SELECT COUNT(*) FROM sale") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM sale"), 1);
  EXPECT_EQ(stock(*central_, variant), 44000);
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM sync_held"), 0);
}

// A till whose clock reads 2019: its sale is refused at the central with the stock it took,
// so the central's stock stays what its own sales say; both statuses name the sale.
TEST_F(OffClockTill, ASaleDatedBefore2020IsRefusedWithItsStock) {
  start("-7y");
  const std::string variant = jabon(*till_);
  const std::string folio = sell(variant, 6);
  EXPECT_EQ(stock(*till_, variant), 44000);
  RunAnswer run = till_->run_sync();
  ASSERT_TRUE(run.ok()) << json::to_json(run.summary);
  EXPECT_EQ(folios(central_holds().find("sales_refused")), std::vector<std::string>{folio});
  EXPECT_EQ(folios(till_at_central().find("sales_refused")), std::vector<std::string>{folio});
  EXPECT_EQ(stock(*central_, variant), 50000);
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM sale"), 0);
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM sync_held"), 0);
  // Sent again (the till's cursor passed it), nothing changes.
  EXPECT_TRUE(till_->run_sync().ok());
  EXPECT_EQ(stock(*central_, variant), 50000);
}

// A till two hours ahead logs 20,500 edits: the central holds its share of 20,000 and asks for
// the other 500 again, so the till's cursor stops before them. Once the central's clock allows
// the held ones it applies them on its own within a minute, and the next run brings the rest:
// every edit arrives.
TEST_F(OffClockTill, EditsPastTheHoldBoundAreSentAgainAndAllArrive) {
  start("+2h");
  const std::string till_id =
      text_of_json(parse(till_->as_peer("GET", "/api/node").body), "node_id");
  const int64_t ahead = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        2 * 3'600'000;
  // The till's own customer records as its routes log them, one millisecond apart.
  till_->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20500) "
      "INSERT INTO change_log (op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc) "
      "SELECT printf('00000000-%04x-7000-8000-%012x', i / 65536, i), '" + till_id +
      "', '00000000-0000-7000-8000-000000000001', 'customer', 'c-' || i, 'upsert', "
      "'{\"id\":\"c-' || i || '\",\"name\":\"Cliente ' || i || '\",\"notes\":null,\"phone\":null}', "
      "printf('%016x-0000', " + std::to_string(ahead) + " + i) FROM n");
  int64_t retried = 0;
  for (int run = 0; run < 12 && retried == 0; ++run) {
    RunAnswer r = till_->run_sync();
    ASSERT_TRUE(r.ok()) << json::to_json(r.summary) << till_->printed() << central_->printed();
    retried = int_of_json(r.summary, "retry");
  }
  EXPECT_EQ(retried, 500);
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM sync_held"), 20000);
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM sync_refused"), 0);

  set_clock_offset(central_clock(), "+2h");
  const auto deadline = std::chrono::steady_clock::now() + 75s;
  while (central_->count("SELECT COUNT(*) FROM sync_held") > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM sync_held"), 0);
  RunAnswer rest = till_->run_sync();
  ASSERT_TRUE(rest.ok()) << json::to_json(rest.summary);
  EXPECT_EQ(central_->count("SELECT COUNT(*) FROM customer WHERE id LIKE 'c-%'"), 20500);
}

}  // namespace
}  // namespace zelmor::testing
