// A small bound on the PIN hash checks that run at once. Each Argon2 check takes tens of
// milliseconds and about 19 MiB; a PIN-pad sign-in may make one per user. The sign-in routes
// run on the server's check lane, as many threads as there are slots, so a sign-in served
// there finds a slot free; a caller off the lane waits for one, up to its deadline.
#pragma once

#include <chrono>
#include <optional>
#include <semaphore>

namespace zelmor::api {

// PIN checks that may run at once; the server's check lane has as many threads
// (http/server.h).
inline constexpr int kParallelPinChecks = 2;

class VerifySlots {
 public:
  VerifySlots() = default;
  VerifySlots(const VerifySlots&) = delete;
  VerifySlots& operator=(const VerifySlots&) = delete;

  // One taken slot, given back when it is dropped.
  class Slot {
   public:
    explicit Slot(VerifySlots& owner) : owner_(&owner) {}
    Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (owner_ != nullptr) owner_->free_.release();
    }

   private:
    VerifySlots* owner_;
  };

  // A slot, waiting for one until `deadline`; none when none came free by then.
  std::optional<Slot> take_by(std::chrono::steady_clock::time_point deadline) {
    if (!free_.try_acquire_until(deadline)) return std::nullopt;
    return std::optional<Slot>(std::in_place, *this);
  }

 private:
  std::counting_semaphore<kParallelPinChecks> free_{kParallelPinChecks};
};

}  // namespace zelmor::api
