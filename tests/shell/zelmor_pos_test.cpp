// The desktop program run as a process, without a window (--headless): start-up and its
// private data folder, the window routes as before a window exists, the delayed exit, an
// update installed from an update server on this machine, update checks hanging on a server
// that never answers while a sale's reads go on, the clean stop on a signal, and the
// start-up failures that end only the server thread.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/credentials.h"
#include "http/http_client.h"
#include "support/spawn_program.h"
#include "support/temp_dir.h"
#include "support/update_server.h"

extern char** environ;

namespace zelmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A socket bound to 127.0.0.1:`port` (0: any free port) the way the server binds (address
// reuse on), and the bound port; none when the port is taken.
std::optional<std::pair<int, uint16_t>> bind_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::pair(fd, ntohs(addr.sin_port));
}

// A loopback port that was free a moment ago.
uint16_t free_port() {
  auto [fd, port] = *bind_loopback(0);
  ::close(fd);
  return port;
}

// True when `port` could be bound right now: nothing listens on it.
bool port_free(uint16_t port) {
  std::optional<std::pair<int, uint16_t>> bound = bind_loopback(port);
  if (bound) ::close(bound->first);
  return bound.has_value();
}

// zelmor-pos started with `args` and the test's environment changed by `env` (none: unset),
// its output in files under `dir`. Killed when still running at the end of the test.
class Program {
 public:
  Program(const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env, const fs::path& dir)
      : out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string var = *e;
      if (!env.contains(var.substr(0, var.find('=')))) vars.push_back(var);
    }
    for (const auto& [name, value] : env) {
      if (value) vars.push_back(name + "=" + *value);
    }
    std::vector<std::string> argv_text = {ZELMOR_POS_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    pid_ = zelmor::testing::spawn_program(std::move(argv_text), std::move(vars), out_, err_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (!exit_status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status once the process has ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exit_status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = status;
        break;
      }
      if (Clock::now() > deadline) break;
      std::this_thread::sleep_for(5ms);
    }
    return exit_status_;
  }

  // Waits until standard error holds `text`; true when it came within `timeout`.
  bool wait_stderr(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  pid_t pid() const { return pid_; }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

// Waits for the API to answer its health route; its status, or 0 when it never answered.
int wait_healthy(uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    try {
      int status = zelmor::testing::fetch(port, "GET", "/api/health").status;
      if (status != 0) return status;
    } catch (const std::runtime_error&) {  // not listening yet
    }
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The session token of the seeded administrator (PIN 1234); empty when sign-in failed.
std::string sign_in(uint16_t port) {
  zelmor::testing::ClientResponse r =
      zelmor::testing::fetch(port, "POST", "/api/auth/login-pin",
                             {{"Content-Type", "application/json"}}, R"({"pin":"1234"})");
  const size_t at = r.body.find(R"("token":")");
  if (at == std::string::npos) return {};
  return r.body.substr(at + 9, r.body.find('"', at + 9) - at - 9);
}

const std::map<std::string, std::optional<std::string>> kSeededAdmin = {
    {"SEED_ADMIN_NAME", "Ana"}, {"SEED_ADMIN_PIN", "1234"}};

std::map<std::string, std::optional<std::string>> with(
    std::map<std::string, std::optional<std::string>> env,
    const std::map<std::string, std::optional<std::string>>& more) {
  env.insert(more.begin(), more.end());
  return env;
}

TEST(ZelmorPos, HeadlessServesTheApiAndEndsThreeHundredMsAfterClose) {
  zelmor::testing::TempDir dir;
  const uint16_t port = free_port();
  const fs::path xdg = dir.path() / "xdg";
  // A data folder others could read, from an older start: tightened.
  fs::create_directories(xdg / "ZelmorPOS");
  fs::permissions(xdg / "ZelmorPOS", static_cast<fs::perms>(0755));
  Program p({"--headless", "--port", std::to_string(port)},
            with({{"CAJA_DB", std::nullopt},
                  {"XDG_DATA_HOME", xdg.string()},
                  {"HOME", (dir.path() / "home").string()}},
                 kSeededAdmin),
            dir.path());
  ASSERT_EQ(wait_healthy(port, 30s), 200) << p.err();

  const std::string db = (xdg / "ZelmorPOS" / "pos.db").string();
  EXPECT_TRUE(fs::is_regular_file(db));
  EXPECT_FALSE(fs::exists(dir.path() / "home"));
  // PIN hashes and session tokens: the owner's alone, after the start and after a write.
  EXPECT_EQ(mode_of(xdg / "ZelmorPOS"), 0700u);
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_FALSE(sign_in(port).empty());
  for (const auto& entry : fs::directory_iterator(xdg / "ZelmorPOS")) {
    EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path();
  }
  EXPECT_NE(p.out().find("zelmor-pos escuchando en http://127.0.0.1:" + std::to_string(port) +
                         "/ (base de datos: " + db + ")\n"),
            std::string::npos)
      << p.out();

  EXPECT_EQ(zelmor::testing::fetch(port, "POST", "/api/window/minimize").body, R"({"ok":false})");
  EXPECT_EQ(zelmor::testing::fetch(port, "POST", "/api/window/fullscreen").body, R"({"ok":false})");

  const auto asked = Clock::now();
  zelmor::testing::ClientResponse closed =
      zelmor::testing::fetch(port, "POST", "/api/window/close");
  const auto answered = Clock::now();
  EXPECT_EQ(closed.body, R"({"ok":true})");
  EXPECT_LT(answered - asked, 300ms);  // the answer comes before the end
  std::optional<int> status = p.wait_exit(10s);
  const auto ended = Clock::now();
  ASSERT_TRUE(status) << "still running";
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_GE(ended - asked, 300ms);
  EXPECT_LT(ended - asked, 3s);
}

TEST(ZelmorPos, InstallsAnUpdateAndEnds) {
  zelmor::testing::TempDir dir;
  zelmor::testing::UpdateServer updates;
  const fs::path marker = dir.path() / "instalado.txt";
  // Still running when the program has ended: it must not hold the program's port.
  // It tells whether it leads a session of its own (its session id is its process id).
  const std::string installer =
      "#!/bin/sh\nsleep 4\nset -- $# $(cat /proc/$$/stat)\n"
      "echo \"instalado con $1 argumentos, sesión $(( $7 == $$ ))\" > '" +
      marker.string() + "'\n";
  const std::string digest = api::hex_encode(api::sha256_digest(installer));
  updates.set("/dl/latest-linux.json",
              {.body = R"({"version":"0.1.17","url":")" + updates.url("/dl/instalador") +
                       R"(","sha256":")" + digest + R"(","notes":"Prueba"})"});
  updates.set("/dl/instalador", {.body = installer});
  fs::create_directory(dir.path() / "tmp");

  const uint16_t port = free_port();
  Program p({"--headless", "--port", std::to_string(port)},
            {{"CAJA_DB", dir.file("pos.db")},
             {"POS_UPDATE_URL", updates.url("/dl/latest-linux.json")},
             {"POS_UPDATE_ORIGIN", updates.origin()},
             {"TMPDIR", dir.file("tmp")}},
            dir.path());
  ASSERT_EQ(wait_healthy(port, 30s), 200) << p.err();

  // The check at start fetched the manifest on its own.
  std::string check;
  for (auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
    check = zelmor::testing::fetch(port, "GET", "/api/update/check").body;
    if (check.find(R"("latest":"0.1.17")") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(check.starts_with(R"({"available":true,)")) << check;
  EXPECT_EQ(updates.count("/dl/latest-linux.json"), 1u);

  const auto asked = Clock::now();
  EXPECT_EQ(zelmor::testing::fetch(port, "POST", "/api/update/apply").body,
            R"({"ok":true,"version":"0.1.17"})");
  std::optional<int> status = p.wait_exit(10s);
  const auto ended = Clock::now();
  ASSERT_TRUE(status) << "still running";
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_GE(ended - asked, 1200ms);
  EXPECT_TRUE(port_free(port));
  EXPECT_FALSE(fs::exists(marker));  // the installer has yet to finish: it outlives the program

  std::string written;
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline && written.empty();) {
    written = read_file(marker);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(written, "instalado con 0 argumentos, sesión 1\n");
  size_t saved = 0;
  for (const auto& folder : fs::directory_iterator(dir.path() / "tmp")) {
    saved += fs::exists(folder.path() / "ZelmorPOS-0.1.17-setup");
  }
  EXPECT_EQ(saved, 1u);
}

// A manifest server that takes every connection and never answers a byte.
class SilentServer {
 public:
  SilentServer() {
    auto [fd, port] = *bind_loopback(0);
    fd_ = fd;
    port_ = port;
    ::listen(fd_, 64);
    accepting_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::scoped_lock lock(mutex_);
        taken_.push_back(c);
      }
    });
  }
  ~SilentServer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
    accepting_.join();
    ::close(fd_);
    for (int c : taken_) ::close(c);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  size_t connections() {
    std::scoped_lock lock(mutex_);
    return taken_.size();
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread accepting_;
  std::mutex mutex_;
  std::vector<int> taken_;
};

TEST(ZelmorPos, HangingUpdateChecksLeaveTheTillServedAndASignalStopsCleanly) {
  zelmor::testing::TempDir dir;
  SilentServer silent;
  const uint16_t port = free_port();
  Program p({"--headless", "--port", std::to_string(port)},
            with({{"CAJA_DB", dir.file("pos.db")},
                  {"POS_UPDATE_URL", silent.url("/dl/latest-linux.json")}},
                 kSeededAdmin),
            dir.path());
  ASSERT_EQ(wait_healthy(port, 30s), 200) << p.err();
  const std::string token = sign_in(port);
  ASSERT_FALSE(token.empty());

  // Eight forced checks in flight, beside the start's own: each waits up to 20 s.
  std::vector<std::unique_ptr<zelmor::testing::Connection>> checks;
  for (int i = 0; i < 8; ++i) {
    checks.push_back(std::make_unique<zelmor::testing::Connection>(port));
    checks.back()->send(zelmor::testing::request_text("GET", "/api/update/check?force=1"));
  }
  for (auto deadline = Clock::now() + 20s; silent.connections() < 9 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(silent.connections(), 9u);

  const auto asked = Clock::now();
  zelmor::testing::ClientResponse products = zelmor::testing::fetch(
      port, "GET", "/api/products", {{"Authorization", "Bearer " + token}});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  EXPECT_EQ(products.status, 200);
  std::printf("GET /api/products with 8 checks hanging: %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_LT(took, 10s);  // not a speed goal: on the database workers it waited for the checks

  // The checks still hang: the stop lets them run out its grace, no longer, and ends with 0.
  const auto signalled = Clock::now();
  ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
  std::optional<int> status = p.wait_exit(15s);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_LT(Clock::now() - signalled, 10s);
  EXPECT_FALSE(fs::exists(dir.file("pos.db") + "-journal"));
  for (auto& check : checks) EXPECT_TRUE(check->closed_by_peer());
}

TEST(ZelmorPos, KeepsRunningWhenTheServerCannotStart) {
  struct Case {
    const char* name;
    bool take_port;
    bool missing_db_folder;
    const char* message;
  };
  const Case kCases[] = {
      {"port taken", true, false, "no se pudo abrir el puerto local del servidor embebido: "},
      {"database folder missing", false, true, "sqlite: "},
  };
  for (const Case& c : kCases) {
    zelmor::testing::TempDir dir;
    const uint16_t port = free_port();
    fs::create_directory(dir.path() / "primero");
    std::optional<Program> holder;
    if (c.take_port) {
      holder.emplace(
          std::vector<std::string>{"--headless", "--port", std::to_string(port)},
          std::map<std::string, std::optional<std::string>>{{"CAJA_DB", dir.file("primero.db")}},
          dir.path() / "primero");
    }
    if (holder) {
      ASSERT_EQ(wait_healthy(port, 30s), 200) << c.name << holder->err();
    }

    std::optional<std::string> db = dir.file("pos.db");
    if (c.missing_db_folder) db = dir.file("falta/pos.db");
    Program p({"--headless", "--port", std::to_string(port)}, {{"CAJA_DB", db}}, dir.path());
    EXPECT_TRUE(p.wait_stderr(c.message, 30s)) << c.name << ": " << p.err();
    // Only the server thread ended: the process goes on, as it would with its window open.
    EXPECT_FALSE(p.wait_exit(300ms)) << c.name;
  }
}

TEST(ZelmorPos, EndsWithItsMessageWhenNoDisplayCanBeOpened) {
  zelmor::testing::TempDir dir;
  Program p({"--port", std::to_string(free_port())},
            {{"CAJA_DB", dir.file("pos.db")},
             {"DISPLAY", std::nullopt},
             {"WAYLAND_DISPLAY", std::nullopt}},
            dir.path());
  std::optional<int> status = p.wait_exit(30s);
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(p.err().find("error al iniciar la app de GTK: "), std::string::npos) << p.err();
}

TEST(ZelmorPos, RefusesUnknownArguments) {
  zelmor::testing::TempDir dir;
  for (const char* arg : {"--ventana", "--port=70000"}) {
    Program p({arg}, {{"CAJA_DB", dir.file("pos.db")}}, dir.path());
    std::optional<int> status = p.wait_exit(30s);
    ASSERT_TRUE(status) << arg;
    EXPECT_EQ(WEXITSTATUS(*status), 2) << arg;
    EXPECT_TRUE(p.err().starts_with("uso: zelmor-pos")) << arg << ": " << p.err();
  }
}

}  // namespace
}  // namespace zelmor
