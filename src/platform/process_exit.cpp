// The exit is _exit, not exit: the server's worker threads are still running handlers, and
// running static destructors under them would crash where an immediate end is clean.
#include "platform/process_exit.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zelmor::platform {

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void exit_after_delay(std::chrono::milliseconds delay) {
  try {
    std::thread([delay] {
      std::this_thread::sleep_for(delay);
      exit_now(0);
    }).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

}  // namespace zelmor::platform
