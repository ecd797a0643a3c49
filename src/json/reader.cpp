// The pull reader. Failure positions follow one rule set: a failure "here" stands at the
// reader's position (past the bytes taken so far); a failure "peeked" stands just past the
// byte the reader looked at without taking it (capped at the end of the text).
#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "json/byte_scan.h"
#include "json/value.h"
#include "json/writer.h"

namespace zelmor::json {
namespace {

// High bit set in every byte of `w` that a string scan must stop at: a byte that needs an
// escape, or a non-ASCII byte (checked as UTF-8 on the slow path).
inline uint64_t stop_bytes(uint64_t w) { return detail::escape_bytes(w) | (w & detail::kHighs); }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digit's value, or -1 for a byte that is no hex digit, which read_hex4 turns into a failure.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at `p` (first byte >= 0x80), or 0.
size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  // False past `end`, so a sequence cut off by the end of the text counts as ill-formed instead of
  // being read beyond it.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // The narrowed second bytes keep out overlong forms (E0, F0), surrogates (ED) and code points
  // above U+10FFFF (F4). C0, C1, F5 to FF and bare continuation bytes reach the final 0.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Does not check `cp`: the caller must pass a code point up to 0x10FFFF that is no surrogate, as
// scan_escape does after pairing. For example, 0x20AC takes the three-byte branch and becomes E2
// 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Characters written as \u{..} in a string description besides the controls: invisible
// format characters and separators that would hide in a message.
bool hidden_in_messages(uint32_t cp) {
  return cp == 0xAD || cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0xFFFE || cp == 0xFFFF;
}

// The double for an out-of-range decimal lexeme: whether it overflowed (true) or underflowed.
bool overflows(std::string_view lexeme) {
  size_t i = 0;
  if (i < lexeme.size() && lexeme[i] == '-') ++i;
  // Decimal exponent of the first non-zero digit, relative to the point.
  int64_t lead = 0;
  bool seen_nonzero = false;
  int64_t int_digits = 0;
  for (; i < lexeme.size() && is_digit(lexeme[i]); ++i) {
    // Leading zeros do not count. Once a non-zero digit has been seen, zeros count too, since they
    // raise the magnitude.
    if (lexeme[i] != '0' || seen_nonzero) {
      seen_nonzero = true;
      ++int_digits;
    }
  }
  if (seen_nonzero) {
    lead = int_digits - 1;
  } else if (i < lexeme.size() && lexeme[i] == '.') {
    int64_t zeros = 0;
    for (++i; i < lexeme.size() && lexeme[i] == '0'; ++i) ++zeros;
    // 0.001 has two zeros after the point, so its first non-zero digit stands at exponent -3.
    lead = -zeros - 1;
  }
  while (i < lexeme.size() && lexeme[i] != 'e' && lexeme[i] != 'E') ++i;
  int64_t exp = 0;
  if (i < lexeme.size()) {
    ++i;
    bool neg = false;
    if (i < lexeme.size() && (lexeme[i] == '+' || lexeme[i] == '-')) neg = lexeme[i++] == '-';
    // Capped at 2^30 in each round, so an exponent of any length cannot overflow the 64-bit sum.
    for (; i < lexeme.size(); ++i) exp = std::min<int64_t>(exp * 10 + (lexeme[i] - '0'), 1 << 30);
    if (neg) exp = -exp;
  }
  return lead + exp > 0;
}

}  // namespace

// The views refer to string literals, so they stay valid for the whole program. The switch has no
// default, which lets a compiler warn about an enumerator without a text; the last return covers
// values outside the enum.
std::string_view syntax_text(Syntax s) {
  switch (s) {
    case Syntax::kEofList:
      return "EOF while parsing a list";
    case Syntax::kEofObject:
      return "EOF while parsing an object";
    case Syntax::kEofString:
      return "EOF while parsing a string";
    case Syntax::kEofValue:
      return "EOF while parsing a value";
    case Syntax::kExpectedColon:
      return "expected `:`";
    case Syntax::kExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Syntax::kExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Syntax::kExpectedIdent:
      return "expected ident";
    case Syntax::kExpectedValue:
      return "expected value";
    case Syntax::kInvalidEscape:
      return "invalid escape";
    case Syntax::kInvalidNumber:
      return "invalid number";
    case Syntax::kNumberOutOfRange:
      return "number out of range";
    case Syntax::kInvalidUnicode:
      return "invalid unicode code point";
    case Syntax::kControlCharacter:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::kKeyMustBeString:
      return "key must be a string";
    case Syntax::kLoneLeadingSurrogate:
      return "lone leading surrogate in hex escape";
    case Syntax::kUnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Syntax::kTrailingComma:
      return "trailing comma";
    case Syntax::kTrailingCharacters:
      return "trailing characters";
    case Syntax::kRecursionLimit:
      return "recursion limit exceeded";
  }
  return "invalid JSON";
}

// Writes the path from the outermost segment inward: key "items", index 2, key "name" give
// "items[2].name". An index attaches without a dot, and an unknown segment shows as "?".
std::string path_text(const std::vector<PathSegment>& path) {
  bool any = std::any_of(path.begin(), path.end(), [](const PathSegment& s) {
    return s.kind != PathSegment::Kind::kUnknown;
  });
  // A path made up of unknown segments says nothing useful, so it is left out, and
  // render_decode_error then omits the ": " as well.
  if (!any) return {};
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    const PathSegment& s = path[i];
    if (s.kind == PathSegment::Kind::kIndex) {
      out += '[';
      out += std::to_string(s.index);
      out += ']';
      continue;
    }
    if (i > 0) out += '.';
    out += s.kind == PathSegment::Kind::kKey ? std::string_view(s.key) : std::string_view("?");
  }
  return out;
}

