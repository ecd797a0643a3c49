// A window host for tests: a window that exists or not, answers the fullscreen question or
// not, accepts commands or not, and records what it was asked. Safe from the server's threads.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/window_host.h"

namespace zelmor::testing {

// What the fake window is like.
struct FakeWindowSetup {
  bool window = true;       // the main window exists
  bool fullscreen = false;  // its state, changed by accepted set_fullscreen requests
  bool answers = true;      // the fullscreen question gets an answer
  bool accepts = true;      // minimize and set_fullscreen are handed over
};

class FakeWindowHost final : public platform::WindowHost {
 public:
  explicit FakeWindowHost(FakeWindowSetup setup = {}) : setup_(setup) {}

  // Makes the window as `setup` says and forgets what was asked so far.
  void reset(FakeWindowSetup setup) {
    std::scoped_lock lock(mutex_);
    setup_ = setup;
    minimize_calls_ = 0;
    fullscreen_requests_.clear();
    query_timeouts_.clear();
  }

  bool has_window() const override {
    std::scoped_lock lock(mutex_);
    return setup_.window;
  }
  bool minimize() override {
    std::scoped_lock lock(mutex_);
    ++minimize_calls_;
    return setup_.window && setup_.accepts;
  }
  std::optional<bool> is_fullscreen(std::chrono::milliseconds timeout) override {
    std::scoped_lock lock(mutex_);
    query_timeouts_.push_back(timeout);
    if (!setup_.window || !setup_.answers) return std::nullopt;
    return setup_.fullscreen;
  }
  bool set_fullscreen(bool on) override {
    std::scoped_lock lock(mutex_);
    fullscreen_requests_.push_back(on);
    if (!setup_.window || !setup_.accepts) return false;
    setup_.fullscreen = on;
    return true;
  }

  int minimize_calls() const {
    std::scoped_lock lock(mutex_);
    return minimize_calls_;
  }
  std::vector<bool> fullscreen_requests() const {
    std::scoped_lock lock(mutex_);
    return fullscreen_requests_;
  }
  std::vector<std::chrono::milliseconds> query_timeouts() const {
    std::scoped_lock lock(mutex_);
    return query_timeouts_;
  }
  // Whether anything at all was asked of the window.
  bool untouched() const {
    std::scoped_lock lock(mutex_);
    return minimize_calls_ == 0 && fullscreen_requests_.empty() && query_timeouts_.empty();
  }

 private:
  mutable std::mutex mutex_;
  FakeWindowSetup setup_;
  int minimize_calls_ = 0;
  std::vector<bool> fullscreen_requests_;
  std::vector<std::chrono::milliseconds> query_timeouts_;
};

}  // namespace zelmor::testing
