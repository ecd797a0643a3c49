// The rotation report over HTTP on a small catalogue: what sold in the window, best sellers
// first, and the unsold items with their stock valued at the sale price; the window of each
// period text.
#include "shifts/rotation_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/ids.h"
#include "shift_fixture.h"

namespace zelmor::shifts {
namespace {

using testing::kDayMs;
using testing::kTestDay;

// Drives the rotation report end to end: each test creates products, gives them stock, records
// sales through the shift fixture and then reads the report over HTTP. Quantities and stock are in
// thousandths of a unit and money is in minor units, so a stock's value is stock times price over
// 1000. The sold list is built up per variant from the sales in the window, and the unsold list
// from the catalogue, less what sold. The cases cover stores, supplies, returns, kits and the
// period texts.
class RotationReport : public testing::ShiftTest {
 protected:
  // Takes the inside of a JSON object, without its braces. The id it returns serves both as the
  // product in request paths and as the variant in sale lines and report rows.
  std::string product(const std::string& fields) { return server_.create("{" + fields + "}"); }

  // Puts a single line into the sale, replacing whatever lines the input had; its other fields,
  // such as the time or the store, go through as given. The sale's id is dropped, so a test that
  // later returns a sale has to call record_sale itself.
  void sell(const std::string& variant, const std::string& name, int64_t qty, int64_t amount,
            testing::SaleInput input = {}) {
    input.lines = {{variant, name, qty, amount}};
    record_sale(input);
  }
};

TEST_F(RotationReport, SoldBestFirstAndTheUnsoldWithTheirStockValue) {
  const std::string agua = product(R"("name":"Agua","price_minor":1999)");
  // A supply shows up in neither list, even with 1000 in stock and no sale.
  const std::string arena = product(R"("name":"Arena","price_minor":500,"is_supply":true)");
  const std::string cacahuate = product(R"("name":"Cacahuate","price_minor":900)");
  const std::string chicle = product(R"("name":"Chicle","price_minor":1000)");
  const std::string galleta = product(R"("name":"Galleta","price_minor":1200,"emoji":"🍪")");
  const std::string mazapan = product(R"("name":"Mazapán","price_minor":700)");
  const std::string paleta = product(R"("name":"Paleta","price_minor":800)");
  const std::string pan =
      product(R"("name":"Pan","price_minor":3000,"emoji":"🍞","sold_by":"weight")");
  server_.add_stock(agua, 2500);
  server_.add_stock(arena, 1000);
  server_.add_stock(cacahuate, 3000);
  server_.add_stock(chicle, -1500);
  // Being discontinued does not take a variant out of the sold list: its sale below is still
  // reported.
  ok("POST", "/api/products/" + cacahuate + "/discontinue", R"({"discontinued":true})");
  // A variant no longer in the catalogue, under the name its line kept.
  const std::string gone = api::id_text(api::fixed_id(0x90e, 0x0e));

  // Two sales of one variant become one row: 3000 + 2000 = 5000 thousandths, 9000 + 6000 = 15000
  // and two tickets.
  sell(pan, "Pan", 3000, 9000);
  sell(pan, "Pan", 2000, 6000);
  sell(gone, "Turrón", 4000, 4400);
  sell(mazapan, "Mazapán", 3000, 2100, {.no_store = true});  // a store-less sale counts anywhere
  sell(cacahuate, "Cacahuate", 2000, 1800);
  // Another store's sale does not count here, so Paleta is expected among the unsold; its 7200
  // would otherwise rank above Turrón's 4400.
  sell(paleta, "Paleta", 9000, 7200, {.store = "otra-tienda"});
  sell(galleta, "Galleta", 9000, 10800, {.at_ms = kTestDay - 30 * kDayMs});  // before the month
  clock_.advance(1);

  // Builds a sold row as exact JSON text, keys in alphabetical order because the whole body is
  // compared as a string. With no returns in this test the net figures equal the gross ones, so
  // quantity and revenue are each used twice. The emoji is passed as raw JSON, either null or a
  // text with its own quotes.
  auto sold = [](const std::string& emoji, const std::string& name, int64_t qty, int64_t revenue,
                 const std::string& sold_by, int64_t tickets, const std::string& id) {
    return R"({"devoluciones_milli":0,"devoluciones_minor":0,"emoji":)" + emoji + R"(,"name":")" +
           name + R"(","neto_milli":)" + std::to_string(qty) + R"(,"neto_minor":)" +
           std::to_string(revenue) + R"(,"qty_milli":)" + std::to_string(qty) +
           R"(,"revenue_minor":)" + std::to_string(revenue) + R"(,"sold_by":")" + sold_by +
           R"(","tickets":)" + std::to_string(tickets) + R"(,"variant_id":")" + id + R"("})";
  };
  // The same for an unsold row; the unsold products here are all sold by the piece.
  auto dead = [](const std::string& emoji, const std::string& name, int64_t stock, int64_t value,
                 const std::string& id) {
    return R"({"emoji":)" + emoji + R"(,"name":")" + name +
           R"(","sold_by":"piece","stock_milli":)" + std::to_string(stock) +
           R"(,"stock_value_minor":)" + std::to_string(value) + R"(,"variant_id":")" + id + R"("})";
  };
  EXPECT_EQ(get("/api/reports/rotation").body,
            // 2500 thousandths at 1999 are worth 4997.5, cut to 4997; a debt of stock is
            // worth less than nothing; no ledger rows is no stock.
            R"({"dead":[)" + dead("null", "Agua", 2500, 4997, agua) + "," +
                dead("null", "Chicle", -1500, -1500, chicle) + "," +
                dead(R"("🍪")", "Galleta", 0, 0, galleta) + "," +
                dead("null", "Paleta", 0, 0, paleta) + R"(],"from_ms":)" +
                std::to_string(kTestDay - 29 * kDayMs) + R"(,"period":"month","sold":[)" +
                sold(R"("🍞")", "Pan", 5000, 15000, "weight", 2, pan) + "," +
                sold("null", "Turrón", 4000, 4400, "piece", 1, gone) + "," +
                sold("null", "Mazapán", 3000, 2100, "piece", 1, mazapan) + "," +
                sold("null", "Cacahuate", 2000, 1800, "piece", 1, cacahuate) + R"(],"to_ms":)" +
                std::to_string(kTestDay + kDayMs) + "}");
}

