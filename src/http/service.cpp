// Request dispatch: which router answers, where the layers apply, and the catch-all that keeps
// a throwing route from ever taking the server or the connection down.
#include "http/service.h"

#include <exception>
#include <utility>

namespace zelmor::http {

std::optional<Response> Layer::intercept(const Request&) const { return std::nullopt; }

void Layer::finish(const Request&, Response&) const {}

namespace {

Response internal_error() { return Response::text(500, std::string(kInternalErrorText)); }

// Runs a route step; a thrown exception becomes the 500 answer.
Step call_endpoint(const Endpoint& endpoint, Request& req) {
  try {
    return endpoint(req);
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

Step dispatch(const Router& router, const Endpoint* fallback, Request& req) {
  Router::Match m = router.match(req);
  if (m.endpoint != nullptr) return call_endpoint(*m.endpoint, req);
  if (m.path_found) {
    Response res = Response::empty(405);
    res.headers.add("allow", m.allow);
    return res;
  }
  if (fallback != nullptr && *fallback) return call_endpoint(*fallback, req);
  return Response::empty(404);
}

}  // namespace

Service::Service() = default;

void Service::finish_layers(const Request& req, Response& res, size_t from) const {
  for (size_t i = 0; i < from && i < layers_.size(); ++i) layers_[i]->finish(req, res);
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
  Step step = dispatch(routes_, &fallback_, req);
  if (auto* res = std::get_if<Response>(&step)) {
    finish_layers(req, *res, layers_.size());
    return step;
  }
  ReadBody& rb = std::get<ReadBody>(step);
  Continuation inner = std::move(rb.next);
  rb.next = [this, inner = std::move(inner)](Request& r) {
    Response res = call_continuation(inner, r);
    finish_layers(r, res, layers_.size());
    return res;
  };
  return step;
}

Step Service::start(Request& req) const {
  if (guard_) {
    try {
      if (std::optional<Response> refused = guard_(req)) return std::move(*refused);
    } catch (...) {
      return internal_error();
    }
  }
  if (shell_routes_.has_path(req.path)) {
    Step step = dispatch(shell_routes_, nullptr, req);
    if (auto* rb = std::get_if<ReadBody>(&step)) {
      rb->next = [inner = std::move(rb->next)](Request& r) { return call_continuation(inner, r); };
    }
    return step;
  }
  return run_layered(req);
}

}  // namespace zelmor::http
