// pos-api: the local HTTP/JSON API of the till on 127.0.0.1 (port 3210 unless --port says
// otherwise), over the database at CAJA_DB (or $HOME/brelvane/pos-caja.db). A central node that
// tills on other machines reach listens on another address with --listen ADDRESS:PORT, and
// then says where its sync key is found. SIGTERM, SIGINT or SIGHUP stop it cleanly: no new
// requests, those in flight answered (a few seconds at most), the database closed, exit code 0.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/api_router.h"
#include "api/startup.h"
#include "http/server.h"
#include "platform/stop_request.h"
#include "programs/api_service.h"
#include "programs/port_arg.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "uso: pos-api [--port N | --listen DIRECCIÓN:PUERTO]   (N de 1 a 65535; por "
               "omisión 127.0.0.1:3210)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zelmor::platform::StopRequest stop;  // before any thread starts
  zelmor::app::ListenAddress listen{"127.0.0.1", 3210};
  for (int i = 1; i < argc; ++i) {
    if (std::optional<std::string_view> value = zelmor::app::port_option(argc, argv, i)) {
      std::optional<uint16_t> p = zelmor::app::parse_port(*value);
      if (!p) return usage();
      listen.port = *p;
    } else if (std::optional<std::string_view> value =
                   zelmor::app::option_value("listen", argc, argv, i)) {
      std::optional<zelmor::app::ListenAddress> l = zelmor::app::parse_listen(*value);
      if (!l) return usage();
      listen = std::move(*l);
    } else {
      return usage();
    }
  }

  // Start-up ends here, before any port is bound, when the database cannot be opened or seeded.
  zelmor::api::StartupSettings settings = zelmor::api::StartupSettings::from_env();
  const std::string db_path = settings.db_path;
  auto api = zelmor::app::start_api(std::move(settings), zelmor::api::ServiceOptions::from_env(),
                                    std::cout);
  if (!api) {
    std::fprintf(stderr, "%s\n", api.error().message().c_str());
    return 1;
  }

  zelmor::http::Server server(api->service, {.address = listen.address, .port = listen.port});
  auto bound = server.listen();
  if (!bound) {
    std::fprintf(stderr, "no se pudo abrir %s:%u para el servidor: %s\n", listen.address.c_str(),
                 static_cast<unsigned>(listen.port), bound.error().c_str());
    return 1;
  }
  const bool v6 = listen.address.find(':') != std::string::npos;
  std::cout << "pos-api escuchando en http://" << (v6 ? "[" : "") << listen.address
            << (v6 ? "]" : "") << ":" << *bound << "/ (base de datos: " << db_path << ")"
            << std::endl;
  // Other machines reach this node: say where its key is, never the key itself.
  const bool loopback = listen.address.starts_with("127.") || listen.address == "::1" ||
                        listen.address == "localhost";
  if (!loopback) {
    std::cout << "las cajas necesitan la clave de sincronización de este nodo: la ve un "
                 "administrador en Configuración → Sincronización (o fíjala con POS_SYNC_KEY)"
              << std::endl;
  }
  server.start();
  stop.wait();
  // A sync run would hold its call (and the server's stop) until the central answers.
  api->state->sync_runner->stop();
  server.shutdown(zelmor::http::kStopGrace);
  return 0;  // the server, then the API's state and with it the database, close on the way out
}
