// A floor's connection: SQLite's C API alone, opened as the server opens its own, with
// statements prepared once and rows written by binding texts and integers in order. Any
// failure ends the benchmark.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/database.h"

namespace zelmor::bench {

class PlainSqlite {
 public:
  explicit PlainSqlite(const std::string& path) {
    storage::use_huge_page_cache();  // as the program's own connection has it
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) fail("open");
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~PlainSqlite() {
    for (sqlite3_stmt* st : prepared_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  PlainSqlite(const PlainSqlite&) = delete;
  PlainSqlite& operator=(const PlainSqlite&) = delete;

  // Finalized with the connection.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db_));
    prepared_.push_back(st);
    return st;
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db_));
  }
  // Binds to ?1..?N in order (binds made before stay), runs the statement and clears it.
  template <typename... Args>
  void write(sqlite3_stmt* st, const Args&... args) {
    int i = 0;
    (bind(st, ++i, args), ...);
    if (sqlite3_step(st) != SQLITE_DONE) fail(sqlite3_errmsg(db_));
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
  // Bound as a BLOB.
  struct Blob {
    std::string bytes;
  };

 private:
  [[noreturn]] static void fail(const char* why) {
    std::fprintf(stderr, "floor: %s\n", why);
    std::exit(1);
  }
  static void bind(sqlite3_stmt* st, int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  static void bind(sqlite3_stmt* st, int i, const char* v) {
    sqlite3_bind_text(st, i, v, -1, SQLITE_STATIC);
  }
  static void bind(sqlite3_stmt* st, int i, int64_t v) { sqlite3_bind_int64(st, i, v); }
  static void bind(sqlite3_stmt* st, int i, std::nullptr_t) { sqlite3_bind_null(st, i); }
  static void bind(sqlite3_stmt* st, int i, const Blob& v) {
    sqlite3_bind_blob(st, i, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
  }

  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> prepared_;
};

}  // namespace zelmor::bench
