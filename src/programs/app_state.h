// The composition root: the server state assembled from each feature's share, start-up in its
// fixed order, and the one place every feature's routes are registered. A feature adds its
// state here and its register_*_routes call to build_router.
//
//   auto state = app::init_state(api::StartupSettings::from_env(), std::cout);
//   api::ApiRouter router = app::build_router(**state);
#pragma once

#include <expected>
#include <memory>
#include <ostream>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/setup.h"
#include "api/startup.h"
#include "catalog/product_cache.h"
#include "shifts/shift_state.h"
#include "sync/sync_runner.h"

namespace zelmor::app {

struct AppState {
  std::shared_ptr<api::CoreState> core;
  std::shared_ptr<catalog::ProductCache> products;
  std::shared_ptr<shifts::ShiftState> shifts;
  // The node's own sync run; its timer is started by the served programs (start_api).
  std::shared_ptr<sync::SyncRunner> sync_runner;
};

// Start-up in order: open the database for this process alone and migrate it; then, in one
// transaction, the demo catalogue into an empty catalogue, the product cache, the first-start
// stock seed, the configuration row, the default store, the first administrator and the node
// id; then the open shift. The start-up lines go to `out` once the seeds are committed. A
// failure stops at its step and leaves no seed behind; the next start seeds it all.
std::expected<std::shared_ptr<AppState>, api::StartupFailure> init_state(
    api::StartupSettings settings, std::ostream& out);

// What the data reset needs of the features: the cached catalogue's ledger keys, and clearing
// the open shift.
api::ResetHooks reset_hooks(const AppState& state);

// The route table with every feature's handlers attached, over `state`.
api::ApiRouter build_router(const AppState& state);

}  // namespace zelmor::app
