/*
 * Checks that write_private_executable puts the bytes in a new folder on each call, with folder
 * and file both at 0700, and returns the file's path or the system's error text. A refused call
 * must leave the base folder empty.
 */
#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace zelmor::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  // Starts zeroed, so a failed lstat yields mode 0; lstat also reports a symbolic link itself, not
  // its target.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PrivateFile, WritesIntoAFreshFolderOnlyThisUserReaches) {
  zelmor::testing::TempDir dir;
  // Under this mask a requested 0700 becomes 0600. The mask belongs to the whole process, so the
  // old one returns before an assertion can end the test.
  const mode_t old_mask = ::umask(0177);  // would take the execute bit away
  // The explicit length of 12 keeps the NUL and the x after it, where a plain C string would stop.
  auto first = write_private_executable(dir.path(), "ZelmorPOS-0.1.17-setup",
                                        std::string("#!/bin/sh\n\0x", 12));
  auto second = write_private_executable(dir.path(), "ZelmorPOS-0.1.17-setup", "otro");
  ::umask(old_mask);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();

  EXPECT_NE(first->parent_path(), second->parent_path());
  for (const fs::path& file : {*first, *second}) {
    EXPECT_EQ(file.parent_path().parent_path(), dir.path());
    EXPECT_TRUE(file.parent_path().filename().string().starts_with("zelmor-update-")) << file;
    EXPECT_EQ(file.filename(), "ZelmorPOS-0.1.17-setup");
    EXPECT_EQ(mode_of(file.parent_path()), 0700u) << file;
    EXPECT_EQ(mode_of(file), 0700u) << file;
  }
  std::ifstream in(*first, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), std::string("#!/bin/sh\n\0x", 12));
}

TEST(PrivateFile, FailsWithTheSystemsTextAndLeavesNothing) {
  zelmor::testing::TempDir dir;
  auto missing = write_private_executable(dir.path() / "falta", "x", "bytes");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  // No name may be empty, stand for a folder or contain a separator.
  for (const char* name : {"", ".", "..", "a/b", "../x"}) {
    auto refused = write_private_executable(dir.path(), name, "bytes");
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), "Invalid argument") << name;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace zelmor::platform
