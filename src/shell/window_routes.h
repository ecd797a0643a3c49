// The window control routes the till page's own minimize, fullscreen and close buttons call.
// They sit among the shell's routes: outside the API's layers (no CORS, no cache-control) and
// without a session, but behind the service's Origin/Host guard, so a page of another site
// cannot close the till with a cross-site POST. Each answers 200 with JSON and reads no body.
//
//   POST /api/window/minimize    {"ok":true} when handed to the window, else {"ok":false}
//   POST /api/window/fullscreen  {"fullscreen":<target>,"ok":<delivered>}, or {"ok":false}
//                                alone without a window
//   POST /api/window/close       {"ok":true}; the process ends with code 0 300 ms later
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "http/message.h"
#include "http/router.h"
#include "platform/window_host.h"

namespace zelmor::shell {

inline constexpr std::chrono::milliseconds kCloseDelay{300};
// How long the fullscreen route waits for the window's thread to say what state it is in.
inline constexpr std::chrono::milliseconds kFullscreenQueryTimeout{2000};

// Ends the process after the delay, from a thread of its own (the program's clean stop, or
// platform::exit_after_delay);
// throws when that thread cannot be started.
using ExitAfterDelay = std::function<void(std::chrono::milliseconds)>;

http::Response handle_minimize_window(platform::WindowHost& host);
// Asks for the opposite of the window's state (fullscreen when the question failed).
http::Response handle_toggle_fullscreen(platform::WindowHost& host);
// Throws, after writing the reason to standard error, when the exit cannot be arranged.
http::Response handle_close_window(const ExitAfterDelay& exit_after_delay);

// Adds the three POST routes to `router`, in the order above.
void build_window_routes(http::Router& router, std::shared_ptr<platform::WindowHost> host,
                         ExitAfterDelay exit_after_delay);

}  // namespace zelmor::shell
