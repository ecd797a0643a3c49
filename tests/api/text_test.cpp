/*
 * Runs the text helpers over small inputs and compares each result with the wanted text, number or
 * missing value. Input outside ASCII is UTF-8, in places spelled as raw bytes so that invisible or
 * invalid characters can be seen in the source. No test shares state with another.
 */
#include "api/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelmor::api {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, want;
  } kCases[] = {
      {"  hola  ", "hola"},
      {"\t\n\r hola mundo \n", "hola mundo"},
      {"\xC2\xA0"
       "caja"
       "\xE3\x80\x80",
       "caja"},  // NBSP and ideographic space
      {"\xE2\x80\x8B"
       "caja",
       "\xE2\x80\x8B"
       "caja"},  // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},  // invalid byte kept
  };
  for (const auto& c : kCases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}

TEST(CaseMapping, UsesFullMappings) {
  // One letter may become two, so the result can have more characters than the input.
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_upper("ñandú"), "ÑANDÚ");
  EXPECT_EQ(to_lower("ÁRBOL"), "árbol");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower("MXN"), "mxn");
}

TEST(CharCount, CountsCodePoints) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("año"), 3u);
  EXPECT_EQ(char_count("🍭a"), 2u);
  // The literal is split because a hex escape takes in every hex digit after it, and b is one. The
  // stray byte counts as one character, which makes 3.
  EXPECT_EQ(char_count("a\xFF"
                       "b"),
            3u);
}

TEST(UsernameFromName, KeepsAsciiLettersAndDigitsOfTheFirstWord) {
  struct Case {
    std::string in, want;
  } kCases[] = {
      {"María José", "mara"},
      {"O'Brien-Smith Jr", "obriensmith"},
      {"   Ana  López", "ana"},
      {"Caja2 tarde", "caja2"},
      {"", "admin"},
      {"    ", "admin"},
      {"Ñoño García", "oo"},
      {"ÁÉÍ tienda", "admin"},
      {"\xE3\x80\x80"
       "Luis",
       "luis"},
  };
  // Letters outside ASCII are dropped, not replaced by their base letter: "María" loses its í and
  // gives "mara". When nothing is left, the name is "admin".
  for (const auto& c : kCases) EXPECT_EQ(username_from_name(c.in), c.want) << c.in;
}

TEST(NormalizeBrandColor, GivesHashAndSixLowerHexDigits) {
  struct Case {
    std::optional<std::string> in, want;
  } kCases[] = {
      {std::nullopt, std::nullopt}, {"#ABCDEF", "#abcdef"},     {"  #A1B2C3 ", "#a1b2c3"},
      {"a1b2c3", "#a1b2c3"},        {"##a1b2c3", std::nullopt}, {"a1b2c", std::nullopt},
      {"#a1b2cg", std::nullopt},    {"#abcd", std::nullopt},    {"", std::nullopt},
      {"#a1b2c3d", std::nullopt},
  };
  // At most one leading # is taken off: "##a1b2c3" still holds a # among its digits and is
  // refused.
  for (const auto& c : kCases)
    EXPECT_EQ(normalize_brand_color(c.in), c.want) << c.in.value_or("<none>");
}

}  // namespace
}  // namespace zelmor::api
