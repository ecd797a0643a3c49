// A kit sold from its parts shows one figure on every screen and route: the whole kits (or,
// sold by weight or volume, the thousandths of one) that its parts taken per quantity make;
// and its own ledger, which no sale takes, is never adjusted or moved.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/clock.h"
#include "inventory/stock_server.h"
#include "storage/stock_store.h"

namespace zelmor::inventory {
namespace {

using testing::ClientResponse;
using testing::int_of;
using testing::text_of;

class KitStock : public ::testing::Test {
 protected:
  KitStock() { reader_ = server_.issue_key("stock:read"); }

  // One part of a kit: its own fields, its stock, and how much of it one kit takes.
  struct Part {
    std::string fields;  // extra members of the part's product
    int64_t stock;
    int64_t qty_milli;
    bool per_line = false;
  };

  // A kit with these parts, sold by `sold_by`; its variant id.
  std::string kit(const std::string& sold_by, const std::vector<Part>& parts,
                  const std::string& name = "Kit") {
    std::string components;
    int n = 0;
    for (const Part& p : parts) {
      const std::string part = server_.item("Parte " + std::to_string(++n), p.fields);
      if (p.stock != 0) server_.add_stock(part, p.stock);
      if (!components.empty()) components += ",";
      components += R"({"component_variant_id":")" + part + R"(","qty_milli":)" +
                    std::to_string(p.qty_milli) + (p.per_line ? R"(,"per_line":true})" : "}");
    }
    return server_.item(name,
                        R"(,"sold_by":")" + sold_by + R"(","components":[)" + components + "]");
  }

  // The kit's figure on the product list (the till's cards read it), the product sheet and
  // the outside stock query, in that order.
  std::vector<int64_t> figures(const std::string& kit) {
    std::vector<int64_t> out(3, -1);
    const json::Value list = server_.ok_json("GET", "/api/products");
    for (const json::Value& row : list.as_array()) {
      if (text_of(row, "variant_id") == kit) out[0] = int_of(row, "stock_milli");
    }
    const json::Value detail = server_.ok_json("GET", "/api/products/" + kit + "/detail");
    out[1] = int_of(detail, "stock_milli");
    ClientResponse ext =
        server_.call("GET", "/api/ext/stock?sku=" + text_of(detail, "sku"), std::nullopt, reader_);
    const json::Value items = *json::parse_json(ext.body).value().find("items");
    if (items.as_array().size() == 1) out[2] = int_of(items.as_array()[0], "on_hand_milli");
    return out;
  }

  api::TestClock clock_{testing::kNow};
  testing::StockServer server_;
  std::string reader_;
};

// What a kit's figure counts, part kind by part kind.
TEST_F(KitStock, TheFigureIsWhatThePartsTakenPerQuantityMake) {
  const std::string kSupply = R"(,"is_supply":true)";
  const std::string kUntracked = R"(,"track_stock":false)";
  const std::string kWeight = R"(,"sold_by":"weight")";
  struct Case {
    const char* name;
    std::string sold_by;
    std::vector<Part> parts;
    int64_t shown;
  };
  const Case cases[] = {
      {"per quantity: the scarcest part", "piece", {{"", 7000, 2000}, {"", 9000, 1000}}, 3000},
      {"per line: a bag out of stock sets nothing",
       "weight",
       {{kWeight, 1500, 500}, {kSupply, 0, 1000, true}},
       3000},
      {"a supply taken per quantity counts as any part",
       "piece",
       {{"", 5000, 1000}, {kSupply, 2000, 1000}},
       2000},
      {"a part that tracks no stock sets nothing",
       "piece",
       {{"", 4000, 1000}, {kUntracked, 0, 1000}},
       4000},
      {"by the piece: whole kits only", "piece", {{kWeight, 500, 333}}, 1000},
      {"by weight: thousandths of a kilogram", "weight", {{kWeight, 500, 333}}, 1501},
      {"a part below zero makes none", "piece", {{"", -2000, 1000}, {"", 9000, 1000}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string k = kit(c.sold_by, c.parts);
    EXPECT_EQ(figures(k), std::vector<int64_t>(3, c.shown));
  }
}

// The bagged mix sold from its parts: an outside sale takes the granola and a bag, and its
// answer, the list, the sheet and the outside query then show the same kilograms left.
TEST_F(KitStock, AnOutsideSaleOfAKitAnswersTheFigureTheScreensShow) {
  const std::string mix = kit(
      "weight", {{R"(,"sold_by":"weight")", 1500, 500}, {R"(,"is_supply":true)", 0, 1000, true}});
  const std::string writer = server_.issue_key("movement:write");
  const std::string sku =
      text_of(server_.ok_json("GET", "/api/products/" + mix + "/detail"), "sku");
  ClientResponse r =
      server_.call("POST", "/api/ext/movement",
                   R"({"op_id":"web-1","sku":")" + sku + R"(","delta_milli":-1000})", writer);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(int_of(*json::parse_json(r.body), "on_hand_milli_after"), 2000);
  EXPECT_EQ(figures(mix), std::vector<int64_t>(3, 2000));
}

// A write-off, a count and a transfer of such a kit are refused with a word on its parts, and
// write nothing; a package, whose stock is its own, is adjusted as any item.
TEST_F(KitStock, AKitsOwnStockIsNeitherAdjustedNorMoved) {
  const std::string mix = kit("weight", {{R"(,"sold_by":"weight")", 1500, 500}}, "Mezcla");
  const std::string away = "00000000-0063-7063-8063-636363636363";
  {
    auto db = server_.state().db.lock();
    ASSERT_TRUE(storage::insert_store(*db, {away, "Norte", std::nullopt, false},
                                      api::id_text(api::kTenantId), "h"));
  }
  const int64_t movements_before = server_.count("SELECT COUNT(*) FROM inventory_movement");
  const std::string adjust_text =
      "'Mezcla' es un kit: su stock es el de sus componentes; ajusta los componentes";
  const testing::Refusal adjustments[] = {
      {"a write-off", R"({"variant_id":")" + mix + R"(","delta_milli":-500,"reason":"merma"})",
       testing::CatalogServer::kAdmin, 400, adjust_text},
      {"a count upward", R"({"variant_id":")" + mix + R"(","delta_units":2,"reason":"conteo"})",
       testing::CatalogServer::kAdmin, 400, adjust_text},
  };
  server_.expect_refusals("POST", "/api/inventory/adjust", adjustments);
  const testing::Refusal transfers[] = {
      {"a transfer",
       R"({"from_id":")" + testing::kHomeStore + R"(","to_id":")" + away +
           R"(","items":[{"variant_id":")" + mix + R"(","qty_milli":1000}]})",
       testing::CatalogServer::kAdmin, 400,
       "'Mezcla' es un kit: su stock es el de sus componentes; traspasa los componentes"},
  };
  server_.expect_refusals("POST", "/api/transfers", transfers);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement"), movements_before);
  EXPECT_EQ(figures(mix), std::vector<int64_t>(3, 3000));

