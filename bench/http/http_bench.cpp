// Load benchmark of GET /api/health: the API service on our server against a bare Beast
// server answering the same bytes, each driven by 64 keep-alive connections in turn.
#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/api_router.h"
#include "http/server.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);

// The bare server: read a request, write the same answer the API gives, nothing else (no
// routing, layers, guard or timeouts).
class BareServer {
 public:
  explicit BareServer(unsigned threads) : threads_(threads), acceptor_(ioc_) {
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen(net::socket_base::max_listen_connections);
    port_ = acceptor_.local_endpoint().port();
    net::co_spawn(ioc_, accept_loop(), [](std::exception_ptr) {});
    for (unsigned i = 0; i < threads_; ++i) pool_.emplace_back([this] { ioc_.run(); });
  }
  ~BareServer() {
    ioc_.stop();
    for (auto& t : pool_) t.join();
  }
  uint16_t port() const { return port_; }

 private:
  static net::awaitable<void> session(tcp::socket stream) {
    beast::flat_buffer buffer;
    while (true) {
      bhttp::request<bhttp::empty_body> req;
      auto [ec, n] = co_await bhttp::async_read(stream, buffer, req, kNoThrow);
      if (ec) co_return;
      bhttp::response<bhttp::string_body> res{bhttp::status::ok, req.version()};
      res.insert("content-type", "application/json");
      res.insert("cache-control", "no-cache");
      res.insert("vary", "origin, access-control-request-method, access-control-request-headers");
      res.insert("access-control-allow-origin", "*");
      res.insert("access-control-expose-headers", "*");
      res.body() = "{\"ok\":true}";
      res.prepare_payload();
      res.keep_alive(req.keep_alive());
      auto [wec, wn] = co_await bhttp::async_write(stream, res, kNoThrow);
      if (wec) co_return;
    }
  }

  net::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(net::make_strand(ioc_), kNoThrow);
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true));
      auto ex = socket.get_executor();
      net::co_spawn(ex, session(tcp::socket(std::move(socket))), [](std::exception_ptr) {});
    }
  }

  unsigned threads_;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::vector<std::thread> pool_;
};

struct RunResult {
  double rps = 0;
  double p50_us = 0;
  double p99_us = 0;
  uint64_t errors = 0;
};

// One keep-alive connection sending requests back to back until the deadline.
net::awaitable<void> client_loop(uint16_t port, Clock::time_point measure_from,
                                 Clock::time_point until, std::vector<uint32_t>& latencies,
                                 std::atomic<uint64_t>& errors) {
  auto ex = co_await net::this_coro::executor;
  tcp::socket socket(ex);
  auto [cec] = co_await socket.async_connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), port), kNoThrow);
  if (cec) {
    ++errors;
    co_return;
  }
  socket.set_option(tcp::no_delay(true));
  static constexpr std::string_view kRequest =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: http_bench\r\n\r\n";
  std::string buf;
  char chunk[4096];
  while (Clock::now() < until) {
    auto t0 = Clock::now();
    auto [wec, wn] = co_await net::async_write(socket, net::buffer(kRequest), kNoThrow);
    if (wec) {
      ++errors;
      co_return;
    }
    // Read one answer: the header, then content-length bytes.
    size_t need = std::string::npos;
    while (true) {
      if (need == std::string::npos) {
        size_t end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
          size_t cl = 0;
          for (std::string_view name : {"Content-Length:", "content-length:"}) {
            size_t at = buf.find(name);
            if (at != std::string::npos && at < end)
              cl = std::strtoul(buf.c_str() + at + name.size(), nullptr, 10);
          }
          need = end + 4 + cl;
        }
      }
      if (need != std::string::npos && buf.size() >= need) {
        if (buf.compare(0, 12, "HTTP/1.1 200") != 0) ++errors;
        buf.erase(0, need);
        break;
      }
      auto [rec, rn] = co_await socket.async_read_some(net::buffer(chunk), kNoThrow);
      if (rec) {
        ++errors;
        co_return;
      }
      buf.append(chunk, rn);
    }
    auto t1 = Clock::now();
    if (t0 >= measure_from) {
      latencies.push_back(static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
    }
  }
}

RunResult run_load(uint16_t port, unsigned connections, unsigned threads, double seconds) {
  net::io_context ioc;
  std::vector<std::vector<uint32_t>> lat(connections);
  std::atomic<uint64_t> errors{0};
  auto start = Clock::now();
  auto measure_from = start + std::chrono::milliseconds(300);
  auto until = measure_from + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
  for (unsigned i = 0; i < connections; ++i) {
    net::co_spawn(net::make_strand(ioc), client_loop(port, measure_from, until, lat[i], errors),
                  [](std::exception_ptr) {});
  }
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();

  std::vector<uint32_t> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  RunResult r;
  r.errors = errors;
  if (all.empty()) return r;
  r.rps = static_cast<double>(all.size()) / seconds;
  auto pct = [&](double p) {
    size_t k = std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())));
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
    return static_cast<double>(all[k]);
  };
  r.p50_us = pct(0.50);
  r.p99_us = pct(0.99);
  return r;
}

