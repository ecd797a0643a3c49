// Tests of the sale, return, promotion and customer request records.
#include "wire/sale_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/body.h"
#include "json/reader.h"
#include "support/wire_records.h"

namespace zelmor::wire {
namespace {

using testing::decode_outcome;
using testing::field_names;
using testing::must_reach;

// Holds what one request record looks like from outside: field names in order, the indexes of the
// fields that must be present, and the messages for an empty array and for null. The same type
// serves for the measured and the expected side.
struct Shape {
  std::string fields;
  std::vector<size_t> reach;
  std::string empty_array;
  std::string scalar;
};

template <typename T>
Shape shape_of() {
  // Both messages come from running the decoder, so the test covers the reader's behaviour as well
  // as the field table.
  return {field_names<T>(), must_reach<T>(), decode_outcome<T>("[]"), decode_outcome<T>("null")};
}

TEST(SaleRecords, FieldTablesMatchTheirDeclaredShape) {
  struct Case {
    const char* name;
    Shape got;
    Shape want;
  };
  // The indexes mark fields without a default. PromoReq expects 0, 1 and 7, that is name, kind and
  // config; since config is the last of eight fields, an array body for it can never be cut short.
  // SaleReq needs just index 0, so an array holding nothing but the items is enough.
  const Case kCases[] = {
      {"SaleReq",
       shape_of<SaleReq>(),
       {"items cash_received_minor payments discount_minor customer_id idempotency_key "
       "require_shift",
        {0},
        "invalid length 0, expected struct SaleReq with 7 elements at line 1 column 2",
        "invalid type: null, expected struct SaleReq at line 1 column 4"}},
      {"SaleItemReq",
       shape_of<SaleItemReq>(),
       {"variant_id qty qty_milli",
        {0},
        "invalid length 0, expected struct SaleItemReq with 3 elements at line 1 column 2",
        "invalid type: null, expected struct SaleItemReq at line 1 column 4"}},
      {"PayReq",
       shape_of<PayReq>(),
       {"method amount_minor reference",
        {0, 1},
        "invalid length 0, expected struct PayReq with 3 elements at line 1 column 2",
        "invalid type: null, expected struct PayReq at line 1 column 4"}},
      {"ReturnReq",
       shape_of<ReturnReq>(),
       {"sale_id",
        {0},
        "invalid length 0, expected struct ReturnReq with 1 element at line 1 column 2",
        "invalid type: null, expected struct ReturnReq at line 1 column 4"}},
      {"PromoReq",
       shape_of<PromoReq>(),
       {"name kind target_variant_id target_category active starts_ms ends_ms config",
        {0, 1, 7},
        "invalid length 0, expected struct PromoReq with 8 elements at line 1 column 2",
        "invalid type: null, expected struct PromoReq at line 1 column 4"}},
      {"NewCustomerReq",
       shape_of<NewCustomerReq>(),
       {"name phone notes",
        {0},
        "invalid length 0, expected struct NewCustomerReq with 3 elements at line 1 column 2",
        "invalid type: null, expected struct NewCustomerReq at line 1 column 4"}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.got.fields, c.want.fields) << c.name;
    EXPECT_EQ(c.got.reach, c.want.reach) << c.name;
    EXPECT_EQ(c.got.empty_array, c.want.empty_array) << c.name;
    EXPECT_EQ(c.got.scalar, c.want.scalar) << c.name;
  }
}

TEST(SaleReq, ItemsAloneTakeEveryDefault) {
  // In the array body the outer brackets are the request, the next the items list and the inner
  // ones a single item, whose first field is variant_id.
  for (std::string_view body : {R"({"items":[{"variant_id":"v"}]})", R"([[["v"]]])"}) {
    auto r = json::decode_json_body<SaleReq>(body);
    ASSERT_TRUE(r) << body << ": " << json::render_decode_error(r.error());
    // An item without quantities gets qty 0 and no qty_milli, so code that uses the record can
    // tell an absent qty_milli from a zero one.
    EXPECT_EQ(r->items, (std::vector<SaleItemReq>{{"v", 0, std::nullopt}})) << body;
    EXPECT_EQ(r->cash_received_minor, 0) << body;
    EXPECT_TRUE(r->payments.empty()) << body;
    EXPECT_EQ(r->discount_minor, 0) << body;
    EXPECT_FALSE(r->customer_id) << body;
    EXPECT_FALSE(r->idempotency_key) << body;
    EXPECT_FALSE(r->require_shift) << body;
  }
}

TEST(SaleReq, FullBodyReachesEveryMember) {
  // The keys are out of declared order on purpose, and the payments list mixes an object with an
  // array element. Item b sends both quantities: decoding keeps 2 and 500 side by side and does
  // not choose between them.
  auto r = json::decode_json_body<SaleReq>(
      R"({"customer_id":"c1","discount_minor":500,"items":[{"variant_id":"a","qty":2},)"
      R"({"variant_id":"b","qty":2,"qty_milli":500}],"cash_received_minor":10000,)"
      R"("payments":[{"method":"card","amount_minor":3000,"reference":"T-9"},["cash",100,null]],)"
      R"("idempotency_key":"k-1","require_shift":true})");
  ASSERT_TRUE(r) << json::render_decode_error(r.error());
  EXPECT_TRUE(r->require_shift);
  EXPECT_EQ(r->items, (std::vector<SaleItemReq>{{"a", 2, std::nullopt}, {"b", 2, 500}}));
  EXPECT_EQ(r->cash_received_minor, 10000);
  // A null reference in the array form reads the same as one that was never sent.
  EXPECT_EQ(r->payments, (std::vector<PayReq>{{"card", 3000, "T-9"}, {"cash", 100, std::nullopt}}));
  EXPECT_EQ(r->discount_minor, 500);
  EXPECT_EQ(r->customer_id, "c1");
  EXPECT_EQ(r->idempotency_key, "k-1");
}

TEST(SaleReq, Refusals) {
  struct Case {
    const char* body;
    const char* want;
  };
  // An empty items list decodes, since the field must be present but need not hold anything. A
  // wrong value is reported with its full path, such as items[0].qty, while a missing key is
  // reported at the record that lacks it, payments[0], and at the column of its closing brace.
  // 9223372036854775808 is one above the i64 maximum, so it is called an invalid value and not an
  // invalid type.
  const Case kCases[] = {
      {R"({"items":[]})", "ok"},
      {R"({})", "missing field `items` at line 1 column 2"},
      {R"({"items":[],"payments":null})",
       "payments: invalid type: null, expected a sequence at line 1 column 27"},
      {R"({"items":[{"variant_id":"v","qty_milli":true}]})",
       "items[0].qty_milli: invalid type: boolean `true`, expected i64 at line 1 column 44"},
      {R"({"items":[{"variant_id":"v","qty":"2"}]})",
       "items[0].qty: invalid type: string \"2\", expected i64 at line 1 column 37"},
      {R"({"items":[],"payments":[{"method":"cash"}]})",
       "payments[0]: missing field `amount_minor` at line 1 column 41"},
      {R"({"items":[],"discount_minor":9223372036854775808})",
       "discount_minor: invalid value: integer `9223372036854775808`, expected i64 at line 1 "
       "column 48"},
      {R"({"items":[{"qty":1}]})", "items[0]: missing field `variant_id` at line 1 column 19"},
      {R"({"items":[],"items":[]})", "duplicate field `items` at line 1 column 19"},
  };
  for (const auto& c : kCases) EXPECT_EQ(decode_outcome<SaleReq>(c.body), c.want) << c.body;
}

TEST(PromoReq, DefaultsConfigAndRefusals) {
  auto r = json::decode_json_body<PromoReq>(
      R"({"name":"2x","kind":"bundle","target_variant_id":"v","config":{"qty":1,"qty":2}})");
  ASSERT_TRUE(r) << json::render_decode_error(r.error());
  // An omitted active means true, unlike the other optional fields, which stay empty.
  EXPECT_TRUE(r->active);
  EXPECT_FALSE(r->target_category || r->starts_ms || r->ends_ms);
  EXPECT_EQ(json::to_json(r->config), R"({"qty":2})");  // a repeated key inside keeps the last

  auto null_config = json::decode_json_body<PromoReq>(R"(["n","tier",null,null,true,1,2,null])");
  ASSERT_TRUE(null_config) << json::render_decode_error(null_config.error());
  // A null config counts as present, so the required field is satisfied and the null is kept for
  // later code to judge.
  EXPECT_TRUE(null_config->config.is_null());
  EXPECT_EQ(null_config->starts_ms, 1);
  EXPECT_EQ(null_config->ends_ms, 2);

  struct Case {
    const char* body;
    const char* want;
  };
  // Missing fields are reported one at a time in declared order: {"config":{}} lacks both name and
  // kind, but just name is mentioned. A repeated config key in the body is refused, although a
  // repeated key inside the config value is not. Leaving active out gives its default, but sending
  // null for it is an error.
  const Case kCases[] = {
      {R"({"name":"n","kind":"tier"})", "missing field `config` at line 1 column 26"},
      {R"({"config":{}})", "missing field `name` at line 1 column 13"},
      {R"({"name":"n","config":{}})", "missing field `kind` at line 1 column 24"},
      {R"(["n","tier",null,null,true,null,null])",
       "invalid length 7, expected struct PromoReq with 8 elements at line 1 column 37"},
      {R"({"name":"n","kind":"tier","active":null,"config":{}})",
       "active: invalid type: null, expected a boolean at line 1 column 39"},
      {R"({"name":"n","kind":"tier","config":{},"config":{}})",
       "duplicate field `config` at line 1 column 46"},
  };
  for (const auto& c : kCases) EXPECT_EQ(decode_outcome<PromoReq>(c.body), c.want) << c.body;
}

TEST(PromoReq, NestingBudgetCountsTheBodyObject) {
  // Builds a body whose config is the given number of arrays inside one another, the innermost
  // empty.
  auto nested = [](int depth) {
    return R"({"name":"n","kind":"tier","config":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  // The body's own braces use one level, so 126 arrays make 127 levels and still pass. One more
  // array makes 128 and goes over the limit.
  EXPECT_EQ(decode_outcome<PromoReq>(nested(126)), "ok");
  auto deep = json::read_json_body<PromoReq>(nested(127));
  ASSERT_FALSE(deep);
  // Too much nesting is classed as a syntax error even though the brackets are balanced, so the
  // answer opens with the syntax text and not the data one.
  EXPECT_EQ(deep.error().kind, json::RejectionKind::kSyntax);
  EXPECT_TRUE(deep.error().text.starts_with(json::kSyntaxOpening)) << deep.error().text;
  EXPECT_TRUE(deep.error().text.find("recursion limit exceeded") != std::string::npos)
      << deep.error().text;
}

TEST(SaleReq, WrongItemValueIsADataRejection) {
  auto r = json::read_json_body<SaleReq>(R"({"items":[{"variant_id":"v","qty_milli":true}]})");
  ASSERT_FALSE(r);
  // Column 44 is the last letter of true. The message after the opening is the one the plain
  // decoder gives for the same body; read_json_body adds the opening and the data kind.
  EXPECT_EQ(r.error(), (json::Rejection{json::RejectionKind::kData,
                                        "Failed to deserialize the JSON body into the target type: "
                                        "items[0].qty_milli: invalid type: boolean `true`, "
                                        "expected i64 at line 1 column 44"}));
}

TEST(SaleRecords, SmallBodies) {
  auto ret = json::decode_json_body<ReturnReq>(R"({"sale_id":"s1"})");
  ASSERT_TRUE(ret);
  EXPECT_EQ(ret->sale_id, "s1");
  // A number is not turned into text, even for an id that looks numeric.
  EXPECT_EQ(decode_outcome<ReturnReq>(R"({"sale_id":7})"),
            "sale_id: invalid type: integer `7`, expected a string at line 1 column 12");

  auto customer = json::decode_json_body<NewCustomerReq>(R"({"name":"  Ana ","phone":null})");
  ASSERT_TRUE(customer);
  // Spaces around the name survive decoding, so any trimming is left to the code that uses the
  // record. The null phone and the omitted notes both end up empty.
  EXPECT_EQ(*customer, (NewCustomerReq{"  Ana ", std::nullopt, std::nullopt}));
  auto full = json::decode_json_body<NewCustomerReq>(R"(["Ana","555","vecina"])");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (NewCustomerReq{"Ana", "555", "vecina"}));
}

}  // namespace
}  // namespace zelmor::wire
