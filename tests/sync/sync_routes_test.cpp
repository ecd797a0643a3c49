// The node route, the change feed and the push over the real server: limits and cursors of
// the feed, what a push counts, the apply rules of each entity as the routes show them, a
// failure part way through a batch, and the node id across a restart.
#include "sync/sync_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/hlc.h"
#include "api/ids.h"
#include "catalog/catalog_server.h"
#include "programs/app_state.h"
#include "storage/changes_store.h"
#include "sync/held_changes.h"
#include "support/temp_dir.h"

namespace zelmor::testing {
namespace {

const std::string kOld = api::format_hlc(1'700'000'000'000, 0);
const std::string kNew = api::format_hlc(1'700'000'000'000, 1);
const std::string kHome = api::id_text(api::kDefaultStoreId);
const std::string kTenant = api::id_text(api::kTenantId);

// One change as another node's feed would give it.
struct In {
  std::string op_id;
  std::string entity;
  std::string payload;  // JSON text
  std::string hlc = kOld;
  std::string node_id = "nodo-b";
  std::string entity_id = "e";
};

std::string push_body(const std::vector<In>& changes) {
  std::string body = R"({"changes":[)";
  for (size_t i = 0; i < changes.size(); ++i) {
    const In& c = changes[i];
    if (i > 0) body += ",";
    body += R"({"op_id":")" + c.op_id + R"(","node_id":")" + c.node_id + R"(","entity":")" +
            c.entity + R"(","entity_id":")" + c.entity_id + R"(","op":"upsert","payload":)" + c.payload + R"(,"hlc":")" +
            c.hlc + R"("})";
  }
  return body + "]}";
}

class SyncRoutes : public ServerTest {
 protected:
  // A call as another node makes it: with this node's sync key and no session.
  ClientResponse peer(std::string_view method, std::string_view path,
                      std::optional<std::string_view> body = std::nullopt) {
    return with_headers(method, path, {{"X-Sync-Key", server_.state().sync_key.copy().key}}, body);
  }
  json::Value peer_ok(std::string_view method, std::string_view path,
                      std::optional<std::string_view> body = std::nullopt) {
    ClientResponse r = peer(method, path, body);
    EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
    auto v = json::parse_json(r.body);
    return v ? std::move(*v) : json::Value();
  }
  // POST /api/sync/push as another node; the answer must be 200.
  json::Value push(const std::vector<In>& changes) {
    return peer_ok("POST", "/api/sync/push", push_body(changes));
  }
  json::Value feed(const std::string& query) { return peer_ok("GET", "/api/sync/changes" + query); }
  // A call with the given headers and no others but the content type.
  ClientResponse with_headers(std::string_view method, std::string_view path,
                              std::vector<std::pair<std::string, std::string>> headers,
                              std::optional<std::string_view> body = std::nullopt) {
    if (body) headers.emplace_back("Content-Type", "application/json");
    return fetch(server_.port(), method, path, headers, body);
  }
  std::string one(std::string_view sql) {
    std::vector<std::string> rows = column(sql);
    return rows.size() == 1 ? rows.front() : "<" + std::to_string(rows.size()) + " rows>";
  }
  // A product of another node with 100 units at the home store, pushed as its feed gives them.
  void push_stocked_product(const std::string& vid, const std::string& pid,
                            const std::string& name, int64_t price) {
    push({{"op-prod", "product",
           R"({"variant_id":")" + vid + R"(","product_id":")" + pid + R"(","name":")" + name +
               R"(","price_minor":)" + std::to_string(price) + "}"},
          {"op-stock", "movement",
           R"({"id":"m-stock","product_id":")" + pid + R"(","location_id":")" + kHome +
               R"(","delta":100000,"reason":"restock"})"}});
  }
  // The product list entry of a variant, or null.
  json::Value listed(const std::string& variant_id) {
    json::Value list = ok("GET", "/api/products");
    if (const auto* items = list.get_array()) {
      for (const json::Value& item : *items) {
        if (text_of(item, "variant_id") == variant_id) return item;
      }
    }
    return json::Value();
  }
};

TEST_F(SyncRoutes, FeedLimitsAndCursor) {
  // 5001 entries more than the seeded ones, written straight into the log.
  server_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) "
      "INSERT INTO change_log (op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc) "
      "SELECT 'op-' || i, 'nodo-b', 't', 'note', 'e', 'upsert', '{}', '' FROM n");
  const int64_t total = server_.count("SELECT COUNT(*) FROM change_log");
  const int64_t top = server_.count("SELECT COALESCE(MAX(seq), 0) FROM change_log");
  struct Case {
    std::string query;
    int64_t count;
  };
  const Case kCases[] = {
      {"", 1000},
      {"?limit=0", 1},
      {"?limit=-7", 1},
      {"?limit=9999", 5000},
      {"?limit=3", 3},
      {"?since=" + std::to_string(top - 2), 2},
      {"?since=" + std::to_string(top), 0},
      {"?since=" + std::to_string(top + 50), 0},
  };
  for (const Case& c : kCases) {
    json::Value v = feed(c.query);
    EXPECT_EQ(int_of(v, "count"), c.count) << c.query;
    const auto* changes = v.find("changes")->get_array();
    ASSERT_NE(changes, nullptr) << c.query;
    EXPECT_EQ(static_cast<int64_t>(changes->size()), c.count) << c.query;
    // Ascending positions, each above the cursor.
    int64_t last = 0;
    for (const json::Value& e : *changes) {
      EXPECT_GT(int_of(e, "seq"), last) << c.query;
      last = int_of(e, "seq");
    }
  }
  EXPECT_EQ(total, 5001);  // the seeds write no change records

  // One entry as the feed writes it: its keys in order, the payload parsed (null when it does
  // not parse), no tenant and no schema version; the answer names this node.
  server_.exec("UPDATE change_log SET payload = '{\"b\":1,\"a\":[true]}' WHERE op_id = 'op-1'");
  server_.exec("UPDATE change_log SET payload = '{roto' WHERE op_id = 'op-2'");
  const std::string since =
      std::to_string(server_.count("SELECT seq FROM change_log WHERE op_id = 'op-1'") - 1);
  ClientResponse r =
      peer("GET", "/api/sync/pull?since=" + since + "&limit=2");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string seq1 = std::to_string(std::stoll(since) + 1);
  const std::string seq2 = std::to_string(std::stoll(since) + 2);
  EXPECT_EQ(r.body, R"({"changes":[{"entity":"note","entity_id":"e","hlc":"","node_id":"nodo-b",)"
                    R"("op":"upsert","op_id":"op-1","payload":{"a":[true],"b":1},"seq":)" +
                        seq1 +
                        R"(},{"entity":"note","entity_id":"e","hlc":"","node_id":"nodo-b",)"
                        R"("op":"upsert","op_id":"op-2","payload":null,"seq":)" +
                        seq2 + R"(}],"count":2,"node_id":")" + server_.state().node_id + R"("})");

  // A record that cannot be read fails the page rather than cutting it short.
  server_.exec("UPDATE change_log SET schema_version = 'uno' WHERE op_id = 'op-2'");
  ClientResponse broken =
      peer("GET", "/api/sync/pull?since=" + since + "&limit=2");
  EXPECT_EQ(broken.status, 500) << broken.body;
  EXPECT_EQ(broken.body.find("op-1"), std::string::npos) << broken.body;
}

TEST_F(SyncRoutes, PushCountsNewRecordsOnceAndReportsTheRefusedOnes) {
  const int64_t before = server_.count("SELECT COALESCE(MAX(seq), 0) FROM change_log");
  json::Value empty = push({});
  EXPECT_EQ(int_of(empty, "accepted"), 0);
  EXPECT_EQ(int_of(empty, "max_seq"), before);
  EXPECT_EQ(text_of(empty, "node_id"), server_.state().node_id);

  const std::vector<In> batch = {
      {"op-s", "store", R"({"id":"s1","name":"Centro"})"},
      {"", "store", R"({"id":"s2","name":"Sin op"})"},
      {"op-e", "", R"({"id":"s3","name":"Sin entidad"})"},
      {"op-x", "Sale", R"({"id":"x1","total":5})"},  // logged, counted, applies nothing
      {"op-c", "customer", R"({"id":"c1","name":"Ana"})"},
      {"op-s", "store", R"({"id":"s1","name":"Repetido"})"},  // a repeat inside the batch
  };
  json::Value first = push(batch);
  EXPECT_EQ(int_of(first, "accepted"), 3);
  EXPECT_EQ(int_of(first, "max_seq"), before + 3);
  EXPECT_EQ(int_of(first, "refused"), 2);
  EXPECT_EQ(json::to_json(*first.find("refusals")),
            R"([{"op_id":"","reason":"el registro no trae op_id"},)"
            R"({"op_id":"op-e","reason":"el registro no trae su entidad"}])");
  json::Value again = push(batch);
  EXPECT_EQ(int_of(again, "accepted"), 0);
  EXPECT_EQ(int_of(again, "max_seq"), before + 3);
  EXPECT_EQ(int_of(again, "refused"), 2);

  // Only the first few reasons are named; the count covers every refused record.
  std::vector<In> bad;
  for (int i = 0; i < 8; ++i) {
    bad.push_back({"op-bad-" + std::to_string(i), "sale", R"({"id":"v-bad","lines":[{"id":""}]})"});
  }
  json::Value refused = push(bad);
  EXPECT_EQ(int_of(refused, "accepted"), 0);
  EXPECT_EQ(int_of(refused, "refused"), 8);
  ASSERT_EQ(refused.find("refusals")->get_array()->size(), 5u);
  EXPECT_EQ(text_of(refused.find("refusals")->get_array()->front(), "reason"),
            "una línea de la venta no trae su id");

  EXPECT_EQ(column("SELECT name FROM store_location WHERE id LIKE 's%'"),
            std::vector<std::string>{"Centro"});
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sale"), 0);
  // Received records keep their maker's node id and get the fixed tenant; the skipped ones
  // are nowhere in the log.
  EXPECT_EQ(column("SELECT op_id || '|' || node_id || '|' || tenant_id FROM change_log "
                   "WHERE node_id = 'nodo-b' ORDER BY seq"),
            (std::vector<std::string>{"op-s|nodo-b|" + kTenant, "op-x|nodo-b|" + kTenant,
                                      "op-c|nodo-b|" + kTenant}));
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE op_id IN ('', 'op-e')"), 0);
}

