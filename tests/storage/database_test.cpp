/*
 * Checks opening, migrating and querying a SQLite database through the storage layer, mostly on
 * files in a temporary folder made for the test. The migration tests often open a file with a
 * shortened or made-up list, close it by leaving a scope, reopen it with another list and read
 * SQLite's own catalog to see what ran. The statement tests share a fixture with one small table
 * and cover strict column reads, reuse of statements and nested transactions. The helpers at the
 * top unwrap their results with value(), so a failed query cannot pass for an empty list.
 */
#include "storage/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zelmor::storage {
namespace {

using zelmor::testing::TempDir;

// Ascending order lets callers compare the whole list with an expected one and take back() as the
// highest recorded version.
std::vector<int64_t> versions(Database& db) {
  auto rows = query_all<int64_t>(db, "SELECT version FROM schema_migrations ORDER BY version",
                                 [](const Statement& s) { return s.column_i64(0); });
  return rows.value();
}

// The type is bound and matched against sqlite_master, so callers pass "table" or "index". The
// filter drops the indexes SQLite makes by itself for PRIMARY KEY and UNIQUE constraints, which
// leaves the ones created by name. Other sqlite_ names pass through, so sqlite_sequence still
// shows up among the tables.
std::vector<std::string> names(Database& db, const std::string& type) {
  auto rows = query_all<std::string>(
      db,
      "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_autoindex%' "
      "ORDER BY name",
      [](const Statement& s) { return s.column_text(0); }, type);
  return rows.value();
}

std::vector<std::string> columns(Database& db, const std::string& table) {
  auto rows = query_all<std::string>(
      db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid",
      [](const Statement& s) { return s.column_text(0); }, table);
  return rows.value();
}

// COALESCE is needed because automatic indexes have a NULL sql. Joining NULL with || makes the
// whole expression NULL, and a required text read refuses NULL.
std::string schema_dump(Database& db) {
  auto rows = query_all<std::string>(
      db, "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name",
      [](const Statement& s) { return s.column_text(0); });
  std::string out;
  for (const auto& r : rows.value()) out += r + "\n";
  return out;
}

TEST(Migrate, NewFileGetsEveryVersionAndTheWholeSchema) {
  TempDir dir;
  auto db = open_database(dir.file("pos.db"));
  ASSERT_TRUE(db) << db.error().debug_text();

  // The expected list is the unbroken run 1 to 48. A migration added to the default list has to
  // raise this bound and the counts of 48 in the reopening tests.
  std::vector<int64_t> want;
  for (int64_t v = 1; v <= 48; ++v) want.push_back(v);
  EXPECT_EQ(versions(*db), want);
  // Counts the exceptions, so 0 means that no recorded version has a nonzero applied_seq. A NULL
  // there would not be counted, as NULL <> 0 is not true in SQL.
  EXPECT_EQ(query_i64(*db, "SELECT COUNT(*) FROM schema_migrations WHERE applied_seq <> 0").value(),
            0);

  // The comparison is exact and in name order, so a new table must be entered at its sorted place.
  // sqlite_sequence is made by SQLite itself as soon as a table uses AUTOINCREMENT, which is why
  // no migration needs to name it.
  EXPECT_EQ(names(*db, "table"), (std::vector<std::string>{"api_key",
                                                           "app_user",
                                                           "audit_log",
                                                           "business_config",
                                                           "capital_account",
                                                           "capital_movement",
                                                           "catalog_item",
                                                           "category",
                                                           "change_log",
                                                           "customer",
                                                           "event_log",
                                                           "finance_category",
                                                           "inventory_movement",
                                                           "lot_take",
                                                           "node_identity",
                                                           "outbox",
                                                           "payment",
                                                           "pin_clash",
                                                           "product",
                                                           "product_component",
                                                           "product_lot",
                                                           "promo_rule",
                                                           "sale",
                                                           "sale_answer",
                                                           "sale_line",
                                                           "sale_return",
                                                           "schema_migrations",
                                                           "session",
                                                           "shift",
                                                           "sqlite_sequence",
                                                           "store_location",
                                                           "sync_central",
                                                           "sync_cursor",
                                                           "sync_held",
                                                           "sync_lost_return",
                                                           "sync_node_name",
                                                           "sync_refused",
                                                           "sync_refused_return",
                                                           "sync_refused_sale",
                                                           "sync_writer_count",
                                                           "variant"}));
  // Lists the indexes created by name. Those behind primary keys and unique constraints are
  // filtered out by names(), so adding such a constraint does not change this list.
  EXPECT_EQ(names(*db, "index"),
            (std::vector<std::string>{
                "ix_apikey_active", "ix_apikey_token", "ix_capmov_account", "ix_capmov_cat",
                "ix_capmov_day", "ix_capmov_shift", "ix_catalog_product", "ix_change_log_node",
                "ix_component_child",
                "ix_component_parent", "ix_lot_product", "ix_lot_take", "ix_movement_key",
                "ix_movement_stock", "ix_movement_time", "ix_payment_sale", "ix_sale_created",
                "ix_sale_key", "ix_sale_line_sale", "ix_sale_line_variant", "ix_sale_location",
                "ix_sale_place_time",
                "ix_sale_shift", "ix_session_user", "ix_shift_day", "ix_shift_status",
                "ix_sync_held_stamp", "ix_sync_held_waits", "ix_sync_held_writer"}));
}

// Tables that grew through later migrations: their stored column order is the creating
// statement's followed by the added columns in migration order.
TEST(Migrate, ColumnsComeInStoredOrder) {
  TempDir dir;
  auto db = open_database(dir.file("pos.db"));
  ASSERT_TRUE(db);
  // Position matters here, not just presence: a column inserted in the middle of a table fails the
  // comparison even if the set of names is right. In sale, for example, location_id has to be the
  // last of the 14 columns.
  const std::map<std::string, std::vector<std::string>> kCases = {
      {"catalog_item",
       {"id",          "product_id",      "tenant_id",     "hlc",
        "row_version", "deleted_at",      "sku",           "name",
        "category",    "barcode",         "price_minor",   "emoji",
        "sold_by",     "cost_minor",      "reference",     "discontinued",
        "seq_no",      "is_package",      "is_supply",     "expires_ms",
        "track_stock", "presentacion_de", "compra_unidad", "compra_contenido_milli"}},
      {"sale",
       {"id", "tenant_id", "idempotency_key", "hlc", "row_version", "deleted_at", "register_id",
        "shift_id", "user_id", "status", "total", "created_ms", "customer_id", "location_id"}},
      {"business_config",
       {"id", "business_name", "branch", "address", "phone", "rfc", "ticket_footer", "currency",
        "tax_percent", "giro", "updated_ms", "brand_color", "enabled_units", "auto_number",
        "ticket_layout", "features", "custom_units", "logo"}},
      {"inventory_movement",
       {"id", "tenant_id", "idempotency_key", "hlc", "row_version", "deleted_at", "product_id",
        "location_id", "delta", "reason", "created_ms"}},
      {"product_component",
       {"id", "tenant_id", "hlc", "row_version", "deleted_at", "parent_variant_id",
        "component_variant_id", "qty_milli", "per_line"}},
      {"change_log",
       {"seq", "op_id", "node_id", "tenant_id", "entity", "entity_id", "op", "payload", "hlc",
        "schema_version"}},
  };
  for (const auto& [table, want] : kCases) EXPECT_EQ(columns(*db, table), want) << table;
}

// The inner scope closes the first connection, so the second open works from what is in the file.
// Comparing the full SQL text catches an object that was altered or recreated under the same name,
// which a comparison of names would miss.
TEST(Migrate, ReopeningChangesNothing) {
  TempDir dir;
  std::string before;
  {
    auto db = open_database(dir.file("pos.db"));
    ASSERT_TRUE(db);
    before = schema_dump(*db);
  }
  auto db = open_database(dir.file("pos.db"));
  ASSERT_TRUE(db);
  EXPECT_EQ(schema_dump(*db), before);
  EXPECT_EQ(versions(*db).size(), 48u);
}

// Builds a file that stops at version 20, then opens it with the full list. promo_rule serves as
// the marker: it has no columns at version 20 and has some after the second open, so a migration
// above 20 must have created it.
TEST(Migrate, FileAtIntermediateVersionGetsOnlyLaterVersions) {
  TempDir dir;
  auto all = default_migrations();
  {
    // The list is ordered by version from 1, so its first 20 entries are versions 1 to 20.
    auto db = open_database(dir.file("pos.db"), all.first(20));
    ASSERT_TRUE(db);
    EXPECT_EQ(versions(*db).back(), 20);
    EXPECT_TRUE(columns(*db, "promo_rule").empty());
  }
  auto db = open_database(dir.file("pos.db"));
  ASSERT_TRUE(db) << db.error().debug_text();
  EXPECT_EQ(versions(*db).size(), 48u);
  EXPECT_FALSE(columns(*db, "promo_rule").empty());
}

// Returns made before sales carried a return mark are told by their "ret-<sale>-<movement>"
// movements: the migration marks each such sale once, with its total as the refund.
TEST(Migrate, EarlierReturnsMarkTheirSales) {
  TempDir dir;
  auto all = default_migrations();
  const std::string sale = "018bcfe5-6800-7000-8000-000000000000";
  {
    // Stopping at version 35 leaves the migration that marks returns still to run, so the rows
    // written below are old data by the time the second open reaches it.
    auto db = open_database(dir.file("pos.db"), all.first(35));
    ASSERT_TRUE(db);
    ASSERT_TRUE(execute(*db,
                        "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, "
                        "shift_id, user_id, status, total, created_ms) VALUES (?1, 't', ?1, 'h', "
                        "'r', 's', 'u', 'closed', 4500, 1)",
                        sale));
    // Two return movements belong to the same sale, so a migration that wrote one mark per
    // movement would give two rows where the test expects one.
    for (const char* id :
         {"018bcfe5-6900-7000-8000-000000000001", "018bcfe5-6900-7000-8000-000000000002"}) {
      // The key joins "ret-", the sale id, "-" and the movement's own id. Both ids contain hyphens
      // themselves, so the sale id cannot be found by cutting the key at the first hyphen after
      // the prefix.
      ASSERT_TRUE(execute(*db,
                          "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, "
                          "product_id, location_id, delta, reason, created_ms) VALUES (?1, 't', "
                          "'ret-' || ?2 || '-' || ?1, 'h', 'p', 'l', 1000, 'return', 7)",
                          std::string(id), sale));
    }
  }
  auto db = open_database(dir.file("pos.db"));
  ASSERT_TRUE(db) << db.error().debug_text();
  auto rows = query_all<std::string>(
      *db, "SELECT sale_id || ' ' || refund_minor || ' ' || created_ms FROM sale_return",
      [](const Statement& st) { return st.column_text(0); });
  // The refund 4500 is the sale's total, not the movements' delta of 1000. The time 7 comes from
  // the movements, as the sale itself was created at 1.
  EXPECT_EQ(rows.value(), std::vector<std::string>{sale + " 4500 7"});
}

// Fake lists where each version appends its number to a log, so what ran is visible.
TEST(Migrate, OnlyVersionsAboveTheHighestRecordedOneRun) {
  // recorded holds the versions written into schema_migrations before the second open. want_ran
  // holds the versions whose statements must then run, in that order.
  struct Case {
    const char* name;
    std::vector<int64_t> recorded;
    std::vector<int64_t> want_ran;
  };
  // With 1 and 3 recorded the highest is 3, so 4 runs and 2 stays out although it was never
  // applied. With 40 recorded nothing in a list of 1 to 4 lies above it, and the open still
  // succeeds.
  const Case kCases[] = {
      {"fresh", {}, {1, 2, 3, 4}},
      {"up to date", {1, 2, 3, 4}, {}},
      {"gap below highest is never filled", {1, 3}, {4}},
      {"version above the list", {40}, {}},
  };
  const Migration kFake[] = {
      {1, "INSERT INTO ran VALUES (1)"},
      {2, "INSERT INTO ran VALUES (2)"},
      {3, "INSERT INTO ran VALUES (3)"},
      {4, "INSERT INTO ran VALUES (4)"},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    {
      // An empty list still creates schema_migrations, which the inserts below rely on. The ran
      // table must also exist before the second open, or the first fake migration would fail.
      auto db = open_database(dir.file("pos.db"), {});
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->execute_batch("CREATE TABLE ran (v INTEGER)"));
      for (int64_t v : c.recorded) {
        ASSERT_TRUE(execute(*db, "INSERT INTO schema_migrations(version) VALUES (?1)", v));
      }
    }
    auto db = open_database(dir.file("pos.db"), kFake);
    ASSERT_TRUE(db) << c.name;
    // Rows are read in rowid order, which here is the order of insertion, so the check covers the
    // sequence of the migrations as well as which ones ran.
    auto ran = query_all<int64_t>(*db, "SELECT v FROM ran ORDER BY rowid",
                                  [](const Statement& s) { return s.column_i64(0); });
    EXPECT_EQ(ran.value(), c.want_ran) << c.name;
  }
}

