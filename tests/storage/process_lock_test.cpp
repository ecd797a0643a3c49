#include "storage/process_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zelmor::storage {
namespace {

using zelmor::testing::TempDir;

TEST(ProcessLock, OneHolderPerFileWhateverItsName) {
  TempDir dir;
  const std::string path = dir.file("pos.db");
  std::ofstream(path) << "";
  const std::string link = dir.file("otro-nombre.db");
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  std::optional<ProcessLock> first;
  {
    auto taken = ProcessLock::acquire(path);
    ASSERT_TRUE(taken) << taken.error().detail;
    first.emplace(std::move(*taken));
  }
  // Another open of the file (as another process makes), by its name or through a hard link,
  // cannot take it while it is held.
  for (const std::string& name : {path, link}) {
    auto second = ProcessLock::acquire(name);
    ASSERT_FALSE(second) << name;
    EXPECT_EQ(second.error().kind, ProcessLockError::Kind::kHeld);
    EXPECT_EQ(second.error().path, name);
  }

  // A moved lock is still held; dropping it lets go, and no companion file was made.
  ProcessLock moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(ProcessLock::acquire(link));
  { ProcessLock gone = std::move(moved); }
  EXPECT_TRUE(ProcessLock::acquire(link));
  EXPECT_FALSE(std::filesystem::exists(path + "-lock"));
}

TEST(ProcessLock, AMissingFileIsASystemFailure) {
  TempDir dir;
  auto lock = ProcessLock::acquire(dir.file("no/such/folder/pos.db"));
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, ProcessLockError::Kind::kSystem);
  EXPECT_EQ(lock.error().detail, "No such file or directory");
}

}  // namespace
}  // namespace zelmor::storage
