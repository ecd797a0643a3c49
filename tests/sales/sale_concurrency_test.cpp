// Sales from several tills at once against one server: every sale is recorded whole and once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sale_server.h"
#include "sales/sale_recording.h"

namespace zelmor::sales {
namespace {

using testing::ClientResponse;
using testing::Connection;
using testing::SaleServer;

constexpr int kClients = 8;
constexpr int kSalesPerClient = 200;
constexpr auto kDeadline = std::chrono::seconds(120);

struct Answered {
  int status = 0;
  std::string sale_id;
  std::string folio;
};

// 8 clients on their own keep-alive connections post 200 sales each, of one to three lines of
// a shared catalogue. No sale fails; every sale id and folio is distinct; each product's ledger
// sums to minus what was sold of it; each sale has exactly one "sale" change record and its
// lines and payments.
TEST(SaleConcurrency, EightTillsRecordEverySaleWholeAndOnce) {
  SaleServer server;
  std::vector<std::string> items;
  for (int i = 0; i < 5; ++i) items.push_back(server.product("Artículo " + std::to_string(i), 700));

  std::vector<std::vector<Answered>> answers(kClients);
  std::vector<std::map<std::string, int64_t>> sold(kClients);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> tills;
  for (int c = 0; c < kClients; ++c) {
    tills.emplace_back([&, c] {
      Connection conn(server.port());
      for (int s = 0; s < kSalesPerClient; ++s) {
        if (std::chrono::steady_clock::now() - start > kDeadline) return;
        std::string body = R"({"items":[)";
        const int lines = 1 + (c + s) % 3;
        for (int l = 0; l < lines; ++l) {
          const std::string& item = items[static_cast<size_t>((c * 7 + s + l) % 5)];
          const int64_t qty = 1000 * (1 + (s + l) % 4);
          sold[static_cast<size_t>(c)][item] += qty;
          body += std::string(l > 0 ? "," : "") + R"({"variant_id":")" + item +
                  R"(","qty_milli":)" + std::to_string(qty) + "}";
        }
        body += R"(],"cash_received_minor":100000})";
        const std::string token(SaleServer::kCashier);
        conn.send(testing::request_text(
            "POST", "/api/sales",
            {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, body));
        ClientResponse r = conn.read();
        Answered a{r.status, {}, {}};
        if (auto v = json::parse_json(r.body)) {
          a.sale_id = testing::text_of(*v, "sale_id");
          a.folio = testing::text_of(*v, "folio");
        }
        answers[static_cast<size_t>(c)].push_back(std::move(a));
        if (r.status != 200) return;
      }
    });
  }
  for (std::thread& t : tills) t.join();

  std::set<std::string> ids, folios;
  std::map<std::string, int64_t> wanted;
  for (int c = 0; c < kClients; ++c) {
    ASSERT_EQ(answers[static_cast<size_t>(c)].size(), static_cast<size_t>(kSalesPerClient))
        << "till " << c << " stopped early";
    for (const Answered& a : answers[static_cast<size_t>(c)]) {
      ASSERT_EQ(a.status, 200) << "till " << c;
      ids.insert(a.sale_id);
      folios.insert(a.folio);
    }
    for (const auto& [item, qty] : sold[static_cast<size_t>(c)]) wanted[item] += qty;
  }
  constexpr size_t kSales = static_cast<size_t>(kClients) * kSalesPerClient;
  EXPECT_EQ(ids.size(), kSales);
  EXPECT_EQ(folios.size(), kSales);
  for (const std::string& item : items) EXPECT_EQ(server.stock_of(item), -wanted[item]) << item;
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM sale"), static_cast<int64_t>(kSales));
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM (SELECT entity_id FROM change_log WHERE entity = "
                         "'sale' GROUP BY entity_id HAVING COUNT(*) = 1)"),
            static_cast<int64_t>(kSales));
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM change_log c JOIN sale s ON s.id = c.entity_id "
                         "WHERE c.entity = 'sale'"),
            static_cast<int64_t>(kSales));
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM sale s WHERE NOT EXISTS (SELECT 1 FROM payment p "
                         "WHERE p.sale_id = s.id) OR NOT EXISTS (SELECT 1 FROM sale_line l "
                         "WHERE l.sale_id = s.id)"),
            0);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM inventory_movement"),
            server.count("SELECT COUNT(*) FROM sale_line"));
}

// Tills ring cash sales while a manager opens and closes shifts as fast as the server answers:
// each closed shift expects exactly its float plus the sales that name it, so no sale slips in
// between a close and the shift it was recorded under.
TEST(SaleConcurrency, ShiftClosesCountEverySaleThatNamesThem) {
  SaleServer server;
  const std::string item = server.product("Refresco", 1700);
  constexpr int kTills = 4;
  constexpr int kSales = 100;
  std::atomic<int> running{kTills};
  std::vector<std::thread> tills;
  for (int c = 0; c < kTills; ++c) {
    tills.emplace_back([&] {
      Connection conn(server.port());
      for (int s = 0; s < kSales; ++s) {
        conn.send(testing::request_text(
            "POST", "/api/sales",
            {{"Authorization", "Bearer " + std::string(SaleServer::kCashier)},
             {"Content-Type", "application/json"}},
            testing::cart(item, 1000 * (1 + s % 3), R"("cash_received_minor":100000)")));
        EXPECT_EQ(conn.read().status, 200);
      }
      --running;
    });
  }
  int closes = 0;
  while (running > 0) {
    server.ok_json("POST", "/api/shift/open", R"({"fondo_minor":500})");
    server.ok_json("POST", "/api/shift/close", R"({"contado_minor":0})");
    ++closes;
  }
  for (std::thread& t : tills) t.join();

  EXPECT_GT(closes, 1);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM shift h WHERE h.status = 'closed' AND "
                         "h.expected_minor <> h.fondo_minor + (SELECT IFNULL(SUM(s.total), 0) "
                         "FROM sale s WHERE s.shift_id = h.id)"),
            0);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM sale"), kTills * kSales);
}

}  // namespace
}  // namespace zelmor::sales
