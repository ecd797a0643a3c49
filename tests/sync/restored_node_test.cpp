// A central whose clock ran forty minutes ahead (its whole process, under libfaketime), put back
// from its backup once the clock is mended: what it wrote after the copy (a product, a sale and
// its stock, a customer) comes back from the till that holds it, and it takes it as its own,
// however far ahead of its restored id counter those records' ids run; its next sale is
// numbered past them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync/live_nodes.h"

namespace zelmor::testing {
namespace {

uint64_t folio_number(const json::Value& sale) {
  const std::string folio = text_of_json(sale, "folio");
  EXPECT_TRUE(folio.starts_with("A-")) << folio;
  return folio.size() > 2 ? std::stoull(folio.substr(2)) : 0;
}

TEST(RestoredNode, ACentralWhoseClockRanAheadTakesBackWhatItWroteAfterItsBackup) {
  if (!have_faketime()) GTEST_SKIP() << "libfaketime is not installed";
  TempDir dir(data_parent());
  const std::filesystem::path clock = dir.path() / "central-clock";
  Node central("Central Lupita", faked_clock(clock, "+40m"));
  Node till("Caja Norte", NodeOptions{});
  till.set_central(central);
  const std::string aceite = text_of_json(
      central.ok("POST", "/api/products",
                 R"({"name":"Aceite 1 L","price_minor":4500,"initial_stock_milli":20000})"),
      "variant_id");
  settle_tills({&till});

  const std::filesystem::path backup = dir.path() / "central.db";
  central.back_up_to(backup);
  const std::string jabon =
      text_of_json(central.ok("POST", "/api/products",
                              R"({"name":"Jabón","price_minor":1800,"initial_stock_milli":10000})"),
                   "variant_id");
  const json::Value sold =
      central.ok("POST", "/api/sales",
                 R"({"items":[{"variant_id":")" + jabon + R"(","qty":2},{"variant_id":")" + aceite +
                     R"(","qty":1}],"cash_received_minor":10000})");
  central.ok("POST", "/api/customers", R"({"name":"Doña Mari","phone":"5512345678"})");
  settle_tills({&till});

  const char* const kShared[] = {
      "SELECT id, name, price_minor FROM catalog_item ORDER BY id",
      "SELECT id, total FROM sale ORDER BY id",
      "SELECT id, name, phone FROM customer ORDER BY id",
      "SELECT id, product_id, delta FROM inventory_movement ORDER BY id",
  };
  std::vector<std::vector<std::string>> before;
  for (const char* sql : kShared) before.push_back(central.rows(sql));

  // The clock mended, the central's file put back; the till's runs give it back its own.
  set_clock_offset(clock, "+0");
  central.replace_database(backup);
  ASSERT_EQ(central.count("SELECT COUNT(*) FROM customer"), 0);
  settle_tills({&till});

  for (size_t i = 0; i < std::size(kShared); ++i) {
    EXPECT_EQ(central.rows(kShared[i]), before[i]) << kShared[i];
    EXPECT_EQ(till.rows(kShared[i]), before[i]) << kShared[i];
  }
  EXPECT_EQ(central.count("SELECT COUNT(*) FROM sync_refused"), 0);
  EXPECT_EQ(central.count("SELECT COUNT(*) FROM sync_held"), 0);
  // Its ids go on past the ones it took back: its next sale is numbered after the one it lost.
  const json::Value next = central.ok(
      "POST", "/api/sales",
      R"({"items":[{"variant_id":")" + jabon + R"(","qty":1}],"cash_received_minor":2000})");
  EXPECT_GT(folio_number(next), folio_number(sold));
  settle_tills({&till});
  EXPECT_EQ(till.rows(kShared[1]), central.rows(kShared[1]));
  EXPECT_EQ(central.count("SELECT COUNT(*) FROM sale"), 2);
}

}  // namespace
}  // namespace zelmor::testing
