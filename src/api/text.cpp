// ICU does the Unicode work: its property tables and its root-locale case mapping.
#include "api/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include "base/text.h"

namespace zelmor::api {

namespace {

// Case mapping goes from UTF-8 to ICU's own string type and back through one helper, which takes
// the mapping as a lambda. Counting and building user names walk the bytes with base::next_char,
// which moves the index itself. The colour check builds on trim and to_lower.
template <typename Map>
std::string map_case(std::string_view text, Map map) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  map(u);
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  return map_case(text, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string to_upper(std::string_view text) {
  return map_case(text, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) base::next_char(text, i);
  return n;
}

std::string username_from_name(std::string_view name) {
  // Skip leading white space, then take the word up to the next white space.
  size_t i = 0;
  // Starts at the end, so an empty or all-blank name gives the second loop nothing to read and the
  // result is "admin".
  size_t word_start = name.size();
  while (i < name.size()) {
    size_t at = i;
    UChar32 c = base::next_char(name, i);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) {
      word_start = at;
      break;
    }
  }
  std::string out;
  for (i = word_start; i < name.size();) {
    size_t at = i;
    UChar32 c = base::next_char(name, i);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) break;
    // True only for one-byte characters, so accented letters are dropped: "José Pérez" gives
    // "jos".
    if (i == at + 1) {
      char ch = name[at];
      if (ch >= 'A' && ch <= 'Z') out += static_cast<char>(ch - 'A' + 'a');
      if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) out += ch;
    }
  }
  return out.empty() ? std::string("admin") : out;
}

std::optional<std::string> normalize_brand_color(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string s = to_lower(trim(*text));
  std::string_view v = s;
  if (!v.empty() && v.front() == '#') v.remove_prefix(1);
  // Counts bytes after one "#" is dropped: "#abc" fails here, while "##aabbc" passes and fails on
  // its second "#" below.
  if (v.size() != 6) return std::nullopt;
  for (char c : v) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  std::string out = "#";
  out.append(v);
  return out;
}

}  // namespace zelmor::api
