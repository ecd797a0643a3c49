// The program's one window as the shell's routes see it. The routes run on the server's
// worker threads; a host hands their commands to the thread that owns the window and never
// touches the window from the calling thread.
//
//   if (!host.has_window()) return not_ok;
//   std::optional<bool> now = host.is_fullscreen(std::chrono::seconds(2));
//   bool delivered = host.set_fullscreen(!now.value_or(false));
#pragma once

#include <chrono>
#include <optional>

namespace zelmor::platform {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // True while the main window exists. Any thread.
  virtual bool has_window() const = 0;

  // Hands a minimize request to the window's thread and returns without waiting for it:
  // true when it was handed over, false when there is no window or the request was refused.
  virtual bool minimize() = 0;

  // Asks the window's thread whether the window is fullscreen and waits at most `timeout`
  // for its answer. None when there is no window, the question was refused, or no answer
  // came in time.
  virtual std::optional<bool> is_fullscreen(std::chrono::milliseconds timeout) = 0;

  // Hands a request to enter (`on`) or leave fullscreen to the window's thread, without
  // waiting: true when it was handed over, false when there is no window or it was refused.
  virtual bool set_fullscreen(bool on) = 0;
};

// The host of a run without a window (--headless): there never is a window.
class NoWindowHost final : public WindowHost {
 public:
  bool has_window() const override { return false; }
  bool minimize() override { return false; }
  std::optional<bool> is_fullscreen(std::chrono::milliseconds) override { return std::nullopt; }
  bool set_fullscreen(bool) override { return false; }
};

}  // namespace zelmor::platform
