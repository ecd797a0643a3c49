// Live nodes for the sync tests: pos-api processes (or the same API on a shifted clock), each
// on its own database and port, with no sync timer of their own (each test runs every sync
// itself). A till runs its sync as its page has it run: POST /api/sync/run with a session of
// the till, after an administrator set its central (PUT /api/sync/central). The peer protocol
// itself is driven by sync_run: per direction one feed page (at most 2000 records) from the
// cursor, sent in bodies of at most 2000 records and 1.9 MB, the cursor moving past each body
// the other side accepted, each node reached with its sync key.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/http_client.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "storage/database.h"
#include "support/spawn_program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zelmor::testing {

inline constexpr int64_t kSyncBatch = 2000;          // the page's records per feed page
inline constexpr size_t kSyncBodyBytes = 1'900'000;  // the page's bytes per body

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where the nodes keep their databases: a memory-backed folder when the machine has one, since
// the backlogs below are thousands of records.
inline std::filesystem::path data_parent() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

inline json::Value parse(const std::string& text) {
  auto v = json::parse_json(text);
  return v ? std::move(*v) : json::Value();
}

inline std::string text_of_json(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

inline int64_t int_of_json(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr ? m->get_i64().value_or(0) : 0;
}

struct NodeOptions {
  std::string program = POS_API_PATH;  // the server to run
  bool listen = true;                  // --listen 127.0.0.1:PORT, else --port PORT
  std::vector<std::string> env = {};   // "NAME=value" entries added to this process's own
  std::vector<std::string> args = {};  // given before the address ("--headless")
};

// What POST /api/sync/run answered.
struct RunAnswer {
  int status = 0;
  json::Value summary;  // the run's summary on 200
  bool ok() const { return status == 200 && bool_of(summary, "ok"); }
  int64_t sent() const { return int_of_json(summary, "sent"); }
  int64_t received() const { return int_of_json(summary, "received"); }
  std::string error() const { return text_of_json(summary, "error"); }
  static bool bool_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_bool() && m->as_bool();
  }
};

// A node's whole process on a clock of its own, libc's included, through libfaketime, which
// reads the offset from `offset_file` at every call: writing the file ("+40m", "-25m", "+0")
// moves the clock of the running node. Only where libfaketime is installed (have_faketime).
inline constexpr const char* kFakeTimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
inline bool have_faketime() { return std::filesystem::exists(kFakeTimeLib); }
inline void set_clock_offset(const std::filesystem::path& offset_file, const std::string& offset) {
  std::ofstream(offset_file) << offset << "\n";
}
inline NodeOptions faked_clock(const std::filesystem::path& offset_file, const std::string& offset) {
  set_clock_offset(offset_file, offset);
  const char* asan = std::getenv("ASAN_OPTIONS");
  return NodeOptions{.env = {std::string("LD_PRELOAD=") + kFakeTimeLib,
                             "FAKETIME_TIMESTAMP_FILE=" + offset_file.string(),
                             "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                             // The sanitizer's runtime is no longer the first library loaded.
                             std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                                 (asan != nullptr ? std::string(":") + asan : "")}};
}

// One server process over a database of its own, with its first administrator signed in.
class Node {
 public:
  Node(std::string business, NodeOptions options)
      : business_(std::move(business)), options_(std::move(options)) {
    start();
    try {
      sign_in();
    } catch (...) {
      stop();  // no destructor runs for a constructor that throws
      throw;
    }
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() { stop(); }

  // Ends the process and starts it again over the same database (its session stays valid).
  void restart() {
    stop();
    start();
  }
  // The same with other settings of its own (a clock mended, say).
  void restart(std::vector<std::string> env) {
    options_.env = std::move(env);
    restart();
  }

  // The node's machine replaced at the same address: the process ends, its database gives
  // way to `file` (a copy of it; a fresh database when none), and it starts again on the same
  // port, its administrator signed in again.
  void replace_database(const std::optional<std::filesystem::path>& file) {
    const uint16_t port = port_;
    stop();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_path_ + suffix);
    if (file) std::filesystem::copy_file(*file, db_path_);
    start_on(port);
    if (port_ == 0) throw std::runtime_error("the server did not start again: " + printed());
    token_.clear();
    cashier_.clear();
    sync_key_.clear();
    sign_in();
  }

  // New sessions for the administrator and the cashier (the old ones ended: a clock moved
  // past their end, say).
  void sign_in_again() {
    cashier_.clear();
    sign_in();
  }

  // A copy of the node's database as it stands, taken while it runs.
  void back_up_to(const std::filesystem::path& file) {
    auto db = storage::open_connection(db_path_);
    ASSERT_TRUE(db.has_value());
    auto r = storage::execute(*db, "VACUUM INTO ?1", file.string());
    ASSERT_TRUE(r.has_value()) << r.error().debug_text();
  }

