/*
 * Drives the product detail endpoint through an in-process catalog server and compares its JSON
 * answer with figures worked out by hand, then checks the profit arithmetic on its own. The
 * fixture pairs a clock set to a fixed instant with a server, and each test seeds items through
 * the API, adds movements, lots or sales, and then reads the sheet. Sales are written either
 * straight into the tables, when their date, status or store matters, or through the sales
 * endpoint, when the stock they take matters too. Quantities are thousandths of a unit and times
 * are epoch milliseconds, so the 30-day window is measured back from the fixed clock.
 */
#include "catalog/product_detail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "api/clock.h"
#include "catalog/catalog_server.h"

namespace zelmor::catalog {
namespace {

using testing::CatalogServer;
using testing::ClientResponse;
using testing::int_of;
using testing::text_of;

// Fixed instant the fixture's clock starts at; the literal times in the tests are offsets from it,
// for example 1700432000000 is five days later and 1700864000000 ten days later.
constexpr uint64_t kNow = 1'700'000'000'000;
constexpr int64_t kDay = 86'400'000;

// Members are built in declaration order, so the clock stands at kNow before the server is
// constructed, and it outlives the server on teardown.
class Detail : public ::testing::Test {
 protected:
  std::string upper(std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char may hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  // One sale of `qty` thousandths of the variant for `total`, `days_ago` days before now; its id.
  std::string sale(const std::string& variant, int64_t qty, int64_t total, int64_t days_ago,
                   const std::string& status = "closed", const std::string& store = "current") {
    // The counter is static, so ids keep rising across tests in one run and no two calls share a
    // sale id.
    static int n = 0;
    const std::string id = "s" + std::to_string(++n);
    // "current" is looked up and quoted here; any other value is pasted into the SQL as it stands.
    // A caller therefore passes NULL bare, or a store id with its own quotes, as in "'otra'".
    const std::string location =
        store == "current" ? "'" + api::id_text(api::current_store_id(server_.state())) + "'"
                           : store;
    const int64_t at = static_cast<int64_t>(kNow) - days_ago * kDay;
    server_.exec(
        "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, shift_id, "
        "user_id, status, total, created_ms, location_id) VALUES ('" +
        id + "', 't', 'k', 'h', 'r', 's', 'u', '" + status + "', " + std::to_string(total) + ", " +
        std::to_string(at) + ", " + location + ")");
    // The line gets a unit price of 0 and the full amount in line_total, so expected revenue
    // cannot come from price times quantity. Only the two sale tables are written: no stock
    // movement is made, and the sale changes neither stock nor consumption.
    server_.exec(
        "INSERT INTO sale_line (id, tenant_id, hlc, sale_id, variant_id, sku_snapshot, "
        "name_snapshot, qty, unit_price, line_total) VALUES ('l" +
        id + "', 't', 'h', '" + id + "', '" + variant + "', 'P', 'n', " + std::to_string(qty) +
        ", 0, " + std::to_string(total) + ")");
    return id;
  }

  api::TestClock clock_{kNow};
  CatalogServer server_;
};

// A bulk item held in two packages, one of them a presentation, and in a kit and a
// presentation sold from it, with lots, movements and sales.
TEST_F(Detail, AnswerKeysAndFigures) {
  // Opening stock with an expiry but no lot quantity makes a lot of the whole 4500, which appears
  // in the lots below with source "alta".
  const std::string sugar = server_.create(
      R"({"name":"Azúcar","price_minor":3000,"cost_minor":2000,"sold_by":"weight",
          "category":"Básicos","initial_stock_milli":4500,"expires_ms":1700864000000})");
  const std::string pid = server_.product_id_of(sugar);
  const std::string store = api::id_text(api::current_store_id(server_.state()));
  // Two more lots on either side of the rules: one expiring before the opening lot, and an empty
  // one whose expiry of 1 would be the earliest of the three if empty lots counted.
  server_.exec(
      "INSERT INTO product_lot (id, tenant_id, hlc, product_id, location_id, qty_milli, "
      "expires_ms, created_ms, source) VALUES "
      "('lot-early', 't', 'h', '" +
      pid + "', '" + store +
      "', 300, 1700432000000, 5, "
      "'entrada'), ('lot-empty', 't', 'h', '" +
      pid + "', '" + store +
      "', 0, 1, 5, "
      "'entrada')");

