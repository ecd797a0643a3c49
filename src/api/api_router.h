// How features attach handlers to the route table, and what a handler is given: the request,
// the caller the route's access check admitted, and the decoded ":id". A handler answers with
// a Reply: an HTTP answer (JSON mostly) or an ApiError.
//
//   api::ApiRouter r;
//   r.on(Method::kGet, "/api/shift/status", [&](api::Call& c) -> api::Reply {
//     const api::AuthUser& who = *c.user;           // set: the route needs a session
//     return api::json_reply("{\"abierto\":false}");
//   });
//   r.on_body<StoreReq>(Method::kPost, "/api/stores", [&](api::Call& c, StoreReq& req) {
//     ...
//     return api::json_reply(json::to_json(view));
//   });
//   r.on_query<SyncQuery>(Method::kGet, "/api/sync/changes", [&](api::Call& c, SyncQuery& q)
//   {...});
//
// Before a handler runs, in this order: the access check of its row (401/403), the ":id"
// parameter (400 when not UTF-8 once decoded), then the query string or, for body routes, the
// content type (415), the size (413), the body read (400), the decoding into the record
// (400 for malformed JSON, 422 for JSON that does not fit the record) and the bounds of the
// record's amounts and quantities (400, wire/record_bounds.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "api/error.h"
#include "api/route_table.h"
#include "http/message.h"
#include "http/request_guard.h"
#include "http/router.h"
#include "http/service.h"
#include "json/body.h"
#include "json/query.h"
#include "wire/record_bounds.h"

namespace zelmor::api {

// The signed-in user a session check yields. `token` is set only on kSessionUser routes.
struct AuthUser {
  std::string id;
  std::string name;
  std::string role;
  std::string token;
};

// The live API key an outside program presented, as stored before this use was recorded.
struct ApiKeyCaller {
  std::string id;
  std::string tenant_id;
  std::string label;
  std::string prefix;
  std::string scopes;  // comma-separated scope names
  int64_t created_ms = 0;
  std::optional<int64_t> last_used_ms;
  std::optional<int64_t> revoked_at;
};

// The session and API-key lookups behind the access levels. Role tests are the router's.
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // The user of the request's session (with its token), or the 401 refusal. May read the
  // database.
  virtual ApiResult<AuthUser> authenticate_session(const http::Request& req) const = 0;
  // The same check made from memory alone, without waiting on anything: its result, or none
  // when only the database can tell. The default can never tell.
  virtual std::optional<ApiResult<AuthUser>> held_session(const http::Request&) const {
    return std::nullopt;
  }
  // The live key the request presents, or the 401 refusal.
  virtual ApiResult<ApiKeyCaller> authenticate_api_key(const http::Request& req) const = 0;
  // Whether the request may use a sync route (this node's sync key alone, never a session; may
  // read the database); the refusal otherwise. The default admits no one.
  virtual ApiResult<void> authenticate_sync_peer(const http::Request&) const {
    return std::unexpected(ApiError::unauthorized("falta la clave de sincronización"));
  }
  // Whether the node has any user (may read the database; true when it cannot tell, so that
  // nothing is admitted on a failed read). The default has users.
  virtual bool node_has_users() const { return true; }
};

// What a handler gets.
struct Call {
  const http::Request& request;
  std::optional<AuthUser> user;         // routes with a session access level
  std::optional<ApiKeyCaller> api_key;  // kExtApiKey routes
  std::string id;                       // the percent-decoded ":id" (routes that have one)
};

using Reply = ApiResult<http::Response>;

// A JSON text as the answer ("application/json").
inline Reply json_reply(std::string json, uint16_t status = 200) {
  return http::Response::json(status, std::move(json));
}

using Handler = std::function<Reply(Call&)>;
// Gets the raw body of a JSON route: the content type was JSON and the size within the limit.
using BodyHandler = std::function<Reply(Call&, std::string_view body)>;
// Gets the body decoded into its record T.
template <typename T>
using RecordHandler = std::function<Reply(Call&, T& body)>;
// Gets the raw query string (after "?", possibly empty).
using QueryHandler = std::function<Reply(Call&, std::string_view query)>;
// Gets the query string decoded into its record Q.
template <typename Q>
using QueryRecordHandler = std::function<Reply(Call&, Q& query)>;

inline constexpr std::string_view kNotBuiltText = "esta función todavía no está disponible";

class ApiRouter {
 public:
  // Starts with the health route attached.
  ApiRouter();

  // Set before build_service. Without one, session routes answer 401 "sesión requerida", key
  // routes 401 "API key requerida" and sync routes 401 "falta la clave de sincronización".
  void set_authenticator(std::shared_ptr<const Authenticator> auth) { auth_ = std::move(auth); }

