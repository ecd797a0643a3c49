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
#include "programs/app_state.h"

namespace {

std::optional<uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

int usage() {
  std::fprintf(stderr, "uso: pos-api [--port N]   (N de 1 a 65535; por omisión 3210)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 3210;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> value;
    if (arg == "--port" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.starts_with("--port=")) {
      value = arg.substr(7);
    } else {
      return usage();
    }
    std::optional<uint16_t> p = parse_port(*value);
    if (!p) return usage();
    port = *p;
  }

  // Start-up ends here, before any port is bound, when the database cannot be opened or seeded.
  zelmor::api::StartupSettings settings = zelmor::api::StartupSettings::from_env();
  const std::string db_path = settings.db_path;
  auto state = zelmor::app::init_state(std::move(settings), std::cout);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().message().c_str());
    return 1;
  }

  zelmor::api::ApiRouter router = zelmor::app::build_router(**state);
  auto service = zelmor::api::build_service(router, zelmor::api::ServiceOptions::from_env());
  zelmor::http::Server server(service, {.address = "127.0.0.1", .port = port});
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
