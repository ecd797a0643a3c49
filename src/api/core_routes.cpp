// The frame's rows of the route table, each a thin wrapper: decode, call, render.
#include "api/core_routes.h"

#include "api/session_auth.h"

namespace zelmor::api {

void register_core_routes(ApiRouter& router, std::shared_ptr<AppState> state) {
  router.set_authenticator(std::make_shared<StateAuthenticator>(state));
}

}  // namespace zelmor::api
