// The API as pos-api serves it, on 127.0.0.1 at the port given (--port N), with the wall clock
// shifted by CLOCK_SKEW_MS milliseconds (ahead when positive): a node whose clock runs ahead
// of or behind the others', for the tests of several live nodes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "api/clock.h"
#include "http/server.h"
#include "programs/api_service.h"
#include "programs/port_arg.h"

int main(int argc, char** argv) {
  const char* skew_text = std::getenv("CLOCK_SKEW_MS");
  const zelmor::api::ClockSkew skew(skew_text != nullptr ? std::atoll(skew_text) : 0);
  uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    auto value = zelmor::app::port_option(argc, argv, i);
    auto p = value ? zelmor::app::parse_port(*value) : std::nullopt;
    if (!p) return 2;
    port = *p;
  }
  zelmor::api::StartupSettings settings = zelmor::api::StartupSettings::from_env();
  auto api = zelmor::app::start_api(std::move(settings), zelmor::api::ServiceOptions::from_env(),
                                    std::cout);
  if (!api) {
    std::fprintf(stderr, "%s\n", api.error().message().c_str());
    return 1;
  }
  zelmor::http::Server server(api->service, {.address = "127.0.0.1", .port = port});
  auto bound = server.listen();
  if (!bound) return 1;
  std::cout << "pos-api escuchando en http://127.0.0.1:" << *bound << "/" << std::endl;
  server.run();
  return 0;
}
