// Xlib calls its I/O error handler when the connection breaks and ends the process if the
// handler returns, so the handler never returns: it stops the program and ends it itself.
// GDK installs its own handler (which calls _exit(1)) as it opens the display; this one is put
// in its place right after.
#include "platform/display_loss.h"

#include <gdk/gdk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "platform/process_exit.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace zelmor::platform {

namespace {

std::function<void()>& lost_handler() {
  static std::function<void()> handler;
  return handler;
}

std::atomic<bool> g_lost{false};

#ifdef GDK_WINDOWING_X11
int on_io_error(Display*) {
  // Another thread meeting the loss too waits for the first one's stop to end the process.
  if (g_lost.exchange(true)) {
    for (;;) ::pause();
  }
  std::fprintf(stderr, "se perdió la conexión con la pantalla: el programa se detiene\n");
  if (lost_handler()) lost_handler()();
  exit_now(0);
}
#endif

}  // namespace

void on_display_lost(std::function<void()> lost) { lost_handler() = std::move(lost); }

void watch_display_loss() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(on_io_error);
#endif
}

}  // namespace zelmor::platform
