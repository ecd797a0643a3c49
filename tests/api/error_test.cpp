#include "api/error.h"

#include <gtest/gtest.h>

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

  ApiResult<int64_t> dup = from_storage(storage::execute(*db, "INSERT INTO t VALUES (?1)", "a"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().status, 500);
  EXPECT_EQ(dup.error().message,
            "Sqlite(SqliteFailure(code: ConstraintViolation, extended_code: 2067, message: "
            "\"UNIQUE constraint failed: t.name\"))");

  ApiResult<int64_t> none =
      from_storage(storage::query_i64(*db, "SELECT name FROM t WHERE name = 'zz'"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message.starts_with("Sqlite(QueryReturnedNoRows"))
      << none.error().message;

  ApiResult<int64_t> syntax = from_storage(storage::execute(*db, "INSERT INTO nada VALUES (1)"));
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(
      syntax.error().message.starts_with("Sqlite(SqliteFailure(code: Unknown, extended_code: 1,"))
      << syntax.error().message;
}

TEST(StorageErrorResponse, SuccessPassesAndCorruptTextIsQuoted) {
  EXPECT_EQ(from_storage(Result<int>(5)).value(), 5);
  EXPECT_TRUE(from_storage(Result<void>()).has_value());

  Result<void> bad = std::unexpected(StorageError(StorageError::Corrupt{"dijo \"no\"\n"}));
  ApiResult<void> r = from_storage(std::move(bad));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (ApiError{500, "Corrupt(\"dijo \\\"no\\\"\\n\")"}));
}

TEST(ApiError, IsAnsweredAsPlainText) {
  http::Response res = ApiError::conflict("no hay turno abierto").response();
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.body, "no hay turno abierto");
  EXPECT_EQ(res.headers.get("content-type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace zelmor::api
