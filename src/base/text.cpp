// UTF-8, hex and trimming; ICU supplies the White_Space property table.
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace zelmor::base {

namespace {

// Steps through UTF-8 text by byte offset, and builds validation, percent decoding and trimming
// beside that. The decoding step takes an offset by reference and moves it past one character, and
// the white-space test passes the same offset through, so trimming is a matter of repeating one
// call. The optional-text helpers add only the treatment of absent or blank input to that trim.
// Validation decodes by hand instead, with a fast path for ASCII.
bool white_at(std::string_view s, size_t& i) {
  UChar32 c = next_char(s, i);
  return c >= 0 && is_white_space(static_cast<char32_t>(c));
}

}  // namespace

int32_t next_char(std::string_view s, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(pos);
  return c;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    // Runs of ASCII, most of any stored text, eight bytes at a time.
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, bytes.data() + i, 8);
      // A set top bit in one of the eight bytes means non-ASCII text; the byte path below then
      // takes one character and the fast loop is tried again.
      if ((w & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i == n) break;
    auto b0 = static_cast<uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t min;
    uint32_t cp;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      auto b = static_cast<uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // `min` catches overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 decodes to 0xD800, a
    // surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text, so a trailing "%4" is copied as it is, while "%41"
    // gives 4 * 16 + 1 = 65, "A".
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus_as_space && c == '+' ? ' ' : c;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string trim(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    // The offset moves even when the character is not white space, so `start` takes it only after
    // the test.
    if (!white_at(text, next)) break;
    start = next;
  }
  size_t end = start;  // one past the last character that is not white space
  // White space inside the text is passed over without moving `end`: " a b " ends with start 1 and
  // end 4, giving "a b".
  for (size_t i = start; i < text.size();) {
    if (!white_at(text, i)) end = i;
  }
  return std::string(text.substr(start, end - start));
}

std::optional<std::string> trimmed_opt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string trimmed_or(const std::optional<std::string>& text, std::string_view fallback) {
  std::optional<std::string> t = trimmed_opt(text);
  return t ? std::move(*t) : std::string(fallback);
}

}  // namespace zelmor::base