std::string render_decode_error(const DecodeError& error) {
  std::string out = path_text(error.path);
  if (!out.empty()) out += ": ";
  out += error.message;
  out += " at line ";
  out += std::to_string(error.line);
  out += " column ";
  out += std::to_string(error.column);
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::kSigned:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::kFloat:
      return "floating point `" + format_double(n.f) + "`";
  }
  return {};
}

// Quotes a string for an error message, escaping what would break the quoting or be invisible.
// Other characters are copied as they are, so accented text stays readable.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  char buf[16];
  while (p < end) {
    unsigned char c = *p;
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0x80) {
      len = utf8_length(p, end);
      if (len == 0) {  // texts from the reader are valid UTF-8; be safe with others
        // One byte is shown and passed at a time, so decoding can pick up again at the next valid
        // character.
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
        ++p;
        continue;
      }
      // The lead byte keeps its low 5, 4 or 3 bits for lengths 2, 3 and 4; each continuation byte
      // adds 6 bits. No checks are needed here, since utf8_length has already vouched for the
      // bytes.
      cp = len == 2   ? ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu)
           : len == 3 ? ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu)
                      : ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                            (p[3] & 0x3Fu);
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || hidden_in_messages(cp)) {
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        } else {
          out.append(reinterpret_cast<const char*>(p), len);
        }
    }
    p += len;
  }
  out += '"';
  return out;
}

// Keeps pointers into `text` and copies nothing, so the text must outlive the reader.
// `depth_budget` is counted down by open_bracket.
Reader::Reader(std::string_view text, int depth_budget)
    : begin_(text.data()),
      p_(text.data()),
      end_(text.data() + text.size()),
      budget_(depth_budget) {}

// ---- failures ----

bool Reader::fail_syntax_here(Syntax s) {
  if (failed_) return false;
  failed_ = true;
  kind_ = ErrorKind::kSyntax;
  message_ = std::string(syntax_text(s));
  error_offset_ = offset();
  return false;
}

bool Reader::fail_syntax_peek(Syntax s) {
  if (failed_) return false;
  fail_syntax_here(s);
  // Moves the position recorded by fail_syntax_here one byte on, past the byte that was looked at.
  // At the end of the text there is no such byte, hence the cap.
  error_offset_ = std::min(offset() + 1, static_cast<size_t>(end_ - begin_));
  return false;
}

