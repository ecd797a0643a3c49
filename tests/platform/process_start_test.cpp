/*
 * Starts real shell scripts through SystemProcessHost and checks what they see, and which error
 * text comes back when they cannot start. A started script reports through a marker file, which
 * the test polls because the script runs on its own.
 */
#include "platform/process_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace zelmor::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Accepts the file only once its text ends with the line fin, which the script writes last, so a
// missing or half-written file means another try. An empty string means the time ran out.
std::string wait_for_file(const fs::path& p, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().ends_with("fin\n")) return s.str();
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

// The stream is a temporary and closes at the end of its statement, before the program is run;
// Linux refuses to execute a file that is open for writing.
void write_script(const fs::path& p, const std::string& text, fs::perms perms) {
  std::ofstream(p) << text;
  fs::permissions(p, perms);
}

TEST(SystemProcessHost, StartsTheProgramWithoutArgumentsOrThisProcesssDescriptors) {
  zelmor::testing::TempDir dir;
  // A descriptor that is not close-on-exec, as the server's sockets are.
  const int inherited = ::open(dir.file("abierto").c_str(), O_WRONLY | O_CREAT, 0600);
  // Numbers 0 to 2 are the standard streams, which a child may have open for reasons of its own.
  ASSERT_GE(inherited, 3);
  const fs::path marker = dir.path() / "marca.txt";
  const fs::path program = dir.path() / "instalador";
  // The script looks for the same descriptor number under its own /proc entry and writes heredado
  // if it is open there, cerrado if not.
  write_script(program,
               "#!/bin/sh\n"
               "{ echo \"argumentos=$#\"\n"
               "  if [ -e /proc/$$/fd/" +
                   std::to_string(inherited) +
                   " ]; then echo heredado; "
                   "else echo cerrado; fi\n"
                   "  echo fin; } > '" +
                   marker.string() + "'\n",
               fs::perms::owner_all);

  SystemProcessHost host;
  auto started = host.start_program(program);
  ::close(inherited);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_for_file(marker, 10s), "argumentos=0\ncerrado\nfin\n");
}

TEST(SystemProcessHost, SaysWhyAProgramCannotStart) {
  zelmor::testing::TempDir dir;
  // With no execute bit at all, even root is refused.
  write_script(dir.path() / "sin-permiso", "#!/bin/sh\n", fs::perms::owner_read);
  SystemProcessHost host;
  auto not_executable = host.start_program(dir.path() / "sin-permiso");
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "Permission denied");
  auto missing = host.start_program(dir.path() / "no-existe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace zelmor::platform
