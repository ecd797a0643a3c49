// A data reset while tills sell: the reset takes the open shift's slot before it wipes, so a
// sale either commits before the wipe (and is wiped with its shift) or waits and then finds no
// shift open. No sale is left naming a shift the reset removed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/ids.h"
#include "sale_server.h"

namespace zelmor::sales {
namespace {

using testing::ClientResponse;
using testing::Connection;
using testing::SaleServer;

TEST(ResetRace, NoSaleIsLeftNamingAShiftTheResetRemoved) {
  SaleServer server;
  const std::string item = server.product("Chicle", 100);
  const std::string token(SaleServer::kCashier);
  const std::string request = testing::request_text(
      "POST", "/api/sales",
      {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
      testing::cart(item, 1000, R"("cash_received_minor":100)"));

  std::atomic<bool> stop{false};
  std::atomic<int> sold{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> tills;
  for (int t = 0; t < 4; ++t) {
    tills.emplace_back([&] {
      Connection c(server.port());
      while (!stop) {
        c.send(request);
        ClientResponse r = c.read();
        if (r.status == 200) {
          ++sold;
        } else {
          ++failed;
          return;
        }
      }
    });
  }
  auto sales_happen = [&](int n) {
    const int from = sold.load();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         sold.load() < from + n && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(server.call("POST", "/api/shift/open", R"({"fondo_minor":0})").status, 200);
    sales_happen(20);
    ClientResponse reset = server.call("POST", "/api/admin/reset", std::nullopt);
    ASSERT_EQ(reset.status, 200) << reset.body;
    sales_happen(5);
  }
  stop = true;
  for (std::thread& t : tills) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(sold.load(), 0);
  const std::string no_shift = api::id_text(api::kNoShiftId);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM sale WHERE shift_id <> '" + no_shift +
                         "' AND shift_id NOT IN (SELECT id FROM shift)"),
            0);
  // The sales made after the last reset are there, without a shift.
  EXPECT_GT(server.count("SELECT COUNT(*) FROM sale WHERE shift_id = '" + no_shift + "'"), 0);
}

}  // namespace
}  // namespace zelmor::sales
