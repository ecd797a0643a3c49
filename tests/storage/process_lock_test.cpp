#include "storage/process_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zelmor::storage {
namespace {

using zelmor::testing::TempDir;

TEST(ProcessLock, OneHolderAtATime) {
  TempDir dir;
  const std::string path = ProcessLock::path_for(dir.file("pos.db"));
  EXPECT_EQ(path, dir.file("pos.db-lock"));
  std::optional<ProcessLock> first;
  {
    auto taken = ProcessLock::acquire(path);
    ASSERT_TRUE(taken) << taken.error().detail;
    first.emplace(std::move(*taken));
  }
  // Another open of the file (as another process makes) cannot take it while it is held.
  auto second = ProcessLock::acquire(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ProcessLockError::Kind::kHeld);
  EXPECT_EQ(second.error().path, path);

  // A moved lock is still held; dropping it lets go, and the file stays.
  ProcessLock moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(ProcessLock::acquire(path));
  { ProcessLock gone = std::move(moved); }
  EXPECT_TRUE(ProcessLock::acquire(path));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(ProcessLock, AFileThatCannotBeMadeIsASystemFailure) {
  TempDir dir;
  auto lock = ProcessLock::acquire(dir.file("no/such/folder/pos.db-lock"));
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, ProcessLockError::Kind::kSystem);
  EXPECT_EQ(lock.error().detail, "No such file or directory");
}

}  // namespace
}  // namespace zelmor::storage
