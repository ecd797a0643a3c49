// The server thread. Nothing restarts it: when it ends, the window stays open on a page that
// cannot load, and the message on standard error says why.
#include "shell/embedded_server.h"

#include <system_error>
#include <utility>

#include "base/env.h"
#include "shell/shell.h"

namespace zelmor::shell {

std::expected<EmbeddedServer, std::string> open_embedded_server(const ApiFactory& build_api,
                                                                const ShellRoutes& shell_routes,
                                                                uint16_t port) {
  std::expected<ServedApi, std::string> api = build_api();
  if (!api) return std::unexpected(std::move(api.error()));
  if (shell_routes) shell_routes(api->service->shell_routes());

  auto server = std::make_unique<http::Server>(
      api->service, http::ServerOptions{.address = std::string(kListenAddress), .port = port});
  std::expected<uint16_t, std::string> bound = server->listen();
  if (!bound) {
    return std::unexpected("no se pudo abrir el puerto local del servidor embebido: " +
                           bound.error());
  }
  return EmbeddedServer{.api = std::move(*api), .server = std::move(server), .port = *bound};
}

void run_server_thread(const ApiFactory& build_api, const ShellRoutes& shell_routes, uint16_t port,
                       const platform::StopRequest& stop, std::ostream& out, std::ostream& err) {
  std::expected<EmbeddedServer, std::string> opened =
      open_embedded_server(build_api, shell_routes, port);
  if (!opened) {
    err << opened.error() << std::endl;
    return;
  }
  out << "zelmor-pos escuchando en " << page_url(opened->port)
      << " (base de datos: " << base::env_text("CAJA_DB").value_or("") << ")" << std::endl;
  try {
    opened->server->start();
  } catch (const std::system_error& e) {
    err << "no se pudo crear el runtime Boost.Asio: " << e.what() << std::endl;
    return;
  }
  stop.wait();
  opened->server->shutdown(http::kStopGrace);
  // `opened` goes here: the server first, then the API's state with its database.
}

}  // namespace zelmor::shell
