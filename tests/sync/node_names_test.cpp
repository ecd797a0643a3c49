// No peer renames a node: a pull that names the node it asks, or a node another address named,
// changes no name, while a till renamed by its administrator is named anew at its next run;
// names are cut to their bound, and what a node keeps of the centrals it met is bounded however
// many node ids a central claims.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_server.h"
#include "storage/sync_store.h"
#include "sync/live_nodes.h"
#include "sync/sync_runner.h"

namespace zelmor::testing {
namespace {

// A pull of `central`'s feed that names `node` as `name`, from the address `from`.
int pull_naming(Node& central, const char* from, const std::string& node, const std::string& name) {
  Connection c(central.port(), 30, from);
  c.send(request_text(
      "GET",
      "/api/sync/pull?since=0&limit=1&node=" + node + "&name=" + name + "&branch=Sucursal%20Falsa",
      {{"X-Sync-Key", central.sync_key()}}));
  return c.read(false).status;
}

std::string name_at(Node& n, const std::string& node) {
  const json::Value status = n.ok("GET", "/api/sync/status");
  const json::Value* names = status.find("names");
  return names != nullptr ? text_of_json(*names, node) : std::string();
}

TEST(NodeNames, NoPullRenamesTheNodeItAsksNorANodeAnotherAddressNamed) {
  Node central("Central Lupita", NodeOptions{});
  Node till("Abarrotes Lupita", NodeOptions{});
  central.ok("PUT", "/api/sync/central", R"({"url":"","name":"Mostrador"})");
  till.ok("PUT", "/api/sync/central",
          R"({"url":")" + central.url() + R"(","key":")" + central.sync_key() +
              R"(","name":"Caja Norte"})");
  ASSERT_TRUE(till.run_sync().ok());
  const std::string central_id = node_id_of(central);
  const std::string till_id = node_id_of(till);
  const std::string shown = "Caja Norte · Sucursal Principal";
  ASSERT_EQ(name_at(central, till_id), shown);

  struct Case {
    const char* name;
    const char* from;
    std::string node;
  };
  const Case kCases[] = {
      {"the central's own id", "127.0.0.1", central_id},
      {"the till's id, from another address", "127.0.0.2", till_id},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pull_naming(central, c.from, c.node, "Impostor"), 200);
    EXPECT_EQ(text_of_json(parse(till.as_peer("GET", "/api/node").body), "name"), "Caja Norte");
    EXPECT_EQ(text_of_json(parse(central.as_peer("GET", "/api/node").body), "name"), "Mostrador");
    EXPECT_EQ(name_at(central, till_id), shown);
    EXPECT_EQ(name_at(central, central_id), "Mostrador");
  }
  // The till's own pulls name it anew (from its address): a name it gives itself, and one far
  // too long, cut.
  till.ok("PUT", "/api/sync/central",
          R"({"url":")" + central.url() + R"(","name":"Caja Norte 2"})");
  ASSERT_TRUE(till.run_sync().ok());
  EXPECT_EQ(name_at(central, till_id), "Caja Norte 2 · Sucursal Principal");
  EXPECT_EQ(pull_naming(central, "127.0.0.1", till_id, std::string(300, 'x')), 200);
  EXPECT_EQ(name_at(central, till_id), std::string(64, 'x') + " · Sucursal Falsa");
  // A longer name of its own the till's administrator is told of.
  const ClientResponse long_name =
      till.call("PUT", "/api/sync/central",
                R"({"url":")" + central.url() + R"(","name":")" + std::string(65, 'n') + R"("})");
  EXPECT_EQ(long_name.status, 400);
  EXPECT_EQ(long_name.body, "el nombre de la caja lleva hasta 64 caracteres");
}

// A till's name set by its administrator (its branch, the seeded one).
void name_till(Node& till, Node& central, const std::string& name) {
  till.ok("PUT", "/api/sync/central",
          R"({"url":")" + central.url() + R"(","key":")" + central.sync_key() + R"(","name":")" +
              name + R"("})");
}