  // Creates an item with sugar as its one component, `qty` thousandths per unit sold. `extra` is
  // spliced in front of "components", so it must end with a comma.
  auto with_sugar = [&](const std::string& name, int64_t qty, const std::string& extra) {
    return server_.create(R"({"name":")" + name + R"(","price_minor":100,)" + extra +
                          R"("components":[{"component_variant_id":")" + sugar +
                          R"(","qty_milli":)" + std::to_string(qty) + "}]}");
  };
  const std::string kit = with_sugar("Kit", 250, R"("emoji":"🎁",)");
  const std::string kit2 = with_sugar("Kit grande", 500, R"("is_package":true,)");
  // Both a package and a presentation: it keeps stock of its own, and it names sugar as its base.
  // Its cost of 9 reappears in the presentations list.
  const std::string bag =
      with_sugar("Azúcar 1 kg", 1000,
                 R"("is_package":true,"presentacion_de":")" + sugar + R"(","cost_minor":9,)");
  // A presentation that is not a package, so its count is derived from the sugar on hand and not
  // from its own ledger.
  const std::string half =
      with_sugar("Azúcar 500 g", 500, R"("presentacion_de":")" + sugar + "\",");
  server_.add_stock(kit, 3000);  // a kit's own ledger, which its sales never take
  server_.add_stock(kit2, 2000);
  server_.add_stock(bag, 4500);

  // Consumption looks at sale and return movements in the window. The 700 out and the 50 returned
  // give 650; the positive sale movement of 100 is not netted, and the 10 taken 31 days ago falls
  // outside, though both still count towards stock.
  server_.add_stock(sugar, -700, storage::MovementReason::kSale, kNow - 2 * kDay);
  server_.add_stock(sugar, 100, storage::MovementReason::kSale, kNow - kDay);
  server_.add_stock(sugar, 50, storage::MovementReason::kReturn, kNow - kDay);
  server_.add_stock(sugar, -10, storage::MovementReason::kSale, kNow - 31 * kDay);

  // Sales on either side of each limit. Those of 1500, 500 and 1000 count, the second despite
  // having no store; the one 31 days old and the one at another store do not. That leaves 3000
  // thousandths for 9000.
  sale(sugar, 1500, 4500, 29);
  sale(sugar, 500, 1500, 3, "closed", "NULL");
  sale(sugar, 1000, 3000, 2, "voided");  // a voided sale still counts here
  sale(sugar, 4000, 9000, 31);
  sale(sugar, 8000, 9000, 1, "closed", "'otra'");

  json::Value d = server_.ok_json("GET", "/api/products/" + sugar + "/detail", std::nullopt,
                                  CatalogServer::kInventarista);
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.as_object()) keys.push_back(k);
  // Comparing the whole key list fails on an added key as well as on a missing one, so a new field
  // in the answer has to be added here, in byte order.
  EXPECT_EQ(keys, (std::vector<std::string>{"barcode",
                                            "base",
                                            "category",
                                            "component_list",
                                            "components",
                                            "compra_contenido_milli",
                                            "compra_unidad",
                                            "consumed_30d_milli",
                                            "cost_minor",
                                            "discontinued",
                                            "emoji",
                                            "expires_ms",
                                            "is_package",
                                            "is_supply",
                                            "locked_milli",
                                            "lots",
                                            "margin_minor",
                                            "movements",
                                            "name",
                                            "presentacion_de",
                                            "presentaciones",
                                            "price_minor",
                                            "product_id",
                                            "reference",
                                            "sales_30d",
                                            "seq_no",
                                            "sku",
                                            "sold_by",
                                            "stock_milli",
                                            "stock_units",
                                            "track_stock",
                                            "used_in",
                                            "variant_id"}));

  EXPECT_EQ(text_of(d, "product_id"), pid);
  EXPECT_EQ(text_of(d, "category"), "Básicos");
  EXPECT_EQ(int_of(d, "stock_milli"), 4500 - 700 + 100 + 50 - 10);
  // Whole units are cut down, not rounded: 3940 thousandths show as 3.
  EXPECT_EQ(int_of(d, "stock_units"), 3);
  EXPECT_EQ(int_of(d, "margin_minor"), 1000);
  EXPECT_EQ(int_of(d, "consumed_30d_milli"), 650);  // 700 out for sales, 50 back
  // The earliest expiry among lots that still hold something; the empty lot's expiry of 1 is
  // passed over.
  EXPECT_EQ(int_of(d, "expires_ms"), 1700432000000);
  // Lots come earliest expiry first, without the empty one. The opening lot's id is generated on
  // creation, so it is read back from the answer to build the expected text.
  EXPECT_EQ(json::to_json(*d.find("lots")),
            R"([{"created_ms":5,"expires_ms":1700432000000,"id":"lot-early","qty_milli":300,)"
            R"("source":"entrada"},{"created_ms":1700000000000,"expires_ms":1700864000000,"id":")" +
                text_of(d.find("lots")->as_array()[1], "id") +
                R"(","qty_milli":4500,"source":"alta"}])");
  EXPECT_EQ(d.find("movements")->as_array().size(), 5u);
  // Movements run newest first, so the opening restock, made at kNow, precedes the four others,
  // which are dated earlier.
  EXPECT_EQ(json::to_json(d.find("movements")->as_array()[0]),
            R"({"created_ms":1700000000000,"delta_milli":4500,"reason":"restock"})");
  EXPECT_EQ(int_of(d, "components"), 0);
  EXPECT_TRUE(d.find("base")->is_null());

  // The bag holds 4 x 1000 of it and the big kit 2 x 500; the half bag and the kit are sold
  // from it, hold none and show the whole ones its 3940 g make.
  EXPECT_EQ(json::to_json(*d.find("used_in")),
            R"([{"emoji":null,"locked_milli":4000,"name":"Azúcar 1 kg","parent_stock_units":4,)"
            R"("qty_milli":1000,"variant_id":")" +
                bag +
                R"("},)"
                R"({"emoji":null,"locked_milli":0,"name":"Azúcar 500 g","parent_stock_units":7,)"
                R"("qty_milli":500,"variant_id":")" +
                half +
                R"("},)"
                R"({"emoji":"🎁","locked_milli":0,"name":"Kit","parent_stock_units":15,)"
                R"("qty_milli":250,"variant_id":")" +
                kit +
                R"("},)"
                R"({"emoji":null,"locked_milli":1000,"name":"Kit grande","parent_stock_units":2,)"
                R"("qty_milli":500,"variant_id":")" +
                kit2 + R"("}])");
  // Sum of the locked figures above: 4 whole bags at 1000 plus 2 big kits at 500. The bag's stock
  // of 4500 locks 4000, since the half unit is not counted.
  EXPECT_EQ(int_of(d, "locked_milli"), 5000);
  // Just the two items that name sugar as their base, not the kits. The bag reports its own ledger
  // of 4500, while the half bag reports what the loose sugar makes: 3940 / 500 gives 7, shown as
  // 7000 thousandths.
  EXPECT_EQ(json::to_json(*d.find("presentaciones")),
            R"([{"cost_minor":9,"emoji":null,"granel_locked_milli":4000,)"
            R"("granel_por_unidad_milli":1000,"is_package":true,"name":"Azúcar 1 kg",)"
            R"("price_minor":100,"sold_by":"piece","stock_milli":4500,"stock_units":4,)"
            R"("variant_id":")" +
                bag +
                R"("},{"cost_minor":0,"emoji":null,"granel_locked_milli":0,)"
                R"("granel_por_unidad_milli":500,"is_package":false,"name":"Azúcar 500 g",)"
                R"("price_minor":100,"sold_by":"piece","stock_milli":7000,"stock_units":7,)"
                R"("variant_id":")" +
                half + R"("}])");

  // 3000 g sold in the window for 9000 (the voided sale too): the cost is 3 kg at 3000, not
  // whole kilograms only.
  EXPECT_EQ(json::to_json(*d.find("sales_30d")),
            R"({"profit_minor":3000,"qty_milli":3000,"revenue_minor":9000})");

  // The same sheet from the other side: the bag points back to sugar as its base and lists it as a
  // component.
  json::Value p = server_.ok_json("GET", "/api/products/" + bag + "/detail");
  EXPECT_EQ(json::to_json(*p.find("base")), R"({"emoji":null,"name":"Azúcar","sold_by":"weight",)"
                                            R"("variant_id":")" +
                                                sugar + R"("})");
  EXPECT_EQ(json::to_json(*p.find("component_list")),
            R"([{"name":"Azúcar","per_line":false,"qty_milli":1000,"sold_by":"weight",)"
            R"("variant_id":")" +
                sugar + R"("}])");
  // The bag's stock was added as a movement without a lot, so there is no expiry to show.
  EXPECT_TRUE(p.find("expires_ms")->is_null());
}

