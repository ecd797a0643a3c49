// The compact writer and the shortest-digits double layout. std::to_chars gives the shortest
// round-trip digits in scientific form; the layout (plain or exponent, ".0" on whole values) is
// ours, as neither printf nor to_chars lays it out this way.
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/byte_scan.h"
#include "json/value.h"

namespace zelmor::json {
namespace {

using detail::escape_bytes;

}  // namespace

std::string format_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Negative zero compares equal to zero, so only signbit tells the two apart.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // buf: [-]D[.DDD]e(+|-)XX
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  digits.push_back(sci[0]);
  // A one-digit form such as 1e+20 has its e at index 1 and no fraction. In 1.5e-07 the e is at 3,
  // so one character from index 2 is taken and digits becomes 15.
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exp10 = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over first.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  // Position of the decimal point counted from the first digit.
  int point = exp10 + 1;
  auto n = static_cast<int>(digits.size());
  std::string out;
  if (negative) out.push_back('-');
  // For 100.0 the digits are 1 and point is 3, so two zeros are padded before the ".0"; 1e16 has
  // point 17 and falls through to exponent form.
  if (point > 0 && point <= 16) {
    if (n <= point) {
      out += digits;
      out.append(static_cast<size_t>(point - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(point));
    }
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    // The exponent is printed afresh, which drops the plus sign and zero padding of to_chars:
    // 1e20, 1.5e-7.
    out += std::to_string(point - 1);
  }
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  // Start of the bytes scanned but not yet copied; unescaped stretches are appended in one piece.
  const char* run = p;
  while (p < end) {
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      uint64_t m = escape_bytes(w);
      if (m != 0) {
        // The lowest set bit of the mask, divided by 8, is the byte offset to stop at, which
        // relies on a little-endian load. The switch below tests that byte again, and tails
        // shorter than 8 bytes go through it one at a time.
        p += __builtin_ctzll(m) / 8;
        break;
      }
      p += 8;
    }
    // The wide loop can end exactly at the end, where reading another byte would overrun the
    // input.
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    const char* esc = nullptr;
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\b':
        esc = "\\b";
        break;
      case '\f':
        esc = "\\f";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\r':
        esc = "\\r";
        break;
      case '\t':
        esc = "\\t";
        break;
      default:
        if (c >= 0x20) {
          // run stays where it is, so this byte is copied with the next flush.
          ++p;
          continue;
        }
    }
    out.append(run, p);
    if (esc != nullptr) {
      out.append(esc);
    } else {
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    }
    run = ++p;
  }
  out.append(run, end);
  out.push_back('"');
}

void Writer::key(std::string_view k) {
  separate();
  append_json_string(out_, k);
  out_.push_back(':');
  // The value that follows calls separate() too, and must not put a comma after the colon.
  need_comma_ = false;
}

void Writer::integer(int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  scalar(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void Writer::unsigned_integer(uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  scalar(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void Writer::number(double d) {
  if (!std::isfinite(d)) {
    null();
    return;
  }
  scalar(format_double(d));
}

void Writer::string(std::string_view s) {
  separate();
  // Escaped straight into the output, where going through scalar() would need a temporary string.
  append_json_string(out_, s);
  need_comma_ = true;
}

// Recurses once per nesting level, so stack use grows with the depth of the document.
void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      null();
      return;
    case Value::Type::kBool:
      boolean(v.as_bool());
      return;
    case Value::Type::kUnsigned:
      unsigned_integer(v.as_unsigned());
      return;
    case Value::Type::kSigned:
      integer(v.as_signed());
      return;
    case Value::Type::kDouble:
      number(v.as_double());
      return;
    case Value::Type::kString:
      string(v.as_string());
      return;
    case Value::Type::kArray:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      end_array();
      return;
    case Value::Type::kObject:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      return;
  }
}

}  // namespace zelmor::json
