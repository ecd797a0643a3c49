#include "http/server.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/http_client.h"

namespace zelmor::http {
namespace {

using zelmor::testing::Connection;
using zelmor::testing::request_text;

// An answer far larger than a socket's buffers, with bytes that show a piece out of place.
std::shared_ptr<const std::string> big_text() {
  static const auto kText = [] {
    std::string big(24u << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
    return std::make_shared<const std::string>(std::move(big));
  }();
  return kText;
}

// A server with a few protocol-level routes on an ephemeral port.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto service = std::make_shared<Service>();
    Router& r = service->routes();
    r.add(Method::kGet, "/hello", [](Request&) -> Step { return Response::text(200, "hola"); });
    r.add(Method::kGet, "/boom", [](Request&) -> Step { throw std::runtime_error("x"); });
    r.add(Method::kGet, "/kept", [kept = std::make_shared<const std::string>("[1,2]")](Request&) {
      return Step(Response::json(200, kept));
    });
    r.add(Method::kPost, "/noread",
          [](Request&) -> Step { return Response::text(200, "sin leer"); });
    auto echo = [](Request&) -> Step {
      return ReadBody{[](Request& req) {
                        switch (req.body_state) {
                          case BodyState::kRead:
                            return Response::text(200, "eco:" + req.body);
                          case BodyState::kTooLarge:
                            return Response::text(413, "grande");
                          default:
                            return Response::text(400, "falla:" + req.body_error);
                        }
                      },
                      100};
    };
    r.add(Method::kPost, "/echo", echo);
    r.add(Method::kPost, "/echo-io", echo, Placement::kIoThread);
    r.add(Method::kGet, "/big", [](Request&) { return Step(Response::json(200, big_text())); });
    r.add(Method::kPost, "/big-echo", [](Request&) -> Step {
      return ReadBody{[](Request&) { return Response::json(200, big_text()); }, 100};
    });
    server_ = std::make_unique<Server>(service, ServerOptions{.threads = 2});
    auto port = server_->listen();
    ASSERT_TRUE(port) << port.error();
    port_ = *port;
    server_->start();
  }

  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
};

TEST_F(ServerTest, KeepsTheConnectionForSequentialAndPipelinedRequests) {
  Connection c(port_);
  c.send(request_text("GET", "/hello"));
  EXPECT_EQ(c.read().body, "hola");
  c.send(request_text("GET", "/hello") + request_text("POST", "/echo", {}, "abc"));
  EXPECT_EQ(c.read().body, "hola");
  auto r = c.read();
  EXPECT_EQ(r.body, "eco:abc");
  EXPECT_FALSE(r.header("connection").has_value());
}

// A worker sends its answer itself as far as the socket takes it; the rest follows from the
// connection's own thread. An answer far larger than the socket's buffers, to a client that
// reads late, still arrives whole, and the connection goes on or closes as it should after it.
TEST_F(ServerTest, AnswersLargerThanTheSocketTakesArriveWholeFromAWorker) {
  const std::string& big = *big_text();
  const struct {
    const char* name;
    std::string request;
    bool closes;
  } kCases[] = {
      {"kept alive", request_text("GET", "/big"), false},
      {"with a body", request_text("POST", "/big-echo", {}, "abc"), false},
      {"asked to close", request_text("GET", "/big", {{"Connection", "close"}}), true},
  };
  for (const auto& c : kCases) {
    Connection conn(port_);
    conn.send(c.request);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto got = conn.read();
    EXPECT_EQ(got.status, 200) << c.name;
    EXPECT_TRUE(got.body == big) << c.name << ": " << got.body.size() << " bytes";
    if (c.closes) {
      EXPECT_TRUE(conn.closed_by_peer()) << c.name;
    } else {
      conn.send(request_text("GET", "/hello"));
      EXPECT_EQ(conn.read().body, "hola") << c.name;
    }
  }
}

// Also for an answer whose bytes are a text shared by every answer (written without a copy):
// each GET gets it whole, and a HEAD only its length.
TEST_F(ServerTest, HeadSendsTheGetHeadersWithoutBody) {
  const struct {
    const char* path;
    const char* body;
  } kCases[] = {{"/hello", "hola"}, {"/kept", "[1,2]"}};
  for (const auto& c : kCases) {
    Connection conn(port_);
    conn.send(request_text("HEAD", c.path));
    auto head = conn.read(/*head=*/true);
    EXPECT_EQ(head.status, 200) << c.path;
    EXPECT_EQ(head.header("content-length"), std::to_string(std::string_view(c.body).size()))
        << c.path;
    // Had the body been sent, it would now stand in front of the next answer.
    for (int i = 0; i < 2; ++i) {
      conn.send(request_text("GET", c.path));
      auto next = conn.read();
      EXPECT_EQ(next.status, 200) << c.path;
      EXPECT_EQ(next.body, c.body) << c.path;
    }
  }
}

TEST_F(ServerTest, AnswersContinueBeforeReadingAWantedBody) {
  Connection c(port_);
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  auto interim = c.read(false, /*keep_interim=*/true);
  EXPECT_EQ(interim.status, 100);
  c.send("12345");
  EXPECT_EQ(c.read().body, "eco:12345");
}

TEST_F(ServerTest, BodiesOverTheLimitAreRefusedAndTheConnectionCloses) {
  struct Case {
    const char* name;
    std::string request;
  } kCases[] = {
      {"content-length, client waits for continue",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\nExpect: 100-continue\r\n\r\n"},
      {"content-length, body sent at once",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n" + std::string(200, 'a')},
      {"chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "64\r\n" +
           std::string(100, 'a') + "\r\n32\r\n" + std::string(50, 'b') + "\r\n0\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    Connection conn(port_);
    conn.send(c.request);
    auto r = conn.read();
    EXPECT_EQ(r.status, 413) << c.name;
    EXPECT_EQ(r.body, "grande") << c.name;
    EXPECT_EQ(r.header("connection"), "close") << c.name;
    EXPECT_TRUE(conn.closed_by_peer()) << c.name;
  }
}

// However a body arrives (with its header, after it, split, or followed by more requests in
// the same write), each route gets exactly its own bytes, on a worker and on an I/O thread.
TEST_F(ServerTest, BodiesAreReadHoweverTheyArrive) {
  const auto head = [](const char* path, int length) {
    return std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent one after another, a moment apart
    std::vector<std::string> answers;
  };
  for (const char* path : {"/echo", "/echo-io"}) {
    const Case kCases[] = {
        {"with its header", {head(path, 3) + "abc"}, {"eco:abc"}},
        {"after its header", {head(path, 3), "abc"}, {"eco:abc"}},
        {"split", {head(path, 5) + "ab", "cde"}, {"eco:abcde"}},
        {"two bodies and a GET in one write",
         {head(path, 3) + "uno" + head(path, 4) + "dos!" + request_text("GET", "/hello")},
         {"eco:uno", "eco:dos!", "hola"}},
        {"the next request split",
         {head(path, 2) + "ok" + "GET /hel", "lo HTTP/1.1\r\nHost: x\r\n\r\n"},
         {"eco:ok", "hola"}},
    };
    for (const Case& c : kCases) {
      Connection conn(port_);
      for (const std::string& piece : c.pieces) {
        conn.send(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      for (const std::string& want : c.answers) {
        auto r = conn.read();
        EXPECT_EQ(r.status, 200) << path << ", " << c.name;
        EXPECT_EQ(r.body, want) << path << ", " << c.name;
      }
      conn.send(request_text("GET", "/hello"));  // the connection is still in step
      EXPECT_EQ(conn.read().body, "hola") << path << ", " << c.name;
    }
  }
}

TEST_F(ServerTest, ReadsChunkedBodiesWithinTheLimit) {
  Connection c(port_);
  c.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(c.read().body, "eco:abcde");
}

TEST_F(ServerTest, UnreadBodiesAreDrainedOrTheConnectionCloses) {
  {
    Connection c(port_);  // small body already on its way: drained, connection kept
    c.send(request_text("POST", "/noread", {}, "0123456789"));
    EXPECT_EQ(c.read().body, "sin leer");
    c.send(request_text("GET", "/hello"));
    EXPECT_EQ(c.read().body, "hola");
  }
  {
    Connection c(port_);  // client waits for continue that never comes: close
    c.send(
        "POST /noread HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
    auto r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_TRUE(c.closed_by_peer());
  }
  {
    Connection c(port_);  // too big to drain: close
    c.send("POST /noread HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
    auto r = c.read();
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_TRUE(c.closed_by_peer());
  }
}

TEST_F(ServerTest, MalformedRequestsGet400AndThrowingRoutes500) {
  {
    Connection c(port_);
    c.send("GARBAGE\r\n\r\n");
    EXPECT_EQ(c.read().status, 400);
    EXPECT_TRUE(c.closed_by_peer());
  }
  Connection c(port_);
  c.send(request_text("GET", "/boom"));
  auto r = c.read();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, kInternalErrorText);
  c.send(request_text("GET", "/hello"));
  EXPECT_EQ(c.read().body, "hola");
}

// A request after one whose body framing the server refuses must never be answered: behind a
// proxy that reads the framing otherwise, it would be a request smuggled past the proxy.
TEST_F(ServerTest, TransferCodingsNotEndingInChunkedAre400AndClose) {
  const std::string smuggled = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* codings;
    const char* target;
  } kCases[] = {
      {"Transfer-Encoding: gzip", "POST /echo"},
      {"Transfer-Encoding: gzip", "POST /noread"},
      {"Transfer-Encoding: gzip", "GET /hello"},
      {"Transfer-Encoding: identity", "POST /echo"},
      {"Transfer-Encoding: chunked, gzip", "POST /echo"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip", "POST /echo"},
      {"Transfer-Encoding: x", "POST /noread"},
      {"Transfer-Encoding: gzip\r\nContent-Length: 0", "POST /echo"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5", "POST /echo"},
  };
  for (const auto& c : kCases) {
    Connection conn(port_);
    conn.send(std::string(c.target) + " HTTP/1.1\r\nHost: x\r\n" + c.codings + "\r\n\r\n" +
              smuggled);
    auto r = conn.read();
    EXPECT_EQ(r.status, 400) << c.codings << " " << c.target;
    EXPECT_EQ(r.header("connection"), "close") << c.codings << " " << c.target;
    EXPECT_TRUE(conn.closed_by_peer()) << c.codings << " " << c.target;
  }
}

TEST_F(ServerTest, ChunkedBodiesOfHttp10CloseAfterTheAnswer) {
  Connection c(port_);
  c.send(
      "POST /echo HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n"
      "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "eco:abc");
  EXPECT_TRUE(c.closed_by_peer());

  Connection keep(port_);  // without a chunked body, HTTP/1.0 keep-alive still holds
  keep.send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(keep.read().body, "hola");
  keep.send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(keep.read().body, "hola");
}

TEST_F(ServerTest, Http11NeedsExactlyOneHost) {
  struct Case {
    const char* request;
    int status;
  } kCases[] = {
      {"GET /hello HTTP/1.1\r\n\r\n", 400},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", 400},
      {"GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: evil.example\r\n\r\n", 400},
      {"GET /hello HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"GET /hello HTTP/1.0\r\n\r\n", 200},
      {"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", 200},
  };
  for (const auto& c : kCases) {
    Connection conn(port_);
    conn.send(c.request);
    auto r = conn.read();
    EXPECT_EQ(r.status, c.status) << c.request;
    if (c.status == 400) {
      EXPECT_TRUE(conn.closed_by_peer()) << c.request;
    }
  }
}

TEST_F(ServerTest, EmptyLinesBeforeARequestLineAreIgnored) {
  Connection c(port_);
  c.send("\r\n\r\n" + request_text("GET", "/hello"));
  EXPECT_EQ(c.read().body, "hola");
  // Some clients end a POST body with a line break of their own.
  c.send(request_text("POST", "/echo", {}, "abc") + "\r\n");
  EXPECT_EQ(c.read().body, "eco:abc");
  c.send("\n" + request_text("GET", "/hello"));
  EXPECT_EQ(c.read().body, "hola");
  // Sent apart, the empty line and the request still make one request.
  c.send("\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.send("\n" + request_text("GET", "/hello"));
  EXPECT_EQ(c.read().body, "hola");
  // A line that is not empty is no request line.
  c.send("\r \r\n" + request_text("GET", "/hello"));
  EXPECT_EQ(c.read().status, 400);
}

TEST_F(ServerTest, SplitsPathAndQueryAlsoInAbsoluteForm) {
  auto service = std::make_shared<Service>();
  service->routes().add(Method::kGet, "/q", [](Request& r) -> Step {
    return Response::text(200, r.path + "|" + r.query);
  });
  Server s(service, ServerOptions{.threads = 1});
  auto port = s.listen();
  ASSERT_TRUE(port);
  s.start();
  EXPECT_EQ(zelmor::testing::fetch(*port, "GET", "/q?since=5&x=%2B").body, "/q|since=5&x=%2B");
  EXPECT_EQ(zelmor::testing::fetch(*port, "GET", "http://127.0.0.1/q?a=1").body, "/q|a=1");
  EXPECT_EQ(zelmor::testing::fetch(*port, "GET", "/q").body, "/q|");
}

}  // namespace
}  // namespace zelmor::http

namespace zelmor::http {
namespace {

TEST(ServerDeadlines, StalledClientsAreClosedButSlowRoutesAreNot) {
  auto service = std::make_shared<Service>();
  service->routes().add(Method::kGet, "/slow", [](Request&) -> Step {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return Response::text(200, "listo");
  });
  Server s(service, ServerOptions{.threads = 2, .idle_timeout = std::chrono::seconds(1)});
  auto port = s.listen();
  ASSERT_TRUE(port);
  s.start();

  zelmor::testing::Connection stalled(*port);
  stalled.send("GET /slow HTTP/1.1\r\nHost: x\r\n");  // the header never ends
  zelmor::testing::Connection slow(*port);
  slow.send(zelmor::testing::request_text("GET", "/slow"));
  EXPECT_TRUE(stalled.closed_by_peer());
  EXPECT_EQ(slow.read().body, "listo");
}

}  // namespace
}  // namespace zelmor::http

namespace zelmor::http {
namespace {

size_t open_descriptors() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

// Lowers the soft open-file limit while it lives.
class FileLimit {
 public:
  explicit FileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(ServerDescriptors, ListeningRaisesTheSoftOpenFileLimit) {
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  FileLimit lowered(64);
  Server s(std::make_shared<Service>(), ServerOptions{.threads = 1});
  ASSERT_TRUE(s.listen());
  rlimit after{};
  ::getrlimit(RLIMIT_NOFILE, &after);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

TEST(ServerDescriptors, OutOfDescriptorsIdleConnectionsMakeWayForANewRequest) {
  auto service = std::make_shared<Service>();
  service->routes().add(Method::kGet, "/hello",
                        [](Request&) -> Step { return Response::text(200, "hola"); });
  // Idle connections would otherwise only go after a minute.
  Server s(service, ServerOptions{.threads = 2, .idle_timeout = std::chrono::seconds(60)});
  auto port = s.listen();
  ASSERT_TRUE(port);
  s.start();

  // The socket of the late request is made before the process runs out of descriptors.
  int late = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(late, 0);
  timeval tv{5, 0};
  ::setsockopt(late, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<std::unique_ptr<Connection>> idle;
  {
    FileLimit limit(open_descriptors() + 40);
    // Kept-alive connections, each answered once, until no socket can be made any more.
    while (idle.size() < 200) {
      std::unique_ptr<Connection> c;
      try {
        c = std::make_unique<Connection>(*port, 5);  // each one left open waits this long
      } catch (const std::runtime_error&) {
        break;
      }
      c->send(request_text("GET", "/hello"));
      if (c->read().status != 200) break;
      idle.push_back(std::move(c));
    }
    ASSERT_GT(idle.size(), 5u);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(*port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(late, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string req = request_text("GET", "/hello");
    ASSERT_EQ(::send(late, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string got;
    char buf[4096];
    while (got.find("hola") == std::string::npos) {
      ssize_t n = ::recv(late, buf, sizeof buf, 0);
      if (n <= 0) break;  // the receive timeout: the request was left waiting
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
    EXPECT_NE(got.find("hola"), std::string::npos) << got;
  }
  ::close(late);
  // The idle connections were the ones closed.
  size_t closed = 0;
  for (auto& c : idle) closed += c->closed_by_peer() ? 1 : 0;
  EXPECT_GT(closed, 0u);
}

// The descriptors of this process's sockets bound to `port` on this side: the server's
// listener and the connections it accepted (a client's own socket has another local port).
std::vector<int> sockets_bound_to(uint16_t port) {
  std::vector<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (e->d_name[0] != '.' && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
        addr.sin_family == AF_INET && ntohs(addr.sin_port) == port) {
      fds.push_back(fd);
    }
  }
  ::closedir(d);
  return fds;
}

// A program started while the server runs (as the window starts its web processes) inherits
// neither the listening socket nor a connection: once the server is gone, the port is closed
// although that program still runs.
TEST(ServerDescriptors, NoStartedProgramKeepsThePortOrAConnection) {
  auto service = std::make_shared<Service>();
  service->routes().add(Method::kGet, "/hello",
                        [](Request&) -> Step { return Response::text(200, "hola"); });
  auto s = std::make_unique<Server>(service, ServerOptions{.threads = 1});
  auto port = s->listen();
  ASSERT_TRUE(port);
  s->start();
  Connection kept(*port);
  kept.send(request_text("GET", "/hello"));
  ASSERT_EQ(kept.read().status, 200);

  const std::vector<int> own = sockets_bound_to(*port);
  EXPECT_EQ(own.size(), 2u);  // the listener and the connection kept alive
  for (int fd : own) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;

  pid_t child = 0;
  char sleep_name[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_name, seconds, nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  // Gone with the server, the listener is closed in this process: only an inherited copy
  // could still take a connection.
  s.reset();

  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(*port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int error = errno;
  ::close(probe);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_NE(connected, 0) << "a started program still holds the port";
  EXPECT_EQ(error, ECONNREFUSED);
}

}  // namespace
}  // namespace zelmor::http

namespace zelmor::http {
namespace {

// Where routes run: a worker route (and its body's continuation) on a worker thread, an I/O
// route on an I/O thread (or, when it hands back an Offload, on a worker), and the I/O
// thread keeps answering while every worker is held.
TEST(ServerPlacement, IoRoutesAnswerWhileEveryWorkerIsHeld) {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::thread::id io_thread, worker_thread, continuation_thread;
  auto service = std::make_shared<Service>();
  Router& r = service->routes();
  r.add(Method::kGet, "/wait", [&](Request&) -> Step {
    std::unique_lock lock(mutex);
    worker_thread = std::this_thread::get_id();
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    return Response::text(200, "esperé");
  });
  r.add(
      Method::kGet, "/now",
      [&](Request&) -> Step {
        io_thread = std::this_thread::get_id();
        return Response::text(200, "ya");
      },
      Placement::kIoThread);
  r.add(Method::kPost, "/echo", [&](Request&) -> Step {
    return ReadBody{[&](Request& req) {
      continuation_thread = std::this_thread::get_id();
      return Response::text(200, std::to_string(req.body.size()));
    }};
  });
  // An I/O route that finds it must block hands the rest of its work to a worker.
  std::thread::id handed_thread;
  r.add(
      Method::kGet, "/later",
      [&](Request&) -> Step {
        return Offload{[&](Request&) -> Step {
          handed_thread = std::this_thread::get_id();
          return Response::text(200, "luego");
        }};
      },
      Placement::kIoThread);
  Server server(service, ServerOptions{.threads = 1, .workers = 1});
  const uint16_t port = server.listen().value();
  server.start();

  Connection held(port);
  held.send(request_text("GET", "/wait"));
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return worker_thread != std::thread::id(); });
  }
  Connection other(port);
  for (int i = 0; i < 3; ++i) {
    other.send(request_text("GET", "/now"));
    EXPECT_EQ(other.read().body, "ya");
  }
  {
    std::scoped_lock lock(mutex);
    released = true;
  }
  cv.notify_all();
  EXPECT_EQ(held.read().body, "esperé");
  // A body of a megabyte arrives whole; its continuation runs on the worker too.
  held.send(request_text("POST", "/echo", {}, std::string(1 << 20, 'x')));
  EXPECT_EQ(held.read().body, std::to_string(1 << 20));
  // A small body that came with its header is handed over where the route runs.
  held.send(request_text("POST", "/echo", {}, "abc"));
  EXPECT_EQ(held.read().body, "3");
  EXPECT_EQ(continuation_thread, worker_thread);
  held.send(request_text("GET", "/later"));
  EXPECT_EQ(held.read().body, "luego");
  EXPECT_NE(io_thread, worker_thread);
  EXPECT_EQ(continuation_thread, worker_thread);
  EXPECT_EQ(handed_thread, worker_thread);
}

// Writes queue on the write lane: while its one thread is held and more writes wait behind
// it, a read still gets a worker; each write then runs, its body's continuation on the lane.
TEST(ServerPlacement, ReadsAnswerWhileWritesQueueOnTheWriteLane) {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  int writing = 0;
  std::set<std::thread::id> write_threads;
  std::thread::id read_thread;
  auto service = std::make_shared<Service>();
  Router& r = service->routes();
  r.add(
      Method::kPost, "/write",
      [&](Request&) -> Step {
        std::unique_lock lock(mutex);
        ++writing;
        write_threads.insert(std::this_thread::get_id());
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        return ReadBody{[&](Request& req) {
          std::scoped_lock done(mutex);
          write_threads.insert(std::this_thread::get_id());
          return Response::text(200, std::to_string(req.body.size()));
        }};
      },
      Placement::kWriteLane);
  r.add(Method::kGet, "/read", [&](Request&) -> Step {
    read_thread = std::this_thread::get_id();
    return Response::text(200, "leído");
  });
  Server server(service, ServerOptions{.threads = 1, .workers = 1, .writer_threads = 1});
  const uint16_t port = server.listen().value();
  server.start();

  std::vector<std::unique_ptr<Connection>> writers;
  for (int i = 0; i < 4; ++i) {
    writers.push_back(std::make_unique<Connection>(port));
    writers.back()->send(request_text("POST", "/write", {}, std::string(10 + i, 'x')));
  }
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return writing == 1; });
  }
  Connection reader(port);
  for (int i = 0; i < 3; ++i) {
    reader.send(request_text("GET", "/read"));
    EXPECT_EQ(reader.read().body, "leído");
  }
  {
    std::scoped_lock lock(mutex);
    EXPECT_EQ(writing, 1) << "the other writes wait for the lane's one thread";
    released = true;
  }
  cv.notify_all();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(writers[i]->read().body, std::to_string(10 + i));
  std::scoped_lock lock(mutex);
  EXPECT_EQ(writing, 4);
  ASSERT_EQ(write_threads.size(), 1u) << "every write and its body on the lane's thread";
  EXPECT_NE(*write_threads.begin(), read_thread);
}

}  // namespace
}  // namespace zelmor::http