TEST_F(SyncRoutes, StoresAndCustomersSettleByTheLaterStamp) {
  struct Case {
    const char* name;
    std::string hlc;
    std::string expect;  // name | row_version after the second record
  };
  const Case kCases[] = {
      {"older loses", api::format_hlc(1'699'999'999'999, 9), "A|1"},
      {"equal wins", kOld, "B|2"},
      {"newer wins", kNew, "B|2"},
      {"empty never updates", "", "A|1"},
  };
  int n = 0;
  for (const Case& c : kCases) {
    for (const std::string entity : {"store", "customer"}) {
      const std::string id = entity + std::to_string(++n);
      const std::string table = entity == "store" ? "store_location" : "customer";
      push({{"op-a-" + id, entity, R"({"id":")" + id + R"(","name":"A"})", kOld}});
      push({{"op-b-" + id, entity, R"({"id":")" + id + R"(","name":"B"})", c.hlc}});
      EXPECT_EQ(one("SELECT name || '|' || row_version FROM " + table + " WHERE id = '" + id + "'"),
                c.expect)
          << c.name << " " << entity;
    }
  }
  // An empty stamp still creates a row that is missing.
  push({{"op-new", "store", R"({"id":"s-new","name":"Nueva"})", ""}});
  EXPECT_EQ(one("SELECT name FROM store_location WHERE id = 's-new'"), "Nueva");
  // A store created here is listed by the route.
  ClientResponse stores = get("/api/stores");
  EXPECT_NE(stores.body.find("Nueva"), std::string::npos) << stores.body;
}

TEST_F(SyncRoutes, ProductsShowAtOnceAndMovementsCountOnHand) {
  const std::string vid = "00000000-0101-7101-8101-010101010101";
  const std::string pid = "00000000-0102-7102-8102-020202020202";
  const auto pushed_at = static_cast<int64_t>(api::now_ms());
  json::Value r = push({
      {"op-p", "product",
       R"({"variant_id":")" + vid + R"(","product_id":")" + pid +
           R"(","sku":"P-9","name":"Gomitas","price_minor":1250,"discontinued":true})"},
      {"op-m", "movement",
       R"({"id":"m1","product_id":")" + pid + R"(","location_id":")" + kHome +
           R"(","delta":5000,"reason":"restock","idempotency_key":"mv-m1"})"},
  });
  EXPECT_EQ(int_of(r, "accepted"), 2);
  json::Value item = listed(vid);
  ASSERT_TRUE(item.is_object()) << "the pushed product is not in the list";
  EXPECT_EQ(text_of(item, "name"), "Gomitas");
  EXPECT_EQ(text_of(item, "sold_by"), "piece");
  EXPECT_EQ(int_of(item, "price_minor"), 1250);
  EXPECT_EQ(int_of(item, "stock_milli"), 5000);
  EXPECT_EQ(item.find("discontinued")->get_bool(), false);  // the flag does not travel
  // A record without its time (an older writer's) is dated by its receipt.
  const int64_t dated =
      std::stoll(one("SELECT created_ms FROM inventory_movement WHERE id = 'm1'"));
  EXPECT_GE(dated, pushed_at);
  EXPECT_LE(dated, static_cast<int64_t>(api::now_ms()));

  // An empty unit is "piece" too; a later edit replaces the listed item.
  push({{"op-p2", "product",
         R"({"variant_id":")" + vid + R"(","product_id":")" + pid +
             R"(","name":"Gomitas ácidas","sold_by":"","price_minor":1300})",
         kNew}});
  item = listed(vid);
  EXPECT_EQ(text_of(item, "name"), "Gomitas ácidas");
  EXPECT_EQ(text_of(item, "sold_by"), "piece");
  // A second copy of the movement under another op id changes nothing.
  push({{"op-m2", "movement",
         R"({"id":"m1","product_id":")" + pid + R"(","location_id":")" + kHome +
             R"(","delta":9000,"reason":"restock"})"}});
  EXPECT_EQ(int_of(listed(vid), "stock_milli"), 5000);
}

TEST_F(SyncRoutes, SalesArriveWithTheirLinesAndPaymentsOnce) {
  const std::string sale =
      R"({"id":"v1","total":3000,"status":"completed","created_ms":1700000000000,)"
      R"("lines":[{"id":"l1","sale_id":"v1","qty_milli":2000,"unit_price":1500,"line_total":3000}],)"
      R"("payments":[{"id":"p1","sale_id":"v1","method":"cash","amount":3000}]})";
  push({{"op-v1", "sale", sale, kOld}});
  // Another record claiming the stored sale, and one whose line names it: neither adds a row.
  json::Value r = push({
      {"op-v1b", "sale", R"({"id":"v1","total":1,"lines":[{"id":"l2","sale_id":"v1"}]})", kNew},
      {"op-v2", "sale",
       R"({"id":"v2","total":1,"lines":[{"id":"l3","sale_id":"v1","qty_milli":500000}]})", kNew},
  });
  EXPECT_EQ(int_of(r, "refused"), 2);
  EXPECT_EQ(one("SELECT total || '|' || status || '|' || hlc FROM sale WHERE id = 'v1'"),
            "3000|completed|" + kOld);
  EXPECT_EQ(column("SELECT id || '|' || qty FROM sale_line ORDER BY id"),
            (std::vector<std::string>{"l1|2000"}));
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sale WHERE id = 'v2'"), 0);
  EXPECT_EQ(one("SELECT method || '|' || amount FROM payment WHERE sale_id = 'v1'"), "cash|3000");
  // A received sale moves no stock of its own.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement WHERE reason = 'sale'"), 0);
}

