// Every route of the local API in one place: method, path, who may call it, the handler's name
// and what request record it reads. Features attach handlers to these rows (ApiRouter); a row
// without a handler answers 501.
#pragma once

#include <span>
#include <string_view>

#include "http/message.h"

namespace zelmor::api {

// Who may call a route.
enum class Access {
  kNone,           // anyone
  kSessionUser,    // any signed-in user
  kInventoryUser,  // a signed-in "admin" or "inventarista"
  kAdminUser,      // a signed-in "admin"
  kExtApiKey,      // an outside program's API key (the handler checks the scope)
  kSyncPeer,       // this node's sync key alone (api/sync_key.h)
  // As kAdminUser and kSessionUser, and also anyone without a session while the node has no
  // user at all: a new till joins its central before its first user exists, as first-run
  // setup does.
  kAdminOrFirstRun,
  kSessionOrFirstRun,
};

// What a route reads besides its path: nothing, a JSON body or a query string.
enum class Input { kNone, kBody, kQuery };

struct RouteDef {
  http::Method method;
  std::string_view path;  // ":id" marks the path parameter
  Access access;
  std::string_view handler;  // the handler's name, for diagnostics
  Input input;
  std::string_view record;  // the request record read ("" when none)
};

// The 77 routes, in registration order.
std::span<const RouteDef> route_table();

// The row for `method` and `path` (the pattern as written in the table), or null.
const RouteDef* find_route(http::Method method, std::string_view path);

}  // namespace zelmor::api