TEST(Migrate, FailingStatementLeavesNothingOfItsVersion) {
  TempDir dir;
  // Version 2 does two things that succeed, creating a and inserting into first, before its third
  // statement fails because first already exists. That gives the rollback both a schema change and
  // a row to undo. Version 3 is there to show that the run stops at the failure.
  const Migration kFake[] = {
      {1, "CREATE TABLE first (x)"},
      {2, "CREATE TABLE a (x); INSERT INTO first VALUES (1); CREATE TABLE first (y)"},
      {3, "CREATE TABLE never (x)"},
  };
  auto failed = open_database(dir.file("pos.db"), kFake);
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().sqlite(), nullptr);
  // Code 1 is SQLITE_ERROR, the general code for a statement that cannot be prepared or run.
  EXPECT_EQ(failed.error().extended_code(), 1);
  EXPECT_EQ(failed.error().sqlite()->message, "table first already exists");

  // Reopening with version 1 alone gets into the file without running the failing version again.
  // Version 1 is still recorded, which shows that it was committed before version 2 began.
  auto db = open_database(dir.file("pos.db"), std::span<const Migration>(kFake, 1));
  ASSERT_TRUE(db);
  EXPECT_EQ(versions(*db), (std::vector<int64_t>{1}));
  // Neither a nor never is listed and first is empty, so the two good statements of version 2 were
  // undone and version 3 did not run.
  EXPECT_EQ(names(*db, "table"), (std::vector<std::string>{"first", "schema_migrations"}));
  EXPECT_EQ(query_i64(*db, "SELECT COUNT(*) FROM first").value(), 0);
}

