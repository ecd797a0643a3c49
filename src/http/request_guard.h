// Refuses requests a browser sends on behalf of another site: a foreign Origin (cross-site
// reads and writes) or a Host that is not this machine (DNS rebinding). Requests without an
// Origin header, as curl and other programs send them, are not affected by the origin rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace zelmor::http {

struct GuardOptions {
  // Origins allowed besides the page's own (http://127.0.0.1:<port>, http://localhost:<port>),
  // written as "scheme://host[:port]".
  std::vector<std::string> allowed_origins;
  // Host names (with or without ":port") allowed besides the loopback names.
  std::vector<std::string> allowed_hosts;
};

inline constexpr std::string_view kForeignOriginText = "origen no permitido";
inline constexpr std::string_view kForeignHostText = "host no permitido";

class RequestGuard {
 public:
  explicit RequestGuard(GuardOptions options);

  // 403 with a Spanish text when the request is refused; nothing when it may go on.
  std::optional<Response> check(const Request& req) const;

  // True for "localhost", "*.localhost", a 127.x.y.z address or "[::1]", each with an
  // optional ":port".
  static bool is_loopback_host(std::string_view host);

  // Splits a comma-separated setting into trimmed, non-empty entries.
  static std::vector<std::string> split_list(std::string_view text);

 private:
  bool origin_allowed(std::string_view origin, uint16_t port) const;
  bool host_allowed(std::string_view host) const;

  GuardOptions options_;
};

}  // namespace zelmor::http
