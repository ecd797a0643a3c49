/*
 * Tests the minimize, fullscreen and close routes over HTTP, and then how the embedded server
 * starts, fails to start and waits. A request that passes the origin check ends at a fake window
 * host or at an exit callback; both record what they were asked, and the tests compare that record
 * with the JSON answer. The start-up tests call open_embedded_server themselves, with a factory
 * that builds the API and a callback that adds routes. No real window is touched and no process
 * ends.
 */
#include "shell/window_routes.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "programs/api_service.h"
#include "shell/embedded_server.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"

namespace zelmor::shell {
namespace {

using std::chrono::milliseconds;
using zelmor::testing::ClientResponse;
using zelmor::testing::FakeWindowHost;
using zelmor::testing::FakeWindowSetup;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The program's API on a fresh database with the window routes over a fake host, merged and
// bound the way the desktop program does it, on a free port.
class ShellServer {
 public:
  explicit ShellServer(FakeWindowSetup setup = {})
      : host_(std::make_shared<FakeWindowHost>(setup)) {
    auto opened = open_embedded_server(api_factory(dir_.file("pos.db")), routes(), 0);
    if (!opened) throw std::runtime_error(opened.error().message);
    server_ = std::move(*opened);
    server_.server->start();
  }

  // The factory keeps its own copy of the path but captures this, so it may be called later and
  // repeatedly, though not after this object is gone. The start-up tests use it to open a second
  // server on another database.
  ApiFactory api_factory(std::string db_path) {
    return [this, db_path]() -> std::expected<ServedApi, StartFailure> {
      api::StartupSettings settings;
      settings.db_path = db_path;
      auto api = app::start_api(std::move(settings), {}, printed_);
      if (!api) return std::unexpected(StartFailure{.message = api.error().message()});
      return ServedApi{.service = api->service, .state = api->state};
    };
  }

  // The last argument is what the routes call to end the program; here it just notes the delay. It
  // can run on another thread while a test reads exits(), hence the lock.
  ShellRoutes routes() {
    return [this](http::Router& router) {
      build_window_routes(router, host_, [this](milliseconds delay) {
        std::scoped_lock lock(mutex_);
        // Thrown before the delay is noted, so an exit that could not be arranged leaves no entry.
        if (exit_fails_) throw std::runtime_error("failed to spawn thread");
        exits_.push_back(delay);
      });
    };
  }

  ClientResponse post(const std::string& path, const Headers& headers = {},
                      std::optional<std::string_view> body = std::nullopt) {
    return zelmor::testing::fetch(server_.port, "POST", path, headers, body);
  }
  ClientResponse get(const std::string& path) {
    return zelmor::testing::fetch(server_.port, "GET", path);
  }

  FakeWindowHost& host() { return *host_; }
  std::vector<milliseconds> exits() {
    std::scoped_lock lock(mutex_);
    return exits_;
  }
  // Makes arranging the exit fail, as when no thread can be started.
  void fail_exits(bool fail) {
    std::scoped_lock lock(mutex_);
    exit_fails_ = fail;
  }
  uint16_t port() const { return server_.port; }

