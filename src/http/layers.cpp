// CORS and no-cache headers, spelled in lower case as browsers and tests read them.
#include "http/layers.h"

namespace zelmor::http {

namespace {

// Puts CORS and caching headers on answers: an OPTIONS request gets a complete preflight answer,
// while the finish steps mark a Response in place.
constexpr std::string_view kVary =
    "origin, access-control-request-method, access-control-request-headers";

}  // namespace

std::optional<Response> CorsLayer::intercept(const Request& req) const {
  if (req.method != Method::kOptions) return std::nullopt;
  Response res = Response::empty(200);
  res.headers.add("access-control-allow-origin", "*");
  res.headers.add("vary", std::string(kVary));
  res.headers.add("access-control-allow-methods", "*");
  res.headers.add("access-control-allow-headers", "*");
  return res;
}

void CorsLayer::finish(const Request&, Response& res) const {
  // Added rather than set, so a vary field already on the answer stays; the two below use set
  // because browsers reject a repeated allow-origin.
  res.headers.add("vary", std::string(kVary));
  res.headers.set("access-control-allow-origin", "*");
  res.headers.set("access-control-expose-headers", "*");
}

void NoCacheLayer::finish(const Request&, Response& res) const {
  res.headers.set("cache-control", "no-cache");
}

}  // namespace zelmor::http