TEST(Migrate, SaleStoreIsFilledFromTheDefaultStoreAtVersion14) {
  // Covers both sides of the fill: with a default store the old sale gets its id, without one the
  // sale keeps a NULL location and the migration still succeeds.
  for (bool with_default : {true, false}) {
    TempDir dir;
    auto all = default_migrations();
    {
      // Stops one version short of 14, so the sale and the store are already in the file when that
      // migration runs.
      auto db = open_database(dir.file("pos.db"), all.first(13));
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->execute_batch(
          "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, shift_id, user_id, "
          "status, total) VALUES ('s1', 't', 'k', 'h', 'r', 'sh', 'u', 'closed', 100)"));
      if (with_default) {
        ASSERT_TRUE(
            db->execute_batch("INSERT INTO store_location (id, tenant_id, hlc, name, is_default) "
                              "VALUES ('store-9', 't', 'h', 'Principal', 1)"));
      }
    }
    auto db = open_database(dir.file("pos.db"));
    ASSERT_TRUE(db);
    // The optional value type keeps two cases apart: a NULL location comes back as nullopt, while
    // a missing sale row would be an error of query_one itself.
    auto loc = query_one<std::optional<std::string>>(
        *db, "SELECT location_id FROM sale WHERE id = 's1'",
        [](const Statement& s) { return s.column_opt_text(0); });
    EXPECT_EQ(loc.value(), with_default ? std::optional<std::string>("store-9") : std::nullopt);
  }
}