 private:
  zelmor::testing::TempDir dir_;
  std::ostringstream printed_;
  std::shared_ptr<FakeWindowHost> host_;
  std::mutex mutex_;
  std::vector<milliseconds> exits_;
  bool exit_fails_ = false;
  // Declared last and so destroyed first, while the host, mutex and exit list that its handlers
  // use still exist.
  EmbeddedServer server_;
};

constexpr const char* kMinimize = "/api/window/minimize";
constexpr const char* kFullscreen = "/api/window/fullscreen";
constexpr const char* kClose = "/api/window/close";

// The health route is the control: it shows that this very server does send the API's headers, so
// their absence on the window routes means that those lie outside the API's layers.
TEST(WindowRoutes, AnswerWithoutTheApiLayersWhileTheApiKeepsThem) {
  ShellServer s;
  ClientResponse health = s.get("/api/health");
  ASSERT_EQ(health.status, 200);
  EXPECT_EQ(health.header("access-control-allow-origin"), "*");
  EXPECT_EQ(health.header("cache-control"), "no-cache");

  for (const char* path : {kMinimize, kFullscreen, kClose}) {
    ClientResponse r = s.post(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("content-type"), "application/json") << path;
    EXPECT_FALSE(r.header("access-control-allow-origin")) << path;
    EXPECT_FALSE(r.header("cache-control")) << path;
  }
}

// Close needs no window, since it arranges the program's exit 300 ms ahead. Without a window the
// fullscreen answer has no fullscreen field, because nothing was asked for; a window that refuses
// does get the field.
TEST(WindowRoutes, WithoutAWindowOnlyCloseSucceeds) {
  ShellServer s({.window = false});
  EXPECT_EQ(s.post(kMinimize).body, R"({"ok":false})");
  EXPECT_EQ(s.post(kFullscreen).body, R"({"ok":false})");
  EXPECT_TRUE(s.host().fullscreen_requests().empty());
  EXPECT_TRUE(s.exits().empty());

  ClientResponse closed = s.post(kClose);
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body, R"({"ok":true})");
  EXPECT_EQ(s.exits(), std::vector<milliseconds>{milliseconds(300)});
}

TEST(WindowRoutes, CloseFailsWhenTheExitCannotBeArranged) {
  ShellServer s;
  s.fail_exits(true);
  // The exception from the exit callback reaches the client as a 500 and not as ok false.
  EXPECT_EQ(s.post(kClose).status, 500);
  EXPECT_TRUE(s.exits().empty());
  // The server goes on serving, and a later close works.
  s.fail_exits(false);
  EXPECT_EQ(s.post(kClose).body, R"({"ok":true})");
  EXPECT_EQ(s.exits().size(), 1u);
}

// The route asks for the window's state and requests the reverse, and the fake takes on what was
// requested. So from false the first post asks for true, and the second, finding true, asks for
// false.
TEST(WindowRoutes, FullscreenAsksForTheOppositeOfTheWindowsState) {
  ShellServer s({.fullscreen = false});
  EXPECT_EQ(s.post(kFullscreen).body, R"({"fullscreen":true,"ok":true})");
  EXPECT_EQ(s.post(kFullscreen).body, R"({"fullscreen":false,"ok":true})");
  EXPECT_EQ(s.host().fullscreen_requests(), (std::vector<bool>{true, false}));
  // The question goes to the window's thread with a bounded wait.
  EXPECT_EQ(s.host().query_timeouts(), (std::vector<milliseconds>(2, kFullscreenQueryTimeout)));
  EXPECT_EQ(s.post(kMinimize).body, R"({"ok":true})");
  EXPECT_EQ(s.host().minimize_calls(), 1);
}

// The fullscreen field tells what was requested, not what the window did. A fullscreen window that
// refuses gives false, the reverse of its state. If the state question goes unanswered the request
// is true, even though this window is fullscreen already.
TEST(WindowRoutes, RefusedAndUnansweredRequestsSayWhatWasAskedFor) {
  struct Case {
    const char* name;
    FakeWindowSetup setup;
    const char* path;
    const char* answer;
  };
  const Case kCases[] = {
      {"minimize refused", {.accepts = false}, kMinimize, R"({"ok":false})"},
      {"fullscreen refused", {.accepts = false}, kFullscreen, R"({"fullscreen":true,"ok":false})"},
      {"fullscreen refused while fullscreen",
       {.fullscreen = true, .accepts = false},
       kFullscreen,
       R"({"fullscreen":false,"ok":false})"},
      // No answer in time: fullscreen is asked for, whatever the window is in.
      {"question unanswered",
       {.fullscreen = true, .answers = false},
       kFullscreen,
       R"({"fullscreen":true,"ok":true})"},
  };
  ShellServer s;
  for (const Case& c : kCases) {
    s.host().reset(c.setup);
    ClientResponse r = s.post(c.path);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body, c.answer) << c.name;
  }
}

