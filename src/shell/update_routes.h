// The update routes the till page calls. They sit among the shell's routes: outside the API's
// layers (no CORS, no cache-control) and without a session, but behind the service's
// Origin/Host guard, so a page of another site can neither start an install nor read the
// check. Both answer 200 with JSON, keys in byte order.
//
//   GET  /api/update/check[?force=1]
//        {"available":<newer>,"checked_ms":<ms>,"current":"0.1.16","error":<text|null>,
//         "latest":<version|null>,"notes":<text|null>}
//        A repeated force key: 400 "Failed to deserialize query string: duplicate field
//        `force`" (plain text), and nothing is fetched.
//   POST /api/update/apply   (any body is ignored)
//        {"ok":true,"version":<version>}, the process ending 1.2 s later; or
//        {"error":<text>,"ok":false}
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/message.h"
#include "http/router.h"
#include "json/query.h"
#include "shell/updater.h"

namespace zelmor::shell {

struct UpdateCheckQuery {
  std::optional<std::string> force;  // fetches now only when exactly "1"
  static constexpr auto kQueryRecord =
      json::query_record(json::query_field<&UpdateCheckQuery::force>("force"));
};

http::Response handle_check_update(Updater& updater, const UpdateCheckQuery& query);
http::Response handle_apply_update(Updater& updater);

// Adds the two routes to `router`, check first.
void build_update_routes(http::Router& router, std::shared_ptr<Updater> updater);

}  // namespace zelmor::shell