// Received stamps against this node's clock, per entity: a stamp past the signed range is
// refused everywhere; an edit (product, customer) stamped more than an hour ahead is held, one
// more than a day ahead refused, a sale or a movement is never held or refused for its stamp;
// and the node's clock follows only the edits it applied, never past its wall clock plus an
// hour. A sale made after it all still sells, its movement dated by the wall clock, and a
// present-day edit still wins.
TEST_F(SyncRoutes, ReceivedStampsAreBoundedAndOnlyEditsMoveTheClock) {
  constexpr uint64_t kMinute = 60'000;
  const uint64_t now = api::now_ms();
  api::TestClock wall(now);
  const std::string vid = server_.create(R"({"name":"Refresco","price_minor":1800,)"
                                         R"("initial_stock_milli":10000})");
  const std::string pid = server_.product_id_of(vid);
  const std::string edited = "00000000-0301-7301-8301-010101010101";
  const std::string edited_pid = "00000000-0302-7302-8302-020202020202";
  auto edit = [&](const std::string& name) {
    return R"({"variant_id":")" + edited + R"(","product_id":")" + edited_pid +
           R"(","name":")" + name + R"(","price_minor":1900})";
  };
  push({{"op-base", "product", edit("Base"), api::format_hlc(now - kMinute, 0)}});

  const std::string kRange = "la marca de tiempo (hlc) del registro está fuera de rango";
  const std::string kHeld61 =
      "el nodo nodo-b fechó este cambio 1 h 1 min por delante del reloj del central; el cambio "
      "espera a que el reloj del central llegue";
  const uint64_t k9999 = 253'402'300'799'000;
  const uint64_t far_minutes = (k9999 - now) / kMinute;
  const std::string kFar = "el nodo nodo-b fechó este cambio " +
                           std::to_string(far_minutes / 60) + " h" +
                           (far_minutes % 60 ? " " + std::to_string(far_minutes % 60) + " min" : "") +
                           " por delante del reloj del central (más de 24 horas)";
  struct Case {
    const char* name;
    std::string hlc;
    std::string sale_and_movement;  // refusal reason; empty: applied
    std::string edits;              // the same for the product and the customer
    std::string held;               // the reason they are held instead; empty: not held
    uint64_t clock_ms;              // where the node's clock stands after
  };
  const uint64_t before = server_.state().clock.current().last_ms;
  const Case kCases[] = {
      {"behind", api::format_hlc(now - 10 * kMinute, 0), "", "", "", before},
      {"past 2^63", "8000000000000000-0000", kRange, kRange, "", before},
      {"59 min ahead", api::format_hlc(now + 59 * kMinute, 0), "", "", "", now + 59 * kMinute},
      {"61 min ahead", api::format_hlc(now + 61 * kMinute, 0), "", "", kHeld61,
       now + 59 * kMinute},
      {"25 h ahead", api::format_hlc(now + 25 * 60 * kMinute, 0), "",
       "el nodo nodo-b fechó este cambio 25 h por delante del reloj del central (más de 24 horas)",
       "", now + 59 * kMinute},
      {"year 9999", api::format_hlc(k9999, 0), "", kFar, "", now + 59 * kMinute},
  };
  int n = 0;
  for (const Case& c : kCases) {
    const std::string k = std::to_string(++n);
    const std::vector<In> records = {
        {"op-v" + k, "sale",
         R"({"id":"v)" + k + R"(","total":100,"status":"closed","created_ms":)" +
             std::to_string(now) + R"(,"lines":[{"id":"l)" + k + R"(","sale_id":"v)" + k +
             R"(","qty_milli":1000,"unit_price":100,"line_total":100}],)"
             R"("payments":[{"id":"p)" +
             k + R"(","sale_id":"v)" + k + R"(","method":"cash","amount":100}]})",
         c.hlc},
        {"op-m" + k, "movement",
         R"({"id":"m)" + k + R"(","product_id":")" + pid + R"(","location_id":")" + kHome +
             R"(","delta":-1000,"reason":"restock"})",
         c.hlc},
        {"op-p" + k, "product", edit("Caso " + k), c.hlc},
        {"op-c" + k, "customer", R"({"id":"c)" + k + R"(","name":"Ana"})", c.hlc},
    };
    json::Value r = push(records);
    auto listed_of = [&](std::string_view key) {
      std::vector<std::string> out;
      for (const json::Value& e : *r.find(key)->get_array()) {
        out.push_back(text_of(e, "op_id") + ": " + text_of(e, "reason"));
      }
      return out;
    };
    std::vector<std::string> want;
    if (!c.sale_and_movement.empty()) {
      want.push_back("op-v" + k + ": " + c.sale_and_movement);
      want.push_back("op-m" + k + ": " + c.sale_and_movement);
    }
    if (!c.edits.empty()) {
      want.push_back("op-p" + k + ": " + c.edits);
      want.push_back("op-c" + k + ": " + c.edits);
    }
    EXPECT_EQ(listed_of("refusals"), want) << c.name;
    std::vector<std::string> held;
    if (!c.held.empty()) held = {"op-p" + k + ": " + c.held, "op-c" + k + ": " + c.held};
    EXPECT_EQ(listed_of("holds"), held) << c.name;
    EXPECT_EQ(int_of(r, "held"), static_cast<int64_t>(held.size())) << c.name;
    const bool edits_in = c.edits.empty() && c.held.empty();
    const int64_t kept = c.sale_and_movement.empty() ? 1 : 0;
    EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sale WHERE id = 'v" + k + "'"), kept) << c.name;
    EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement WHERE id = 'm" + k + "'"),
              kept)
        << c.name;
    EXPECT_EQ(server_.count("SELECT COUNT(*) FROM customer WHERE id = 'c" + k + "'"),
              edits_in ? 1 : 0)
        << c.name;
    EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE op_id LIKE 'op-%" + k + "'"),
              2 * kept + (edits_in ? 2 : 0))
        << c.name;
    EXPECT_EQ(server_.state().clock.current().last_ms, c.clock_ms) << c.name;
  }
  // The 59-minute edit is the product's last applied one; the later ones left it alone.
  EXPECT_EQ(one("SELECT name FROM catalog_item WHERE id = '" + edited + "'"), "Caso 3");
  // A movement dated by its receipt, not by its stamp.
  EXPECT_EQ(one("SELECT created_ms FROM inventory_movement WHERE id = 'm6'"), std::to_string(now));

  // The till still sells: the sale's stamp is the clock's, and its stock movement is dated now.
  json::Value sold =
      ok("POST", "/api/sales",
         R"({"items":[{"variant_id":")" + vid + R"(","qty":1}],"cash_received_minor":2000})");
  const std::string sale = text_of(sold, "sale_id");
  EXPECT_EQ(one("SELECT substr(hlc, 1, 16) FROM sale WHERE id = '" + sale + "'"),
            api::format_hlc(now + 59 * kMinute, 0).substr(0, 16));
  EXPECT_EQ(one("SELECT created_ms FROM inventory_movement WHERE reason = 'sale' AND "
                "product_id = '" +
                pid + "'"),
            std::to_string(now));
  // A correct peer's present-day edit still wins over the product: no stamp of 9999 holds it,
  // and the held 61-minute edit, applied with it, is older.
  wall.advance(2 * 60 * kMinute);
  json::Value later =
      push({{"op-hoy", "product", edit("Hoy"), api::format_hlc(api::now_ms(), 0)}});
  EXPECT_EQ(int_of(later, "accepted"), 1);
  EXPECT_EQ(one("SELECT name FROM catalog_item WHERE id = '" + edited + "'"), "Hoy");
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE op_id IN ('op-p4', 'op-c4')"), 2);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_held"), 0);
}

// Figures of pushed records get the bounds and signs of the routes' own, and a sale must add
// up as a recorded sale does; a refused record writes nothing and says why.
TEST_F(SyncRoutes, PushedFiguresOutOfBoundsOrNotAddingUpAreRefused) {
  auto sale = [](std::string total, std::string lines, std::string payments) {
    return R"({"id":"v","status":"closed","created_ms":1700000000000,"total":)" + total +
           R"(,"lines":[)" + lines +
           R"(],"payments":[)" + payments + "]}";
  };
  auto line = [](std::string qty, std::string unit, std::string total) {
    return R"({"id":"l","sale_id":"v","qty_milli":)" + qty + R"(,"unit_price":)" + unit +
           R"(,"line_total":)" + total + "}";
  };
  auto pay = [](std::string method, std::string amount, std::string id = "p") {
    return R"({"id":")" + id + R"(","sale_id":"v","method":")" + method + R"(","amount":)" +
           amount + "}";
  };
  auto product = [](std::string fields) {
    return R"({"variant_id":"vp","product_id":"pp","name":"Caramelo",)" + fields + "}";
  };
  auto movement = [](std::string delta) {
    return R"({"id":"mv","product_id":"pp","location_id":")" + kHome + R"(","delta":)" + delta +
           R"(,"reason":"restock"})";
  };
  const std::string kBig = "10000000000001";       // 10^13 + 1
  const std::string kBigQty = "1000000000001";     // 10^12 + 1
  const std::string kMax = "9223372036854775807";  // 2^63 - 1
  struct Case {
    const char* entity;
    std::string payload;
    std::string reason;
  };
  const Case kCases[] = {
      {"product", product(R"("price_minor":)" + kBig), "monto fuera de rango (price_minor)"},
      {"product", product(R"("price_minor":-100000)"), "precio inválido"},
      {"product", product(R"("price_minor":100,"cost_minor":-1)"), "costo inválido"},
      {"product", product(R"("cost_minor":)" + kMax), "monto fuera de rango (cost_minor)"},
      {"product", product(R"("compra_contenido_milli":)" + kBigQty),
       "cantidad fuera de rango (compra_contenido_milli)"},
      {"product", R"({"variant_id":"vp","product_id":"pp","name":"  ","price_minor":5})",
       "el producto no trae su nombre"},
      {"movement", movement(kMax), "cantidad fuera de rango (delta)"},
      {"movement", movement("-" + kBigQty), "cantidad fuera de rango (delta)"},
      {"movement", movement("0"), "el movimiento no mueve existencias (delta 0)"},
      {"sale", sale(kMax, line("1000", kMax, kMax), pay("cash", kMax)),
       "monto fuera de rango (total)"},
      {"sale", sale("-5", line("1000", "100", "100"), pay("cash", "100")),
       "monto fuera de rango (total)"},
      {"sale", sale("0", line("0", "100", "0"), pay("cash", "0")),
       "cantidad fuera de rango (qty_milli)"},
      {"sale", sale("100", line(kBigQty, "100", "100"), pay("cash", "100")),
       "cantidad fuera de rango (qty_milli)"},
      {"sale", sale("100", line("1000", "-100", "100"), pay("cash", "100")),
       "monto fuera de rango (unit_price)"},
      {"sale", sale("100", line("1000", "100", kBig), pay("cash", "100")),
       "monto fuera de rango (line_total)"},
      {"sale", sale("100", line("1000", "100", "100"), pay("cash", kBig)),
       "monto fuera de rango (amount)"},
      {"sale", sale("100", line("1000", "100", "100"), pay("bitcoin", "100")),
       "método de pago desconocido (bitcoin)"},
      {"sale", sale("1800", line("1000", "1000", "1000"), pay("cash", "1800")),
       "el total de la venta (1800) pasa de la suma de sus líneas (1000)"},
      {"sale", sale("1800", line("1000", "1800", "1800"), pay("cash", "1000")),
       "los pagos de la venta (1000) no cubren su total (1800)"},
      {"sale", sale("5", line("1000", "1800", "1800"), pay("card", "1800")),
       "los pagos que no son en efectivo (1800) pasan del total (5)"},
  };
  const int64_t logged = server_.count("SELECT COUNT(*) FROM change_log");
  int n = 0;
  for (const Case& c : kCases) {
    json::Value r = push({{"op-f" + std::to_string(++n), c.entity, c.payload}});
    EXPECT_EQ(int_of(r, "accepted"), 0) << c.payload;
    ASSERT_EQ(r.find("refusals")->get_array()->size(), 1u) << c.payload;
    EXPECT_EQ(text_of(r.find("refusals")->get_array()->front(), "reason"), c.reason) << c.payload;
  }
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log"), logged);
  EXPECT_EQ(server_.count("SELECT (SELECT COUNT(*) FROM sale) + (SELECT COUNT(*) FROM sale_line) + "
                          "(SELECT COUNT(*) FROM payment) + (SELECT COUNT(*) FROM catalog_item "
                          "WHERE id = 'vp') + (SELECT COUNT(*) FROM inventory_movement WHERE "
                          "id = 'mv')"),
            0);

  // A sale with an order discount (lines 1800, total 1500) paid by card and cash with change
  // adds up as a recorded one does.
  json::Value fine = push({{"op-bien", "sale",
                            sale("1500", line("1000", "1800", "1800"),
                                 pay("card", "500", "p1") + "," + pay("cash", "2000", "p2"))}});
  EXPECT_EQ(int_of(fine, "accepted"), 1) << json::to_json(fine);
}

