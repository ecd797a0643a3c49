/*
 * Exercises the low-level JSON Reader on raw text: strings, numbers, whole documents read into a
 * Value, and skipping. A read call returns false on failure, and the caller then collects the
 * error with take_error; render_decode_error turns it into path, reason, line and column. The
 * failure tables compare that rendered text, which fixes both the wording and the byte position.
 * The describing functions and path_text, whose output appears in such messages, are also tested
 * alone.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/value.h"

namespace zelmor::json {
namespace {

// Reads one string field value as the body; "ok:<text>" or the rendered failure.
std::string read_text(std::string_view body) {
  Reader r(body);
  std::string out;
  if (r.read_string(out)) return "ok:" + out;
  return render_decode_error(r.take_error());
}

std::string skip(std::string_view body) {
  Reader r(body);
  // Skipping checks the syntax but yields no value, so success can only be reported as "ok".
  if (r.skip_value()) return "ok";
  return render_decode_error(r.take_error());
}

struct Case {
  std::string body;
  std::string want;
};

TEST(Reader, StringsDecodeEscapesAndCheckUtf8) {
  // Columns count bytes. Bad UTF-8 is reported at the closing quote, not at the bad byte: in `"bad
  // \xFF byte"` FF is byte 6 and the error is at 12. A control character is reported where it
  // stands. The literal with "ma" and "ana" is split because C++ would otherwise read the
  // following a as part of the hex escape.
  const Case kCases[] = {
      {R"("plain")", "ok:plain"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "ok:a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20ac")", "ok:\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "ok:\xF0\x9F\x98\x80"},
      {"\"ma\xC3\xB1"
       "ana\"",
       "ok:ma\xC3\xB1"
       "ana"},
      {"\"a long text well past eight bytes \xE2\x82\xAC and more\"",
       "ok:a long text well past eight bytes \xE2\x82\xAC and more"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\)", "EOF while parsing a string at line 1 column 3"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {"\"a\x01z\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"bad \xFF byte\"", "invalid unicode code point at line 1 column 12"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},  // UTF-8 surrogate
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},      // overlong
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},      // cut short
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"  \n  -7", "invalid type: integer `-7`, expected a string at line 2 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"}", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF\"x\"", "expected value at line 1 column 1"},  // a byte-order mark
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& c : kCases) EXPECT_EQ(read_text(c.body), c.want) << c.body;
}

TEST(Reader, StringDescriptionsEscapeWhatWouldHide) {
  EXPECT_EQ(describe_string("a\"b\\c\td\re\nf"), R"(string "a\"b\\c\td\re\nf")");
  // The explicit length is needed, as building a string from the literal alone would stop at the
  // zero byte.
  EXPECT_EQ(describe_string(std::string("x\0y", 3)), R"(string "x\0y")");
  EXPECT_EQ(describe_string("\x01\x7F"), R"(string "\u{1}\u{7f}")");
  // The accented letter is visible and stays as it is; the zero-width space U+200B is spelt out so
  // that it shows in a message.
  EXPECT_EQ(describe_string("caf\xC3\xA9 \xE2\x80\x8B"), "string \"caf\xC3\xA9 \\u{200b}\"");
  EXPECT_EQ(describe_string("it's"), R"(string "it's")");
}

TEST(Reader, NumberClasses) {
  struct NumCase {
    const char* text;
    Number::Kind kind;
    const char* described;
  };
  // Non-negative integers up to 2^64-1 are unsigned, negative ones down to -2^63 are signed, and
  // integers beyond either limit become floats. -0 is a float because an integer cannot hold the
  // sign of zero. A magnitude too small for a double becomes zero without an error.
  const NumCase kCases[] = {
      {"0", Number::Kind::kUnsigned, "integer `0`"},
      {"18446744073709551615", Number::Kind::kUnsigned, "integer `18446744073709551615`"},
      {"18446744073709551616", Number::Kind::kFloat, "floating point `1.8446744073709552e19`"},
      {"-1", Number::Kind::kSigned, "integer `-1`"},
      {"-9223372036854775808", Number::Kind::kSigned, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Number::Kind::kFloat, "floating point `-9.223372036854776e18`"},
      {"-0", Number::Kind::kFloat, "floating point `-0.0`"},
      {"-0.0", Number::Kind::kFloat, "floating point `-0.0`"},
      {"0.1", Number::Kind::kFloat, "floating point `0.1`"},
      {"1E2", Number::Kind::kFloat, "floating point `100.0`"},
      {"1e+2", Number::Kind::kFloat, "floating point `100.0`"},
      {"25e-1", Number::Kind::kFloat, "floating point `2.5`"},
      {"123456789012345678901234567890", Number::Kind::kFloat,
       "floating point `1.2345678901234568e29`"},
      {"1e-400", Number::Kind::kFloat, "floating point `0.0`"},
      {"-1e-400", Number::Kind::kFloat, "floating point `-0.0`"},
      {"0e999999", Number::Kind::kFloat, "floating point `0.0`"},
  };
  for (const auto& c : kCases) {
    Reader r(c.text);
    Number n;
    ASSERT_TRUE(r.read_number(n)) << c.text;
    EXPECT_EQ(n.kind, c.kind) << c.text;
    EXPECT_EQ(describe_number(n), c.described) << c.text;
  }
  // A 1 and 400 zeros make 401 digits, or 1e400, beyond the largest double of about 1.8e308.
  // Overflow is an error at the last digit, whereas the underflow above was not.
  std::string huge = "1" + std::string(400, '0');
  Reader big(huge);
  Number n;
  EXPECT_FALSE(big.read_number(n));
  EXPECT_EQ(render_decode_error(big.take_error()), "number out of range at line 1 column 401");
}

TEST(Reader, DocumentsKeepNumberClassesAndSortKeys) {
  // The second b replaces the array, so two members are left, sorted by key: a is at index 0
  // although b came first.
  Reader r(R"({"b":[1,-2,2.5,-0,18446744073709551615],"a":{"y":null,"x":true},"b":"last"})");
  Value v;
  ASSERT_TRUE(r.read_value(v));
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.as_object().size(), 2u);
  EXPECT_EQ(v.as_object()[0].first, "a");
  EXPECT_EQ(*v.find("b"), Value("last"));
  Reader nums(R"([1,-2,2.5,-0,18446744073709551615])");
  Value a;
  ASSERT_TRUE(nums.read_value(a));
  const auto& e = a.as_array();
  EXPECT_EQ(e[0].type(), Value::Type::kUnsigned);
  EXPECT_EQ(e[1].type(), Value::Type::kSigned);
  EXPECT_EQ(e[2].type(), Value::Type::kDouble);
  EXPECT_EQ(e[3].type(), Value::Type::kDouble);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the sign survived.
  EXPECT_TRUE(std::signbit(e[3].as_double()));
  EXPECT_EQ(e[4].as_unsigned(), UINT64_MAX);
}

TEST(Reader, DocumentFailuresCarryTheirPath) {
  // The path leads to the value being read when the failure was met. A key joins it before its
  // colon is checked, as in `{"a" 1}`, and leaves it once the value is done, so the trailing comma
  // in `{"a":1,}` has no path.
  const Case kCases[] = {
      {R"({"tiers":[{"a":1},{"b":tx}]})", "tiers[1].b: expected ident at line 1 column 25"},
      {R"({"a":[1,]})", "a: trailing comma at line 1 column 9"},
      // An element's index counts the elements before it, not the failed element's own.
      {R"([[1,tru]])", "[0][1]: expected ident at line 1 column 8"},
      {R"([1,[2,tru]])", "[1][1]: expected ident at line 1 column 10"},
      {R"([{"a":[1,2]},[3,[4,5,nul]]])", "[1][1][2]: expected ident at line 1 column 25"},
      {R"({"f":[[],{"g":[1,2,x]}]})", "f[1].g[2]: expected value at line 1 column 20"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "a: expected `:` at line 1 column 6"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : kCases) {
    Reader r(c.body);
    Value v;
    ASSERT_FALSE(r.read_value(v)) << c.body;
    EXPECT_EQ(render_decode_error(r.take_error()), c.want) << c.body;
  }
}

TEST(Reader, SkipsWellFormedValuesAndRefusesBrokenOnes) {
  // The 100000 nested brackets pass because skipping does not apply the nesting limit that reading
  // a value has. A number cut off by the end of input is an invalid number here, at the column of
  // the last byte: `-` fails at 1, while `[-]` fails at 3, on the bracket.
  const Case kCases[] = {
      {R"({"a":[1,{"b":[]},{},"x\"y",-1.5e3,true,false,null]})", "ok"},
      {std::string(100000, '[') + std::string(100000, ']'), "ok"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":[1,{},]}", "trailing comma at line 1 column 12"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      // A comma before the other container's bracket is no trailing comma.
      {"[1,}", "expected value at line 1 column 4"},
      {"{\"a\":1,]", "key must be a string at line 1 column 8"},
      {"[-]", "invalid number at line 1 column 3"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
      {"\"\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 2"},
  };
  // Only 40 bytes are printed, since the nested body has 200000.
  for (const auto& c : kCases) EXPECT_EQ(skip(c.body), c.want) << c.body.substr(0, 40);
}

TEST(Reader, PathText) {
  using S = PathSegment;
  // A key after another segment gets a dot, an index does not.
  EXPECT_EQ(path_text({S::of_key("changes"), S::of_index(0), S::of_key("op_id")}),
            "changes[0].op_id");
  EXPECT_EQ(path_text({S::of_key("changes"), S::of_index(0), S::of_index(3)}), "changes[0][3]");
  EXPECT_EQ(path_text({S::of_index(1)}), "[1]");
  // An unknown segment prints as `?` after other segments but as nothing when it stands alone, so
  // a path made up of it alone adds no text to a message.
  EXPECT_EQ(path_text({S::of_key("changes"), S::of_index(0), S::unknown()}), "changes[0].?");
  EXPECT_EQ(path_text({S::unknown()}), "");
  EXPECT_EQ(path_text({}), "");
}

}  // namespace
}  // namespace zelmor::json
