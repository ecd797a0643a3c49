// The content-type test and the fixed answers of malformed bodies.
#include "json/body.h"

namespace zelmor::json {
namespace {

// Folds A to Z by hand, so the result does not depend on the locale. Bytes outside that range must
// match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// RFC 9110 token characters.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Parses the whole value before judging its names, so a malformed parameter refuses even
// "application/json". Spaces and tabs are skipped at the start and around ";", but not around "/"
// or "=".
bool is_json_content_type(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string_view v = *value;
  for (char c : v) {
    // Through unsigned char, a byte of 0x80 or more compares as large instead of negative where
    // char is signed.
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  size_t i = 0;
  auto skip_ows = [&] {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  };
  auto token = [&] {
    size_t start = i;
    while (i < v.size() && is_tchar(v[i])) ++i;
    return v.substr(start, i - start);
  };
  skip_ows();
  std::string_view type = token();
  if (type.empty() || i >= v.size() || v[i] != '/') return false;
  ++i;
  std::string_view subtype = token();
  if (subtype.empty()) return false;
  for (;;) {
    skip_ows();
    if (i == v.size()) break;
    if (v[i] != ';') return false;
    ++i;
    skip_ows();
    // A ";" with nothing after it is accepted, as in "application/json;".
    if (i == v.size()) break;
    if (token().empty() || i >= v.size() || v[i] != '=') return false;
    ++i;
    if (i < v.size() && v[i] == '"') {
      for (++i; i < v.size() && v[i] != '"'; ++i) {
        // The escaped byte is stepped over so that \" does not close the value. A backslash at the
        // very end leaves i one past the size, which is why the test below is >= and not ==.
        if (v[i] == '\\') ++i;
      }
      if (i >= v.size()) return false;
      ++i;
    } else if (token().empty()) {
      return false;
    }
  }
  if (!iequals(type, "application")) return false;
  // JSON is the subtype "json" itself or a subtype whose suffix (after the "+") is "json";
  // "json+x" names the syntax "x", so a subtype that only begins with json is not JSON.
  if (iequals(subtype, "json")) return true;
  // The first "+" decides: "problem+json" passes, while "a+b+json" has the suffix "b+json" and
  // does not.
  size_t plus = subtype.find('+');
  return plus != std::string_view::npos && iequals(subtype.substr(plus + 1), "json");
}

Rejection body_rejection(const DecodeError& error) {
  if (error.kind == ErrorKind::kSyntax) {
    return {RejectionKind::kSyntax, std::string(kSyntaxOpening) + render_decode_error(error)};
  }
  return {RejectionKind::kData, std::string(kDataOpening) + render_decode_error(error)};
}

}  // namespace zelmor::json
