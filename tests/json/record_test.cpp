/*
 * Tests the declarative mapping between JSON and C++ structs in both directions. Each record
 * struct describes its fields in kJsonRecord, and that one list drives decoding from an object by
 * name, decoding from an array by position, and writing. decode_json_body reads a request body and
 * keeps the path to a failure; decode_json_text is stricter about the end of the input and drops
 * the path; to_json and Writer produce text. Errors are of kind syntax or data, and outcome prints
 * that kind before the message so that the tables can check both.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelmor::json {
namespace {

// Records shaped like the API's, declared as the wire layer declares them.
struct StoreReq {
  std::string name;
  std::optional<std::string> address;
  // required and defaulted set what absence means: without name decoding fails, while an absent
  // address keeps its initial nullopt.
  static constexpr auto kJsonRecord = record("StoreReq", required<&StoreReq::name>("name"),
                                             defaulted<&StoreReq::address>("address"));
};

struct CategoryReq {
  std::string name;
  static constexpr auto kJsonRecord = record("CategoryReq", required<&CategoryReq::name>("name"));
};

struct OpenShiftReq {
  int64_t fondo_minor = 0;
  static constexpr auto kJsonRecord =
      record("OpenShiftReq", required<&OpenShiftReq::fondo_minor>("fondo_minor"));
};

struct SaleItemReq {
  std::string variant_id;
  // Defaulted fields keep their member initializer when absent, so this 0 is the value a missing
  // qty takes.
  int64_t qty = 0;
  std::optional<int64_t> qty_milli;
  static constexpr auto kJsonRecord =
      record("SaleItemReq", required<&SaleItemReq::variant_id>("variant_id"),
             defaulted<&SaleItemReq::qty>("qty"), defaulted<&SaleItemReq::qty_milli>("qty_milli"));
};

struct PayReq {
  std::string method;
  int64_t amount_minor = 0;
  std::optional<std::string> reference;
  static constexpr auto kJsonRecord = record("PayReq", required<&PayReq::method>("method"),
                                             required<&PayReq::amount_minor>("amount_minor"),
                                             defaulted<&PayReq::reference>("reference"));
};

// Lists of records nest through the kJsonRecord of their element type, so a path can run from here
// into an item, as in items[0].qty_milli.
struct SaleReq {
  std::vector<SaleItemReq> items;
  int64_t cash_received_minor = 0;
  std::vector<PayReq> payments;
  int64_t discount_minor = 0;
  std::optional<std::string> customer_id;
  static constexpr auto kJsonRecord =
      record("SaleReq", required<&SaleReq::items>("items"),
             defaulted<&SaleReq::cash_received_minor>("cash_received_minor"),
             defaulted<&SaleReq::payments>("payments"),
             defaulted<&SaleReq::discount_minor>("discount_minor"),
             defaulted<&SaleReq::customer_id>("customer_id"));
};

// In the array form a field is found by its place in kJsonRecord, so the order there is part of
// the wire format. node_id and tenant_id can be left out of an object, but they stand before
// entity, so an array must fill their places: the shortest valid array has six elements, op_id to
// op.
struct ChangeIn {
  std::string op_id;
  std::string node_id;
  std::string tenant_id;
  std::string entity;
  std::string entity_id;
  std::string op;
  // Takes any JSON value; when absent it stays the null that a new Value holds.
  Value payload;
  std::string hlc;
  int64_t schema_version = 1;
  static constexpr auto kJsonRecord = record(
      "ChangeIn", required<&ChangeIn::op_id>("op_id"), defaulted<&ChangeIn::node_id>("node_id"),
      defaulted<&ChangeIn::tenant_id>("tenant_id"), required<&ChangeIn::entity>("entity"),
      required<&ChangeIn::entity_id>("entity_id"), required<&ChangeIn::op>("op"),
      defaulted<&ChangeIn::payload>("payload"), defaulted<&ChangeIn::hlc>("hlc"),
      defaulted<&ChangeIn::schema_version>("schema_version"));
};

struct PushReq {
  std::vector<ChangeIn> changes;
  static constexpr auto kJsonRecord = record("PushReq", required<&PushReq::changes>("changes"));
};

struct PromoReq {
  std::string name;
  std::string kind;
  std::optional<std::string> target_variant_id;
  std::optional<std::string> target_category;
  bool active = true;
  std::optional<int64_t> starts_ms;
  std::optional<int64_t> ends_ms;
  // Required, yet of any JSON type, which lets the nesting test put deep arrays here.
  Value config;
  static constexpr auto kJsonRecord =
      record("PromoReq", required<&PromoReq::name>("name"), required<&PromoReq::kind>("kind"),
             defaulted<&PromoReq::target_variant_id>("target_variant_id"),
             defaulted<&PromoReq::target_category>("target_category"),
             defaulted<&PromoReq::active>("active"), defaulted<&PromoReq::starts_ms>("starts_ms"),
             defaulted<&PromoReq::ends_ms>("ends_ms"), required<&PromoReq::config>("config"));
};

// Two defaulted fields stand between required ones, so a one-element array passes giro and branch
// before it fails at admin_name.
struct BootstrapReq {
  std::string business_name;
  std::optional<std::string> giro;
  std::optional<std::string> branch;
  std::string admin_name;
  std::string admin_pin;
  static constexpr auto kJsonRecord =
      record("BootstrapReq", required<&BootstrapReq::business_name>("business_name"),
             defaulted<&BootstrapReq::giro>("giro"), defaulted<&BootstrapReq::branch>("branch"),
             required<&BootstrapReq::admin_name>("admin_name"),
             required<&BootstrapReq::admin_pin>("admin_pin"));
};

// optional differs from defaulted in the array form: an object may leave these keys out, but an
// array must have an element for each, even if it is null.
struct FinAccountReq {
  std::string name;
  std::optional<std::string> kind;
  std::optional<int64_t> sort_order;
  std::optional<bool> is_active;
  static constexpr auto kJsonRecord = record(
      "FinAccountReq", required<&FinAccountReq::name>("name"),
      optional<&FinAccountReq::kind>("kind"), optional<&FinAccountReq::sort_order>("sort_order"),
      optional<&FinAccountReq::is_active>("is_active"));
};

struct ImportReq {
  std::string key;
  static constexpr auto kJsonRecord = record("ImportReq", required<&ImportReq::key>("key"));
};

struct ComponentReq {
  std::string component_variant_id;
  int64_t qty_milli = 0;
  bool per_line = false;
  static constexpr auto kJsonRecord =
      record("ComponentReq", required<&ComponentReq::component_variant_id>("component_variant_id"),
             required<&ComponentReq::qty_milli>("qty_milli"),
             defaulted<&ComponentReq::per_line>("per_line"));
};

struct ExtMovementReq {
  std::string op_id;
  std::optional<double> delta_units;
  static constexpr auto kJsonRecord =
      record("ExtMovementReq", required<&ExtMovementReq::op_id>("op_id"),
             optional<&ExtMovementReq::delta_units>("delta_units"));
};

// "ok", or "<kind> <rendered error>" with kind syntax or data.
template <typename T>
std::string outcome(std::string_view body) {
  auto r = decode_json_body<T>(body);
  if (r) return "ok";
  return std::string(r.error().kind == ErrorKind::kSyntax ? "syntax " : "data ") +
         render_decode_error(r.error());
}

struct Case {
  const char* body;
  const char* want;
};

TEST(Record, StoreExamplesGiveExactMessagesAndPositions) {
  const Case kCases[] = {
      {"", "syntax EOF while parsing a value at line 1 column 0"},
      {"{}", "data missing field `name` at line 1 column 2"},
      {"[]", "data invalid length 0, expected struct StoreReq with 2 elements at line 1 column 2"},
      {R"(["Centro","Calle 5","x"])", "syntax trailing characters at line 1 column 21"},
      {"null", "data invalid type: null, expected struct StoreReq at line 1 column 4"},
      {R"({"name":"Centro","address":5})",
       "data address: invalid type: integer `5`, expected a string at line 1 column 28"},
      {R"({"name":"Centro",})", "syntax trailing comma at line 1 column 18"},
      {R"({"name":"Centro"}{garbage)", "ok"},
      {R"({"name":"Centro","Name":1,"extra":{"a":[1,{"b":null}]}})", "ok"},
      {R"(["Centro"])", "ok"},
      {R"(["Centro",null])", "ok"},
      {R"({"name":null})", "data name: invalid type: null, expected a string at line 1 column 12"},
      {R"({"Name":"x"})", "data missing field `name` at line 1 column 12"},
      {"{\"na\\u006de\":\"x\"}", "ok"},
  };
  for (const auto& c : kCases) EXPECT_EQ(outcome<StoreReq>(c.body), c.want) << c.body;
}

TEST(Record, OtherRecordExamples) {
  // The duplicate is reported at the last byte before the colon: the second key ends at column 18,
  // and the two blanks in the next case move the error to 20.
  EXPECT_EQ(outcome<CategoryReq>(R"({"name":"A","name":"B"})"),
            "data duplicate field `name` at line 1 column 18");
  EXPECT_EQ(outcome<CategoryReq>(R"({"name":"A","name"  :"B"})"),
            "data duplicate field `name` at line 1 column 20");
  EXPECT_EQ(outcome<OpenShiftReq>(R"({"fondo_minor":1.5})"),
            "data fondo_minor: invalid type: floating point `1.5`, expected i64 at line 1 "
            "column 18");
  EXPECT_EQ(outcome<SaleReq>(R"({"items":[{"variant_id":"v","qty_milli":true}]})"),
            "data items[0].qty_milli: invalid type: boolean `true`, expected i64 at line 1 "
            "column 44");
  // The length in the text is the index of the first field that cannot be absent, not the number
  // of elements sent: one element was given, giro and branch take their defaults, and admin_name
  // at index 3 fails. Column 13 is the closing bracket.
  EXPECT_EQ(outcome<BootstrapReq>(R"(["Mi tienda"])"),
            "data invalid length 3, expected struct BootstrapReq with 5 elements at line 1 "
            "column 13");
  EXPECT_EQ(outcome<ImportReq>("[]"),
            "data invalid length 0, expected struct ImportReq with 1 element at line 1 column 2");
  // An optional without a default must be present in the array form, null allowed.
  EXPECT_EQ(outcome<FinAccountReq>(R"(["Caja"])"),
            "data invalid length 1, expected struct FinAccountReq with 4 elements at line 1 "
            "column 8");
  EXPECT_EQ(outcome<FinAccountReq>(R"({"name":"Caja"})"), "ok");
  EXPECT_EQ(outcome<FinAccountReq>(R"(["Caja",null,null,null])"), "ok");
}

TEST(Record, PushExamples) {
  // A number or literal of the wrong type is placed at its last byte, a container at the byte
  // before its opening bracket: in `{"changes": {}}` the inner brace is byte 13 and the error is
  // at 12. `?` ends the path when a failure inside a nested record belongs to no key, as with a
  // missing comma between members or a key that is not a string. An element in array form is named
  // by index, as in changes[0][5].
  const Case kCases[] = {
      {R"({"changes": []})", "ok"},
      {R"([[]])", "ok"},
      {"{}", "data missing field `changes` at line 1 column 2"},
      {"[]", "data invalid length 0, expected struct PushReq with 1 element at line 1 column 2"},
      {"[[], 1]", "syntax trailing characters at line 1 column 6"},
      {"[[], ]", "syntax trailing comma at line 1 column 6"},
      {"[[]", "syntax EOF while parsing a list at line 1 column 3"},
      {"[[], ", "syntax trailing characters at line 1 column 5"},
      {R"({"Changes": []})", "data missing field `changes` at line 1 column 15"},
      {R"({"changes": [], "changes": []})", "data duplicate field `changes` at line 1 column 25"},
      {R"({"changes": null})",
       "data changes: invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"changes": {}})",
       "data changes: invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"changes": [5]})",
       "data changes[0]: invalid type: integer `5`, expected struct ChangeIn at line 1 column 14"},
      {R"({"changes": [{"op_id": "x"}]})",
       "data changes[0]: missing field `entity` at line 1 column 27"},
      {R"({"changes": [{"op_id": 5}]})",
       "data changes[0].op_id: invalid type: integer `5`, expected a string at line 1 column 24"},
      {R"({"changes": [["x"]]})",
       "data changes[0]: invalid length 3, expected struct ChangeIn with 9 elements at line 1 "
       "column 18"},
      {"true", "data invalid type: boolean `true`, expected struct PushReq at line 1 column 4"},
      {R"({"changes": [{"op_id": "x", "entity": "e", "entity_id": "i", "op": "o", "hlc": null}]})",
       "data changes[0].hlc: invalid type: null, expected a string at line 1 column 83"},
      {R"({"changes": [["a", "", "", "e", "i", 5]]})",
       "data changes[0][5]: invalid type: integer `5`, expected a string at line 1 column 38"},
      {R"({"changes": [["a", "", "", "e", "i", "o"]]})", "ok"},
      {R"({"changes": [{"op_id": "a", "x": 1 "y": 2}]})",
       "syntax changes[0].?: expected `,` or `}` at line 1 column 36"},
      {R"({"changes": [{"op_id": "a", 7: 1}]})",
       "syntax changes[0].?: key must be a string at line 1 column 29"},
      {R"({"changes": [["a", "", "", "e", "i", "o"] {}]})",
       "syntax changes: expected `,` or `]` at line 1 column 43"},
      {R"({"changes": [{"op_id" "a"}]})",
       "syntax changes[0].op_id: expected `:` at line 1 column 23"},
      {R"({"changes": [{"op_id": "a", "x": [1, tru]}]})",
       "syntax changes[0].x: expected ident at line 1 column 41"},
      {R"({"changes": [{"op_id": "a", "x": [1, 2)",
       "syntax changes[0].x: EOF while parsing a list at line 1 column 38"},
      {R"({"changes")", "syntax changes: EOF while parsing an object at line 1 column 10"},
      {R"({"changes":)", "syntax changes: EOF while parsing a value at line 1 column 11"},
      {R"({"changes":[],)", "syntax EOF while parsing a value at line 1 column 14"},
      {R"({"changes":[])", "syntax EOF while parsing an object at line 1 column 13"},
      {"{\n  \"changes\": [\n    5\n  ]\n}",
       "data changes[0]: invalid type: integer `5`, expected struct ChangeIn at line 3 column 5"},
  };
  for (const auto& c : kCases) EXPECT_EQ(outcome<PushReq>(c.body), c.want) << c.body;
}

TEST(Record, ChangeDefaultsAndDocumentPayload) {
  // The first change uses the array form and the second the object form; one list may mix them.
  // seq is unknown and is skipped.
  auto r = decode_json_body<PushReq>(
      R"({"changes": [["a", "n", "t", "sale", "i", "upsert"], {"op_id": "b", "entity": "e",)"
      R"( "entity_id": "i", "op": "o", "payload": {"b": 1, "a": 2, "b": 3}, "seq": 9}]})");
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(r) << render_decode_error(r.error());
  ASSERT_EQ(r->changes.size(), 2u);
  const ChangeIn& first = r->changes[0];
  EXPECT_EQ(first.entity, "sale");
  // The six elements end at op, so payload, hlc and schema_version keep their initial values.
  EXPECT_TRUE(first.payload.is_null());
  EXPECT_EQ(first.hlc, "");
  EXPECT_EQ(first.schema_version, 1);
  // Inside a document a repeated key is no error, unlike a repeated record field: the last b wins,
  // and the keys come out sorted.
  EXPECT_EQ(to_json(r->changes[1].payload), R"({"a":2,"b":3})");
}

TEST(Record, IntegerFieldsAcceptOnlyIntegersInRange) {
  // Two texts mark the upper range. 9223372036854775808 still fits an unsigned 64-bit integer, so
  // only its value is wrong; 18446744073709551616 is already read as a float, so its type is
  // wrong. Floats are refused even when whole, as 5.0 and 1e2 show. In `1x` the number ends after
  // 1 and the x fails as a missing comma, once the field is done and so without its path. A number
  // cut off by the end of input reports EOF here, where skipping reports an invalid number.
  const Case kCases[] = {
      {R"({"fondo_minor":5})", "ok"},
      {R"({"fondo_minor":9223372036854775807})", "ok"},
      {R"({"fondo_minor":-9223372036854775808})", "ok"},
      {R"({"fondo_minor":9223372036854775808})",
       "data fondo_minor: invalid value: integer `9223372036854775808`, expected i64 at line 1 "
       "column 34"},
      {R"({"fondo_minor":18446744073709551615})",
       "data fondo_minor: invalid value: integer `18446744073709551615`, expected i64 at line 1 "
       "column 35"},
      {R"({"fondo_minor":18446744073709551616})",
       "data fondo_minor: invalid type: floating point `1.8446744073709552e19`, expected i64 at "
       "line 1 column 35"},
      {R"({"fondo_minor":-9223372036854775809})",
       "data fondo_minor: invalid type: floating point `-9.223372036854776e18`, expected i64 at "
       "line 1 column 35"},
      {R"({"fondo_minor":-0})",
       "data fondo_minor: invalid type: floating point `-0.0`, expected i64 at line 1 column 17"},
      {R"({"fondo_minor":5.0})",
       "data fondo_minor: invalid type: floating point `5.0`, expected i64 at line 1 column 18"},
      {R"({"fondo_minor":1e2})",
       "data fondo_minor: invalid type: floating point `100.0`, expected i64 at line 1 column 18"},
      {R"({"fondo_minor":1e20})",
       "data fondo_minor: invalid type: floating point `1e20`, expected i64 at line 1 column 19"},
      {R"({"fondo_minor":1.5e-7})",
       "data fondo_minor: invalid type: floating point `1.5e-7`, expected i64 at line 1 column "
       "21"},
      {R"({"fondo_minor":1e400})", "syntax fondo_minor: number out of range at line 1 column 20"},
      {R"({"fondo_minor":-1e400})", "syntax fondo_minor: number out of range at line 1 column 21"},
      {R"({"fondo_minor":1e-400})",
       "data fondo_minor: invalid type: floating point `0.0`, expected i64 at line 1 column 21"},
      {R"({"fondo_minor":"5"})",
       "data fondo_minor: invalid type: string \"5\", expected i64 at line 1 column 18"},
      {R"({"fondo_minor":[5]})",
       "data fondo_minor: invalid type: sequence, expected i64 at line 1 column 15"},
      {R"({"fondo_minor":01})", "syntax fondo_minor: invalid number at line 1 column 17"},
      {R"({"fondo_minor":-})", "syntax fondo_minor: invalid number at line 1 column 17"},
      {R"({"fondo_minor":-)", "syntax fondo_minor: EOF while parsing a value at line 1 column 16"},
      {R"({"fondo_minor":1.})", "syntax fondo_minor: invalid number at line 1 column 18"},
      {R"({"fondo_minor":1.)", "syntax fondo_minor: EOF while parsing a value at line 1 column 17"},
      {R"({"fondo_minor":1e})", "syntax fondo_minor: invalid number at line 1 column 18"},
      {R"({"fondo_minor":1x})", "syntax expected `,` or `}` at line 1 column 17"},
  };
  for (const auto& c : kCases) EXPECT_EQ(outcome<OpenShiftReq>(c.body), c.want) << c.body;
  auto r = decode_json_body<OpenShiftReq>(R"({"fondo_minor":-9223372036854775808})");
  ASSERT_TRUE(r);
  // -2^63 has no positive counterpart in int64_t, so a reader that stored the digits as a positive
  // int64_t and negated them afterwards would fail here.
  EXPECT_EQ(r->fondo_minor, INT64_MIN);
}

TEST(Record, FloatFieldTakesAnyNumber) {
  auto r = decode_json_body<ExtMovementReq>(R"({"op_id":"x","delta_units":3})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->delta_units, 3.0);
  EXPECT_EQ(outcome<ExtMovementReq>(R"({"op_id":"x","delta_units":"3"})"),
            "data delta_units: invalid type: string \"3\", expected f64 at line 1 column 30");
}

TEST(Record, NestingBudgetCountsTheBodyAsFirstLevel) {
  // Builds a body whose config holds depth nested arrays. The text before them is 35 bytes long,
  // which the expected column below relies on.
  auto promo = [](int depth) {
    return R"({"name":"n","kind":"tier","config":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  // The body object is level 1, so 126 arrays reach level 127, the deepest that passes; one more
  // makes 128 and fails.
  EXPECT_EQ(outcome<PromoReq>(promo(126)), "ok");
  std::string path = "config";
  // The failing bracket is the 127th. It stands inside 126 open arrays, at index 0 of each, hence
  // 126 index segments.
  for (int i = 0; i < 126; ++i) path += "[0]";
  EXPECT_EQ(
      outcome<PromoReq>(promo(127)),
      "syntax " + path + ": recursion limit exceeded at line 1 column " + std::to_string(35 + 127));
  // Three levels are used up before the payload: body object, changes array and change object. 3 +
  // 124 is 127 and passes; 3 + 125 is 128 and fails.
  auto push = [](int depth) {
    return R"({"changes": [{"op_id": "a", "entity": "e", "entity_id": "i", "op": "o", )"
           R"("payload": )" +
           std::string(depth, '[') + std::string(depth, ']') + "}]}";
  };
  EXPECT_EQ(outcome<PushReq>(push(124)), "ok");
  EXPECT_NE(outcome<PushReq>(push(125)).find("recursion limit exceeded"), std::string::npos);
}

TEST(Record, SkipsUnknownValuesOfAnyDepthWithoutRecursion) {
  // 1000 levels exceed the budget tested above, but the value of an unknown key is skipped, not
  // built, and the budget does not apply to it.
  std::string deep =
      R"({"name":"x","junk":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  EXPECT_EQ(outcome<StoreReq>(deep), "ok");
  // Two million open brackets under an unknown key: a syntax failure, not a crash.
  std::string huge = R"({"junk":)" + std::string(2'000'000, '[');
  EXPECT_EQ(outcome<StoreReq>(huge), "syntax junk: EOF while parsing a list at line 1 column " +
                                         std::to_string(huge.size()));
  // A skipped value is still checked for syntax, escapes included, and failures carry the unknown
  // key as their path. Its numbers are not checked for range, so 1e400 passes here although it
  // fails in a field that is read.
  const Case kCases[] = {
      // A comma right before the closing bracket, at any depth of the skipped value.
      {R"({"junk":[1,]})", "syntax junk: trailing comma at line 1 column 12"},
      {R"({"junk":{"a":1,}})", "syntax junk: trailing comma at line 1 column 16"},
      {R"({"junk":[{"a":[]},[1,2,],3]})", "syntax junk: trailing comma at line 1 column 24"},
      {"{\"junk\":[1,\n  ]}", "syntax junk: trailing comma at line 2 column 3"},
      // The other texts of skipped values stay as they are.
      {R"({"junk":[1,}})", "syntax junk: expected value at line 1 column 12"},
      {R"({"junk":{"a":1,]})", "syntax junk: key must be a string at line 1 column 16"},
      {R"({"junk":[,1]})", "syntax junk: expected value at line 1 column 10"},
      {R"({"junk":{"a" 1}})", "syntax junk: expected `:` at line 1 column 14"},
      {R"({"junk":[1 2]})", "syntax junk: expected `,` or `]` at line 1 column 12"},
      {R"({"junk":1e400,"name":"x"})", "ok"},
      {R"({"junk":"a\qb"})", "syntax junk: invalid escape at line 1 column 12"},
  };
  for (const auto& c : kCases) EXPECT_EQ(outcome<StoreReq>(c.body), c.want) << c.body;
}

TEST(Record, ListBodyOfRecords) {
  using List = std::vector<ComponentReq>;
  // The body may be a bare list. A container of the wrong type is placed before its opening
  // bracket, which for the first byte of the body means column 0.
  EXPECT_EQ(outcome<List>(R"({"component_variant_id":"a","qty_milli":1})"),
            "data invalid type: map, expected a sequence at line 1 column 0");
  // The path begins with an index, because the list itself has no name.
  EXPECT_EQ(outcome<List>(R"([["a",1],{"component_variant_id":"b","qty_milli":2},)"
                          R"({"component_variant_id":"c","qty_milli":"3"}])"),
            "data [2].qty_milli: invalid type: string \"3\", expected i64 at line 1 column 95");
  auto r =
      decode_json_body<List>(R"([["a",1000,true],{"component_variant_id":"b","qty_milli":2}])");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_TRUE((*r)[0].per_line);
  EXPECT_EQ((*r)[1].component_variant_id, "b");
}

TEST(Record, TextDecoderRefusesTrailingBytesAndDropsPaths) {
  // Only whitespace may follow the value here. The body decoder lets other bytes after an object
  // pass, as its garbage case shows.
  auto ok = decode_json_text<StoreReq>(" {\"name\":\"x\"}\n\t ");
  ASSERT_TRUE(ok);
  auto trailing = decode_json_text<StoreReq>(R"({"name":"x"} x)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(render_decode_error(trailing.error()), "trailing characters at line 1 column 14");
  // The same failure from decode_json_body would begin with the path `name`; this decoder leaves
  // it out.
  auto nested = decode_json_text<StoreReq>(R"({"name":5})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(render_decode_error(nested.error()),
            "invalid type: integer `5`, expected a string at line 1 column 9");
}

// Declared with field, which states no presence, and used below only for writing. Its members
// cover string, integer, boolean, optional, list and document values.
struct ProductView {
  std::string variant_id;
  std::optional<std::string> category;
  int64_t price_minor = 0;
  bool discontinued = false;
  std::optional<int64_t> seq_no;
  std::vector<std::string> tags;
  Value extra;
  int count = 0;
  static constexpr auto kJsonRecord = record(
      "ProductView", field<&ProductView::variant_id>("variant_id"),
      field<&ProductView::category>("category"), field<&ProductView::price_minor>("price_minor"),
      field<&ProductView::discontinued>("discontinued"), field<&ProductView::seq_no>("seq_no"),
      field<&ProductView::tags>("tags"), field<&ProductView::extra>("extra"),
      field<&ProductView::count>("count"));
};

TEST(Record, ViewsAreWrittenInDeclaredOrderWithNulls) {
  // The initializers go by position and must follow the member order of the struct. The document
  // is given with z first to show that its keys are written sorted, unlike record fields, which
  // keep the order of kJsonRecord.
  ProductView v{
      "v-1", std::nullopt, 1500, true, 7, {"a", "b\"c"}, Value::object({{"z", 1}, {"a", -2.5}}), 3};
  EXPECT_EQ(to_json(v),
            R"({"variant_id":"v-1","category":null,"price_minor":1500,"discontinued":true,)"
            R"("seq_no":7,"tags":["a","b\"c"],"extra":{"a":-2.5,"z":1},"count":3})");
  // The writer appends to out and sets the commas itself; out is complete JSON only after
  // end_object.
  std::string out;
  Writer w(out);
  w.begin_object();
  w.member("ok", true);
  w.member("status", "abierto");
  w.member("total_minor", int64_t{-5});
  w.member("views", std::vector<StoreReq>{{"A", "B"}});
  w.end_object();
  EXPECT_EQ(out, R"({"ok":true,"status":"abierto","total_minor":-5,)"
                 R"("views":[{"name":"A","address":"B"}]})");
  std::vector<StoreReq> stores = {{"A", std::nullopt}, {"B", "Calle 1"}};
  EXPECT_EQ(to_json(stores), R"([{"name":"A","address":null},{"name":"B","address":"Calle 1"}])");
}

TEST(Record, WrittenRecordsReadBack) {
  SaleReq s;
  // Braces fill the members in order: v1 has qty 2 and no qty_milli, v2 has qty 0 and qty_milli
  // 1500. Empty optionals are written as null, which the decoder must accept on the way back.
  s.items = {{"v1", 2, std::nullopt}, {"v2", 0, 1500}};
  s.payments = {{"cash", 100, std::nullopt}};
  s.customer_id = "c";
  auto back = decode_json_text<SaleReq>(to_json(s));
  ASSERT_TRUE(back);
  // Comparing the text covers each declared field without an equality operator on the records.
  EXPECT_EQ(to_json(*back), to_json(s));
}

// The declarations come first because kJsonRecord takes the two functions as template arguments,
// and their signatures in turn name Custom.
struct Custom;
bool read_upper(Reader& r, Custom& c);
void write_upper(Writer& w, const Custom& c);

// custom names no member, so the presence is given explicitly and the functions get the whole
// record.
struct Custom {
  std::string name;
  static constexpr auto kJsonRecord =
      record("Custom", custom<&read_upper, &write_upper>("name", Presence::kRequired));
};

bool read_upper(Reader& r, Custom& c) {
  if (!r.read_string(c.name)) return false;
  // std::toupper is undefined for negative values other than EOF, which bytes above 7F would be
  // where char is signed; hence the cast to unsigned char.
  for (char& ch : c.name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return true;
}
void write_upper(Writer& w, const Custom& c) { w.string(c.name); }

TEST(Record, CustomFieldsUseTheirOwnReader) {
  auto r = decode_json_body<Custom>(R"({"name":"abc"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "ABC");
  // Without a name key read_upper has nothing to read; the missing field error comes from
  // Presence::kRequired.
  EXPECT_EQ(outcome<Custom>("{}"), "data missing field `name` at line 1 column 2");
}

}  // namespace
}  // namespace zelmor::json