  // How a process asked to end ended: its wait status, once it ended within the bound asked
  // for (the process is killed otherwise), and how long after the signal.
  struct Ended {
    std::optional<int> status;
    std::chrono::steady_clock::duration took{};
  };
  // SIGTERM, and the wait for the process's end; the node is stopped afterwards (restart()
  // starts it again on its database).
  Ended terminate(std::chrono::seconds within) {
    Ended ended;
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid_, SIGTERM);
    while (std::chrono::steady_clock::now() - sent < within) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended.took = std::chrono::steady_clock::now() - sent;
        ended.status = status;
        pid_ = -1;
        port_ = 0;
        return ended;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ended.took = std::chrono::steady_clock::now() - sent;
    stop();
    return ended;
  }

  // The node's machine stops answering (SIGSTOP: connections are taken, nothing is read),
  // and answers again.
  void pause() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }

  // The threads the node's process runs now.
  int threads() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return -1;
  }
  uint16_t port() const { return port_; }

  // What the process printed since it last started.
  std::string printed() const { return read_file(out_); }

  // A call with this node's own session, as its page makes it.
  ClientResponse call(std::string_view method, std::string_view path,
                      std::optional<std::string_view> body = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token_.empty()) headers.emplace_back("Authorization", "Bearer " + token_);
    return send(method, path, std::move(headers), body);
  }

  // A call with the cashier's session.
  ClientResponse cashier_call(std::string_view method, std::string_view path,
                              std::optional<std::string_view> body = std::nullopt) {
    return send(method, path, {{"Authorization", "Bearer " + cashier_token()}}, body);
  }

  // A call from another node: no session, the sync key `key` when not empty.
  ClientResponse peer_call(std::string_view method, std::string_view path,
                           std::optional<std::string_view> body, const std::string& key) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!key.empty()) headers.emplace_back("X-Sync-Key", key);
    return send(method, path, std::move(headers), body);
  }

  // This node's sync key, as its administrator reads it (once).
  const std::string& sync_key() {
    if (sync_key_.empty()) sync_key_ = text_of_json(ok("GET", "/api/sync/key"), "key");
    return sync_key_;
  }

  // The address other nodes reach this one at.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A call as another node makes it, with this node's own key.
  ClientResponse as_peer(std::string_view method, std::string_view path,
                         std::optional<std::string_view> body = std::nullopt) {
    return peer_call(method, path, body, sync_key());
  }
  // A push from another node that must be answered 200; its answer.
  json::Value push(const std::string& body) {
    ClientResponse r = as_peer("POST", "/api/sync/push", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r.body);
  }

  // `central` made this node's central by its administrator, with `key` (the central's own
  // when none is given).
  void set_central(Node& central, std::optional<std::string> key = std::nullopt) {
    const std::string k = key ? *key : central.sync_key();
    ok("PUT", "/api/sync/central",
       R"({"url":")" + central.url() + R"(","key":")" + k + R"("})");
  }

  // A cashier of this node, signed in once; its session token.
  const std::string& cashier_token() {
    if (cashier_.empty()) {
      constexpr std::string_view kCashier = R"({"username":"cajauno","pin":"5678"})";
      ClientResponse r = send("POST", "/api/auth/login", {}, kCashier);
      if (r.status != 200) {
        ok("POST", "/api/users",
           R"({"name":"Caja Uno","username":"cajauno","pin":"5678","role":"cajero"})");
        r = send("POST", "/api/auth/login", {}, kCashier);
      }
      cashier_ = text_of_json(parse(r.body), "token");
      EXPECT_FALSE(cashier_.empty()) << r.body;
    }
    return cashier_;
  }

  // One sync run of this node, asked for by its cashier.
  RunAnswer run_sync() {
    ClientResponse r =
        send("POST", "/api/sync/run", {{"Authorization", "Bearer " + cashier_token()}}, {});
    RunAnswer answer{r.status, parse(r.body)};
    EXPECT_EQ(r.status, 200) << r.body;
    return answer;
  }

  // The answer of a call that must succeed, as a document.
  json::Value ok(std::string_view method, std::string_view path,
                 std::optional<std::string_view> body = std::nullopt) {
    ClientResponse r = call(method, path, body);
    EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
    return parse(r.body);
  }

  // The rows of a query on this node's database (read beside the running server), each row's
  // columns joined by "|", NULL as "NULL".
  std::vector<std::string> rows(const std::string& sql) {
    auto db = storage::open_connection(db_path_);
    EXPECT_TRUE(db.has_value());
    if (!db) return {};
    auto out = storage::query_all<std::string>(
        *db, sql, [](const storage::Statement& st) -> storage::Result<std::string> {
          std::string line;
          for (int c = 0; c < st.column_count(); ++c) {
            if (c > 0) line += "|";
            if (st.column_is_null(c)) {
              line += "NULL";
            } else if (auto i = st.column_i64(c)) {
              line += std::to_string(*i);
            } else {
              line += st.column_text(c).value_or("<?>");
            }
          }
          return line;
        });
    EXPECT_TRUE(out.has_value()) << sql;
    return out.value_or(std::vector<std::string>{});
  }
  // Runs statements on this node's database beside the running server.
  void exec(const std::string& sql) {
    auto db = storage::open_connection(db_path_);
    ASSERT_TRUE(db.has_value());
    auto r = db->execute_batch(sql);
    ASSERT_TRUE(r.has_value()) << r.error().debug_text();
  }
  int64_t count(const std::string& sql) {
    std::vector<std::string> r = rows(sql);
    return r.size() == 1 ? std::stoll(r.front()) : -1;
  }

 private:
  void sign_in() {
    ClientResponse r = call("POST", "/api/auth/login", R"({"username":"lupita","pin":"1234"})");
    const json::Value answer = parse(r.body);
    if (r.status != 200 || text_of_json(answer, "token").empty()) {
      throw std::runtime_error("login: " + r.body);
    }
    token_ = text_of_json(answer, "token");
  }

  void start() {
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) start_on(free_port());
    if (port_ == 0) throw std::runtime_error("the server did not start: " + printed());
  }

  void start_on(uint16_t port) {
    db_path_ = dir_.file("pos.db");
    out_ = dir_.path() / "out.txt";
    std::vector<std::string> vars;
    // The options' entries take the place of this process's own of the same name.
    auto overridden = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      for (const std::string& v : options_.env) {
        if (v.starts_with(name)) return true;
      }
      return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
      if (!overridden(*e)) vars.emplace_back(*e);
    }
    vars.push_back("CAJA_DB=" + db_path_);
    vars.push_back("BUSINESS_NAME=" + business_);
    vars.push_back("SEED_ADMIN_NAME=Lupita Ruiz");
    vars.push_back("SEED_ADMIN_PIN=1234");
    // No timer unless a test asks for one (getenv takes the first entry of a name).
    if (std::none_of(options_.env.begin(), options_.env.end(),
                     [](const std::string& v) { return v.starts_with("POS_SYNC_EVERY_MS="); })) {
      vars.push_back("POS_SYNC_EVERY_MS=0");
    }
    // Each run a test asks for runs, unless the test is about how often calls may start one.
    if (std::none_of(options_.env.begin(), options_.env.end(),
                     [](const std::string& v) { return v.starts_with("POS_SYNC_RUN_GAP_MS="); })) {
      vars.push_back("POS_SYNC_RUN_GAP_MS=0");
    }
    for (const std::string& v : options_.env) vars.push_back(v);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args = {options_.program};
    args.insert(args.end(), options_.args.begin(), options_.args.end());
    if (options_.listen) {
      args.insert(args.end(), {"--listen", address});
    } else {
      args.insert(args.end(), {"--port", std::to_string(port)});
    }
    pid_ = spawn_program(std::move(args), std::move(vars), out_, {});
    // Listening once it says so (either program); a port taken in the meantime ends the
    // process.
    const std::string ready = " escuchando en http://" + address + "/";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (printed().find(ready) != std::string::npos) {
        port_ = port;
        return;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
  }

  ClientResponse send(std::string_view method, std::string_view path,
                      std::vector<std::pair<std::string, std::string>> headers,
                      std::optional<std::string_view> body) {
    if (body) headers.emplace_back("Content-Type", "application/json");
    Connection c(port_, 120);
    c.send(request_text(method, path, headers, body));
    return c.read(false);
  }

  void stop() {
    port_ = 0;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string business_;
  NodeOptions options_;
  TempDir dir_{data_parent()};
  std::string db_path_;
  std::filesystem::path out_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string token_;
  std::string sync_key_;
  std::string cashier_;
};

