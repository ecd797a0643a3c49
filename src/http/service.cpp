// Request dispatch: which router answers, where the layers apply, which thread runs a route,
// and the catch-all that keeps a throwing route from ever taking the server or the connection
// down.
#include "http/service.h"

#include <exception>
#include <utility>

namespace zelmor::http {

std::optional<Response> Layer::intercept(const Request&) const { return std::nullopt; }

void Layer::finish(const Request&, Response&) const {}

namespace {

Response internal_error() { return Response::text(500, std::string(kInternalErrorText)); }

// Runs a route step; a thrown exception becomes the 500 answer.
template <typename F>
Step call_step(const F& f, Request& req) {
  try {
    return f(req);
  } catch (...) {
    return internal_error();
  }
}

Response call_continuation(const Continuation& next, Request& req) {
  try {
    return next(req);
  } catch (...) {
    return internal_error();
  }
}

}  // namespace

Service::Service() = default;

void Service::finish_layers(const Request& req, Response& res, size_t from) const {
  for (size_t i = 0; i < from && i < layers_.size(); ++i) layers_[i]->finish(req, res);
}

// Wraps what a route gave so that the layers (when `layered`) see the final answer, however
// many steps it takes to come, and an exception in a later step is still the 500 answer.
Step Service::finished(Step step, bool layered, const Request& req) const {
  if (auto* res = std::get_if<Response>(&step)) {
    if (layered) finish_layers(req, *res, layers_.size());
    return step;
  }
  if (auto* rb = std::get_if<ReadBody>(&step)) {
    rb->next = [this, layered, inner = std::move(rb->next)](Request& r) {
      Response res = call_continuation(inner, r);
      if (layered) finish_layers(r, res, layers_.size());
      return res;
    };
    return step;
  }
  Offload& off = std::get<Offload>(step);
  off.run = [this, layered, inner = std::move(off.run)](Request& r) {
    return finished(call_step(inner, r), layered, r);
  };
  return step;
}

Step Service::routed(const Endpoint& endpoint, Placement placement, bool layered,
                     Request& req) const {
  if (placement == Placement::kIoThread) {
    return finished(call_step(endpoint, req), layered, req);
  }
  const Endpoint* route = &endpoint;  // routers are built once and outlive every request
  const Pool pool = placement == Placement::kCheckLane   ? Pool::kCheckLane
                    : placement == Placement::kWriteLane ? Pool::kWriteLane
                    : placement == Placement::kWaitLane  ? Pool::kWaitLane
                                                         : Pool::kWorkers;
  return Offload{
      [this, route, layered](Request& r) { return finished(call_step(*route, r), layered, r); },
      placement == Placement::kOwnThread, pool};
}

Step Service::dispatch(const Router& router, bool layered, Request& req) const {
  Router::Match m = router.match(req);
  if (m.endpoint != nullptr) return routed(*m.endpoint, m.placement, layered, req);
  Response res;
  if (m.path_found) {
    res = Response::empty(405);
    res.headers.add("allow", m.allow);
  } else if (layered && fallback_) {
    return routed(fallback_, fallback_placement_, layered, req);
  } else {
    res = Response::empty(404);
  }
  return finished(std::move(res), layered, req);
}

Step Service::run_layered(Request& req) const {
  // The outermost layer (last added) sees the request first.
  for (size_t i = layers_.size(); i-- > 0;) {
    if (std::optional<Response> early = layers_[i]->intercept(req)) {
      // Only the layers outside the one that answered see its answer.
      for (size_t j = i + 1; j < layers_.size(); ++j) layers_[j]->finish(req, *early);
      return std::move(*early);
    }
  }
  return dispatch(routes_, true, req);
}

Step Service::start(Request& req) const {
  if (guard_) {
    try {
      if (std::optional<Response> refused = guard_(req)) return std::move(*refused);
    } catch (...) {
      return internal_error();
    }
  }
  if (shell_routes_.has_path(req.path)) return dispatch(shell_routes_, false, req);
  return run_layered(req);
}

}  // namespace zelmor::http
