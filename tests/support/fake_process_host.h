// A process host for tests: records the programs it is asked to start (with a copy of each
// file and its mode, taken at the start) and the exits it is asked for, starts and ends
// nothing, and can be made to fail either. Safe from the server's threads.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process_start.h"

namespace zelmor::testing {

struct StartedProgram {
  std::filesystem::path path{};
  std::string bytes{};  // the file's content when it was started
  mode_t mode = 0;      // its permission bits then
};

class FakeProcessHost final : public platform::ProcessHost {
 public:
  std::expected<void, std::string> start_program(const std::filesystem::path& program) override {
    std::scoped_lock lock(mutex_);
    if (start_error_) return std::unexpected(*start_error_);
    StartedProgram started{.path = program};
    std::ifstream in(program, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    started.bytes = s.str();
    struct stat st {};
    if (::stat(program.c_str(), &st) == 0) started.mode = st.st_mode & 07777;
    started_.push_back(std::move(started));
    return {};
  }
  void exit_after_delay(std::chrono::milliseconds delay) override {
    std::scoped_lock lock(mutex_);
    if (exit_fails_) throw std::runtime_error("failed to spawn thread");
    exits_.push_back(delay);
  }

  // Makes starting fail with `error` (none: succeed again).
  void fail_starts(std::optional<std::string> error) {
    std::scoped_lock lock(mutex_);
    start_error_ = std::move(error);
  }
  void fail_exits(bool fail) {
    std::scoped_lock lock(mutex_);
    exit_fails_ = fail;
  }

  std::vector<StartedProgram> started() const {
    std::scoped_lock lock(mutex_);
    return started_;
  }
  std::vector<std::chrono::milliseconds> exits() const {
    std::scoped_lock lock(mutex_);
    return exits_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> start_error_;
  bool exit_fails_ = false;
  std::vector<StartedProgram> started_;
  std::vector<std::chrono::milliseconds> exits_;
};

}  // namespace zelmor::testing
