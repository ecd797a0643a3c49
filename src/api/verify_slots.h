// A small bound on the PIN hash checks that run at once. Each Argon2 check takes tens of
// milliseconds and about 19 MiB; a PIN-pad sign-in may make one per user. Checks run on the
// server's threads, so a check that finds every slot taken is refused instead of waiting for
// one: a waiting check would hold its thread all the same, and enough of them would hold all.
#pragma once

#include <optional>
#include <semaphore>

namespace zelmor::api {

// PIN checks that may run at once; the server runs more threads than this (http/server.h).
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

  // A slot when one is free at once; none otherwise.
  std::optional<Slot> try_take() {
    if (!free_.try_acquire()) return std::nullopt;
    return std::optional<Slot>(std::in_place, *this);
  }

 private:
  std::counting_semaphore<kParallelPinChecks> free_{kParallelPinChecks};
};

}  // namespace zelmor::api
