// Load benchmark of the API service on our server against a bare Beast server answering the
// same bytes, each driven by keep-alive connections in turn, in one run: GET /api/health, GET
// /api/products over a generated catalogue, /api/health while product writers queue for the
// database, GET /api/products and GET /api/auth/me while tills record sales (against the same
// reads with no till selling), and the receipt of a 1 MB request body.
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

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
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_router.h"
#include "common/bare_server.h"
#include "common/bench_client.h"
#include "common/bench_state.h"
#include "common/catalog_gen.h"
#include "http/http_client.h"
#include "http/server.h"
#include "support/temp_dir.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);
// Every load runs this long before its figures are taken.
constexpr auto kWarmUp = std::chrono::milliseconds(300);

struct RunResult {
  double rps = 0;
  double p50_us = 0;
  double p99_us = 0;
  uint64_t errors = 0;
  double mb_per_s = 0;  // answers' bytes, header included
};

// Pins the calling thread (and the threads it starts later) to `cores`; nothing when empty or
// when the machine refuses.
void pin_to(const std::vector<int>& cores) {
  if (cores.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// One keep-alive connection sending `request` back to back until the deadline.
net::awaitable<void> client_loop(uint16_t port, std::string_view request,
                                 Clock::time_point measure_from, Clock::time_point until,
                                 std::vector<uint32_t>& latencies, uint64_t& bytes,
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
  std::string buf;
  std::vector<char> chunk(256 * 1024);
  while (Clock::now() < until) {
    auto t0 = Clock::now();
    auto [wec, wn] = co_await net::async_write(socket, net::buffer(request), kNoThrow);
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
        if (t0 >= measure_from) bytes += need;
        break;
      }
      auto [rec, rn] = co_await socket.async_read_some(net::buffer(chunk), kNoThrow);
      if (rec) {
        ++errors;
        co_return;
      }
      buf.append(chunk.data(), rn);
    }
    auto t1 = Clock::now();
    if (t0 >= measure_from) {
      latencies.push_back(static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
    }
  }
}

struct Load {
  unsigned connections = 64;
  unsigned threads = 2;
  double seconds = 3;
  std::vector<int> cores;  // where the load runs
};

RunResult run_load(uint16_t port, std::string_view request, const Load& load) {
  net::io_context ioc;
  std::vector<std::vector<uint32_t>> lat(load.connections);
  std::vector<uint64_t> bytes(load.connections);
  std::atomic<uint64_t> errors{0};
  auto start = Clock::now();
  auto measure_from = start + kWarmUp;
  auto until = measure_from + std::chrono::microseconds(static_cast<int64_t>(load.seconds * 1e6));
  for (unsigned i = 0; i < load.connections; ++i) {
    net::co_spawn(net::make_strand(ioc),
                  client_loop(port, request, measure_from, until, lat[i], bytes[i], errors),
                  [](std::exception_ptr) {});
  }
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < load.threads; ++i) {
    pool.emplace_back([&] {
      pin_to(load.cores);
      ioc.run();
    });
  }
  for (auto& t : pool) t.join();

  std::vector<uint32_t> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  RunResult r;
  r.errors = errors;
  if (all.empty()) return r;
  r.rps = static_cast<double>(all.size()) / load.seconds;
  for (uint64_t b : bytes) r.mb_per_s += static_cast<double>(b) / 1e6 / load.seconds;
  auto pct = [&](double p) {
    size_t k = std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())));
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
    return static_cast<double>(all[k]);
  };
  r.p50_us = pct(0.50);
  r.p99_us = pct(0.99);
  return r;
}