// A returned sale leaves the 30 days' figures, as the reports net it out.
TEST_F(Detail, ReturnedSalesLeaveTheThirtyDays) {
  const std::string item =
      server_.create(R"({"name":"Vela","price_minor":3000,"cost_minor":1000})");
  sale(item, 1000, 3000, 1);
  // The id is kept so that this sale can be returned whole. What stays is the first sale: 3000 of
  // revenue less one unit at 1000 gives a profit of 2000.
  const std::string returned = sale(item, 2000, 6000, 2);
  ClientResponse back = server_.call("POST", "/api/returns", R"({"sale_id":")" + returned + R"("})",
                                     CatalogServer::kAdmin);
  ASSERT_EQ(back.status, 200) << back.body;
  json::Value d = server_.ok_json("GET", "/api/products/" + item + "/detail");
  EXPECT_EQ(json::to_json(*d.find("sales_30d")),
            R"({"profit_minor":2000,"qty_milli":1000,"revenue_minor":3000})");
}

// 4.5 sold over two sales and the sale of 2 returned: the sheet's consumption nets the
// return as its sales do.
TEST_F(Detail, AReturnedSaleLeavesTheConsumptionAsItLeavesTheSales) {
  const std::string cheese = server_.create(
      R"({"name":"Queso","price_minor":10000,"sold_by":"weight","initial_stock_milli":10000})");
  std::string last;
  // These sales go through the API so that they write stock movements, which consumption is read
  // from. `last` ends up as the id of the second sale, the one of 2000.
  for (int64_t qty : {2500, 2000}) {
    last = text_of(server_.ok_json("POST", "/api/sales",
                                   R"({"items":[{"variant_id":")" + cheese + R"(","qty_milli":)" +
                                       std::to_string(qty) + R"(}],"cash_received_minor":100000})"),
                   "sale_id");
  }
  // Moves time on so that the return is stamped later than the sales, and the sheet is read later
  // than the return.
  clock_.advance(1000);
  server_.ok_json("POST", "/api/returns", R"({"sale_id":")" + last + R"("})");
  clock_.advance(1000);
  json::Value d = server_.ok_json("GET", "/api/products/" + cheese + "/detail");
  EXPECT_EQ(int_of(*d.find("sales_30d"), "qty_milli"), 2500);
  EXPECT_EQ(int_of(d, "consumed_30d_milli"), 2500);
  // 10000 at opening, less 4500 sold, plus 2000 returned.
  EXPECT_EQ(int_of(d, "stock_milli"), 7500);
}

