// The stock the routes show (product list, product detail, outside stock list) against the
// ledger's own sums, through a mixed run of writes of every local kind and a sync push, at two
// stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/clock.h"
#include "api/ids.h"
#include "json/value.h"
#include "sales/sale_server.h"
#include "storage/stock_store.h"

namespace zelmor {
namespace {

using testing::ClientResponse;
using testing::SaleServer;

constexpr uint64_t kNow = 1'700'000'000'000;
const std::string kHome = api::id_text(api::kDefaultStoreId);
const std::string kAway = "00000000-0063-7063-8063-636363636363";

class StockFigures : public ::testing::Test {
 protected:
  StockFigures() {
    secret_ = testing::text_of(
        server_.ok_json("POST", "/api/ext/keys", R"({"label":"lector","scopes":"stock:read"})"),
        "secret");
    writer_ = testing::text_of(server_.ok_json("POST", "/api/ext/keys",
                                               R"({"label":"escritor","scopes":"movement:write"})"),
                               "secret");
    // The second store is a live store of this node: a transfer goes only to one.
    auto db = server_.state().db.lock();
    EXPECT_TRUE(storage::insert_store(*db, {kAway, "Norte", std::nullopt, false},
                                      api::id_text(api::kTenantId), "h"));
  }

  std::string item(const std::string& name, int64_t opening_milli) {
    return server_.create(R"({"name":")" + name + R"(","price_minor":1000,"initial_stock_milli":)" +
                          std::to_string(opening_milli) + "}");
  }
  void ok(std::string_view method, const std::string& path, const std::string& body) {
    ClientResponse r = server_.call(method, path, body);
    ASSERT_EQ(r.status, 200) << method << " " << path << " " << body << ": " << r.body;
  }
  // POST /api/ext/movement of the item by its sku, as an outside program sends it.
  void outside_move(const std::string& variant, const std::string& op_id, int64_t delta_milli) {
    const std::string sku =
        testing::text_of(server_.ok_json("GET", "/api/products/" + variant + "/detail"), "sku");
    ClientResponse r = server_.call("POST", "/api/ext/movement",
                                    R"({"op_id":")" + op_id + R"(","sku":")" + sku +
                                        R"(","delta_milli":)" + std::to_string(delta_milli) + "}",
                                    writer_);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // A movement as another node's push carries it, under its own op id.
  void push_movement(const std::string& op_id, const std::string& movement_id,
                     const std::string& variant, const std::string& store, int64_t delta) {
    const std::string payload =
        R"({"id":")" + movement_id + R"(","product_id":")" + server_.product_id_of(variant) +
        R"(","location_id":")" + store + R"(","delta":)" + std::to_string(delta) +
        R"(,"reason":"restock","idempotency_key":"mv-)" + movement_id + R"("})";
    ClientResponse r = server_.peer_call(
        "POST", "/api/sync/push",
        R"({"changes":[{"op_id":")" + op_id +
            R"(","node_id":"nodo-b","entity":"movement","entity_id":"e","op":"upsert",)"
            R"("payload":)" +
            payload + R"(,"hlc":"0000018bcfe56800-0000"}]})");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  void use_store(const std::string& store) {
    server_.state().current_store.replace(api::parse_id(store).value());
  }

  // The ledger's sum of the item at the store, straight from its rows.
  int64_t ledger(const std::string& variant, const std::string& store) {
    return server_.count(
        "SELECT COALESCE(SUM(delta), 0) FROM inventory_movement WHERE deleted_at IS NULL AND "
        "location_id = '" +
        store + "' AND product_id = '" + server_.product_id_of(variant) + "'");
  }

  // The figure shown of an item whose ledger sums to `own`: a kit sold from its parts (no
  // package, its parts all taken per piece of it) shows the whole kits its parts' ledgers
  // make, any other item its own sum.
  int64_t shown_figure(const json::Value& detail, int64_t own, const std::string& store) {
    const json::Value::Array& parts = detail.find("component_list")->as_array();
    if (detail.find("is_package")->get_bool() == true || parts.empty()) return own;
    int64_t makes = INT64_MAX;
    for (const json::Value& part : parts) {
      const int64_t on_hand =
          std::max<int64_t>(ledger(testing::text_of(part, "variant_id"), store), 0);
      makes = std::min(makes, on_hand / testing::int_of(part, "qty_milli") * 1000);
    }
    return makes;
  }

  // Every figure each route shows for the items at the current store equals the ledger's (of
  // a kit sold from its parts, what they make), the same on every route.
  void expect_ledger_figures(const std::vector<std::string>& items, const std::string& store,
                             const char* when) {
    std::map<std::string, int64_t> listed;
    const json::Value list = server_.ok_json("GET", "/api/products");
    for (const json::Value& row : list.as_array()) {
      listed[testing::text_of(row, "variant_id")] = testing::int_of(row, "stock_milli");
    }
    std::map<std::string, int64_t> outside;
    ClientResponse ext = server_.call("GET", "/api/ext/stock", std::nullopt, secret_);
    ASSERT_EQ(ext.status, 200) << ext.body;
    const json::Value ext_list = json::parse_json(ext.body).value();
    for (const json::Value& row : ext_list.find("items")->as_array()) {
      outside[testing::text_of(row, "sku")] = testing::int_of(row, "on_hand_milli");
    }
    for (const std::string& v : items) {
      ASSERT_TRUE(listed.contains(v)) << when << ": " << v;
      json::Value detail = server_.ok_json("GET", "/api/products/" + v + "/detail");
      const int64_t want = shown_figure(detail, ledger(v, store), store);
      EXPECT_EQ(listed[v], want) << when << ": list of " << v;
      EXPECT_EQ(testing::int_of(detail, "stock_milli"), want) << when << ": detail of " << v;
      ASSERT_TRUE(outside.contains(testing::text_of(detail, "sku"))) << when << ": " << v;
      EXPECT_EQ(outside[testing::text_of(detail, "sku")], want)
          << when << ": outside list of " << v;
    }
  }

  api::TestClock clock_{kNow};
  SaleServer server_;
  std::string secret_;
  std::string writer_;
};