// A record the routes could never have written is refused with its reason and changes
// nothing a user sees: the product list, the stock of each product, the stores, the open
// shift's figures and whether a sale can be returned.
TEST_F(SyncRoutes, RecordsNoRouteCouldWriteAreRefusedAndChangeNothing) {
  const std::string galletas = server_.create(R"({"name":"Galletas","price_minor":1500,)"
                                              R"("initial_stock_milli":10000})");
  const std::string refresco = server_.create(R"({"name":"Refresco","price_minor":1800,)"
                                              R"("initial_stock_milli":20000})");
  const std::string refresco_pid = server_.product_id_of(refresco);
  ok("POST", "/api/shift/open", R"({"fondo_minor":50000})");
  const std::string shift = one("SELECT id FROM shift WHERE status = 'open'");
  const json::Value sold =
      ok("POST", "/api/sales",
         R"({"items":[{"variant_id":")" + galletas + R"(","qty":1}],"cash_received_minor":1500})");
  const std::string local_sale = text_of(sold, "sale_id");
  ok("PUT", "/api/products/" + galletas + "/components",
     R"([{"component_variant_id":")" + refresco + R"(","qty_milli":1000}])");

  const std::string fresh_vid = "00000000-0401-7401-8401-010101010101";
  const std::string fresh_pid = "00000000-0402-7402-8402-020202020202";
  auto product = [](const std::string& vid, const std::string& pid) {
    return R"({"variant_id":")" + vid + R"(","product_id":")" + pid +
           R"(","name":"Intruso","price_minor":1})";
  };
  // A kit whose recipe is `components` (JSON text): a new one, or the given item.
  auto kit = [&](const std::string& components, std::string vid = "", std::string pid = "") {
    if (vid.empty()) vid = fresh_vid;
    if (pid.empty()) pid = fresh_pid;
    return R"({"variant_id":")" + vid + R"(","product_id":")" + pid +
           R"(","name":"Intruso","price_minor":1,"components":)" + components + "}";
  };
  auto one_of = [&](const std::string& variant, const std::string& qty) {
    return R"([{"component_variant_id":")" + variant + R"(","qty_milli":)" + qty + "}]";
  };
  auto sale = [&](const std::string& id, const std::string& created_ms,
                  const std::string& more = "") {
    return R"({"id":")" + id + R"(","status":"closed","total":100,"created_ms":)" + created_ms +
           more + R"(,"lines":[{"id":"l-)" + id + R"(","sale_id":")" + id +
           R"(","qty_milli":1000,"unit_price":100,"line_total":100}],"payments":[{"id":"p-)" + id +
           R"(","sale_id":")" + id + R"(","method":"cash","amount":999999999}]})";
  };
  const std::string now = std::to_string(api::now_ms());
  struct Case {
    const char* name;
    const char* entity;
    std::string payload;
    std::string reason;
  };
  const Case kCases[] = {
      {"a product id that is no record id", "product", product(galletas, "x"),
       "el id del producto no es un id de registro (x)"},
      {"a variant id that is no record id", "product", product("x", fresh_pid),
       "el id de la variante no es un id de registro (x)"},
      {"a variant moved onto another product's stock", "product", product(galletas, refresco_pid),
       "la variante " + galletas + " es del producto " + server_.product_id_of(galletas) +
           ", no de " + refresco_pid},
      {"a new variant on another product's stock", "product", product(fresh_vid, refresco_pid),
       "el producto " + refresco_pid + " es de otra variante (" + refresco + ")"},
      {"a sale in this node's open shift", "sale",
       sale("v-turno", now, R"(,"shift_id":")" + shift + R"(")"),
       "la venta nombra un turno del central (" + shift + ")"},
      {"a sale of 2100", "sale", sale("v-2100", "4102444800000"),
       "la fecha de la venta (01/01/2100 00:00:00) está fuera de rango"},
      {"a sale of 1970", "sale", sale("v-0", "0"),
       "la fecha de la venta (01/01/1970 00:00:00) está fuera de rango"},
      {"a sale of 2^63 - 1", "sale", sale("v-max", "9223372036854775807"),
       "la fecha de la venta (created_ms 9223372036854775807) está fuera de rango"},
      {"a sale key longer than the sale route takes", "sale",
       sale("v-clave", now, R"(,"idempotency_key":")" + std::string(65, 'k') + R"(")"),
       "la clave de la venta (idempotency_key) pasa de 64 caracteres"},
      {"a sale key with a control character", "sale",
       sale("v-clave-c", now, R"(,"idempotency_key":"clave\u0007")"),
       "la clave de la venta (idempotency_key) lleva caracteres que no son ASCII imprimibles"},
      {"a sale key beyond ASCII", "sale", sale("v-clave-n", now, R"(,"idempotency_key":"año")"),
       "la clave de la venta (idempotency_key) lleva caracteres que no son ASCII imprimibles"},
      {"components that are no list", "product", kit(R"({"a":1})"),
       "los componentes del producto (components) no son una lista"},
      {"a component without its quantity", "product",
       kit(R"([{"component_variant_id":")" + refresco + R"("}])"),
       "un componente del producto no se entiende"},
      {"a component that is no object", "product", kit("[1]"),
       "un componente del producto no se entiende"},
      {"a component whose id is no record id", "product", kit(one_of("x", "1000")),
       "el id de un componente no es un id de registro (x)"},
      {"a kit made of itself", "product", kit(one_of(fresh_vid, "1000")),
       "el producto se nombra como su componente"},
      {"a component named twice", "product",
       kit(R"([{"component_variant_id":")" + refresco +
           R"(","qty_milli":1000},)"
           R"({"component_variant_id":")" +
           refresco + R"(","qty_milli":2000}])"),
       "componente repetido: " + refresco},
      {"a component quantity of 0", "product", kit(one_of(refresco, "0")),
       "cantidad fuera de rango (qty_milli)"},
      {"a negative component quantity", "product", kit(one_of(refresco, "-1000")),
       "cantidad fuera de rango (qty_milli)"},
      {"a component quantity past the bound", "product", kit(one_of(refresco, "1000000000001")),
       "cantidad fuera de rango (qty_milli)"},
      {"a kit's recipe replaced by one naming the kit", "product",
       kit(one_of(galletas, "1000"), galletas, server_.product_id_of(galletas)),
       "el producto se nombra como su componente"},
      {"a second principal store", "store", R"({"id":"s-otra","name":"Otra","is_default":true})",
       "ya hay una sucursal principal (" + kHome + ")"},
  };
  auto seen = [&] {
    return json::to_json(ok("GET", "/api/products")) + json::to_json(ok("GET", "/api/stores")) +
           get("/api/shift/status").body +
           json::to_json(ok("GET", "/api/products/" + galletas + "/components"));
  };
  const std::string before = seen();
  const int64_t logged = server_.count("SELECT COUNT(*) FROM change_log");
  int n = 0;
  for (const Case& c : kCases) {
    json::Value r = push({{"op-h" + std::to_string(++n), c.entity, c.payload}});
    EXPECT_EQ(int_of(r, "accepted"), 0) << c.name;
    ASSERT_EQ(r.find("refusals")->get_array()->size(), 1u) << c.name;
    EXPECT_EQ(text_of(r.find("refusals")->get_array()->front(), "reason"), c.reason) << c.name;
  }
  EXPECT_EQ(seen(), before);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log"), logged);
  EXPECT_EQ(server_.stock_of(galletas), 9000);
  EXPECT_EQ(server_.stock_of(refresco), 20000);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sale"), 1);
  // The admin's edit of the product still lands and shows; the local sale still returns once.
  EXPECT_EQ(json::to_json(ok("PUT", "/api/products/" + galletas,
                             R"({"name":"Galletas María","price_minor":1600})")),
            R"({"ok":true})");
  EXPECT_EQ(text_of(listed(galletas), "name"), "Galletas María");
  ClientResponse back = server_.call("POST", "/api/returns",
                                     R"({"sale_id":")" + local_sale + R"("})", CatalogServer::kAdmin);
  EXPECT_EQ(back.status, 200) << back.body;
}

// A row already stored with ids the product cache cannot hold (received before the apply
// refused them) is no product to the routes: an edit answers 404 and changes nothing.
TEST_F(SyncRoutes, AnEditOfARowTheCacheCannotHoldIsNotFound) {
  server_.exec(
      "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name) "
      "VALUES ('x', 'y', 't', '', 'S', 'Fantasma')");
  for (const auto& [method, path, body] :
       {std::tuple{"PUT", "/api/products/x", R"({"name":"Nuevo","price_minor":5})"},
        std::tuple{"POST", "/api/products/x/discontinue", R"({"discontinued":true})"}}) {
    ClientResponse r = server_.call(method, path, body, CatalogServer::kAdmin);
    EXPECT_EQ(r.status, 404) << path << ": " << r.body;
  }
  EXPECT_EQ(one("SELECT name || '|' || row_version || '|' || discontinued FROM catalog_item "
                "WHERE id = 'x'"),
            "Fantasma|1|0");
}

// What the product routes set that changes how a sale moves stock travels: a service made
// without stock tracking arrives untracked and sells here without a movement; a record of an
// older writer, without the keys, leaves the flags as they are.
TEST_F(SyncRoutes, ProductFlagsTravelAndAnOlderRecordLeavesThem) {
  const std::string vid = "00000000-0501-7501-8501-010101010101";
  const std::string pid = "00000000-0502-7502-8502-020202020202";
  auto flags = [&] {
    return one("SELECT track_stock || is_package || is_supply || '|' || "
               "COALESCE(reference, 'NULL') FROM catalog_item WHERE id = '" +
               vid + "'");
  };
  push({{"op-srv", "product",
         R"({"variant_id":")" + vid + R"(","product_id":")" + pid +
             R"(","name":"Recarga","price_minor":5000,"track_stock":false,"is_package":true,)"
             R"("is_supply":true,"reference":"R-9"})"}});
  EXPECT_EQ(flags(), "011|R-9");
  EXPECT_EQ(listed(vid).find("track_stock")->get_bool(), false);
  push({{"op-old", "product",
         R"({"variant_id":")" + vid + R"(","product_id":")" + pid +
             R"(","name":"Recarga Telcel","price_minor":5000})",
         kNew}});
  EXPECT_EQ(flags(), "011|R-9");
  EXPECT_EQ(text_of(listed(vid), "name"), "Recarga Telcel");
  push({{"op-new", "product",
         R"({"variant_id":")" + vid + R"(","product_id":")" + pid +
             R"(","name":"Recarga","price_minor":5000,"track_stock":false,"is_package":false,)"
             R"("is_supply":false,"reference":null})",
         api::format_hlc(1'700'000'000'000, 2)}});
  EXPECT_EQ(flags(), "000|NULL");
  ok("POST", "/api/sales",
     R"({"items":[{"variant_id":")" + vid + R"(","qty":1}],"cash_received_minor":5000})");
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement WHERE product_id = '" + pid +
                          "'"),
            0);
}