TEST(OpenDatabase, BadPathsFailBeforeAnyFileExists) {
  TempDir dir;
  struct Case {
    std::string path;
    SqliteErrorKind kind;
  };
  // The NUL is added as a one-character string because a literal holding it would end there when
  // turned into a std::string. The byte 0xff cannot occur in valid UTF-8, so the second path is
  // not valid text.
  const Case kCases[] = {
      {dir.file("po") + std::string(1, '\0') + "s.db", SqliteErrorKind::kNulError},
      {dir.file("bad-\xff.db"), SqliteErrorKind::kInvalidPath},
  };
  for (const Case& c : kCases) {
    auto db = open_database(c.path);
    ASSERT_FALSE(db);
    ASSERT_NE(db.error().sqlite(), nullptr);
    EXPECT_EQ(db.error().sqlite()->kind, c.kind);
  }
  // An empty folder shows that the paths were refused before a file was made. SQLite takes its
  // file name as a C string, so the first path would otherwise be cut at the NUL and could leave a
  // file named "po".
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(OpenDatabase, MissingFolderIsNotCreated) {
  TempDir dir;
  auto db = open_database(dir.file("missing/pos.db"));
  ASSERT_FALSE(db);
  // The low byte of an extended code is the primary code, so the mask accepts every variant of it.
  // For example 526 & 0xff is 14.
  EXPECT_EQ(db.error().extended_code() & 0xff, 14);  // SQLITE_CANTOPEN
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  EXPECT_TRUE(db.error().debug_text().starts_with("Sqlite(SqliteFailure(code: CannotOpen"))
      << db.error().debug_text();
}

// Opens the same file twice. The first connection creates it and is closed again, which the second
// depends on, since mode=ro does not create a missing file.
TEST(OpenDatabase, TellsItsFileAndWhetherItCanBeWritten) {
  TempDir dir;
  const std::string path = dir.file("pos.db");
  {
    auto db = open_connection(path);
    ASSERT_TRUE(db);
    // The expected path is made canonical because the temporary folder may be reached through a
    // symbolic link, while the connection reports the resolved path.
    EXPECT_EQ(db->file_path(), std::filesystem::canonical(path).string());
    EXPECT_FALSE(db->read_only());
    // The bare connection runs no migration.
    EXPECT_EQ(query_i64(*db, "SELECT COUNT(*) FROM sqlite_master").value(), 0);
  }
  auto ro = open_connection("file:" + path + "?mode=ro");
  ASSERT_TRUE(ro);
  EXPECT_TRUE(ro->read_only());
  EXPECT_EQ(ro->file_path(), std::filesystem::canonical(path).string());
  auto memory = open_connection(":memory:");
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->file_path(), "");
}

