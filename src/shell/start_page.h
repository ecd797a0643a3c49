// The page of the program's own that the window shows when its server could not start (or its
// page could not be loaded), in place of the web view's error page: what failed and what to do,
// in Spanish, the message written to standard error, and the buttons "Reintentar" and "Cerrar".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/embedded_server.h"

namespace zelmor::shell {

// The names of the window's message handlers the page's buttons post to.
inline constexpr std::string_view kRetryHandler = "zelmorRetry";
inline constexpr std::string_view kCloseHandler = "zelmorClose";

// The page for a server that could not start on `port`: a heading, the advice for the
// failure's kind, the failure's message as "Detalle", and the two buttons. Every text from the
// failure is escaped.
std::string start_failure_page(const StartFailure& failure, uint16_t port);

// The page for a page that could not be loaded although the server serves.
std::string page_load_failure_page();

}  // namespace zelmor::shell
