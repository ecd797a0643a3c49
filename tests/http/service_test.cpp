#include "http/service.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "http/layers.h"

namespace zelmor::http {
namespace {

// A service wired like the API's: no-cache inside CORS, a fallback, one shell route.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.routes().add(Method::kGet, "/api/health",
                          [](Request&) -> Step { return Response::json(200, "{\"ok\":true}"); });
    service_.routes().add(Method::kGet, "/api/boom",
                          [](Request&) -> Step { throw std::runtime_error("boom"); });
    service_.routes().add(Method::kPost, "/api/echo", [](Request&) -> Step {
      return ReadBody{[](Request& r) { return Response::text(200, r.body); }, 10};
    });
    service_.shell_routes().add(Method::kPost, "/api/print/ticket",
                                [](Request&) -> Step { return Response::text(200, "impreso"); });
    service_.set_fallback([](Request&) -> Step { return Response::text(200, "pagina"); });
    service_.add_layer(std::make_shared<NoCacheLayer>());
    service_.add_layer(std::make_shared<CorsLayer>());
  }

  Response start(Method m, std::string path) {
    Request req;
    req.method = m;
    req.path = std::move(path);
    Step s = service_.start(req);
    if (auto* off = std::get_if<Offload>(&s)) s = off->run(req);
    if (auto* rb = std::get_if<ReadBody>(&s)) {
      req.body = "hola";
      req.body_state = BodyState::kRead;
      return rb->next(req);
    }
    return std::get<Response>(s);
  }

  Service service_;
};

TEST_F(ServiceTest, LayersMarkRouteFallbackAndMethodAnswers) {
  for (auto [m, path] : {std::pair{Method::kGet, "/api/health"},
                         {Method::kGet, "/otra"},
                         {Method::kDelete, "/api/health"},
                         {Method::kGet, "/api/boom"},
                         {Method::kPost, "/api/echo"}}) {
    Response r = start(m, path);
    EXPECT_EQ(r.headers.get("cache-control"), "no-cache") << path;
    EXPECT_EQ(r.headers.get("access-control-allow-origin"), "*") << path;
    EXPECT_EQ(r.headers.get("access-control-expose-headers"), "*") << path;
    EXPECT_EQ(r.headers.get("vary"),
              "origin, access-control-request-method, access-control-request-headers")
        << path;
  }
  EXPECT_EQ(start(Method::kPost, "/api/echo").body, "hola");
}

TEST_F(ServiceTest, OptionsIsAnsweredByCorsOnEveryPathButTheShells) {
  for (const char* path : {"/api/health", "/api/sales", "/no/existe"}) {
    Response r = start(Method::kOptions, path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "") << path;
    EXPECT_EQ(r.headers.get("access-control-allow-methods"), "*") << path;
    EXPECT_EQ(r.headers.get("access-control-allow-headers"), "*") << path;
    EXPECT_FALSE(r.headers.contains("cache-control")) << path;
    EXPECT_FALSE(r.headers.contains("access-control-max-age")) << path;
    EXPECT_FALSE(r.headers.contains("access-control-allow-credentials")) << path;
  }
  Response shell = start(Method::kOptions, "/api/print/ticket");
  EXPECT_EQ(shell.status, 405);
  EXPECT_FALSE(shell.headers.contains("access-control-allow-origin"));
}

TEST_F(ServiceTest, ShellRoutesGetNeitherLayer) {
  Response r = start(Method::kPost, "/api/print/ticket");
  EXPECT_EQ(r.body, "impreso");
  EXPECT_FALSE(r.headers.contains("cache-control"));
  EXPECT_FALSE(r.headers.contains("access-control-allow-origin"));
  EXPECT_FALSE(r.headers.contains("vary"));
}

TEST_F(ServiceTest, ThrowingRouteIsA500AndTheGuardRunsFirst) {
  Response boom = start(Method::kGet, "/api/boom");
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.body, kInternalErrorText);
  EXPECT_EQ(boom.headers.get("content-type"), "text/plain; charset=utf-8");

  service_.set_guard([](const Request& r) -> std::optional<Response> {
    if (r.path == "/api/print/ticket") return Response::text(403, "no");
    return std::nullopt;
  });
  EXPECT_EQ(start(Method::kPost, "/api/print/ticket").status, 403);
  EXPECT_EQ(start(Method::kGet, "/api/health").status, 200);
}

}  // namespace
}  // namespace zelmor::http

namespace zelmor::http {
namespace {

// What the header step gives per placement: an I/O route's answer at once; a worker route, a
// worker fallback and a shell route as work to run, whose answer the layers (not the shell's)
// have marked; what is answered without a route (405, OPTIONS, the guard) at once.
TEST(ServicePlacement, WorkerRoutesComeBackAsWorkAndIoRoutesAsAnswers) {
  Service service;
  service.routes().add(
      Method::kGet, "/api/health",
      [](Request&) -> Step { return Response::json(200, "{\"ok\":true}"); }, Placement::kIoThread);
  service.routes().add(Method::kGet, "/api/products",
                       [](Request&) -> Step { return Response::json(200, "[]"); });
  service.shell_routes().add(Method::kPost, "/api/print/ticket",
                             [](Request&) -> Step { return Response::text(200, "impreso"); });
  service.set_fallback([](Request&) -> Step { return Response::text(200, "pagina"); });
  service.add_layer(std::make_shared<NoCacheLayer>());
  service.add_layer(std::make_shared<CorsLayer>());

  struct Case {
    Method method;
    const char* path;
    bool offloaded;
    uint16_t status;
    bool layered;
  };
  const Case kCases[] = {
      {Method::kGet, "/api/health", false, 200, true},
      {Method::kHead, "/api/health", false, 200, true},
      {Method::kGet, "/api/products", true, 200, true},
      {Method::kGet, "/otra", true, 200, true},
      {Method::kPost, "/api/print/ticket", true, 200, false},
      {Method::kDelete, "/api/products", false, 405, true},
      {Method::kOptions, "/api/products", false, 200, true},
  };
  for (const Case& c : kCases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    Step step = service.start(req);
    EXPECT_EQ(std::holds_alternative<Offload>(step), c.offloaded) << c.path;
    if (auto* off = std::get_if<Offload>(&step)) step = off->run(req);
    ASSERT_TRUE(std::holds_alternative<Response>(step)) << c.path;
    const Response& res = std::get<Response>(step);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.headers.contains("access-control-allow-origin"), c.layered) << c.path;
  }
}

}  // namespace
}  // namespace zelmor::http
