// Requests and answers as the server hands them to routes: plain values, no Beast types.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::http {

enum class Method { kGet, kHead, kPost, kPut, kDelete, kPatch, kOptions, kOther };

// The method's name as sent on the wire ("GET", ...); "OTHER" for kOther.
std::string_view method_name(Method method);

// The method named exactly (upper case) by `name`; kOther for any other text.
Method parse_method(std::string_view name);

// ASCII case-insensitive equality, as header names and media types compare.
bool iequals(std::string_view a, std::string_view b);

// Header fields in the order they were added; names compare without regard to ASCII case and
// keep the spelling they were given, so lower-case names are written lower case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The value of the first field named `name`, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  // Removes every field named `name` and adds one with `value`.
  void set(std::string_view name, std::string value);
  // Adds a field, keeping those already there.
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  void reserve(size_t n) { fields_.reserve(n); }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// How far the body of a request was read.
enum class BodyState {
  kNotRead,   // the route answered from the header alone
  kRead,      // `body` holds every byte
  kTooLarge,  // the body is longer than the route's limit; nothing of it is kept
  kFailed,    // reading broke off (`body_error` says why)
};

struct Request {
  Method method = Method::kGet;
  std::string method_text;  // as sent, also for kOther
  std::string target;       // request target as sent
  std::string path;         // target up to the first "?", not decoded
  std::string query;        // target after the first "?" (empty when there is none)
  Headers headers;
  uint16_t local_port = 0;  // port of the listener that accepted the connection
  std::string remote_address;  // the caller's IP address as text; "" for a request made elsewhere
  // When the server had read the header (steady clock); unset for a request made elsewhere.
  std::chrono::steady_clock::time_point arrived{};

  // Path parameters of the matched route, in pattern order; values as sent (percent-encoded).
  std::vector<std::pair<std::string, std::string>> params;

  std::string body;
  BodyState body_state = BodyState::kNotRead;
  std::string body_error;

  // The raw value of the path parameter `name`, if the matched route has it.
  std::optional<std::string_view> param(std::string_view name) const;
};

struct Response {
  uint16_t status = 200;
  Headers headers;
  std::string body;
  // When set, the body's bytes instead of `body` (which stays empty): a text kept and shared
  // by many answers, written without a copy.
  std::shared_ptr<const std::string> shared_body;

  std::string_view body_bytes() const { return shared_body ? *shared_body : body; }

  // `body` as "text/plain; charset=utf-8".
  static Response text(uint16_t status, std::string body);
  // `body` (already JSON text) as "application/json".
  static Response json(uint16_t status, std::string body);
  static Response json(uint16_t status, std::shared_ptr<const std::string> body);
  // No body and no content type.
  static Response empty(uint16_t status);
};

// The body limit of request records: 2 MiB.
inline constexpr size_t kBodyLimit = 2'097'152;

}  // namespace zelmor::http