// A kit's recipe travels with its record: a record with "components" replaces the stored
// rows, one without the key (an older writer's) or with null leaves them, and an older edit
// changes none; a kit naming an item this node does not hold yet waits for it.
TEST_F(SyncRoutes, ProductComponentsTravelAndAnOlderRecordLeavesThem) {
  const std::string vid = "00000000-0701-7701-8701-010101010101";
  const std::string pid = "00000000-0702-7702-8702-020202020202";
  const std::string later_vid = "00000000-0703-7703-8703-030303030303";
  const std::string later_pid = "00000000-0704-7704-8704-040404040404";
  const std::string vaso = server_.create(R"({"name":"Vaso","price_minor":0})");
  const std::string hielo = server_.create(R"({"name":"Hielo","price_minor":500})");
  auto item = [](const std::string& v, const std::string& p, const std::string& name,
                 const std::string& more) {
    return R"({"variant_id":")" + v + R"(","product_id":")" + p + R"(","name":")" + name +
           R"(","price_minor":2500)" + more + "}";
  };
  auto kit = [&](const std::string& more) { return item(vid, pid, "Raspado", more); };
  const std::string with_vaso = R"(,"components":[{"component_variant_id":")" + vaso +
                                R"(","qty_milli":1000,"per_line":true}])";
  const std::string with_hielo = R"(,"components":[{"component_variant_id":")" + hielo +
                                 R"(","qty_milli":250,"per_line":false}])";
  auto recipe = [&] {
    std::string out;
    for (const std::string& r :
         column("SELECT component_variant_id || ':' || qty_milli || ':' || per_line FROM "
                "product_component WHERE parent_variant_id = '" +
                vid + "' ORDER BY rowid")) {
      out += (out.empty() ? "" : ",") + r;
    }
    return out;
  };
  struct Step {
    const char* name;
    std::string payload;
    int stamp_counter;
    std::string recipe;  // the stored rows after it
  };
  const Step kSteps[] = {
      {"a new kit with its recipe", kit(with_vaso), 1, vaso + ":1000:1"},
      {"an older writer's record, without the key", kit(""), 2, vaso + ":1000:1"},
      {"a record whose writer could not read the recipe", kit(R"(,"components":null)"), 3,
       vaso + ":1000:1"},
      {"a later recipe", kit(with_hielo), 5, hielo + ":250:0"},
      {"an older edit with another recipe", kit(with_vaso), 4, hielo + ":250:0"},
      {"an emptied recipe", kit(R"(,"components":[])"), 6, ""},
  };
  int n = 0;
  for (const Step& step : kSteps) {
    json::Value r = push({{"op-k" + std::to_string(++n), "product", step.payload,
                           api::format_hlc(1'700'000'000'000, step.stamp_counter)}});
    EXPECT_EQ(int_of(r, "accepted"), 1) << step.name << ": " << json::to_json(r);
    EXPECT_EQ(recipe(), step.recipe) << step.name;
  }

  // The kit arrives before its component: it waits, and applies whole once the component does.
  json::Value held = push(
      {{"op-kl", "product",
        kit(R"(,"components":[{"component_variant_id":")" + later_vid + R"(","qty_milli":1000}])"),
        api::format_hlc(1'700'000'000'000, 7)}});
  EXPECT_EQ(int_of(held, "held"), 1) << json::to_json(held);
  EXPECT_EQ(text_of(held.find("holds")->get_array()->front(), "reason"),
            "espera al componente " + later_vid + ", que el central aún no tiene");
  EXPECT_EQ(recipe(), "");
  push({{"op-c", "product", item(later_vid, later_pid, "Jarabe", "")}});
  EXPECT_EQ(recipe(), later_vid + ":1000:0");
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_held"), 0);
}

// Edits stamped ahead of this node's clock wait in its database and apply, in stamp order and
// without being sent again, as soon as its clock allows; the sync status names the writer and
// how far ahead it is.
TEST_F(SyncRoutes, EditsStampedAheadWaitForThisClockAndApplyInStampOrder) {
  constexpr uint64_t kMinute = 60'000;
  const uint64_t now = api::now_ms();
  api::TestClock wall(now);
  const uint64_t clock_before = server_.state().clock.current().last_ms;
  // A sale stamped 50 minutes ahead applies and leaves the clock where it was.
  json::Value sold = push(
      {{"op-v50", "sale",
        R"({"id":"v50","total":100,"status":"closed","created_ms":)" + std::to_string(now) +
            R"(,"lines":[{"id":"l50","sale_id":"v50","qty_milli":1000,"unit_price":100,)"
            R"("line_total":100}],"payments":[{"id":"p50","sale_id":"v50","method":"cash",)"
            R"("amount":100}]})",
        api::format_hlc(now + 50 * kMinute, 0)}});
  EXPECT_EQ(int_of(sold, "accepted"), 1);
  EXPECT_EQ(server_.state().clock.current().last_ms, clock_before);
  json::Value r = push({
      {"op-80", "customer", R"({"id":"c-h","name":"Segunda"})",
       api::format_hlc(now + 80 * kMinute, 0)},
      {"op-70", "customer", R"({"id":"c-h","name":"Primera"})",
       api::format_hlc(now + 70 * kMinute, 0)},
  });
  EXPECT_EQ(int_of(r, "accepted"), 0);
  EXPECT_EQ(int_of(r, "held"), 2);
  EXPECT_EQ(json::to_json(r.find("holds")->get_array()->front()),
            R"({"ahead_ms":4800000,"node_id":"nodo-b","op_id":"op-80","reason":)"
            R"("el nodo nodo-b fechó este cambio 1 h 20 min por delante del reloj del central; )"
            R"(el cambio espera a que el reloj del central llegue"})");
  // Sent again, they are held once.
  EXPECT_EQ(int_of(push({{"op-70", "customer", R"({"id":"c-h","name":"Primera"})",
                          api::format_hlc(now + 70 * kMinute, 0)}}),
                   "held"),
            1);
  EXPECT_EQ(server_.state().clock.current().last_ms, clock_before);
  {
    auto db = server_.state().db.lock();
    const storage::SyncHoldStatus status = storage::read_sync_hold_status(*db).value();
    EXPECT_EQ(json::to_json(sync::hold_status_json(status)),
              R"({"held":2,"held_by_node":[{"ahead_ms":4800000,"held":2,"node_id":"nodo-b",)"
              R"("reason":"el nodo nodo-b fechó este cambio 1 h 10 min por delante del reloj de )"
              R"(este nodo; el cambio espera a que este reloj llegue"}],"refused":0,)"
              R"("refused_last":[],"returns_lost":0,)"
              R"("returns_lost_last":[],"sales_held":[],)"
              R"("sales_refused":[]})");
  }

  // Each try as the node's own timer makes it (which may also have made it by then).
  struct Step {
    uint64_t at_minute;  // this node's clock, minutes past `now`
    std::string name;    // the customer's name after a try at that time; "" while absent
  };
  const Step kSteps[] = {{5, ""}, {15, "Primera"}, {25, "Segunda"}, {30, "Segunda"}};
  for (const Step& step : kSteps) {
    wall.set(now + step.at_minute * kMinute);
    sync::retry_held_changes(server_.state(), {});
    EXPECT_EQ(column("SELECT name FROM customer WHERE id = 'c-h'"),
              step.name.empty() ? std::vector<std::string>{}
                                : std::vector<std::string>{step.name})
        << step.at_minute;
  }
  EXPECT_EQ(column("SELECT op_id FROM change_log WHERE op_id IN ('op-70', 'op-80') ORDER BY seq"),
            (std::vector<std::string>{"op-70", "op-80"}));
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_held"), 0);
  // An applied edit moves the clock to its stamp, held to an hour past the wall clock.
  EXPECT_EQ(server_.state().clock.current().last_ms, now + 80 * kMinute);
}

