// The update routes' answers, assembled key by key.
#include "shell/update_routes.h"

#include <utility>

#include "json/writer.h"
#include "shell/shell.h"

namespace zelmor::shell {

namespace {

void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

http::Response handle_check_update(Updater& updater, const UpdateCheckQuery& query) {
  const UpdateState state = updater.check(query.force == "1");
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("available", state.manifest && is_newer_version(state.manifest->version));
  w.key("checked_ms");
  w.unsigned_integer(state.checked_ms);
  w.member("current", kAppVersion);
  optional_text(w, "error", state.error);
  optional_text(w, "latest",
                state.manifest ? std::optional(state.manifest->version) : std::nullopt);
  optional_text(w, "notes", state.manifest ? state.manifest->notes : std::nullopt);
  w.end_object();
  return http::Response::json(200, std::move(out));
}

http::Response handle_apply_update(Updater& updater) {
  std::expected<std::string, std::string> applied = updater.apply();
  std::string out;
  json::Writer w(out);
  w.begin_object();
  if (applied) {
    w.member("ok", true);
    w.member("version", *applied);
  } else {
    w.member("error", applied.error());
    w.member("ok", false);
  }
  w.end_object();
  return http::Response::json(200, std::move(out));
}

// Both wait on the update server (the download for up to half an hour): each call on a thread
// of its own, never on a worker a sale needs.
void build_update_routes(http::Router& router, std::shared_ptr<Updater> updater) {
  using http::Method;
  router.add(Method::kGet, "/api/update/check", [updater](http::Request& req) -> http::Step {
    auto query = json::read_query<UpdateCheckQuery>(req.query);
    if (!query) return http::Response::text(400, std::move(query.error().text));
    return handle_check_update(*updater, *query);
  }, http::Placement::kOwnThread);
  // Answered from the header alone: the body, if any, is never read.
  router.add(Method::kPost, "/api/update/apply",
             [updater](http::Request&) -> http::Step { return handle_apply_update(*updater); },
             http::Placement::kOwnThread);
}

}  // namespace zelmor::shell
