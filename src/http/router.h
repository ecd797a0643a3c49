// Method-and-path routing with ":name" segment parameters, and the two-step route contract:
// a route decides on the request's header alone, and asks for the body only when it needs it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "http/message.h"

namespace zelmor::http {

// The answer of a route once the server has read the body (or failed to: see
// Request::body_state, which the continuation must look at first).
using Continuation = std::function<Response(Request&)>;

// Asks the server to read the body, at most `limit` bytes, and then call `next`.
struct ReadBody {
  Continuation next;
  size_t limit = kBodyLimit;
};

struct Offload;

// What a route makes of a request whose header is in: an answer, a body to read first, or
// (from the service) work that may block and so runs on a worker thread.
using Step = std::variant<Response, ReadBody, Offload>;

// The thread pools of the server an offloaded route may run on.
enum class Pool { kWorkers, kCheckLane, kWriteLane, kWaitLane };

// Asks the server to run `run` on a thread of `pool` (or, when `own_thread`, on a thread of
// its own) and carry on with the step it gives (an answer or a body to read); the
// continuation of such a body runs the same way, in the same hand-off when the body has
// already arrived. The service makes these for the routes placed on a pool. A route placed on
// the I/O threads hands one back itself when it finds that it must block after all (what it
// needs is not in memory): the rest of its work then runs on the pool, like any offloaded
// route's. A step run on a pool never gives one.
struct Offload {
  std::function<Step(Request&)> run;
  bool own_thread = false;
  Pool pool = Pool::kWorkers;
};

// A route. Exceptions it throws are answered 500 by the service.
using Endpoint = std::function<Step(Request&)>;

// Where a route runs. Worker threads may block on the database; the I/O threads must not, as
// every connection waits on them: only routes that answer from memory at once (health, a
// cached configuration, embedded page files, a session's own user) run there, and such a
// route that would have to block hands back an Offload instead of answering. A route that waits on something
// outside this process for seconds (a printer, another server) gets a thread of its own for
// each call, so that it never holds a worker a sale is waiting for.
// The wait lane is a couple of threads of its own for a route that waits on another machine
// and may be called in bursts (the node's own sync run): a burst queues there without a
// thread per call, where a thread of its own per call would grow without bound.
// The check lane is a couple of threads of its own for slow, CPU-bound checks (PIN hashes): a
// burst of them queues there, each connection waiting without holding a thread, and never
// takes every worker away from the other routes.
// The write lane holds the routes that write: the database takes one writer at a time, so a
// burst of writes queues there (a few threads waiting on the database, the rest without a
// thread) and the workers stay free for reads, which a session check or a kept answer serves
// without the database.
enum class Placement { kWorker, kIoThread, kOwnThread, kCheckLane, kWriteLane, kWaitLane };

// Path patterns are "/"-separated segments; a segment ":name" matches any one non-empty
// segment and hands it over (not decoded) as parameter `name`. A literal segment wins over a
// parameter at the same place. Built once, then only read (safe from many threads).
class Router {
 public:
  // Registers `endpoint` for `method` on `pattern`. A GET route also serves HEAD unless HEAD
  // is registered itself. Throws std::logic_error for a method already registered there.
  void add(Method method, std::string_view pattern, Endpoint endpoint,
           Placement placement = Placement::kWorker);

  struct Match {
    const Endpoint* endpoint = nullptr;        // the route for the method, if any
    Placement placement = Placement::kWorker;  // the matched route's
    bool path_found = false;                   // some route has this path
    std::string allow;                         // the path's methods ("GET,HEAD,POST") when found
  };

  // Finds the route for the request's method and path; on success fills `req.params`.
  Match match(Request& req) const;

  // True when some registered pattern matches `path` (any method).
  bool has_path(std::string_view path) const;

  // True when `pattern` was registered (as written).
  bool has_pattern(std::string_view pattern) const;

 private:
  struct MethodRoute {
    Method method;
    Endpoint endpoint;
    Placement placement;
  };
  struct PathEntry {
    std::string pattern;
    std::vector<std::string> segments;
    std::vector<MethodRoute> methods;
    std::string allow;
  };

  const PathEntry* find(std::string_view path,
                        std::vector<std::pair<std::string, std::string>>* params) const;

  // Looks up a std::string key by std::string_view without building a string.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::vector<std::unique_ptr<PathEntry>> entries_;
  std::unordered_map<std::string, const PathEntry*, TextHash, std::equal_to<>> static_paths_;
  std::vector<const PathEntry*> param_paths_;
};

}  // namespace zelmor::http
