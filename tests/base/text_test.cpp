#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelmor::base {
namespace {

TEST(PercentDecode, DecodesPairsAndKeepsLoneSigns) {
  struct Case {
    std::string in, want;
  } kCases[] = {
      {"abc", "abc"}, {"a%20b", "a b"},       {"%2F%2e%2E", "/.."},
      {"%zz", "%zz"}, {"50%", "50%"},         {"%4", "%4"},
      {"a+b", "a+b"}, {"%C3%A9", "\xC3\xA9"}, {"%00", std::string(1, '\0')},
  };
  for (const auto& c : kCases) EXPECT_EQ(percent_decode(c.in), c.want) << c.in;
  // Form data reads "+" as a space, but an encoded "%2B" stays a plus.
  EXPECT_EQ(percent_decode("a+b%2Bc", true), "a b+c");
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string in;
    bool valid;
  } kCases[] = {
      {"", true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x8D\xAD", true},  // 🍭
      {"\xFF", false},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},
      // Past and across runs of eight ASCII bytes.
      {"abcdefgh\xC3\xA9ijklmnop", true},
      {"abcdefg\xC3\xA9", true},
      {"abcdefghijklmnop\xFF", false},
      {"abcdefghijklmno\xC3", false},
      {"abcdefgh\xE2\x82" "abcdefgh", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
}

}  // namespace
}  // namespace zelmor::base

namespace zelmor::base {
namespace {

TEST(Trim, DropsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> opt;
    std::string or_fallback;
  } kCases[] = {
      {std::nullopt, std::nullopt, "x"},
      {"", std::nullopt, "x"},
      {" \t\n\xC2\xA0\xE3\x80\x80", std::nullopt, "x"},  // NBSP and ideographic space
      {"  a b  ", "a b", "a b"},
      {"\xFF ", "\xFF", "\xFF"},  // an invalid byte is not white space
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(trimmed_opt(c.in), c.opt) << c.in.value_or("(none)");
    EXPECT_EQ(trimmed_or(c.in, "x"), c.or_fallback) << c.in.value_or("(none)");
  }
}

}  // namespace
}  // namespace zelmor::base
