// Attaches the API frame's own handlers (sign-in, sessions, users, first-run setup, data
// reset, business configuration) to the route table, and the session and API-key checks over
// the shared state. Feature folders attach theirs with their own register_* function.
#pragma once

#include <memory>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/setup.h"

namespace zelmor::api {

// Sets `router`'s authenticator to the checks over `state` and attaches every handler of the
// frame; each handler keeps its own reference to `state`. `reset` lends the data reset what
// the features own (the catalogue it seeds, the open shift it clears), `central` first-run
// setup what this node's central tells of its business.
void register_core_routes(ApiRouter& router, std::shared_ptr<CoreState> state,
                          ResetHooks reset = {}, CentralBusinessLookup central = {});

}  // namespace zelmor::api
