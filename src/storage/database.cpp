// SQLite connection, statement and transaction wrappers, and the migration runner.
#include "storage/database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/best_effort.h"
#include "base/huge_pages.h"
#include "base/text.h"

namespace zelmor::storage {

namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;

// Whether a kept errno says why a file could not be opened for writing.
bool tells_cause(int system_errno) {
  return system_errno == EROFS || system_errno == EACCES || system_errno == EPERM ||
         system_errno == ENOSPC || system_errno == EDQUOT;
}

// Why this connection's file or its folder refuses writes (EROFS, EACCES, EPERM), if it does.
// SQLite, refused a journal on a read-only disk, tries it again read-only, and keeps the errno
// of that second try: ENOENT, the journal not being there. The cantopen code alone says only
// that a file did not open; the folder and the file tell the cause the first try met.
std::optional<int> write_refusal(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0') return std::nullopt;  // in memory
  const std::filesystem::path path(file);
  for (const std::filesystem::path& p : {path.parent_path(), path}) {
    if (p.empty()) continue;
    if (::access(p.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
      return errno;
    }
  }
  return std::nullopt;
}

StorageError error_of(sqlite3* db, int rc) {
  int ext = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  // Some calls return a code without setting the connection's error; trust the return code.
  if ((ext & 0xff) != (rc & 0xff)) ext = rc;
  std::optional<std::string> msg;
  if (db != nullptr) {
    const char* m = sqlite3_errmsg(db);
    if (m != nullptr && std::strcmp(m, sqlite3_errstr(ext)) != 0) msg = m;
  }
  if (!msg) {
    const char* m = sqlite3_errstr(ext);
    if (m != nullptr) msg = m;
  }
  // The system's error is kept only where it tells the failure apart (a full disk or quota,
  // a read-only file system); for other codes it may be left over from an earlier call.
  int system_errno = 0;
  const int primary = ext & 0xff;
  if (db != nullptr &&
      (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL)) {
    system_errno = sqlite3_system_errno(db);
  }
  if (db != nullptr && primary == SQLITE_CANTOPEN && !tells_cause(system_errno)) {
    system_errno = write_refusal(db).value_or(system_errno);
  }
  return StorageError::engine(ext, std::move(msg), system_errno);
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// The statements kept on a connection, by their SQL text. Built SQL comes from a few fixed
// shapes, so the keep stays small; a bound guards against a caller that builds many.
class StatementCache {
 public:
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  static constexpr size_t kMaxKept = 512;

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // The kept entry for `sql`, made (with no statement yet) when there is room; none when the
  // keep is full.
  Kept* entry(std::string_view sql) {
    auto it = kept_.find(sql);
    if (it != kept_.end()) return &it->second;
    if (kept_.size() >= kMaxKept) return nullptr;
    return &kept_.emplace(std::string(sql), Kept{}).first->second;
  }

  void clear() {
    for (auto& [sql, k] : kept_) {
      if (k.stmt != nullptr) sqlite3_finalize(k.stmt);
    }
    kept_.clear();
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Kept, Hash, std::equal_to<>> kept_;
};

// ---- Database ----

Database::Database(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      savepoints_undone_(other.savepoints_undone_) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    cache_.reset();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    savepoints_undone_ = other.savepoints_undone_;
  }
  return *this;
}

Database::~Database() {
  cache_.reset();  // its statements are finalized before the connection closes
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

StorageError Database::last_error(int rc) const { return error_of(db_, rc); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

int64_t Database::changes() const { return sqlite3_changes64(db_); }

Result<void> Database::execute_batch(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) {
    return std::unexpected(StorageError::binding(SqliteErrorKind::kNulError, "nul byte in SQL"));
  }
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &stmt, &next);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    tail = next;
    if (stmt == nullptr) continue;  // whitespace or a comment
    do {
      rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      StorageError e = error_of(db_, rc);
      sqlite3_finalize(stmt);
      return std::unexpected(std::move(e));
    }
    sqlite3_finalize(stmt);
  }
  return {};
}

bool Database::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

std::string Database::file_path() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name != nullptr ? std::string(name) : std::string();
}

Result<Database> open_database(std::string_view path, std::span<const Migration> migrations) {
  auto db = open_connection(path);
  if (!db) return db;
  if (auto m = migrate(*db, migrations); !m) return std::unexpected(std::move(m.error()));
  return db;
}

void use_huge_page_cache() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A little more than one connection's default cache (2,000 KiB of 4 KiB pages).
    constexpr int kPages = 640;
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK) return;
    const int slot = (4096 + header + 7) & ~7;
    const size_t bytes = static_cast<size_t>(slot) * kPages;
    const size_t block =
        (bytes + base::kHugePageBytes - 1) / base::kHugePageBytes * base::kHugePageBytes;
    // Kept for the life of the process, as the engine may use it to its end.
    void* room = std::aligned_alloc(base::kHugePageBytes, block);
    if (room == nullptr) return;
    base::advise_huge_pages(room, block);
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, room, slot, kPages) != SQLITE_OK) std::free(room);
  });
}

