// The sales report over HTTP on a settable clock: the four periods on whole days and the text
// rule for the rest, which sales count, the average ticket, the sales newest first and the
// sellers; and who may read the reports.
#include "shifts/sales_report.h"

#include <gtest/gtest.h>

#include <string>

#include "api/ids.h"
#include "shift_fixture.h"
#include "wire/views.h"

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
    return R"({"created_ms":)" + std::to_string(at) + R"(,"devuelta":false,"folio":")" +
           wire::sale_folio(*api::parse_id(id)) + R"(","id":")" + id + R"(","total_minor":)" +
           std::to_string(total) + "}";
  };
  EXPECT_EQ(get("/api/reports").body,
            R"({"devoluciones":0,"devoluciones_minor":0,"neto_minor":301,)"
            R"("period":"today","por_vendedor":[)"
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
            R"({"devoluciones":0,"devoluciones_minor":0,"neto_minor":0,)"
            R"("period":"today","por_vendedor":[],"ticket_promedio_minor":0,"tickets":0,)"
            R"("total_minor":0,"ventas":[]})");
}

// The mend: a returned sale stays in the tickets and the gross total of every period it falls
// in, and is set apart as a return, with the net beside; its row says it came back. The home
// figures (the "today" report) read the same.
TEST_F(SalesReport, AReturnedSaleCountsApart) {
  clock_.set(kTestDay + 12 * testing::kHourMs);
  const std::string pan = api::id_text(api::fixed_id(0x77, 0x07));
  const std::string kept = cash_sale(1000, now() - 3000);
  const std::string back = record_sale({.total = 2500,
                                        .pays = {{PaymentMethod::kCash, 2500}},
                                        .lines = {{pan, "Pan", 2000, 2500}},
                                        .at_ms = now() - 2000});
  const std::string old = record_sale({.total = 400,
                                       .pays = {{PaymentMethod::kCash, 400}},
                                       .lines = {{pan, "Pan", 1000, 400}},
                                       .at_ms = kTestDay - 2 * kDayMs});
  for (const std::string& id : {back, old}) {
    ASSERT_EQ(post("/api/returns", R"({"sale_id":")" + id + "\"}").status, 200);
  }
  const struct {
    const char* query;
    int64_t tickets, total, returns, returned, net;
  } kCases[] = {
      {"", 2, 3500, 1, 2500, 1000},
      {"?period=today", 2, 3500, 1, 2500, 1000},
      {"?period=yesterday", 0, 0, 0, 0, 0},
      {"?period=week", 3, 3900, 2, 2900, 1000},
      {"?period=month", 3, 3900, 2, 2900, 1000},
  };
  for (const auto& c : kCases) {
    const json::Value r = report(c.query);
    EXPECT_EQ(testing::int_of(r, "tickets"), c.tickets) << c.query;
    EXPECT_EQ(testing::int_of(r, "total_minor"), c.total) << c.query;
    EXPECT_EQ(testing::int_of(r, "devoluciones"), c.returns) << c.query;
    EXPECT_EQ(testing::int_of(r, "devoluciones_minor"), c.returned) << c.query;
    EXPECT_EQ(testing::int_of(r, "neto_minor"), c.net) << c.query;
  }
  const json::Value today = ok("GET", "/api/reports/today");
  EXPECT_EQ(testing::int_of(today, "neto_minor"), 1000);
  std::vector<std::string> rows;
  for (const json::Value& v : today.find("ventas")->as_array()) {
    rows.push_back(testing::text_of(v, "id") + (v.find("devuelta")->as_bool() ? " devuelta" : ""));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{back + " devuelta", kept}));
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
