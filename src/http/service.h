// The request pipeline the server runs: the request guard, the shell's routes (no layers),
// then the layers around the routes and the fallback.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/message.h"
#include "http/router.h"

namespace zelmor::http {

// A layer around the routes and the fallback. On the way in, a layer may answer the request
// itself (the layers inside it and the route then do not run); on the way out it may change
// every answer produced inside it.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual std::optional<Response> intercept(const Request& req) const;
  virtual void finish(const Request& req, Response& res) const;
};

// A check of every request before anything else, shell routes included: an answer refuses
// the request.
using Guard = std::function<std::optional<Response>(const Request&)>;

// The text of the 500 answer to a route that threw.
inline constexpr std::string_view kInternalErrorText = "error interno del servidor";

// Assembled once before serving, then only read by the server's threads.
class Service {
 public:
  Service();

  // Routes behind the layers.
  Router& routes() { return routes_; }
  // Routes that get neither layer (the desktop shell's); they take precedence over `routes()`.
  Router& shell_routes() { return shell_routes_; }
  // Serves every request whose path no route has, whatever its method; behind the layers.
  void set_fallback(Endpoint fallback, Placement placement = Placement::kWorker) {
    fallback_ = std::move(fallback);
    fallback_placement_ = placement;
  }
  // Layers are listed inside out: the first one added sits next to the routes.
  void add_layer(std::shared_ptr<const Layer> layer) { layers_.push_back(std::move(layer)); }
  void set_guard(Guard guard) { guard_ = std::move(guard); }

  // The header step of a request: the guard, then the route's own step, wrapped so that the
  // layers see the final answer. The guard, the layers' checks and the routing run at once;
  // a route placed on a pool comes back as an Offload that runs it (so does a route on the
  // I/O threads that finds it must block). Never throws: an exception of the guard, a route
  // or its continuation becomes the 500 answer. Called by the server.
  Step start(Request& req) const;

 private:
  Step run_layered(Request& req) const;
  Step dispatch(const Router& router, bool layered, Request& req) const;
  Step routed(const Endpoint& endpoint, Placement placement, bool layered, Request& req) const;
  Step finished(Step step, bool layered, const Request& req) const;
  void finish_layers(const Request& req, Response& res, size_t from) const;

  Router routes_;
  Router shell_routes_;
  Endpoint fallback_;
  Placement fallback_placement_ = Placement::kWorker;
  std::vector<std::shared_ptr<const Layer>> layers_;
  Guard guard_;
};

}  // namespace zelmor::http