namespace {

// A savepoint keeps the pages it changes in a sub-journal; past 64 KiB SQLite spills it to a
// temporary file and then writes every page of every later savepoint in that transaction through
// the file system (a push applies each record in a savepoint of its own, in groups of hundreds).
// Kept in memory, the copies cost a memcpy each. Set for the engine before its first connection,
// so no connection's settings change.
void keep_sub_journals_in_memory() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1); });
}

}  // namespace

Result<Database> open_connection(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(StorageError::binding(SqliteErrorKind::kNulError, "nul byte in path"));
  }
  if (!base::is_valid_utf8(path)) {
    return std::unexpected(StorageError::binding(SqliteErrorKind::kInvalidPath, quote_debug(path)));
  }
  std::string cpath(path);
  keep_sub_journals_in_memory();
  use_huge_page_cache();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(cpath.c_str(), &raw, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    StorageError e = error_of(raw, rc);
    sqlite3_close_v2(raw);
    return std::unexpected(std::move(e));
  }
  Database db(raw);
  sqlite3_extended_result_codes(raw, 1);
  rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return std::unexpected(error_of(raw, rc));
  return db;
}

Result<void> migrate(Database& db, std::span<const Migration> migrations) {
  if (auto r = db.execute_batch(
          "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
          "applied_seq INTEGER NOT NULL DEFAULT 0);");
      !r) {
    return r;
  }
  auto current = query_i64(db, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
  if (!current) return std::unexpected(std::move(current.error()));

  for (const Migration& m : migrations) {
    if (m.version <= *current) continue;
    if (auto r = db.execute_batch("BEGIN DEFERRED"); !r) return r;
    Result<void> step = db.execute_batch(m.script);
    if (step) {
      auto ins = execute(db, "INSERT INTO schema_migrations(version) VALUES (?1)", m.version);
      if (!ins) step = std::unexpected(std::move(ins.error()));
    }
    if (step) step = db.execute_batch("COMMIT");
    if (!step) {
      if (db.in_transaction()) {
        base::best_effort(db.execute_batch("ROLLBACK"),
                          "the step's own error is the one to report");
      }
      return step;
    }
  }
  return {};
}

// ---- Statement ----

Result<Statement> Statement::prepare(Database& db, std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) {
    return std::unexpected(StorageError::binding(SqliteErrorKind::kNulError, "nul byte in SQL"));
  }
  StatementCache::Kept* kept = db.cache_ ? db.cache_->entry(sql) : nullptr;
  if (kept != nullptr && kept->stmt != nullptr && !kept->in_use) {
    kept->in_use = true;
    return Statement(&db, kept->stmt, &kept->in_use);
  }
  // A statement of its own when the kept one is in use (a query run inside its own loop).
  const bool keep = kept != nullptr && kept->stmt == nullptr;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()),
                              keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db.last_error(rc));
  if (!keep || stmt == nullptr) return Statement(&db, stmt, nullptr);
  kept->stmt = stmt;
  kept->in_use = true;
  return Statement(&db, stmt, &kept->in_use);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      kept_in_use_(std::exchange(other.kept_in_use_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    kept_in_use_ = std::exchange(other.kept_in_use_, nullptr);
  }
  return *this;
}

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (kept_in_use_ != nullptr) {
    // Reset ends the statement's read of the file at once, as finalizing did.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *kept_in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  kept_in_use_ = nullptr;
}

