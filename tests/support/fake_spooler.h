// A spooler for tests: the printers it lists, the step a job fails at (if any), and every job
// it was handed, bytes and all. Safe from the server's threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler.h"

namespace zelmor::testing {

struct SpooledJob {
  std::string printer;
  std::string document;
  std::string bytes;
};

class FakeSpooler final : public platform::Spooler {
 public:
  explicit FakeSpooler(std::vector<std::string> printers = {}) : printers_(std::move(printers)) {}

  // Every later job fails with `failure`; none: they succeed.
  void fail_with(std::optional<platform::SpoolFailure> failure) {
    std::scoped_lock lock(mutex_);
    failure_ = std::move(failure);
  }

  std::vector<std::string> printer_names() override {
    std::scoped_lock lock(mutex_);
    ++list_calls_;
    return printers_;
  }

  // Records the job, failed or not.
  std::expected<void, platform::SpoolFailure> print_raw(std::string_view printer,
                                                        std::string_view document,
                                                        std::string_view bytes) override {
    std::scoped_lock lock(mutex_);
    jobs_.push_back({std::string(printer), std::string(document), std::string(bytes)});
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  std::vector<SpooledJob> jobs() const {
    std::scoped_lock lock(mutex_);
    return jobs_;
  }
  int list_calls() const {
    std::scoped_lock lock(mutex_);
    return list_calls_;
  }
  void forget() {
    std::scoped_lock lock(mutex_);
    jobs_.clear();
    list_calls_ = 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> printers_;
  std::optional<platform::SpoolFailure> failure_;
  std::vector<SpooledJob> jobs_;
  int list_calls_ = 0;
};

}  // namespace zelmor::testing
