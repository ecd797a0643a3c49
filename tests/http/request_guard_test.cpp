/*
 * Checks which requests a guard lets through, judged by their Host and Origin headers against the
 * local port and two configured lists. Each case builds a bare request in memory, with no server
 * or socket, and hands it to the guard, which answers nothing to let it pass or a ready refusal.
 * The last test covers the splitting of a comma-separated setting into such list entries.
 */
#include "http/request_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelmor::http {
namespace {

// An absent value adds no header, while an empty text adds an empty one. The cases depend on this:
// no Host passes, an empty Host is refused with 403.
Request with(std::optional<std::string> host, std::optional<std::string> origin) {
  Request req;
  req.local_port = 3210;
  if (host) req.headers.add("Host", *host);
  if (origin) req.headers.add("Origin", *origin);
  return req;
}

// An allowed host without a port matches on whatever port is named, while one with a port matches
// that port only: central:8080 passes and central:9000 does not. Origins are compared with scheme
// and port, so https or port 8080 on the own address is foreign.
TEST(RequestGuard, RefusesForeignOriginsAndHostsOnly) {
  RequestGuard guard({.allowed_origins = {"http://192.168.1.20:3210"},
                      .allowed_hosts = {"caja-central.local", "central:8080"}});
  struct Case {
    const char* name;
    std::optional<std::string> host, origin;
    int want;  // 0: passes, else the refusal status
  } kCases[] = {
      {"no headers (curl without Host, other programs)", std::nullopt, std::nullopt, 0},
      {"loopback host, no origin", "127.0.0.1:3210", std::nullopt, 0},
      {"localhost", "localhost:3210", std::nullopt, 0},
      {"other 127 address", "127.0.0.2", std::nullopt, 0},
      {"ipv6 loopback", "[::1]:3210", std::nullopt, 0},
      {"till page origin", "127.0.0.1:3210", "http://127.0.0.1:3210", 0},
      {"till page by name", "localhost:3210", "http://localhost:3210", 0},
      {"allowed central page", "127.0.0.1:3210", "http://192.168.1.20:3210", 0},
      {"allowed host without port, any port", "caja-central.local:3210", std::nullopt, 0},
      {"allowed host with its port", "central:8080", std::nullopt, 0},
      {"foreign origin", "127.0.0.1:3210", "http://evil.example", 403},
      {"own host, other port", "127.0.0.1:3210", "http://127.0.0.1:8080", 403},
      {"https variant of own origin", "127.0.0.1:3210", "https://127.0.0.1:3210", 403},
      {"opaque origin", "127.0.0.1:3210", "null", 403},
      {"rebinding host", "evil.example:3210", std::nullopt, 403},
      {"allowed host on another port", "central:9000", std::nullopt, 403},
      {"address that only starts with 127", "127.0.0.1.evil.example", std::nullopt, 403},
      {"empty host", "", std::nullopt, 403},
  };
  for (const auto& c : kCases) {
    std::optional<Response> r = guard.check(with(c.host, c.origin));
    EXPECT_EQ(r ? r->status : 0, c.want) << c.name;
  }
}

TEST(RequestGuard, RefusalsSayWhyInSpanish) {
  RequestGuard guard({});
  // The host here is a loopback one, so only the origin can cause the refusal; the later call
  // leaves the origin out to single out the host.
  auto origin = guard.check(with("127.0.0.1:3210", "http://evil.example"));
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->body, kForeignOriginText);
  EXPECT_EQ(origin->headers.get("content-type"), "text/plain; charset=utf-8");
  auto host = guard.check(with("evil.example", std::nullopt));
  ASSERT_TRUE(host);
  EXPECT_EQ(host->body, kForeignHostText);
}

TEST(RequestGuard, SplitsSettingLists) {
  // Blanks around an entry are trimmed, and the blank entry and the one after the last comma are
  // dropped.
  EXPECT_EQ(RequestGuard::split_list(" http://a:1 , ,http://b:2,"),
            (std::vector<std::string>{"http://a:1", "http://b:2"}));
  EXPECT_TRUE(RequestGuard::split_list("").empty());
}

}  // namespace
}  // namespace zelmor::http
