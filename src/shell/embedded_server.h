// The API served inside the desktop program, on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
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
  // Called once the stop is requested, before the requests in flight are waited for: ends
  // what would keep one waiting (a sync run on its central).
  std::function<void()> stopping = {};
};

// Why the server could not start: its message as written to standard error, and what kind of
// trouble it is, for the advice the window gives.
struct StartFailure {
  enum class Kind {
    kReadOnly,    // the database or its folder cannot be written
    kInUse,       // another program has the database open
    kPortTaken,   // another program listens on the port
    kCannotOpen,  // the database cannot be opened or brought up to date
    kOther,
  };
  Kind kind = Kind::kOther;
  std::string message;

  friend bool operator==(const StartFailure&, const StartFailure&) = default;
};

// Builds the API: opens, migrates and seeds the database at CAJA_DB. The start-up failure
// otherwise.
using ApiFactory = std::function<std::expected<ServedApi, StartFailure>()>;

// Adds the shell's own routes to the router it is given.
using ShellRoutes = std::function<void(http::Router&)>;

// The API with the shell's routes, bound and ready to serve.
struct EmbeddedServer {
  ServedApi api;
  std::unique_ptr<http::Server> server;
  uint16_t port = 0;  // the bound port
};

// Whether to try again what another program holds (the database, the port), after a pause it
// makes: false once the wait is over.
using WaitMore = std::function<bool()>;

// Builds the API, merges the shell's routes after the API's layers (so they get neither CORS
// nor cache-control, yet stay behind the Origin/Host guard) and binds 127.0.0.1:`port` (0:
// any free port). Fails with the start-up failure, or with kPortTaken and "no se pudo abrir el
// puerto local del servidor embebido: <reason>". While `wait_more` says so, a database in use
// is opened again and a taken port bound again, the API built once.
std::expected<EmbeddedServer, StartFailure> open_embedded_server(const ApiFactory& build_api,
                                                                 const ShellRoutes& shell_routes,
                                                                 uint16_t port,
                                                                 const WaitMore& wait_more = {});

// How long the program's first start waits for a database in use or a port taken before it
// says so: the program closed just before (a window closed and opened again) lets go of them
// once its last requests are answered (http::kStopGrace) and its database is closed.
inline constexpr std::chrono::seconds kLetGoWait{6};
inline constexpr std::chrono::milliseconds kLetGoStep{200};

// How the server's start goes, between the server thread and whoever shows its page: starting,
// serving, or failed and waiting to be tried again. Any thread.
class ServerStart {
 public:
  enum class Phase { kStarting, kServing, kFailed };
  // `changed` runs on the server thread after each change to serving or failed (with the
  // failure; an empty one when serving), with no lock of this object held.
  using Listener = std::function<void(Phase, const StartFailure&)>;

  explicit ServerStart(Listener changed = {}) : changed_(std::move(changed)) {}

  // The server thread: the server serves; the start failed.
  void serving();
  void failed(const StartFailure& failure);
  // Asks for another attempt after a failure: true when one was waiting for it.
  bool retry();
  // The server thread, after failed(): true once retry() was called, false once `stop` is
  // requested.
  bool wait_for_retry(const platform::StopRequest& stop);

  Phase phase() const;

 private:
  void tell(Phase phase, const StartFailure& failure) const;

  Listener changed_;
  mutable std::mutex mutex_;
  std::condition_variable retried_;
  Phase phase_ = Phase::kStarting;
};

// The body of the server thread: open_embedded_server (the first start waiting up to
// kLetGoWait for a database in use or a port taken), then serving until `stop` is
// requested, then the clean stop (no new requests, those in flight answered within
// http::kStopGrace) and the database closed. When a start fails, its message goes to `err`,
// `start` hears of it, and the thread waits for a retry (the start again, from the database
// on) or the stop; "no se pudo crear el runtime Boost.Asio: <reason>" when the server's
// threads cannot start ends the thread.
void run_server_thread(const ApiFactory& build_api, const ShellRoutes& shell_routes, uint16_t port,
                       const platform::StopRequest& stop, ServerStart& start, std::ostream& out,
                       std::ostream& err);

}  // namespace zelmor::shell
