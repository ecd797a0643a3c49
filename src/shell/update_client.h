// The HTTP client of the update check and install: one GET over the programs' shared client
// (webclient/web_client.h), with a timeout for the whole request, no redirects followed, and
// HTTPS only (plain HTTP is accepted for a server on this machine alone, which is what tests
// run against).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace zelmor::shell {

struct HttpAnswer {
  long status = 0;
  std::string body;  // whole, in memory
};

// Failure texts: the URL parser's for an address it cannot read; "solo se admite https
// (http únicamente para un servidor en esta máquina)" for any other scheme or a plain-HTTP
// address off this machine; curl's own text for a connection, TLS, timeout or read failure
// ("Failed to connect to 127.0.0.1 port 8 after 0 ms: Couldn't connect to server"); "HTTP
// 302: redirección no seguida" for a redirect (3xx); "HTTP 404" for a status from 400 to 599.
// Any other status is an answer. Safe from any thread.
std::expected<HttpAnswer, std::string> http_get(std::string_view url,
                                                std::chrono::milliseconds timeout);

// True when `host` (as an address names it: "localhost", "127.0.0.1", "[::1]") is this
// machine's loopback interface.
bool is_loopback_url_host(std::string_view host);

}  // namespace zelmor::shell
