// The programs' one HTTP client, over libcurl: one GET or POST at a time, a timeout for the
// whole request, no redirects followed (a 3xx is answered as it came), a bound on the answer's
// size, and HTTPS unless the caller allows plain HTTP (to this machine only, or to any host).
//
//   auto answer = webclient::fetch({.url = "https://example.com/x", .timeout = 5s});
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::webclient {

// Where plain HTTP may go; HTTPS may go anywhere.
enum class PlainHttp {
  kThisMachine,  // a server on this machine's loopback interface alone (the tests' servers)
  kAnyHost,      // any host: the other nodes of a shop's network speak plain HTTP
};

struct Call {
  std::string_view method = "GET";  // "GET" or "POST"
  std::string_view url;
  std::vector<std::pair<std::string, std::string>> headers = {};  // sent as given
  std::string_view body = {};                                     // POST only
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  PlainHttp plain = PlainHttp::kThisMachine;
  size_t most_bytes = 0;  // an answer longer than this fails the call; 0: no bound
  // When given and set (from another thread), the call ends at its next progress check.
  const std::atomic<bool>* cancel = nullptr;
};

struct Answer {
  long status = 0;
  std::string body;  // whole, in memory
};

inline constexpr std::string_view kSchemeRefused =
    "solo se admite https (http únicamente para un servidor en esta máquina)";
inline constexpr std::string_view kAnySchemeRefused = "solo se admiten direcciones http o https";
inline constexpr std::string_view kTooLongText = "la respuesta es demasiado grande";
inline constexpr std::string_view kCancelledText = "el programa se está cerrando";

// Whether `url` may be called under `plain`: the URL parser's text for an address it cannot
// read, kSchemeRefused (kThisMachine) or kAnySchemeRefused (kAnyHost) for another scheme or a
// plain-HTTP address off this machine, "la dirección no nombra un servidor" without a host.
std::expected<void, std::string> check_url(std::string_view url, PlainHttp plain);

// One request. Fails with check_url's texts, curl's own text for a connection, TLS, timeout or
// read failure ("Failed to connect to 127.0.0.1 port 8 after 0 ms: Couldn't connect to
// server"), kTooLongText, or kCancelledText; any status is an answer. Safe from any thread.
std::expected<Answer, std::string> fetch(const Call& call);

// True when `host` (as an address names it: "localhost", "127.0.0.1", "[::1]") is this
// machine's loopback interface.
bool is_loopback_url_host(std::string_view host);

}  // namespace zelmor::webclient