// A movement waits for its product and a return for its sale; what a push brings releases
// them in the same push. One still waiting after a day is refused for good, with its reason,
// and the status keeps it.
TEST_F(SyncRoutes, RecordsWaitForTheRowsTheyNameForADay) {
  const uint64_t now = api::now_ms();
  api::TestClock wall(now);
  const std::string vid = "00000000-0601-7601-8601-010101010101";
  const std::string pid = "00000000-0602-7602-8602-020202020202";
  const std::string never = "00000000-0699-7699-8699-999999999999";
  auto movement = [&](const std::string& id, const std::string& product) {
    return R"({"id":")" + id + R"(","product_id":")" + product + R"(","location_id":")" + kHome +
           R"(","delta":5000,"reason":"restock","created_ms":)" + std::to_string(now) + "}";
  };
  const std::string sale =
      R"({"id":"v-r","total":100,"status":"closed","created_ms":)" + std::to_string(now) +
      R"(,"lines":[{"id":"l-r","sale_id":"v-r","variant_id":")" + vid +
      R"(","qty_milli":1000,"unit_price":100,"line_total":100}],)"
      R"("payments":[{"id":"p-r","sale_id":"v-r","method":"cash","amount":100}]})";
  const std::string back = R"({"id":"ret-1","sale_id":"v-r","refund_minor":100,"user_id":"u",)"
                           R"("created_ms":)" +
                           std::to_string(now) + "}";
  json::Value first = push({{"op-m", "movement", movement("m-w", pid)},
                            {"op-m2", "movement", movement("m-never", never)},
                            {"op-r", "return", back}});
  EXPECT_EQ(int_of(first, "held"), 3);
  EXPECT_EQ(text_of(first.find("holds")->get_array()->front(), "reason"),
            "espera al producto " + pid + ", que el central aún no tiene");
  EXPECT_EQ(text_of(first.find("holds")->get_array()->back(), "reason"),
            "espera a la venta v-r, que el central aún no tiene");

  json::Value product = push({{"op-p", "product",
                               R"({"variant_id":")" + vid + R"(","product_id":")" + pid +
                                   R"(","name":"Chicles","price_minor":100})"}});
  EXPECT_EQ(int_of(product, "accepted"), 1);
  EXPECT_EQ(int_of(listed(vid), "stock_milli"), 5000);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sale_return"), 0);
  push({{"op-v", "sale", sale}});
  EXPECT_EQ(one("SELECT refund_minor || '|' || node_id FROM sale_return WHERE sale_id = 'v-r'"),
            "100|nodo-b");
  EXPECT_EQ(column("SELECT op_id FROM sync_held"), std::vector<std::string>{"op-m2"});

  // A product held for its stamp, and its movement held for it: one try applies both.
  const std::string late_vid = "00000000-0611-7611-8611-010101010101";
  const std::string late_pid = "00000000-0612-7612-8612-020202020202";
  json::Value late = push({{"op-pl", "product",
                            R"({"variant_id":")" + late_vid + R"(","product_id":")" + late_pid +
                                R"(","name":"Cerillos","price_minor":100})",
                            api::format_hlc(now + 70 * 60'000, 0)},
                           {"op-ml", "movement", movement("m-late", late_pid)}});
  EXPECT_EQ(int_of(late, "held"), 2);
  wall.advance(15 * 60'000);
  sync::retry_held_changes(server_.state(), {});
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement WHERE id = 'm-late'"), 1);
  EXPECT_EQ(column("SELECT op_id FROM sync_held"), std::vector<std::string>{"op-m2"});

  wall.advance(23 * 3'600'000);
  sync::retry_held_changes(server_.state(), {});
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_held"), 1);
  wall.advance(2 * 3'600'000);
  sync::retry_held_changes(server_.state(), {});
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_held"), 0);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement WHERE id = 'm-never'"), 0);
  auto db = server_.state().db.lock();
  const storage::SyncHoldStatus status = storage::read_sync_hold_status(*db).value();
  ASSERT_EQ(status.refused_last.size(), 1u);
  EXPECT_EQ(status.refused_last.front().op_id, "op-m2");
  EXPECT_EQ(status.refused_last.front().reason,
            "esperó más de 24 horas: espera al producto " + never + ", que este nodo aún no tiene");
}

// A sale and the movements it wrote are one unit, pushed in the order its till logs them (the
// movements first): applied together; held together while the sale is dated more than a day
// ahead of this node's clock, and applied together once the clock is within a day of it;
// refused together when it is dated before 2020, a movement of it that comes later too. The
// status names the sales held and refused by folio, and tells their writer.
// A sale's writer logs its movements before it and names the sale's record by the sale's id:
// a push then holds them for it among its own records, not among the held ones. Either way
// the sale, held or refused, takes its movements with it alike.
class SaleUnit : public SyncRoutes, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(SyncRoutes, SaleUnit, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& named) {
                           return named.param ? "SaleRecordNamedByItsSale" : "SaleRecordNamedE";
                         });

TEST_P(SaleUnit, ASaleAndTheMovementsItWroteAreOneUnit) {
  const uint64_t now = api::now_ms();
  api::TestClock wall(now);
  const std::string vid = "00000000-0711-7711-8711-010101010101";
  const std::string pid = "00000000-0712-7712-8712-020202020202";
  push_stocked_product(vid, pid, "Jabón", 1500);
  ASSERT_EQ(int_of(listed(vid), "stock_milli"), 100000);
  auto sale_id = [](int n) { return "00000000-07" + std::to_string(20 + n) + "-7700-8700-000000000000"; };
  auto records = [&](int n, int64_t created_ms) {
    const std::string id = sale_id(n);
    const std::string k = std::to_string(n);
    auto movement = [&](const std::string& m) {
      return In{"op-m" + k + m, "movement",
                R"({"id":"m)" + k + m + R"(","product_id":")" + pid + R"(","location_id":")" +
                    kHome + R"(","delta":-1000,"reason":"sale","idempotency_key":"sale-)" + id +
                    "-m" + k + m + R"("})"};
    };
    return std::vector<In>{
        movement("a"), movement("b"),
        {"op-s" + k, "sale",
         R"({"id":")" + id + R"(","total":3000,"status":"closed","created_ms":)" +
             std::to_string(created_ms) + R"(,"lines":[{"id":"l)" + k + R"(","sale_id":")" + id +
             R"(","variant_id":")" + vid +
             R"(","qty_milli":2000,"unit_price":1500,"line_total":3000}],)"
             R"("payments":[{"id":"p)" + k + R"(","sale_id":")" + id +
             R"(","method":"cash","amount":3000}]})",
         kOld, "nodo-b", GetParam() ? id : "e"}};
  };
  const int64_t hour = 3'600'000;
  struct Case {
    const char* name;
    int64_t created_ms;
    int64_t accepted, held, refused;
    int64_t stock;  // after the push
  };
  const Case kCases[] = {
      {"dated now", static_cast<int64_t>(now), 3, 0, 0, 98000},
      {"dated 25 h ahead", static_cast<int64_t>(now) + 25 * hour, 0, 3, 0, 98000},
      {"dated 2019", 1'560'000'000'000, 0, 0, 3, 98000},
  };
  int n = 0;
  for (const Case& c : kCases) {
    json::Value r = push(records(++n, c.created_ms));
    EXPECT_EQ(int_of(r, "accepted"), c.accepted) << c.name << json::to_json(r);
    EXPECT_EQ(int_of(r, "held"), c.held) << c.name;
    EXPECT_EQ(int_of(r, "refused"), c.refused) << c.name;
    EXPECT_EQ(int_of(listed(vid), "stock_milli"), c.stock) << c.name;
  }
  // The refused sale took its held movements with it, and takes one that comes later.
  json::Value late = push({{"op-m3c", "movement",
                            R"({"id":"m3c","product_id":")" + pid + R"(","location_id":")" +
                                kHome + R"(","delta":-1000,"reason":"sale","idempotency_key":"sale-)" +
                                sale_id(3) + R"(-m3c"})"}});
  EXPECT_EQ(int_of(late, "refused"), 1);
  EXPECT_EQ(text_of(late.find("refusals")->get_array()->front(), "reason"),
            "su venta A-1827 fue rechazada: la fecha de la venta (08/06/2019 13:20:00) "
            "está fuera de rango");
  EXPECT_EQ(column("SELECT op_id FROM sync_held ORDER BY op_id"),
            (std::vector<std::string>{"op-m2a", "op-m2b", "op-s2"}));
  {
    auto db = server_.state().db.lock();
    const json::Value status =
        sync::hold_status_json(storage::read_sync_hold_status(*db).value());
    const json::Value yours = sync::writer_holds_json(storage::read_writer_holds(*db, "nodo-b").value());
    for (const json::Value* v : {&status, &yours}) {
      ASSERT_EQ(v->find("sales_held")->get_array()->size(), 1u) << json::to_json(*v);
      EXPECT_EQ(text_of(v->find("sales_held")->get_array()->front(), "folio"), "A-1826");
      ASSERT_EQ(v->find("sales_refused")->get_array()->size(), 1u) << json::to_json(*v);
      EXPECT_EQ(text_of(v->find("sales_refused")->get_array()->front(), "folio"), "A-1827");
    }
    EXPECT_EQ(int_of(status, "refused"), 4);  // the sale, its two movements, the late one
  }
  // Two hours later the held sale is within a day of this clock: it and its movements
  // apply in one try.
  wall.advance(2 * hour);
  sync::retry_held_changes(server_.state(), {});
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_held"), 0);
  EXPECT_EQ(int_of(listed(vid), "stock_milli"), 96000);
  EXPECT_EQ(column("SELECT id FROM sale WHERE id LIKE '00000000-07%' ORDER BY id"),
            (std::vector<std::string>{sale_id(1), sale_id(2)}));
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement WHERE id LIKE 'm3%'"), 0);
}