  const std::string tray = server_.item("Charola", R"(,"is_package":true,"components":[)"
                                                   R"({"component_variant_id":")" +
                                                       mix + R"(","qty_milli":1000}])");
  EXPECT_EQ(server_
                .call("POST", "/api/inventory/adjust",
                      R"({"variant_id":")" + tray + R"(","delta_units":2,"reason":"conteo"})")
                .status,
            200);
  EXPECT_EQ(figures(tray), std::vector<int64_t>(3, 2000));
}

// A bulk item sold in a presentation made from it and a cap (a kit of two parts, with a
// ledger of its own left from before) and packed in a box: the list marks the kit, and the
// parts' sheets show each holder's stock as the list does, the box holding its bulk and the
// kit holding none.
TEST_F(KitStock, TheSheetsRowsShowTheKitAsTheListDoes) {
  const std::string bulk = server_.item("Granola", R"(,"sold_by":"weight")");
  const std::string cap = server_.item("Tapa");
  server_.add_stock(bulk, 2000);
  server_.add_stock(cap, 3000);
  const auto part = [](const std::string& v, int64_t qty) {
    return R"({"component_variant_id":")" + v + R"(","qty_milli":)" + std::to_string(qty) + "}";
  };
  const std::string bag =
      server_.item("Bolsa 500 g", R"(,"presentacion_de":")" + bulk + R"(","components":[)" +
                                      part(bulk, 500) + "," + part(cap, 1000) + "]");
  const std::string box =
      server_.item("Caja", R"(,"is_package":true,"components":[)" + part(bulk, 1000) + "]");
  server_.add_stock(bag, 9000);
  server_.add_stock(box, 1000);

  struct Listed {
    int64_t stock_milli;
    bool from_parts;
  };
  std::map<std::string, Listed> listed;
  const json::Value list = server_.ok_json("GET", "/api/products");
  for (const json::Value& row : list.as_array()) {
    listed[text_of(row, "variant_id")] = {int_of(row, "stock_milli"),
                                          row.find("stock_from_parts")->as_bool()};
  }
  EXPECT_EQ(listed[bag].stock_milli, 3000);  // three caps make three bags
  EXPECT_TRUE(listed[bag].from_parts);
  EXPECT_FALSE(listed[box].from_parts);
  EXPECT_FALSE(listed[bulk].from_parts);

  struct Row {
    const char* name;
    std::string sheet, list, holder, stock_key, locked_key;
    int64_t locked;
  };
  const Row rows[] = {
      {"the bulk's presentation", bulk, "presentaciones", bag, "stock_milli", "granel_locked_milli",
       0},
      {"the bulk in the kit", bulk, "used_in", bag, "parent_stock_units", "locked_milli", 0},
      {"the bulk in the box", bulk, "used_in", box, "parent_stock_units", "locked_milli", 1000},
      {"the cap in the kit", cap, "used_in", bag, "parent_stock_units", "locked_milli", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const json::Value sheet = server_.ok_json("GET", "/api/products/" + r.sheet + "/detail");
    const json::Value* found = nullptr;
    for (const json::Value& e : sheet.find(r.list)->as_array()) {
      if (text_of(e, "variant_id") == r.holder) found = &e;
    }
    ASSERT_NE(found, nullptr);
    const int64_t shown = listed[r.holder].stock_milli;
    EXPECT_EQ(int_of(*found, r.stock_key), r.stock_key == "stock_milli" ? shown : shown / 1000);
    EXPECT_EQ(int_of(*found, r.locked_key), r.locked);
  }
  EXPECT_EQ(int_of(server_.ok_json("GET", "/api/products/" + bulk + "/detail"), "locked_milli"),
            1000);
}

}  // namespace
}  // namespace zelmor::inventory