// Covers who may read the sheet and how the id is matched: the comparison is case-sensitive, so
// the upper-cased id of an existing item is as unknown as a made-up one.
TEST_F(Detail, Refusals) {
  const std::string id = server_.create(R"({"name":"x","price_minor":1})");
  const struct {
    const char* name;
    std::string path;
    std::string_view token;
    int status;
    std::string text;
  } kCases[] = {
      {"cashier", id, CatalogServer::kCajero, 403, "requiere administrador o inventarista"},
      {"unknown", "nada", CatalogServer::kAdmin, 404, "producto no encontrado"},
      {"upper case", upper(id), CatalogServer::kAdmin, 404, "producto no encontrado"},
  };
  for (const auto& c : kCases) {
    ClientResponse r =
        server_.call("GET", "/api/products/" + c.path + "/detail", std::nullopt, c.token);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.text) << c.name;
  }
  // Marks the item as deleted while its row stays in the table; the sheet must then answer as for
  // an unknown id.
  server_.exec("UPDATE catalog_item SET deleted_at = 1");
  EXPECT_EQ(server_.call("GET", "/api/products/" + id + "/detail").status, 404);
}

// Cost is multiplied by the quantity before dividing by 1000 for weight and volume, and by whole
// units for the rest. With 1500 sold at a cost of 1200, "piece" and "box" subtract 1200 and
// "weight" subtracts 1800. The last case subtracts two times -kMax, which no int64_t can hold, so
// the result must stop at kMax.
TEST(DetailProfit, CostsThousandthsOfMeasuredGoodsAndWholeUnitsOfOthers) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const struct {
    int64_t revenue, qty, cost;
    const char* sold_by;
    int64_t want;
  } kCases[] = {
      {3000, 1500, 1200, "piece", 1800},  // one whole unit of cost
      {3000, 1500, 1200, "box", 1800},    {3000, 1500, 1200, "weight", 1200},  // 1.5 kg of cost
      {3000, 900, 1200, "volume", 1920},   // 900 ml: 1080 of cost, not nothing
      {3000, 999, 1001, "weight", 2001},   // 999.999 truncated
      {0, -1500, 1000, "weight", 1500},    // returns net out below zero
      {kMax, 2000, -kMax, "piece", kMax},  // held to the range, not wrapped
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(detail_profit(c.revenue, c.qty, c.cost, c.sold_by), c.want)
        << c.sold_by << " " << c.qty;
  }
}

}  // namespace
}  // namespace zelmor::catalog