bool Reader::fail_data(std::string message, size_t offset) {
  if (failed_) return false;
  failed_ = true;
  kind_ = ErrorKind::kData;
  message_ = std::move(message);
  error_offset_ = offset;
  return false;
}

// Segments are added while a failure unwinds, innermost first, because each container adds its own
// key or index after the nested read has returned false. take_error turns the order round.
void Reader::add_key(std::string_view key) { reversed_path_.push_back(PathSegment::of_key(key)); }
void Reader::add_index(size_t index) { reversed_path_.push_back(PathSegment::of_index(index)); }
void Reader::add_unknown() { reversed_path_.push_back(PathSegment::unknown()); }

// Works out line and column only now, by scanning the text from its start, so successful reads pay
// nothing for positions. The message is moved out and the path cleared, so call it once per
// failure.
DecodeError Reader::take_error() {
  DecodeError e;
  e.kind = kind_;
  e.message = std::move(message_);
  // fail_data accepts any offset from its caller, so it is capped here again before it is used as
  // a pointer distance.
  size_t at = std::min(error_offset_, static_cast<size_t>(end_ - begin_));
  const char* last_lf = nullptr;
  size_t lines = 0;
  for (const char* q = begin_; q < begin_ + at;) {
    const void* hit = std::memchr(q, '\n', static_cast<size_t>(begin_ + at - q));
    if (hit == nullptr) break;
    last_lf = static_cast<const char*>(hit);
    ++lines;
    q = last_lf + 1;
  }
  e.line = lines + 1;
  e.column = last_lf == nullptr ? at : static_cast<size_t>(begin_ + at - (last_lf + 1));
  e.path.assign(reversed_path_.rbegin(), reversed_path_.rend());
  reversed_path_.clear();
  return e;
}

