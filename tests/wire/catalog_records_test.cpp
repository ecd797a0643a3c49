// Tests of the catalogue request records: field tables, defaults, nulls and the list body.
#include "wire/catalog_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "support/wire_records.h"

namespace zelmor::wire {
namespace {

using testing::decode_outcome;
using testing::field_names;
using testing::must_reach;

// Gathers what can be observed of a record's layout without building a valid body. The two error
// texts embed the record's name, and the array one its field count, so renaming a record or adding
// a field changes the expected rows.
struct Shape {
  std::string fields;
  // Zero-based positions in the field list. For ProductReq, {0, 1} picks out name and price_minor,
  // the two fields a body cannot leave out.
  std::vector<size_t> reach;
  std::string empty_array;  // what "[]" gives: names the array-length text
  std::string scalar;       // what "true" gives: names the type text
};

// Probes each type with the same two bodies: an array too short for a record with required fields,
// and a scalar that is neither array nor object.
template <typename T>
Shape shape_of() {
  // The order follows Shape's members, since aggregate initialisation goes by position. Swapping
  // the last two would still compile, as both are strings.
  return {field_names<T>(), must_reach<T>(), decode_outcome<T>("[]"), decode_outcome<T>("true")};
}

TEST(CatalogRecords, FieldTablesMatchTheirDeclaredShape) {
  struct Case {
    const char* name;
    Shape got;
    Shape want;
  };
  // Each field list is in array order, so moving a name here means that array bodies change
  // meaning too. ComponentIn and ComponentReq have identical fields but must report their own
  // names. The count in the text also switches between "elements" and "element" for one-field
  // records.
  const Case kCases[] = {
      {"ProductReq",
       shape_of<ProductReq>(),
       {"name price_minor category barcode emoji sold_by cost_minor reference "
        "initial_stock_milli is_package is_supply expires_ms expiry_qty_milli track_stock "
        "components presentacion_de compra_unidad compra_contenido_milli",
        {0, 1},
        "invalid length 0, expected struct ProductReq with 18 elements at line 1 column 2",
        "invalid type: boolean `true`, expected struct ProductReq at line 1 column 4"}},
      {"ComponentIn",
       shape_of<ComponentIn>(),
       {"component_variant_id qty_milli per_line",
        {0, 1},
        "invalid length 0, expected struct ComponentIn with 3 elements at line 1 column 2",
        "invalid type: boolean `true`, expected struct ComponentIn at line 1 column 4"}},
      {"ComponentReq",
       shape_of<ComponentReq>(),
       {"component_variant_id qty_milli per_line",
        {0, 1},
        "invalid length 0, expected struct ComponentReq with 3 elements at line 1 column 2",
        "invalid type: boolean `true`, expected struct ComponentReq at line 1 column 4"}},
      {"AssembleReq",
       shape_of<AssembleReq>(),
       {"qty disassemble",
        {0},
        "invalid length 0, expected struct AssembleReq with 2 elements at line 1 column 2",
        "invalid type: boolean `true`, expected struct AssembleReq at line 1 column 4"}},
      {"DiscontinueReq",
       shape_of<DiscontinueReq>(),
       {"discontinued",
        {0},
        "invalid length 0, expected struct DiscontinueReq with 1 element at line 1 column 2",
        "invalid type: boolean `true`, expected struct DiscontinueReq at line 1 column 4"}},
      {"CategoryReq",
       shape_of<CategoryReq>(),
       {"name",
        {0},
        "invalid length 0, expected struct CategoryReq with 1 element at line 1 column 2",
        "invalid type: boolean `true`, expected struct CategoryReq at line 1 column 4"}},
      {"ImportReq",
       shape_of<ImportReq>(),
       {"key",
        {0},
        "invalid length 0, expected struct ImportReq with 1 element at line 1 column 2",
        "invalid type: boolean `true`, expected struct ImportReq at line 1 column 4"}},
  };
  // The type name is streamed into each check because all rows share these four lines.
  for (const auto& c : kCases) {
    EXPECT_EQ(c.got.fields, c.want.fields) << c.name;
    EXPECT_EQ(c.got.reach, c.want.reach) << c.name;
    EXPECT_EQ(c.got.empty_array, c.want.empty_array) << c.name;
    EXPECT_EQ(c.got.scalar, c.want.scalar) << c.name;
  }
}

TEST(ProductReq, NameAndPriceAloneTakeEveryDefault) {
  // The same product as an object and as a two-element array. The array stops after the required
  // fields, so the other sixteen must come from defaults in both forms.
  for (std::string_view body : {R"({"name":"Jabón","price_minor":2500})", R"(["Jabón",2500])"}) {
    auto r = json::decode_json_body<ProductReq>(body);
    // ASSERT leaves the test on failure, which keeps the lines below from dereferencing a failed
    // result; the rendered error says why decoding failed.
    ASSERT_TRUE(r) << body << ": " << json::render_decode_error(r.error());
    EXPECT_EQ(r->name, "Jabón") << body;
    EXPECT_EQ(r->price_minor, 2500) << body;
    EXPECT_EQ(r->sold_by, "piece") << body;
    EXPECT_EQ(r->cost_minor, 0) << body;
    EXPECT_EQ(r->compra_contenido_milli, 0) << body;
    EXPECT_FALSE(r->is_package) << body;
    EXPECT_FALSE(r->is_supply) << body;
    // The one flag here whose default is true, so a plain value-initialised bool would not do.
    EXPECT_TRUE(r->track_stock) << body;
    EXPECT_FALSE(r->category || r->barcode || r->emoji || r->reference || r->initial_stock_milli ||
                 r->expires_ms || r->expiry_qty_milli || r->components || r->presentacion_de ||
                 r->compra_unidad)
        << body;
  }
}

TEST(ProductReq, EveryFieldReachesItsMember) {
  // The two raw strings join into one array with all 18 positions filled. Values differ from the
  // defaults, such as "weight" against "piece" and false for track_stock, so a field that was
  // skipped shows up. The nested component is itself in array form.
  auto r = json::decode_json_body<ProductReq>(
      R"(["Queso",12000,"Lácteos","750100","🧀","weight",9000,"Q-1",5000,true,true,)"
      R"(1700000000000,2500,false,[["v2",250,true]],"v9","caja",12000])");
  ASSERT_TRUE(r) << json::render_decode_error(r.error());
  EXPECT_EQ(*r->category, "Lácteos");
  EXPECT_EQ(*r->barcode, "750100");
  EXPECT_EQ(*r->emoji, "🧀");
  EXPECT_EQ(r->sold_by, "weight");
  EXPECT_EQ(r->cost_minor, 9000);
  EXPECT_EQ(*r->reference, "Q-1");
  EXPECT_EQ(*r->initial_stock_milli, 5000);
  EXPECT_TRUE(r->is_package);
  EXPECT_TRUE(r->is_supply);
  EXPECT_EQ(*r->expires_ms, 1700000000000);
  EXPECT_EQ(*r->expiry_qty_milli, 2500);
  EXPECT_FALSE(r->track_stock);
  ASSERT_TRUE(r->components);
  // The extra parentheses are needed: the preprocessor would otherwise split the macro arguments
  // at the commas inside the braces.
  EXPECT_EQ(*r->components, (std::vector<ComponentIn>{{"v2", 250, true}}));
  EXPECT_EQ(*r->presentacion_de, "v9");
  EXPECT_EQ(*r->compra_unidad, "caja");
  EXPECT_EQ(r->compra_contenido_milli, 12000);
}

TEST(ProductReq, NullsAndRefusals) {
  struct Case {
    const char* body;
    const char* want;
  };
  // Columns count bytes, not characters: ["Jabón"] has 9 characters, but ó takes two bytes in
  // UTF-8, so the closing bracket is column 10. Fields with a plain default may be absent but not
  // null, while an optional such as barcode accepts null and still counts as seen for the
  // duplicate check. In the last row `Name` is skipped as unknown, since keys match by exact case;
  // its integer would otherwise be refused.
  const Case kCases[] = {
      {R"(["Jabón"])",
       "invalid length 1, expected struct ProductReq with 18 elements at line 1 column 10"},
      {R"({"price_minor":1})", "missing field `name` at line 1 column 17"},
      {R"({"name":"a","price_minor":1,"sold_by":null})",
       "sold_by: invalid type: null, expected a string at line 1 column 42"},
      {R"({"name":"a","price_minor":1,"track_stock":null})",
       "track_stock: invalid type: null, expected a boolean at line 1 column 46"},
      {R"({"name":"a","price_minor":1,"cost_minor":null})",
       "cost_minor: invalid type: null, expected i64 at line 1 column 45"},
      {R"({"name":"a","price_minor":1,"barcode":null,"barcode":"x"})",
       "duplicate field `barcode` at line 1 column 52"},
      {R"({"name":"a","price_minor":1,"components":[{"component_variant_id":"v"}]})",
       "components[0]: missing field `qty_milli` at line 1 column 70"},
      {R"({"name":"a","price_minor":1.0})",
       "price_minor: invalid type: floating point `1.0`, expected i64 at line 1 column 29"},
      {R"({"name":"a","price_minor":1,"Name":5,"extra":{"x":[1,{"y":null}]}})", "ok"},
  };
  for (const auto& c : kCases) EXPECT_EQ(decode_outcome<ProductReq>(c.body), c.want) << c.body;
}

// An absent key and an explicit null both leave components unset, while [] gives a present, empty
// list. Code that reads the record can therefore tell "not given" from "given as none".
TEST(ProductReq, ComponentsNoneDiffersFromEmpty) {
  auto absent = json::decode_json_body<ProductReq>(R"({"name":"a","price_minor":1})");
  auto null =
      json::decode_json_body<ProductReq>(R"({"name":"a","price_minor":1,"components":null})");
  auto empty =
      json::decode_json_body<ProductReq>(R"({"name":"a","price_minor":1,"components":[]})");
  ASSERT_TRUE(absent && null && empty);
  EXPECT_FALSE(absent->components);
  EXPECT_FALSE(null->components);
  ASSERT_TRUE(empty->components);
  EXPECT_TRUE(empty->components->empty());

  // Empty text follows the same rule: it stays a present value and is not folded into unset.
  auto blank = json::decode_json_body<ProductReq>(R"({"name":"a","price_minor":1,"category":""})");
  ASSERT_TRUE(blank);
  ASSERT_TRUE(blank->category);
  EXPECT_EQ(*blank->category, "");

  // per_line is left out of the component, so the expected false comes from its default.
  auto one = json::decode_json_body<ProductReq>(
      R"({"name":"a","price_minor":1,"components":[{"component_variant_id":"v","qty_milli":2}]})");
  ASSERT_TRUE(one && one->components);
  EXPECT_EQ(*one->components, (std::vector<ComponentIn>{{"v", 2, false}}));
}

TEST(ComponentReqList, BodyMustBeAnArrayOfComponentReq) {
  struct Case {
    const char* body;
    const char* want;
  };
  // Error paths start with the zero-based list index, then use the form of the inner record:
  // [2][1] for an element of an array, [2].qty_milli for a key of an object. A lone object is
  // refused at column 0, before anything is consumed, rather than treated as a list of one.
  const Case kCases[] = {
      {"[]", "ok"},
      {R"([{"component_variant_id":"a","qty_milli":1},["b",2,true]])", "ok"},
      {R"({"component_variant_id":"a","qty_milli":1})",
       "invalid type: map, expected a sequence at line 1 column 0"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"([["a",1],["b",2],["c",true]])",
       "[2][1]: invalid type: boolean `true`, expected i64 at line 1 column 26"},
      {R"([["a",1],["b",2],{"component_variant_id":"c","qty_milli":"3"}])",
       "[2].qty_milli: invalid type: string \"3\", expected i64 at line 1 column 60"},
      {R"([{"component_variant_id":"a"}])", "[0]: missing field `qty_milli` at line 1 column 29"},
      {R"([5])", "[0]: invalid type: integer `5`, expected struct ComponentReq at line 1 column 2"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(decode_outcome<ComponentReqList>(c.body), c.want) << c.body;

  // Object and array elements may be mixed in one list, and they keep their order.
  auto r = json::decode_json_body<ComponentReqList>(
      R"([{"component_variant_id":"a","qty_milli":1},["b",2,true]])");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ComponentReqList{{"a", 1, false}, {"b", 2, true}}));
}

TEST(CatalogRecords, SmallBodies) {
  auto assemble = json::decode_json_body<AssembleReq>(R"({"qty":3})");
  ASSERT_TRUE(assemble);
  EXPECT_EQ(assemble->qty, 3);
  EXPECT_FALSE(assemble->disassemble);
  // Only qty is required; the error lands on the closing brace, column 20, once no more keys can
  // supply it.
  EXPECT_EQ(decode_outcome<AssembleReq>(R"({"disassemble":true})"),
            "missing field `qty` at line 1 column 20");

  auto category = json::decode_json_body<CategoryReq>(R"({"name":" Bebidas ","color":"red"})");
  ASSERT_TRUE(category);
  EXPECT_EQ(category->name, " Bebidas ");  // delivered untrimmed
  EXPECT_EQ(decode_outcome<CategoryReq>(R"({"name":"A","name":"B"})"),
            "duplicate field `name` at line 1 column 18");

  // Even a one-field record accepts the array form.
  auto discontinue = json::decode_json_body<DiscontinueReq>("[true]");
  ASSERT_TRUE(discontinue);
  EXPECT_TRUE(discontinue->discontinued);
  // The text "true" is not converted to a boolean; column 22 is its closing quote.
  EXPECT_EQ(decode_outcome<DiscontinueReq>(R"({"discontinued":"true"})"),
            "discontinued: invalid type: string \"true\", expected a boolean at line 1 column 22");

  auto import = json::decode_json_body<ImportReq>(R"({"key":"abarrotes"})");
  ASSERT_TRUE(import);
  EXPECT_EQ(import->key, "abarrotes");
}

}  // namespace
}  // namespace zelmor::wire
