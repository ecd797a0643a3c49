// The process main of the desktop program: data folder, server thread, wait, window.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/embedded_server.h"
#include "shell/shell.h"

namespace zelmor::shell {

struct ShellOptions {
  uint16_t port = kDefaultPort;
  bool headless = false;        // no window: the window routes answer as before one exists
  std::string_view icon_png;    // the window icon (PNG bytes)
};

// In order: set_default_db_path; the server thread (detached, never joined) running
// run_server_thread; the 400 ms wait; then the window on page_url(port), its web view's
// storage in the data folder, and its loop on this thread. Does not return while the window
// is open: closing it ends the process with code 0. Without a window (headless) it never
// returns. Returns 1 after writing "error al iniciar la app de GTK: <reason>" (or "failed
// to spawn thread") to standard error when the window or the server thread cannot start.
int run_shell(const ShellOptions& options, ApiFactory build_api);

}  // namespace zelmor::shell
