// An update server for tests, on 127.0.0.1 and a free port: each path answers what the test
// set for it (status, headers, body, and a delay before answering), every request is logged
// with the time it arrived, and stop() makes the port refuse connections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "http/server.h"
#include "http/service.h"

namespace zelmor::testing {

struct CannedAnswer {
  uint16_t status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};
};

class UpdateServer {
 public:
  using Clock = std::chrono::steady_clock;

  UpdateServer() : shared_(std::make_shared<Shared>()) {
    auto service = std::make_shared<http::Service>();
    service->set_fallback(
        [shared = shared_](http::Request& req) -> http::Step { return shared->answer(req); });
    server_ = std::make_unique<http::Server>(service, http::ServerOptions{.threads = 4});
    auto bound = server_->listen();
    if (!bound) throw std::runtime_error(bound.error());
    port_ = *bound;
    server_->start();
  }
  ~UpdateServer() { stop(); }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // What GET `path` answers from now on; a path never set answers 404.
  void set(const std::string& path, CannedAnswer answer) {
    std::scoped_lock lock(shared_->mutex);
    shared_->answers[path] = std::move(answer);
  }

  // "http://127.0.0.1:<port>", and the address of `path` on it.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }
  uint16_t port() const { return port_; }

  // The paths asked for so far, in order, and when each request arrived.
  std::vector<std::string> requests() const {
    std::scoped_lock lock(shared_->mutex);
    std::vector<std::string> paths;
    for (const auto& [path, at] : shared_->log) paths.push_back(path);
    return paths;
  }
  std::vector<Clock::time_point> arrivals(const std::string& path) const {
    std::scoped_lock lock(shared_->mutex);
    std::vector<Clock::time_point> times;
    for (const auto& [p, at] : shared_->log) {
      if (p == path) times.push_back(at);
    }
    return times;
  }
  size_t count(const std::string& path) const { return arrivals(path).size(); }

  // Ends every delayed answer at once and closes the port.
  void stop() {
    {
      std::scoped_lock lock(shared_->mutex);
      shared_->stopping = true;
    }
    shared_->wake.notify_all();
    // Server::stop leaves the socket listening; only its destruction closes the port.
    server_.reset();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<std::string, CannedAnswer> answers;
    std::vector<std::pair<std::string, Clock::time_point>> log;

    http::Response answer(const http::Request& req) {
      std::unique_lock lock(mutex);
      log.emplace_back(req.path, Clock::now());
      auto found = answers.find(req.path);
      if (found == answers.end()) return http::Response::text(404, "no existe");
      CannedAnswer canned = found->second;
      wake.wait_for(lock, canned.delay, [this] { return stopping; });
      http::Response res = http::Response::empty(canned.status);
      for (auto& [name, value] : canned.headers) res.headers.add(name, value);
      res.body = std::move(canned.body);
      return res;
    }
  };

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
};

}  // namespace zelmor::testing
