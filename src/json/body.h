// The body step of a JSON route: the content-type test, decoding into the route's record, and
// the fixed texts for each kind of malformed body. Which status each kind answers is the API
// layer's choice (api::rejection_status), not this library's.
//
//   // in a body handler that has the raw body (the frame already checked type and size):
//   auto req = json::read_json_body<StoreReq>(body);
//   if (!req) return rejection_answer(req.error());
//
//   // with the content type still to test (415 first):
//   auto req = json::read_json_body<StoreReq>(request.headers.get("content-type"), body);
//
// The 413 size limit belongs to the HTTP frame, which reads the body.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace zelmor::json {

inline constexpr std::string_view kNotJsonText =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kSyntaxOpening = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view kDataOpening =
    "Failed to deserialize the JSON body into the target type: ";

// What was wrong with a request's body or query string.
enum class RejectionKind {
  kNotJson,  // the content type does not name JSON
  kSyntax,   // the body is not well-formed JSON
  kData,     // well-formed JSON that does not fit the record
  kQuery,    // a query string that does not fit its record
};

// A malformed request: its kind and the fixed text answered for it.
struct Rejection {
  RejectionKind kind = RejectionKind::kSyntax;
  std::string text;
  friend bool operator==(const Rejection&, const Rejection&) = default;
};

// True when `value` (the first content-type header's value; nullopt when there is none) is
// visible ASCII (tabs allowed), parses as type "/" subtype [";" parameters], and names JSON:
// type "application" with subtype "json" or a "+json" suffix, letter case ignored.
bool is_json_content_type(std::optional<std::string_view> value);

// kSyntax "Failed to parse the request body as JSON: ..." for syntax failures, kData "Failed
// to deserialize the JSON body into the target type: ..." for data failures; the rendered
// error (path, message, position) follows the opening.
Rejection body_rejection(const DecodeError& error);

// decode_json_body with the failure as its fixed answer.
template <typename T>
std::expected<T, Rejection> read_json_body(std::string_view body) {
  auto decoded = decode_json_body<T>(body);
  if (!decoded) return std::unexpected(body_rejection(decoded.error()));
  return std::move(*decoded);
}

// The content-type test (kNotJson with kNotJsonText), then read_json_body.
template <typename T>
std::expected<T, Rejection> read_json_body(std::optional<std::string_view> content_type,
                                           std::string_view body) {
  if (!is_json_content_type(content_type)) {
    return std::unexpected(Rejection{RejectionKind::kNotJson, std::string(kNotJsonText)});
  }
  return read_json_body<T>(body);
}

}  // namespace zelmor::json
