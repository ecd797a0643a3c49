// The shop's own day, on a till in Mexico City (UTC-6): the day summary, the report periods
// and the receipt's date follow the local clock, at its midnight. The zone is set for this
// test's process before the server starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sale_server.h"

namespace zelmor::sales {
namespace {

using testing::cart;
using testing::int_of;

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kLocalMidnight = 1'797'400'800'000;  // 2026-12-16 00:00 CST, 06:00 UTC

struct MexicoCity {
  MexicoCity() { EXPECT_EQ(setenv("TZ", "America/Mexico_City", 1), 0); }
};

class LocalDay : public ::testing::Test {
 protected:
  MexicoCity zone_;
  api::TestClock clock_{static_cast<uint64_t>(kLocalMidnight - 1)};
  testing::SaleServer server_;
  const std::string pan_ = server_.product("Pan", 1000);

  json::Value sell(int64_t pieces) {
    return server_.sold(cart(pan_, pieces * 1000, R"("cash_received_minor":100000)"));
  }
  json::Value report(const std::string& period) {
    return server_.ok_json("GET", "/api/reports?period=" + period);
  }
};

TEST_F(LocalDay, TheDayStartsAtLocalMidnight) {
  sell(1);  // 23:59:59.999 on the 15th
  clock_.advance(1);
  sell(2);  // 00:00 on the 16th
  clock_.advance(19 * kHourMs);
  const json::Value evening = sell(4);  // 19:00 on the 16th, 01:00 UTC on the 17th

  const auto& ticket = evening.find("ticket")->as_array();
  bool dated = false;
  for (const json::Value& line : ticket) dated |= line.as_string() == "Fecha: 2026-12-16 19:00:00";
  EXPECT_TRUE(dated) << json::to_json(evening);

  clock_.advance(1);
  const json::Value day = server_.ok_json("GET", "/api/day/summary");
  EXPECT_EQ(int_of(day, "fecha_ms"), kLocalMidnight);
  EXPECT_EQ(int_of(*day.find("totales"), "ventas_efectivo_dia_minor"), 6000);

  const struct {
    std::string period;
    int64_t tickets, total;
  } kPeriods[] = {{"today", 2, 6000}, {"yesterday", 1, 1000}, {"week", 3, 7000}};
  for (const auto& p : kPeriods) {
    const json::Value r = report(p.period);
    EXPECT_EQ(int_of(r, "tickets"), p.tickets) << p.period;
    EXPECT_EQ(int_of(r, "total_minor"), p.total) << p.period;
  }
}

}  // namespace
}  // namespace zelmor::sales
