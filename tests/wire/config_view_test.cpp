#include "wire/config_view.h"

#include <gtest/gtest.h>

namespace zelmor::wire {
namespace {

// Fifteen built-in units take indexes 0 to 14, so two custom ones land at 15 and 16 in the order
// given, making 17. Keys are case-sensitive.
TEST(ConfigView, UnitsCatalogIsBuiltInsThenCustomUnits) {
  std::vector<UnitDef> all = units_catalog({{"medio_kilo", "Medio Kilo"}, {"tira", "Tira"}});
  ASSERT_EQ(all.size(), 17u);
  EXPECT_EQ(all[0], (UnitDef{"pieza", "Pieza"}));
  EXPECT_EQ(all[14], (UnitDef{"metro", "Metro"}));
  EXPECT_EQ(all[15].key, "medio_kilo");
  EXPECT_EQ(all[16].key, "tira");
  EXPECT_TRUE(is_builtin_unit("ml"));
  EXPECT_FALSE(is_builtin_unit("ML"));
}

// The text is compared whole, so moving a member changes the result. Unset optionals are written
// as null and empty lists as [], never left out. units_catalog stays empty here because writing
// the view does not fill it; the list comes from units_catalog().
TEST(ConfigView, WritesEveryKeyInDeclaredOrder) {
  BizConfigView v;
  v.business_name = "A";
  v.branch = "B";
  v.currency = "MXN";
  v.tax_percent = 16;
  v.enabled_units = {"pieza"};
  v.features = json::Value::object({{"inventory", true}});
  EXPECT_EQ(json::to_json(v),
            R"({"business_name":"A","branch":"B","address":null,"phone":null,"rfc":null,)"
            R"("ticket_footer":null,"currency":"MXN","tax_percent":16,"giro":null,)"
            R"("brand_color":null,"enabled_units":["pieza"],"auto_number":false,)"
            R"("ticket_layout":null,"features":{"inventory":true},"custom_units":[],"logo":null,)"
            R"("units_catalog":[]})");
}

}  // namespace
}  // namespace zelmor::wire
