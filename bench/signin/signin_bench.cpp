// Sign-in benchmark: user-name and PIN-pad sign-in latency with 5 and 60 users, a read's
// latency while PIN-pad attempts run, a shift change on the PIN pad (eight cashiers at once,
// then a burst of twenty wrong PINs), and the resident memory after parallel sign-ins.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/api_router.h"
#include "api/credentials.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "http/http_client.h"
#include "http/server.h"
#include "programs/app_state.h"
#include "storage/users_store.h"
#include "support/temp_dir.h"

namespace {

using namespace zelmor;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// VmRSS of this process in MiB.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// A server over a fresh database with `users` active users named u00, u01, ... whose PIN is
// 1000 + their number; the hashes are real ones (the work of a check does not depend on it).
class Bench {
 public:
  explicit Bench(int users) {
    api::StartupSettings s;
    s.db_path = dir_.file("pos.db");
    std::ostringstream out;
    auto state = app::init_state(std::move(s), out);
    if (!state) {
      std::fprintf(stderr, "%s\n", state.error().message().c_str());
      std::exit(1);
    }
    state_ = *state;
    auto db = state_->core->db.lock();
    for (int i = 0; i < users; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "u%02d", i);
      storage::UserRow u{api::id_text(api::fixed_id(5000 + i, 0x05)),     name,     name,
                         api::hash_pin(std::to_string(1000 + i)).value(), "cajero", true};
      if (!storage::insert_user(*db, u, api::id_text(api::kTenantId), api::format_hlc(1, 0), 1)) {
        std::exit(1);
      }
    }
  }

  void serve() {
    api::ApiRouter router = app::build_router(*state_);
    service_ = api::build_service(router, {});
    server_ = std::make_unique<http::Server>(service_, http::ServerOptions{});
    port_ = server_->listen().value();
    server_->start();
  }

  // A 60-user PIN-pad attempt on a busy machine may take longer than the tests' wait.
  int post(const std::string& path, const std::string& body) {
    zelmor::testing::Connection c(port_, 60);
    c.send(
        zelmor::testing::request_text("POST", path, {{"Content-Type", "application/json"}}, body));
    return c.read().status;
  }
  int get(const std::string& path) {
    zelmor::testing::Connection c(port_, 60);
    c.send(zelmor::testing::request_text("GET", path));
    return c.read().status;
  }

  // The lockout would answer 429 after five wrong attempts; each round starts afresh.
  void forget_attempts() { state_->core->login_attempts.lock()->clear(); }

  double timed_post(const std::string& path, const std::string& body, int want) {
    forget_attempts();
    auto t0 = Clock::now();
    int status = post(path, body);
    double ms = ms_since(t0);
    if (status != want)
      std::fprintf(stderr, "%s answered %d, not %d\n", path.c_str(), status, want);
    return ms;
  }

 private:
  zelmor::testing::TempDir dir_;
  std::shared_ptr<app::AppState> state_;
  std::shared_ptr<http::Service> service_;
  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
};

void latencies(int users, int rounds) {
  Bench b(users);
  b.serve();
  std::vector<double> by_name, pin_first, pin_wrong, read_during;
  for (int r = 0; r < rounds; ++r) {
    by_name.push_back(b.timed_post("/api/auth/login", R"({"username":"u00","pin":"1000"})", 200));
    pin_first.push_back(b.timed_post("/api/auth/login-pin", R"({"pin":"1000"})", 200));
    pin_wrong.push_back(b.timed_post("/api/auth/login-pin", R"({"pin":"0000"})", 401));

    b.forget_attempts();
    std::vector<std::thread> attempts;
    for (int i = 0; i < 4; ++i) {
      attempts.emplace_back([&b] { b.post("/api/auth/login-pin", R"({"pin":"0000"})"); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto t0 = Clock::now();
    b.get("/api/auth/users");
    read_during.push_back(ms_since(t0));
    for (auto& t : attempts) t.join();
  }
  std::printf(
      "%2d users  login %7.1f ms  login-pin first %7.1f ms  login-pin wrong %7.1f ms  "
      "read during 4 PIN attempts %6.1f ms\n",
      users, median(by_name), median(pin_first), median(pin_wrong), median(read_during));
}

// Answers of `n` PIN-pad attempts sent at once (the PIN of each from `pin_of`), and the time
// until the last one came.
struct Burst {
  std::vector<int> statuses;
  double ms = 0;
  int count(int status) const {
    return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
  }
};

template <typename PinOf>
Burst pin_burst(Bench& b, int n, PinOf pin_of) {
  Burst out;
  out.statuses.assign(n, 0);
  std::vector<std::thread> attempts;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    attempts.emplace_back([&b, &out, &pin_of, i] {
      out.statuses[i] = b.post("/api/auth/login-pin", "{\"pin\":\"" + pin_of(i) + "\"}");
    });
  }
  for (auto& t : attempts) t.join();
  out.ms = ms_since(t0);
  return out;
}

// A shift change with ten active users: the eight whose names sort last sign in on the PIN pad
// at once (the most checks each); then twenty wrong PINs at once, each of its own, and the
// right PIN just after them.
void shift_change(int rounds) {
  Bench b(10);
  b.serve();
  for (int r = 0; r < rounds; ++r) {
    b.forget_attempts();
    Burst right = pin_burst(b, 8, [](int i) { return std::to_string(1002 + i); });
    b.forget_attempts();
    Burst wrong = pin_burst(b, 20, [](int i) { return std::to_string(2000 + i); });
    const int after = b.post("/api/auth/login-pin", R"({"pin":"1000"})");
    std::printf(
        "shift change, 10 users: 8 right PINs at once %2d x 200 %2d x 503 in %6.0f ms | "
        "20 wrong at once %2d x 401 %2d x 429 %2d x 503 in %6.0f ms, then the right PIN %d\n",
        right.count(200), right.count(503), right.ms, wrong.count(401), wrong.count(429),
        wrong.count(503), wrong.ms, after);
  }
}

void memory() {
  Bench b(8);
  b.serve();
  std::printf("resident before any sign-in          %6.1f MiB\n", resident_mib());
  b.post("/api/auth/login", R"({"username":"u00","pin":"1000"})");
  std::printf("resident after one sign-in           %6.1f MiB\n", resident_mib());
  std::vector<std::thread> parallel;
  for (int i = 0; i < 8; ++i) {
    parallel.emplace_back([&b, i] {
      b.post("/api/auth/login", "{\"username\":\"u0" + std::to_string(i) + "\",\"pin\":\"" +
                                    std::to_string(1000 + i) + "\"}");
    });
  }
  for (auto& t : parallel) t.join();
  std::printf("resident after 8 parallel sign-ins   %6.1f MiB\n", resident_mib());
  const std::string hash = api::hash_pin("1000").value();
  std::vector<std::thread> checks;
  for (int i = 0; i < 8; ++i) {
    checks.emplace_back([&hash] { (void)api::verify_pin("1000", hash); });
  }
  for (auto& t : checks) t.join();
  std::printf("resident after 8 checks on 8 threads %6.1f MiB\n", resident_mib());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "uso: signin_bench [--rounds R]\n");
      return 2;
    }
  }
  memory();
  latencies(5, rounds);
  latencies(60, rounds);
  shift_change(rounds);
  return 0;
}