// The node id `n` answers its peers with.
inline std::string node_id_of(Node& n) {
  return text_of_json(parse(n.as_peer("GET", "/api/node").body), "node_id");
}

// `n` customers written by `writer` straight into `node`'s log (its route would take long for
// many), stamped `stamp`: op ids "<prefix>-op-000001", ids "<prefix>-000001", names "<prefix> 1".
inline void log_customers(Node& node, std::string_view writer, std::string_view prefix, int n,
                          std::string_view stamp = "0000018f00000000-0000") {
  const std::string p(prefix);
  node.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(n) +
            ") INSERT INTO change_log (op_id, node_id, tenant_id, entity, entity_id, op, payload, "
            "hlc, schema_version) SELECT printf('" +
            p + "-op-%06d', i), '" + std::string(writer) +
            "', '00000000-0001-7101-8101-010101010101', 'customer', printf('" + p +
            "-%06d', i), 'upsert', json_object('id', printf('" + p + "-%06d', i), 'name', '" + p +
            " ' || i, 'notes', NULL, 'phone', NULL), '" + std::string(stamp) + "', 1 FROM n");
}

// A socket on 127.0.0.1 at a port the system picks; its own thread hands each connection it
// takes to `take` until stop(), which the owner calls before what `take` uses goes.
class LoopbackListener {
 public:
  LoopbackListener(int backlog, std::function<void(int)> take) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd_);
      throw std::runtime_error("listen");
    }
    port_ = ntohs(addr.sin_port);
    accepting_ = std::thread([this, take = std::move(take)] {
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) take(c);
    });
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener() { stop(); }

  void stop() {
    if (!accepting_.joinable()) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepting_.join();
  }
  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread accepting_;
};

