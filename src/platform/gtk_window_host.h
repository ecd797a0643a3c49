// The main window on GTK 3: one toplevel window whose whole content is one WebKitGTK web
// view. The window belongs to the thread that calls run(); every command from another thread
// is posted to that thread's main loop.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_host.h"

namespace zelmor::platform {

struct WindowOptions {
  std::string app_id;  // the program's class and name towards the window manager
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int min_width = 0;  // smallest inner size the user can resize to
  int min_height = 0;
  std::string url;                     // loaded once; nothing reloads it
  std::filesystem::path web_data_dir;  // the web view's storage (local storage) and caches
  std::string_view icon_png;           // the window icon as PNG bytes, shown 32 x 32; may be empty
};

class GtkWindowHost final : public WindowHost {
 public:
  GtkWindowHost();
  ~GtkWindowHost() override;
  GtkWindowHost(const GtkWindowHost&) = delete;
  GtkWindowHost& operator=(const GtkWindowHost&) = delete;

  // On the main thread, once: opens the display, builds the window and runs its loop until
  // the user closes the window or quit() is called. Fails, with the reason, only when the
  // display cannot be opened; the window then never exists. The page's alert and confirm
  // boxes are the window's own dialogs, titled as the window, with the buttons "Aceptar"
  // (and "Cancelar").
  std::expected<void, std::string> run(const WindowOptions& options);

  // Ends run()'s loop (a dialog open on the page answers "Cancelar"), also when called before
  // the loop runs. Any thread.
  void quit();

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