// The mend: returned units stand apart and the best sellers are ranked by what stayed sold; a
// variant whose every sale came back counts among the unsold.
TEST_F(RotationReport, ReturnsComeOffTheUnitsSold) {
  const std::string agua = product(R"("name":"Agua","price_minor":1000)");
  const std::string pan = product(R"("name":"Pan","price_minor":500)");
  const std::string sal = product(R"("name":"Sal","price_minor":700)");
  // Built by hand because the return below needs the sale's id.
  testing::SaleInput one;
  one.total = 5000;
  one.lines = {{agua, "Agua", 5000, 5000}};
  const std::string big = record_sale(one);
  sell(agua, "Agua", 1000, 1000);
  sell(pan, "Pan", 3000, 1500);
  testing::SaleInput salt;
  salt.total = 700;
  salt.lines = {{sal, "Sal", 1000, 700}};
  const std::string salt_sale = record_sale(salt);
  for (const std::string& id : {big, salt_sale}) {
    // Naming only the sale returns all of it: 5000 thousandths of Agua from the big sale, and the
    // whole sale of Sal.
    ASSERT_EQ(post("/api/returns", R"({"sale_id":")" + id + "\"}").status, 200);
  }
  clock_.advance(1);

  const json::Value r = ok("GET", "/api/reports/rotation");
  std::vector<std::string> rows;
  for (const json::Value& v : r.find("sold")->as_array()) {
    // Each row reads: name, units sold, units returned, net units, net money.
    rows.push_back(testing::text_of(v, "name") + " " +
                   std::to_string(testing::int_of(v, "qty_milli")) + " " +
                   std::to_string(testing::int_of(v, "devoluciones_milli")) + " " +
                   std::to_string(testing::int_of(v, "neto_milli")) + " " +
                   std::to_string(testing::int_of(v, "neto_minor")));
  }
  // Agua sold 6000 and got 5000 back, so its net 1000 falls behind Pan's 3000, though by gross
  // units it would lead. Sal nets zero yet keeps its row here, and appears among the unsold as
  // well.
  EXPECT_EQ(rows, (std::vector<std::string>{"Pan 3000 0 3000 1500", "Agua 6000 5000 1000 1000",
                                            "Sal 1000 1000 0 0"}));
  std::vector<std::string> dead;
  for (const json::Value& v : r.find("dead")->as_array())
    dead.push_back(testing::text_of(v, "name"));
  EXPECT_EQ(dead, std::vector<std::string>{"Sal"});
}

