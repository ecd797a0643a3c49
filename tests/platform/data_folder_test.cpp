/*
 * Runs user_data_folder over a table of environments and compares the folder it picks, or its
 * absence. An absolute XDG_DATA_HOME wins; otherwise the answer lies under a non-empty HOME, and
 * without either there is none.
 */
#include "platform/data_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zelmor::platform {
namespace {

TEST(UserDataFolder, FollowsTheXdgDataHomeRule) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> folder;
  };
  const Case kCases[] = {
      {"xdg set", {{"XDG_DATA_HOME", "/srv/datos"}, {"HOME", "/home/lupita"}}, "/srv/datos"},
      {"xdg unset", {{"HOME", "/home/lupita"}}, "/home/lupita/.local/share"},
      {"xdg empty", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/lupita"}}, "/home/lupita/.local/share"},
      {"xdg relative is ignored",
       {{"XDG_DATA_HOME", "datos"}, {"HOME", "/home/lupita"}},
       "/home/lupita/.local/share"},
      {"xdg without home", {{"XDG_DATA_HOME", "/srv/datos"}}, "/srv/datos"},
      {"nothing", {}, std::nullopt},
      {"empty home", {{"HOME", ""}}, std::nullopt},
      {"relative xdg, no home", {{"XDG_DATA_HOME", "datos"}}, std::nullopt},
  };
  for (const Case& c : kCases) {
    // An absent variable gives nullopt and an empty one an empty string, so the unset and empty
    // cases arrive as different inputs.
    EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::optional<std::filesystem::path> got = user_data_folder(env);
    if (c.folder) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->string(), *c.folder) << c.name;
    } else {
      // The message is built only when the check fails, which is when got holds a path to print.
      EXPECT_FALSE(got) << c.name << ": " << got->string();
    }
  }
}

}  // namespace
}  // namespace zelmor::platform
