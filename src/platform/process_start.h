// Starting another program and ending this one, as the update install needs them: an
// interface so that the routes can be tested without starting or ending anything.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace zelmor::platform {

class ProcessHost {
 public:
  virtual ~ProcessHost() = default;

  // Starts the executable file `program` as a new process with no arguments, without waiting
  // for it and without keeping anything of it, in a session of its own so that it outlives
  // this process and its terminal. The system's text for the error otherwise.
  virtual std::expected<void, std::string> start_program(const std::filesystem::path& program) = 0;

  // Ends this process with exit code 0 after `delay`, from a thread of its own; throws
  // std::runtime_error when that cannot be arranged (the process then keeps running).
  virtual void exit_after_delay(std::chrono::milliseconds delay) = 0;
};

// The real one: posix_spawn, and the given exit (exit_after_delay of process_exit.h unless
// the program stops in its own way).
class SystemProcessHost final : public ProcessHost {
 public:
  using Exit = std::function<void(std::chrono::milliseconds)>;
  explicit SystemProcessHost(Exit exit = nullptr);
  std::expected<void, std::string> start_program(const std::filesystem::path& program) override;
  void exit_after_delay(std::chrono::milliseconds delay) override;

 private:
  Exit exit_;
};

}  // namespace zelmor::platform
