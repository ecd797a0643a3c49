// No peer renames a node: a pull that names the node it asks, or a node another address named,
// changes no name, while a till renamed by its administrator is named anew at its next run;
// names are cut to their bound, and what a node keeps of the centrals it met is bounded however
// many node ids a central claims.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog_server.h"
#include "storage/sync_store.h"
#include "sync/live_nodes.h"
#include "sync/sync_runner.h"

namespace zelmor::testing {
namespace {

std::string node_id_of(Node& n) {
  return text_of_json(parse(n.as_peer("GET", "/api/node").body), "node_id");
}

// A pull of `central`'s feed that names `node` as `name`, from the address `from`.
int pull_naming(Node& central, const char* from, const std::string& node, const std::string& name) {
  Connection c(central.port(), 30, from);
  c.send(request_text("GET",
                      "/api/sync/pull?since=0&limit=1&node=" + node + "&name=" + name +
                          "&branch=Sucursal%20Falsa",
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

class NodeNamesKept : public ServerTest {};

// A central that answers every call as another node, each with a name of 64 KB: the till keeps
// the cursors of the last centrals only, and a bounded list of names of bounded length, its own
// name among them.
TEST_F(NodeNamesKept, ACentralOfANewIdAtEveryCallLeavesBoundedRows) {
  ok("PUT", "/api/sync/central", R"({"url":"http://10.0.0.9:3210","key":"k1","name":"Mostrador"})");
  int calls = 0;
  const std::string long_name(64 * 1024, 'c');
  sync::Fetch fetch = [&](const webclient::Call& c) -> std::expected<webclient::Answer, std::string> {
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
  EXPECT_EQ(column("SELECT name FROM sync_node_name WHERE node_id = '" +
                   server_.state().node_id + "'"),
            std::vector<std::string>{"Mostrador"});
}

}  // namespace
}  // namespace zelmor::testing
