/*
 * Sends requests through the API router and checks which layer answers them and with what status,
 * text and headers. ApiServer attaches handlers to an ApiRouter, turns it into a service with
 * build_service and runs a real http::Server around it; the handlers echo what the router handed
 * them, so a response body shows which user, id or query arrived. Order is a large part of what is
 * tested: requests that break two rules at once must get the refusal of the earlier check. The
 * inline and memory-first tests skip the socket and call the service themselves, to see whether an
 * answer came at once or through a worker.
 */
#include "api/api_router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "http/http_client.h"
#include "http/server.h"
#include "json/record.h"
#include "support/temp_dir.h"

namespace zelmor::api {
namespace {

using http::Method;
using zelmor::testing::ClientResponse;
using zelmor::testing::Connection;
using zelmor::testing::fetch;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Pairs a required member with a defaulted one so that both decoding outcomes can be reached: a
// body without name is refused with 422, while one without address decodes to an empty optional
// and is written back as null.
struct StoreReq {
  std::string name;
  std::optional<std::string> address;
  // Keep this in the order of the members: an array body is filled by position, so ["Norte","Calle
  // 5"] must give name and then address.
  static constexpr auto kJsonRecord =
      json::record("StoreReq", json::required<&StoreReq::name>("name"),
                   json::defaulted<&StoreReq::address>("address"));
};

// An absent parameter leaves a member at its initial value, 0 for since and empty for limit. The
// handler prints the pair, so no query at all gives "0/-" and since=5&limit=2 gives "5/2".
struct SyncQuery {
  int64_t since = 0;
  std::optional<int64_t> limit;
  static constexpr auto kQueryRecord = json::query_record(
      json::query_field<&SyncQuery::since>("since"), json::query_field<&SyncQuery::limit>("limit"));
};

// The route that uses this takes a session where the sync routes take a key. The record leaves an
// absent days empty; the fallback of 30 is applied by the handler.
struct FinanceQuery {
  std::optional<int64_t> days;
  static constexpr auto kQueryRecord =
      json::query_record(json::query_field<&FinanceQuery::days>("days"));
};

// Tokens "admin", "caja" and "inv" are sessions of users with those roles; key "llave" is a
// live API key.
class FakeAuthenticator final : public Authenticator {
 public:
  // The two failures carry different texts, so a 401 body tells whether the Bearer header was
  // absent or its token unknown.
  ApiResult<AuthUser> authenticate_session(const http::Request& req) const override {
    auto h = req.headers.get("authorization");
    if (!h || !h->starts_with("Bearer "))
      return std::unexpected(ApiError::unauthorized("sesión requerida"));
    // Seven is the length of "Bearer " with its blank, so "Bearer caja" leaves "caja".
    std::string token(h->substr(7));
    if (token == "admin") return AuthUser{"u1", "Ana", "admin", token};
    if (token == "caja") return AuthUser{"u2", "Beto", "cajero", token};
    if (token == "inv") return AuthUser{"u3", "Ceci", "inventarista", token};
    return std::unexpected(ApiError::unauthorized("sesión inválida o vencida"));
  }
  // Compares the complete header value, so a good session token such as "Bearer caja" is still
  // refused on an API key route.
  ApiResult<ApiKeyCaller> authenticate_api_key(const http::Request& req) const override {
    if (req.headers.get("authorization") == "Bearer llave") {
      ApiKeyCaller k;
      k.id = "k1";
      // The /api/ext/stock handler sends this text back, which shows that the key's caller was
      // passed on to the handler through the Call.
      k.scopes = "stock:read";
      return k;
    }
    return std::unexpected(ApiError::unauthorized("API key requerida"));
  }
  // The sync key "clave".
  ApiResult<void> authenticate_sync_peer(const http::Request& req) const override {
    // The sync key travels in a header of its own and not in Authorization. The tests send it as
    // X-Sync-Key, so this lookup depends on header names matching whatever their case. An empty
    // pair of braces is the success value of ApiResult<void>.
    if (req.headers.get("x-sync-key") == "clave") return {};
    return std::unexpected(ApiError::unauthorized("falta la clave de sincronización"));
  }
};

// The real server on an ephemeral port, serving a router with a few handlers attached.
class ApiServer {
 public:
  // Handlers go on the router before build_service, the shell route goes on the built service, and
  // the port comes from listen() before start(). The router is a local that is gone when the
  // constructor returns, while service_ goes on answering, so the service cannot lean on r itself.
  explicit ApiServer(ServiceOptions options = {}) {
    ApiRouter r;
    r.set_authenticator(std::make_shared<FakeAuthenticator>());
    // Reports the body's size and does not parse it, which lets the size tests send nothing but
    // blanks and still expect 200.
    r.on_raw_body(Method::kPost, "/api/sales", [](Call& c, std::string_view body) {
      return json_reply("{\"user\":\"" + c.user->name +
                        "\",\"bytes\":" + std::to_string(body.size()) + "}");
    });
    // Shows the id after URL decoding, and also the token of the user. The tests expect that token
    // to be empty on this route, whereas /api/auth/me below returns the real one.
    r.on_raw_body(Method::kPut, "/api/users/:id", [](Call& c, std::string_view) {
      return json_reply("{\"id\":\"" + c.id + "\",\"token\":\"" + c.user->token + "\"}");
    });
    r.on_body<StoreReq>(Method::kPost, "/api/stores",
                        [](Call&, StoreReq& req) { return json_reply(json::to_json(req)); });
    r.on(Method::kGet, "/api/auth/me",
         [](Call& c) { return json_reply("{\"token\":\"" + c.user->token + "\"}"); });
    r.on(Method::kGet, "/api/inventory/movements",
         [](Call& c) -> Reply { return json_reply("{\"role\":\"" + c.user->role + "\"}"); });
    // The return type has to be written out: one branch returns std::unexpected and the other a
    // reply, and a lambda cannot deduce one type from both.
    r.on_query<SyncQuery>(Method::kGet, "/api/sync/changes", [](Call&, SyncQuery& q) -> Reply {
      // The value 99 is a switch for the tests: it makes the handler return an error, so the
      // mapping from ApiError::conflict to a 409 answer can be seen.
      if (q.since == 99) return std::unexpected(ApiError::conflict("conflicto"));
      return json_reply(std::to_string(q.since) + "/" + (q.limit ? std::to_string(*q.limit) : "-"));
    });
    r.on_query<FinanceQuery>(Method::kGet, "/api/finance/movements", [](Call&, FinanceQuery& q) {
      return json_reply(std::to_string(q.days.value_or(30)));
    });
    r.on_raw_query(Method::kGet, "/api/sync/pull", [](Call&, std::string_view q) -> Reply {
      return json_reply("\"" + std::string(q) + "\"");
    });
    r.on_raw_query(Method::kGet, "/api/ext/stock", [](Call& c, std::string_view) {
      return json_reply("\"" + c.api_key->scopes + "\"");
    });
    // Reply is named because a body that does nothing but throw would deduce void. The exception
    // must come out as a 500 answer.
    r.on(Method::kGet, "/api/node", [](Call&) -> Reply { throw std::runtime_error("falla"); });
    service_ = build_service(r, options);
    // A shell route is added to the service rather than to the router, so its answer carries
    // neither the cache-control nor the cross-origin headers. The origin check still covers it, as
    // the 403 for a foreign Origin shows.
    service_->shell_routes().add(
        Method::kPost, "/api/print/ticket",
        [](http::Request&) -> http::Step { return http::Response::text(200, "impreso"); });
    server_ = std::make_unique<http::Server>(service_, http::ServerOptions{.threads = 2});
    // The port is chosen at run time, so it has to be kept from here; value() throws when there is
    // none, which stops the test at once instead of letting it talk to port 0.
    port_ = server_->listen().value();
    server_->start();
  }
  uint16_t port() const { return port_; }

