// The server thread. When it cannot start, the window says why on a page of the program's own
// and may ask for another attempt; the message on standard error says the same.
#include "shell/embedded_server.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "base/env.h"
#include "shell/shell.h"

namespace zelmor::shell {

std::expected<EmbeddedServer, StartFailure> open_embedded_server(const ApiFactory& build_api,
                                                                 const ShellRoutes& shell_routes,
                                                                 uint16_t port,
                                                                 const WaitMore& wait_more) {
  std::expected<ServedApi, StartFailure> api = build_api();
  while (!api && api.error().kind == StartFailure::Kind::kInUse && wait_more && wait_more()) {
    api = build_api();
  }
  if (!api) return std::unexpected(std::move(api.error()));
  if (shell_routes) shell_routes(api->service->shell_routes());

  auto server = std::make_unique<http::Server>(
      api->service, http::ServerOptions{.address = std::string(kListenAddress), .port = port});
  std::expected<uint16_t, std::string> bound = server->listen();
  while (!bound && wait_more && wait_more()) bound = server->listen();
  if (!bound) {
    return std::unexpected(
        StartFailure{StartFailure::Kind::kPortTaken,
                     "no se pudo abrir el puerto local del servidor embebido: " + bound.error()});
  }
  return EmbeddedServer{.api = std::move(*api), .server = std::move(server), .port = *bound};
}

void ServerStart::tell(Phase phase, const StartFailure& failure) const {
  if (changed_) changed_(phase, failure);
}

void ServerStart::serving() {
  {
    std::scoped_lock lock(mutex_);
    phase_ = Phase::kServing;
  }
  tell(Phase::kServing, {});
}

void ServerStart::failed(const StartFailure& failure) {
  {
    std::scoped_lock lock(mutex_);
    phase_ = Phase::kFailed;
  }
  tell(Phase::kFailed, failure);
}

bool ServerStart::retry() {
  {
    std::scoped_lock lock(mutex_);
    if (phase_ != Phase::kFailed) return false;
    phase_ = Phase::kStarting;
  }
  retried_.notify_all();
  return true;
}

bool ServerStart::wait_for_retry(const platform::StopRequest& stop) {
  std::unique_lock lock(mutex_);
  // The stop has a wait of its own: it is looked at between short waits here.
  while (phase_ == Phase::kFailed) {
    if (stop.requested()) return false;
    retried_.wait_for(lock, std::chrono::milliseconds(100));
  }
  return !stop.requested();
}

ServerStart::Phase ServerStart::phase() const {
  std::scoped_lock lock(mutex_);
  return phase_;
}

void run_server_thread(const ApiFactory& build_api, const ShellRoutes& shell_routes, uint16_t port,
                       const platform::StopRequest& stop, ServerStart& start, std::ostream& out,
                       std::ostream& err) {
  // Only the first start waits: "Reintentar" asks for one attempt, now.
  const auto give_up = std::chrono::steady_clock::now() + kLetGoWait;
  WaitMore wait_more = [&stop, give_up] {
    return std::chrono::steady_clock::now() < give_up && !stop.wait_for(kLetGoStep);
  };
  std::expected<EmbeddedServer, StartFailure> opened;
  for (;;) {
    opened = open_embedded_server(build_api, shell_routes, port, wait_more);
    wait_more = nullptr;
    if (opened) break;
    err << opened.error().message << std::endl;
    start.failed(opened.error());
    if (!start.wait_for_retry(stop)) return;
  }
  out << "zelmor-pos escuchando en " << page_url(opened->port)
      << " (base de datos: " << base::env_text("CAJA_DB").value_or("") << ")" << std::endl;
  try {
    opened->server->start();
  } catch (const std::system_error& e) {
    err << "no se pudo crear el runtime Boost.Asio: " << e.what() << std::endl;
    return;
  }
  start.serving();
  stop.wait();
  if (opened->api.stopping) opened->api.stopping();
  opened->server->shutdown(http::kStopGrace);
  // `opened` goes here: the server first, then the API's state with its database.
}

}  // namespace zelmor::shell
