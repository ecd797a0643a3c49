/*
 * Checks on real files, and with a real SQLite connection, that a data folder ends at mode 0700
 * and a database with its side files at 0600, whether they are new or were there with wider modes.
 * Each test has its own temporary folder and reads the modes back from the file system.
 */
#include "platform/private_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "storage/database.h"
#include "support/temp_dir.h"

namespace zelmor::platform {
namespace {

namespace fs = std::filesystem;

// A failed stat gives 0, so a missing file cannot match 0600 or 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateData, AFolderIsMadeOrTightenedToItsOwner) {
  zelmor::testing::TempDir dir;
  const fs::path fresh = dir.path() / "a" / "b";
  ASSERT_TRUE(make_private_folder(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);
  const fs::path old = dir.path() / "viejo";
  fs::create_directory(old);
  fs::permissions(old, static_cast<fs::perms>(0755));
  ASSERT_TRUE(make_private_folder(old));
  EXPECT_EQ(mode_of(old), 0700u);
}

TEST(PrivateData, TheDatabaseAndTheJournalsSqliteMakesAreTheOwnersAlone) {
  zelmor::testing::TempDir dir;
  const std::string db = dir.file("pos.db");
  ASSERT_TRUE(make_database_private(db));
  EXPECT_EQ(mode_of(db), 0600u);

  // The journal of a write in progress takes the database file's mode.
  auto opened = storage::open_connection(db);
  ASSERT_TRUE(opened);
  // The transaction stays open while the mode is read, because SQLite makes the rollback journal
  // for the write and may remove it at commit.
  ASSERT_TRUE(opened->execute_batch("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
  ASSERT_TRUE(fs::exists(db + "-journal"));
  EXPECT_EQ(mode_of(db + "-journal"), 0600u);
  ASSERT_TRUE(opened->execute_batch("COMMIT;"));

  // Files left readable by an older start are narrowed, whatever their kind.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    // Append mode creates the side files that are missing without emptying the database that
    // already exists.
    std::ofstream(db + suffix, std::ios::app) << "";
    fs::permissions(db + suffix, static_cast<fs::perms>(0644));
  }
  ASSERT_TRUE(make_database_private(db));
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    EXPECT_EQ(mode_of(db + suffix), 0600u) << suffix;
  }
}

TEST(PrivateData, InMemoryAndAddressedDatabasesAreLeftToSqlite) {
  zelmor::testing::TempDir dir;
  for (std::string path : {std::string(), std::string(":memory:"), "file:" + dir.file("x.db")}) {
    EXPECT_TRUE(make_database_private(path)) << path;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // A plain path whose folder does not exist fails, so the folder has to be made first.
  EXPECT_FALSE(make_database_private(dir.file("falta/pos.db")));
}

}  // namespace
}  // namespace zelmor::platform