TEST_F(StockFigures, EveryRouteShowsTheLedgersSumThroughAMixedRun) {
  const std::string rice = item("Arroz", 20000);
  const std::string beans = item("Frijol", 5000);
  const std::string box = item("Despensa", 0);
  const std::vector<std::string> all = {rice, beans, box};
  ok("PUT", "/api/products/" + box + "/components",
     R"([{"component_variant_id":")" + rice +
         R"(","qty_milli":2000},)"
         R"({"component_variant_id":")" +
         beans + R"(","qty_milli":1000}])");
  expect_ledger_figures(all, kHome, "opening stock");

  // Writes of every local kind, with the figures read between them (so a list answer kept
  // from before a write would show).
  ok("POST", "/api/inventory/adjust",
     R"({"variant_id":")" + rice + R"(","delta_milli":-1250,"reason":"merma"})");
  expect_ledger_figures(all, kHome, "adjustment");
  ok("POST", "/api/products/" + box + "/assemble", R"({"qty":2})");
  expect_ledger_figures(all, kHome, "assembly");
  ASSERT_EQ(server_.sell(testing::cart(beans, 1500)).status, 200);
  const std::string boxed = testing::text_of(server_.sold(testing::cart(box, 1000)), "sale_id");
  expect_ledger_figures(all, kHome, "sales");
  ok("POST", "/api/returns", R"({"sale_id":")" + boxed + R"("})");
  expect_ledger_figures(all, kHome, "return");
  outside_move(rice, "bascula-1", -700);
  expect_ledger_figures(all, kHome, "outside movement");
  // A movement another node pushed counts once, however many copies of it arrive.
  push_movement("op-a", "00000000-0071-7071-8071-717171717171", rice, kHome, 4500);
  push_movement("op-b", "00000000-0071-7071-8071-717171717171", rice, kHome, 9000);
  push_movement("op-c", "00000000-0072-7072-8072-727272727272", beans, kAway, 2500);
  expect_ledger_figures(all, kHome, "sync push");
  ok("POST", "/api/transfers",
     R"({"from_id":")" + kHome + R"(","to_id":")" + kAway + R"(","items":[{"variant_id":")" + rice +
         R"(","qty_milli":3000},{"variant_id":")" + beans + R"(","qty_milli":500}]})");
  expect_ledger_figures(all, kHome, "transfer out");
  ok("POST", "/api/products/" + box + "/assemble", R"({"qty":1,"disassemble":true})");
  ok("POST", "/api/inventory/adjust",
     R"({"variant_id":")" + beans + R"(","delta_units":4,"reason":"restock"})");
  expect_ledger_figures(all, kHome, "disassembly and restock");

  // The other store sees its own sums, and a refused write changes nothing anywhere.
  use_store(kAway);
  expect_ledger_figures(all, kAway, "destination store");
  EXPECT_EQ(server_
                .call("POST", "/api/transfers",
                      R"({"from_id":")" + kAway + R"(","to_id":")" + kHome +
                          R"(","items":[{"variant_id":")" + rice + R"(","qty_milli":99000}]})")
                .status,
            400);
  ok("POST", "/api/inventory/adjust",
     R"({"variant_id":")" + rice + R"(","delta_milli":-500,"reason":"merma"})");
  expect_ledger_figures(all, kAway, "adjustment at the destination");
  use_store(kHome);
  expect_ledger_figures(all, kHome, "back home");
}

// A reset empties the ledger and seeds it again; the held figures follow.
TEST_F(StockFigures, AResetIsFollowedByTheFigures) {
  const std::string rice = item("Arroz", 20000);
  ok("POST", "/api/inventory/adjust",
     R"({"variant_id":")" + rice + R"(","delta_milli":-1250,"reason":"merma"})");
  ASSERT_EQ(server_.call("POST", "/api/admin/reset").status, 200);
  expect_ledger_figures({rice}, kHome, "after the reset");
}

}  // namespace
}  // namespace zelmor
