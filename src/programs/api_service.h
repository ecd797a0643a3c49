// The API as both programs serve it: the started state, its routes, and the service around
// them (page-file fallback, layers, Origin/Host guard).
//
//   auto api = app::start_api(api::StartupSettings::from_env(), api::ServiceOptions::from_env(),
//                             std::cout);
//   http::Server server(api->service, {.port = 3210});
#pragma once

#include <expected>
#include <memory>
#include <ostream>

#include "api/api_router.h"
#include "api/startup.h"
#include "http/service.h"
#include "programs/app_state.h"

namespace zelmor::app {

struct ApiService {
  std::shared_ptr<AppState> state;  // kept for as long as the service serves
  std::shared_ptr<http::Service> service;
};

// The database file and its side files made private to this user (a warning on standard
// error when they cannot be), init_state, then build_router and api::build_service over it,
// and the sync runner's timer: every 30 s, or every POS_SYNC_EVERY_MS milliseconds when that
// is a number (0: no timer, for tests that run each sync themselves), with the least gap
// between runs that calls start (POS_SYNC_RUN_GAP_MS) and a run's time (POS_SYNC_RUN_BUDGET_MS)
// when those are numbers. Fails where init_state does.
std::expected<ApiService, api::StartupFailure> start_api(api::StartupSettings settings,
                                                         const api::ServiceOptions& options,
                                                         std::ostream& out);

}  // namespace zelmor::app