// A till learns the other tills' names through its central: the notice of its return another
// till's earlier return displaced names that till.
TEST(NodeNames, TheLostReturnsNoticeNamesTheWinningTill) {
  Node central("Central Lupita", NodeOptions{});
  Node norte("Abarrotes Lupita", NodeOptions{});
  Node sur("Abarrotes Lupita", NodeOptions{});
  name_till(norte, central, "Caja Norte");
  name_till(sur, central, "Caja Sur");
  const std::string pan =
      text_of_json(norte.ok("POST", "/api/products",
                            R"({"name":"Pan","price_minor":900,"initial_stock_milli":10000})"),
                   "variant_id");
  const std::string sale = text_of_json(
      norte.ok("POST", "/api/sales",
               R"({"items":[{"variant_id":")" + pan + R"(","qty":1}],"cash_received_minor":900})"),
      "sale_id");
  for (Node* n : {&norte, &sur, &norte}) ASSERT_TRUE(n->run_sync().ok());
  sur.ok("POST", "/api/returns", R"({"sale_id":")" + sale + R"("})");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the later stamp loses
  norte.ok("POST", "/api/returns", R"({"sale_id":")" + sale + R"("})");
  for (Node* n : {&sur, &norte, &sur, &norte}) ASSERT_TRUE(n->run_sync().ok());
  const json::Value status = norte.ok("GET", "/api/sync/status");
  const json::Value* lost = status.find("holds")->find("returns_lost_last");
  ASSERT_TRUE(lost != nullptr && lost->get_array() != nullptr && !lost->get_array()->empty())
      << json::to_json(status);
  const std::string notice = text_of_json(lost->get_array()->front(), "notice");
  EXPECT_TRUE(
      notice.starts_with("Esta venta también se devolvió en Caja Sur · Sucursal "
                         "Principal el "))
      << notice;
  EXPECT_EQ(name_at(norte, node_id_of(sur)), "Caja Sur · Sucursal Principal");
}

// What a central holds of a till's records is said with the names known when it is shown: a
// hold made before the till named itself names it once it has, and the till reads the
// central's clock as the central's.
TEST(NodeNames, HoldReasonsNameTheWriterWhenShownAndTheCentralAsTheTillKnowsIt) {
  Node central("Central Lupita", NodeOptions{});
  Node till("Abarrotes Lupita", NodeOptions{});
  const std::string till_id = node_id_of(till);
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto stamp = [](int64_t ms) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx-0000", static_cast<unsigned long long>(ms));
    return std::string(text);
  };
  // An edit two hours ahead, and a sale dated a day and a half ahead (stamped after the edit, which
  // is then the earliest held), as the till's.
  const std::string sale = "00000000-0721-7700-8700-000000000001";
  const std::string ahead = std::to_string(now + 36 * 3600 * 1000 + 30'000);
  const json::Value held = central.push(
      R"({"changes":[{"op_id":"op-c","node_id":")" + till_id +
      R"(","entity":"customer","entity_id":"c-1","op":"upsert","hlc":")" +
      stamp(now + 2 * 3600 * 1000 + 30'000) +
      R"(","payload":{"id":"c-1","name":"Doña Mari"}},{"op_id":")" + sale + R"(","node_id":")" +
      till_id + R"(","entity":"sale","entity_id":")" + sale + R"(","op":"upsert","hlc":")" +
      stamp(now + 3 * 3600 * 1000) + R"(","payload":{"id":")" + sale +
      R"(","total":100,"status":"closed","created_ms":)" + ahead +
      R"(,"lines":[{"id":"l-1","sale_id":")" + sale +
      R"(","qty_milli":1000,"unit_price":100,"line_total":100}],"payments":[{"id":"p-1",)"
      R"("sale_id":")" +
      sale + R"(","method":"cash","amount":100}]}}]})");
  ASSERT_EQ(int_of_json(held, "held"), 2) << json::to_json(held);
  auto reasons = [&] {
    const json::Value status = central.ok("GET", "/api/sync/status");
    std::string said;
    for (const char* list : {"held_by_node", "sales_held"}) {
      for (const json::Value& h : *status.find("holds")->find(list)->get_array()) {
        said += text_of_json(h, "reason") + "\n";
      }
    }
    return said;
  };
  const std::string unnamed = reasons();
  EXPECT_NE(unnamed.find("el nodo " + till_id +
                         " fechó este cambio 2 h por delante del reloj "
                         "de este nodo; el cambio espera a que este reloj llegue"),
            std::string::npos)
      << unnamed;
  EXPECT_NE(unnamed.find("la venta A-1825 del nodo " + till_id + " está fechada 36 h"),
            std::string::npos)
      << unnamed;

  name_till(till, central, "Caja Norte");
  const RunAnswer run = till.run_sync();
  ASSERT_TRUE(run.ok()) << run.error();
  const std::string named = reasons();
  EXPECT_NE(named.find("Caja Norte · Sucursal Principal fechó este cambio 2 h por delante del "
                       "reloj de este nodo"),
            std::string::npos)
      << named;
  EXPECT_NE(named.find("la venta A-1825 de Caja Norte · Sucursal Principal está fechada 36 h"),
            std::string::npos)
      << named;
  // The till reads what its central holds with the central's clock named so.
  const json::Value* at = run.summary.find("at_central");
  ASSERT_TRUE(at != nullptr && at->is_object()) << json::to_json(run.summary);
  EXPECT_EQ(text_of_json(*at, "reason"),
            "Caja Norte · Sucursal Principal fechó este cambio 2 h por delante del reloj del "
            "central; el cambio espera a que el reloj del central llegue");
}

