// Query-string decoding: the form-urlencoded pair split, lossy UTF-8, and the integer rule.
#include "json/query.h"

#include <limits>

#include "base/text.h"

namespace zelmor::json {
namespace {

// UTF-8 with each maximal ill-formed subpart replaced by U+FFFD (the WHATWG decoder's rule).
std::string utf8_lossy(std::string&& bytes) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  size_t i = 0;
  while (i < bytes.size() && at(i) < 0x80) ++i;
  // Pure ASCII is returned in its own buffer. Otherwise the ASCII prefix is copied and decoding
  // goes on from i.
  if (i == bytes.size()) return std::move(bytes);
  std::string out(bytes, 0, i);
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  while (i < bytes.size()) {
    unsigned char c = at(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t need = 0;
    // Bounds for the next continuation byte. The lead bytes E0, ED, F0 and F4 narrow them for the
    // second byte, which shuts out overlong forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so one byte gives
      // one replacement.
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t got = 0;
    while (got < need && j < bytes.size() && at(j) >= lo && at(j) <= hi) {
      ++got;
      ++j;
      // The narrowed bounds hold for the second byte alone.
      lo = 0x80;
      hi = 0xBF;
    }
    if (got == need) {
      out.append(bytes, i, j - i);
    } else {
      out += kReplacement;
    }
    // The byte that broke a sequence is not taken but examined again as a new start: E2 82 41
    // gives one U+FFFD, then "A".
    i = j;
  }
  return out;
}

}  // namespace

// The result is a view into `target`, so it lives no longer than the target's bytes.
std::string_view query_of_target(std::string_view target) {
  size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  // With `<=` and start = amp + 1, the last piece ends the loop at size + 1. "a=1&&b" gives ("a",
  // "1"), skips the empty piece, then gives ("b", "").
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Decoding comes after the splits, so an escaped "&" or "=" (%26, %3D) stays part of its name
    // or value.
    pairs.emplace_back(utf8_lossy(base::percent_decode(name, true)),
                       utf8_lossy(base::percent_decode(value, true)));
  }
  return pairs;
}

std::expected<int64_t, std::string> parse_query_integer(std::string_view value) {
  if (value.empty()) return std::unexpected("cannot parse integer from empty string");
  bool negative = false;
  size_t i = 0;
  if (value[0] == '+' || value[0] == '-') {
    negative = value[0] == '-';
    i = 1;
    if (value.size() == 1) return std::unexpected("invalid digit found in string");
  }
  // Digits are taken left to right; the first bad digit or the first overflow decides.
  int64_t result = 0;
  for (; i < value.size(); ++i) {
    char c = value[i];
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    int d = c - '0';
    // Negative numbers are built by subtracting digits, because -9223372036854775808 has no
    // positive counterpart in int64_t.
    if (__builtin_mul_overflow(result, 10, &result) ||
        (negative ? __builtin_sub_overflow(result, d, &result)
                  : __builtin_add_overflow(result, d, &result))) {
      return std::unexpected(negative ? "number too small to fit in target type"
                                      : "number too large to fit in target type");
    }
  }
  return result;
}

bool decode_query_into(std::string_view query, void* object, std::span<const QueryFieldDesc> fields,
                       std::string& error) {
  // One bit per field index marks the names already given, which is why query_record caps a record
  // at 64 fields.
  uint64_t given = 0;
  for (auto& [name, value] : parse_query_pairs(query)) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != name) continue;
      if ((given >> i) & 1) {
        error = "duplicate field `" + std::string(fields[i].name) + "`";
        return false;
      }
      given |= uint64_t{1} << i;
      // Fields set by earlier pairs stay written when a later pair fails. decode_query then drops
      // the whole record.
      if (!fields[i].set(object, std::move(value), error)) return false;
      break;
    }
  }
  return true;
}

}  // namespace zelmor::json