Statement::~Statement() { release(); }

int Statement::parameter_count() const {
  return stmt_ == nullptr ? 0 : sqlite3_bind_parameter_count(stmt_);
}

StorageError Statement::parameter_count_error(size_t given) const {
  return StorageError::binding(SqliteErrorKind::kInvalidParameterCount,
                               std::to_string(given) + ", " + std::to_string(parameter_count()));
}

StorageError Statement::column_type_error(int col, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return StorageError::binding(
      SqliteErrorKind::kInvalidColumnType,
      std::to_string(col) + ", " + quote_debug(name != nullptr ? name : "") + ", " +
          storage_class_name(sqlite3_column_type(stmt_, col)) + ", wanted " + std::string(wanted));
}

Result<void> Statement::bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(db_->last_error(rc));
  return {};
}

Result<void> Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(db_->last_error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
  int rc =
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(db_->last_error(rc));
  return {};
}

Result<void> Statement::bind(int index, Blob value) {
  int rc =
      sqlite3_bind_blob64(stmt_, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(db_->last_error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::nullopt_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(db_->last_error(rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_->last_error(rc));
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

Result<int64_t> Statement::column_i64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) {
    return std::unexpected(column_type_error(col, "Integer"));
  }
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<int64_t>> Statement::column_opt_i64(int col) const {
  if (column_is_null(col)) return std::optional<int64_t>{};
  auto v = column_i64(col);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<int64_t>(*v);
}

Result<bool> Statement::column_bool(int col) const {
  auto v = column_i64(col);
  if (!v) return std::unexpected(std::move(v.error()));
  return *v != 0;
}

Result<double> Statement::column_f64(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER)
    return std::unexpected(column_type_error(col, "Real"));
  return sqlite3_column_double(stmt_, col);
}

Result<std::string> Statement::column_text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) {
    return std::unexpected(column_type_error(col, "Text"));
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  std::string s(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
  if (!base::is_valid_utf8(s)) {
    return std::unexpected(StorageError::binding(SqliteErrorKind::kFromSqlConversionFailure,
                                                 std::to_string(col) + ", Text, invalid utf-8"));
  }
  return s;
}

Result<std::optional<std::string>> Statement::column_opt_text(int col) const {
  if (column_is_null(col)) return std::optional<std::string>{};
  auto v = column_text(col);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

Result<std::string> Statement::column_blob(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_BLOB) return std::unexpected(column_type_error(col, "Blob"));
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  return std::string(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

// ---- RowReader ----

// Each read takes the column's value once and asks it for its class and bytes, where the
// Statement's reads enter the engine's API once per question, and builds an error only when
// the column does not convert: a whole catalogue is hundreds of thousands of columns. The
// value is the engine's unprotected one, which is safe because the connection is used by one
// thread at a time (its owner serialises every use).

void RowReader::fail(StorageError e) {
  if (!error_) error_ = std::move(e);
}

RowReader::Text RowReader::next_text(bool nullable, std::string_view& out) {
  const int col = col_++;
  sqlite3_value* v = sqlite3_column_value(stmt_.stmt_, col);
  const int type = sqlite3_value_type(v);
  if (type != SQLITE_TEXT) {
    if (type == SQLITE_NULL && nullable) return Text::kNull;
    fail(stmt_.column_type_error(col, "Text"));
    return Text::kFailed;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  out = std::string_view(p != nullptr ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
  if (!base::is_valid_utf8(out)) {
    fail(StorageError::binding(SqliteErrorKind::kFromSqlConversionFailure,
                               std::to_string(col) + ", Text, invalid utf-8"));
    return Text::kFailed;
  }
  return Text::kValue;
}

int64_t RowReader::i64() {
  const int col = col_++;
  sqlite3_value* v = sqlite3_column_value(stmt_.stmt_, col);
  if (sqlite3_value_type(v) == SQLITE_INTEGER) return sqlite3_value_int64(v);
  fail(stmt_.column_type_error(col, "Integer"));
  return 0;
}

std::optional<int64_t> RowReader::opt_i64() {
  const int col = col_++;
  sqlite3_value* v = sqlite3_column_value(stmt_.stmt_, col);
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_INTEGER) return sqlite3_value_int64(v);
  if (type != SQLITE_NULL) fail(stmt_.column_type_error(col, "Integer"));
  return std::nullopt;
}

bool RowReader::flag() { return i64() != 0; }

double RowReader::f64() {
  const int col = col_++;
  sqlite3_value* v = sqlite3_column_value(stmt_.stmt_, col);
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) return sqlite3_value_double(v);
  fail(stmt_.column_type_error(col, "Real"));
  return 0.0;
}

std::string_view RowReader::text_view() {
  std::string_view t;
  if (next_text(false, t) != Text::kValue) return {};
  return t;
}

std::string RowReader::text() { return std::string(text_view()); }

void RowReader::text(std::string& into) {
  std::string_view t;
  if (next_text(false, t) == Text::kValue) {
    into.assign(t);
  } else {
    into.clear();
  }
}

std::optional<std::string> RowReader::opt_text() {
  std::string_view t;
  if (next_text(true, t) != Text::kValue) return std::nullopt;
  return std::string(t);
}

void RowReader::opt_text(std::optional<std::string>& into) {
  std::string_view t;
  if (next_text(true, t) != Text::kValue) {
    into.reset();
  } else if (into) {
    into->assign(t);
  } else {
    into.emplace(t);
  }
}

std::string RowReader::blob() {
  const int col = col_++;
  auto b = stmt_.column_blob(col);
  if (!b) {
    fail(std::move(b.error()));
    return {};
  }
  return std::move(*b);
}

// ---- Transaction ----

namespace {
constexpr std::string_view kSavepoint = "SAVEPOINT zelmor_nested";
constexpr std::string_view kReleaseSavepoint = "RELEASE zelmor_nested";
constexpr std::string_view kRollbackToSavepoint = "ROLLBACK TO zelmor_nested";

// One transaction-control statement, run through the connection's kept statements.
Result<void> control(Database& db, std::string_view sql) {
  auto r = execute(db, sql);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}
}  // namespace

Result<Transaction> Transaction::begin(Database& db) {
  const bool nested = db.in_transaction();
  if (auto r = control(db, nested ? kSavepoint : "BEGIN DEFERRED"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return Transaction(&db, !nested);
}

Transaction::Transaction(Transaction&& other) noexcept
    : db_(other.db_), owner_(other.owner_), done_(std::exchange(other.done_, true)) {}

void Transaction::rollback_if_open() {
  // Once the engine has rolled the whole transaction back there is nothing left to undo.
  if (!db_->in_transaction()) return;
  if (owner_) {
    base::best_effort(control(*db_, "ROLLBACK"), "the failure that led here is the one reported");
    return;
  }
  ++db_->savepoints_undone_;  // counted even when it fails: what it undid is unknown
  auto undone = control(*db_, kRollbackToSavepoint);
  if (undone) undone = control(*db_, kReleaseSavepoint);
  base::best_effort(undone, "the failure that led here is the one reported");
}

Result<void> Transaction::commit() {
  done_ = true;
  auto r = control(*db_, owner_ ? std::string_view("COMMIT") : kReleaseSavepoint);
  if (!r) rollback_if_open();
  return r;
}

Transaction::~Transaction() {
  if (!done_) rollback_if_open();
}

}  // namespace zelmor::storage
