// The desktop program's window in a process of its own. WebKitGTK ends the whole process it
// runs in when its page process dies at the wrong moment (its launcher aborts on a short read
// of the new process's id), so the program keeps GTK's application here, for the one running
// program per id and the activations of later starts, and runs the window and its web view in
// a child: the same program started again with kWindowProcessArg, its options and commands
// sent over a socket. A window process that dies by a signal is started again, showing what
// the program last asked for; the server, its requests and the data never end with it.
//
//   WindowProcessHost window;
//   if (!*window.open(options)) return 0;   // another start holds the id: it was activated
//   window.run();                            // until the window is closed or quit() is called
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk_window_host.h"
#include "platform/window_host.h"

namespace zelmor::platform {

// The argument a window process is started with, alone.
inline constexpr std::string_view kWindowProcessArg = "--window-process";

class WindowProcessHost final : public WindowHost {
 public:
  WindowProcessHost();
  ~WindowProcessHost() override;
  WindowProcessHost(const WindowProcessHost&) = delete;
  WindowProcessHost& operator=(const WindowProcessHost&) = delete;

  // As GtkWindowHost::open: opens the display and claims `options.app_id`; false when another
  // process holds it (it was asked to show its window). The callbacks run on the thread that
  // calls run(); on_shown, on_page_loaded and on_page_ended are the host's own.
  std::expected<bool, std::string> open(const WindowOptions& options);

  // Starts the window process and runs the loop until the window is closed (or its process
  // ends with a code), or quit() is called; the window process has ended when it returns. When
  // the page's process or the window's ends on its own, what the window is to show is shown
  // again, three times at most before a finished load; after that the page counts as not
  // loaded (on_page_failed).
  void run();
  // Once run() returned: the code the window process ended with when it failed on its own (a
  // supervisor restarts the program on it), else 0 (the window closed, or quit()).
  int exit_code() const;
  // Ends run() (the window process is asked to end, and killed after 3 s), also when called
  // before run(). Any thread.
  void quit();
  // Gives up the program's id on the session bus (once; nothing without a bus): a start from
  // now on runs as the one program of its id instead of raising the window of this one, which
  // is ending. Any thread; does not wait for the bus.
  void let_go_of_id();

  // Any thread, also while no window process runs: what the window shows, now and after a
  // new start of its process.
  void show_html(std::string html);
  void show_page();

  // True while a window process runs whose window is built.
  bool has_window() const override;
  bool minimize() override;
  std::optional<bool> is_fullscreen(std::chrono::milliseconds timeout) override;
  // Kept for a window process started again.
  bool set_fullscreen(bool on) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The window process's main: reads its options from the socket at `fd`, shows the window and
// follows the program's commands until the window is closed, the program says quit or the
// socket closes (the program ended). Returns the process's exit code.
int run_window_process(int fd);

}  // namespace zelmor::platform
