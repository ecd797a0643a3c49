// pos-api stopped by a signal while eight tills write: every request gets a whole answer or is
// refused before it ran, every answered write is in the database and no other, the database
// is closed (no hot journal left for the next start), the files are the owner's alone, and the
// exit code is 0.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "storage/database.h"
#include "support/spawn_program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zelmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelmor::testing::ClientResponse;
using zelmor::testing::free_port;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The exit status once the process ended within `timeout`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// How one write went, as its till saw it.
enum class Outcome {
  kAnswered,  // a whole answer: 201, or 503 "el servidor se está deteniendo"
  kRefused,   // no connection, or closed before a byte of an answer (never run: see below)
  kBroken,    // anything else: half an answer, another status
};

struct Writes {
  std::atomic<int> created{0}, stopping{0}, refused{0}, broken{0};
};

Outcome write_one(uint16_t port, const std::string& token, const std::string& name,
                  Writes& writes) {
  std::optional<zelmor::testing::Connection> c;
  try {
    c.emplace(port, 10);
  } catch (const std::runtime_error&) {
    return Outcome::kRefused;
  }
  const std::string body = R"({"name":")" + name + R"("})";
  if (!c->send(zelmor::testing::request_text(
          "POST", "/api/customers",
          {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, body))) {
    return Outcome::kRefused;
  }
  ClientResponse r = c->read();
  if (r.status == 0) return Outcome::kRefused;
  const std::optional<std::string> length = r.header("content-length");
  if (!length || std::stoul(*length) != r.body.size()) return Outcome::kBroken;
  if (r.status == 201 || r.status == 200) {
    ++writes.created;
    return Outcome::kAnswered;
  }
  if (r.status == 503 && r.body == "el servidor se está deteniendo") {
    ++writes.stopping;
    return Outcome::kAnswered;
  }
  return Outcome::kBroken;
}

TEST(CleanStop, SigtermWhileEightTillsWrite) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    zelmor::testing::TempDir dir;
    const fs::path db = dir.path() / "pos.db";
    const uint16_t port = free_port();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("CAJA_DB=" + db.string());
    env.push_back("SEED_ADMIN_NAME=Ana");
    env.push_back("SEED_ADMIN_PIN=1234");
    const pid_t pid = zelmor::testing::spawn_program(
        {POS_API_PATH, "--port", std::to_string(port)}, env, dir.path() / "out.txt",
        dir.path() / "err.txt");
    std::string token;
    for (auto deadline = Clock::now() + 30s; token.empty() && Clock::now() < deadline;) {
      try {
        ClientResponse r = zelmor::testing::fetch(port, "POST", "/api/auth/login-pin",
                                                  {{"Content-Type", "application/json"}},
                                                  R"({"pin":"1234"})");
        const size_t at = r.body.find(R"("token":")");
        if (at != std::string::npos) token = r.body.substr(at + 9, r.body.find('"', at + 9) - at - 9);
      } catch (const std::runtime_error&) {  // not listening yet
        std::this_thread::sleep_for(20ms);
      }
    }
    ASSERT_FALSE(token.empty()) << "pos-api never signed in";

    Writes writes;
    std::vector<std::thread> tills;
    for (int t = 0; t < 8; ++t) {
      tills.emplace_back([&, t] {
        for (int i = 0;; ++i) {
          Outcome o = write_one(port, token, "Cliente " + std::to_string(t) + "-" +
                                                 std::to_string(i), writes);
          if (o == Outcome::kBroken) ++writes.broken;
          if (o == Outcome::kRefused) {
            ++writes.refused;
            return;
          }
        }
      });
    }
    while (writes.created < 40) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(::kill(pid, sig), 0);
    std::optional<int> status = wait_exit(pid, 15s);
    for (std::thread& t : tills) t.join();
    if (!status) ::kill(pid, SIGKILL);
    ASSERT_TRUE(status) << "still running after the signal " << sig;
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by a signal: " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(writes.broken, 0);
    std::printf("signal %d: %d written, %d answered 503, %d refused\n", sig,
                writes.created.load(), writes.stopping.load(), writes.refused.load());

    // Closed: no journal for the next start to roll back.
    EXPECT_FALSE(fs::exists(db.string() + "-journal"));
    EXPECT_EQ(mode_of(db), 0600u);
    // Exactly the writes that were answered: none lost, none done without its till knowing
    // (so a refused one had not run).
    auto opened = storage::open_database(db.string());
    ASSERT_TRUE(opened);
    EXPECT_EQ(storage::query_i64(*opened, "SELECT COUNT(*) FROM customer WHERE name LIKE 'Cliente %'")
                  .value_or(-1),
              writes.created.load());
  }
}

}  // namespace
}  // namespace zelmor
