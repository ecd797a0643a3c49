// A shared server state over a fresh temporary database, users with known PINs, and the real
// server around the frame's routes on an ephemeral port, for the tests of the frame's
// handlers. PIN hashes are made once per process (Argon2 is slow).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "api/api_router.h"
#include "api/core_routes.h"
#include "api/credentials.h"
#include "api/hlc.h"
#include "api/startup.h"
#include "http/http_client.h"
#include "http/server.h"
#include "programs/app_state.h"
#include "storage/users_store.h"
#include "support/temp_dir.h"

namespace zelmor::testing {

// The PHC hash of `pin`: precomputed for the PINs the tests use most (each test runs in a
// process of its own, so nothing else would spare the Argon2 work), computed once otherwise.
inline const std::string& pin_hash_of(const std::string& pin) {
  static std::map<std::string, std::string> cache = {
      {"1111",
       "$argon2id$v=19$m=19456,t=2,p=1$AwoRGB8mLTQ7QklQV15lbA$/ILgGTq/l3evPe7dlqrGc8erJmr/"
       "swCn91lvrYIc674"},
      {"2222",
       "$argon2id$v=19$m=19456,t=2,p=1$AwoRGB8mLTQ7QklQV15lbA$ny0TK+"
       "Qh20Iwnh8ZPMtbejaaAVOVtHt635Y4oBULdGo"},
      {"3333",
       "$argon2id$v=19$m=19456,t=2,p=1$AwoRGB8mLTQ7QklQV15lbA$"
       "LntYuE2Jfl3K2UvpdKo6qYTjfN3zo6KURVHEBobLMHQ"},
      {"1234",
       "$argon2id$v=19$m=19456,t=2,p=1$AwoRGB8mLTQ7QklQV15lbA$KalugVHw98FbV/"
       "C2lmp13Rl9jz6dV42ectEDXIMDvbY"},
  };
  auto it = cache.find(pin);
  if (it == cache.end()) it = cache.emplace(pin, api::hash_pin(pin).value()).first;
  return it->second;
}

class StateFixture {
 public:
  // `adjust` may set the start-up settings (the database path is set already).
  explicit StateFixture(const std::function<void(api::StartupSettings&)>& adjust = {}) {
    api::StartupSettings s;
    s.db_path = dir_.file("pos.db");
    if (adjust) adjust(s);
    app_ = app::init_state(std::move(s), printed_).value();
  }

  api::CoreState& state() { return *app_->core; }
  app::AppState& app() { return *app_; }
  const std::shared_ptr<app::AppState>& shared() { return app_; }
  std::string printed() const { return printed_.str(); }

  // Stores an active user with id `id` and the given PIN; returns the id.
  std::string add_user(const std::string& id, const std::string& name, const std::string& username,
                       const std::string& role, const std::string& pin, bool active = true) {
    storage::UserRow u{id, name, username, pin_hash_of(pin), role, active};
    auto db = app_->core->db.lock();
    EXPECT_TRUE(storage::insert_user(*db, u, api::id_text(api::kTenantId), api::format_hlc(1, 0), 1)
                    .value_or(false));
    api::note_outside_user_write(*app_->core, *db);
    return id;
  }

 private:
  TempDir dir_;
  std::ostringstream printed_;
  std::shared_ptr<app::AppState> app_;
};

// The frame's routes over a StateFixture's state, served on an ephemeral port by `threads`
// threads. `extra` may attach further handlers (stand-ins for feature routes) before the
// service is built.
class ApiHarness {
 public:
  explicit ApiHarness(std::shared_ptr<app::AppState> state,
                      const std::function<void(api::ApiRouter&)>& extra = {},
                      unsigned threads = 2) {
    api::ApiRouter router;
    api::register_core_routes(router, state->core, app::reset_hooks(*state));
    if (extra) extra(router);
    service_ = api::build_service(router, {});
    server_ = std::make_unique<http::Server>(service_, http::ServerOptions{.threads = threads});
    port_ = server_->listen().value();
    server_->start();
  }

  using Headers = std::vector<std::pair<std::string, std::string>>;

  ClientResponse get(const std::string& path, const std::string& token = "") {
    return fetch(port_, "GET", path, auth(token));
  }
  ClientResponse post(const std::string& path, const std::string& body,
                      const std::string& token = "") {
    return send("POST", path, body, token);
  }
  ClientResponse put(const std::string& path, const std::string& body,
                     const std::string& token = "") {
    return send("PUT", path, body, token);
  }
  ClientResponse send(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& token = "") {
    Headers h = auth(token);
    h.emplace_back("Content-Type", "application/json");
    return fetch(port_, method, path, h, body);
  }
  uint16_t port() const { return port_; }
  // The service the server runs, for calling a route's header step where the test runs.
  const http::Service& service() const { return *service_; }

 private:
  static Headers auth(const std::string& token) {
    if (token.empty()) return {};
    return {{"Authorization", "Bearer " + token}};
  }

  std::shared_ptr<http::Service> service_;
  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
};

}  // namespace zelmor::testing
