// Values handed back when their last holder lets go, so that the next one is written into
// their room rather than into room fresh from the system.
//
//   SpareRoom<std::string> texts(2, text_room, clear_text);
//   std::string out = texts.take(bytes).value_or(std::string());  // room for `bytes`, or none
//   ... out.append(...) ...
//   std::shared_ptr<const std::string> answer = texts.share(std::move(out));
//
// The product list is megabytes (and a few vectors of a figure per item), written again after
// every write. Room fresh from the system faults in every page while it is written and goes
// back to the system with the value; room written before is in memory already.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zelmor::catalog {

template <typename T>
class SpareRoom {
 public:
  // How much a value holds (compared with what take() asks); how a value given back is emptied.
  using Room = size_t (*)(const T&);
  using Clear = void (*)(T&);

  // Keeps at most `keep` values given back: the ones with the most room.
  SpareRoom(size_t keep, Room room, Clear clear)
      : spare_(std::make_shared<Spare>(keep, room, clear)) {}

  // A value given back with room for at least `wanted`, emptied; none when none has it.
  std::optional<T> take(size_t wanted) {
    std::scoped_lock lock(spare_->mutex);
    std::vector<T>& kept = spare_->kept;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (spare_->room(kept[i]) < wanted) continue;
      std::optional<T> value(std::move(kept[i]));
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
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
      std::scoped_lock lock(spare->mutex);
      if (spare->kept.size() < spare->keep) {
        spare->kept.push_back(std::move(back));
        return;
      }
      // In place of one with less room; what is left over is let go after the lock.
      for (T& k : spare->kept) {
        if (spare->room(k) < spare->room(back)) std::swap(k, back);
      }
    });
  }

 private:
  struct Spare {
    Spare(size_t k, Room r, Clear c) : keep(k), room(r), clear(c) {}
    const size_t keep;
    const Room room;
    const Clear clear;
    std::mutex mutex;  // held for a move only, with no other lock taken under it
    std::vector<T> kept;
  };
  std::shared_ptr<Spare> spare_;
};

}  // namespace zelmor::catalog
