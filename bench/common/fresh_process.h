// A program measured from a fresh process: started on a free port, asked for GET /api/health
// until its first 200, then stopped. And start-up's floor: the rows start-up reads, read the
// fastest fair way through SQLite's C API, then a bare Beast server.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/huge_pages.h"
#include "common/bare_server.h"
#include "common/bench_client.h"
#include "storage/database.h"

namespace zelmor::bench {

// A port no one listens on now, for a program started to listen on it.
inline uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    std::exit(1);
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Whether GET /api/health on `port` answers 200 now (false while nothing listens).
inline bool answers_200(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string_view request =
        "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    char head[16] = {};
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size()) &&
        ::recv(fd, head, 12, MSG_WAITALL) == 12) {
      ok = std::string_view(head, 12) == "HTTP/1.1 200";
    }
  }
  ::close(fd);
  return ok;
}

// Milliseconds from starting `argv` (with `env` added to this process's environment) to its
// first 200 on `port`, asked every 0.2 ms; `then` runs while it still serves, and the program is
// then stopped and waited for.
inline double exec_to_200(std::vector<std::string> argv, const std::vector<std::string>& env,
                          uint16_t port, const std::function<void()>& then = {}) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> vars = env;
  for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const Clock::time_point t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  while (!answers_200(port)) {
    if (ms_since(t0) > 30'000 || ::waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "%s did not answer\n", argv[0].c_str());
      std::exit(1);
    }
    ::usleep(200);
  }
  const double ms = ms_since(t0);
  if (then) then();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return ms;
}

// This program's own file, to start it again as a floor.
inline std::string self_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) std::exit(1);
  return std::string(buf, static_cast<size_t>(n));
}

// What start-up's floor reads, the fastest fair way: every column of the live catalogue rows
// that start-up reads (integers as integers, each text copied out once into one buffer), and
// the ledger's live rows summed per product and store in a hash map keyed by the two id texts.
// Nothing here allocates per row but the map's nodes, and nothing is copied twice: on a machine
// where each fresh page costs a fault, the memory a start touches is most of its time. Returns
// the number of catalogue rows read; ends the benchmark when the file cannot be read.
inline size_t read_startup_rows(const std::string& path) {
  storage::use_huge_page_cache();  // as the program's own connection has it
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::exit(1);
  }
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::exit(1);
    return st;
  };
  // Room for every text and number up front: the file's size bounds the texts, the highest
  // row number the rows. Untouched room costs no memory, and nothing is copied as it grows.
  auto one = [&](const char* sql) {
    sqlite3_stmt* st = prepare(sql);
    const int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    return static_cast<size_t>(std::max<int64_t>(v, 0));
  };
  const size_t bound = one("SELECT COALESCE(MAX(rowid), 0) FROM catalog_item");
  // Given the same huge-page hint as the program's own catalogue read.
  std::string texts;
  texts.reserve(one("PRAGMA page_count") * one("PRAGMA page_size"));
  base::advise_huge_pages(texts.data(), texts.capacity());
  std::vector<int64_t> numbers;
  numbers.reserve(bound * 20 + base::kHugePageBytes / sizeof(int64_t));
  base::advise_huge_pages(numbers.data(), numbers.capacity() * sizeof(int64_t));
  size_t rows = 0;
  {
    sqlite3_stmt* st = prepare(
        "SELECT id, product_id, sku, name, category, barcode, price_minor, emoji, sold_by, "
        "cost_minor, reference, discontinued, seq_no, is_package, is_supply, expires_ms, "
        "track_stock, presentacion_de, compra_unidad, compra_contenido_milli FROM catalog_item "
        "WHERE deleted_at IS NULL");
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          texts.append(p, static_cast<size_t>(sqlite3_column_bytes(st, c)));
        } else {
          numbers.push_back(sqlite3_column_int64(st, c));
        }
      }
    }
    sqlite3_finalize(st);
  }
  struct KeyHash {
    size_t operator()(const std::array<char, 72>& k) const {
      return std::hash<std::string_view>{}(std::string_view(k.data(), k.size()));
    }
  };
  std::unordered_map<std::array<char, 72>, int64_t, KeyHash> on_hand;
  on_hand.reserve(rows);  // one figure per item, as a shop's ledger mostly holds
  {
    sqlite3_stmt* st = prepare(
        "SELECT product_id, location_id, delta FROM inventory_movement WHERE deleted_at IS NULL");
    std::array<char, 72> key{};
    while (sqlite3_step(st) == SQLITE_ROW) {
      key.fill(0);
      const size_t p = std::min<size_t>(36, static_cast<size_t>(sqlite3_column_bytes(st, 0)));
      std::memcpy(key.data(), sqlite3_column_text(st, 0), p);
      const size_t s = std::min<size_t>(36, static_cast<size_t>(sqlite3_column_bytes(st, 1)));
      std::memcpy(key.data() + 36, sqlite3_column_text(st, 1), s);
      on_hand[key] += sqlite3_column_int64(st, 2);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close_v2(db);
  if (texts.empty() && rows > 0) std::exit(1);
  return rows;
}

// Start-up's floor as a program of its own: the rows read, then a bare Beast server answering
// on `port` until stopped.
inline int startup_floor(const std::string& path, uint16_t port) {
  read_startup_rows(path);
  BareServer bare(1, "[]", port);
  ::pause();
  return 0;
}

}  // namespace zelmor::bench
