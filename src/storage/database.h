// The one SQLite connection of the process, prepared statements over it, deferred transactions
// that join an open one, and the opening step that migrates the schema.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "storage/storage_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zelmor::storage {

template <typename T>
using Result = std::expected<T, StorageError>;

// One numbered schema step: the script is one or more statements separated by ";".
struct Migration {
  int64_t version;
  std::string_view script;
};

// The 34 migrations compiled into the program, versions 1..34 in ascending order.
std::span<const Migration> default_migrations();

class StatementCache;

// Owns one connection opened without SQLite's per-connection mutex: the caller serialises
// every use (the server keeps it behind one mutex). Move-only; closes on destruction. The
// statements it prepares are kept on the connection, one per SQL text, and reused: a write
// runs a few dozen statements, and preparing each again would cost more than running it.
class Database {
 public:
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs a batch of statements separated by ";" one after another; the first failure stops it.
  Result<void> execute_batch(std::string_view sql);

  // True while the connection is inside a transaction.
  bool in_transaction() const;

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  int64_t changes() const;

  // The engine error for the connection's last failed call.
  StorageError last_error(int rc) const;

  // True when the engine opened the main database read-only (a file or folder without write
  // permission, a read-only URI), so that every write would fail.
  bool read_only() const;

  // The absolute path of the main database file as the engine resolved it (URI names
  // included); empty for an in-memory or temporary database.
  std::string file_path() const;

  sqlite3* handle() const { return db_; }

  // How many times a joined Transaction rolled back to its savepoint on this connection. A
  // row written inside the open transaction stands as written while this has not moved.
  uint64_t savepoints_undone() const { return savepoints_undone_; }

 private:
  friend Result<Database> open_connection(std::string_view path);
  friend class Statement;
  friend class Transaction;
  explicit Database(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
  uint64_t savepoints_undone_ = 0;
};

// Opens or creates the file at `path` (read-write, create, URI names, no mutex), turns on
// extended result codes, sets a 5000 ms busy timeout and applies pending migrations.
// A path with a NUL or invalid UTF-8 fails before anything is opened. On any failure the
// connection is closed and the first error returned.
Result<Database> open_database(std::string_view path,
                               std::span<const Migration> migrations = default_migrations());

// The engine's page cache in one block of huge pages, for its first pages of all connections
// (more come from the heap as before). Fresh memory is otherwise taken 4 KiB at a time, and on
// a virtual machine each page's first fault costs about what reading the rows on it does, so
// the first reads after a start (the catalogue, the ledger, the first feed) would pay one for
// each page they pass. Only before the engine's first connection: open_connection calls it,
// and code that opens connections of its own calls it first; later calls change nothing.
void use_huge_page_cache();

// open_database without the migrations: the connection as it comes, for a caller that checks
// the file (read-only, other processes) before the schema is touched and then runs migrate.
Result<Database> open_connection(std::string_view path);

// Applies every migration whose version is above the highest recorded one, each in its own
// deferred transaction together with its `schema_migrations` row.
Result<void> migrate(Database& db, std::span<const Migration> migrations);

// A byte string bound as a BLOB.
struct Blob {
  std::string_view bytes;
};

// A prepared statement. One taken from the connection's keep goes back there on destruction,
// reset and with its binds cleared; one made while its SQL's kept statement was in use is
// finalized. Binds are by position: `?1` is index 1.
class Statement {
 public:
  static Result<Statement> prepare(Database& db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;

  Result<void> bind(int index, int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, int64_t{value ? 1 : 0}); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, Blob value);
  Result<void> bind(int index, std::nullopt_t);
  template <typename T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }

  // Binds the values to ?1..?N; fails if N differs from the statement's parameter count.
  template <typename... Args>
  Result<void> bind_all(const Args&... args) {
    if (parameter_count() != static_cast<int>(sizeof...(Args))) {
      return std::unexpected(parameter_count_error(sizeof...(Args)));
    }
    Result<void> r;
    int i = 0;
    ((r.has_value() ? (r = bind(++i, args), 0) : 0), ...);
    return r;
  }

  // Advances: true when a row is ready, false when the statement is done.
  Result<bool> step();

  // Strict column reads: the storage class must match (INTEGER for integers and flags, TEXT
  // for texts, REAL or INTEGER for reals); NULL is accepted only by the optional forms.
  Result<int64_t> column_i64(int col) const;
  Result<std::optional<int64_t>> column_opt_i64(int col) const;
  Result<bool> column_bool(int col) const;  // true for any non-zero integer
  Result<double> column_f64(int col) const;
  Result<std::string> column_text(int col) const;
  Result<std::optional<std::string>> column_opt_text(int col) const;
  Result<std::string> column_blob(int col) const;
  bool column_is_null(int col) const;
  int column_count() const;

