// A till set up by copying another till's file: started from the copy in a folder of its own,
// it keeps the data but takes an identity of its own, says so, and from then on the two tills
// and the central each hold every sale of both, with nothing refused; a till put back from a
// backup in its own folder keeps its identity.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync/live_nodes.h"

namespace zelmor::testing {
namespace {

std::string node_id(Node& n) {
  return text_of_json(parse(n.as_peer("GET", "/api/node").body), "node_id");
}

std::string sell(Node& n, const std::string& variant_id) {
  return text_of_json(n.ok("POST", "/api/sales",
                           R"({"items":[{"variant_id":")" + variant_id +
                               R"(","qty":1}],"cash_received_minor":5000})"),
                      "sale_id");
}

TEST(CopiedTill, ACopyTakesAnIdentityOfItsOwnAndBothTillsSeeEverySale) {
  Node central("Central Lupita", NodeOptions{});
  Node original("Caja Norte", NodeOptions{});
  original.set_central(central);
  const std::string vid =
      text_of_json(original.ok("POST", "/api/products",
                               R"({"name":"Atún","price_minor":2500,"initial_stock_milli":50000})"),
                   "variant_id");
  sell(original, vid);
  ASSERT_TRUE(original.run_sync().ok());
  const std::string first_id = node_id(original);

  TempDir kept(data_parent());
  const std::filesystem::path copy = kept.path() / "caja.db";
  original.back_up_to(copy);
  Node copied("Caja Sur", NodeOptions{});
  copied.replace_database(copy);
  const std::string copy_id = node_id(copied);
  EXPECT_NE(copy_id, first_id);
  EXPECT_NE(copied.printed().find("este archivo es copia del de otra caja (" + first_id +
                                  "): esta caja se identifica desde ahora como " + copy_id),
            std::string::npos)
      << copied.printed();
  // Its data came along: the sale made before the copy, the central it syncs with.
  EXPECT_EQ(copied.count("SELECT COUNT(*) FROM sale"), 1);

  const std::string by_original = sell(original, vid);
  const std::string by_copy = sell(copied, vid);
  settle_tills({&original, &copied});
  const std::string sales = "SELECT id, register_id FROM sale ORDER BY id";
  const std::vector<std::string> all = central.rows(sales);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(original.rows(sales), all);
  EXPECT_EQ(copied.rows(sales), all);
  EXPECT_EQ(central.count("SELECT COUNT(*) FROM sale WHERE id = '" + by_copy +
                          "' AND register_id = '" + copy_id + "'"),
            1);
  const std::string stock = "SELECT product_id, SUM(delta) FROM inventory_movement GROUP BY 1";
  EXPECT_EQ(original.rows(stock), central.rows(stock));
  EXPECT_EQ(copied.rows(stock), central.rows(stock));
  for (Node* n : {&central, &original, &copied}) {
    EXPECT_EQ(n->count("SELECT COUNT(*) FROM sync_refused"), 0) << n->url();
  }

  // The copy restarted, and put back from its own backup in its own folder, stays who it is.
  copied.restart();
  EXPECT_EQ(node_id(copied), copy_id);
  const std::filesystem::path backup = kept.path() / "caja-respaldo.db";
  copied.back_up_to(backup);
  copied.replace_database(backup);
  EXPECT_EQ(node_id(copied), copy_id);
  EXPECT_EQ(copied.printed().find("este archivo es copia"), std::string::npos) << copied.printed();
}

}  // namespace
}  // namespace zelmor::testing
