// The frame's rows of the route table, each a thin wrapper that calls the handler with the
// core state (the router has already checked access and decoded the body).
#include "api/core_routes.h"

#include "api/business_config.h"
#include "api/login.h"
#include "api/session_auth.h"
#include "api/setup.h"
#include "api/users.h"
#include "wire/auth_records.h"
#include "wire/config_records.h"

namespace zelmor::api {

using http::Method;

void register_core_routes(ApiRouter& router, std::shared_ptr<CoreState> state, ResetHooks reset,
                          CentralBusinessLookup central) {
  router.set_authenticator(std::make_shared<StateAuthenticator>(state));
  // Every handler holds its own reference, so the state lives as long as any route can run.
  const std::shared_ptr<CoreState>& st = state;

  router.on_body<wire::LoginReq>(
      Method::kPost, "/api/auth/login",
      [st](Call& c, const wire::LoginReq& r) { return handle_login(*st, r, c.request.arrived); });
  router.on_body<wire::PinLoginReq>(Method::kPost, "/api/auth/login-pin",
                                    [st](Call& c, const wire::PinLoginReq& r) {
                                      return handle_login_pin(*st, r, c.request.arrived);
                                    });
  // A burst of sign-ins queues on the lane, not on the workers every other route needs.
  router.on_check_lane(Method::kPost, "/api/auth/login");
  router.on_check_lane(Method::kPost, "/api/auth/login-pin");
  router.on_body<wire::BootstrapReq>(
      Method::kPost, "/api/bootstrap",
      [st, central = std::move(central)](Call&, const wire::BootstrapReq& r) {
        return handle_bootstrap(*st, r, central);
      });
  router.on(Method::kPost, "/api/auth/logout",
            [st](Call& c) { return handle_logout(*st, *c.user); });
  // Answered on the I/O thread from the held sessions (on a worker while they are unknown).
  router.on_inline(Method::kGet, "/api/auth/me", [](Call& c) { return handle_get_me(*c.user); });
  router.on(Method::kGet, "/api/auth/users", [st](Call&) { return handle_list_auth_users(*st); });
  router.on(Method::kGet, "/api/users", [st](Call&) { return handle_list_users(*st); });
  router.on_body<wire::NewUserReq>(
      Method::kPost, "/api/users",
      [st](Call& c, const wire::NewUserReq& r) { return handle_create_user(*st, *c.user, r); });
  router.on_body<wire::EditUserReq>(Method::kPut, "/api/users/:id",
                                    [st](Call& c, const wire::EditUserReq& r) {
                                      return handle_update_user(*st, *c.user, c.id, r);
                                    });
  // The configuration is answered from its cached copy.
  router.on_inline(Method::kGet, "/api/config", [st](Call&) { return handle_get_config(*st); });
  router.on_body<wire::BizConfig>(
      Method::kPut, "/api/config",
      [st](Call&, const wire::BizConfig& r) { return handle_update_config(*st, r); });
  router.on(Method::kPost, "/api/admin/reset",
            [st, reset = std::move(reset)](Call&) { return handle_admin_reset(*st, reset); });
}

}  // namespace zelmor::api
