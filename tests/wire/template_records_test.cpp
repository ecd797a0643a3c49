// Tests of the catalogue template records and of the built-in template files.
#include "wire/template_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "support/wire_records.h"

namespace zelmor::wire {
namespace {

using testing::field_names;
using testing::must_reach;
using testing::text_outcome;

// Checks that catalogue template JSON decodes into CatalogProduct and GiroCatalog records, and
// that bad input is refused with an exact message and position. The first tests pin the field
// tables and the rules for a single product; the later ones pass whole texts through
// decode_giro_catalog, starting from the sample below, which is copied and edited to make broken
// variants. The last test reads the real template files from the source tree and asks more of them
// than the decoder does.
const char kTemplate[] =
    "{\n"
    "  \"key\": \"demo\",\n"
    "  \"label\": \"Demostración\",\n"
    "  \"emoji\": \"🛒\",\n"
    "  \"desc\": \"Una prueba.\",\n"
    "  \"products\": [\n"
    "    {\"name\": \"Arroz\", \"category\": \"Granos\", \"price_minor\": 3200, \"sold_by\": "
    "\"weight\", \"emoji\": \"🍚\"},\n"
    "    {\"name\": \"Bolsa\", \"category\": \"Empaque\", \"price_minor\": 50, \"sold_by\": "
    "\"piece\", \"emoji\": \"🛍️\", \"is_supply\": true},\n"
    "    {\"name\": \"Copias\", \"category\": null, \"price_minor\": 100, \"sold_by\": \"caja\", "
    "\"emoji\": null, \"track_stock\": false}\n"
    "  ]\n"
    "}\n";

// Field order matters because a record can also be read from a JSON array by position. must_reach
// lists the indexes that input has to supply: only name (0) for a product, all five for a
// catalogue.
TEST(TemplateRecords, FieldTablesMatchTheirDeclaredShape) {
  EXPECT_EQ(field_names<CatalogProduct>(),
            "name category price_minor sold_by emoji is_supply track_stock");
  EXPECT_EQ(must_reach<CatalogProduct>(), (std::vector<size_t>{0}));
  EXPECT_EQ(field_names<GiroCatalog>(), "key label emoji desc products");
  EXPECT_EQ(must_reach<GiroCatalog>(), (std::vector<size_t>{0, 1, 2, 3, 4}));

  struct Case {
    std::string got;
    const char* want;
  };
  // The length messages count every field, so an empty product array is told 7 although one
  // element would do. The column is that of the last character read: the four-element array is 17
  // characters long and fails at column 17.
  const Case kCases[] = {
      {text_outcome<CatalogProduct>("[]"),
       "invalid length 0, expected struct CatalogProduct with 7 elements at line 1 column 2"},
      {text_outcome<CatalogProduct>("\"x\""),
       "invalid type: string \"x\", expected struct CatalogProduct at line 1 column 3"},
      {text_outcome<GiroCatalog>(R"(["k","l","e","d"])"),
       "invalid length 4, expected struct GiroCatalog with 5 elements at line 1 column 17"},
      {text_outcome<GiroCatalog>("false"),
       "invalid type: boolean `false`, expected struct GiroCatalog at line 1 column 5"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.got, c.want);
}

// The object and the array form must give the same defaults: price 0, sold by "piece", not a
// supply, stock tracked. An array may stop after any prefix that covers the required fields, here
// just the name.
TEST(CatalogProduct, AbsentKeysTakeTheirDefaults) {
  for (std::string_view text : {R"({"name":"Pan"})", R"(["Pan"])"}) {
    auto r = json::decode_json_text<CatalogProduct>(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, (CatalogProduct{"Pan", std::nullopt, 0, "piece", std::nullopt, false, true}))
        << text;
  }
  auto full =
      json::decode_json_text<CatalogProduct>(R"(["Pan","Básicos",250,"box","🥖",true,false])");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (CatalogProduct{"Pan", "Básicos", 250, "box", "🥖", true, false}));
}

// A default covers an absent key, not a null one: price_minor may be left out, yet null for it is
// a type error. Only the two optional fields accept null.
TEST(CatalogProduct, OnlyCategoryAndEmojiTakeNull) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Key matching is case sensitive, so "Name" is skipped as unknown and name is found missing at
  // the closing brace, column 12. A duplicate is reported at the end of the second key, column 18,
  // before its value is read.
  const Case kCases[] = {
      {R"({"name":"a","category":null,"emoji":null})", "ok"},
      {R"({"name":"a","price_minor":12.5})",
       "invalid type: floating point `12.5`, expected i64 at line 1 column 30"},
      {R"({"name":"a","category":7})",
       "invalid type: integer `7`, expected a string at line 1 column 24"},
      {R"({"name":"a","price_minor":null})",
       "invalid type: null, expected i64 at line 1 column 30"},
      {R"({"name":"a","sold_by":null})",
       "invalid type: null, expected a string at line 1 column 26"},
      {R"({"name":"a","is_supply":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 30"},
      {R"({"name":"a","track_stock":null})",
       "invalid type: null, expected a boolean at line 1 column 30"},
      {R"({"Name":"a"})", "missing field `name` at line 1 column 12"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
  };
  for (const auto& c : kCases) EXPECT_EQ(text_outcome<CatalogProduct>(c.text), c.want) << c.text;
}

TEST(GiroCatalog, WholeFileDecodesOrFails) {
  auto r = decode_giro_catalog(kTemplate);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(r) << json::render_decode_error(r.error());
  EXPECT_EQ(r->key, "demo");
  EXPECT_EQ(r->label, "Demostración");
  EXPECT_EQ(r->emoji, "🛒");
  EXPECT_EQ(r->desc, "Una prueba.");
  ASSERT_EQ(r->products.size(), 3u);
  EXPECT_EQ(r->products[0], (CatalogProduct{"Arroz", "Granos", 3200, "weight", "🍚", false, true}));
  EXPECT_TRUE(r->products[1].is_supply);
  EXPECT_EQ(r->products[2],
            (CatalogProduct{"Copias", std::nullopt, 100, "caja", std::nullopt, false, false}));

  const std::string base = kTemplate;
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  std::string no_desc = base;
  // Removes the whole desc line, comma and line break included, so the text stays valid JSON and
  // only the missing field can fail.
  no_desc.erase(no_desc.find("  \"desc\""), std::string("  \"desc\": \"Una prueba.\",\n").size());
  std::string bad_price = base;
  // The first "3200" is the price of Arroz. One bad product must fail the whole catalogue, not
  // just drop that entry.
  bad_price.replace(bad_price.find("3200"), 4, "32.5");
  // Only whitespace may follow the closing brace. The unknown-key case drops the sample's own
  // brace with substr(1) and puts a nested value in front, which the reader has to skip whole. In
  // the array form the products are arrays too.
  const Case kCases[] = {
      {"line breaks after", base + "\n\r\n  \t", true},
      {"unknown key", "{\"x\":[[[{}]]]," + base.substr(1), true},
      {"no desc", no_desc, false},
      {"second value after", base + "{}", false},
      {"text after", base + "x", false},
      {"fractional price", bad_price, false},
      {"products not a list", R"({"key":"k","label":"l","emoji":"e","desc":"d","products":{}})",
       false},
      {"array form", R"(["k","l","e","d",[["Pan"]]])", true},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(decode_giro_catalog(c.text).has_value(), c.reads) << c.name;

  auto trailing = decode_giro_catalog(base + "{}");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters");
  auto missing = decode_giro_catalog(no_desc);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `desc`");
}

TEST(GiroCatalog, BuiltInFilesDecode) {
  const std::filesystem::path dir = std::filesystem::path(ZELMOR_SOURCE_DIR) / "ui" / "catalogs";
  struct Case {
    const char* key;
    size_t count;
  };
  // Each key is both the file name and the key expected inside the file. The counts are exact, so
  // adding or removing a product in a template means changing its number here.
  const Case kCases[] = {
      {"abarrotes", 41}, {"dulceria", 35}, {"esencias", 33}, {"ferreteria", 40}, {"papeleria", 36}};
  for (const auto& c : kCases) {
    std::ifstream in(dir / (std::string(c.key) + ".json"), std::ios::binary);
    // A failed ASSERT leaves the test function, so the files after the first unreadable one are
    // not checked.
    ASSERT_TRUE(in) << c.key;
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto r = decode_giro_catalog(bytes.str());
    ASSERT_TRUE(r) << c.key << ": " << json::render_decode_error(r.error());
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(r->products.size(), c.count) << c.key;
    // The decoder would accept a product with no category, no emoji and price 0; the built-in
    // files must supply all three.
    for (const CatalogProduct& p : r->products) {
      EXPECT_TRUE(p.category && !p.category->empty() && p.emoji) << c.key << " " << p.name;
      EXPECT_GT(p.price_minor, 0) << c.key << " " << p.name;
    }
  }
}

}  // namespace
}  // namespace zelmor::wire