// Runs each till's own sync in turn until a round moves nothing; every run must go through.
inline void settle_tills(const std::vector<Node*>& tills) {
  for (int round = 0; round < 10; ++round) {
    int64_t moved = 0;
    for (Node* till : tills) {
      const RunAnswer run = till->run_sync();
      ASSERT_TRUE(run.ok()) << till->url() << ": " << json::to_json(run.summary);
      moved += run.sent() + run.received();
    }
    if (moved == 0) return;
  }
  FAIL() << "the tills did not settle";
}

// The two cursors of one central, as the page keeps them.
struct Cursors {
  int64_t push = 0;
  int64_t pull = 0;
};

struct SyncRun {
  bool ok = false;
  int status = 0;  // of the last call made
  int64_t pushed = 0;
  int64_t pulled = 0;
  int64_t refused = 0;
  int bodies = 0;  // push calls made
};

// One side of a run: a node reached with a sync key (empty: none sent).
struct Side {
  Node& node;
  std::string key;

  ClientResponse call(std::string_view method, std::string_view path,
                      std::optional<std::string_view> body = std::nullopt) const {
    return node.peer_call(method, path, body, key);
  }
};

// Reads `from`'s feed after `cursor` (one page) and sends it to `to` in bodies as the page
// does; the cursor moves past each accepted body. False when a call was refused (the status
// in `run.status`).
inline bool move_changes(const Side& from, std::string_view feed, int64_t& cursor, const Side& to,
                         int64_t& moved, SyncRun& run) {
  ClientResponse read = from.call("GET", std::string(feed) + "?since=" + std::to_string(cursor) +
                                             "&limit=" + std::to_string(kSyncBatch));
  run.status = read.status;
  if (read.status != 200) return false;
  json::Value page = parse(read.body);
  const json::Value* changes = page.find("changes");
  if (changes == nullptr || changes->get_array() == nullptr) return false;
  std::vector<std::pair<std::string, int64_t>> texts;  // each change's JSON and its seq
  for (const json::Value& c : *changes->get_array()) {
    texts.emplace_back(json::to_json(c), int_of_json(c, "seq"));
  }
  size_t i = 0;
  while (i < texts.size()) {
    std::string body = R"({"changes":[)";
    int64_t top = cursor;
    size_t n = 0;
    for (; i < texts.size(); ++i, ++n) {
      if (n > 0 && (n >= static_cast<size_t>(kSyncBatch) ||
                    body.size() + texts[i].first.size() + 1 > kSyncBodyBytes)) {
        break;
      }
      if (n > 0) body += ",";
      body += texts[i].first;
      top = std::max(top, texts[i].second);
    }
    ClientResponse r = to.call("POST", "/api/sync/push", body + "]}");
    ++run.bodies;
    run.status = r.status;
    if (r.status != 200) return false;
    run.refused += int_of_json(parse(r.body), "refused");
    cursor = top;
  }
  moved = static_cast<int64_t>(texts.size());
  return true;
}

// One run of the peer protocol between `till` and `central`, calling the till with its own
// key and the central with `key` (its own key when none is given).
inline SyncRun sync_run(Node& till, Node& central, Cursors& cursors,
                        std::optional<std::string> key = std::nullopt) {
  SyncRun run;
  const Side here{till, till.sync_key()};
  const Side there{central, key ? std::move(*key) : central.sync_key()};
  if (!move_changes(here, "/api/sync/changes", cursors.push, there, run.pushed, run)) return run;
  if (!move_changes(there, "/api/sync/pull", cursors.pull, here, run.pulled, run)) return run;
  run.ok = true;
  return run;
}

}  // namespace zelmor::testing
