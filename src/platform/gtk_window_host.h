// The main window on GTK 3: one toplevel window whose whole content is one WebKitGTK web
// view, in a GtkApplication (one running program per id, unless told otherwise). The window
// belongs to the thread that calls open() and run(); every command from another thread is
// posted to that thread's main loop. The desktop program runs it in a process of its own
// (platform/window_process.h), so that WebKit failing takes only the window with it.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_host.h"

namespace zelmor::platform {

struct WindowOptions {
  // One running program per id (on the user's session bus): a second start with the same id
  // raises and focuses the first one's window and ends. Without a session bus every start
  // runs on its own. With `unique` false the id is only the window's name towards the desktop.
  std::string app_id;
  bool unique = true;
  std::string program_name;   // the window's class hint towards the window manager: its name
  std::string program_class;  // and its class (what a launcher's StartupWMClass names)
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int min_width = 0;  // smallest inner size the user can resize to
  int min_height = 0;
  std::string url;                     // the page; loaded again only through show_page()
  std::filesystem::path web_data_dir;  // the web view's storage (local storage) and caches
  std::string_view icon_png;           // the window icon as PNG bytes, shown 32 x 32; may be empty
  bool fullscreen = false;             // the window opens fullscreen
  // The launcher's start-up id (ends its start-up notice and gives the window the focus).
  std::string startup_id{};
  // On the window's thread: the window is built; the page finished loading; the page's
  // process ended on its own (a crash, the memory limit), leaving the view with its last
  // picture until something is shown again.
  std::function<void()> on_shown{};
  std::function<void()> on_page_loaded{};
  std::function<void()> on_page_ended{};
  // On the window's thread. The page at `url` could not be loaded: the web view's own error
  // page is not shown, the view stays as it was.
  std::function<void()> on_page_failed;
  // On the window's thread, while a document of show_html() is shown: its page posted to the
  // handler named `retry_handler` or `close_handler`
  // (window.webkit.messageHandlers.<name>.postMessage).
  std::string retry_handler;
  std::function<void()> on_retry;
  std::string close_handler;
  std::function<void()> on_close;
};

class GtkWindowHost final : public WindowHost {
 public:
  GtkWindowHost();
  ~GtkWindowHost() override;
  GtkWindowHost(const GtkWindowHost&) = delete;
  GtkWindowHost& operator=(const GtkWindowHost&) = delete;

  // On the main thread, once, before run(): opens the display and claims `options.app_id`.
  // True: this process holds the id and shows the window (run()). False: another process
  // holds it; it was asked to show its window (with the launcher's start-up id, so that it
  // gets the focus), and this process has nothing more to show. Fails, with the reason, when
  // the display cannot be opened or the id cannot be claimed.
  std::expected<bool, std::string> open(const WindowOptions& options);

  // On the main thread, once, after open() answered true: builds the window on the page (or
  // on the document last given to show_html) and runs its loop until the user closes the
  // window or quit() is called; a later start with the same id raises and focuses it. The
  // page's alert and confirm boxes are the window's own dialogs, titled as the window, with
  // the buttons "Aceptar" (and "Cancelar").
  void run();

  // Ends run()'s loop (a dialog open on the page answers "Cancelar"), also when called before
  // the loop runs. Any thread.
  void quit();

  // Any thread, also before the window exists: the window shows `html`, a document of the
  // program's own (no network behind it), in place of the page; or the page again, loaded
  // anew.
  void show_html(std::string html);
  void show_page();

  // Any thread: raises and focuses the window, with a start-up id that gives it the focus.
  void present(std::string startup_id);

  bool has_window() const override;
  bool minimize() override;
  std::optional<bool> is_fullscreen(std::chrono::milliseconds timeout) override;
  bool set_fullscreen(bool on) override;

  // What the host shares with the tasks it posts (defined with them).
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zelmor::platform