// Reports a value of the wrong type, naming what was found. Scalars are read in full first, so the
// position stands past them, and a malformed scalar gives its syntax failure instead. For "[" and
// "{" the contents are not read, so errors inside them go unreported.
bool Reader::invalid_type(std::string_view expected) {
  int c = peek();
  std::string found;
  switch (c) {
    case 'n':
      bump();
      if (!read_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      bump();
      if (!read_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      bump();
      if (!read_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      bump();
      std::string s;
      if (!scan_string<true>(s)) return false;
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!read_number(n)) return false;
        found = describe_number(n);
        break;
      }
      return fail_syntax_peek(Syntax::kExpectedValue);
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail_data_here(std::move(message));
}

// ---- scalars ----

bool Reader::read_ident(const char* rest) {
  // The caller has taken the first letter. A mismatching byte is taken before the failure, so the
  // position stands just past it. What follows the word is not looked at: in "nullx" the "x" is
  // left for the next read to refuse.
  for (; *rest != '\0'; ++rest) {
    if (p_ == end_) return fail_syntax_here(Syntax::kEofValue);
    if (*p_++ != *rest) return fail_syntax_here(Syntax::kExpectedIdent);
  }
  return true;
}

// True means "no failure", not "null found"; `is_null` carries that answer. When it is false the
// value has not been taken, and the caller goes on to read it.
bool Reader::read_null_if_present(bool& is_null) {
  is_null = false;
  if (peek() != 'n') return true;
  bump();
  if (!read_ident("ull")) return false;
  is_null = true;
  return true;
}

bool Reader::read_bool(bool& out) {
  int c = peek();
  if (c == 't') {
    bump();
    // Set before the rest of the word is checked, so `out` means something only when the call
    // returns true.
    out = true;
    return read_ident("rue");
  }
  if (c == 'f') {
    bump();
    out = false;
    return read_ident("alse");
  }
  if (c < 0) return fail_syntax_peek(Syntax::kEofValue);
  return invalid_type("a boolean");
}

// Expects p_ to stand on the "-" or first digit, which its callers have peeked. Checks the JSON
// grammar by hand while gathering the integer part, then picks the narrowest kind: unsigned for 0
// and up, signed for negatives down to -2^63, and a double for the rest. The double is converted
// from the whole lexeme, never from the gathered digits.
bool Reader::read_number(Number& out) {
  const char* start = p_;
  bool negative = false;
  if (p_ < end_ && *p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ == end_) return fail_syntax_here(Syntax::kEofValue);
  char c = *p_++;
  uint64_t significand = 0;
  bool too_long = false;  // beyond 2^64-1: read as a double
  if (c == '0') {
    // JSON forbids leading zeros, so "01" fails here, while "0", "0.5" and "0e1" go on.
    if (p_ < end_ && is_digit(*p_)) return fail_syntax_peek(Syntax::kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<uint64_t>(c - '0');
    while (p_ < end_ && is_digit(*p_)) {
      auto d = static_cast<uint64_t>(*p_ - '0');
      if (!too_long) {
        // Tests before multiplying, so the product cannot wrap. With 1844674407370955161 gathered,
        // a next digit 5 still fits and gives 2^64 - 1, while 6 makes the number a double.
        if (significand > (std::numeric_limits<uint64_t>::max() - d) / 10) {
          too_long = true;
        } else {
          significand = significand * 10 + d;
        }
      }
      // Digits are still taken after the overflow, so that the lexeme given to from_chars is
      // complete.
      ++p_;
    }
  } else {
    return fail_syntax_here(Syntax::kInvalidNumber);
  }
  bool is_float = too_long;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail_syntax_peek(Syntax::kEofValue);
    if (!is_digit(*p_)) return fail_syntax_peek(Syntax::kInvalidNumber);
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_syntax_here(Syntax::kEofValue);
    if (!is_digit(*p_++)) return fail_syntax_here(Syntax::kInvalidNumber);
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::kUnsigned;
      out.u = significand;
      return true;
    }
    // 2^63 itself is allowed, since -2^63 fits in int64_t. Zero is excluded because an integer
    // cannot hold the sign of -0.
    if (significand != 0 && significand <= (uint64_t{1} << 63)) {
      out.kind = Number::Kind::kSigned;
      // Negates in unsigned arithmetic, where wrapping is defined; for 2^63 the cast gives the
      // smallest int64_t.
      out.i = static_cast<int64_t>(0 - significand);
      return true;
    }
    // -0 and negative integers below -2^63 are doubles.
  }
  double d = 0;
  // from_chars ignores the locale, so the point is "." everywhere. The end p_ confines it to the
  // lexeme already checked.
  auto r = std::from_chars(start, p_, d);
  out.kind = Number::Kind::kFloat;
  if (r.ec == std::errc::result_out_of_range) {
    if (overflows(std::string_view(start, static_cast<size_t>(p_ - start)))) {
      return fail_syntax_here(Syntax::kNumberOutOfRange);
    }
    // from_chars leaves `d` untouched when out of range, so an underflow such as 1e-400 is set
    // here to a zero that keeps its sign.
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return fail_syntax_here(Syntax::kInvalidNumber);
  }
  out.f = d;
  return true;
}

bool Reader::read_i64(int64_t& out) {
  int c = peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n;
    if (!read_number(n)) return false;
    switch (n.kind) {
      case Number::Kind::kUnsigned:
        // Numbers from 2^63 to 2^64 - 1 are integers to read_number but do not fit here: "invalid
        // value", not "invalid type".
        if (n.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return fail_data_here("invalid value: " + describe_number(n) + ", expected i64");
        }
        out = static_cast<int64_t>(n.u);
        return true;
      case Number::Kind::kSigned:
        out = n.i;
        return true;
      case Number::Kind::kFloat:
        // The spelling counts, not the value: 1.0 and 1e3 are floating point and refused, and so
        // is -0.
        return fail_data_here("invalid type: " + describe_number(n) + ", expected i64");
    }
  }
  if (c < 0) return fail_syntax_peek(Syntax::kEofValue);
  return invalid_type("i64");
}

