// The server state a benchmark measures, built over a database file as the programs build it,
// and its routes served on an ephemeral port.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/ids.h"
#include "api/session_auth.h"
#include "api/startup.h"
#include "http/server.h"
#include "programs/app_state.h"
#include "storage/users_store.h"

namespace zelmor::bench {

// The whole start-up over `path`; ends the benchmark when it fails.
inline std::shared_ptr<app::AppState> start_state(const std::string& path) {
  api::StartupSettings s;
  s.db_path = path;
  std::ostringstream out;
  auto state = app::init_state(std::move(s), out);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().message().c_str());
    std::exit(1);
  }
  return *state;
}

// An administrator's session under `token`, stored as sign-in stores one (no PIN is hashed);
// ends the benchmark when it cannot be written.
inline void add_admin_session(api::CoreState& core, std::string_view token) {
  auto db = core.db.lock();
  storage::UserRow admin{
      "00000000-0458-7458-8458-585858585858", "Dueña", "duena", "sin-pin", "admin", true};
  if (!storage::insert_user(*db, admin, api::id_text(api::kTenantId), "h", 1) ||
      !storage::insert_session(*db, api::session_key(token), admin.id, 1, 4'000'000'000'000)) {
    std::fprintf(stderr, "no administrator's session could be stored\n");
    std::exit(1);
  }
  api::note_outside_user_write(core, *db);
}

// Every route of the program over `state`, served by two threads until this is destroyed.
struct Served {
  explicit Served(std::shared_ptr<app::AppState> s)
      : state(std::move(s)),
        service(api::build_service(app::build_router(*state), {})),
        server(service, {.threads = 2}),
        port(server.listen().value()) {
    server.start();
  }
  ~Served() { server.stop(); }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  std::shared_ptr<app::AppState> state;
  std::shared_ptr<http::Service> service;
  http::Server server;
  uint16_t port;
};

}  // namespace zelmor::bench
