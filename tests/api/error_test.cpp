/*
 * These tests pin how a storage failure becomes the answer a client sees. from_storage passes a
 * success through and turns an error into a status 500 whose message is the storage error's debug
 * text, sometimes after a Spanish sentence. Some failures are provoked in a real SQLite database
 * in a temporary directory, others are built by hand from a result code and an errno, since a full
 * or failing disk is hard to stage. The last step, from ApiError to HTTP response, is checked on
 * its own.
 */
#include "api/error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.h"

namespace zelmor::api {
namespace {

using storage::Result;
using storage::StorageError;

TEST(StorageErrorResponse, RealSqliteFailuresAnswer500WithTheirDebugText) {
  zelmor::testing::TempDir dir;
  auto db = storage::open_database(dir.file("pos.db"), {});
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute_batch("CREATE TABLE t (name TEXT UNIQUE); INSERT INTO t VALUES ('a')"));

  // The row 'a' is already there, so this breaks the UNIQUE rule. Extended code 2067 is
  // SQLITE_CONSTRAINT_UNIQUE: primary code 19 plus 8 * 256.
  ApiResult<int64_t> dup = from_storage(storage::execute(*db, "INSERT INTO t VALUES (?1)", "a"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().status, 500);
  EXPECT_EQ(dup.error().message,
            "Sqlite(SqliteFailure(code: ConstraintViolation, extended_code: 2067, message: "
            "\"UNIQUE constraint failed: t.name\"))");

  // A single-value query that finds no row is an error here, not a zero or an empty value.
  ApiResult<int64_t> none =
      from_storage(storage::query_i64(*db, "SELECT name FROM t WHERE name = 'zz'"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message.starts_with("Sqlite(QueryReturnedNoRows"))
      << none.error().message;

  // The table does not exist, which SQLite reports with its generic code 1, hence "Unknown".
  ApiResult<int64_t> syntax = from_storage(storage::execute(*db, "INSERT INTO nada VALUES (1)"));
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(
      syntax.error().message.starts_with("Sqlite(SqliteFailure(code: Unknown, extended_code: 1,"))
      << syntax.error().message;
}

// The failures a shop can meet are said in Spanish, saying that nothing was saved, with the
// debug text after "detalle:"; the others keep the debug text alone.
TEST(StorageErrorResponse, FullDiskReadOnlyAndBusyAreSaidInTheCashiersWords) {
  // The separator belongs to the opening, so a case with an empty opening expects the debug text
  // with nothing before it.
  const std::string full = std::string(kDiskFullText) + " — detalle: ";
  const std::string read_only = std::string(kReadOnlyText) + " — detalle: ";
  const std::string busy = std::string(kBusyText) + " — detalle: ";
  // The SQLite code alone does not settle the wording. SQLITE_IOERR_WRITE reads as a full disk
  // with ENOSPC, as read-only with EROFS, and as plain debug text with EIO, so the errno has to
  // travel with the error.
  struct Case {
    int extended_code;
    const char* message;
    int system_errno;
    std::string opening;  // what comes before the debug text
  } cases[] = {
      {SQLITE_FULL, "database or disk is full", 0, full},
      {SQLITE_IOERR_WRITE, "disk I/O error", ENOSPC, full},
      {SQLITE_IOERR_FSYNC, "disk I/O error", EDQUOT, full},  // the user's quota
      {SQLITE_IOERR_WRITE, "disk I/O error", EFBIG, full},   // the file may not grow
      {SQLITE_READONLY, "attempt to write a readonly database", 0, read_only},
      {SQLITE_READONLY_DIRECTORY, "attempt to write a readonly database", 0, read_only},
      {SQLITE_IOERR_WRITE, "disk I/O error", EROFS, read_only},
      {SQLITE_CANTOPEN, "unable to open database file", EROFS, read_only},
      {SQLITE_CANTOPEN, "unable to open database file", EACCES, read_only},  // its folder
      {SQLITE_CANTOPEN, "unable to open database file", EPERM, read_only},
      {SQLITE_BUSY, "database is locked", 0, busy},
      {SQLITE_LOCKED, "database table is locked", 0, busy},
      {SQLITE_IOERR_WRITE, "disk I/O error", EIO, ""},  // a failing disk: the debug text
      {SQLITE_CANTOPEN, "unable to open database file", ENOENT, ""},
      {SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: t.name", 0, ""},
  };
  for (const Case& c : cases) {
    const StorageError e = StorageError::engine(c.extended_code, c.message, c.system_errno);
    // The error is copied in, so e can still supply the expected debug text below.
    ApiResult<void> r = from_storage(Result<void>(std::unexpected(e)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 500);
    EXPECT_EQ(r.error().message, c.opening + e.debug_text())
        << c.extended_code << " " << c.system_errno;
  }
}

// A write to a database opened read-only, as SQLite reports it.
TEST(StorageErrorResponse, AWriteToAReadOnlyDatabaseSaysSo) {
  zelmor::testing::TempDir dir;
  {
    // The inner scope closes the writable connection before the file is opened again read-only.
    auto db = storage::open_database(dir.file("pos.db"), {});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch("CREATE TABLE t (name TEXT)"));
  }
  // SQLite takes the mode from the URI query. The table made above must already exist, as this
  // connection could not create it.
  auto ro = storage::open_connection("file:" + dir.file("pos.db") + "?mode=ro");
  ASSERT_TRUE(ro);
  ApiResult<int64_t> w = from_storage(storage::execute(*ro, "INSERT INTO t VALUES ('a')"));
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message.starts_with(std::string(kReadOnlyText) +
                                            " — detalle: Sqlite(SqliteFailure(code: ReadOnly, "))
      << w.error().message;
  // Reads still work on this connection, and the refused insert left no row behind.
  EXPECT_EQ(storage::query_i64(*ro, "SELECT COUNT(*) FROM t").value(), 0);
}

TEST(StorageErrorResponse, SuccessPassesAndCorruptTextIsQuoted) {
  EXPECT_EQ(from_storage(Result<int>(5)).value(), 5);
  EXPECT_TRUE(from_storage(Result<void>()).has_value());

  // The text holds real quotes and a real line break. The debug form escapes both, so the message
  // stays on one line and shows where the quoted text ends.
  Result<void> bad = std::unexpected(StorageError(StorageError::Corrupt{"dijo \"no\"\n"}));
  ApiResult<void> r = from_storage(std::move(bad));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (ApiError{500, "Corrupt(\"dijo \\\"no\\\"\\n\")"}));
}

TEST(ApiError, IsAnsweredAsPlainText) {
  // The message becomes the body unchanged, with no JSON around it. The charset is named because
  // these messages can hold accented Spanish letters.
  http::Response res = ApiError::conflict("no hay turno abierto").response();
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.body, "no hay turno abierto");
  EXPECT_EQ(res.headers.get("content-type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace zelmor::api
