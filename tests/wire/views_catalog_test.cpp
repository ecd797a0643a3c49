// The product list, component, category and product detail views as they are written.
#include "wire/views_catalog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "storage/ids.h"

namespace zelmor::wire {
namespace {

// Checks how stored catalogue rows become the views sent out, both as field values and as exact
// JSON text. A row goes in with figures that it does not hold itself, such as stock, component
// count and the expiry map, and the view adds derived ones: money text, margin, whole units and
// locked amounts. The product list has two writers, a view that is then serialised and a direct
// append to the text, and one test holds them equal. The two limits below drive the sums that must
// stop at the end of the range.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The tests copy this row and change what they need. Its item id and product id differ on purpose,
// so a lookup by the wrong one shows up.
storage::CatalogItemRow cola() {
  storage::CatalogItemRow row;
  row.id = "v-cola";
  row.product_id = "p-cola";
  row.sku = "P-0001";
  row.name = "Refresco de cola 600 ml";
  row.category = "Bebidas";
  row.barcode = "7501055300075";
  row.price_minor = 2000;
  row.emoji = "🥤";
  row.sold_by = "piece";
  row.cost_minor = 1500;
  row.seq_no = 12;
  row.expires_ms = 999;  // the item's own column; the list never shows it
  row.compra_unidad = "caja";
  row.compra_contenido_milli = 24000;
  return row;
}

// The figures are chosen to separate look-alike sources: 2999 thousandths give 2 whole units, the
// margin is 2000 - 1500 = 500, and the expiry is the map's 3000 rather than the row's 999. The
// last argument becomes stock_from_parts.
TEST(ProductView, WritesItsKeysInDeclaredOrder) {
  const ExpiryMap expiry = expiry_map(std::vector<storage::ExpiryRow>{{"p-cola", 3000}});
  EXPECT_EQ(json::to_json(product_view(cola(), 2999, 2, expiry, true, true)),
            R"({"variant_id":"v-cola","sku":"P-0001","name":"Refresco de cola 600 ml",)"
            R"("category":"Bebidas","barcode":"7501055300075","emoji":"🥤","sold_by":"piece",)"
            R"("price":"$20.00","price_minor":2000,"cost_minor":1500,"margin_minor":500,)"
            R"("stock_units":2,"stock_milli":2999,"components":2,"reference":null,)"
            R"("discontinued":false,"seq_no":12,"is_supply":false,"expires_ms":3000,)"
            R"("track_stock":true,"presentacion_de":null,"compra_unidad":"caja",)"
            R"("compra_contenido_milli":24000,"stock_from_parts":true})");
}

// Without the privilege both cost and margin are written as 0, so neither the cost nor a way to
// work it out from the price reaches the caller.
TEST(ProductView, CostAndMarginFollowThePrivilege) {
  struct Case {
    const char* name;
    int64_t price, cost;
    bool show;
    int64_t want_cost, want_margin;
  };
  // A margin may be negative. The last two would overflow in plain 64-bit arithmetic: the top
  // value minus -1 stays at the top, and the bottom value minus 1 stays at the bottom.
  const Case kCases[] = {
      {"cashier sees nothing", 2000, 1500, false, 0, 0},
      {"privileged sees margin", 2000, 1500, true, 1500, 500},
      {"cost above price", 1000, 1500, true, 1500, -500},
      {"margin stops at the top", kMax, -1, true, -1, kMax},
      {"margin stops at the bottom", kMin, 1, true, 1, kMin},
  };
  for (const auto& c : kCases) {
    storage::CatalogItemRow row = cola();
    row.price_minor = c.price;
    row.cost_minor = c.cost;
    const ProductView v = product_view(row, 0, 0, {}, c.show);
    EXPECT_EQ(v.cost_minor, c.want_cost) << c.name;
    EXPECT_EQ(v.margin_minor, c.want_margin) << c.name;
  }
}

// Units are the thousandths divided by 1000 with the fraction dropped, so -1500 gives -1 where
// rounding down would give -2, and -999 gives 0. The exact figure stays in stock_milli.
TEST(ProductView, StockUnitsTruncateTowardZero) {
  const int64_t kCases[][2] = {{-1500, -1}, {999, 0}, {-999, 0}, {2999, 2}, {0, 0}, {1000, 1}};
  for (const auto& c : kCases) {
    const ProductView v = product_view(cola(), c[0], 0, {}, false);
    EXPECT_EQ(v.stock_milli, c[0]);
    EXPECT_EQ(v.stock_units, c[1]) << c[0];
  }
}

// One map key equals the row's item id and the other belongs to another product, so neither may
// match. With no match the view has no expiry; the row's own 999 is not a fallback.
TEST(ProductView, ExpiryComesFromTheMapByProductIdNeverTheOwnColumn) {
  const ExpiryMap expiry =
      expiry_map(std::vector<storage::ExpiryRow>{{"p-other", 1}, {"v-cola", 2}});
  EXPECT_EQ(product_view(cola(), 0, 0, expiry, false).expires_ms, std::nullopt);
}

// A cached item: the stored row's fields with both ids as 16 bytes.
struct CachedItem {
  // product_view and append_product_row take this type as well as the stored row, so the member
  // names have to match those they read there. The braces zero the id bytes, which lets a test set
  // just one.
  storage::RecordId id{}, product_id{};
  std::string sku, name;
  std::optional<std::string> category, barcode, emoji;
  int64_t price_minor = 0;
  std::string sold_by = "piece";
  int64_t cost_minor = 0;
  std::optional<std::string> reference;
  bool discontinued = false;
  std::optional<int64_t> seq_no;
  bool is_package = false, is_supply = false;
  std::optional<int64_t> expires_ms;
  bool track_stock = true;
  std::optional<std::string> presentacion_de, compra_unidad;
  int64_t compra_contenido_milli = 0;
};

// The map is keyed by text, so the 16-byte product id has to be turned into the same text before
// the lookup finds 5000. Byte 0 becomes the first two hex digits of the written id. The kit flag
// is left out here and reads as false.
TEST(ProductView, CachedItemIdsAreWrittenAsLowerCaseText) {
  CachedItem item;
  item.id[0] = 0xAB;
  item.product_id[15] = 0xCD;
  item.sku = "S";
  item.name = "Agua";
  item.discontinued = true;
  item.is_supply = true;
  item.track_stock = false;
  const ExpiryMap expiry =
      expiry_map(std::vector<storage::ExpiryRow>{{base::id_text(item.product_id), 5000}});
  const ProductView v = product_view(item, -1500, 0, expiry, false);
  EXPECT_EQ(v.variant_id, "ab000000-0000-0000-0000-000000000000");
  EXPECT_EQ(v.expires_ms, 5000);
  EXPECT_EQ(json::to_json(v),
            R"({"variant_id":"ab000000-0000-0000-0000-000000000000","sku":"S","name":"Agua",)"
            R"("category":null,"barcode":null,"emoji":null,"sold_by":"piece","price":"$0.00",)"
            R"("price_minor":0,"cost_minor":0,"margin_minor":0,"stock_units":-1,)"
            R"("stock_milli":-1500,"components":0,"reference":null,"discontinued":true,)"
            R"("seq_no":null,"is_supply":true,"expires_ms":5000,"track_stock":false,)"
            R"("presentacion_de":null,"compra_unidad":null,"compra_contenido_milli":0,)"
            R"("stock_from_parts":false})");
}

// The row written straight into the list's text is the view's text, byte for byte, over
// items that reach every branch: both id forms, absent and present optionals, texts that need
// escaping, both privileges, money and figures at the ends of the range.
TEST(ProductRow, EqualsTheWrittenViewByteForByte) {
  CachedItem cached;
  cached.id[0] = 0xAB;
  cached.id[15] = 0x01;
  cached.product_id[15] = 0xCD;
  cached.sku = "S\"1\\";
  // The space after \x01 ends the hex escape. Without it the f of the next word would be taken as
  // another hex digit.
  cached.name = "Agua\n\t\x01 fría";
  // An empty text is present and must be written as "", not as null. The absent case is covered by
  // the category and barcode, which this item leaves unset.
  cached.emoji = "";
  cached.reference = "ref";
  cached.presentacion_de = "base";
  cached.discontinued = true;
  cached.seq_no = -3;
  storage::CatalogItemRow row = cola();
  struct Case {
    const char* name;
    int64_t price, cost, stock, components;
    std::optional<int64_t> expires;
    bool show;
  };
  // An expiry of 0 in the last case is a real value, distinct from the absent one in the second.
  // The two cases at the range ends also make the margin stop at the bottom and at the top.
  const Case kCases[] = {
      {"cashier", 2000, 1500, 2999, 2, 3000, false},
      {"privileged", 2000, 1500, -1500, 0, std::nullopt, true},
      {"negative price", -123456789, 5, 0, 1, 1, true},
      {"range ends", kMin, kMax, kMin, kMax, kMax, true},
      {"top price", kMax, kMin, kMax, 0, kMin, true},
      {"thousands", 100000000, 0, 999, 3, 0, false},
  };
  for (const Case& c : kCases) {
    cached.price_minor = row.price_minor = c.price;
    cached.cost_minor = row.cost_minor = c.cost;
    // The direct writer is handed the expiry itself while the view looks it up, so the map holds
    // the same value under both product ids. With no expiry the map stays empty and both must
    // write null.
    ExpiryMap expiry;
    if (c.expires) {
      expiry.emplace(base::id_text(cached.product_id), *c.expires);
      expiry.emplace(row.product_id, *c.expires);
    }
    for (bool use_row : {false, true}) {
      std::string direct;
      std::string viewed;
      // The cases with 0 components give false and the others true, so both values of the flag are
      // compared for each item type.
      const bool kit = c.components > 0;  // both ways of the kit flag
      if (use_row) {
        append_product_row(direct, row, c.stock, c.components, c.expires, c.show, kit);
        viewed = json::to_json(product_view(row, c.stock, c.components, expiry, c.show, kit));
      } else {
        append_product_row(direct, cached, c.stock, c.components, c.expires, c.show, kit);
        viewed = json::to_json(product_view(cached, c.stock, c.components, expiry, c.show, kit));
      }
      EXPECT_EQ(direct, viewed) << c.name << (use_row ? " (row)" : " (cached)");
    }
  }
}

TEST(ComponentView, WritesTheStoredRowFieldForField) {
  const std::vector<storage::ComponentRow> rows = {{"v-a", "Bolsa", "piece", 1000, true},
                                                   {"v-b", "(?)", "piece", 250, false}};
  // The second piece uses the delimiter x because its text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string early. Keys come in declared order here, unlike
  // in the detail views.
  EXPECT_EQ(json::to_json(component_views(rows)),
            R"([{"component_variant_id":"v-a","name":"Bolsa","sold_by":"piece",)"
            R"("qty_milli":1000,"per_line":true},)"
            R"x({"component_variant_id":"v-b","name":"(?)","sold_by":"piece",)x"
            R"("qty_milli":250,"per_line":false}])");
}

// The result follows the list of names, not the stored rows. Of two rows with the same name the
// first gives the id, so "Dulces" gets c-1. A name that differs in case or is only a prefix, like
// "dulces", is kept with a null id.
TEST(CategoryView, IdOnlyForAnExactlyEqualStoredName) {
  const std::vector<storage::CategoryRow> rows = {
      {"c-1", "Dulces"}, {"c-2", "Dulces"}, {"c-3", "dulces2"}};
  const std::vector<std::string> names = {"", "Bebidas", "Dulces", "dulces"};
  EXPECT_EQ(json::to_json(json::Value(build_category_views(names, rows))),
            R"([{"id":null,"name":""},{"id":null,"name":"Bebidas"},)"
            R"({"id":"c-1","name":"Dulces"},{"id":null,"name":"dulces"}])");
}

// These views are JSON values rather than records, and their keys are written in byte order
// whatever the order of the row's fields. The component's id key is variant_id here, but
// component_variant_id in the list above.
TEST(DetailViews, LotMovementAndComponentKeysInByteOrder) {
  EXPECT_EQ(json::to_json(detail_lot_view({"l-1", 750, 86400000, 1000, "alta"})),
            R"({"created_ms":1000,"expires_ms":86400000,"id":"l-1","qty_milli":750,)"
            R"("source":"alta"})");
  EXPECT_EQ(json::to_json(detail_movement_view({1700000000000, -1500, "sale"})),
            R"({"created_ms":1700000000000,"delta_milli":-1500,"reason":"sale"})");
  EXPECT_EQ(json::to_json(detail_component_view({"v-a", "Azúcar", "weight", 250, false})),
            R"({"name":"Azúcar","per_line":false,"qty_milli":250,"sold_by":"weight",)"
            R"("variant_id":"v-a"})");
}

// Only whole parent units lock stock: 2500 thousandths are 2 units, and 2 x 250 = 500. The total
// is passed by reference and grows with each call, so the caller sets it to zero before the first
// parent.
TEST(DetailParentView, LocksWholeParentUnitsAndAddsToTheTotal) {
  int64_t total = 0;
  const storage::ComponentParentRow kit{"v-kit", "p-kit", "Despensa", std::nullopt, 250};
  EXPECT_EQ(json::to_json(detail_parent_view(kit, 2500, total)),
            R"({"emoji":null,"locked_milli":500,"name":"Despensa","parent_stock_units":2,)"
            R"("qty_milli":250,"variant_id":"v-kit"})");
  EXPECT_EQ(total, 500);
  const json::Value second = detail_parent_view(kit, 2999, total);
  EXPECT_EQ(total, 1000);
  EXPECT_EQ(second.find("parent_stock_units")->get_i64(), 2);

  // Negative parent stock gives a negative lock, -1 x 250 = -250, which lowers the running total
  // from 1000 to 750.
  const json::Value negative = detail_parent_view({"v", "p", "N", "🎁", 250}, -1500, total);
  EXPECT_EQ(negative.find("locked_milli")->get_i64(), -250);
  EXPECT_EQ(negative.find("emoji")->as_string(), "🎁");
  EXPECT_EQ(total, 750);

  // Starting one below the top makes both steps overflow: the product 5 x kMax and then its
  // addition to the total. Each must stop at kMax instead of wrapping.
  int64_t big = kMax - 1;
  const json::Value huge = detail_parent_view({"v", "p", "H", std::nullopt, kMax}, 5000, big);
  EXPECT_EQ(huge.find("locked_milli")->get_i64(), kMax);
  EXPECT_EQ(big, kMax);
}

// The first component whose id matches exactly decides the amount, so 500 wins over the later 700,
// and no match gives 0.
TEST(DetailProductView, GranelFromTheFirstComponentNamingTheBaseItem) {
  const std::vector<storage::ComponentRow> comps = {{"v-bolsa", "Bolsa", "piece", 1000, true},
                                                    {"v-frijol", "Frijol", "weight", 500, false},
                                                    {"v-frijol", "Frijol", "weight", 700, false}};
  EXPECT_EQ(granel_per_unit_milli(comps, "v-frijol"), 500);
  EXPECT_EQ(granel_per_unit_milli(comps, "V-FRIJOL"), 0);
  EXPECT_EQ(granel_per_unit_milli({}, "v-frijol"), 0);

  storage::CatalogItemRow bag;
  bag.id = "v-bag";
  bag.name = "Frijol 500 g";
  bag.price_minor = 2500;
  bag.cost_minor = 1800;
  bag.sold_by = "piece";
  bag.is_package = true;
  // 3999 thousandths are 3 whole bags, and 3 x 500 = 1500 is locked. The 999 left over locks
  // nothing.
  EXPECT_EQ(json::to_json(detail_product_view(bag, 3999, 500)),
            R"({"cost_minor":1800,"emoji":null,"granel_locked_milli":1500,)"
            R"("granel_por_unidad_milli":500,"is_package":true,"name":"Frijol 500 g",)"
            R"("price_minor":2500,"sold_by":"piece","stock_milli":3999,"stock_units":3,)"
            R"("variant_id":"v-bag"})");
  // An amount of 0 per unit still writes both granel keys, as 0, so a reader finds them whether or
  // not the item is tied to a base item.
  const json::Value without = detail_product_view(bag, 3999, 0);
  EXPECT_EQ(without.find("granel_locked_milli")->get_i64(), 0);
  EXPECT_EQ(without.find("granel_por_unidad_milli")->get_i64(), 0);
}

}  // namespace
}  // namespace zelmor::wire