// Runs wrk and reads its "Requests/sec" and "99%" lines.
RunResult run_wrk(uint16_t port, unsigned connections, unsigned threads, double seconds) {
  std::string cmd = "wrk --latency -t" + std::to_string(threads) + " -c" +
                    std::to_string(connections) + " -d" +
                    std::to_string(static_cast<int>(seconds + 0.5)) +
                    "s http://127.0.0.1:" + std::to_string(port) + "/api/health 2>&1";
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char line[512];
  auto to_us = [](double v, std::string_view unit) {
    if (unit.starts_with("us")) return v;
    if (unit.starts_with("ms")) return v * 1e3;
    return v * 1e6;
  };
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string_view l = line;
    double v = 0;
    char unit[8] = {0};
    if (l.find("Requests/sec:") != std::string_view::npos) {
      std::sscanf(line, " Requests/sec: %lf", &r.rps);
    } else if (std::sscanf(line, " 50%% %lf%7s", &v, unit) == 2) {
      r.p50_us = to_us(v, unit);
    } else if (std::sscanf(line, " 99%% %lf%7s", &v, unit) == 2) {
      r.p99_us = to_us(v, unit);
    } else if (l.find("Non-2xx") != std::string_view::npos ||
               l.find("Socket errors") != std::string_view::npos) {
      ++r.errors;
    }
  }
  pclose(p);
  return r;
}

void print(const char* name, const RunResult& r) {
  std::printf("  %-6s %10.0f req/s   p50 %7.0f us   p99 %7.0f us%s\n", name, r.rps, r.p50_us,
              r.p99_us, r.errors != 0 ? "   (errors)" : "");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  unsigned connections = 64;
  double seconds = 3;
  int rounds = 3;
  unsigned server_threads = std::max(1u, cores / 2);
  unsigned client_threads = std::max(1u, cores - server_threads);
  bool wrk = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::atof(argv[++i]) : 0.0; };
    if (a == "--connections")
      connections = static_cast<unsigned>(next());
    else if (a == "--seconds")
      seconds = next();
    else if (a == "--rounds")
      rounds = static_cast<int>(next());
    else if (a == "--server-threads")
      server_threads = static_cast<unsigned>(next());
    else if (a == "--client-threads")
      client_threads = static_cast<unsigned>(next());
    else if (a == "--wrk")
      wrk = true;
    else {
      std::fprintf(stderr,
                   "usage: http_bench [--wrk] [--connections N] [--seconds S] [--rounds R] "
                   "[--server-threads N] [--client-threads N]\n");
      return 2;
    }
  }

  zelmor::api::ApiRouter router;
  auto service = zelmor::api::build_service(router, {});
  zelmor::http::Server ours(service, {.port = 0, .threads = server_threads});
  auto port = ours.listen();
  if (!port) {
    std::fprintf(stderr, "listen: %s\n", port.error().c_str());
    return 1;
  }
  ours.start();
  BareServer bare(server_threads);

  std::printf(
      "GET /api/health, %u keep-alive connections, %.1f s per run, %u server threads, "
      "%u load threads (%s)\n",
      connections, seconds, server_threads, client_threads, wrk ? "wrk" : "own load");
  // Other work on the machine moves both figures; the ratio of each round's back-to-back pair
  // is what stays comparable.
  std::vector<double> ours_rps, bare_rps, ours_p99, bare_p99, ratios;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d\n", round);
    auto go = [&](uint16_t p) {
      return wrk ? run_wrk(p, connections, client_threads, seconds)
                 : run_load(p, connections, client_threads, seconds);
    };
    RunResult a = go(*port);
    print("ours", a);
    RunResult b = go(bare.port());
    print("bare", b);
    ours_rps.push_back(a.rps);
    bare_rps.push_back(b.rps);
    ours_p99.push_back(a.p99_us);
    bare_p99.push_back(b.p99_us);
    ratios.push_back(b.rps > 0 ? a.rps / b.rps : 0);
    std::printf("  ratio  %.2f\n", ratios.back());
  }
  std::printf(
      "median: ours %.0f req/s (p99 %.0f us), bare %.0f req/s (p99 %.0f us); "
      "throughput ratio %.2f (median of rounds; goal >= 0.80)\n",
      median(ours_rps), median(ours_p99), median(bare_rps), median(bare_p99), median(ratios));
  ours.stop();
  return 0;
}
