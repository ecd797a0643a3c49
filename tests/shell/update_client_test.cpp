/*
 * Checks http_get, which gives either a response with status and body or an error text, and the
 * function that recognises loopback hosts. The URL rules are tested with addresses that must be
 * refused. Answers, redirects and timeouts are tested against a local server whose paths are set
 * up beforehand and which counts the requests for each path.
 */
#include "shell/update_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/update_server.h"

namespace zelmor::shell {
namespace {

using namespace std::chrono_literals;
using zelmor::testing::UpdateServer;

// The exception is narrow: ftp and gopher are refused even for a loopback host, and
// 127.0.0.1.example only starts like one. A URL without a scheme gets a different error from one
// with the wrong scheme.
TEST(UpdateClient, PlainHttpOnlyForThisMachine) {
  struct Case {
    const char* url;
    const char* error_start;
  };
  const Case kCases[] = {
      {"http://actualizaciones.example/dl/latest-linux.json", "solo se admite https"},
      {"http://10.0.0.1/x", "solo se admite https"},
      {"http://127.0.0.1.example/x", "solo se admite https"},
      {"ftp://127.0.0.1/x", "solo se admite https"},
      {"file:///etc/passwd", "solo se admite https"},
      {"gopher://localhost/x", "solo se admite https"},
      {"", "Bad scheme"},
      {"actualizaciones.example/dl/latest-linux.json", "Bad scheme"},
  };
  for (const Case& c : kCases) {
    auto r = http_get(c.url, 2s);
    ASSERT_FALSE(r) << c.url;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.url << ": " << r.error();
  }
}

TEST(UpdateClient, KnowsTheLoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case kCases[] = {
      {"localhost", true},
      {"127.0.0.1", true},
      {"127.255.1.2", true},
      {"[::1]", true},
      {"::1", false},
      {"128.0.0.1", false},
      {"localhost.example", false},
      {"127.0.0.1.nip.io", false},
      {"", false},
      {"0x7f000001", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(is_loopback_url_host(c.host), c.loopback) << c.host;
}

TEST(UpdateClient, AnswersBodiesAndRefusesErrorsAndRedirects) {
  UpdateServer server;
  // 16 is 7 + 1 + 8 with the zero byte in the middle, so the body has to survive as binary data.
  server.set("/ok", {.body = std::string("binario\0con cero", 16)});
  server.set("/accepted", {.status = 202, .body = "luego"});
  server.set("/gone", {.status = 404, .body = "no"});
  server.set("/broken", {.status = 503});
  // Points at a path on this same server, so that a followed redirect would show in the count for
  // /ok.
  server.set("/moved", {.status = 302, .headers = {{"Location", server.url("/ok")}}});
  server.set("/moved-away",
             {.status = 301, .headers = {{"Location", "https://otro-servidor.example/x"}}});

  auto ok = http_get(server.url("/ok"), 5s);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, std::string("binario\0con cero", 16));
  auto accepted = http_get(server.url("/accepted"), 5s);
  ASSERT_TRUE(accepted) << accepted.error();
  // 202 is a success as well, so a caller that needs 200 must look at the status.
  EXPECT_EQ(accepted->status, 202);

  struct Case {
    const char* path;
    const char* error;
  };
  const Case kCases[] = {
      {"/gone", "HTTP 404"},
      {"/broken", "HTTP 503"},
      {"/moved", "HTTP 302: redirección no seguida"},
      {"/moved-away", "HTTP 301: redirección no seguida"},
  };
  for (const Case& c : kCases) {
    auto r = http_get(server.url(c.path), 5s);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  // The redirect's target was never asked for.
  EXPECT_EQ(server.count("/ok"), 1u);
}

TEST(UpdateClient, GivesUpAtTheTimeoutAndOnAClosedPort) {
  UpdateServer server;
  server.set("/slow", {.body = "tarde", .delay = 5s});
  const auto asked = std::chrono::steady_clock::now();
  auto slow = http_get(server.url("/slow"), 200ms);
  // The answer is held back for 5 s, so returning within 4 s shows that the 200 ms limit ended the
  // wait, with room left for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();

  // Taken while the server runs, so that after the stop it names a port where nothing listens.
  const std::string url = server.url("/slow");
  server.stop();
  auto refused = http_get(url, 2s);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Couldn't connect to server"), std::string::npos)
      << refused.error();
}

}  // namespace
}  // namespace zelmor::shell