bool Reader::read_f64(double& out) {
  int c = peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n;
    if (!read_number(n)) return false;
    // Any JSON number is accepted. Integers beyond 2^53 may be rounded to the nearest double.
    out = n.kind == Number::Kind::kUnsigned ? static_cast<double>(n.u)
          : n.kind == Number::Kind::kSigned ? static_cast<double>(n.i)
                                            : n.f;
    return true;
  }
  if (c < 0) return fail_syntax_peek(Syntax::kEofValue);
  return invalid_type("f64");
}

// ---- strings ----

bool Reader::read_hex4(uint32_t& out) {
  if (end_ - p_ < 4) {
    // A cut-off escape moves to the end of the text, so the failure is reported there as an
    // unfinished string.
    p_ = end_;
    return fail_syntax_here(Syntax::kEofString);
  }
  uint32_t v = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(p_[i]);
    if (h < 0) ok = false;
    v = (v << 4) | static_cast<uint32_t>(h < 0 ? 0 : h);
  }
  // All four bytes are taken before a bad digit is reported, so the position stands past the group
  // and not at the digit.
  p_ += 4;
  if (!ok) return fail_syntax_here(Syntax::kInvalidEscape);
  out = v;
  return true;
}

// After a backslash: one escape. Surrogate escapes must come as a leading and trailing pair.
template <bool kKeep>
bool Reader::scan_escape(std::string& out) {
  if (p_ == end_) return fail_syntax_here(Syntax::kEofString);
  char c = *p_++;
  char plain;
  switch (c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      uint32_t n;
      if (!read_hex4(n)) return false;
      // A trailing surrogate (DC00 to DFFF) may not come first.
      if (n >= 0xDC00 && n <= 0xDFFF) return fail_syntax_here(Syntax::kLoneLeadingSurrogate);
      if (n >= 0xD800 && n <= 0xDBFF) {
        if (p_ == end_) return fail_syntax_here(Syntax::kEofString);
        if (*p_++ != '\\') return fail_syntax_here(Syntax::kUnexpectedEndOfHexEscape);
        if (p_ == end_) return fail_syntax_here(Syntax::kEofString);
        if (*p_++ != 'u') return fail_syntax_here(Syntax::kUnexpectedEndOfHexEscape);
        uint32_t n2;
        if (!read_hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_syntax_here(Syntax::kLoneLeadingSurrogate);
        // Joins the two 10-bit halves: D83D and DE00 give (0x3D << 10 | 0x200) + 0x10000 =
        // 0x1F600.
        n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
      }
      if constexpr (kKeep) append_utf8(out, n);
      return true;
    }
    default:
      return fail_syntax_here(Syntax::kInvalidEscape);
  }
  if constexpr (kKeep) out.push_back(plain);
  return true;
}