// The pages a connection reads sit in the program's own block (set up by the first open), not
// in fresh heap memory: the engine counts the block's slots in use.
TEST(OpenDatabase, PagesAreReadIntoTheHugePageBlock) {
  TempDir dir;
  auto db = open_database(dir.file("pos.db"));
  ASSERT_TRUE(db);
  // Runs a query before the counter is read so that the connection has surely loaded at least one
  // page.
  ASSERT_TRUE(query_i64(*db, "SELECT COUNT(*) FROM sqlite_master"));
  int used = 0;
  int highest = 0;
  // This counter belongs to the whole process, not to one connection, so the test asks for more
  // than zero and not for an exact number.
  ASSERT_EQ(sqlite3_status(SQLITE_STATUS_PAGECACHE_USED, &used, &highest, 0), SQLITE_OK);
  EXPECT_GT(used, 0);
}

// Gives each test a fresh database with table t, opened with an empty migration list so that no
// application table is in the way. Row a has every column filled, row b has NULL in all but its
// id, and row c has a zero and a digit stored as text, which are the values a lenient read would
// convert. Tests that count rows start from these three.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_database(dir_.file("t.db"), {});
    ASSERT_TRUE(db);
    // The database is moved into an optional because it can be opened only here, where a failure
    // can be asserted on.
    db_.emplace(std::move(*db));
    ASSERT_TRUE(db_->execute_batch(
        "CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, s TEXT, r REAL);"
        "INSERT INTO t VALUES ('a', 5, 'x', 1.5), ('b', NULL, NULL, NULL), ('c', 0, '7', 2)"));
  }
  // Needs a SetUp that succeeded. The test framework skips the test body after a fatal failure
  // there, so the optional holds a value whenever a test calls this.
  Database& db() { return *db_; }
  // Declared before db_ on purpose: members are destroyed in reverse order, so the connection
  // closes before the folder object goes.
  TempDir dir_;
  std::optional<Database> db_;
};

TEST_F(StatementTest, ColumnReadsAreStrict) {
  // Reads column `col` of row `id` with `read`; true when the read succeeded.
  auto ok = [&](const char* id, int col, auto read) {
    auto st = Statement::prepare(db(), "SELECT n, s, r FROM t WHERE id = ?1");
    EXPECT_TRUE(st->bind_all(id));
    EXPECT_TRUE(st->step().value());
    return read(*st, col).has_value();
  };
  auto i64 = [](const Statement& s, int c) { return s.column_i64(c); };
  auto text = [](const Statement& s, int c) { return s.column_text(c); };
  auto opt_text = [](const Statement& s, int c) { return s.column_opt_text(c); };
  auto f64 = [](const Statement& s, int c) { return s.column_f64(c); };
  EXPECT_FALSE(ok("c", 1, i64));   // integer from text '7'
  EXPECT_FALSE(ok("a", 0, text));  // text from integer
  EXPECT_FALSE(ok("b", 1, text));  // NULL into a required text
  EXPECT_FALSE(ok("b", 0, i64));   // NULL into a required integer
  EXPECT_FALSE(ok("a", 2, i64));   // integer from real
  EXPECT_TRUE(ok("b", 1, opt_text));
  EXPECT_TRUE(ok("c", 2, f64));  // a real may be stored as integer

  auto st = Statement::prepare(db(), "SELECT n, s FROM t WHERE id = ?1");
  ASSERT_TRUE(st->bind_all("a"));
  ASSERT_TRUE(st->step().value());
  // The stored value is 5, so a flag read takes a nonzero integer as true and does not insist on
  // 1.
  EXPECT_TRUE(st->column_bool(0).value());
  auto err = st->column_i64(1);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().sqlite()->kind, SqliteErrorKind::kInvalidColumnType);
}