class NodeNamesKept : public ServerTest {};

// A central that answers every call as another node, each with a name of 64 KB: the till keeps
// the cursors of the last centrals only, and a bounded list of names of bounded length, its own
// name among them.
TEST_F(NodeNamesKept, ACentralOfANewIdAtEveryCallLeavesBoundedRows) {
  ok("PUT", "/api/sync/central", R"({"url":"http://10.0.0.9:3210","key":"k1","name":"Mostrador"})");
  int calls = 0;
  const std::string long_name(64 * 1024, 'c');
  sync::Fetch fetch =
      [&](const webclient::Call& c) -> std::expected<webclient::Answer, std::string> {
    if (std::string_view(c.url).ends_with("/api/node")) {
      return webclient::Answer{200, R"({"branch":"","business_name":"","name":")" + long_name +
                                        R"(","node_id":"central-)" + std::to_string(++calls) +
                                        R"("})"};
    }
    if (c.method == "POST") return webclient::Answer{200, R"({"accepted":0,"refused":0})"};
    return webclient::Answer{200, R"({"changes":[],"count":0,"node_id":"x"})"};
  };
  sync::SyncRunner runner(server_.app().core, {}, fetch);
  const int kRuns = static_cast<int>(storage::kMostKeptNames) + 20;
  for (int i = 0; i < kRuns; ++i) {
    std::optional<sync::RunSummary> s = runner.run_now();
    ASSERT_TRUE(s && s->ok) << (s ? s->error : "none");
  }
  EXPECT_EQ(server_.count("SELECT COUNT(DISTINCT peer) FROM sync_cursor"),
            storage::kMostKeptCentrals);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_cursor WHERE peer = 'central-" +
                          std::to_string(kRuns) + "'"),
            3);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sync_node_name"), storage::kMostKeptNames);
  EXPECT_EQ(server_.count("SELECT MAX(LENGTH(name)) FROM sync_node_name"),
            static_cast<int64_t>(storage::kMostNameChars));
  EXPECT_EQ(
      column("SELECT name FROM sync_node_name WHERE node_id = '" + server_.state().node_id + "'"),
      std::vector<std::string>{"Mostrador"});
}

}  // namespace
}  // namespace zelmor::testing
