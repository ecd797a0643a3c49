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

// In order: set_default_db_path; SIGINT, SIGTERM and SIGHUP caught; the display opened and the
// program's id claimed (application_id of CAJA_DB and the port), and when another process
// holds that id, its window raised and focused and this process ended with code 0; the
// background update check (run_update_loop, detached); the server thread running
// run_server_thread with the window, update and print routes; the 400 ms wait; then the
// window on page_url(port), its web view's storage in the data folder, and its loop on this
// thread. While the server cannot start, the window shows why (start_failure_page), and its
// "Reintentar" starts it again, its "Cerrar" stops the program. The program ends with a clean
// stop (no new requests, those in flight answered, the database closed) and code 0 on SIGINT,
// SIGTERM or SIGHUP, when the display's connection is lost, when the window is closed, 300 ms
// after the close route and 1.2 s after a started installer; a stop requested or decided lets
// go of the program's id at once, and a first start waits up to kLetGoWait for a database in
// use or a port taken (the program closed just before). With code 1 after "error al iniciar
// la app de GTK: <reason>" on standard error when no display can be opened. Without a window
// (headless) only the signals and the routes end it, and a start that failed is not tried again.
// Returns 1 after "failed to spawn thread" when the server thread cannot be started. The window,
// its web view and their dialogs live in a window process of the program's own
// (platform::WindowProcessHost): when it dies, a new one opens on what the window was showing, and
// the server never stops for it.
[[nodiscard]] int run_shell(const ShellOptions& options, ApiFactory build_api);

// The program started with platform::kWindowProcessArg is a window process: it talks to the
// program that started it over descriptor kWindowProcessFd. Returns its exit code.
inline constexpr int kWindowProcessFd = 3;
[[nodiscard]] int run_window_process();

}  // namespace zelmor::shell