TEST_F(StatementTest, RowReaderKeepsTheFirstFailure) {
  struct Row {
    std::string id;
    int64_t n;
  };
  // The reader moves on one column per read, so the reads must follow the SELECT list. Braces
  // guarantee left-to-right evaluation: text() takes column 0 and i64() column 1. With
  // parentheses, as in a function call, the order would not be fixed. A failed read does not stop
  // the later ones; the failure comes out at finish().
  auto map = [](const Statement& s) {
    RowReader r(s);
    Row row{r.text(), r.i64()};
    return r.finish(row);
  };
  EXPECT_EQ(query_one<Row>(db(), "SELECT id, n FROM t WHERE id = 'a'", map).value().n, 5);
  // Row b has a valid id but a NULL n, so the first read succeeds and the second fails. The whole
  // row is then refused, not returned half filled.
  auto bad = query_one<Row>(db(), "SELECT id, n FROM t WHERE id = 'b'", map);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sqlite()->kind, SqliteErrorKind::kInvalidColumnType);
}

// Every read of the row reader accepts what the Statement's strict read of that kind accepts
// and fails with the same error text; a read into a value in place leaves exactly the column's
// value there, whatever the value held before.
TEST_F(StatementTest, RowReaderReadsAsTheStrictReadsDo) {
  // The bytes C3 28 are not valid UTF-8: C3 opens a two-byte sequence and 28 cannot continue it.
  // The cast stores them as text all the same, which gives the text reads a malformed value on
  // which both ways of reading must agree.
  ASSERT_TRUE(db().execute_batch("INSERT INTO t VALUES ('d', 7, CAST(X'C328' AS TEXT), 0.5)"));
  using Outcome = std::expected<std::string, std::string>;  // the value as text, or the error
  auto outcome = [](const auto& r, auto show) -> Outcome {
    if (!r) return std::unexpected(r.error().debug_text());
    return show(*r);
  };
  auto num = [](auto v) { return std::to_string(v); };
  auto opt_num = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "null"; };
  auto same = [](const std::string& v) { return v; };
  auto opt_str = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "null"; };
  struct Read {
    const char* name;
    // The strict read of column 0 and the reader's read of it, each as an Outcome.
    std::function<Outcome(const Statement&)> strict;
    std::function<Outcome(const Statement&)> reader;
  };
  // Wraps a reader call so that it can be compared with the strict read. finish() is asked before
  // the value is shown, because after a failed read the value means nothing and the error is the
  // outcome.
  auto by_reader = [](auto read, auto show) {
    return [read, show](const Statement& s) -> Outcome {
      RowReader r(s);
      auto value = read(r);
      if (auto done = r.finish(); !done) return std::unexpected(done.error().debug_text());
      return show(value);
    };
  };
  const Read kReads[] = {
      {"i64", [&](const Statement& s) { return outcome(s.column_i64(0), num); },
       by_reader([](RowReader& r) { return r.i64(); }, num)},
      {"opt_i64", [&](const Statement& s) { return outcome(s.column_opt_i64(0), opt_num); },
       by_reader([](RowReader& r) { return r.opt_i64(); }, opt_num)},
      {"flag", [&](const Statement& s) { return outcome(s.column_bool(0), num); },
       by_reader([](RowReader& r) { return r.flag(); }, num)},
      {"f64", [&](const Statement& s) { return outcome(s.column_f64(0), num); },
       by_reader([](RowReader& r) { return r.f64(); }, num)},
      {"text", [&](const Statement& s) { return outcome(s.column_text(0), same); },
       by_reader([](RowReader& r) { return r.text(); }, same)},
      {"text in place", [&](const Statement& s) { return outcome(s.column_text(0), same); },
       by_reader(
           [](RowReader& r) {
             // The 100 characters are longer than any text in the table, so a read that overwrote
             // only the start of the string, or appended to it, would leave visible '#'
             // characters.
             std::string into(100, '#');
             r.text(into);
             return into;
           },
           same)},
      {"text view", [&](const Statement& s) { return outcome(s.column_text(0), same); },
       by_reader([](RowReader& r) { return std::string(r.text_view()); }, same)},
      {"opt_text", [&](const Statement& s) { return outcome(s.column_opt_text(0), opt_str); },
       by_reader([](RowReader& r) { return r.opt_text(); }, opt_str)},
      {"opt_text in place",
       [&](const Statement& s) { return outcome(s.column_opt_text(0), opt_str); },
       by_reader(
           [](RowReader& r) {
             // Starts out holding a value, so a NULL column must clear the optional and not merely
             // leave it alone.
             std::optional<std::string> into = std::string(100, '#');
             r.opt_text(into);
             return into;
           },
           opt_str)},
  };
  // Every kind of read is tried on every column, including those of the wrong type, so error texts
  // are compared as well as values. That makes 4 columns, 4 rows and 9 reads, or 144 comparisons.
  for (const char* column : {"id", "n", "s", "r"}) {
    // A column name cannot be bound as a parameter, so it is joined into the SQL. The names come
    // from the fixed list above.
    auto st = Statement::prepare(db(), std::string("SELECT ") + column + " FROM t ORDER BY id");
    ASSERT_TRUE(st);
    int rows = 0;
    while (st->step().value()) {
      ++rows;
      for (const Read& read : kReads) {
        // Both reads look at the same current row, as reading a column does not step the
        // statement.
        EXPECT_EQ(read.reader(*st), read.strict(*st))
            << read.name << " of " << column << " in row " << rows;
      }
    }
    // Guards against a loop that ends early: with no rows, the comparisons above would pass
    // without having run.
    EXPECT_EQ(rows, 4);
  }
}