  // Attach a handler to the table row of `method` and `path` (the pattern as written there).
  // Throws std::logic_error when there is no such row, when the row reads another kind of
  // input or another record, or when the row already has a handler.
  void on(http::Method method, std::string_view path, Handler handler);
  // As `on`, for a handler that answers from memory at once: it never takes the database
  // lock, never waits, and runs on an I/O thread. Every other handler runs on a worker. On a
  // session route the session is checked there too, from memory (Authenticator::held_session);
  // when only the database can tell, the check and the handler go to a worker together (an
  // http::Offload). Throws std::logic_error for a key route: a key check reads the database.
  void on_inline(http::Method method, std::string_view path, Handler handler);
  // What a memory-first route answers at once from memory, or none when it cannot.
  using QuickHandler = std::function<std::optional<Reply>(Call&)>;
  // As `on`, with a quick form tried first on the I/O thread, the session checked there from
  // memory: an answer already in memory goes out without a hand-off to a worker (many cores
  // reading the same kept answer never queue behind the few workers, nor behind a worker a
  // writer's rebuild holds). When the quick form answers none, or only the database can tell
  // the session, `handler` runs on a worker as an `on` route's does. Session routes only.
  void on_memory_first(http::Method method, std::string_view path, QuickHandler quick,
                       Handler handler);
  template <typename T>
  void on_body(http::Method method, std::string_view path, RecordHandler<T> handler);
  // Moves an attached handler to the server's check lane (http::Placement::kCheckLane): for
  // the routes that spend most of their time in PIN hash checks. Throws std::logic_error when
  // the route has no handler yet.
  void on_check_lane(http::Method method, std::string_view path);
  // Moves an attached handler to a thread of its own (http::Placement::kOwnThread): for the
  // routes that wait on another machine. Throws std::logic_error as on_check_lane.
  void on_own_thread(http::Method method, std::string_view path);
  // Moves an attached handler to the wait lane (http::Placement::kWaitLane): for a route that
  // waits on another machine and may be called in bursts. Throws std::logic_error as above.
  void on_wait_lane(http::Method method, std::string_view path);
  void on_raw_body(http::Method method, std::string_view path, BodyHandler handler,
                   std::string_view record = {});
  template <typename Q>
  void on_query(http::Method method, std::string_view path, QueryRecordHandler<Q> handler);
  void on_raw_query(http::Method method, std::string_view path, QueryHandler handler);

  bool has_handler(http::Method method, std::string_view path) const;

  // Registers every row of the table on `router`, in table order; rows without a handler
  // answer 501 with a Spanish text.
  void install(http::Router& router) const;

 private:
  struct Attached {
    const RouteDef* row;
    Handler plain;
    BodyHandler body;
    QueryHandler query;
    QuickHandler quick;  // memory-first routes
    http::Placement placement = http::Placement::kWorker;
  };
  Attached& attach(http::Method method, std::string_view path, Input input,
                   std::string_view record = {});
  void place(http::Method method, std::string_view path, http::Placement placement);
  http::Endpoint endpoint(const Attached& a) const;

  std::vector<Attached> attached_;
  std::shared_ptr<const Authenticator> auth_;
};

namespace detail {

template <typename T>
struct IsVector : std::false_type {};
template <typename E>
struct IsVector<std::vector<E>> : std::true_type {
  using Element = E;
};

// The record name the route table gives for a body of type T ("SaleReq", "list of
// ComponentReq"); empty when T is not a declared record.
template <typename T>
std::string record_name() {
  if constexpr (json::JsonRecord<T>) {
    return std::string(T::kJsonRecord.name);
  } else if constexpr (IsVector<T>::value) {
    std::string inner = record_name<typename IsVector<T>::Element>();
    return inner.empty() ? inner : "list of " + inner;
  } else {
    return {};
  }
}

}  // namespace detail

template <typename Q>
void ApiRouter::on_query(http::Method method, std::string_view path,
                         QueryRecordHandler<Q> handler) {
  on_raw_query(method, path,
               [handler = std::move(handler)](Call& c, std::string_view query) -> Reply {
                 auto q = json::read_query<Q>(query);
                 if (!q) return std::unexpected(rejection_error(std::move(q.error())));
                 return handler(c, *q);
               });
}

template <typename T>
void ApiRouter::on_body(http::Method method, std::string_view path, RecordHandler<T> handler) {
  on_raw_body(
      method, path,
      [handler = std::move(handler)](Call& c, std::string_view body) -> Reply {
        auto req = json::read_json_body<T>(body);
        if (!req) return std::unexpected(rejection_error(std::move(req.error())));
        if constexpr (requires(const T& r) { wire::bounds_refusal(r); }) {
          if (auto refused = wire::bounds_refusal(*req)) return bad_request(*refused);
        }
        return handler(c, *req);
      },
      detail::record_name<T>());
}

// The settings of the service read from the environment once at start.
struct ServiceOptions {
  std::optional<std::string> ui_dir;  // CAJA_UI_DIR when set, UTF-8 and not empty (untrimmed)
  http::GuardOptions guard;           // POS_ALLOWED_ORIGINS, POS_ALLOWED_HOSTS

  static ServiceOptions from_env();
};

// The whole service: the table's routes and the page-file fallback behind the no-cache layer
// and, outside it, the CORS layer; the Origin/Host guard in front of everything. The shell
// adds its own routes to `shell_routes()` of the result before serving.
std::shared_ptr<http::Service> build_service(const ApiRouter& router,
                                             const ServiceOptions& options);

}  // namespace zelmor::api