TEST(WindowRoutes, IgnoreAnyBody) {
  const std::string big(100 * 1024, 'x');  // past what the server drains to keep a connection
  struct Body {
    const char* name;
    Headers headers;
    std::string text;
  };
  // The first body names a fullscreen value of its own. The answer must still be true, the reverse
  // of the window's state, which shows that the body does not steer the route.
  const Body kBodies[] = {
      {"JSON", {{"Content-Type", "application/json"}}, R"({"fullscreen":false})"},
      {"broken JSON", {{"Content-Type", "application/json"}}, "{"},
      {"plain text", {{"Content-Type", "text/plain"}}, "cierra"},
      {"form", {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1"},
      {"no content type", {}, "cualquier cosa"},
      {"large", {{"Content-Type", "text/plain"}}, big},
  };
  ShellServer s({.fullscreen = false});
  for (const Body& b : kBodies) {
    // Without this the window would still be fullscreen from the round before, and the answer
    // would be false.
    s.host().reset({.fullscreen = false});
    EXPECT_EQ(s.post(kMinimize, b.headers, b.text).body, R"({"ok":true})") << b.name;
    EXPECT_EQ(s.post(kFullscreen, b.headers, b.text).body, R"({"fullscreen":true,"ok":true})")
        << b.name;
    EXPECT_EQ(s.post(kClose, b.headers, b.text).body, R"({"ok":true})") << b.name;
  }
}

TEST(WindowRoutes, RefuseAPageOfAnotherOrigin) {
  ShellServer s;
  const std::string port = std::to_string(s.port());
  // The entry that ends in a colon gets the server's port in the loop below. That makes it this
  // server's own host and port under https, so only the scheme is foreign.
  const char* kForeign[] = {"http://tienda-falsa.example", "null", "http://127.0.0.1:1",
                            "https://127.0.0.1:" /* port appended */};
  for (const char* path : {kMinimize, kFullscreen, kClose}) {
    for (std::string origin : kForeign) {
      if (origin.ends_with(":")) origin += port;
      // Browsers send a text/plain post to another origin without a preflight, so the request
      // itself has to be refused.
      ClientResponse r = s.post(path, {{"Origin", origin}, {"Content-Type", "text/plain"}}, "x");
      EXPECT_EQ(r.status, 403) << path << " " << origin;
      EXPECT_EQ(r.body, "origen no permitido") << path << " " << origin;
    }
  }
  // The 403 comes before the handlers: neither the window nor the exit was asked for anything.
  EXPECT_TRUE(s.host().untouched());
  EXPECT_TRUE(s.exits().empty());

  // The till page itself, in the window, is unaffected.
  for (const std::string& origin : {"http://127.0.0.1:" + port, "http://localhost:" + port}) {
    EXPECT_EQ(s.post(kMinimize, {{"Origin", origin}}).body, R"({"ok":true})") << origin;
    EXPECT_EQ(s.post(kClose, {{"Origin", origin}}).body, R"({"ok":true})") << origin;
  }
  // One minimize and one close for each of the two accepted origins.
  EXPECT_EQ(s.host().minimize_calls(), 2);
  EXPECT_EQ(s.exits().size(), 2u);
}

// A listening socket on a free loopback port, held for the test.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind picks a free one. getsockname then reads it back in
    // network byte order, which ntohs converts.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // Closing the socket frees the port, which the waiting test uses to let it go halfway through.
  ~TakenPort() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Each failure has a single cause: the taken port comes with a fresh database path, and the path
// in a folder that does not exist comes with port 0.
TEST(EmbeddedServer, StartUpFailuresEndItWithTheirMessage) {
  ShellServer running;
  zelmor::testing::TempDir dir;
  TakenPort taken;

  auto port_taken =
      open_embedded_server(running.api_factory(dir.file("pos.db")), running.routes(), taken.port());
  ASSERT_FALSE(port_taken);
  EXPECT_EQ(port_taken.error().kind, StartFailure::Kind::kPortTaken);
  EXPECT_TRUE(port_taken.error().message.starts_with(
      "no se pudo abrir el puerto local del servidor embebido: "))
      << port_taken.error().message;

  // Stays false because the API is built before the routes are added, and a failed build ends the
  // start.
  bool routes_added = false;
  auto no_database = open_embedded_server(
      running.api_factory(dir.file("falta/pos.db")), [&](http::Router&) { routes_added = true; },
      0);
  ASSERT_FALSE(no_database);
  EXPECT_TRUE(no_database.error().message.starts_with("sqlite: ")) << no_database.error().message;
  EXPECT_FALSE(routes_added);
}

// A program closed just before still holds the database and the port for a moment: the start
// waits for both, building the API once the database is free and binding once the port is.
TEST(EmbeddedServer, WaitsForTheDatabaseAndThePortToBeLetGo) {
  zelmor::testing::TempDir dir;
  const std::string db = dir.file("pos.db");
  std::ostringstream printed;
  auto start = [&] {
    api::StartupSettings settings;
    settings.db_path = db;
    return app::start_api(std::move(settings), {}, printed);
  };
  auto ending = start();  // the program on its way out
  ASSERT_TRUE(ending) << ending.error().message();
  // Optional, so that reset can free the port while the start is waiting.
  std::optional<TakenPort> port;
  port.emplace();
  const uint16_t wanted = port->port();
  int builds = 0;
  // Counts the attempts and turns the failed step's text into a kind; kInUse is the failure that
  // the waiting start below tries again.
  ApiFactory factory = [&]() -> std::expected<ServedApi, StartFailure> {
    ++builds;
    auto api = start();
    if (!api) {
      const bool in_use = api.error().step == "base de datos en uso";
      return std::unexpected(StartFailure{
          in_use ? StartFailure::Kind::kInUse : StartFailure::Kind::kOther, api.error().message()});
    }
    return ServedApi{.service = api->service, .state = api->state};
  };
  // Without a wait the database in use is said at once.
  auto at_once = open_embedded_server(factory, {}, wanted);
  ASSERT_FALSE(at_once);
  EXPECT_EQ(at_once.error().kind, StartFailure::Kind::kInUse);

  // The open without a wait has already counted a build.
  builds = 0;
  int pauses = 0;
  // The callback takes the place of a wait between tries. Builds 1 and 2 find the database held,
  // each followed by a pause; pause 2 lets it go and build 3 succeeds. Binding then fails until
  // pause 4 frees the port. With builds still at 3, the API was not built again while waiting for
  // the port.
  auto opened = open_embedded_server(factory, {}, wanted, [&] {
    ++pauses;
    if (pauses == 2) ending = std::unexpected(api::StartupFailure{});  // its state let go
    if (pauses == 4) port.reset();
    // Returns false at the tenth pause, so a start that keeps failing gives up and the test does
    // not hang.
    return pauses < 10;
  });
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->port, wanted);
  EXPECT_EQ(builds, 3);  // in use twice, then built once and bound after two more pauses
  EXPECT_EQ(pauses, 4);
}

}  // namespace
}  // namespace zelmor::shell