 private:
  friend class RowReader;
  Statement(Database* db, sqlite3_stmt* stmt, bool* kept_in_use)
      : db_(db), stmt_(stmt), kept_in_use_(kept_in_use) {}
  void release();
  StorageError parameter_count_error(size_t given) const;
  StorageError column_type_error(int col, std::string_view wanted) const;
  Database* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* kept_in_use_ = nullptr;  // the keep's in-use mark; none for a statement of its own
};

// Reads the columns of the current row in order and keeps the first failure, so a row mapping
// reads like a list of fields: `row.id = r.text(); row.qty = r.i64(); ... return r.finish(row);`
// Each read checks the column as the Statement's strict reads do and fails with the same error.
class RowReader {
 public:
  explicit RowReader(const Statement& stmt) : stmt_(stmt) {}

  int64_t i64();
  std::optional<int64_t> opt_i64();
  bool flag();  // true for any non-zero integer
  double f64();
  std::string text();
  std::optional<std::string> opt_text();
  std::string blob();

  // As text() and opt_text(), assigned into `into`, whose room is reused: a walk that reads
  // every row into one row value allocates only for texts longer than any before them.
  void text(std::string& into);
  void opt_text(std::optional<std::string>& into);

  // As text(), without a copy: the bytes stay valid until the statement steps or is reset.
  std::string_view text_view();

  template <typename T>
  Result<T> finish(T value) {
    if (error_) return std::unexpected(std::move(*error_));
    return value;
  }
  // As finish, for a mapping that filled its row in place.
  Result<void> finish() {
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  enum class Text { kValue, kNull, kFailed };
  // The next column as a checked text view; kNull only when `nullable`.
  Text next_text(bool nullable, std::string_view& out);
  void fail(StorageError e);
  const Statement& stmt_;
  int col_ = 0;
  std::optional<StorageError> error_;
};

// Runs one statement with the given binds to its end; returns the changed-row count.
template <typename... Args>
Result<int64_t> execute(Database& db, std::string_view sql, const Args&... args) {
  auto st = Statement::prepare(db, sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind_all(args...); !b) return std::unexpected(std::move(b.error()));
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
  }
  return db.changes();
}

// Runs a query and maps its first row with `map(const Statement&) -> Result<T>`; no row is
// an empty result, not an error.
template <typename T, typename Map, typename... Args>
Result<std::optional<T>> query_optional(Database& db, std::string_view sql, Map&& map,
                                        const Args&... args) {
  auto st = Statement::prepare(db, sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind_all(args...); !b) return std::unexpected(std::move(b.error()));
  auto more = st->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<T>{};
  Result<T> row = map(*st);
  if (!row) return std::unexpected(std::move(row.error()));
  return std::optional<T>(std::move(*row));
}

// Like query_optional, but a missing row is the binding's QueryReturnedNoRows error.
template <typename T, typename Map, typename... Args>
Result<T> query_one(Database& db, std::string_view sql, Map&& map, const Args&... args) {
  auto row = query_optional<T>(db, sql, std::forward<Map>(map), args...);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row)
    return std::unexpected(StorageError::binding(SqliteErrorKind::kQueryReturnedNoRows, ""));
  return std::move(**row);
}

// Runs a query and maps every row in the order SQLite returns them.
template <typename T, typename Map, typename... Args>
Result<std::vector<T>> query_all(Database& db, std::string_view sql, Map&& map,
                                 const Args&... args) {
  auto st = Statement::prepare(db, sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind_all(args...); !b) return std::unexpected(std::move(b.error()));
  std::vector<T> rows;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    Result<T> row = map(*st);
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

// Reads a single integer column (counts, sums, MAX with COALESCE).
template <typename... Args>
Result<int64_t> query_i64(Database& db, std::string_view sql, const Args&... args) {
  return query_one<int64_t>(
      db, sql, [](const Statement& s) { return s.column_i64(0); }, args...);
}

// A deferred transaction scope. When the connection is already inside a transaction (a caller
// opened one), the scope joins it inside a SAVEPOINT: commit() releases the savepoint and the
// owner decides the outcome, while a joined scope that was not committed rolls back to its
// savepoint, so a failed operation leaves nothing of itself even when its caller goes on and
// commits. An owning scope that was not committed runs ROLLBACK on destruction if still in a
// transaction. Scopes nest strictly (RAII), so one savepoint name serves every level: ROLLBACK
// TO and RELEASE act on the most recent savepoint of that name, which is always this scope's.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // COMMIT when owning, RELEASE when joined; on failure rolls back (if still inside) and
  // returns the error. A joined scope whose transaction the engine already rolled back (disk
  // full, I/O error) fails here: its savepoint is gone.
  Result<void> commit();
  bool joined() const { return !owner_; }

 private:
  Transaction(Database* db, bool owner) : db_(db), owner_(owner) {}
  void rollback_if_open();
  Database* db_ = nullptr;
  bool owner_ = false;
  bool done_ = false;
};

}  // namespace zelmor::storage