// Movements a push brings ahead of their sale apply right after it, in stamp order, as held
// ones do: logged after the sale, each once, one held from an earlier push too; when the sale
// cannot be written they are held, with the records before it, until it comes again; and a
// sale record named by another sale leaves them waiting for that one.
TEST_F(SyncRoutes, MovementsAheadOfTheirSaleApplyAfterItOnceOrStayHeldWhenItFails) {
  const std::string vid = "00000000-0741-7741-8741-010101010101";
  const std::string pid = "00000000-0742-7742-8742-020202020202";
  push_stocked_product(vid, pid, "Cerillos", 500);
  auto movement = [&](const std::string& sale, const std::string& m, const std::string& hlc) {
    return In{"op-" + m, "movement",
              R"({"id":")" + m + R"(","product_id":")" + pid + R"(","location_id":")" + kHome +
                  R"(","delta":-1000,"reason":"sale","idempotency_key":"sale-)" + sale + "-" + m +
                  R"("})",
              hlc};
  };
  auto sale = [&](const std::string& id, const std::string& k) {
    return In{"op-s" + k, "sale",
              R"({"id":")" + id + R"(","total":1000,"status":"closed","created_ms":)" +
                  std::to_string(api::now_ms()) + R"(,"lines":[{"id":"l)" + k +
                  R"(","sale_id":")" + id + R"(","variant_id":")" + vid +
                  R"(","qty_milli":2000,"unit_price":500,"line_total":1000}],)"
                  R"("payments":[{"id":"p)" + k + R"(","sale_id":")" + id +
                  R"(","method":"cash","amount":1000}]})",
              kOld, "nodo-b", id};
  };
  const std::string first = "00000000-0743-7700-8700-000000000000";
  const std::string second = "00000000-0744-7700-8700-000000000000";
  const std::string ours = "SELECT op_id FROM change_log WHERE node_id = 'nodo-b' AND op_id NOT "
                           "IN ('op-prod', 'op-stock') ORDER BY seq";

  EXPECT_EQ(int_of(push({movement(first, "m1b", kNew)}), "held"), 1);
  json::Value r =
      push({movement(first, "m1b", kNew), movement(first, "m1a", kOld), sale(first, "1")});
  EXPECT_EQ(int_of(r, "accepted"), 3) << json::to_json(r);
  EXPECT_EQ(int_of(r, "held"), 0);
  EXPECT_EQ(column(ours), (std::vector<std::string>{"op-s1", "op-m1a", "op-m1b"}));
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_held"), 0);
  EXPECT_EQ(int_of(listed(vid), "stock_milli"), 98000);

  server_.exec("CREATE TRIGGER refuse BEFORE INSERT ON sale WHEN NEW.id = '" + second +
               "' BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  const std::vector<In> batch = {movement(second, "m2a", kOld), movement(second, "m2b", kOld),
                                 sale(second, "2")};
  EXPECT_EQ(peer("POST", "/api/sync/push", push_body(batch)).status, 500);
  EXPECT_EQ(column("SELECT op_id FROM sync_held ORDER BY op_id"),
            (std::vector<std::string>{"op-m2a", "op-m2b"}));
  server_.exec("DROP TRIGGER refuse");
  r = push(batch);
  EXPECT_EQ(int_of(r, "accepted"), 3) << json::to_json(r);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_held"), 0);
  EXPECT_EQ(column(ours), (std::vector<std::string>{"op-s1", "op-m1a", "op-m1b", "op-s2",
                                                    "op-m2a", "op-m2b"}));
  EXPECT_EQ(int_of(listed(vid), "stock_milli"), 96000);

  // A sale record named by another sale than its own applies as its own; what waited for the
  // sale it was named by stays held for that one.
  const std::string named = "00000000-0745-7700-8700-000000000000";
  In other = sale("00000000-0746-7700-8700-000000000000", "3");
  other.entity_id = named;
  r = push({movement(named, "m3a", kOld), other});
  EXPECT_EQ(int_of(r, "accepted"), 1) << json::to_json(r);
  EXPECT_EQ(int_of(r, "held"), 1);
  EXPECT_EQ(column("SELECT op_id FROM sync_held"), (std::vector<std::string>{"op-m3a"}));
  EXPECT_EQ(int_of(listed(vid), "stock_milli"), 96000);
}

// What a holder of the sync key can still send is bounded. A flood of held records from one
// peer fills that peer's share alone: its next one is asked for again and nothing of it kept,
// while a real till's movement that must wait is held and applies once its product comes. A
// padded record, a return stamped before its own sale and a line charging more than its
// quantity at its price are refused and change nothing; a record within the size keeps the
// keys this node does not know, and its feed passes them on.
TEST_F(SyncRoutes, AKeyHoldersRecordsAreBoundedAndCrowdOutNoOne) {
  auto flood = [](int from, int to) {
    std::vector<In> out;
    for (int i = from; i < to; ++i) {
      const std::string k = std::to_string(i);
      out.push_back({"op-x" + k, "movement",
                     R"({"id":"mx)" + k + R"(","product_id":"p-x)" + k + R"(","location_id":")" +
                         kHome + R"(","delta":1000,"reason":"restock"})",
                     kOld, "nodo-x"});
    }
    return out;
  };
  // One push of the flood, and the rest as earlier pushes of it left them.
  ASSERT_EQ(int_of(push(flood(0, 2000)), "held"), 2000);
  server_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 2000 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
      "INSERT INTO sync_held (op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc, "
      "schema_version, waits, waits_for, reason, ahead_ms, held_ms) SELECT 'op-x' || i, "
      "'nodo-x', 't', 'movement', 'e', 'upsert', '{}', '', 1, 'product', 'p-x' || i, 'espera', "
      "0, " + std::to_string(api::now_ms()) + " FROM n");
  json::Value more = push(flood(storage::kMaxHeldChanges, storage::kMaxHeldChanges + 1));
  EXPECT_EQ(int_of(more, "retry"), 1);
  EXPECT_EQ(int_of(more, "held"), 0);
  EXPECT_EQ(text_of(more.find("retries")->get_array()->front(), "op_id"), "op-x20000");
  EXPECT_EQ(*sync::first_retry(more), "op-x20000");

  const std::string vid = "00000000-0731-7731-8731-010101010101";
  const std::string pid = "00000000-0732-7732-8732-020202020202";
  In till{"op-caja", "movement",
          R"({"id":"m-caja","product_id":")" + pid + R"(","location_id":")" + kHome +
              R"(","delta":12000,"reason":"restock"})",
          kOld, "nodo-caja"};
  EXPECT_EQ(int_of(push({till}), "held"), 1);
  push({{"op-caja-p", "product",
         R"({"variant_id":")" + vid + R"(","product_id":")" + pid +
             R"(","name":"Atún","price_minor":2500})",
         kOld, "nodo-caja"}});
  EXPECT_EQ(int_of(listed(vid), "stock_milli"), 12000);

  const std::string sale =
      R"({"id":"v-h","total":100,"status":"closed","created_ms":1700000000000,)"
      R"("lines":[{"id":"l-h","sale_id":"v-h","qty_milli":1000,"unit_price":100,"line_total":100}],)"
      R"("payments":[{"id":"p-h","sale_id":"v-h","method":"cash","amount":100}]})";
  push({{"op-v-h", "sale", sale, kNew}});
  const std::string kept = R"({"id":"c-nuevo","name":"Rosa","de_una_version_nueva":{"x":1}})";
  EXPECT_EQ(int_of(push({{"op-c-nuevo", "customer", kept}}), "accepted"), 1);
  const std::string unchanged =
      "SELECT (SELECT COUNT(*) FROM change_log) || '|' || (SELECT COUNT(*) FROM customer) || '|' "
      "|| (SELECT COUNT(*) FROM sale) || '|' || (SELECT COUNT(*) FROM sale_line) || '|' || "
      "(SELECT COUNT(*) FROM sale_return) || '|' || (SELECT COUNT(*) FROM sync_held)";
  const std::string before = one(unchanged);

  struct Case {
    In record;
    std::string reason;
  };
  const Case kCases[] = {
      {{"op-pad", "customer",
        R"({"id":"c-pad","name":"Relleno","notes":")" + std::string(70'000, 'x') + R"("})"},
       "el registro ocupa 70126 bytes, más de los 65536 que escribe cualquier ruta"},
      {{"op-ret", "return",
        R"({"id":"r-h","sale_id":"v-h","refund_minor":100,"user_id":"u","created_ms":1700000000000})",
        "0000000000000001-0000"},
       "la devolución está fechada el 01/01/1970 00:00:00, antes que su venta (el 14/11/2023 "
       "22:13:20)"},
      {{"op-linea", "sale",
        R"({"id":"v-l","total":10,"status":"closed","created_ms":1700000000000,)"
        R"("lines":[{"id":"l-l","sale_id":"v-l","qty_milli":1000,"unit_price":1,)"
        R"("line_total":9999999999999}],)"
        R"("payments":[{"id":"p-l","sale_id":"v-l","method":"cash","amount":10}]})"},
       "la línea l-l cobra 9999999999999, más que 1000 milésimas a 1 (1)"},
  };
  for (const Case& c : kCases) {
    json::Value r = push({c.record});
    EXPECT_EQ(int_of(r, "refused"), 1) << c.record.op_id;
    EXPECT_EQ(text_of(r.find("refusals")->get_array()->front(), "reason"), c.reason);
  }
  EXPECT_EQ(one(unchanged), before);
  EXPECT_EQ(one("SELECT payload FROM change_log WHERE op_id = 'op-c-nuevo'"),
            R"({"de_una_version_nueva":{"x":1},"id":"c-nuevo","name":"Rosa"})");
}

TEST_F(SyncRoutes, APushOfMoreThanOneBatchIsRefusedWhole) {
  for (const size_t n : {2000u, 2001u}) {
    // One record and its repeats: a batch of n that is quick to apply.
    const std::string id = "c" + std::to_string(n);
    const std::vector<In> batch(n,
                                {"op-" + id, "customer", R"({"id":")" + id + R"(","name":"Ana"})"});
    ClientResponse r = peer("POST", "/api/sync/push", push_body(batch));
    const std::string stored = "SELECT COUNT(*) FROM customer WHERE id = '" + id + "'";
    if (n == 2000) {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(server_.count(stored), 1);
    } else {
      EXPECT_EQ(r.status, 413);
      EXPECT_EQ(r.body,
                "Demasiados cambios en un solo envío: llegaron 2001 y se reciben hasta 2000; "
                "envíalos en partes más pequeñas.");
      EXPECT_EQ(server_.count(stored), 0);
    }
  }
}

// A long push lets a node that never leaves its database alone (here a thread taking it again
// the moment it let it go) in between its groups, and still applies its whole batch.
TEST_F(SyncRoutes, ALongPushSharesTheDatabaseAndEnds) {
  std::vector<In> batch;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "c-" + std::to_string(i);
    batch.push_back({"op-" + id, "customer", R"({"id":")" + id + R"(","name":"Ana"})"});
  }
  std::atomic<bool> answered{false};
  std::atomic<bool> saw_part{false};  // got in between two groups of the push
  std::thread busy([&] {
    while (!answered) {
      const int64_t n = server_.count("SELECT COUNT(*) FROM customer");
      if (n > 0 && n < 2000) saw_part = true;
    }
  });
  const json::Value r = push(batch);
  answered = true;
  busy.join();
  EXPECT_EQ(int_of(r, "accepted"), 2000);
  EXPECT_TRUE(saw_part);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM customer"), 2000);
}

