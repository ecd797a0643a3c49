// A shared server state over a fresh temporary database, and users with known PINs, for the
// tests of the frame's handlers. PIN hashes are made once per process (Argon2 is slow).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "api/credentials.h"
#include "api/hlc.h"
#include "api/startup.h"
#include "storage/users_store.h"
#include "support/temp_dir.h"

namespace zelmor::testing {

// The PHC hash of `pin`, computed on first use and reused.
inline const std::string& pin_hash_of(const std::string& pin) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(pin);
  if (it == cache.end()) it = cache.emplace(pin, api::hash_pin(pin).value()).first;
  return it->second;
}

class StateFixture {
 public:
  StateFixture() {
    api::StartupSettings s;
    s.db_path = dir_.file("pos.db");
    std::ostringstream out;
    state_ = api::init_state(std::move(s), out).value();
  }

  api::AppState& state() { return *state_; }
  const std::shared_ptr<api::AppState>& shared() { return state_; }
  std::string db_path() const { return dir_.file("pos.db"); }

  // Stores an active user with id `id` and the given PIN; returns the id.
  std::string add_user(const std::string& id, const std::string& name, const std::string& username,
                       const std::string& role, const std::string& pin, bool active = true) {
    storage::UserRow u{id, name, username, pin_hash_of(pin), role, active};
    auto db = state_->db.lock();
    EXPECT_TRUE(storage::insert_user(*db, u, api::id_text(api::kTenantId), api::format_hlc(1, 0), 1)
                    .value_or(false));
    return id;
  }

 private:
  TempDir dir_;
  std::shared_ptr<api::AppState> state_;
};

}  // namespace zelmor::testing
