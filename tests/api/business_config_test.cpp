/*
 * Checks the functions between a configuration request and its stored row, without a server or
 * database. normalize_config turns a decoded BizConfig into a BusinessConfigRow, whose lists and
 * objects are kept as JSON texts, and config_from_row turns a row back into the view a client
 * gets. On the way in, poor values are trimmed, clamped or dropped, while a blank business name
 * refuses the request. On the way out, a text that cannot be read gives way to a default.
 */
#include "api/business_config.h"

#include <gtest/gtest.h>

#include "json/record.h"

namespace zelmor::api {
namespace {

json::Value value_of(std::string_view text) { return json::parse_json(text).value(); }

// Starts from the two members the record needs and adds tail as further members, with a comma only
// when there is a tail.
wire::BizConfig request(std::string_view tail = "") {
  std::string body = std::string(R"({"business_name":"A","branch":"B")") +
                     (tail.empty() ? "" : ",") + std::string(tail) + "}";
  return json::decode_json_text<wire::BizConfig>(body).value();
}

TEST(BusinessConfig, UnitKeySlugs) {
  // Signs and blanks become underscores one for one and are then trimmed at the ends, so "__a
  // b__" keeps two in the middle. Lower-casing reaches accented letters, and a text of signs alone
  // leaves an empty key.
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"Medio Kilo", "medio_kilo"}, {"  Bolsa 1/2  ", "bolsa_1_2"},
      {"#Caja!", "caja"},           {"Café", "café"},
      {"__a  b__", "a__b"},         {"!!!", ""},
      {"ÑANDÚ", "ñandú"},           {"x²", "x²"},
  };
  for (const Case& c : kCases) EXPECT_EQ(unit_key_slug(c.in), c.want) << c.in;
}

TEST(BusinessConfig, CustomUnitsKeepTheFirstOfEachKey) {
  // The first unit has no key, so its label supplies medio_kilo; the second slugs to the same key
  // and is dropped. "kg" clashes with a built-in unit, and the last label is blank.
  std::vector<wire::UnitDef> units = {
      {"", "  Medio Kilo  "}, {"medio kilo", "Otro"}, {"kg", "Kilo"}, {"x", " "}};
  EXPECT_EQ(normalize_custom_units(units), R"([{"key":"medio_kilo","label":"Medio Kilo"}])");
  EXPECT_EQ(normalize_custom_units({{"", "#!"}}), std::nullopt);
  std::set<std::string> kept;
  // The label is cut to 30 characters, not refused. The empty set means that no key is taken yet.
  auto long_label = normalize_custom_unit({"tira", std::string(35, 'n') + "ñ"}, kept);
  ASSERT_TRUE(long_label);
  EXPECT_EQ(long_label->label, std::string(30, 'n'));
}

TEST(BusinessConfig, EnabledUnitsNameOnlyKnownUnits) {
  auto row = normalize_config(
      request(R"("custom_units":[{"key":"","label":"Medio Kilo"}],)"
              R"("enabled_units":["pieza","Pieza","medio_kilo","medio_kilo","litros"])"));
  ASSERT_TRUE(row);
  // Names must match exactly, so "Pieza" goes, while a repeated known name stays twice. medio_kilo
  // is known because the same request defines it.
  EXPECT_EQ(row->enabled_units, R"(["pieza","medio_kilo","medio_kilo"])");
  auto none = normalize_config(request(R"("enabled_units":["litros"," kg"])"));
  // " kg" is not trimmed, so nothing is left. That is stored as no value rather than an empty
  // list, and the view then shows the five defaults.
  EXPECT_EQ(none->enabled_units, std::nullopt);
  EXPECT_EQ(json::to_json(config_from_row(*none).enabled_units),
            R"(["pieza","kg","caja","bulto","bolsa"])");
}

TEST(BusinessConfig, FeaturesAlwaysHoldTheSixFlags) {
  const std::string defaults =
      R"({"costs":true,"expiry":false,"inventory":true,"packages":true,"promos":true,"supplies":true})";
  EXPECT_EQ(normalize_features(std::nullopt), defaults);
  EXPECT_EQ(normalize_features(value_of(R"("todo")")), defaults);
  // Only real booleans are taken over: the text "no" leaves inventory at its default of true, and
  // an unknown flag is not stored.
  EXPECT_EQ(
      normalize_features(value_of(R"({"expiry":true,"inventory":"no","septimo":false})")),
      R"({"costs":true,"expiry":true,"inventory":true,"packages":true,"promos":true,"supplies":true})");

  storage::BusinessConfigRow row;
  EXPECT_TRUE(feature_enabled(row, "inventory"));
  EXPECT_FALSE(feature_enabled(row, "expiry"));
  // An unknown flag reads as enabled, so a misspelt name does not switch anything off.
  EXPECT_TRUE(feature_enabled(row, "otra"));
  row.features = R"({"inventory":false})";
  EXPECT_FALSE(feature_enabled(row, "inventory"));
  row.features = "{no es json";
  EXPECT_TRUE(feature_enabled(row, "inventory"));
}

