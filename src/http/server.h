// The HTTP/1.1 server: one io_context run by one I/O thread per core the process may use, one
// coroutine per connection, and a small pool of worker threads for the routes that may block.
// Per request it reads the header, lets the service decide, runs the route where the service
// places it, reads the body only when the route asks for it, and keeps the connection alive
// where it can.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http/service.h"

namespace zelmor::http {

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port (see Server::port)
  // I/O threads; 0: POS_IO_THREADS when it is a positive number, else allowed_cores().
  unsigned threads = 0;
  // Worker threads for the routes placed on them; 0: POS_WORKER_THREADS when it is a positive
  // number, else kDefaultWorkers.
  unsigned workers = 0;
  // Threads of the check lane (Placement::kCheckLane); 0: kDefaultLaneThreads.
  unsigned lane_threads = 0;
  // Threads of the write lane (Placement::kWriteLane); 0: kDefaultWriterThreads.
  unsigned writer_threads = 0;
  std::chrono::seconds idle_timeout{60};  // a connection waiting this long for a request closes
};

// Workers by default: the database serialises its users, so a few threads keep it busy; four
// leave room beside a route waiting on a printer or the network.
inline constexpr unsigned kDefaultWorkers = 4;

// Write-lane threads by default: as many as the workers. One writer holds the database at a
// time; the others read their bodies and write their answers meanwhile.
inline constexpr unsigned kDefaultWriterThreads = kDefaultWorkers;

// Check-lane threads by default: as many as the PIN checks that may run at once
// (api/verify_slots.h), so a sign-in that reaches its thread finds a check slot free.
inline constexpr unsigned kDefaultLaneThreads = 2;

// Wait-lane threads (Placement::kWaitLane): one call waits on the other machine while a second
// one that joins it waits for its answer.
inline constexpr unsigned kWaitLaneThreads = 2;

// The number of cores this process may run on (its affinity mask), at least 1.
unsigned allowed_cores();

// The answer to a request that arrives while the server is stopping.
inline constexpr std::string_view kStoppingText = "el servidor se está deteniendo";
// How long a stopping program lets its requests in flight finish: a write takes milliseconds,
// and whoever stops the program (the window's close, the system's shutdown) will not wait long.
inline constexpr std::chrono::seconds kStopGrace{3};

class Server {
 public:
  Server(std::shared_ptr<const Service> service, ServerOptions options);
  ~Server();  // stops and joins the threads
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; returns the bound port, or the system's error text. Raises the soft
  // open-file limit of the process to its hard limit.
  std::expected<uint16_t, std::string> listen();

  // Starts the worker threads and returns; requires a successful listen().
  void start();
  // Starts the worker threads and blocks until stop() is called from elsewhere.
  void run();
  // Stops serving; open connections are dropped. Safe to call more than once.
  void stop();
  // Stops accepting connections and closes those waiting for a request; a request that
  // arrives from now on is answered 503 kStoppingText and its connection closed. The requests
  // in flight get at most `grace` to be answered; then stop(). Call from a thread that is not
  // one of the server's, and not while another thread destroys the server.
  void shutdown(std::chrono::milliseconds grace);

  uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelmor::http
