// The frame's rows of the route table, each a thin wrapper: decode the body, call the
// handler with the shared state, answer.
#include "api/core_routes.h"

#include "api/business_config.h"
#include "api/login.h"
#include "api/session_auth.h"
#include "api/setup.h"
#include "api/users.h"
#include "json/body.h"
#include "wire/auth_records.h"
#include "wire/config_records.h"

namespace zelmor::api {

namespace {

using http::Method;

// A body handler that decodes the record `Req` first and answers a malformed body with its
// fixed rejection; `fn(call, req)` runs only on a well-formed record.
template <typename Req, typename Fn>
BodyHandler with_record(Fn fn) {
  return [fn = std::move(fn)](Call& call, std::string_view body) -> Reply {
    auto req = json::read_json_body<Req>(body);
    if (!req) return http::Response::text(req.error().status, std::move(req.error().text));
    return fn(call, *req);
  };
}

}  // namespace

void register_core_routes(ApiRouter& router, std::shared_ptr<AppState> state) {
  router.set_authenticator(std::make_shared<StateAuthenticator>(state));
  // Every handler holds its own reference, so the state lives as long as any route can run.
  const std::shared_ptr<AppState>& st = state;

  router.on_body(Method::kPost, "/api/auth/login",
                 with_record<wire::LoginReq>(
                     [st](Call&, const wire::LoginReq& r) { return handle_login(*st, r); }));
  router.on_body(Method::kPost, "/api/auth/login-pin",
                 with_record<wire::PinLoginReq>(
                     [st](Call&, const wire::PinLoginReq& r) { return handle_login_pin(*st, r); }));
  router.on_body(Method::kPost, "/api/bootstrap",
                 with_record<wire::BootstrapReq>([st](Call&, const wire::BootstrapReq& r) {
                   return handle_bootstrap(*st, r);
                 }));
  router.on(Method::kPost, "/api/auth/logout",
            [st](Call& c) { return handle_logout(*st, *c.user); });
  router.on(Method::kGet, "/api/auth/me", [](Call& c) { return handle_get_me(*c.user); });
  router.on(Method::kGet, "/api/auth/users", [st](Call&) { return handle_list_auth_users(*st); });
  router.on(Method::kGet, "/api/users", [st](Call&) { return handle_list_users(*st); });
  router.on_body(Method::kPost, "/api/users",
                 with_record<wire::NewUserReq>([st](Call&, const wire::NewUserReq& r) {
                   return handle_create_user(*st, r);
                 }));
  router.on_body(Method::kPut, "/api/users/:id",
                 with_record<wire::EditUserReq>([st](Call& c, const wire::EditUserReq& r) {
                   return handle_update_user(*st, c.id, r);
                 }));
  router.on(Method::kGet, "/api/config", [st](Call&) { return handle_get_config(*st); });
  router.on_body(Method::kPut, "/api/config",
                 with_record<wire::BizConfig>([st](Call&, const wire::BizConfig& r) {
                   return handle_update_config(*st, r);
                 }));
  router.on(Method::kPost, "/api/admin/reset", [st](Call&) { return handle_admin_reset(*st); });
}

}  // namespace zelmor::api