// Shows the three ways a missing key is reported: an optional lookup succeeds with an empty value,
// an update succeeds with 0 changed rows, and query_i64, which must return a number, fails with a
// no-rows error.
TEST_F(StatementTest, LookupsAndUpdatesOfMissingKeysAreNotErrors) {
  auto none = query_optional<int64_t>(
      db(), "SELECT n FROM t WHERE id = ?1", [](const Statement& s) { return s.column_i64(0); },
      "zz");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(execute(db(), "UPDATE t SET n = 1 WHERE id = ?1", "zz").value(), 0);
  auto required = query_i64(db(), "SELECT n FROM t WHERE id = ?1", "zz");
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().sqlite()->kind, SqliteErrorKind::kQueryReturnedNoRows);
}

// Statements are kept on the connection and reused: each use starts afresh, a use inside
// another of the same SQL gets a statement of its own, and a statement left part-read holds
// nothing once it is dropped.
TEST_F(StatementTest, KeptStatementsStartAfreshAndLetGoOfTheFile) {
  const char* by_id = "SELECT n FROM t WHERE id = ?1";
  // Uses the same SQL text for every call, so a later call can pick up the statement an earlier
  // one left on the connection.
  auto n_of = [&](const char* id) {
    return query_optional<int64_t>(
        db(), by_id, [](const Statement& s) { return s.column_i64(0); }, id);
  };
  EXPECT_EQ(n_of("a").value(), std::optional<int64_t>(5));
  EXPECT_EQ(n_of("zz").value(), std::nullopt);  // no bind or row left from the last use
  std::vector<std::string> pairs;
  // The outer statement is still in the middle of its rows when the inner one with identical SQL
  // is prepared. If the two shared one statement, the inner step would move or restart the outer
  // loop.
  auto outer = Statement::prepare(db(), "SELECT id FROM t ORDER BY id");
  ASSERT_TRUE(outer);
  while (outer->step().value()) {
    const std::string id = outer->column_text(0).value();
    auto inner = Statement::prepare(db(), "SELECT id FROM t ORDER BY id");
    ASSERT_TRUE(inner);
    ASSERT_TRUE(inner->step().value());
    // The inner statement starts over on each pass and so gives "a" each time, while the outer one
    // goes on through a, b and c. That makes the pairs aa, ba and ca.
    pairs.push_back(id + inner->column_text(0).value());
  }
  EXPECT_EQ(pairs, (std::vector<std::string>{"aa", "ba", "ca"}));
  // Only the first of three rows read: the table can still be dropped, so nothing reads it.
  EXPECT_TRUE(query_optional<std::string>(db(), "SELECT id FROM t",
                                          [](const Statement& s) { return s.column_text(0); }));
  EXPECT_TRUE(db().execute_batch("DROP TABLE t")) << "a dropped statement still reads the table";
  EXPECT_FALSE(n_of("a"));  // the kept statement fails cleanly once its table is gone
}

