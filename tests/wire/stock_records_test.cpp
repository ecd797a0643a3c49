// Tests of the stock, store and external-key request records: field tables, defaults, nulls,
// short arrays and the exact refusals.
#include "wire/stock_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/body.h"
#include "json/reader.h"
#include "support/wire_records.h"

namespace zelmor::wire {
namespace {

using testing::answer_outcome;
using testing::decoded;
using testing::field_names;
using testing::must_reach;

// Wraps the text for a body that parses as JSON but does not match the record, such as a missing
// field or a wrong type.
std::string data_answer(std::string_view message) {
  return "422 Failed to deserialize the JSON body into the target type: " + std::string(message);
}
// Wraps the text for a body refused by the JSON parser. An array with more elements than the
// record has fields belongs here too, because the extra element counts as trailing characters.
std::string syntax_answer(std::string_view message) {
  return "400 Failed to parse the request body as JSON: " + std::string(message);
}

// The outside view of one record. `fields` fixes names and order, `reach` the positions an array
// may not leave out, and the two texts fix the struct name and the element count.
struct Shape {
  std::string fields;
  std::vector<size_t> reach;
  std::string empty_array;  // names the array-length text
  std::string scalar;       // names the type text
};

// Builds the observed side of a table row from the record type alone, so a new record needs one
// row and no code of its own.
template <typename T>
Shape shape_of() {
  // The scalar probe is the three-byte JSON string `"x"`, which no record accepts in place of an
  // object or array.
  return {field_names<T>(), must_reach<T>(), answer_outcome<T>("[]"), answer_outcome<T>("\"x\"")};
}

// Builds the expected side of a row. It must stay in step with the probes in `shape_of`: the
// quoted `x` appears in the text below and ends at column 3, as `[]` ends at column 2.
Shape want_shape(std::string fields, std::vector<size_t> reach, std::string_view name,
                 std::string_view count) {
  return {std::move(fields), std::move(reach),
          data_answer("invalid length 0, expected struct " + std::string(name) + " with " +
                      std::string(count) + " at line 1 column 2"),
          data_answer("invalid type: string \"x\", expected struct " + std::string(name) +
                      " at line 1 column 3")};
}

// `reach` differs from the list of required fields. A position outside it may be left off an
// array; a position inside it must be present even when the field itself is optional and may be
// sent as null.
TEST(StockRecords, FieldTablesMatchTheirDeclaredShape) {
  struct Case {
    const char* name;
    Shape got;
    Shape want;
  };
  // AdjustReq reaches 0 and 3, so its units, milli and expiry positions can be missing.
  // ExtMovementReq reaches 0 to 4: `sku` through `delta_units` may be none, yet an array has to
  // carry all four, and `reference` alone may be left off.
  const Case kCases[] = {
      {"AdjustReq", shape_of<AdjustReq>(),
       want_shape("variant_id delta_units delta_milli reason expires_ms", {0, 3}, "AdjustReq",
                  "5 elements")},
      {"StoreReq", shape_of<StoreReq>(), want_shape("name address", {0}, "StoreReq", "2 elements")},
      {"CurrentStoreReq", shape_of<CurrentStoreReq>(),
       want_shape("id", {0}, "CurrentStoreReq", "1 element")},
      {"TransferReq", shape_of<TransferReq>(),
       want_shape("from_id to_id items", {0, 1, 2}, "TransferReq", "3 elements")},
      {"TransferItemReq", shape_of<TransferItemReq>(),
       want_shape("variant_id qty_milli", {0, 1}, "TransferItemReq", "2 elements")},
      {"CreateApiKeyReq", shape_of<CreateApiKeyReq>(),
       want_shape("label scopes", {0}, "CreateApiKeyReq", "2 elements")},
      {"ExtMovementReq", shape_of<ExtMovementReq>(),
       want_shape("op_id sku barcode delta_milli delta_units reference", {0, 1, 2, 3, 4},
                  "ExtMovementReq", "6 elements")},
  };
  // Comparing part by part keeps a failure readable: it names the record and prints the one string
  // or list that differs.
  for (const auto& c : kCases) {
    EXPECT_EQ(c.got.fields, c.want.fields) << c.name;
    EXPECT_EQ(c.got.reach, c.want.reach) << c.name;
    EXPECT_EQ(c.got.empty_array, c.want.empty_array) << c.name;
    EXPECT_EQ(c.got.scalar, c.want.scalar) << c.name;
  }
}

// Whole answers are compared, so a change of wording or a column off by one fails just as a wrong
// status does.
TEST(StockRecords, RefusalsCarryPathMessageAndPosition) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // The length in an array refusal is the first position that had to be present and was not, which
  // can exceed the number of elements sent. `["v"]` has one element, but positions 1 and 2 of
  // AdjustReq have defaults, so reading goes on to `reason` at 3 and reports length 3. `["o"]`
  // fails at once at position 1 and reports length 1. A key counts as seen even when its value was
  // null, so a second `delta_milli` is a duplicate. Keys match by exact case: `Variant_id` is
  // unknown and leaves `variant_id` missing.
  const Case kCases[] = {
      // The store body's worked examples, answers included.
      {"empty store body", answer_outcome<StoreReq>(""),
       syntax_answer("EOF while parsing a value at line 1 column 0")},
      {"store object without name", answer_outcome<StoreReq>("{}"),
       data_answer("missing field `name` at line 1 column 2")},
      {"store array too long", answer_outcome<StoreReq>(R"(["Centro","Calle 5","x"])"),
       syntax_answer("trailing characters at line 1 column 21")},
      {"store null", answer_outcome<StoreReq>("null"),
       data_answer("invalid type: null, expected struct StoreReq at line 1 column 4")},
      {"store address a number", answer_outcome<StoreReq>(R"({"name":"Centro","address":5})"),
       data_answer("address: invalid type: integer `5`, expected a string at line 1 column 28")},
      {"store trailing comma", answer_outcome<StoreReq>(R"({"name":"Centro",})"),
       syntax_answer("trailing comma at line 1 column 18")},
      // AdjustReq: required fields in declared order, the default that refuses null.
      {"adjust without reason",
       answer_outcome<AdjustReq>(R"({"variant_id": "v", "delta_units": 1, "delta_milli": 5})"),
       data_answer("missing field `reason` at line 1 column 55")},
      {"adjust without variant and reason", answer_outcome<AdjustReq>(R"({"delta_units": 1})"),
       data_answer("missing field `variant_id` at line 1 column 18")},
      {"adjust units a fraction",
       answer_outcome<AdjustReq>(R"({"variant_id": "v", "delta_units": 1.5, "reason": "x"})"),
       data_answer(
           "delta_units: invalid type: floating point `1.5`, expected i64 at line 1 column 38")},
      {"adjust units null",
       answer_outcome<AdjustReq>(R"({"variant_id": "v", "delta_units": null, "reason": "x"})"),
       data_answer("delta_units: invalid type: null, expected i64 at line 1 column 39")},
      {"adjust array of the variant only", answer_outcome<AdjustReq>(R"(["v"])"),
       data_answer(
           "invalid length 3, expected struct AdjustReq with 5 elements at line 1 column 5")},
      {"adjust repeated delta_milli after null",
       answer_outcome<AdjustReq>(
           R"({"variant_id": "v", "delta_milli": null, "reason": "x", "delta_milli": 500})"),
       data_answer("duplicate field `delta_milli` at line 1 column 69")},
      {"adjust key in another case",
       answer_outcome<AdjustReq>(R"({"Variant_id": "v", "reason": "x"})"),
       data_answer("missing field `variant_id` at line 1 column 34")},
      {"current store id a number", answer_outcome<CurrentStoreReq>(R"({"id": 5})"),
       data_answer("id: invalid type: integer `5`, expected a string at line 1 column 8")},
      // TransferReq: the list refuses null; an element's failure names its index.
      {"transfer items null",
       answer_outcome<TransferReq>(R"({"from_id": "a", "to_id": "b", "items": null})"),
       data_answer("items: invalid type: null, expected a sequence at line 1 column 44")},
      {"transfer third element without quantity",
       answer_outcome<TransferReq>(
           R"({"from_id": "a", "to_id": "b", "items": [["v", 1], {"variant_id": "w", "qty_milli": 2}, {"variant_id": "x"}]})"),
       data_answer("items[2]: missing field `qty_milli` at line 1 column 107")},
      {"transfer element a number",
       answer_outcome<TransferReq>(R"({"from_id": "a", "to_id": "b", "items": [7]})"),
       data_answer("items[0]: invalid type: integer `7`, expected struct TransferItemReq at line 1 "
                   "column 42")},
      {"transfer element array short",
       answer_outcome<TransferReq>(R"({"from_id": "a", "to_id": "b", "items": [["v"]]})"),
       data_answer(
           "items[0]: invalid length 1, expected struct TransferItemReq with 2 elements at line "
           "1 column 46")},
      // ExtMovementReq: integers only for delta_milli; four leading options in the array form.
      {"ext delta_milli written 2.0",
       answer_outcome<ExtMovementReq>(R"({"op_id": "o", "delta_milli": 2.0})"),
       data_answer(
           "delta_milli: invalid type: floating point `2.0`, expected i64 at line 1 column 33")},
      {"ext array of four", answer_outcome<ExtMovementReq>(R"(["o", null, "750100", null])"),
       data_answer(
           "invalid length 4, expected struct ExtMovementReq with 6 elements at line 1 column "
           "27")},
      {"ext array of one", answer_outcome<ExtMovementReq>(R"(["o"])"),
       data_answer(
           "invalid length 1, expected struct ExtMovementReq with 6 elements at line 1 column "
           "5")},
      {"ext reference a number",
       answer_outcome<ExtMovementReq>(R"({"op_id": "o", "delta_milli": 1, "reference": 9})"),
       data_answer("reference: invalid type: integer `9`, expected a string at line 1 column 47")},
      {"ext delta_units a string",
       answer_outcome<ExtMovementReq>(R"({"op_id": "o", "delta_units": "1"})"),
       data_answer("delta_units: invalid type: string \"1\", expected f64 at line 1 column 33")},
  };
  // Each expected text stands beside its body in the table, so the case name is enough to find
  // both.
  for (const auto& c : kCases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Two kinds of left-out field meet here: `delta_units` falls back to 0 and refuses null, while
// `delta_milli` and `expires_ms` become none and accept it.
TEST(AdjustReq, AbsentFieldsTakeTheirDefaults) {
  // An adjustment with no amount at all is still a readable record: zero units and no milli value.
  // Telling 0 sent from 0 by default is not possible afterwards.
  const AdjustReq want_count{"v", 0, std::nullopt, "conteo", std::nullopt};
  EXPECT_EQ(decoded<AdjustReq>(R"({"variant_id": "v", "reason": "conteo"})"), want_count);
  // Four elements suffice because `reason` at index 3 is the last position to reach; the expiry at
  // index 4 becomes none.
  EXPECT_EQ(decoded<AdjustReq>(R"(["v", 0, 500, "x"])"),
            (AdjustReq{"v", 0, 500, "x", std::nullopt}));
  // Null is allowed at index 2 but would be refused at index 1, which is why the units are written
  // out here.
  EXPECT_EQ(decoded<AdjustReq>(R"(["v", 2, null, "x", 1700000000000])"),
            (AdjustReq{"v", 2, std::nullopt, "x", 1700000000000}));
  // Object keys may come in any order, and an empty `reason` satisfies the required field:
  // presence is checked, not content.
  EXPECT_EQ(decoded<AdjustReq>(R"({"reason": "", "delta_units": 2, "variant_id": "v"})"),
            (AdjustReq{"v", 2, std::nullopt, "", std::nullopt}));
}

// Decoding neither trims nor rejects blank text, so a name of three spaces arrives as three
// spaces.
TEST(StoreReq, TextsAreKeptAsSent) {
  EXPECT_EQ(decoded<StoreReq>(R"({"name": "   "})"), (StoreReq{"   ", std::nullopt}));
  // A null address gives the same none as the absent address in the check above.
  EXPECT_EQ(decoded<StoreReq>(R"({"name": "Centro", "address": null})"),
            (StoreReq{"Centro", std::nullopt}));
  // The array form keeps the outer spaces as the object form does.
  EXPECT_EQ(decoded<StoreReq>(R"(["Centro", " Calle 5 "])"), (StoreReq{"Centro", " Calle 5 "}));
}

// The form is chosen element by element, so one list may mix arrays and objects, and the outer
// record may take either form too.
TEST(TransferReq, ElementsReadInEitherFormAndInOrder) {
  // The two items have different ids and quantities, so a swapped order or a mismatched pair would
  // show in the comparison.
  const TransferReq want{"a", "b", {{"v", 250}, {"w", 1}}};
  // The second element also gives its keys in reverse, which must not pair the quantity 1 with the
  // wrong field.
  EXPECT_EQ(
      decoded<TransferReq>(
          R"({"from_id": "a", "to_id": "b", "items": [["v", 250], {"qty_milli": 1, "variant_id": "w"}]})"),
      want);
  // The forms are exchanged at each level: the outer record is now an array, the first item an
  // object and the second an array.
  EXPECT_EQ(
      decoded<TransferReq>(R"(["a", "b", [{"variant_id": "v", "qty_milli": 250}, ["w", 1]]])"),
      want);
  // An empty list is a valid sequence, unlike null, and equal source and destination ids are read
  // as sent.
  EXPECT_EQ(decoded<TransferReq>(R"({"from_id": "a", "to_id": "a", "items": []})"),
            (TransferReq{"a", "a", {}}));
}

// `scopes` is a single optional text, not a list, and it lies past the positions an array must
// reach.
TEST(CreateApiKeyReq, ScopesLeftOutAreNone) {
  const CreateApiKeyReq want{"Báscula", std::nullopt};
  // The label holds a letter outside ASCII, so these checks also show that its UTF-8 bytes come
  // through unchanged.
  EXPECT_EQ(decoded<CreateApiKeyReq>(R"({"label": "Báscula"})"), want);
  // One element is enough here, whereas a shift or finance record with trailing optionals needs
  // explicit nulls.
  EXPECT_EQ(decoded<CreateApiKeyReq>(R"(["Báscula"])"), want);
  EXPECT_EQ(decoded<CreateApiKeyReq>(R"({"label": "k", "scopes": "stock:read"})").scopes,
            "stock:read");
}

// `delta_units` is a floating-point field and takes integers as well, in contrast to
// `delta_milli`, which refuses even `2.0`.
TEST(ExtMovementReq, UnitsTakeAnyNumberAndReferenceIsOnlyChecked) {
  EXPECT_EQ(decoded<ExtMovementReq>(R"({"op_id": "o", "delta_units": 2})").delta_units, 2.0);
  // The exponent is applied on reading: -1.5e1 gives -15.0, a value a double holds exactly, so
  // plain equality is fine.
  EXPECT_EQ(decoded<ExtMovementReq>(R"({"op_id": "o", "delta_units": -1.5e1})").delta_units, -15.0);
  // Five elements reach index 4, the last position required. `reference` at index 5 is left off
  // and becomes none.
  EXPECT_EQ(decoded<ExtMovementReq>(R"(["o", null, "750100", null, 1.5])"),
            (ExtMovementReq{"o", std::nullopt, "750100", std::nullopt, 1.5, std::nullopt}));
  // The baseline for the comparison below; its `op_id` keeps the outer spaces.
  const ExtMovementReq plain = decoded<ExtMovementReq>(R"({"op_id": " o ", "sku": "A1"})");
  EXPECT_EQ(plain,
            (ExtMovementReq{" o ", "A1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // The unknown key `note` comes first and holds a nested array and object. Its whole value has to
  // be passed over for the following keys to be read correctly.
  ExtMovementReq noted = decoded<ExtMovementReq>(
      R"({"note": [1, {"x": 2}], "op_id": " o ", "sku": "A1", "reference": "F-1"})");
  EXPECT_EQ(noted.reference, "F-1");
  // Clearing the one field that should differ lets the whole records be compared, which shows that
  // neither the skipped key nor the reference touched another field.
  noted.reference.reset();
  EXPECT_EQ(noted, plain);
}

}  // namespace
}  // namespace zelmor::wire
