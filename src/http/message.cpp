// Header lookup and the common answer shapes.
#include "http/message.h"

#include <algorithm>
#include <array>

namespace zelmor::http {

namespace {

// Converts method names, looks up headers and builds the common answers. Both name conversions
// scan this one table, so a row added here works in both directions. Header lookup and removal
// compare through iequals, while path parameters compare exactly. The answer builders start from a
// default Response and fill in what differs.
constexpr std::array<std::pair<Method, std::string_view>, 7> kMethods = {{
    {Method::kGet, "GET"},
    {Method::kHead, "HEAD"},
    {Method::kPost, "POST"},
    {Method::kPut, "PUT"},
    {Method::kDelete, "DELETE"},
    {Method::kPatch, "PATCH"},
    {Method::kOptions, "OPTIONS"},
}};

// Only A to Z change; other bytes pass through, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view method_name(Method method) {
  for (const auto& [m, name] : kMethods) {
    if (m == method) return name;
  }
  return "OTHER";
}

Method parse_method(std::string_view name) {
  for (const auto& [m, text] : kMethods) {
    if (text == name) return m;
  }
  return Method::kOther;
}

bool iequals(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    // The view points into the stored field, so it must not be kept across a change to the
    // headers.
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

void Headers::set(std::string_view name, std::string value) {
  // Every spelling of the name goes first, so exactly one field is left, now last in order.
  remove(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

Response Response::text(uint16_t status, std::string body) {
  Response r;
  r.status = status;
  r.headers.reserve(6);  // room for the layers' headers
  r.headers.add("content-type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::json(uint16_t status, std::string body) {
  Response r;
  r.status = status;
  r.headers.reserve(6);
  r.headers.add("content-type", "application/json");
  r.body = std::move(body);
  return r;
}

Response Response::json(uint16_t status, std::shared_ptr<const std::string> body) {
  // The empty string picks the other overload for status and content type; with a null pointer
  // that empty body is what gets sent.
  Response r = json(status, std::string());
  r.shared_body = std::move(body);
  return r;
}

Response Response::empty(uint16_t status) {
  Response r;
  r.status = status;
  return r;
}

}  // namespace zelmor::http
