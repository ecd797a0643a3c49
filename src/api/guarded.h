// A value behind its own mutex, and the one lock order every thread keeps.
//
// Threads and locks. Handlers run on the server's worker threads (a few), never on its I/O
// threads, which only move bytes and answer the routes that need no lock but a leaf's (health,
// the cached configuration, the page files); so a write queueing for the database never
// holds up a request that needs none. Every shared slot sits behind its own mutex, and a
// thread that holds two takes them in this order only:
//
//   open shift  ->  database  ->  product cache  ->  at most one leaf
//                                                    (config, current store, login attempts,
//                                                     product list answers)
//
// and any slot may be followed directly by a leaf. Who takes what:
//   - a read route takes the database lock for its storage calls (`core.db.lock()`), lets it
//     go, and may then take the product cache to write its answer from it;
//   - a write route opens one api::WriteScope: the database lock and one transaction for the
//     whole request. Inside it, it may take the product cache (to read it) and leaves; after
//     the commit, still under the database lock, the scope's after-commit actions update the
//     product cache, so the cache changes in commit order;
//   - sign-in takes the login-attempt table alone, and the database alone, never both; it
//     checks PIN hashes with no lock held, in one of a few check slots (api/verify_slots.h),
//     and writes its session in a write scope;
//   - the session table (CoreState::sessions) has a reader-writer lock of its own, taken
//     last: a session check takes it alone, and after-commit actions take it under the
//     database lock;
//   - a reset clears the open shift after its scope is closed;
//   - the on-hand figures (CoreState::stock) have no mutex of their own: the database lock
//     guards them, as every one of their calls takes the locked connection. The ledger's
//     writer and the sync push move them after each commit (an after-commit action), so they
//     change in commit order, with the ledger;
//   - the product list takes its kept answer (a leaf) alone, before any other lock; one that
//     writes the list again first takes the cache's list writer (a plain mutex, held by no
//     other path), then the locks above, the held figures' own locks alone;
//   - the held stock and list figures (storage/stock_levels.h, storage/list_figures.h) have
//     reader-writer locks of their own: changed under the database lock, read with none.
// The product cache follows the database (not the other way round) because writes update it
// from the rows they wrote while the commit still holds the database: a cache update taken
// after letting the database go could land after a later write's and undo it. No lock is held
// while a request waits for the network. Debug builds check the order on every lock and abort,
// naming both slots, when a thread breaks it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace zelmor::api {

// Position of a slot in the lock order; a thread may only take a slot of a higher rank than
// every slot it already holds.
enum class LockRank : int { kOpenShift = 0, kDatabase = 1, kProducts = 2, kLeaf = 3 };

namespace detail {
// Records that this thread takes / releases a slot; in debug builds, aborts on an order break.
void note_lock(LockRank rank, const char* slot);
void note_unlock(LockRank rank);
}  // namespace detail

// A value behind its own mutex. `lock()` gives a scope that holds the mutex and reaches the
// value; `copy()` takes the lock just long enough to copy the value out.
template <typename T>
class Guarded {
 public:
  template <typename... Args>
  Guarded(const char* slot, LockRank rank, Args&&... args)
      : slot_(slot), rank_(rank), value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Locked {
   public:
    explicit Locked(Guarded& g)
        : order_(g.rank_, g.slot_),
          lock_(std::adopt_lock, g.take()),
          turn_(g.turns_),
          value_(g.value_) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    // Checked (and noted) before the mutex is taken, released after it is let go.
    struct OrderNote {
      OrderNote(LockRank r, const char* slot) : rank(r) { detail::note_lock(r, slot); }
      ~OrderNote() { detail::note_unlock(rank); }
      LockRank rank;
    };
    // Moves the slot's turn count on once it is held and again before it is let go.
    struct TurnNote {
      explicit TurnNote(std::atomic<uint64_t>& t) : turns(t) {
        turns.fetch_add(1, std::memory_order_relaxed);
      }
      ~TurnNote() { turns.fetch_add(1, std::memory_order_relaxed); }
      std::atomic<uint64_t>& turns;
    };
    OrderNote order_;
    std::scoped_lock<std::mutex> lock_;
    TurnNote turn_;
    T& value_;
  };

  Locked lock() { return Locked(*this); }

  // Whether another thread is waiting for the lock right now, so a holder doing a long job in
  // parts (a sync push between its groups) can let it go early for a sale.
  bool has_waiters() const { return waiting_.load(std::memory_order_relaxed) > 0; }

  // A count that moves on every time the slot is taken and let go: two equal readings mean no
  // one took it in between, and an odd one that it is held. With has_waiters() it tells a job
  // that gave way whether the slot has been left alone for a while.
  uint64_t turns() const { return turns_.load(std::memory_order_relaxed); }
  bool in_use() const { return (turns() & 1) != 0 || has_waiters(); }

  T copy() {
    Locked l(*this);
    return *l;
  }

  // Replaces the value whole under the lock.
  void replace(T value) {
    Locked l(*this);
    *l = std::move(value);
  }

 private:
  // Locks the mutex, counted among the waiters while it is held by another thread.
  std::mutex& take() {
    if (!mutex_.try_lock()) {
      waiting_.fetch_add(1, std::memory_order_relaxed);
      mutex_.lock();
      waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    return mutex_;
  }

  const char* slot_;
  LockRank rank_;
  std::mutex mutex_;
  std::atomic<int> waiting_{0};
  std::atomic<uint64_t> turns_{0};
  T value_;
};

}  // namespace zelmor::api