 private:
  // Declared ahead of server_ because members are destroyed in reverse: the server goes first,
  // while this pointer still holds the service it was given.
  std::shared_ptr<http::Service> service_;
  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
};

// The headers that a routed answer carries whatever its outcome; the tests apply it to 200 answers
// and to 401, 405, 500 and 501 alike. Values are compared whole, so even the order of the names in
// vary counts. The text in what names the case when a check fails.
void expect_layers(const ClientResponse& r, const std::string& what) {
  EXPECT_EQ(r.header("cache-control"), "no-cache") << what;
  EXPECT_EQ(r.header("access-control-allow-origin"), "*") << what;
  EXPECT_EQ(r.header("access-control-expose-headers"), "*") << what;
  EXPECT_EQ(r.header("vary"),
            "origin, access-control-request-method, access-control-request-headers")
      << what;
}

// GoogleTest builds a new fixture object for each test, so each one gets a server and port of its
// own with default options. Tests that need other options use TEST and construct ApiServer
// themselves.
class ApiRouterTest : public ::testing::Test {
 protected:
  ApiServer server_;
  uint16_t port() const { return server_.port(); }
};

TEST_F(ApiRouterTest, HealthAnswersWithBothLayersAndHeadAnd405) {
  ClientResponse r = fetch(port(), "GET", "/api/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}");
  EXPECT_EQ(r.header("content-type"), "application/json");
  expect_layers(r, "health");

  ClientResponse head = fetch(port(), "HEAD", "/api/health");
  EXPECT_EQ(head.status, 200);
  // HEAD reports the length the GET body would have, {"ok":true} being 11 bytes, while sending
  // none of it.
  EXPECT_EQ(head.header("content-length"), "11");
  EXPECT_EQ(head.body, "");

  ClientResponse del = fetch(port(), "DELETE", "/api/health");
  EXPECT_EQ(del.status, 405);
  // HEAD is listed beside GET although the route was made for GET alone: the router answers both
  // from the same row.
  EXPECT_EQ(del.header("allow"), "GET,HEAD");
  expect_layers(del, "405");
}

// A preflight gets the same 200 for a route with a session, a public one, an unknown path and a
// path with an id, all without credentials. The absent cache-control sets this answer apart from a
// routed one.
TEST_F(ApiRouterTest, OptionsIsAnsweredOnAnyPathWithoutCacheControl) {
  for (const char* path : {"/api/sales", "/api/health", "/no/existe", "/api/users/5"}) {
    // The Origin must be one the server accepts as its own, here localhost with the server's port,
    // since a preflight from a foreign origin is refused with 403.
    ClientResponse r = fetch(port(), "OPTIONS", path,
                             {{"Access-Control-Request-Method", "POST"},
                              {"Origin", "http://localhost:" + std::to_string(port())}});
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "") << path;
    EXPECT_EQ(r.header("access-control-allow-origin"), "*") << path;
    EXPECT_EQ(r.header("access-control-allow-methods"), "*") << path;
    EXPECT_EQ(r.header("access-control-allow-headers"), "*") << path;
    EXPECT_TRUE(r.header("vary").has_value()) << path;
    EXPECT_FALSE(r.header("cache-control").has_value()) << path;
  }
}

TEST_F(ApiRouterTest, RoutesNotBuiltYetAnswer501AndUnknownPathsTheTillPage) {
  // ApiServer attaches nothing to this route, but the router knows its path, so the answer is 501
  // and not the page. No session is sent, so the 501 also comes ahead of the sign-in check.
  ClientResponse todo = fetch(port(), "GET", "/api/products");
  EXPECT_EQ(todo.status, 501);
  EXPECT_EQ(todo.body, kNotBuiltText);
  expect_layers(todo, "501");

  // The types are exact: both names of the index page come without a charset, while the fallback
  // for unknown paths adds one. The fallback takes a POST as well as a GET and also covers unknown
  // paths under /api/.
  struct Case {
    const char* method;
    const char* path;
    const char* type;
  } kCases[] = {
      {"GET", "/", "text/html"},
      {"GET", "/index.html", "text/html"},
      {"GET", "/api/no-existe", "text/html; charset=utf-8"},
      {"GET", "/ventas/123", "text/html; charset=utf-8"},
      {"POST", "/cualquier/cosa", "text/html; charset=utf-8"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = fetch(port(), c.method, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.header("content-type"), c.type) << c.path;
    EXPECT_NE(r.body.find("Zelmor POS"), std::string::npos) << c.path;
    expect_layers(r, c.path);
  }
}

TEST_F(ApiRouterTest, ChecksRunInOrderAccessIdContentTypeSize) {
  // One byte more than is allowed. The request after the loop sends exactly the limit and passes,
  // so the bound itself is included.
  const std::string big(http::kBodyLimit + 1, ' ');
  const Headers json = {{"Content-Type", "application/json"}};
  const Headers admin_json = {{"Authorization", "Bearer admin"},
                              {"Content-Type", "application/json"}};
  // The first four rows break two rules at once and expect the text of the earlier check. In the
  // PUT row, %FF decodes to a byte that is not UTF-8, so the id is refused by name before the
  // absent content type is noticed. The type must match in full: text/json and application/json+x
  // both give 415.
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    Headers headers;
    std::string body;
    int status;
    std::string text;
  } kCases[] = {
      {"no session beats bad body", "POST", "/api/sales", {}, "{", 401, "sesión requerida"},
      {"no session beats size", "POST", "/api/sales", json, big, 401, "sesión requerida"},
      {"bad id beats content type",
       "PUT",
       "/api/users/%FF",
       {{"Authorization", "Bearer admin"}},
       "x",
       400,
       "Invalid URL: Invalid UTF-8 in `id`"},
      {"content type beats size",
       "POST",
       "/api/sales",
       {{"Authorization", "Bearer caja"}},
       big,
       415,
       "Expected request with `Content-Type: application/json`"},
      {"wrong content type",
       "POST",
       "/api/sales",
       {{"Authorization", "Bearer caja"}, {"Content-Type", "text/json"}},
       "{}",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"a subtype that only begins with json",
       "POST",
       "/api/sales",
       {{"Authorization", "Bearer caja"}, {"Content-Type", "application/json+x"}},
       "{}",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"one byte over the limit",
       "POST",
       "/api/sales",
       {{"Authorization", "Bearer caja"}, {"Content-Type", "application/json"}},
       big,
       413,
       "Failed to buffer the request body: length limit exceeded"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = fetch(port(), c.method, c.path, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.text) << c.name;
    // These refusals are plain text although the routes speak JSON, and they still pass through
    // the header layers.
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.name;
    expect_layers(r, c.name);
  }

  // The limit is 2 * 1024 * 1024 = 2097152 bytes, the size the handler reports. A charset
  // parameter after application/json does not spoil the content type check.
  ClientResponse exact =
      fetch(port(), "POST", "/api/sales",
            {{"Authorization", "Bearer caja"}, {"Content-Type", "application/json; charset=utf-8"}},
            std::string(http::kBodyLimit, ' '));
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body, "{\"user\":\"Beto\",\"bytes\":2097152}");

  // %C3%A9 is the two-byte UTF-8 form of é and %20 a blank, so the handler must receive "café x"
  // already decoded.
  ClientResponse id = fetch(port(), "PUT", "/api/users/caf%C3%A9%20x", admin_json, "{}");
  EXPECT_EQ(id.body, "{\"id\":\"café x\",\"token\":\"\"}");
}

TEST_F(ApiRouterTest, BodiesAreDecodedIntoTheirRecordOrRefused) {
  const Headers h = {{"Authorization", "Bearer admin"}, {"Content-Type", "application/json"}};
  // Text that is not JSON gives 400; sound JSON that does not fit the record gives 422. An unknown
  // key is skipped together with its nested value. The position in a message is where reading
  // stopped: in the last body the 5 is the 28th character, hence column 28.
  struct Case {
    std::string body;
    int status;
    std::string text;
  } kCases[] = {
      {R"({"name":"Centro","otra":[1,{"x":2}]})", 200, R"({"name":"Centro","address":null})"},
      {R"(["Norte","Calle 5"])", 200, R"({"name":"Norte","address":"Calle 5"})"},
      {"", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `name` at line 1 "
       "column 2"},
      {R"({"name":"Centro","address":5})", 422,
       "Failed to deserialize the JSON body into the target type: address: invalid type: integer "
       "`5`, expected a string at line 1 column 28"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = fetch(port(), "POST", "/api/stores", h, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.text) << c.body;
  }
}

TEST_F(ApiRouterTest, RolesAndKeysDecideWhoGetsIn) {
  // A 401 means the caller was not recognised, a 403 that it was but has the wrong role. The stock
  // route lets two roles in, and its refusal names both. On the key route a session token counts
  // as no key at all.
  struct Case {
    const char* path;
    const char* auth;
    int status;
    std::string body;
  } kCases[] = {
      {"/api/auth/me", "Bearer caja", 200, "{\"token\":\"caja\"}"},
      {"/api/auth/me", "Bearer otro", 401, "sesión inválida o vencida"},
      {"/api/inventory/movements", "Bearer inv", 200, "{\"role\":\"inventarista\"}"},
      {"/api/inventory/movements", "Bearer admin", 200, "{\"role\":\"admin\"}"},
      {"/api/inventory/movements", "Bearer caja", 403, "requiere administrador o inventarista"},
      {"/api/ext/stock", "Bearer llave", 200, "\"stock:read\""},
      {"/api/ext/stock", "Bearer caja", 401, "API key requerida"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = fetch(port(), "GET", c.path, {{"Authorization", c.auth}});
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.auth;
    EXPECT_EQ(r.body, c.body) << c.path << " " << c.auth;
  }
  // The stock keeper who passes on the movements route is refused on an administrator route, with
  // a text of its own.
  ClientResponse r =
      fetch(port(), "PUT", "/api/users/1",
            {{"Authorization", "Bearer inv"}, {"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "requiere administrador");
}

TEST_F(ApiRouterTest, QueriesErrorsAndThrowsBecomeLayeredAnswers) {
  const Headers peer = {{"X-Sync-Key", "clave"}};
  EXPECT_EQ(fetch(port(), "GET", "/api/sync/changes?since=5&limit=2", peer).body, "5/2");
  EXPECT_EQ(fetch(port(), "GET", "/api/sync/changes", peer).body, "0/-");
  // %2B is an escaped plus sign. A raw query handler gets the text as it was sent, so the escape
  // must come back untouched.
  EXPECT_EQ(fetch(port(), "GET", "/api/sync/pull?since=%2B5", peer).body, "\"since=%2B5\"");
  // The sync key is checked before the query.
  ClientResponse no_key = fetch(port(), "GET", "/api/sync/changes?since=abc");
  EXPECT_EQ(no_key.status, 401);
  EXPECT_EQ(no_key.body, "falta la clave de sincronización");
  // With the key in place the same query reaches the decoder, and "abc" is not a number.
  ClientResponse bad = fetch(port(), "GET", "/api/sync/changes?since=abc", peer);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Failed to deserialize query string: invalid digit found in string");
  expect_layers(bad, "query");
  // The sign-in check comes before the query.
  EXPECT_EQ(fetch(port(), "GET", "/api/finance/movements?days=x").status, 401);
  const Headers admin = {{"Authorization", "Bearer admin"}};
  EXPECT_EQ(fetch(port(), "GET", "/api/finance/movements?days=x", admin).status, 400);
  EXPECT_EQ(fetch(port(), "GET", "/api/finance/movements?days=7", admin).body, "7");
  ClientResponse err = fetch(port(), "GET", "/api/sync/changes?since=99", peer);
  EXPECT_EQ(err.status, 409);
  EXPECT_EQ(err.body, "conflicto");
  expect_layers(err, "api error");
  ClientResponse boom = fetch(port(), "GET", "/api/node", peer);
  EXPECT_EQ(boom.status, 500);
  expect_layers(boom, "throw");
  // A further request is still served, so the exception ended one request and not the server.
  EXPECT_EQ(fetch(port(), "GET", "/api/health").status, 200);
}

TEST_F(ApiRouterTest, ForeignOriginsAndHostsAreRefusedWhileTheTillPasses) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port());
  EXPECT_EQ(
      fetch(port(), "GET", "/api/sync/changes", {{"Origin", own}, {"X-Sync-Key", "clave"}}).status,
      200);
  EXPECT_EQ(
      fetch(port(), "GET", "/api/sync/changes",
            {{"Origin", "http://localhost:" + std::to_string(port())}, {"X-Sync-Key", "clave"}})
          .status,
      200);
  // No sync key is sent, yet the answer is 403 and not 401: the origin is judged before the caller
  // is identified.
  ClientResponse foreign =
      fetch(port(), "GET", "/api/sync/changes", {{"Origin", "https://tienda-falsa.example"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, "origen no permitido");
  EXPECT_EQ(
      fetch(port(), "OPTIONS", "/api/sales", {{"Origin", "https://tienda-falsa.example"}}).status,
      403);
  EXPECT_EQ(fetch(port(), "POST", "/api/print/ticket", {{"Origin", "https://tienda-falsa.example"}})
                .status,
            403);

  // The request is written by hand to give Host a foreign name. It has no Origin header, so the
  // host check alone must refuse it.
  Connection c(port());
  c.send("GET /api/health HTTP/1.1\r\nHost: rebind.example:3210\r\n\r\n");
  ClientResponse rebind = c.read();
  EXPECT_EQ(rebind.status, 403);
  EXPECT_EQ(rebind.body, "host no permitido");
}

TEST(ApiRouterOrigins, ListedOriginsAndHostsPass) {
  ServiceOptions o;
  // Origins are listed with scheme and port, hosts by bare name: "caja-central" also admits the
  // Host value "caja-central:3210", although the server listens on a port of its own.
  o.guard.allowed_origins = {"http://192.168.1.20:3210"};
  o.guard.allowed_hosts = {"caja-central"};
  ApiServer server(o);
  EXPECT_EQ(
      fetch(server.port(), "GET", "/api/health", {{"Origin", "http://192.168.1.20:3210"}}).status,
      200);
  Connection c(server.port());
  c.send("GET /api/health HTTP/1.1\r\nHost: caja-central:3210\r\n\r\n");
  EXPECT_EQ(c.read().status, 200);
}

TEST_F(ApiRouterTest, ShellRoutesGetNoLayers) {
  ClientResponse r = fetch(port(), "POST", "/api/print/ticket");
  EXPECT_EQ(r.body, "impreso");
  EXPECT_FALSE(r.header("cache-control"));
  EXPECT_FALSE(r.header("access-control-allow-origin"));
}

TEST(ApiRouterUiDir, ServesTheFolderAndNeverLeavesIt) {
  zelmor::testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "ui");
  // Each stream is a temporary that closes at the end of its statement, so the contents are on
  // disk before the server is asked for them.
  std::ofstream(dir.path() / "ui" / "index.html") << "<p>local</p>";
  std::ofstream(dir.path() / "ui" / "sw.js") << "self;";
  // This file lies one level above the served folder. A path that got out would therefore find
  // something to return, so a 404 with an empty body shows that it was held back.
  std::ofstream(dir.path() / "secret.txt") << "secreto";
  ServiceOptions o;
  o.ui_dir = (dir.path() / "ui").string();
  ApiServer server(o);

  ClientResponse index = fetch(server.port(), "GET", "/");
  EXPECT_EQ(index.body, "<p>local</p>");
  expect_layers(index, "ui dir");
  EXPECT_EQ(fetch(server.port(), "GET", "/sw.js").header("content-type"), "text/javascript");
  // The climb is spelled with plain dots, with escaped dots and with an escaped slash, so the
  // check has to hold after decoding too. The last path does not climb: with a folder configured,
  // a file that is not there gives 404 and not the built-in page.
  for (const char* p :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/no-existe.js"}) {
    ClientResponse r = fetch(server.port(), "GET", p);
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(r.body, "") << p;
  }
  // With a folder, another method gives 405, unlike the built-in fallback, which answers a POST
  // with the page.
  ClientResponse post = fetch(server.port(), "POST", "/sw.js");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("allow"), "GET,HEAD");
  EXPECT_EQ(fetch(server.port(), "GET", "/api/health").body, "{\"ok\":true}");
}

// A session the fake holds in memory: every token but "lento", which only the rows know (a
// cashier's session).
class HeldAuthenticator final : public Authenticator {
 public:
  // The full check, allowed to block: it also knows "lento", for which held_session has no answer.
  ApiResult<AuthUser> authenticate_session(const http::Request& req) const override {
    if (req.headers.get("authorization") == "Bearer lento") {
      return AuthUser{"u4", "Dani", "cajero", "lento"};
    }
    return fake_.authenticate_session(req);
  }
  // Has three outcomes. An empty optional means that memory cannot tell and the full check must
  // run; a user admits the request; an error refuses it at once. An unknown token is therefore a
  // final 401 here and not an empty optional.
  std::optional<ApiResult<AuthUser>> held_session(const http::Request& req) const override {
    if (req.headers.get("authorization") == "Bearer lento") return std::nullopt;
    return fake_.authenticate_session(req);
  }
  ApiResult<ApiKeyCaller> authenticate_api_key(const http::Request& req) const override {
    return fake_.authenticate_api_key(req);
  }

 private:
  FakeAuthenticator fake_;
};

// The answer of a GET of `path` with the bearer `token` (none when empty) through `service`,
// and whether it came at once, where the header was read (else the worker's, which must be
// the workers' pool).
std::pair<http::Response, bool> answer_of(http::Service& service, const std::string& path,
                                          std::string_view token) {
  http::Request req;
  // No parser runs here, so the test fills in the fields itself; the paths it uses have no query,
  // so path and target are the same.
  req.path = req.target = path;
  req.headers.add("Host", "127.0.0.1");
  if (!token.empty()) req.headers.add("Authorization", "Bearer " + std::string(token));
  http::Step step = service.start(req);
  // Taken before the offloaded work runs, because that overwrites step with a Response as well and
  // the difference would be lost.
  const bool at_once = std::holds_alternative<http::Response>(step);
  if (auto* off = std::get_if<http::Offload>(&step)) {
    EXPECT_EQ(off->pool, http::Pool::kWorkers) << token;
    // Runs the work on the calling thread, so no pool is needed. off points into step and must not
    // be used after this assignment.
    step = off->run(req);
  }
  EXPECT_TRUE(std::holds_alternative<http::Response>(step)) << token;
  // Without this, std::get would throw on another kind of step. The failure is already recorded
  // above, so an empty response is enough for the caller to go on.
  if (!std::holds_alternative<http::Response>(step)) return {http::Response{}, at_once};
  return {std::get<http::Response>(std::move(step)), at_once};
}

// An inline session route checks the session where the header was read and answers at once;
// a session only the database can tell goes, check and handler together, to a worker.
TEST(ApiRouterInline, SessionRoutesAnswerAtOnceUnlessTheCheckMustBlock) {
  ApiRouter r;
  r.set_authenticator(std::make_shared<HeldAuthenticator>());
  r.on_inline(Method::kGet, "/api/inventory/movements",
              [](Call& c) -> Reply { return json_reply("\"" + c.user->name + "\""); });
  auto service = build_service(r, {});
  // A wrong role or an unknown token needs no worker, since the held session already settles it.
  // "lento" is a cashier too and ends in the same 403, but only after the offload.
  struct Case {
    const char* token;
    bool at_once;
    int status;
    std::string body;
  };
  const Case kCases[] = {
      {"inv", true, 200, "\"Ceci\""},
      {"caja", true, 403, "requiere administrador o inventarista"},
      {"otro", true, 401, "sesión inválida o vencida"},
      {"", true, 401, "sesión requerida"},
      {"lento", false, 403, "requiere administrador o inventarista"},
  };
  for (const Case& c : kCases) {
    const auto [res, at_once] = answer_of(*service, "/api/inventory/movements", c.token);
    EXPECT_EQ(at_once, c.at_once) << c.token;
    EXPECT_EQ(res.status, c.status) << c.token;
    EXPECT_EQ(res.body, c.body) << c.token;
    EXPECT_EQ(res.headers.get("cache-control"), "no-cache") << c.token;
  }
}

// A memory-first route answers from its quick form where the header was read; when the quick
// form has nothing, the handler runs on a worker with the session already admitted, and a
// session only the database can tell takes the check there too.
TEST(ApiRouterMemoryFirst, TheQuickFormAnswersAtOnceAndTheHandlerOnAWorker) {
  ApiRouter r;
  r.set_authenticator(std::make_shared<HeldAuthenticator>());
  // The quick form reads this by reference and the loop sets it before each request, so one router
  // serves both situations. That needs no lock because answer_of runs everything on this thread.
  bool kept = true;
  r.on_memory_first(
      Method::kGet, "/api/products",
      [&kept](Call& c) -> std::optional<Reply> {
        if (!kept) return std::nullopt;
        return json_reply("\"kept for " + c.user->name + "\"");
      },
      [](Call& c) -> Reply { return json_reply("\"written for " + c.user->name + "\""); });
  auto service = build_service(r, {});
  // Each row sets whether the quick form has something to give. "lento" gets the handler's text
  // even though it has: once the check moves to a worker, the quick form is not asked. "otro" is
  // refused at once, before either function runs.
  struct Case {
    const char* token;
    bool kept;
    bool at_once;
    int status;
    std::string body;
  };
  const Case kCases[] = {
      {"caja", true, true, 200, "\"kept for Beto\""},
      {"caja", false, false, 200, "\"written for Beto\""},
      {"lento", true, false, 200, "\"written for Dani\""},
      {"otro", true, true, 401, "sesión inválida o vencida"},
  };
  for (const Case& c : kCases) {
    kept = c.kept;
    const auto [res, at_once] = answer_of(*service, "/api/products", c.token);
    EXPECT_EQ(at_once, c.at_once) << c.token;
    EXPECT_EQ(res.status, c.status) << c.token;
    EXPECT_EQ(res.body, c.body) << c.token;
  }
  EXPECT_THROW(r.on_memory_first(Method::kGet, "/api/config", {}, {}), std::logic_error);
}

TEST(ApiRouterRegistration, RefusesRowsThatDoNotFit) {
  // Attaching is checked against the routes the router knows, so a handler for an unknown path, of
  // the wrong kind or for a taken route throws std::logic_error at start-up and not on a request.
  ApiRouter r;
  auto plain = [](Call&) { return json_reply("{}"); };
  EXPECT_THROW(r.on(Method::kGet, "/api/nada", plain), std::logic_error);
  EXPECT_THROW(r.on(Method::kPost, "/api/sales", plain), std::logic_error);  // reads a body
  EXPECT_THROW(r.on(Method::kGet, "/api/health", plain), std::logic_error);  // attached already
  // The path is known but does not take a raw query handler. The refused attempt leaves the route
  // free, as a plain handler is attached to it below.
  EXPECT_THROW(r.on_raw_query(Method::kGet, "/api/products",
                              [](Call&, std::string_view) { return json_reply("{}"); }),
               std::logic_error);
  auto store = [](Call&, StoreReq&) { return json_reply("{}"); };
  // The same handler and record are accepted for /api/stores just below, so it is the pairing of
  // record and route that is refused here.
  EXPECT_THROW(r.on_body<StoreReq>(Method::kPost, "/api/categories", store), std::logic_error);
  r.on_body<StoreReq>(Method::kPost, "/api/stores", store);
  r.on(Method::kGet, "/api/products", plain);
  EXPECT_TRUE(r.has_handler(Method::kGet, "/api/products"));
}

}  // namespace
}  // namespace zelmor::api
