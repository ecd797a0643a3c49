/*
 * Checks the steps between an update manifest's text and an installer's file name: decoding the
 * manifest, comparing its version with this program's, matching a digest and building the name.
 * The functions take text and return values, so each test is a table that needs no network or
 * files. decode_manifest hands the version and the digest on as they were sent; trimming, the
 * leading "v" and letter case are dealt with by the functions that compare them.
 */
#include "shell/update_manifest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace zelmor::shell {
namespace {

// The array form goes by position: version, url, sha256, then notes, which may be left out. "v1"
// and "AB" come back unchanged.
TEST(Manifest, ReadsTheObjectAndTheArrayForm) {
  struct Case {
    const char* text;
    const char* version;
    const char* url;
    const char* sha256;
    std::optional<std::string> notes;
  };
  const Case kCases[] = {
      {R"({"version":"0.1.17","url":"https://a/b","sha256":"ab","notes":"Mejoras"})", "0.1.17",
       "https://a/b", "ab", "Mejoras"},
      // Other keys are skipped, in any order; notes may be absent or null.
      {R"({"extra":[1,{"x":2}],"sha256":"ab","url":"u","version":"v1"})", "v1", "u", "ab", {}},
      {R"({"version":"1","url":"u","sha256":"ab","notes":null})", "1", "u", "ab", {}},
      {R"( ["0.2","u","AB","Notas"] )", "0.2", "u", "AB", "Notas"},
      {R"(["0.2","u","ab"])", "0.2", "u", "ab", {}},
      {R"(["0.2","u","ab",null])", "0.2", "u", "ab", {}},
  };
  for (const Case& c : kCases) {
    auto m = decode_manifest(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    EXPECT_EQ(m->version, c.version) << c.text;
    EXPECT_EQ(m->url, c.url) << c.text;
    EXPECT_EQ(m->sha256, c.sha256) << c.text;
    EXPECT_EQ(m->notes, c.notes) << c.text;
  }
}

// A manifest without a digest is refused at this point, before there is anything to compare. A
// repeated key is an error and does not let the last value win, a number is not turned into a
// string, and text after the closing brace spoils the whole manifest.
TEST(Manifest, RefusesWhatIsNotAManifest) {
  struct Case {
    const char* text;
    const char* error_start;
  };
  const Case kCases[] = {
      {R"({"version":"1","url":"u"})", "missing field `sha256`"},
      {R"({"version":"1","url":"u","sha256":"a","url":"v"})", "duplicate field `url`"},
      {R"(["1","u"])", "invalid length 2"},
      {R"(["1","u","a","n","x"])", "trailing"},
      {R"({"version":1,"url":"u","sha256":"a"})", "invalid type"},
      {R"({"version":"1","url":"u","sha256":"a","notes":7})", "invalid type"},
      {R"({"version":"1","url":"u","sha256":"a"} x)", "trailing characters"},
      {"<html>no</html>", "expected value"},
      {"", "EOF while parsing a value"},
  };
  for (const Case& c : kCases) {
    auto m = decode_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_TRUE(m.error().starts_with(c.error_start)) << c.text << ": " << m.error();
  }
}

TEST(Version, ComparesAgainstThisProgramsVersion) {
  struct Case {
    const char* version;
    bool newer;
  };
  const Case kCases[] = {
      {"0.1.17", true},
      {"v0.1.17", true},
      {"vv0.1.17", true},
      {"0.2", true},
      {" 0.1.17\n", true},
      {"1", true},
      {"0.1.17-beta", true},
      {"0.1.16", false},
      {"0.1.15", false},
      {"0.0.99", false},
      {"V1.0.0", false},
      {"v0.1.16", false},
      {"", false},
      {"0.1.16.9", false},
      {"0.1", false},
      {"abc", false},
      // A part past 64 bits counts as 0; a part is read up to its first non-digit.
      {"99999999999999999999.0.0", false},
      {"0.1.16x9", false},
      {"0.1.-17", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(is_newer_version(c.version), c.newer) << c.version;
}

// The text is split at the dots and a part without leading digits counts as 0: "3-beta.x.7" gives
// 3, 0 and 7. Missing parts are 0 too. 18446744073709551615 is the largest 64-bit number and is
// kept; one more gives 0 instead of wrapping round.
TEST(Version, ReadsEachPartsLeadingDigits) {
  struct Case {
    const char* text;
    Version parsed;
  };
  const Case kCases[] = {
      {"1.2.3", {1, 2, 3}},
      {"v10.20", {10, 20, 0}},
      {"3-beta.x.7", {3, 0, 7}},
      {"V1.0.0", {0, 0, 0}},
      {"1.2.3.4", {1, 2, 3}},
      {"..5", {0, 0, 5}},
      {"18446744073709551615.18446744073709551616.1", {18446744073709551615u, 0, 1}},
      {"\u00a01.2\u2003", {1, 2, 0}},  // Unicode white space around
  };
  for (const Case& c : kCases) EXPECT_EQ(parse_version(c.text), c.parsed) << c.text;
}

// Blanks are dropped only at the two ends, so one in the middle spoils the match. One digit too
// few or too many fails as well, and an empty digest does not match.
TEST(Digest, MatchesIgnoringCaseAndBlanksAround) {
  const std::string actual = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper = actual;
  // The cast is needed because toupper is undefined for negative values, which a plain char may
  // hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string given;
    bool matches;
  };
  const Case kCases[] = {
      {actual, true},
      {upper, true},
      {actual + "\n", true},
      {"  " + upper + "\r\n", true},
      {actual.substr(1), false},
      {actual + "0", false},
      {"0" + actual.substr(1), false},
      {actual.substr(0, 32) + " " + actual.substr(32), false},
      {"", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(digest_matches(c.given, actual), c.matches) << c.given;
}

// The version is text from outside and may hold path separators. ASCII letters, digits, ".", "_"
// and "-" stay and other characters become "_", so "../../etc/x" turns into ".._.._etc_x" and the
// result is a single file name without a folder.
TEST(InstallerFileName, KeepsOnlySafeCharacters) {
  struct Case {
    const char* version;
    const char* name;
  };
  const Case kCases[] = {
      {"0.1.17", "ZelmorPOS-0.1.17-setup"},
      {"v0.2_rc-1", "ZelmorPOS-v0.2_rc-1-setup"},
      {"../../etc/x", "ZelmorPOS-.._.._etc_x-setup"},
      {"0.1.17\\..\\win", "ZelmorPOS-0.1.17_.._win-setup"},
      {"1 2:3", "ZelmorPOS-1_2_3-setup"},
      {"1.0-ñ", "ZelmorPOS-1.0-_-setup"},  // one "_" per character, not per byte
      {"", "ZelmorPOS--setup"},
  };
  for (const Case& c : kCases) EXPECT_EQ(installer_file_name(c.version), c.name) << c.version;
}

}  // namespace
}  // namespace zelmor::shell
