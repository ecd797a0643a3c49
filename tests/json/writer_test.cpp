/*
 * Checks the text that the writer appends to a caller's string: the layout of doubles, the
 * escapes, the commas and nesting of a document built call by call, and a whole value written at
 * once. The string is read as soon as the last call returns, with no finishing step.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/value.h"

namespace zelmor::json {
namespace {

TEST(Writer, DoublesTakeTheShortestFormInPlainOrExponentLayout) {
  struct Case {
    double d;
    const char* want;
  };
  // The cases lie on both sides of each change of layout: 1e15 is plain and 1e16 takes an
  // exponent, 1e-5 is plain and 9.9e-6 does not stay so. Whole numbers in plain layout keep their
  // .0, which marks them as doubles.
  const Case kCases[] = {
      {1.5, "1.5"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e20, "1e20"},
      {1.5e-7, "1.5e-7"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {9.9e-6, "9.9e-6"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.2345e16, "1.2345e16"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : kCases) EXPECT_EQ(format_double(c.d), c.want) << c.want;
}

TEST(Writer, WritesCompactJsonWithEscapes) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("s");
  w.string("a\"b\\c\n\t\x01\x1f\x7f\xC3\xB1/");
  w.key("n");
  w.begin_array();
  w.integer(-5);
  w.unsigned_integer(UINT64_MAX);
  w.number(2.5);
  // JSON has no infinity, so null takes its place.
  w.number(std::numeric_limits<double>::infinity());
  w.null();
  w.boolean(false);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("r");
  w.raw("{\"x\":1}");
  w.end_object();
  EXPECT_EQ(out,
            "{\"s\":\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f\xC3\xB1/\",\"n\":[-5,"
            "18446744073709551615,2.5,null,null,false,{},[]],\"r\":{\"x\":1}}");
}

TEST(Writer, LongStringsEscapeAcrossWordBoundaries) {
  // Positions 7 and 8 touch across an eight-byte boundary and 31 ends the fourth block, leaving
  // plain runs of 7, 22 and 8 characters.
  std::string s(40, 'a');
  s[7] = '"';
  s[8] = '\\';
  s[31] = '\n';
  std::string out;
  append_json_string(out, s);
  std::string want = "\"" + std::string(7, 'a') + "\\\"\\\\" + std::string(22, 'a') + "\\n" +
                     std::string(8, 'a') + "\"";
  EXPECT_EQ(out, want);
}

TEST(Writer, DocumentObjectsComeOutInKeyByteOrder) {
  Value v = Value::object({{"b", 1}, {"B", 2}, {"a", Value::array({Value(), 1.0, "x"})}});
  std::string out;
  Writer w(out);
  w.value(v);
  EXPECT_EQ(out, R"({"B":2,"a":[null,1.0,"x"],"b":1})");
}

}  // namespace
}  // namespace zelmor::json
