// Window control. The answers are assembled key by key, keys in byte order ("fullscreen"
// before "ok").
#include "shell/window_routes.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

namespace zelmor::shell {

namespace {

http::Response ok_answer(bool ok) {
  return http::Response::json(200, ok ? R"({"ok":true})" : R"({"ok":false})");
}

}  // namespace

http::Response handle_minimize_window(platform::WindowHost& host) {
  if (!host.has_window()) return ok_answer(false);
  return ok_answer(host.minimize());
}

http::Response handle_toggle_fullscreen(platform::WindowHost& host) {
  if (!host.has_window()) return ok_answer(false);
  bool target = !host.is_fullscreen(kFullscreenQueryTimeout).value_or(false);
  bool delivered = host.set_fullscreen(target);
  return http::Response::json(200, std::string(R"({"fullscreen":)") + (target ? "true" : "false") +
                                       R"(,"ok":)" + (delivered ? "true" : "false") + "}");
}

http::Response handle_close_window(const ExitAfterDelay& exit_after_delay) {
  try {
    exit_after_delay(kCloseDelay);
  } catch (const std::exception& e) {
    // The request fails (the service answers 500); the process keeps running.
    std::fprintf(stderr, "%s\n", e.what());
    throw;
  }
  return ok_answer(true);
}

void build_window_routes(http::Router& router, std::shared_ptr<platform::WindowHost> host,
                         ExitAfterDelay exit_after_delay) {
  using http::Method;
  // Each route answers from the header alone: the body, if any, is never read.
  router.add(Method::kPost, "/api/window/minimize",
             [host](http::Request&) -> http::Step { return handle_minimize_window(*host); });
  // The question waits for the window's thread (up to kFullscreenQueryTimeout).
  router.add(
      Method::kPost, "/api/window/fullscreen",
      [host](http::Request&) -> http::Step { return handle_toggle_fullscreen(*host); },
      http::Placement::kOwnThread);
  router.add(Method::kPost, "/api/window/close",
             [exit = std::move(exit_after_delay)](http::Request&) -> http::Step {
               return handle_close_window(exit);
             });
}

}  // namespace zelmor::shell
