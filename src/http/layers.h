// The two layers every API answer passes: permissive CORS (outside) and no-cache (inside).
#pragma once

#include "http/service.h"

namespace zelmor::http {

// Answers every OPTIONS request itself (200, empty body, allow-origin/methods/headers "*" and
// vary); marks every other answer with allow-origin "*", expose-headers "*" and vary. It sends
// neither credentials nor a maximum age.
class CorsLayer final : public Layer {
 public:
  std::optional<Response> intercept(const Request& req) const override;
  void finish(const Request& req, Response& res) const override;
};

// Sets `cache-control: no-cache` on every answer, replacing any value there.
class NoCacheLayer final : public Layer {
 public:
  void finish(const Request& req, Response& res) const override;
};

}  // namespace zelmor::http