// Runs wrk on `path` (with `header` when not empty) and reads its "Requests/sec" and "99%" lines.
RunResult run_wrk(uint16_t port, const std::string& path, const std::string& header,
                  const Load& load) {
  std::string cmd = "wrk --latency -t" + std::to_string(load.threads) + " -c" +
                    std::to_string(load.connections) + " -d" +
                    std::to_string(static_cast<int>(load.seconds + 0.5)) + "s " +
                    (header.empty() ? "" : "-H '" + header + "' ") +
                    "http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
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
    } else if (std::sscanf(line, " Transfer/sec: %lf%7s", &v, unit) == 2) {
      const std::string_view u = unit;
      r.mb_per_s = u.starts_with("GB")   ? v * 1e3
                   : u.starts_with("MB") ? v
                   : u.starts_with("KB") ? v / 1e3
                                         : v / 1e6;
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

// Median milliseconds to send a body of `bytes` and read the answer, one request at a time on
// one keep-alive connection.
double body_ms(uint16_t port, size_t bytes, int times, const std::vector<int>& cores) {
  double result = 0;
  std::thread([&] {
    pin_to(cores);
    zelmor::bench::Client client(port);
    const std::string request = zelmor::testing::request_text(
        "POST", "/bench/body", {{"Content-Type", "application/json"}}, std::string(bytes, ' '));
    std::vector<double> ms;
    std::string answer;
    for (int i = 0; i < times; ++i) {
      auto t0 = Clock::now();
      if (client.exchange(request, answer) != 200 || answer != std::to_string(bytes)) std::exit(1);
      ms.push_back(zelmor::bench::ms_since(t0));
    }
    result = zelmor::bench::median(ms);
  }).join();
  return result;
}

// The variant ids of the first `n` items of a product list.
std::vector<std::string> first_variants(const std::string& list, unsigned n) {
  static constexpr std::string_view kKey = "\"variant_id\":\"";
  std::vector<std::string> ids;
  for (size_t at = list.find(kKey); at != std::string::npos && ids.size() < n;
       at = list.find(kKey, at + 1)) {
    const size_t from = at + kKey.size();
    ids.push_back(list.substr(from, list.find('"', from) - from));
  }
  return ids;
}

// Product writers, each sending the request `make(writer, k)` for its k-th write back to back
// on its own connection until stopped, with the administrator's session.
class ProductWriters {
 public:
  using Make = std::function<std::pair<std::string, std::string>(size_t writer, uint64_t k)>;
  ProductWriters(uint16_t port, size_t count, Make make, const std::vector<int>& cores) {
    for (size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this, port, i, make, &cores] {
        pin_to(cores);
        zelmor::bench::Client client(port);
        std::string answer;
        for (uint64_t k = 0; !stop_; ++k) {
          const auto [method_and_path, body] = make(i, k);
          const size_t space = method_and_path.find(' ');
          const std::string request = zelmor::testing::request_text(
              method_and_path.substr(0, space), method_and_path.substr(space + 1),
              {{"Authorization", "Bearer " + std::string(zelmor::bench::kToken)},
               {"Content-Type", "application/json"}},
              body);
          if (client.exchange(request, answer) == 200) ++written_;
        }
      });
    }
  }
  ~ProductWriters() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  uint64_t written() const { return written_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> written_{0};
  std::vector<std::thread> threads_;
};

// Each writer edits an item of its own: the catalogue keeps its size, so every round lists as
// many items.
ProductWriters::Make editing(std::vector<std::string> variants) {
  return [variants = std::move(variants)](size_t i, uint64_t k) {
    return std::pair{"PUT /api/products/" + variants[i],
                     R"({"name":"Escritor )" + std::to_string(i) + "-" + std::to_string(k) +
                         R"(","price_minor":)" + std::to_string(1500 + k % 100) + "}"};
  };
}

// Each writer adds items: every create moves the catalogue, so each list after it is written
// again. The names spread over the list, so that rows go in everywhere, not only at its end.
ProductWriters::Make creating() {
  return [](size_t i, uint64_t k) {
    return std::pair{std::string("POST /api/products"),
                     R"({"name":"Producto de prueba número )" +
                         std::to_string((k * 7919 + i * 104729) % 100000) + " c" +
                         std::to_string(i) + R"(","price_minor":)" +
                         std::to_string(1500 + k % 100) + "}"};
  };
}

