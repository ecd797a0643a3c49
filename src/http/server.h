// The HTTP/1.1 server: one io_context run by one thread per core (at least four), one coroutine per
// connection. Per request it reads the header, lets the service decide, reads the body only
// when the route asks for it, and keeps the connection alive where it can.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "http/service.h"

namespace zelmor::http {

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;                      // 0: any free port (see Server::port)
  unsigned threads = 0;                   // 0: one per core, at least four
  std::chrono::seconds idle_timeout{60};  // a connection waiting this long for a request closes
};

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

  uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelmor::http
