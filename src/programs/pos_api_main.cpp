// pos-api: the local HTTP/JSON API of the till on 127.0.0.1 (port 3210 unless --port says
// otherwise), over the database at CAJA_DB (or $HOME/brelvane/pos-caja.db).
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/api_router.h"
#include "api/startup.h"
#include "http/server.h"
#include "programs/api_service.h"
#include "programs/port_arg.h"

namespace {

int usage() {
  std::fprintf(stderr, "uso: pos-api [--port N]   (N de 1 a 65535; por omisión 3210)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 3210;
  for (int i = 1; i < argc; ++i) {
    std::optional<std::string_view> value = zelmor::app::port_option(argc, argv, i);
    if (!value) return usage();
    std::optional<uint16_t> p = zelmor::app::parse_port(*value);
    if (!p) return usage();
    port = *p;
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

  zelmor::http::Server server(api->service, {.address = "127.0.0.1", .port = port});
  auto bound = server.listen();
  if (!bound) {
    std::fprintf(stderr, "no se pudo abrir el puerto local del servidor embebido: %s\n",
                 bound.error().c_str());
    return 1;
  }
  std::cout << "pos-api escuchando en http://127.0.0.1:" << *bound
            << "/ (base de datos: " << db_path << ")" << std::endl;
  server.run();
  return 0;
}
