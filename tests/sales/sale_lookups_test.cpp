// Lookups by sale after years of sales: a return, a note, the shift's status and close and the
// reports read the rows of the sales they name or of their period through an index, never a
// table of every sale, line or payment whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

#include "sale_server.h"

namespace zelmor::sales {
namespace {

using testing::text_of;

// Every statement that stepped through at least kMany rows of a table or index read whole,
// with its text, as the connection's profile hook sees them.
constexpr int kMany = 1000;
std::mutex g_seen_mutex;
std::vector<std::string> g_scans;

int note_scans(unsigned, void*, void* stmt, void*) {
  auto* st = static_cast<sqlite3_stmt*>(stmt);
  const int steps = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
  if (steps >= kMany) {
    const std::lock_guard lock(g_seen_mutex);
    g_scans.push_back(std::to_string(steps) + " rows: " + sqlite3_sql(st));
  }
  return 0;
}

class SaleLookups : public testing::SaleServerTest {
 protected:
  // 3,000 closed sales of an earlier shift, two years back: two lines and one payment each.
  void SetUp() override {
    const std::string n =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) ";
    const std::string id = "printf('00000001-0000-7000-8000-%012x', i)";
    server_.exec(n +
                 "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, shift_id, "
                 "user_id, status, total, created_ms, location_id) SELECT " +
                 id + ", 't', " + id + ", 'h', 'r', 'turno-viejo', 'u', 'closed', 2000, " +
                 std::to_string(testing::kSaleNow - 63'072'000'000) + " + i, '" +
                 api::id_text(api::current_store_id(server_.state())) + "' FROM n");
    server_.exec(n +
                 "INSERT INTO sale_line (id, tenant_id, hlc, sale_id, variant_id, sku_snapshot, "
                 "name_snapshot, qty, unit_price, line_total) SELECT "
                 "printf('00000002-0000-7000-8000-%012x', 2 * i + k), 't', 'h', " +
                 id +
                 ", 'v', 'S', 'n', 1000, 1000, 1000 FROM n, (SELECT 0 AS k UNION ALL SELECT 1)");
    server_.exec(n +
                 "INSERT INTO payment (id, tenant_id, idempotency_key, hlc, sale_id, method, "
                 "amount) SELECT printf('00000003-0000-7000-8000-%012x', i), 't', 'k', 'h', " +
                 id + ", 'cash', 2000 FROM n");
  }
};

TEST_F(SaleLookups, NoLookupReadsEverySaleLineOrPayment) {
  const std::string pan = server_.product("Pan", 1000);
  server_.ok_json("POST", "/api/shift/open", R"({"fondo_minor":0})");
  std::vector<std::string> sold;
  for (int i = 0; i < 2; ++i)
    sold.push_back(text_of(server_.sold(testing::cart(pan, 1000)), "sale_id"));
  sqlite3_trace_v2(server_.state().db.lock()->handle(), SQLITE_TRACE_PROFILE, note_scans, nullptr);
  server_.ok_json("GET", "/api/sales/" + sold[0] + "/note");
  server_.ok_json("POST", "/api/returns", R"({"sale_id":")" + sold[1] + R"("})");
  server_.ok_json("GET", "/api/shift/status");
  server_.ok_json("POST", "/api/shift/close", R"({"contado_minor":0})");
  for (const char* report : {"/api/reports?period=month", "/api/reports/today", "/api/day/summary",
                             "/api/reports/rotation?period=month"}) {
    server_.ok_json("GET", report);
  }
  sqlite3_trace_v2(server_.state().db.lock()->handle(), 0, nullptr, nullptr);
  const std::lock_guard lock(g_seen_mutex);
  EXPECT_EQ(g_scans, std::vector<std::string>{});
}

}  // namespace
}  // namespace zelmor::sales
