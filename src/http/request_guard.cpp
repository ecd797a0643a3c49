// Origin and Host checks. Browsers always send Host, and send Origin on every cross-site
// write and on fetches from scripts, so these two headers tell a foreign page from the till.
#include "http/request_guard.h"

#include <charconv>

namespace zelmor::http {

namespace {

// Decides from the Host and Origin headers whether a request may go on. check judges Host first,
// then Origin, and the first refusal becomes a 403; a header that is absent is not judged. Host
// passes as a loopback name or a configured entry, Origin as the page's own address on the
// receiving port or a configured entry. The helpers work on views into the header text, and
// nothing changes the options after construction, so checks share no mutable state.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view strip_trailing_slash(std::string_view s) {
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Splits "host:port" (or "[v6]:port"); the port part is empty when absent.
std::pair<std::string_view, std::string_view> split_host_port(std::string_view hostport) {
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:80" gives "[::1]" and "80".
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return {hostport, {}};
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty() && rest.front() == ':')
      return {hostport.substr(0, close + 1), rest.substr(1)};
    return {hostport.substr(0, close + 1), {}};
  }
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return {hostport, {}};
  return {hostport.substr(0, colon), hostport.substr(colon + 1)};
}

bool is_port(std::string_view s) {
  // Five digits are enough for 65535, and the length limit also turns away zero-padded forms such
  // as "000080".
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && v <= 65535;
}

bool is_127_address(std::string_view host) {
  int parts = 0;
  while (true) {
    size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // The end pointer must reach the end of the part, or "1x" would pass as 1; an empty part
    // refuses "127..0.1" and a trailing dot.
    if (part.empty() || part.size() > 3 || ec != std::errc() || p != part.data() + part.size() ||
        v > 255) {
      return false;
    }
    if (parts == 0 && v != 127) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  // Short forms fail here: "127.1" has valid parts but only two of them.
  return parts == 4;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

RequestGuard::RequestGuard(GuardOptions options) : options_(std::move(options)) {}

std::vector<std::string> RequestGuard::split_list(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = trim_ascii(text.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

bool RequestGuard::is_loopback_host(std::string_view hostport) {
  auto [host, port] = split_host_port(hostport);
  // Differing sizes mean something followed the host, and it must be a real port: "localhost:" and
  // "[::1]x" both fail, while plain "localhost" skips the test.
  if (hostport.size() != host.size() && !is_port(port)) return false;
  if (host.empty()) return false;
  // The suffix includes its dot, so "app.localhost" passes and "notlocalhost" does not.
  return iequals(host, "localhost") || ends_with_ci(host, ".localhost") || host == "[::1]" ||
         is_127_address(host);
}

bool RequestGuard::host_allowed(std::string_view hostport) const {
  if (is_loopback_host(hostport)) return true;
  auto [host, port] = split_host_port(hostport);
  for (const auto& allowed : options_.allowed_hosts) {
    // An entry with a port must match in full: "till:80" does not admit "till:81", whereas "till"
    // admits both.
    if (iequals(allowed, hostport)) return true;
    // An entry without a port allows the name on any port.
    if (split_host_port(allowed).second.empty() && iequals(allowed, host)) return true;
  }
  return false;
}

bool RequestGuard::origin_allowed(std::string_view origin, uint16_t port) const {
  origin = strip_trailing_slash(origin);
  std::string port_text = std::to_string(port);
  if (iequals(origin, "http://127.0.0.1:" + port_text) ||
      iequals(origin, "http://localhost:" + port_text)) {
    return true;
  }
  for (const auto& allowed : options_.allowed_origins) {
    if (iequals(strip_trailing_slash(allowed), origin)) return true;
  }
  return false;
}

std::optional<Response> RequestGuard::check(const Request& req) const {
  if (auto host = req.headers.get("host"); host && !host_allowed(trim_ascii(*host))) {
    return Response::text(403, std::string(kForeignHostText));
  }
  if (auto origin = req.headers.get("origin");
      origin && !origin_allowed(trim_ascii(*origin), req.local_port)) {
    return Response::text(403, std::string(kForeignOriginText));
  }
  return std::nullopt;
}

}  // namespace zelmor::http
