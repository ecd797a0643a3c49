/*
 * Runs set_default_db_path under a table of environments and checks the CAJA_DB it leaves behind
 * and the folders it makes. Each case gets a fresh temporary folder and moves the working
 * directory into it; paths in the table carry a {T} mark that is swapped for that folder just
 * before use. The environment and the working directory belong to the whole process, so a case
 * sets or clears all three variables itself and returns to the starting directory at its end.
 */
#include "shell/db_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zelmor::shell {
namespace {

namespace fs = std::filesystem;

// Replaces every "{T}" in `text` with the test's folder.
std::string in(const fs::path& root, std::string text) {
  // The search starts again from the front after a replacement, so the loop ends only because the
  // folder's own path holds no {T}.
  for (size_t at; (at = text.find("{T}")) != std::string::npos;) {
    text.replace(at, 3, root.string());
  }
  return text;
}

// An absent value removes the variable, an empty one sets it to "". The table needs the
// difference: an empty CAJA_DB is kept, an absent one is replaced.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(SetDefaultDbPath, KeepsCajaDbOrPutsTheDatabaseInTheDataFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> caja_db, xdg_data_home, home;
    std::string want;                    // CAJA_DB afterwards
    std::optional<std::string> created;  // the folder that must exist afterwards
  };
  const std::optional<std::string> kNone;
  const Case kCases[] = {
      {"set: kept, nothing made", "/srv/caja/otra.db", "{T}/xdg", "{T}/home", "/srv/caja/otra.db",
       kNone},
      {"set but empty: kept", "", "{T}/xdg", "{T}/home", "", kNone},
      {"not UTF-8: replaced", "\xff\xfe.db", "{T}/xdg", "{T}/home", "{T}/xdg/ZelmorPOS/pos.db",
       "{T}/xdg/ZelmorPOS"},
      {"absent: data home, parents made", kNone, "{T}/xdg/a/b", "{T}/home",
       "{T}/xdg/a/b/ZelmorPOS/pos.db", "{T}/xdg/a/b/ZelmorPOS"},
      {"absent, no data home: home", kNone, kNone, "{T}/home",
       "{T}/home/.local/share/ZelmorPOS/pos.db", "{T}/home/.local/share/ZelmorPOS"},
      {"absent, relative data home: home", kNone, "datos", "{T}/home",
       "{T}/home/.local/share/ZelmorPOS/pos.db", "{T}/home/.local/share/ZelmorPOS"},
      {"absent, no folder at all: working directory", kNone, kNone, kNone, "./ZelmorPOS/pos.db",
       "{T}/cwd/ZelmorPOS"},
      {"folder cannot be made: still set", kNone, "{T}/file", "{T}/home",
       "{T}/file/ZelmorPOS/pos.db", kNone},
  };
  const fs::path start_dir = fs::current_path();
  for (const Case& c : kCases) {
    zelmor::testing::TempDir dir;
    const fs::path& t = dir.path();
    fs::create_directory(t / "cwd");
    // A plain file standing where a data home is expected. In the last case {T}/file/ZelmorPOS
    // cannot be made under it, yet CAJA_DB must still name pos.db there.
    std::ofstream(t / "file") << "no soy carpeta";
    fs::current_path(t / "cwd");
    auto resolved = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
      if (!v) return v;
      return in(t, *v);
    };
    set_or_unset("CAJA_DB", c.caja_db);
    set_or_unset("XDG_DATA_HOME", resolved(c.xdg_data_home));
    set_or_unset("HOME", resolved(c.home));

    set_default_db_path();

    const char* got = std::getenv("CAJA_DB");
    // Stops the test on an unset variable, since the next line builds a string from the pointer.
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_EQ(std::string(got), in(t, c.want)) << c.name;
    if (c.created) {
      EXPECT_TRUE(fs::is_directory(in(t, *c.created))) << c.name;
    }
    // Nothing else appears: the data folders not chosen stay absent.
    for (const char* other : {"xdg", "home", "cwd/ZelmorPOS"}) {
      fs::path p = t / other;
      // Skips a folder that leads to the expected one: with {T}/xdg/a/b/ZelmorPOS created, xdg is
      // its prefix, while home and cwd/ZelmorPOS are still checked.
      if (c.created && in(t, *c.created).starts_with(p.string())) continue;
      EXPECT_FALSE(fs::exists(p)) << c.name << ": " << p;
    }
    fs::current_path(start_dir);
  }
}

}  // namespace
}  // namespace zelmor::shell
