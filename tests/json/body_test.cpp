/*
 * Pins down how a request body becomes a typed record or a Rejection. The first test feeds
 * Content-Type values to is_json_content_type; the second sends type and body together through
 * read_json_body and compares the kind and text of each failure. The content type is judged before
 * the body, so a wrong type hides whatever is wrong with the JSON.
 */
#include "json/body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelmor::json {
namespace {

struct StoreReq {
  std::string name;
  std::optional<std::string> address;
  static constexpr auto kJsonRecord = record("StoreReq", required<&StoreReq::name>("name"),
                                             defaulted<&StoreReq::address>("address"));
};

TEST(Body, JsonContentTypes) {
  struct Case {
    // nullopt is a request without the header, kept apart from an empty header value; both are
    // refused.
    std::optional<std::string_view> value;
    bool json;
  };
  // The whole value must parse, not only the part before the semicolon: a bare `charset` without
  // `=` refuses it, while nothing at all after `;` does not. Letter case and outer blanks do not
  // count.
  const Case kCases[] = {
      {std::nullopt, false},
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"APPLICATION/JSON", true},
      {"application/problem+json", true},
      // The suffix after "+" names the syntax; a subtype that only begins with json is not it.
      {"application/json+foo", false},
      {"application/json+x", false},
      {"application/json+json", true},
      {"application/JSON", true},
      {"application/vnd.api+JSON;q=\"a;b\"", true},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/x-www-form-urlencoded", false},
      {"application/json; charset", false},
      {"application/json;", true},
      {"application/", false},
      {"json", false},
      {"", false},
      {"application/json\x01", false},
      {"application/json; name=\xC3\xA9", false},
      {"\tapplication/json ", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(is_json_content_type(c.value), c.json) << (c.value ? *c.value : "(none)");
  }
}

TEST(Body, FixedAnswers) {
  // The body {} would fail by itself for lack of name, so kNotJson proves that the content type is
  // judged first.
  auto not_json = read_json_body<StoreReq>(std::optional<std::string_view>("text/plain"), "{}");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error(),
            (Rejection{RejectionKind::kNotJson,
                       "Expected request with `Content-Type: application/json`"}));
  auto no_type = read_json_body<StoreReq>(std::nullopt, "{");
  ASSERT_FALSE(no_type);
  EXPECT_EQ(no_type.error().kind, RejectionKind::kNotJson);

  auto syntax = read_json_body<StoreReq>(std::optional<std::string_view>("application/json"), "");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error(), (Rejection{RejectionKind::kSyntax,
                                       "Failed to parse the request body as JSON: EOF while "
                                       "parsing a value at line 1 column 0"}));
  // This overload takes no content type. The 5 is byte 28 of the body, and the text puts the field
  // path before the reason.
  auto data = read_json_body<StoreReq>(R"({"name":"Centro","address":5})");
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(),
            (Rejection{RejectionKind::kData,
                       "Failed to deserialize the JSON body into the target type: address: "
                       "invalid type: integer `5`, expected a string at line 1 column 28"}));
  auto ok = read_json_body<StoreReq>(std::optional<std::string_view>("application/json"),
                                     R"({"name":"Centro"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "Centro");
}

}  // namespace
}  // namespace zelmor::json