TEST_F(StatementTest, ParameterCountMustMatch) {
  // The SQL has two parameters and one value is given. The call must be refused before the
  // statement runs, and the read below confirms that n of row a is still 5.
  auto r = execute(db(), "UPDATE t SET n = ?1 WHERE id = ?2", int64_t{1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sqlite()->kind, SqliteErrorKind::kInvalidParameterCount);
  EXPECT_EQ(query_i64(db(), "SELECT n FROM t WHERE id = 'a'").value(), 5);
}

TEST_F(StatementTest, ConstraintFailureCarriesExtendedCodeAndMessage) {
  auto r = execute(db(), "INSERT INTO t (id) VALUES (?1)", "a");
  ASSERT_FALSE(r);
  // 1555 is 19 + 6 * 256: the low byte 19 is the general constraint code and the upper part says
  // which constraint. The error text shows the general kind by name and keeps the full number.
  EXPECT_EQ(r.error().extended_code(), 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
  EXPECT_EQ(r.error().debug_text(),
            "Sqlite(SqliteFailure(code: ConstraintViolation, extended_code: 1555, message: "
            "\"UNIQUE constraint failed: t.id\"))");
}

TEST_F(StatementTest, JoinedTransactionCommitsOnceAndRollsBackAsAWhole) {
  // Stands for a storage function that opens its own transaction without knowing whether its
  // caller already has one. On the error path it returns before commit(), so its scope is dropped
  // uncommitted.
  auto inner = [&](const char* id) -> Result<void> {
    auto tx = Transaction::begin(db());
    if (!tx) return std::unexpected(tx.error());
    auto r = execute(db(), "INSERT INTO t (id) VALUES (?1)", id);
    if (!r) return std::unexpected(r.error());
    return tx->commit();
  };
  auto count = [&] { return query_i64(db(), "SELECT COUNT(*) FROM t").value(); };

  {  // The outer scope drops without committing: the inner write goes too.
    auto outer = Transaction::begin(db());
    ASSERT_TRUE(outer);
    EXPECT_FALSE(outer->joined());
    ASSERT_TRUE(inner("d"));
    EXPECT_TRUE(db().in_transaction());  // the joined commit did not end it
  }
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(count(), 3);

  {  // A failing inner step after a good one: the caller drops, nothing stays.
    auto outer = Transaction::begin(db());
    ASSERT_TRUE(inner("e"));
    // Fails because id "a" is in the table from the start. The outer scope is then dropped too,
    // which also takes back the good insert of "e".
    ASSERT_FALSE(inner("a"));
  }
  EXPECT_EQ(count(), 3);

  {
    auto outer = Transaction::begin(db());
    ASSERT_TRUE(inner("f"));
    ASSERT_TRUE(inner("g"));
    ASSERT_TRUE(outer->commit());
  }
  // The three starting rows plus f and g. Neither inner commit was final by itself; the outer one
  // made both rows permanent.
  EXPECT_EQ(count(), 5);

  ASSERT_TRUE(inner("h"));  // alone, it owns and commits its own transaction
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(count(), 6);
}

TEST_F(StatementTest, AFailedJoinedStepLeavesNothingOfItselfWhenTheCallerCommits) {
  // Two writes in one joined scope, the second failing: the first must go with it, although
  // the caller goes on and commits what it wrote itself.
  auto pair = [&](const char* first, const char* second) -> Result<void> {
    auto tx = Transaction::begin(db());
    if (!tx) return std::unexpected(tx.error());
    for (const char* id : {first, second}) {
      if (auto r = execute(db(), "INSERT INTO t (id) VALUES (?1)", id); !r) {
        return std::unexpected(r.error());
      }
    }
    return tx->commit();
  };
  auto count = [&] { return query_i64(db(), "SELECT COUNT(*) FROM t").value(); };
  const int64_t before = count();
  {
    auto outer = Transaction::begin(db());
    ASSERT_TRUE(outer);
    ASSERT_TRUE(execute(db(), "INSERT INTO t (id) VALUES ('own')"));
    EXPECT_FALSE(pair("x1", "a"));  // "a" is taken
    ASSERT_TRUE(pair("x2", "x3"));
    ASSERT_TRUE(outer->commit());
  }
  // The three new rows are "own", "x2" and "x3". "own" was written before the failed pair and
  // survives it, so the failure undid the joined scope's writes and not the whole transaction,
  // which also stayed usable for the next pair.
  EXPECT_EQ(count(), before + 3);
  EXPECT_EQ(query_i64(db(), "SELECT COUNT(*) FROM t WHERE id = 'x1'").value(), 0);
}

TEST(StorageError, DebugTextQuotesTexts) {
  struct Case {
    StorageError err;
    std::string want;
  };
  const Case kCases[] = {
      {StorageError::Corrupt{"dijo \"hola\"\n\tañadió \\ \x01"},
       "Corrupt(\"dijo \\\"hola\\\"\\n\\tañadió \\\\ \\u{1}\")"},
      {StorageError::engine(2067, "UNIQUE constraint failed: app_user.username"),
       "Sqlite(SqliteFailure(code: ConstraintViolation, extended_code: 2067, message: \"UNIQUE "
       "constraint failed: app_user.username\"))"},
      {StorageError::engine(5, std::nullopt),
       "Sqlite(SqliteFailure(code: DatabaseBusy, extended_code: 5, message: None))"},
      {StorageError::binding(SqliteErrorKind::kQueryReturnedNoRows, ""),
       "Sqlite(QueryReturnedNoRows)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.err.debug_text(), c.want);
}

}  // namespace
}  // namespace zelmor::storage