TEST(BusinessConfig, TicketLayoutKeepsCleanBlocks) {
  struct Case {
    const char* name;
    std::optional<std::string> in;
    std::optional<std::string> want;
  };
  // When neither list keeps a block, nothing is stored; otherwise both lists are written. A line
  // loses its value, "qr" is no known block, and ["space"] is a block given by position.
  const Case kCases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"not an object", "5", std::nullopt},
      {"empty header, footer a text", R"({"header":[],"footer":"x"})", std::nullopt},
      {"one line block", R"({"header":[{"t":"line","v":"x"}]})",
       R"({"footer":[],"header":[{"t":"line","v":null}]})"},
      {"mixed", R"({"footer":[{"t":"text","v":"Gracias"},{"t":"qr"},["space"]],"header":[5]})",
       R"({"footer":[{"t":"text","v":"Gracias"},{"t":"space","v":null}],"header":[]})"},
  };
  for (const Case& c : kCases) {
    std::optional<json::Value> v;
    if (c.in) v = value_of(*c.in);
    EXPECT_EQ(ticket_layout_json(v), c.want) << c.name;
  }
  std::string many = R"({"header":[)";
  // Puts in 31 blocks, of which the stored list may hold no more than kTicketBlocksPerList.
  for (int i = 0; i < 31; ++i) many += std::string(i ? "," : "") + R"({"t":"space"})";
  many += "]}";
  auto stored = ticket_layout_json(value_of(many));
  ASSERT_TRUE(stored);
  EXPECT_EQ(value_of(*stored).find("header")->as_array().size(), kTicketBlocksPerList);
}

TEST(BusinessConfig, PlainFieldsAreTrimmedClampedOrDropped) {
  const std::string prefix = "data:image/png;base64,";
  struct Case {
    const char* name;
    std::string tail;
    std::function<void(const storage::BusinessConfigRow&)> check;
  };
  // Upper-casing may lengthen a text, as ß becomes SS. The logo limit counts the prefix too, so
  // the padding is kLogoLimit minus its size; one more character drops the logo whole instead of
  // cutting it.
  const Case kCases[] = {
      {"blank branch", R"("branch":"  ")", [](auto& r) { EXPECT_EQ(r.branch, "Sucursal"); }},
      {"currency", R"("currency":" usd ")", [](auto& r) { EXPECT_EQ(r.currency, "USD"); }},
      {"empty currency", R"("currency":"")", [](auto& r) { EXPECT_EQ(r.currency, "MXN"); }},
      {"full case mapping", R"("currency":"straße")",
       [](auto& r) { EXPECT_EQ(r.currency, "STRASSE"); }},
      {"low tax", R"("tax_percent":-5)", [](auto& r) { EXPECT_EQ(r.tax_percent, 0); }},
      {"high tax", R"("tax_percent":250)", [](auto& r) { EXPECT_EQ(r.tax_percent, 100); }},
      {"blank phone", R"("phone":" \t")", [](auto& r) { EXPECT_EQ(r.phone, std::nullopt); }},
      {"colour", R"("brand_color":"#ABCDEF")",
       [](auto& r) { EXPECT_EQ(r.brand_color, "#abcdef"); }},
      {"short colour", R"("brand_color":"#abcd")",
       [](auto& r) { EXPECT_EQ(r.brand_color, std::nullopt); }},
      {"logo at the limit",
       R"("logo":")" + prefix + std::string(kLogoLimit - prefix.size(), 'A') + "\"",
       [](auto& r) { EXPECT_EQ(r.logo->size(), kLogoLimit); }},
      {"logo over the limit",
       R"("logo":")" + prefix + std::string(kLogoLimit - prefix.size() + 1, 'A') + "\"",
       [](auto& r) { EXPECT_EQ(r.logo, std::nullopt); }},
      {"logo prefix in capitals", R"("logo":"DATA:IMAGE/png;base64,AA")",
       [](auto& r) { EXPECT_EQ(r.logo, std::nullopt); }},
  };
  for (const Case& c : kCases) {
    std::string body = R"({"business_name":" A ",)" + c.tail + "}";
    // Position 1 is just after the opening brace. The branch is added unless the case brings its
    // own, which keeps the key from appearing twice.
    if (c.tail.find("\"branch\"") == std::string::npos) body.insert(1, R"("branch":"B",)");
    auto req = json::decode_json_text<wire::BizConfig>(body);
    ASSERT_TRUE(req) << c.name << ": " << req.error().message;
    auto row = normalize_config(*req);
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->business_name, "A") << c.name;
    SCOPED_TRACE(c.name);
    c.check(*row);
  }
  EXPECT_EQ(
      normalize_config(request()).value().features,
      R"({"costs":true,"expiry":false,"inventory":true,"packages":true,"promos":true,"supplies":true})");
  wire::BizConfig blank = request();
  // U+3000 is the ideographic space, so the trimming has to know more than ASCII blanks.
  blank.business_name = " \u3000";
  EXPECT_EQ(normalize_config(blank).error(),
            ApiError::bad_request("el nombre del negocio es obligatorio"));
}

TEST(BusinessConfig, UnreadableStoredTextsFallBack) {
  storage::BusinessConfigRow row;
  row.business_name = "A";
  row.branch = "B";
  row.currency = "MXN";
  row.enabled_units = "[]";
  row.ticket_layout = "{roto";
  row.features = "[1,2]";
  // This unit has no label, which makes the list unreadable as units. The view then shows the 15
  // built-in ones; with a label it shows 16.
  row.custom_units = R"([{"key":"tira"}])";
  wire::BizConfigView v = config_from_row(row);
  EXPECT_EQ(v.enabled_units.size(), 5u);
  EXPECT_FALSE(v.ticket_layout);
  EXPECT_EQ(v.features.as_object().size(), 6u);
  EXPECT_TRUE(v.custom_units.empty());
  EXPECT_EQ(v.units_catalog.size(), 15u);

  row.custom_units = R"([{"key":"tira","label":"Tira"}])";
  row.ticket_layout = R"({"footer":[],"header":[{"t":"space","v":null}]})";
  v = config_from_row(row);
  EXPECT_EQ(v.units_catalog.size(), 16u);
  EXPECT_EQ(json::to_json(*v.ticket_layout), *row.ticket_layout);
}

}  // namespace
}  // namespace zelmor::api
