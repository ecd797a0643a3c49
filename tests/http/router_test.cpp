/*
 * Checks how a method and path are matched to an endpoint, without a server. Routes are added with
 * endpoints that answer a fixed text, so the text that comes back tells which route was chosen.
 * One helper turns the outcomes of a match into strings that the tests compare.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zelmor::http {
namespace {

Endpoint answering(std::string text) {
  return [text](Request&) -> Step { return Response::text(200, text); };
}

// Gives the endpoint's body on a match, "405 " and the allowed methods when only the path is
// known, and "none" otherwise. Matching writes the parameters into the request, so it is copied to
// `out` after the match.
std::string run(const Router& r, Method m, std::string path, Request* out = nullptr) {
  Request req;
  req.method = m;
  req.path = std::move(path);
  Router::Match match = r.match(req);
  if (out != nullptr) *out = req;
  if (match.endpoint == nullptr) return match.path_found ? "405 " + match.allow : "none";
  return std::get<Response>((*match.endpoint)(req)).body;
}

TEST(Router, LiteralsWinOverParametersAndParametersStayRaw) {
  Router r;
  r.add(Method::kGet, "/api/products/:id/detail", answering("detail"));
  r.add(Method::kPut, "/api/stores/current", answering("current"));
  r.add(Method::kPut, "/api/stores/:id", answering("store"));
  r.add(Method::kGet, "/api/health", answering("health"));

  Request req;
  EXPECT_EQ(run(r, Method::kGet, "/api/products/a%20b/detail", &req), "detail");
  ASSERT_EQ(req.params.size(), 1u);
  EXPECT_EQ(req.params[0].first, "id");
  // The segment is handed over still percent-encoded; decoding is left to whoever reads the
  // parameter.
  EXPECT_EQ(req.params[0].second, "a%20b");
  EXPECT_EQ(run(r, Method::kPut, "/api/stores/current"), "current");
  EXPECT_EQ(run(r, Method::kPut, "/api/stores/x"), "store");

  struct Case {
    const char* path;
    const char* want;
  } kCases[] = {
      {"/api/products//detail", "none"},  // a parameter never matches an empty segment
      {"/api/health/", "none"},           // a trailing slash is another path
      {"/api/Health", "none"},            // case matters
      {"/api/products/1/detail/x", "none"},
  };
  for (const auto& c : kCases) EXPECT_EQ(run(r, Method::kGet, c.path), c.want) << c.path;
}

// HEAD is never added as a route: it is served by the GET route and listed only where one exists.
// So /api/sync/push, with POST alone, answers HEAD with 405 and lists just POST.
TEST(Router, HeadServesGetAndAllowListsTheMethods) {
  Router r;
  r.add(Method::kGet, "/api/users", answering("list"));
  r.add(Method::kPost, "/api/users", answering("create"));
  r.add(Method::kPost, "/api/sync/push", answering("push"));
  EXPECT_EQ(run(r, Method::kHead, "/api/users"), "list");
  EXPECT_EQ(run(r, Method::kDelete, "/api/users"), "405 GET,HEAD,POST");
  EXPECT_EQ(run(r, Method::kHead, "/api/sync/push"), "405 POST");
  EXPECT_EQ(run(r, Method::kOther, "/api/users"), "405 GET,HEAD,POST");
  EXPECT_TRUE(r.has_path("/api/users"));
  EXPECT_FALSE(r.has_path("/api/user"));
}

TEST(Router, RefusesASecondRouteForOneMethodAndPath) {
  Router r;
  r.add(Method::kGet, "/api/users/:id", answering("a"));
  // The repeat is refused when it is added, not when a request comes, and does not replace the
  // first route.
  EXPECT_THROW(r.add(Method::kGet, "/api/users/:id", answering("b")), std::logic_error);
}

}  // namespace
}  // namespace zelmor::http
