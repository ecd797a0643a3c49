// The one shared server state of the local API: each mutable slot behind its own mutex, taken
// only in the fixed lock order, plus the constants and the atomic id counter.
//
// Lock order. A handler that holds two slots at once takes them in this order:
//   open_shift  ->  products  ->  db  ->  at most one of { config, current_store, login_attempts }
// and open_shift may also be followed directly by current_store. The product cache comes before
// the database because the product edit writes its change record from the cached item while
// holding both; no path takes them the other way round. Nothing else nests. Debug
// builds check the order on every lock and abort, naming both slots, when a thread breaks it.
// No lock is held while a request waits for the network.
//
// How a handler reaches things (it captures the std::shared_ptr<AppState>):
//   auto db = state.db.lock();            storage::list_users(*db)
//   storage::BusinessConfigRow c = state.config.copy();
//   feature_enabled(state, "inventory")   (api/business_config.h; takes the config lock)
//   RecordId store = current_store_id(state);
//   IdContext ids = state.id_counter.take_context();
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/catalog_item.h"
#include "api/ids.h"
#include "storage/database.h"
#include "storage/users_store.h"

namespace zelmor::api {

// Position of a slot in the lock order; a thread may only take a slot of a higher rank than
// every slot it already holds.
enum class LockRank : int { kOpenShift = 0, kProducts = 1, kDatabase = 2, kLeaf = 3 };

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
    explicit Locked(Guarded& g) : order_(g.rank_, g.slot_), lock_(g.mutex_), value_(g.value_) {}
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
    OrderNote order_;
    std::scoped_lock<std::mutex> lock_;
    T& value_;
  };

  Locked lock() { return Locked(*this); }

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
  const char* slot_;
  LockRank rank_;
  std::mutex mutex_;
  T value_;
};

// The cash shift now open at this till.
struct OpenShift {
  std::string opened_by;  // id of the user who opened it
  RecordId id{};          // the `shift` row
  int64_t fondo_minor = 0;
  int64_t opened_ms = 0;
};

// Failed-login bookkeeping of one lock key.
struct LoginAttempt {
  uint32_t failures = 0;
  uint64_t locked_until_ms = 0;
};

struct AppState {
  AppState(storage::Database database, std::vector<CatalogItem> catalog,
           storage::BusinessConfigRow business_config, std::string node,
           std::optional<OpenShift> shift, uint64_t id_start)
      : db("db", LockRank::kDatabase, std::move(database)),
        products("products", LockRank::kProducts, std::move(catalog)),
        config("config", LockRank::kLeaf, std::move(business_config)),
        node_id(std::move(node)),
        open_shift("open_shift", LockRank::kOpenShift, std::move(shift)),
        login_attempts("login_attempts", LockRank::kLeaf),
        id_counter(id_start),
        current_store("current_store", LockRank::kLeaf, kDefaultStoreId) {}

  Guarded<storage::Database> db;               // every storage call runs under this lock
  Guarded<std::vector<CatalogItem>> products;  // live catalogue by name; replaced whole
  Guarded<storage::BusinessConfigRow> config;  // the stored configuration row; replaced whole
  const std::string node_id;                   // this installation's node id (id text)
  Guarded<std::optional<OpenShift>> open_shift;
  Guarded<std::map<std::string, LoginAttempt>> login_attempts;  // memory only
  const RecordId default_store_id = kDefaultStoreId;
  IdCounter id_counter;             // id bases; starts at the end-of-start-up time
  Guarded<RecordId> current_store;  // memory only; every start begins at the default
};

// A copy of the current store, taken under its lock and released at once.
RecordId current_store_id(AppState& state);

}  // namespace zelmor::api
