// Values handed back when their last holder lets go, so that the next one is written into
// their room rather than into room fresh from the system.
//
//   SpareRoom<std::string> texts = spare_texts(16, 32 << 20);
//   std::string out = texts.take(bytes).value_or(std::string());  // room for `bytes`, or none
//   ... out.append(...) ...
//   std::shared_ptr<const std::string> answer = texts.share(std::move(out));
//
// The product list and a page of the change feed are megabytes (the list also a few vectors
// of a figure per item), written again and again. Room fresh from the system faults in every
// page while it is written and goes back to the system with the value; room written before is
// in memory already.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelmor::base {

template <typename T>
class SpareRoom {
 public:
  // How much a value holds (compared with what take() asks); how a value given back is emptied.
  using Room = size_t (*)(const T&);
  using Clear = void (*)(T&);

  // Keeps at most `keep` values given back, holding at most `budget` of room together: the
  // ones with the most room.
  SpareRoom(size_t keep, size_t budget, Room room, Clear clear)
      : spare_(std::make_shared<Spare>(keep, budget, room, clear)) {}

  // A value given back with room for at least `wanted`, emptied; none when none has it.
  std::optional<T> take(size_t wanted) {
    std::scoped_lock lock(spare_->mutex);
    std::vector<T>& kept = spare_->kept;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (spare_->room(kept[i]) < wanted) continue;
      std::optional<T> value(std::move(kept[i]));
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      spare_->held -= spare_->room(*value);
      return value;
    }
    return std::nullopt;
  }

  // `value` shared; it comes back here once its last holder lets go, even after this is gone.
  std::shared_ptr<const T> share(T value) {
    return std::shared_ptr<const T>(new T(std::move(value)), [spare = spare_](const T* held) {
      T back = std::move(*const_cast<T*>(held));
      delete held;
      spare->clear(back);  // before the lock: it may let go of what the value held
      // What is not kept is let go after the lock.
      std::vector<T> dropped;
      std::scoped_lock lock(spare->mutex);
      const size_t room = spare->room(back);
      if (room > spare->budget) return;
      // Values with less room make way, the least first.
      while (!spare->kept.empty() &&
             (spare->kept.size() >= spare->keep || spare->held + room > spare->budget)) {
        auto least = std::min_element(
            spare->kept.begin(), spare->kept.end(),
            [&](const T& a, const T& b) { return spare->room(a) < spare->room(b); });
        if (spare->room(*least) >= room) return;
        spare->held -= spare->room(*least);
        dropped.push_back(std::move(*least));
        spare->kept.erase(least);
      }
      spare->held += room;
      spare->kept.push_back(std::move(back));
    });
  }

 private:
  struct Spare {
    Spare(size_t k, size_t b, Room r, Clear c) : keep(k), budget(b), room(r), clear(c) {}
    const size_t keep;
    const size_t budget;
    const Room room;
    const Clear clear;
    std::mutex mutex;  // held for a move only, with no other lock taken under it
    std::vector<T> kept;
    size_t held = 0;  // the room of `kept` together
  };
  std::shared_ptr<Spare> spare_;
};

// Texts, by their capacity, emptied when given back.
inline SpareRoom<std::string> spare_texts(size_t keep, size_t budget) {
  return SpareRoom<std::string>(
      keep, budget, [](const std::string& text) { return text.capacity(); },
      [](std::string& text) { text.clear(); });
}

}  // namespace zelmor::base