// After the opening quote: the string up to and past its closing quote. Bytes that are not
// UTF-8 are reported once the string has been read whole, past its closing quote.
template <bool kKeep>
bool Reader::scan_string(std::string& out) {
  bool bad_utf8 = false;
  // Start of the bytes not yet copied to `out`. Plain text is appended in whole runs, at an escape
  // or at the closing quote, instead of byte by byte.
  const char* run = p_;
  for (;;) {
    while (end_ - p_ >= 8) {
      uint64_t w;
      // memcpy because p_ may be unaligned for a 64-bit load.
      std::memcpy(&w, p_, 8);
      uint64_t m = stop_bytes(w);
      if (m != 0) {
        // On a little-endian machine the lowest flagged byte is the first in the text. In a word
        // starting with abc" the lowest set bit is 31, and 31 / 8 = 3 steps to the quote.
        // stop_bytes may flag wrong bytes above that one, so the code below tests the byte itself
        // and the scan resumes from there.
        p_ += __builtin_ctzll(m) / 8;
        break;
      }
      p_ += 8;
    }
    if (p_ == end_) return fail_syntax_here(Syntax::kEofString);
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if constexpr (kKeep) out.append(run, p_);
      ++p_;
      if (bad_utf8) return fail_syntax_here(Syntax::kInvalidUnicode);
      return true;
    }
    if (c == '\\') {
      if constexpr (kKeep) out.append(run, p_);
      ++p_;
      if (!scan_escape<kKeep>(out)) return false;
      // The next run starts after the escape, whose decoded form scan_escape has already appended.
      run = p_;
      continue;
    }
    if (c < 0x20) {
      // Raw control bytes must be written as escapes in JSON. The byte is taken first, so the
      // position stands past it.
      ++p_;
      return fail_syntax_here(Syntax::kControlCharacter);
    }
    if (c >= 0x80) {
      size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_),
                             reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) {
        // Remembered instead of reported, so that an earlier-seen bad byte does not hide a later
        // syntax failure in the same string, such as a missing closing quote.
        bad_utf8 = true;
        n = 1;
      }
      p_ += n;
      continue;
    }
    // Reached for plain bytes when fewer than eight are left, too few for the word scan.
    ++p_;
  }
}

bool Reader::read_string(std::string& out) {
  int c = peek();
  if (c == '"') {
    bump();
    // scan_string appends, so text left from an earlier use must go first.
    out.clear();
    return scan_string<true>(out);
  }
  if (c < 0) return fail_syntax_peek(Syntax::kEofValue);
  return invalid_type("a string");
}

// ---- containers ----

bool Reader::open_bracket() {
  // The bracket that brings the budget to 0 is refused: a budget of 3 lets two containers nest and
  // fails on the third. This bounds the recursion of read_value. close_bracket is its counterpart
  // once the container has been read.
  if (--budget_ == 0) return fail_syntax_peek(Syntax::kRecursionLimit);
  bump();
  return true;
}

// Steps to the next element; `first` must be true on the first call alone, since it decides
// whether a comma is required or refused. The "]" is left in place for end_array, unlike "}",
// which next_key_into takes itself.
bool Reader::next_element(bool first, bool& more) {
  int c = peek();
  if (c == ']') {
    more = false;
    return true;
  }
  // On the first call a comma is not handled: `more` becomes true, and the element read refuses
  // the comma.
  if (c == ',' && !first) {
    bump();
    c = peek();
    if (c == ']') return fail_syntax_peek(Syntax::kTrailingComma);
    if (c < 0) return fail_syntax_peek(Syntax::kEofValue);
  } else if (c < 0) {
    return fail_syntax_peek(Syntax::kEofList);
  } else if (!first) {
    return fail_syntax_peek(Syntax::kExpectedListCommaOrEnd);
  }
  more = true;
  return true;
}

// Takes the "]" that next_element left. The other branches serve a caller that stops before the
// list does: a further element is "trailing characters", and a comma right before "]" is "trailing
// comma".
bool Reader::end_array() {
  int c = peek();
  if (c == ']') {
    bump();
    return true;
  }
  if (c == ',') {
    bump();
    if (peek() == ']') return fail_syntax_peek(Syntax::kTrailingComma);
    return fail_syntax_peek(Syntax::kTrailingCharacters);
  }
  if (c < 0) return fail_syntax_peek(Syntax::kEofList);
  return fail_syntax_peek(Syntax::kTrailingCharacters);
}

bool Reader::next_key(bool first, bool& more, std::string_view& key) {
  if (!next_key_into(first, more, key_)) return false;
  // A view of key_, which the next call overwrites, also one made while reading a nested object. A
  // caller that needs the name after reading the member must copy it or use next_key_into.
  key = key_;
  return true;
}

