// The started program gets none of this process's descriptors beyond standard input, output
// and error: the server's sockets are not close-on-exec, and an installer holding the
// listening port would keep the updated program from binding it once this one has ended.
#include "platform/process_start.h"

#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/process_exit.h"

extern char** environ;

namespace zelmor::platform {

namespace {

// posix_spawn's attributes and file actions, released however the start ends.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&files_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&files_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Descriptors 3 and up closed; signals unblocked and SIGPIPE back to its default; a new
  // session, so that neither the end of this process nor its terminal's hang-up reaches it.
  int prepare() {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&files_, 3)) return rc;
    if (int rc = posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = posix_spawnattr_setsigdefault(&attr_, &defaults)) return rc;
    return posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* files() { return &files_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t files_;
};

}  // namespace

std::expected<void, std::string> SystemProcessHost::start_program(
    const std::filesystem::path& program) {
  SpawnSetup setup;
  if (int rc = setup.prepare()) return std::unexpected(std::string(std::strerror(rc)));
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  // The child is never waited for: it outlives this process, which ends shortly after.
  if (int rc = posix_spawn(&pid, path.c_str(), setup.files(), setup.attr(), argv, environ)) {
    return std::unexpected(std::string(std::strerror(rc)));
  }
  return {};
}

SystemProcessHost::SystemProcessHost(Exit exit) : exit_(std::move(exit)) {}

void SystemProcessHost::exit_after_delay(std::chrono::milliseconds delay) {
  if (exit_) {
    exit_(delay);
  } else {
    platform::exit_after_delay(delay);
  }
}

}  // namespace zelmor::platform