// Tills recording 3-line sales back to back, each on its own connection, until stopped: the
// writes a session check must not wait for. Each sale's end and latency are kept, so the pace
// of a window of the run can be read back.
class Sellers {
 public:
  Sellers(uint16_t port, const std::vector<std::string>& variants, unsigned tills,
          const std::vector<int>& cores)
      : done_(tills) {
    for (unsigned t = 0; t < tills; ++t) {
      threads_.emplace_back([this, port, t, tills, &variants, &cores] {
        pin_to(cores);
        zelmor::bench::Client client(port);
        std::string answer;
        for (size_t k = t; !stop_; k += tills) {
          std::string body = R"({"items":[)";
          for (size_t line = 0; line < 3; ++line) {
            if (line > 0) body += ',';
            body +=
                R"({"variant_id":")" + variants[(k * 3 + line) % variants.size()] + R"(","qty":1})";
          }
          body += R"(],"cash_received_minor":10000000})";
          const std::string request = zelmor::testing::request_text(
              "POST", "/api/sales",
              {{"Authorization", "Bearer " + std::string(zelmor::bench::kToken)},
               {"Content-Type", "application/json"}},
              body);
          const auto t0 = Clock::now();
          if (client.exchange(request, answer) == 200) {
            ++sold_;
            const auto t1 = Clock::now();
            done_[t].emplace_back(
                t1, static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
          } else {
            ++refused_;
          }
        }
      });
    }
  }
  ~Sellers() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  uint64_t sold() const { return sold_; }
  uint64_t refused() const { return refused_; }

  // The sales that ended within [from, until) (read once stopped): their rate and latencies.
  RunResult window(Clock::time_point from, Clock::time_point until) const {
    std::vector<double> us;
    for (const auto& till : done_) {
      for (const auto& [at, latency] : till) {
        if (at >= from && at < until) us.push_back(latency);
      }
    }
    RunResult r;
    r.rps = static_cast<double>(us.size()) / std::chrono::duration<double>(until - from).count();
    r.p50_us = zelmor::bench::percentile(us, 0.50);
    r.p99_us = zelmor::bench::percentile(us, 0.99);
    return r;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sold_{0}, refused_{0};
  std::vector<std::vector<std::pair<Clock::time_point, uint32_t>>> done_;
  std::vector<std::thread> threads_;
};

void print(const char* name, const RunResult& r) {
  std::printf("  %-8s %10.0f req/s   p50 %8.0f us   p99 %8.0f us%s\n", name, r.rps, r.p50_us,
              r.p99_us, r.errors != 0 ? "   (errors)" : "");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<int> cores_of(std::string_view list) {
  std::vector<int> out;
  while (!list.empty()) {
    size_t comma = list.find(',');
    out.push_back(std::atoi(std::string(list.substr(0, comma)).c_str()));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return out;
}

// One case's rounds, ours next to its reference (the bare server, or ours in another state).
struct Pair {
  std::vector<double> ours_rps, bare_rps, ours_p50, ours_p99, bare_p99, ratio;
  std::vector<double> ours_mbs, bare_mbs, byte_ratio;
  void add(const RunResult& ours, const RunResult& bare) {
    ours_mbs.push_back(ours.mb_per_s);
    bare_mbs.push_back(bare.mb_per_s);
    byte_ratio.push_back(bare.mb_per_s > 0 ? ours.mb_per_s / bare.mb_per_s : 0);
    ours_rps.push_back(ours.rps);
    ours_p50.push_back(ours.p50_us);
    bare_rps.push_back(bare.rps);
    ours_p99.push_back(ours.p99_us);
    bare_p99.push_back(bare.p99_us);
    ratio.push_back(bare.rps > 0 ? ours.rps / bare.rps : 0);
  }
};

// The ratio columns of a case: the one its goal is read on, the median of the rounds' own
// ratios (each taken within one round, in one state of the machine), with their spread; and
// beside it the ratio of the raw medians printed next to it, which mixes rounds and can
// differ when the machine's speed drifts between them.
std::string ratios(const std::vector<double>& per_round, double ours_median, double ref_median) {
  char text[128];
  const auto [lo, hi] = std::minmax_element(per_round.begin(), per_round.end());
  std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f) | %.2f", median(per_round),
                per_round.empty() ? 0 : *lo, per_round.empty() ? 0 : *hi,
                ref_median > 0 ? ours_median / ref_median : 0);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  Load load;
  int rounds = 3;
  int items = 2000;
  unsigned writers = 8;
  unsigned tills = 8;
  unsigned creators = 8;
  unsigned server_threads = 0;
  std::vector<int> server_cores, client_cores;
  if (cores >= 4) {
    server_cores = {0, 1};
    client_cores = {2, 3};
  }
  bool wrk = false;
  bool sales_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto next = [&]() -> std::string_view { return i + 1 < argc ? argv[++i] : ""; };
    auto number = [&]() { return std::atof(std::string(next()).c_str()); };
    if (a == "--connections")
      load.connections = static_cast<unsigned>(number());
    else if (a == "--seconds")
      load.seconds = number();
    else if (a == "--rounds")
      rounds = static_cast<int>(number());
    else if (a == "--items")
      items = static_cast<int>(number());
    else if (a == "--writers")
      writers = static_cast<unsigned>(number());
    else if (a == "--tills")
      tills = static_cast<unsigned>(number());
    else if (a == "--creators")
      creators = static_cast<unsigned>(number());
    else if (a == "--server-threads")
      server_threads = static_cast<unsigned>(number());
    else if (a == "--client-threads")
      load.threads = static_cast<unsigned>(number());
    else if (a == "--server-cores")
      server_cores = cores_of(next());
    else if (a == "--client-cores")
      client_cores = cores_of(next());
    else if (a == "--wrk")
      wrk = true;
    else if (a == "--sales-only")
      sales_only = true;
    else {
      std::fprintf(stderr,
                   "usage: http_bench [--wrk] [--connections N] [--seconds S] [--rounds R] "
                   "[--items N] [--writers N] [--tills N] [--creators N] [--server-threads N] "
                   "[--client-threads N] [--sales-only] "
                   "[--server-cores 0,1] [--client-cores 2,3]\n");
      return 2;
    }
  }
  load.cores = client_cores;
  if (std::getenv("ZELMOR_BENCH_MALLOC_TUNED") != nullptr) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  // Both servers' threads are started from here, so they inherit the server cores; our server
  // sizes its I/O threads from them.
  pin_to(server_cores);

  zelmor::testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  zelmor::bench::generate_catalog(*zelmor::bench::start_state(path)->core, items);
  auto state = zelmor::bench::start_state(path);
  auto service = zelmor::api::build_service(zelmor::app::build_router(*state), {});
  service->routes().add(zelmor::http::Method::kPost, "/bench/body",
                        [](zelmor::http::Request&) -> zelmor::http::Step {
                          return zelmor::http::ReadBody{[](zelmor::http::Request& r) {
                            return zelmor::http::Response::json(200, std::to_string(r.body.size()));
                          }};
                        });
  zelmor::http::Server ours(service, {.port = 0, .threads = server_threads});
  auto port = ours.listen();
  if (!port) {
    std::fprintf(stderr, "listen: %s\n", port.error().c_str());
    return 1;
  }
  ours.start();

  const std::string auth = "Authorization: Bearer " + std::string(zelmor::bench::kToken);
  const std::string health =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: http_bench\r\n\r\n";
  const std::string products = "GET /api/products HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                               "\r\nUser-Agent: http_bench\r\n\r\n";
  const std::string me = "GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                         "\r\nUser-Agent: http_bench\r\n\r\n";
  std::string list;
  {
    zelmor::bench::Client client(*port);
    if (client.exchange(products, list) != 200) return 1;
  }
  const std::vector<std::string> for_sale = first_variants(list, 600);
  zelmor::bench::BareServer bare(
      server_threads != 0 ? server_threads : zelmor::http::allowed_cores(), list);

  std::printf(
      "%u keep-alive connections, %.1f s per run, %d rounds; server on %u I/O threads (cores "
      "%s), load on %u threads (cores %s); %d items, list %.0f KB; %s\n",
      load.connections, load.seconds, rounds,
      server_threads != 0 ? server_threads : zelmor::http::allowed_cores(),
      server_cores.empty() ? "any" : "pinned", load.threads,
      client_cores.empty() ? "any" : "pinned", items, static_cast<double>(list.size()) / 1e3,
      wrk ? "wrk" : "own load");
  auto go = [&](uint16_t p, const std::string& request, const std::string& target,
                const std::string& header) {
    return wrk ? run_wrk(p, target, header, load) : run_load(p, request, load);
  };
  Pair h, l, till_pace, till_pace_bare, list_beside_bare, list_beside_both, sold_list, me_health, sold_me, made_list, edited_list;
  std::vector<double> busy_ratio, busy_rps, busy_p50, idle_rps, idle_p50, body_ratio, ours_body,
      bare_body;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d\n", round);
    RunResult a = go(*port, health, "/api/health", "");
    print("health", a);
    RunResult b = go(bare.port(), health, "/api/health", "");
    print("bare", b);
    h.add(a, b);
    {
      // The writers of the round before renamed items: the bare server answers our list as it
      // stands now.
      zelmor::bench::Client client(*port);
      if (client.exchange(products, list) != 200) return 1;
      bare.serve_products(list);
    }
    std::printf("  list of %.0f KB\n", static_cast<double>(list.size()) / 1e3);
    RunResult c = go(*port, products, "/api/products", auth);
    print("products", c);
    RunResult d = go(bare.port(), products, "/api/products", auth);
    print("bare", d);
    l.add(c, d);
    {
      // The tills alone, then beside the list's readers, whose rate is set against the bare
      // server's list just before: a sale must never queue behind answers served from memory.
      const auto window = std::chrono::microseconds(static_cast<int64_t>(load.seconds * 1e6));
      // The tills' sales while `readers` read the list of the server on `at` (0: no reader),
      // over the window both cover (wrk measures from its start, our load after its warm-up);
      // the readers' own figures go to `read`.
      auto sales_beside = [&](uint16_t at, RunResult& read) {
        Sellers sellers(*port, for_sale, tills, client_cores);
        const auto t0 = Clock::now();
        if (at != 0) {
          read = go(at, products, "/api/products", auth);
        } else {
          std::this_thread::sleep_until(t0 + window);
        }
        sellers.stop();
        return sellers.window(t0 + kWarmUp, t0 + window);
      };
      RunResult none, list_beside, bare_list_beside;
      const RunResult alone = sales_beside(0, none);
      const RunResult beside = sales_beside(*port, list_beside);
      // The same readers on the bare server, which shares no thread, queue or lock with ours:
      // what reading those bytes costs the tills on this machine whoever serves them.
      const RunResult beside_bare = sales_beside(bare.port(), bare_list_beside);
      print("tills", alone);
      print("tills+l", beside);
      print("products", list_beside);
      print("bare", bare_list_beside);
      print("tills+bl", beside_bare);
      till_pace.add(beside, alone);
      till_pace_bare.add(beside_bare, alone);
      list_beside_bare.add(list_beside, d);
      list_beside_both.add(list_beside, bare_list_beside);
    }
    if (sales_only) continue;
    // The writers' case is set against health measured just before it, in the same state of
    // the machine: the product runs before it leave their mark on the next run too (with no
    // writers at all, health right after them runs well below the round's first run).
    RunResult idle = go(*port, health, "/api/health", "");
    print("health", idle);
    RunResult e;
    uint64_t written = 0;
    {
      const std::vector<std::string> edited = first_variants(list, writers);
      ProductWriters w(*port, edited.size(), editing(edited), client_cores);
      e = go(*port, health, "/api/health", "");
      written = w.written();
    }
    std::printf("  %-8s %10.0f req/s   p50 %8.0f us   p99 %8.0f us   (%u writers, %.0f writes/s)\n",
                "health+w", e.rps, e.p50_us, e.p99_us, writers,
                static_cast<double>(written) / load.seconds);
    {
      // The list idle, then while the writers edit: each edit moves the list, which is then
      // written again from the rows that did not move.
      RunResult list_idle = go(*port, products, "/api/products", auth);
      print("products", list_idle);
      RunResult list_edited;
      {
        const std::vector<std::string> edited = first_variants(list, writers);
        ProductWriters w(*port, edited.size(), editing(edited), client_cores);
        list_edited = go(*port, products, "/api/products", auth);
      }
      print("products+e", list_edited);
      edited_list.add(list_edited, list_idle);
    }
    busy_ratio.push_back(idle.rps > 0 ? e.rps / idle.rps : 0);
    busy_rps.push_back(e.rps);
    busy_p50.push_back(e.p50_us);
    idle_rps.push_back(idle.rps);
    idle_p50.push_back(idle.p50_us);
    {
      // The same reads idle, then while the tills sell; the list is the writers' last one.
      RunResult me_idle = go(*port, me, "/api/auth/me", auth);
      print("me", me_idle);
      RunResult list_idle = go(*port, products, "/api/products", auth);
      print("products", list_idle);
      Sellers sellers(*port, for_sale, tills, client_cores);
      RunResult list_sold = go(*port, products, "/api/products", auth);
      print("products+s", list_sold);
      RunResult me_sold = go(*port, me, "/api/auth/me", auth);
      print("me+s", me_sold);
      sellers.stop();
      std::printf("  %u tills: %llu sales, %llu refused\n", tills,
                  static_cast<unsigned long long>(sellers.sold()),
                  static_cast<unsigned long long>(sellers.refused()));
      sold_list.add(list_sold, list_idle);
      me_health.add(me_idle, a);
      sold_me.add(me_sold, me_idle);
    }
    {
      // The list idle, then while products are created: the catalogue grows by every create,
      // so the idle run is taken just before, over the list as it stands then.
      RunResult list_idle = go(*port, products, "/api/products", auth);
      print("products", list_idle);
      uint64_t created = 0;
      RunResult list_made;
      {
        ProductWriters c(*port, creators, creating(), client_cores);
        list_made = go(*port, products, "/api/products", auth);
        created = c.written();
      }
      std::printf(
          "  %-8s %10.0f req/s   p50 %8.0f us   p99 %8.0f us   (%u creators, %.0f "
          "creates/s)\n",
          "products+c", list_made.rps, list_made.p50_us, list_made.p99_us, creators,
          static_cast<double>(created) / load.seconds);
      made_list.add(list_made, list_idle);
    }
    const double ob = body_ms(*port, 1 << 20, 40, client_cores);
    const double bb = body_ms(bare.port(), 1 << 20, 40, client_cores);
    std::printf("  1 MB body: ours %.2f ms, bare %.2f ms\n", ob, bb);
    ours_body.push_back(ob);
    bare_body.push_back(bb);
    body_ratio.push_back(bb > 0 ? ob / bb : 0);
  }
  std::printf(
      "\nmedians of %d rounds; the goal is read on the median of the rounds' ratios "
      "(spread: lowest-highest round), the medians' ratio is shown beside it\n",
      rounds);
  std::printf(
      "| case | ours | bare / reference | median of ratios (spread) | medians' ratio | goal "
      "|\n|---|---|---|---|---|---|\n");
  auto rate_row = [](const std::string& name, const Pair& p, const char* ref, const char* goal) {
    std::printf("| %s | %.0f req/s, p99 %.0f us | %s%.0f req/s, p99 %.0f us | %s | %s |\n",
                name.c_str(), median(p.ours_rps), median(p.ours_p99), ref, median(p.bare_rps),
                median(p.bare_p99), ratios(p.ratio, median(p.ours_rps), median(p.bare_rps)).c_str(),
                goal);
  };
  // The list under writers that change it: read in bytes served, as a create makes each list
  // longer than the one before the run.
  auto byte_row = [](const std::string& name, const Pair& p, const char* ref, const char* goal) {
    std::printf("| %s | %.0f MB/s, p99 %.0f us | %s%.0f MB/s, p99 %.0f us | %s | %s |\n",
                name.c_str(), median(p.ours_mbs), median(p.ours_p99), ref, median(p.bare_mbs),
                median(p.bare_p99),
                ratios(p.byte_ratio, median(p.ours_mbs), median(p.bare_mbs)).c_str(), goal);
  };
  rate_row("GET /api/health", h, "", ">= 0.80");
  rate_row("GET /api/products (" + std::to_string(items) + " items)", l, "", ">= 0.80");
  std::printf("| GET /api/products p99 | %.0f us | %.0f us | | %.2f | <= 2 |\n", median(l.ours_p99),
              median(l.bare_p99), median(l.ours_p99) / std::max(1.0, median(l.bare_p99)));
  rate_row(std::to_string(tills) + " tills selling beside " +
               std::to_string(load.connections) + " list readers (sales)",
           till_pace, "no reader: ", ">= 0.80");
  std::printf("| the same sales' p99 | %.1f ms | no reader: %.1f ms | | | <= 100 ms |\n",
              median(till_pace.ours_p99) / 1e3, median(till_pace.bare_p99) / 1e3);
  rate_row(std::to_string(tills) + " tills beside as many readers of the bare server (sales)",
           till_pace_bare, "no reader: ", "reference");
  rate_row("GET /api/products beside " + std::to_string(tills) + " tills", list_beside_bare,
           "bare, no till: ", ">= 0.90");
  rate_row("GET /api/products beside " + std::to_string(tills) + " tills, both servers",
           list_beside_both, "bare beside the same tills: ", "reference");
  if (sales_only) {
    ours.stop();
    return 0;
  }
  std::printf(
      "| GET /api/health with %u product writers | %.0f req/s, p50 %.0f us | without: %.0f req/s, "
      "p50 %.0f us | %s | >= 0.90 (every core: 0.75) |\n",
      writers, median(busy_rps), median(busy_p50), median(idle_rps), median(idle_p50),
      ratios(busy_ratio, median(busy_rps), median(idle_rps)).c_str());
  rate_row("GET /api/products with " + std::to_string(tills) + " tills selling", sold_list,
           "no till selling: ", ">= 0.90");
  byte_row("GET /api/products with " + std::to_string(writers) + " product editors", edited_list,
           "no editor: ", ">= 0.90 (every core: 0.80)");
  byte_row("GET /api/products with " + std::to_string(creators) + " product creators", made_list,
           "no creator: ", ">= 0.80");
  rate_row("GET /api/auth/me", me_health, "GET /api/health: ", ">= 0.50");
  rate_row("GET /api/auth/me with " + std::to_string(tills) + " tills selling", sold_me,
           "no till selling: ", ">= 0.80");
  std::printf("| 1 MB body received | %.2f ms | %.2f ms | %s | <= 2 |\n", median(ours_body),
              median(bare_body), ratios(body_ratio, median(ours_body), median(bare_body)).c_str());
  ours.stop();
  return 0;
}