// Like next_element for objects, but it also reads the key and takes the closing "}". `key` is
// written only when a key follows.
bool Reader::next_key_into(bool first, bool& more, std::string& key) {
  int c = peek();
  if (c == '}') {
    bump();
    more = false;
    return true;
  }
  bool ok = true;
  if (c == ',' && !first) {
    bump();
    c = peek();
    if (c == '}') {
      ok = fail_syntax_peek(Syntax::kTrailingComma);
    } else if (c < 0) {
      ok = fail_syntax_peek(Syntax::kEofValue);
    }
  } else if (c < 0) {
    ok = fail_syntax_peek(Syntax::kEofObject);
  } else if (!first) {
    ok = fail_syntax_peek(Syntax::kExpectedObjectCommaOrEnd);
  }
  if (ok && c != '"') ok = fail_syntax_peek(Syntax::kKeyMustBeString);
  if (ok) {
    bump();
    key.clear();
    ok = scan_string<true>(key);
  }
  if (!ok) {
    // No key is known for a failure at this point, so the path gets an unknown segment, shown as
    // "?" when some other segment is known.
    add_unknown();
    return false;
  }
  more = true;
  return true;
}

bool Reader::read_colon() {
  int c = peek();
  if (c == ':') {
    bump();
    return true;
  }
  if (c < 0) return fail_syntax_peek(Syntax::kEofObject);
  return fail_syntax_peek(Syntax::kExpectedColon);
}

// ---- documents ----

bool Reader::read_value(Value& out) {
  int c = peek();
  switch (c) {
    case 'n':
      bump();
      out = Value();
      return read_ident("ull");
    case 't':
      bump();
      out = Value(true);
      return read_ident("rue");
    case 'f':
      bump();
      out = Value(false);
      return read_ident("alse");
    case '"':
      bump();
      // Scans straight into the value's own string, which saves a temporary and a move.
      return scan_string<true>(out.v_.emplace<std::string>());
    case '[': {
      // Elements gather on the reader's stack and move into one exact allocation at "]".
      if (!open_bracket()) return false;
      // Nested arrays share elements_, each owning the part from its base up. In [1,[2,3]] the
      // inner array starts at base 1, moves 2 and 3 out, shrinks the stack back to 1, and is then
      // pushed as the outer array's second element.
      const size_t base = elements_.size();
      for (bool first = true;; first = false) {
        bool more;
        if (!next_element(first, more)) return false;
        if (!more) break;
        // Taken before the read: a failed element leaves its own elements on the stack.
        const size_t index = elements_.size() - base;
        // A local, not a slot in elements_: nested arrays push to the same vector, and its growth
        // would leave a reference into it dangling.
        Value element;
        if (!read_value(element)) {
          add_index(index);
          return false;
        }
        elements_.push_back(std::move(element));
      }
      if (!end_array()) return false;
      close_bracket();
      Value::Array array;
      array.reserve(elements_.size() - base);
      for (size_t i = base; i < elements_.size(); ++i) array.push_back(std::move(elements_[i]));
      elements_.resize(base);
      out = Value(std::move(array));
      return true;
    }
    case '{': {
      if (!open_bracket()) return false;
      // The same scheme as for arrays, with members_ as the shared stack.
      const size_t base = members_.size();
      for (bool first = true;; first = false) {
        bool more;
        // Each level has its own name: the nested reads come before its use in add_key or
        // emplace_back, and key_ could not serve all the levels at once.
        std::string name;
        if (!next_key_into(first, more, name)) return false;
        if (!more) break;
        Value member;
        if (!read_colon() || !read_value(member)) {
          add_key(name);
          return false;
        }
        members_.emplace_back(std::move(name), std::move(member));
      }
      close_bracket();
      out = Value();
      // The pointers lead into members_, so this must come before the resize that destroys the
      // range, and nothing may be pushed in between.
      out.adopt_members(members_.data() + base, members_.data() + members_.size());
      members_.resize(base);
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!read_number(n)) return false;
        switch (n.kind) {
          case Number::Kind::kUnsigned:
            out = Value(n.u);
            break;
          case Number::Kind::kSigned:
            out = Value(n.i);
            break;
          case Number::Kind::kFloat:
            out = Value(n.f);
            break;
        }
        return true;
      }
      if (c < 0) return fail_syntax_peek(Syntax::kEofValue);
      return fail_syntax_peek(Syntax::kExpectedValue);
  }
}