// A kit sold from its parts holds no stock of its own: the unsold stock is its parts', each
// valued once on its own row, whatever the kit's own ledger says. A package holds its stock.
TEST_F(RotationReport, AKitSoldFromItsPartsLeavesItsStockToItsParts) {
  const std::string harina = product(R"("name":"Harina","price_minor":200)");
  const std::string azucar = product(R"("name":"Azúcar","price_minor":300)");
  auto part = [](const std::string& id, int64_t qty_milli) {
    return R"({"component_variant_id":")" + id + R"(","qty_milli":)" + std::to_string(qty_milli) +
           "}";
  };
  // Has components but is not marked as a package, so this is the kit that is sold from its parts.
  const std::string canasta = product(R"("name":"Canasta","price_minor":5000,"components":[)" +
                                      part(harina, 1000) + "," + part(azucar, 2000) + "]");
  const std::string charola =
      product(R"("name":"Charola","price_minor":900,"is_package":true,"components":[)" +
              part(harina, 2000) + "]");
  server_.add_stock(harina, 3000);
  server_.add_stock(azucar, 5000);
  // Counted at the kit's price, this would add 4000 x 5000 / 1000 = 20000 to the unsold value.
  server_.add_stock(canasta, 4000);  // a figure its sales never take
  server_.add_stock(charola, 1000);
  clock_.advance(1);

  const json::Value r = ok("GET", "/api/reports/rotation");
  std::vector<std::string> dead;
  int64_t total = 0;
  for (const json::Value& v : r.find("dead")->as_array()) {
    dead.push_back(testing::text_of(v, "name") + " " +
                   std::to_string(testing::int_of(v, "stock_milli")) + " " +
                   std::to_string(testing::int_of(v, "stock_value_minor")));
    total += testing::int_of(v, "stock_value_minor");
  }
  // The rows come in name order, not in order of creation: Harina was created first and is last.
  // Their values are 5000 x 300, 1000 x 900 and 3000 x 200, each over 1000.
  EXPECT_EQ(dead,
            (std::vector<std::string>{"Azúcar 5000 1500", "Charola 1000 900", "Harina 3000 600"}));
  // 1500 + 900 + 600: the flour inside the package adds nothing beyond the package's own price.
  EXPECT_EQ(total, 3000);
}

TEST_F(RotationReport, EachPeriodTextGivesItsWindow) {
  const std::string agua = product(R"("name":"Agua","price_minor":100)");
  // The last millisecond before today's start: inside every window that reaches back past
  // midnight, outside today's.
  sell(agua, "Agua", 1000, 100, {.at_ms = kTestDay - 1});  // yesterday
  const int64_t t = kTestDay + kDayMs;  // every period but yesterday runs to the end of today
  // A missing period means month, while an empty or unknown one means today; the match is
  // case-sensitive, so MONTH is unknown.
  const struct {
    const char* query;
    const char* label;
    int64_t from_ms;
    int64_t to_ms;
    bool agua_sold;
  } kCases[] = {
      {"", "month", kTestDay - 29 * kDayMs, t, true},
      {"?period=month", "month", kTestDay - 29 * kDayMs, t, true},
      {"?period=week", "week", kTestDay - 6 * kDayMs, t, true},
      {"?period=yesterday", "yesterday", kTestDay - kDayMs, kTestDay, true},
      {"?period=today", "today", kTestDay, t, false},
      {"?period=", "today", kTestDay, t, false},
      {"?period=MONTH", "today", kTestDay, t, false},
  };
  for (const auto& c : kCases) {
    json::Value r = ok("GET", std::string("/api/reports/rotation") + c.query);
    EXPECT_EQ(testing::text_of(r, "period"), c.label) << c.query;
    EXPECT_EQ(testing::int_of(r, "from_ms"), c.from_ms) << c.query;
    EXPECT_EQ(testing::int_of(r, "to_ms"), c.to_ms) << c.query;
    // Points into r, so it is good only within this pass of the loop.
    const json::Value* dead = r.find("dead");
    ASSERT_TRUE(dead && dead->is_array()) << c.query;
    // Agua is the only product in the catalogue, so the unsold list is empty exactly when its sale
    // falls in the window.
    EXPECT_EQ(dead->as_array().empty(), c.agua_sold) << c.query;
  }
}

}  // namespace
}  // namespace zelmor::shifts