TEST_F(SyncRoutes, AFailurePartWayKeepsTheRecordsBeforeIt) {
  const std::string vid = "00000000-0201-7201-8201-010101010101";
  const std::string pid = "00000000-0202-7202-8202-020202020202";
  server_.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON customer WHEN NEW.id = 'c-bad' "
      "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  const std::vector<In> batch = {
      {"op-1", "product",
       R"({"variant_id":")" + vid + R"(","product_id":")" + pid + R"(","name":"Chicles"})"},
      {"op-2", "store", R"({"id":"s-ok","name":"Norte"})"},
      {"op-3", "customer", R"({"id":"c-bad","name":"Falla"})"},
      {"op-4", "store", R"({"id":"s-late","name":"Sur"})"},
      {"op-5", "customer", R"({"id":"c-late","name":"Luis"})"},
  };
  ClientResponse r = peer("POST", "/api/sync/push", push_body(batch));
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("disco lleno"), std::string::npos) << r.body;
  EXPECT_EQ(column("SELECT op_id FROM change_log WHERE node_id = 'nodo-b' ORDER BY seq"),
            (std::vector<std::string>{"op-1", "op-2"}));
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM store_location WHERE id = 's-late'"), 0);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM customer"), 0);
  // The product that was committed is in the cache, so the list shows it.
  EXPECT_TRUE(listed(vid).is_object());

  // Sent again once the fault is gone, the batch completes; the two applied ones are echoes.
  server_.exec("DROP TRIGGER refuse");
  EXPECT_EQ(int_of(push(batch), "accepted"), 3);
  EXPECT_EQ(column("SELECT name FROM customer ORDER BY name"),
            (std::vector<std::string>{"Falla", "Luis"}));
}

// The sync routes answer a caller with this node's key (in X-Sync-Key or as the bearer) and no
// one else: a session of any role is refused like a caller with nothing, and is not counted
// as a wrong key.
TEST_F(SyncRoutes, TheSyncRoutesWantTheKeyAndNoSession) {
  const std::string key = server_.state().sync_key.copy().key;
  ASSERT_EQ(key.size(), 32u);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::string one_push = push_body({{"op-k", "customer", R"({"id":"ck","name":"Ana"})"}});
  struct Case {
    const char* name;
    Headers headers;
    int status;
    std::string body;  // the refusal's text; empty for 200
  };
  const Case kCases[] = {
      {"nothing", {}, 401, "falta la clave de sincronización"},
      {"an empty key", {{"X-Sync-Key", " "}}, 401, "falta la clave de sincronización"},
      {"a cashier's session",
       {{"Authorization", "Bearer " + std::string(kCajero)}},
       401,
       "falta la clave de sincronización"},
      {"an administrator's session",
       {{"Authorization", "Bearer " + std::string(kAdmin)}},
       401,
       "falta la clave de sincronización"},
      {"a wrong key",
       {{"X-Sync-Key", "0123456789abcdef0123456789abcdef"}},
       401,
       "clave de sincronización incorrecta"},
      {"the key with one digit off",
       {{"X-Sync-Key", key.substr(0, 31) + "x"}},
       401,
       "clave de sincronización incorrecta"},
      {"a bearer that is no session nor the key",
       {{"Authorization", "Bearer nada"}},
       401,
       "clave de sincronización incorrecta"},
      {"a wrong key beside a cashier's session",
       {{"X-Sync-Key", "mal"}, {"Authorization", "Bearer " + std::string(kCajero)}},
       401,
       "clave de sincronización incorrecta"},
      {"the key", {{"X-Sync-Key", key}}, 200, ""},
      {"the key as the bearer", {{"Authorization", "Bearer " + key}}, 200, ""},
  };
  for (const Case& c : kCases) {
    for (const auto& [method, path] :
         {std::pair{"GET", "/api/node"}, std::pair{"GET", "/api/sync/changes"},
          std::pair{"GET", "/api/sync/pull"}, std::pair{"POST", "/api/sync/push"}}) {
      const bool post = std::string_view(method) == "POST";
      ClientResponse r = with_headers(
          method, path, c.headers, post ? std::optional<std::string_view>(one_push) : std::nullopt);
      EXPECT_EQ(r.status, c.status) << c.name << " " << path << ": " << r.body;
      if (c.status != 200) {
        EXPECT_EQ(r.body, c.body) << c.name << " " << path;
      }
    }
    // The refused calls wrote nothing; a call with the key ends the run of failures (four per
    // case, one short of the lock).
    if (c.status != 200) {
      EXPECT_EQ(server_.count("SELECT COUNT(*) FROM customer WHERE id = 'ck'"), 0) << c.name;
    }
    EXPECT_EQ(with_headers("GET", "/api/node", {{"X-Sync-Key", key}}).status, 200) << c.name;
  }
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM customer WHERE id = 'ck'"), 1);

  // Sessions are never counted: many in a row leave the key working.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(server_.call("GET", "/api/node", std::nullopt, kCajero).status, 401);
  }
  EXPECT_EQ(with_headers("GET", "/api/node", {{"X-Sync-Key", key}}).status, 200);
}

// Wrong keys are counted per calling address: five from 127.0.0.2 lock the check for it alone,
// while 127.0.0.1 with the right key goes on; the status names the locked address.
TEST_F(SyncRoutes, WrongKeysLockOnlyTheAddressThatSentThem) {
  const std::string key = server_.state().sync_key.copy().key;
  auto from = [&](const char* address, const std::string& sent) {
    return fetch_from(address, server_.port(), "GET", "/api/node", {{"X-Sync-Key", sent}});
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(from("127.0.0.2", "mal").status, 401) << i;
  ClientResponse locked = from("127.0.0.2", key);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, "Demasiados intentos. Espera unos segundos.");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(from("127.0.0.1", key).status, 200) << i;
  // Another address's failures start from its own count.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(from("127.0.0.3", "mal").status, 401) << i;
  EXPECT_EQ(from("127.0.0.3", key).status, 200);

  json::Value status = ok("GET", "/api/sync/status");
  const json::Value* listed = status.find("locked");
  ASSERT_TRUE(listed != nullptr && listed->get_array() != nullptr) << json::to_json(status);
  ASSERT_EQ(listed->get_array()->size(), 1u) << json::to_json(status);
  EXPECT_EQ(text_of(listed->get_array()->front(), "address"), "127.0.0.2");
}

// An administrator reads the key and makes a new one, which alone opens the routes from then
// on; no one else sees it.
TEST_F(SyncRoutes, AnAdministratorSeesTheKeyAndMakesANewOne) {
  const std::string old_key = server_.state().sync_key.copy().key;
  EXPECT_EQ(server_.call("GET", "/api/sync/key", std::nullopt, kCajero).status, 403);
  EXPECT_EQ(server_.call("POST", "/api/sync/key", std::nullopt, kCajero).status, 403);
  EXPECT_EQ(server_.call("GET", "/api/sync/key", std::nullopt, "").status, 401);
  EXPECT_EQ(json::to_json(ok("GET", "/api/sync/key")),
            R"({"from_env":false,"key":")" + old_key + R"("})");

  json::Value renewed = ok("POST", "/api/sync/key");
  const std::string new_key = text_of(renewed, "key");
  EXPECT_NE(new_key, old_key);
  EXPECT_EQ(new_key.size(), 32u);
  EXPECT_EQ(new_key.find_first_not_of("0123456789abcdef"), std::string::npos) << new_key;
  EXPECT_EQ(one("SELECT node_id FROM node_identity WHERE id = 'sync_key'"), new_key);
  EXPECT_EQ(with_headers("GET", "/api/node", {{"X-Sync-Key", old_key}}).status, 401);
  EXPECT_EQ(with_headers("GET", "/api/node", {{"X-Sync-Key", new_key}}).status, 200);
}

TEST(SyncKey, TheEnvironmentsKeyWinsIsNeverStoredAndCannotBeRenewedHere) {
  TempDir dir;
  auto start = [&](std::optional<std::string> env_key) {
    api::StartupSettings s;
    s.db_path = dir.file("pos.db");
    s.sync_key = std::move(env_key);
    std::ostringstream out;
    return app::init_state(std::move(s), out).value();
  };
  std::string made;
  {
    auto state = start(std::nullopt);
    made = state->core->sync_key.copy().key;
    EXPECT_EQ(made.size(), 32u);
    EXPECT_FALSE(state->core->sync_key.copy().from_env);
  }
  {
    // Kept across a restart.
    auto state = start(std::nullopt);
    EXPECT_EQ(state->core->sync_key.copy().key, made);
  }
  auto state = start("clave-del-entorno");
  EXPECT_EQ(state->core->sync_key.copy().key, "clave-del-entorno");
  EXPECT_TRUE(state->core->sync_key.copy().from_env);
  auto renewed = sync::handle_renew_sync_key(*state->core);
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.error().status, 409);
  EXPECT_EQ(storage::get_sync_key(*state->core->db.lock()).value(), made);
}

TEST(SyncNode, TheNodeIdIsStableAcrossARestart) {
  TempDir dir;
  auto start = [&] {
    api::StartupSettings s;
    s.db_path = dir.file("pos.db");
    s.business_name = "Dulces Lupita";
    std::ostringstream out;
    return app::init_state(std::move(s), out).value();
  };
  std::string first;
  {
    auto state = start();
    auto r = sync::handle_get_node(*state->core);
    ASSERT_TRUE(r) << r.error().message;
    first = r->body;
  }
  const std::regex form(
      R"(\{"branch":"Sucursal Principal","business_name":"Dulces Lupita","name":"","node_id":")"
      R"([0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{8}0707"\})");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  auto again = start();
  auto r = sync::handle_get_node(*again->core);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, first);
}

}  // namespace
}  // namespace zelmor::testing