// ---- skipping ----

bool Reader::skip_number() {
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ == end_) return fail_syntax_here(Syntax::kInvalidNumber);
  char c = *p_++;
  if (c == '0') {
    if (p_ < end_ && is_digit(*p_)) return fail_syntax_peek(Syntax::kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return fail_syntax_here(Syntax::kInvalidNumber);
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) return fail_syntax_peek(Syntax::kInvalidNumber);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_syntax_here(Syntax::kInvalidNumber);
    if (!is_digit(*p_++)) return fail_syntax_here(Syntax::kInvalidNumber);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  return true;
}

// Iterative: the open brackets live in skip_stack_, so any depth is passed over in constant
// call depth (a body of two million "[" is a syntax failure, not a stack overflow).
bool Reader::skip_value() {
  // Clears what an earlier failed skip may have left open.
  skip_stack_.clear();
  // Required by scan_string's signature; with kKeep false nothing is written to it.
  std::string unused;
  for (;;) {
    // One value at the position.
    int c = peek();
    bool opened = false;
    switch (c) {
      case 'n':
        bump();
        if (!read_ident("ull")) return false;
        break;
      case 't':
        bump();
        if (!read_ident("rue")) return false;
        break;
      case 'f':
        bump();
        if (!read_ident("alse")) return false;
        break;
      case '"':
        bump();
        if (!scan_string<false>(unused)) return false;
        break;
      case '[':
      case '{':
        bump();
        // The bracket itself is the frame, telling later which closer and which failure text
        // belong to it.
        skip_stack_.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!skip_number()) return false;
          break;
        }
        if (c < 0) return fail_syntax_peek(Syntax::kEofValue);
        return fail_syntax_peek(Syntax::kExpectedValue);
    }
    // Close what ends here, then move to the next value of the innermost open container.
    bool accept_comma = !opened;
    // In [1,{}] the loop takes the comma after 1 and leaves to read "{". Back here, it closes "{"
    // at "}", then "[" at "]", finds the stack empty and returns.
    for (;;) {
      // The value just passed was the outermost one, so nothing after it is looked at.
      if (skip_stack_.empty()) return true;
      char frame = skip_stack_.back();
      int d = peek();
      // Right after an opening bracket no comma is accepted: "[," falls through to the value
      // switch and "{," to the key test, and both refuse it.
      if (d == ',' && accept_comma) {
        bump();
        // A comma right before the bracket that closes its container, as in documents.
        const int after = peek();
        if ((after == ']' && frame == '[') || (after == '}' && frame == '{')) {
          return fail_syntax_peek(Syntax::kTrailingComma);
        }
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        bump();
        skip_stack_.pop_back();
        // The container just closed is itself a complete value of its parent, so a comma may
        // follow it.
        accept_comma = true;
        continue;
      }
      if (d < 0) {
        return fail_syntax_peek(frame == '[' ? Syntax::kEofList : Syntax::kEofObject);
      }
      // After a complete value only a comma or the matching closer may stand here, so "[1 2]" and
      // "[1}" both fail at this point.
      if (accept_comma) {
        return fail_syntax_peek(frame == '[' ? Syntax::kExpectedListCommaOrEnd
                                             : Syntax::kExpectedObjectCommaOrEnd);
      }
      break;  // first member of a just-opened container
    }
    // Inside an object a key and its colon come before the value. This runs both for the first
    // member and after a comma, so the top of the outer loop finds a value in either case.
    if (skip_stack_.back() == '{') {
      int k = peek();
      if (k < 0) return fail_syntax_peek(Syntax::kEofObject);
      if (k != '"') return fail_syntax_peek(Syntax::kKeyMustBeString);
      bump();
      if (!scan_string<false>(unused)) return false;
      if (!read_colon()) return false;
    }
  }
}

}  // namespace zelmor::json
