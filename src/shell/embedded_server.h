// The API served inside the desktop program, on a thread of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "http/router.h"
#include "http/server.h"
#include "http/service.h"
#include "platform/stop_request.h"

namespace zelmor::shell {

// The API's whole service (routes, fallback, layers, guard) and whatever its routes need
// kept alive for as long as it serves.
struct ServedApi {
  std::shared_ptr<http::Service> service;
  std::shared_ptr<const void> state;
};

// Builds the API: opens, migrates and seeds the database at CAJA_DB. The start-up failure's
// message otherwise.
using ApiFactory = std::function<std::expected<ServedApi, std::string>()>;

// Adds the shell's own routes to the router it is given.
using ShellRoutes = std::function<void(http::Router&)>;

// The API with the shell's routes, bound and ready to serve.
struct EmbeddedServer {
  ServedApi api;
  std::unique_ptr<http::Server> server;
  uint16_t port = 0;  // the bound port
};

// Builds the API, merges the shell's routes after the API's layers (so they get neither CORS
// nor cache-control, yet stay behind the Origin/Host guard) and binds 127.0.0.1:`port` (0:
// any free port). Fails with the start-up failure's message, or with "no se pudo abrir el
// puerto local del servidor embebido: <reason>".
std::expected<EmbeddedServer, std::string> open_embedded_server(const ApiFactory& build_api,
                                                                const ShellRoutes& shell_routes,
                                                                uint16_t port);

// The body of the server thread: open_embedded_server, then serving until `stop` is
// requested, then the clean stop (no new requests, those in flight answered within
// http::kStopGrace) and the database closed. Returns early when a step failed, after writing
// its message to `err`; "no se pudo crear el runtime Boost.Asio: <reason>" when the server's
// threads cannot start.
void run_server_thread(const ApiFactory& build_api, const ShellRoutes& shell_routes, uint16_t port,
                       const platform::StopRequest& stop, std::ostream& out, std::ostream& err);

}  // namespace zelmor::shell
