// Route wrappers: each table row becomes an http endpoint that runs the row's checks in their
// fixed order before the feature's handler, and maps every failure to its answer.
#include "api/api_router.h"

#include <cstdlib>
#include <stdexcept>

#include "api/ui_files.h"
#include "base/env.h"
#include "base/text.h"
#include "http/layers.h"
#include "http/static_dir.h"

namespace zelmor::api {

namespace {

using http::Method;
using http::Request;
using http::Response;

// Takes the reply by value so that a successful response can be moved out of it; an error is
// turned into its own HTTP answer instead.
Response answer(Reply reply) {
  if (!reply) return reply.error().response();
  return std::move(*reply);
}

// True for the levels that always need a session. The two first-run levels are left out, since
// they can admit a caller with no user, and that decision calls node_has_users, which may read the
// database.
bool is_session_access(Access access) {
  return access == Access::kSessionUser || access == Access::kInventoryUser ||
         access == Access::kAdminUser;
}

// Admits the session check's user to a route of a session access level, or refuses it; fills
// the user into `call`.
std::optional<ApiError> admit_user(Access access, ApiResult<AuthUser> user, Call& call) {
  if (!user) return user.error();
  // The levels that match neither branch, kSessionUser and kSessionOrFirstRun, accept any role and
  // keep the token.
  if (access == Access::kInventoryUser) {
    if (user->role != "admin" && user->role != "inventarista") {
      return ApiError::forbidden("requiere administrador o inventarista");
    }
    // A route gated by role needs only to know who is calling, so its handler never sees the
    // session token.
    user->token.clear();
  } else if (access == Access::kAdminUser || access == Access::kAdminOrFirstRun) {
    if (user->role != "admin") return ApiError::forbidden("requiere administrador");
    user->token.clear();
  }
  call.user = std::move(*user);
  return std::nullopt;
}

// Checks that the caller may use the route; fills the caller into `call`.
std::optional<ApiError> check_access(Access access, const Authenticator* auth, Call& call) {
  switch (access) {
    case Access::kNone:
      return std::nullopt;
    case Access::kSyncPeer: {
      // Without an authenticator nothing can be verified, so the route refuses rather than admits.
      // The key and session levels do the same.
      if (auth == nullptr) return ApiError::unauthorized("falta la clave de sincronización");
      // A peer is not a user: success leaves both call.user and call.api_key empty.
      auto admitted = auth->authenticate_sync_peer(call.request);
      if (!admitted) return admitted.error();
      return std::nullopt;
    }
    case Access::kExtApiKey: {
      if (auth == nullptr) return ApiError::unauthorized("API key requerida");
      auto key = auth->authenticate_api_key(call.request);
      if (!key) return key.error();
      call.api_key = std::move(*key);
      return std::nullopt;
    }
    // These levels share the session check below the switch.
    case Access::kSessionUser:
    case Access::kInventoryUser:
    case Access::kAdminUser:
    case Access::kAdminOrFirstRun:
    case Access::kSessionOrFirstRun:
      break;
  }
  if (auth == nullptr) return ApiError::unauthorized("sesión requerida");
  ApiResult<AuthUser> user = auth->authenticate_session(call.request);
  // On a first-run level the handler may get an empty call.user and must test it before use. Once
  // users exist, a failed session goes on to admit_user, which returns its error as the refusal.
  const bool first_run = access == Access::kAdminOrFirstRun || access == Access::kSessionOrFirstRun;
  // No session can exist before the first user: the caller is the one setting the node up.
  if (!user && first_run && !auth->node_has_users()) return std::nullopt;
  return admit_user(access, std::move(user), call);
}

// Decoding comes before the UTF-8 test because escapes can produce bad bytes: "caf%C3%A9" becomes
// "café", while "%FF" is plain ASCII until decoded and is then refused with 400. A route without
// ":id" leaves call.id empty.
std::optional<ApiError> read_path_id(Call& call) {
  std::optional<std::string_view> raw = call.request.param("id");
  if (!raw) return std::nullopt;
  std::string decoded = base::percent_decode(*raw);
  if (!base::is_valid_utf8(decoded)) {
    return ApiError::bad_request("Invalid URL: Invalid UTF-8 in `id`");
  }
  call.id = std::move(decoded);
  return std::nullopt;
}

Reply handle_get_health(Call&) { return json_reply("{\"ok\":true}"); }

}  // namespace

// Goes through the same checks as a feature's route, so the constructor throws if the table has no
// input-free row for this path, and attaching the route again later throws too.
ApiRouter::ApiRouter() { on_inline(Method::kGet, "/api/health", handle_get_health); }

// All checks run before anything is stored, so a throw leaves the router unchanged. The returned
// reference points into a vector and is good only until the next attach, so callers fill in the
// handler at once.
ApiRouter::Attached& ApiRouter::attach(Method method, std::string_view path, Input input,
                                       std::string_view record) {
  const RouteDef* row = find_route(method, path);
  std::string where = std::string(http::method_name(method)) + " " + std::string(path);
  if (row == nullptr) throw std::logic_error("no such route in the table: " + where);
  if (row->input != input) throw std::logic_error("route reads another kind of input: " + where);
  // An empty record name skips this test. on_body passes the name of its type, so a vector of a
  // record named "ComponentReq" must meet a row that says "list of ComponentReq".
  if (!record.empty() && record != row->record) {
    throw std::logic_error("route reads " + std::string(row->record) + ", not " +
                           std::string(record) + ": " + where);
  }
  if (has_handler(method, path)) throw std::logic_error("route has a handler already: " + where);
  // Reads run on the workers, writes queue on the write lane: a burst of writes waiting for
  // the database never holds every thread a read needs.
  const http::Placement placement =
      method == Method::kGet ? http::Placement::kWorker : http::Placement::kWriteLane;
  attached_.push_back(Attached{row, {}, {}, {}, {}, placement});
  return attached_.back();
}

void ApiRouter::on(Method method, std::string_view path, Handler handler) {
  attach(method, path, Input::kNone).plain = std::move(handler);
}

void ApiRouter::on_inline(Method method, std::string_view path, Handler handler) {
  // An unknown route passes this test with a null row and is then refused by attach.
  const RouteDef* row = find_route(method, path);
  if (row != nullptr && row->access == Access::kExtApiKey) {
    throw std::logic_error("a key route cannot answer on an I/O thread: " + std::string(path));
  }
  Attached& a = attach(method, path, Input::kNone);
  a.plain = std::move(handler);
  a.placement = http::Placement::kIoThread;
}

void ApiRouter::on_memory_first(Method method, std::string_view path, QuickHandler quick,
                                Handler handler) {
  const RouteDef* row = find_route(method, path);
  // First-run levels are refused as well, because the quick form runs only after held_session has
  // yielded an admitted user.
  if (row == nullptr || !is_session_access(row->access)) {
    throw std::logic_error("a memory-first route checks a session: " + std::string(path));
  }
  Attached& a = attach(method, path, Input::kNone);
  a.plain = std::move(handler);
  a.quick = std::move(quick);
  a.placement = http::Placement::kIoThread;
}

void ApiRouter::on_raw_body(Method method, std::string_view path, BodyHandler handler,
                            std::string_view record) {
  attach(method, path, Input::kBody, record).body = std::move(handler);
}

void ApiRouter::on_raw_query(Method method, std::string_view path, QueryHandler handler) {
  attach(method, path, Input::kQuery).query = std::move(handler);
}

void ApiRouter::on_check_lane(Method method, std::string_view path) {
  place(method, path, http::Placement::kCheckLane);
}

// Must come after the handler is attached and before install, which reads the placement. Moving a
// memory-first route off kIoThread also turns off its quick form, because endpoint then builds the
// ordinary checked one.
void ApiRouter::place(Method method, std::string_view path, http::Placement placement) {
  for (auto& a : attached_) {
    if (a.row->method == method && a.row->path == path) {
      a.placement = placement;
      return;
    }
  }
  throw std::logic_error("route has no handler: " + std::string(path));
}

void ApiRouter::on_own_thread(Method method, std::string_view path) {
  place(method, path, http::Placement::kOwnThread);
}

void ApiRouter::on_wait_lane(Method method, std::string_view path) {
  place(method, path, http::Placement::kWaitLane);
}

bool ApiRouter::has_handler(Method method, std::string_view path) const {
  for (const auto& a : attached_) {
    if (a.row->method == method && a.row->path == path) return true;
  }
  return false;
}

// The endpoint holds its own copies of the handlers and of the authenticator pointer, so it does
// not need this router afterwards, and an authenticator set later does not reach it.
http::Endpoint ApiRouter::endpoint(const Attached& a) const {
  std::shared_ptr<const Authenticator> auth = auth_;
  const Access access = a.row->access;
  // A body route runs in two steps: access, id and content type are settled first, so a refused
  // request is answered without its body being read.
  if (a.body) {
    // Shared, so that the continuation of each request copies a pointer, not the handler.
    auto handler = std::make_shared<const BodyHandler>(a.body);
    return [auth, access, handler](Request& req) -> http::Step {
      Call call{req, {}, {}, {}};
      if (auto refused = check_access(access, auth.get(), call)) return refused->response();
      if (auto bad = read_path_id(call)) return bad->response();
      if (!json::is_json_content_type(req.headers.get("content-type"))) {
        return Response::text(415, std::string(json::kNotJsonText));
      }
      // The local call ends with this step, so what the checks filled in is moved into the
      // continuation, which builds a new Call around the request it is handed.
      return http::ReadBody{
          [handler, user = std::move(call.user), key = std::move(call.api_key),
           id = std::move(call.id)](Request& r) mutable -> Response {
            if (r.body_state == http::BodyState::kTooLarge) {
              return Response::text(413,
                                    "Failed to buffer the request body: length limit exceeded");
            }
            if (r.body_state != http::BodyState::kRead) {
              return Response::text(400, "Failed to buffer the request body: " + r.body_error);
            }
            Call c{r, std::move(user), std::move(key), std::move(id)};
            return answer((*handler)(c, r.body));
          },
          http::kBodyLimit};
    };
  }
  Handler plain = a.plain;
  QueryHandler query = a.query;
  // What remains once access is granted. Exactly one of query and plain is set, because a row has
  // one kind of input and takes one handler.
  auto admitted = [plain, query](Call& call) -> Response {
    if (auto bad = read_path_id(call)) return bad->response();
    return answer(query ? query(call, call.request.query) : plain(call));
  };
  // Shared because the in-memory form below also hands this full check to a worker when memory
  // cannot tell.
  auto checked =
      std::make_shared<const http::Endpoint>([auth, access, admitted](Request& req) -> http::Step {
        Call call{req, {}, {}, {}};
        if (auto refused = check_access(access, auth.get(), call)) return refused->response();
        return admitted(call);
      });
  // A public inline route such as health has no session to look up, so it runs the checked form
  // directly. Without an authenticator the checked form gives the 401.
  if (a.placement != http::Placement::kIoThread || !is_session_access(access) || !auth) {
    return *checked;
  }
  // The session is checked from memory on the I/O thread; a check only the rows can answer
  // would block it, so then the whole route moves to a worker. A memory-first route answers
  // there from its quick form, or hands its handler to a worker with the session admitted.
  return [auth, access, admitted, checked, quick = a.quick](Request& req) -> http::Step {
    // Two layers of result: an empty optional means memory cannot tell, while a held error is a
    // definite refusal and is answered here without a worker.
    std::optional<ApiResult<AuthUser>> held = auth->held_session(req);
    if (!held) {
      return http::Offload{[checked](Request& r) { return (*checked)(r); }, false,
                           http::Pool::kWorkers};
    }
    Call call{req, {}, {}, {}};
    if (auto refused = admit_user(access, std::move(*held), call)) return refused->response();
    // An on_inline route has no quick form, so its handler runs here on the I/O thread.
    if (!quick) return admitted(call);
    if (auto bad = read_path_id(call)) return bad->response();
    // An error from the quick form is an answer too; only an empty optional goes on to the worker.
    // In that case the quick form must leave call.user intact, as it is moved along below.
    if (std::optional<Reply> fast = quick(call)) return answer(std::move(*fast));
    // The id is not carried over, because admitted decodes it again from the request; the session
    // is not checked a second time.
    return http::Offload{[admitted, user = std::move(call.user)](Request& r) mutable {
                           Call c{r, std::move(user), {}, {}};
                           return http::Step(admitted(c));
                         },
                         false, http::Pool::kWorkers};
  };
}

// Handlers are matched to rows by address, which works because attach keeps the pointer find_route
// gave it; that pointer must refer to the same table walked here.
void ApiRouter::install(http::Router& router) const {
  for (const RouteDef& row : route_table()) {
    const Attached* found = nullptr;
    for (const auto& a : attached_) {
      if (a.row == &row) found = &a;
    }
    if (found != nullptr) {
      router.add(row.method, row.path, endpoint(*found), found->placement);
    } else {
      // The 501 comes before any access check, so it is the same for every caller, and fixed text
      // needs no worker.
      router.add(
          row.method, row.path,
          [](Request&) -> http::Step { return Response::text(501, std::string(kNotBuiltText)); },
          http::Placement::kIoThread);
    }
  }
}

// A variable that yields no value leaves the matching guard option at its default.
ServiceOptions ServiceOptions::from_env() {
  ServiceOptions o;
  o.ui_dir = ui_dir_from_env();
  if (auto v = base::env_text("POS_ALLOWED_ORIGINS"))
    o.guard.allowed_origins = http::RequestGuard::split_list(*v);
  if (auto v = base::env_text("POS_ALLOWED_HOSTS"))
    o.guard.allowed_hosts = http::RequestGuard::split_list(*v);
  return o;
}

std::shared_ptr<http::Service> build_service(const ApiRouter& router,
                                             const ServiceOptions& options) {
  auto service = std::make_shared<http::Service>();
  router.install(service->routes());
  if (options.ui_dir) {
    // Copied so that the fallback does not depend on the options outliving this call.
    std::string root = *options.ui_dir;
    service->set_fallback(
        [root](Request& req) -> http::Step { return http::serve_static_dir(root, req); });
  } else {
    // The embedded files are in memory: answered at once.
    service->set_fallback([](Request& req) -> http::Step { return handle_get_ui_file(req); },
                          http::Placement::kIoThread);
  }
  // The order counts: the layer added later wraps the earlier one, so CORS also covers what the
  // no-cache layer returns.
  service->add_layer(std::make_shared<http::NoCacheLayer>());
  service->add_layer(std::make_shared<http::CorsLayer>());
  // One guard serves all requests; the callback shares ownership and so keeps it alive as long as
  // the service holds the callback.
  auto guard = std::make_shared<http::RequestGuard>(options.guard);
  service->set_guard([guard](const Request& req) { return guard->check(req); });
  return service;
}

}  // namespace zelmor::api
