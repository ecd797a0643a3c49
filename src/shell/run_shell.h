// The process main of the desktop program: data folder, server thread, wait, window.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/embedded_server.h"
#include "shell/shell.h"

namespace zelmor::shell {

struct ShellOptions {
  uint16_t port = kDefaultPort;
  bool headless = false;      // no window: the window routes answer as before one exists
  std::string_view icon_png;  // the window icon (PNG bytes)
};

// In order: set_default_db_path; the background update check (run_update_loop, detached);
// the server thread (detached, never joined) running run_server_thread with the window and
// update routes; the 400 ms wait; then the window on page_url(port), its web view's
// storage in the data folder, and its loop on this thread. Never returns once the server
// thread runs: closing the window ends the process with code 0, a display that cannot be
// opened with code 1 after "error al iniciar la app de GTK: <reason>" on standard error, and
// without a window (headless) it waits until the process is ended. Returns 1 after "failed
// to spawn thread" when the server thread cannot be started.
[[nodiscard]] int run_shell(const ShellOptions& options, ApiFactory build_api);

}  // namespace zelmor::shell
