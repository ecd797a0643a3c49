// The sales report over HTTP on a settable clock: the four periods on whole days and the text
// rule for the rest, which sales count, the average ticket, the sales newest first and the
// sellers; and who may read the reports.
#include "shifts/sales_report.h"

#include <gtest/gtest.h>

#include <string>

#include "api/ids.h"
#include "shift_fixture.h"

namespace zelmor::shifts {
namespace {

using storage::PaymentMethod;
using testing::kDayMs;
using testing::kTestDay;

class SalesReport : public testing::ShiftTest {
 protected:
  json::Value report(std::string_view query) {
    return ok("GET", "/api/reports" + std::string(query));
  }

  std::string cash_sale(int64_t total, int64_t at_ms, api::RecordId user = api::kNoUserId) {
    return record_sale(
        {.total = total, .pays = {{PaymentMethod::kCash, total}}, .at_ms = at_ms, .user = user});
  }
};

// Each sale's total is its own bit, so a period's total names the sales it counted. Periods run
// to the end of today: a sale stamped later today counts, tomorrow's does not.
TEST_F(SalesReport, EachPeriodCoversItsUtcDays) {
  clock_.set(kTestDay + 30 * 60'000);  // 00:30 UTC
  cash_sale(1, kTestDay);
  cash_sale(2, kTestDay - 1);
  cash_sale(4, kTestDay - kDayMs);
  cash_sale(8, kTestDay - 6 * kDayMs);
  cash_sale(16, kTestDay - 6 * kDayMs - 1);
  cash_sale(32, kTestDay - 29 * kDayMs);
  cash_sale(64, kTestDay - 29 * kDayMs - 1);
  cash_sale(128, now() - 1);
  cash_sale(256, now());                     // the request's own millisecond
  cash_sale(512, now() + testing::kHourMs);  // later today (the clock was set back)
  cash_sale(1024, kTestDay + kDayMs);        // tomorrow

  const struct {
    const char* query;
    const char* label;
    int64_t total;
  } kCases[] = {
      {"", "today", 897},
      {"?period=today", "today", 897},
      {"?period=yesterday", "yesterday", 6},
      {"?period=week", "week", 911},
      {"?period=month", "month", 959},
      {"?period=TODAY", "today", 897},
      {"?period=Week", "today", 897},
      {"?period=", "today", 897},
      {"?period=%20week", "today", 897},
      {"?period=semana", "today", 897},
  };
  for (const auto& c : kCases) {
    json::Value r = report(c.query);
    EXPECT_EQ(testing::text_of(r, "period"), c.label) << c.query;
    EXPECT_EQ(testing::int_of(r, "total_minor"), c.total) << c.query;
  }
  EXPECT_EQ(get("/api/reports/today").body, get("/api/reports?period=today").body);
}

TEST_F(SalesReport, TheAverageTicketTheSalesNewestFirstAndTheSellers) {
  const api::RecordId ana = api::fixed_id(0x1a, 0x0a);
  const api::RecordId gone = api::fixed_id(0x1b, 0x0b);
  add_user(ana, "Ana");
  add_user(gone, "Beto");
  const std::string first = cash_sale(100, now() - 3000, ana);
  const std::string second = cash_sale(100, now() - 2000, gone);
  const std::string third = cash_sale(101, now() - 1000, ana);
  // Not counted: another store's, a voided one, a deleted one.
  record_sale({.total = 5000, .at_ms = now() - 10, .store = "otra-tienda"});
  record_sale({.total = 5000, .at_ms = now() - 10, .status = storage::SaleStatus::kVoided});
  const std::string deleted = cash_sale(5000, now() - 10);
  server_.exec("UPDATE sale SET deleted_at = 1 WHERE id = '" + deleted + "'");
  server_.exec("UPDATE app_user SET deleted_at = 1 WHERE id = '" + api::id_text(gone) + "'");

  auto sale = [](const std::string& id, int64_t at, int64_t total) {
    return R"({"created_ms":)" + std::to_string(at) + R"(,"id":")" + id + R"(","total_minor":)" +
           std::to_string(total) + "}";
  };
  EXPECT_EQ(get("/api/reports").body,
            R"({"period":"today","por_vendedor":[)"
            R"({"name":"Ana","tickets":2,"total_minor":201,"user_id":")" +
                api::id_text(ana) + R"("},{"name":"—","tickets":1,"total_minor":100,"user_id":")" +
                api::id_text(gone) +
                R"("}],"ticket_promedio_minor":100,"tickets":3,)"
                R"("total_minor":301,"ventas":[)" +
                sale(third, now() - 1000, 101) + "," + sale(second, now() - 2000, 100) + "," +
                sale(first, now() - 3000, 100) + "]}");
}

TEST_F(SalesReport, APeriodWithoutSalesIsAllZeros) {
  cash_sale(700, kTestDay - 1);
  EXPECT_EQ(get("/api/reports/today").body,
            R"({"period":"today","por_vendedor":[],"ticket_promedio_minor":0,"tickets":0,)"
            R"("total_minor":0,"ventas":[]})");
}

TEST_F(SalesReport, TheReportsAreForAdministratorsOnly) {
  const char* kPaths[] = {"/api/day/summary", "/api/reports/today", "/api/reports?period=week",
                          "/api/reports/rotation"};
  for (const char* path : kPaths) {
    EXPECT_EQ(get(path, "").status, 401) << path;
    EXPECT_EQ(get(path, kCajero).status, 403) << path;
    EXPECT_EQ(get(path, testing::CatalogServer::kInventarista).status, 403) << path;
    EXPECT_EQ(get(path).status, 200) << path;
  }
  EXPECT_EQ(get("/api/reports?period=a&period=b").status, 400);
}

}  // namespace
}  // namespace zelmor::shifts
