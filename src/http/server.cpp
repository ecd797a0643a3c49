// The only translation unit with Asio and Beast in it, so the heavy templates compile once.
//
// Per connection, one coroutine on its own strand loops: read a header (the body stays in the
// socket), ask the service, and then either read the body (answering "100 Continue" first
// when the client waits for it, refusing a Content-Length above the route's limit before
// reading a byte, and letting the parser's limit stop a chunked body), or leave it unread.
// A small body that came with its header is not read apart: it goes with the route to the
// thread the route runs on, which then runs the continuation too, so a write on a pool costs
// one hand-off rather than two. That thread also sends the answer, as far as the socket takes
// it at once, when nothing of the request is left unread: the client is answered without
// waiting for the connection's strand, which finishes the sending and reads the next request.
// An unread body is drained when it is small, so the connection can be reused; otherwise the
// answer carries "connection: close" and the socket is shut down gracefully, reading what the
// client still sends for a moment so that it sees the answer instead of a reset. Idle and
// stalled connections are closed by a sweeper that checks each connection's deadline once a
// second.
//
// Framing (RFC 9112): empty lines before a request line are passed over; a request whose
// transfer codings do not end in "chunked", or that has more than one Host field (or, in
// HTTP/1.1, none), is answered 400 and the connection closed, so that bytes another reader
// of the header would take for a body are never run as a request of their own. A chunked
// HTTP/1.0 request closes the connection after its answer.
//
// Stopping: shutdown() stops accepting, closes the connections waiting for a request, answers
// 503 to a request that comes after it began, and lets the requests in flight finish (for a
// bounded time) before the threads stop.
//
// Descriptors: the soft open-file limit is raised to the hard one when the server listens;
// when accepting still runs out of descriptors, connections waiting between requests are
// closed (kept-alive ones first) instead of leaving new requests queued until they time out.
// The listening socket and every accepted one are close-on-exec from the moment they exist,
// so no program this process starts inherits the port or a connection.
#include "http/server.h"

#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace zelmor::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);

// Unread bodies up to this size are read and dropped to keep the connection.
constexpr uint64_t kDrainLimit = 64 * 1024;
// After the last answer, what the client still sends is read for at most this long.
constexpr auto kLingerTime = std::chrono::milliseconds(2000);
constexpr size_t kLingerBytes = 4u << 20;
constexpr uint32_t kHeaderLimit = 16 * 1024;
// A body is read in pieces of at least this size: the parser reads no more than the buffer has
// room for, and a fresh buffer's room is 512 bytes.
constexpr size_t kBodyReadBuffer = 64 * 1024;
// A fresh connection is only closed to free descriptors once it has waited this long for its
// first byte: one accepted a moment ago usually has its request on the way, unread yet.
constexpr int64_t kFreshGraceMs = 1000;

Request to_request(const bhttp::request_parser<bhttp::empty_body>::value_type& msg, uint16_t port) {
  Request req;
  req.method_text = std::string(msg.method_string());
  req.method = parse_method(req.method_text);
  req.target = std::string(msg.target());
  std::string_view target = req.target;
  // Absolute form ("http://host/path?q"): scheme and authority are dropped.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t end = target.find_first_of("/?", target.find("//") + 2);
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
  }
  size_t q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (req.path.empty()) req.path = "/";
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  for (const auto& f : msg) {
    req.headers.add(std::string(f.name_string()), std::string(f.value()));
  }
  req.local_port = port;
  return req;
}

// The caller's address as text ("" when the socket cannot tell); an IPv4 caller reaching an
// IPv6 listener reads as its IPv4 address.
std::string remote_address_of(const tcp::socket& socket) {
  beast::error_code ec;
  const tcp::endpoint ep = socket.remote_endpoint(ec);
  if (ec) return "";
  net::ip::address address = ep.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

bool status_has_body(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// The message refers to the answer's bytes (its own text or a shared one), so `res` must
// outlive the write.
using OutMessage = bhttp::response<bhttp::span_body<const char>>;
OutMessage to_message(const Response& res, unsigned version, bool head, bool keep_alive) {
  OutMessage out;
  out.version(version);
  out.result(res.status);
  for (const auto& [name, value] : res.headers.fields()) out.insert(name, value);
  if (status_has_body(res.status)) {
    const std::string_view bytes = res.body_bytes();
    if (!head) out.body() = {bytes.data(), bytes.size()};
    out.content_length(bytes.size());
  }
  out.keep_alive(keep_alive);
  return out;
}

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One accepted connection. Its deadline is a plain atomic that the connection moves forward
// at every step and the server's sweeper compares once a second: arming a reactor timer for
// every read and write costs more than the rest of a small request. `idle_since` is set while
// the connection waits for the first byte of a request (0 otherwise); `served` counts its
// answers, telling a kept-alive connection from a fresh one.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::atomic<int64_t> deadline{std::numeric_limits<int64_t>::max()};
  std::atomic<int64_t> idle_since{0};
  std::atomic<uint64_t> served{0};

  void expires_after(std::chrono::milliseconds d) {
    deadline.store(steady_ms() + d.count(), std::memory_order_relaxed);
  }
  void expires_never() {
    deadline.store(std::numeric_limits<int64_t>::max(), std::memory_order_relaxed);
  }
};

// The connections being served, for the sweeper.
class ConnectionSet {
 public:
  void add(const std::shared_ptr<Connection>& c) {
    std::scoped_lock lock(mutex_);
    live_.insert(c);
  }
  void remove(const std::shared_ptr<Connection>& c) {
    std::scoped_lock lock(mutex_);
    live_.erase(c);
  }
  // Closes, on each one's own strand, every connection whose deadline has passed.
  void sweep() {
    std::vector<std::shared_ptr<Connection>> expired;
    int64_t now = steady_ms();
    {
      std::scoped_lock lock(mutex_);
      for (const auto& c : live_) {
        if (c->deadline.load(std::memory_order_relaxed) < now) expired.push_back(c);
      }
    }
    for (auto& c : expired) close_soon(c);
  }

  // Frees descriptors when accepting ran out of them: closes every connection kept alive
  // between requests or, when there is none, the quarter (at least one) of the fresh ones that
  // have waited longest for their first request, at least kFreshGraceMs. Connections inside a
  // request are left alone. Returns how many it closes.
  size_t close_idle() {
    std::vector<std::shared_ptr<Connection>> kept;
    std::vector<std::shared_ptr<Connection>> fresh;
    const int64_t now = steady_ms();
    {
      std::scoped_lock lock(mutex_);
      for (const auto& c : live_) {
        const int64_t since = c->idle_since.load(std::memory_order_relaxed);
        if (since == 0) continue;
        if (c->served.load(std::memory_order_relaxed) > 0) {
          kept.push_back(c);
        } else if (now - since >= kFreshGraceMs) {
          fresh.push_back(c);
        }
      }
    }
    if (kept.empty() && !fresh.empty()) {
      std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) {
        return a->idle_since.load(std::memory_order_relaxed) <
               b->idle_since.load(std::memory_order_relaxed);
      });
      fresh.resize(std::max<size_t>(1, fresh.size() / 4));
      kept = std::move(fresh);
    }
    for (auto& c : kept) close_soon(c);
    return kept.size();
  }

 private:
  static void close_soon(const std::shared_ptr<Connection>& c) {
    net::post(c->socket.get_executor(), [c] {
      c->expires_never();
      beast::error_code ignored;
      c->socket.shutdown(tcp::socket::shutdown_both, ignored);
      c->socket.close(ignored);
    });
  }

  std::mutex mutex_;
  std::unordered_set<std::shared_ptr<Connection>> live_;

 public:
  // Set once shutdown() begins: requests are refused and connections end after their answer.
  std::atomic<bool> draining{false};
  // Requests between their header and their answer.
  std::atomic<int> in_flight{0};

  // Closes every connection waiting for its next (or first) request.
  void close_waiting() {
    std::vector<std::shared_ptr<Connection>> waiting;
    {
      std::scoped_lock lock(mutex_);
      for (const auto& c : live_) {
        if (c->idle_since.load(std::memory_order_relaxed) != 0) waiting.push_back(c);
      }
    }
    for (auto& c : waiting) close_soon(c);
  }
};

// Counts a request in flight from its header to its answer.
class InFlight {
 public:
  explicit InFlight(std::atomic<int>& count) : count_(&count) { count_->fetch_add(1); }
  ~InFlight() { done(); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  void done() {
    if (count_ != nullptr) count_->fetch_sub(1);
    count_ = nullptr;
  }

 private:
  std::atomic<int>* count_;
};

// Steps run on threads of their own (Placement::kOwnThread), for routes that wait on
// something outside this process. A call owns copies of what it runs, so it may end after
// its connection and even the server are gone: once stop() has forgotten it, its result goes
// nowhere.
class OwnThreadCalls : public std::enable_shared_from_this<OwnThreadCalls> {
 public:
  using Work = std::function<Step()>;

  // Runs `work` on a new thread; the awaiting coroutine resumes on its own executor.
  net::awaitable<Step> run(Work work) {
    return net::async_initiate<decltype(net::use_awaitable), void(Step)>(
        [self = shared_from_this(), work = std::move(work)](auto handler) mutable {
          auto call = std::make_shared<Call>();
          auto executor = net::get_associated_executor(handler);
          call->resume = [handler = std::move(handler), executor](Step step) mutable {
            net::post(executor, [handler = std::move(handler), step = std::move(step)]() mutable {
              std::move(handler)(std::move(step));
            });
          };
          self->add(call);
          try {
            std::thread([self, call, work = std::move(work)] { self->finish(call, work()); })
                .detach();
          } catch (const std::system_error&) {
            self->finish(call, Response::text(500, std::string(kInternalErrorText)));
          }
        },
        net::use_awaitable);
  }

  // Lets go of every waiting coroutine; called once the I/O threads are joined and before the
  // io_context goes.
  void forget_all() {
    std::scoped_lock lock(mutex_);
    for (const auto& call : calls_) {
      std::scoped_lock call_lock(call->mutex);
      call->resume = nullptr;
    }
    calls_.clear();
  }

 private:
  struct Call {
    std::mutex mutex;
    std::move_only_function<void(Step)> resume;  // empty once resumed or forgotten
  };

  void add(const std::shared_ptr<Call>& call) {
    std::scoped_lock lock(mutex_);
    calls_.insert(call);
  }
  // Resumes the caller under the call's lock, so forget_all() cannot let the io_context go
  // between the check and the post.
  void finish(const std::shared_ptr<Call>& call, Step step) {
    {
      std::scoped_lock call_lock(call->mutex);
      if (call->resume) {
        call->resume(std::move(step));
        call->resume = nullptr;
      }
    }
    std::scoped_lock lock(mutex_);
    calls_.erase(call);
  }

  std::mutex mutex_;
  std::unordered_set<std::shared_ptr<Call>> calls_;
};

// Passes over the empty lines (CRLF, or a bare LF) in front of a request line, reading until a
// byte of something else is buffered. While nothing of a request has come, the connection
// counts as idle. False when the peer closed or the read failed.
net::awaitable<bool> skip_empty_lines(Connection& conn, beast::flat_buffer& buffer) {
  for (;;) {
    const auto* p = static_cast<const char*>(buffer.data().data());
    const size_t n = buffer.size();
    size_t i = 0;
    while (i < n) {
      if (p[i] == '\n') {
        ++i;
      } else if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') {
        i += 2;
      } else {
        break;
      }
    }
    // A lone CR at the end may still become an empty line.
    const bool request_started = i < n && !(p[i] == '\r' && i + 1 == n);
    buffer.consume(i);
    if (request_started) co_return true;
    if (buffer.size() == 0) conn.idle_since.store(steady_ms(), std::memory_order_relaxed);
    auto [ec, got] = co_await conn.socket.async_read_some(buffer.prepare(4096), kNoThrow);
    conn.idle_since.store(0, std::memory_order_relaxed);
    if (ec) co_return false;
    buffer.commit(got);
  }
}

// The transfer codings of all Transfer-Encoding fields, in order, end in "chunked".
bool codings_end_in_chunked(const bhttp::request_parser<bhttp::empty_body>::value_type& msg) {
  std::string_view last;
  for (const auto& f : msg) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    std::string_view list = f.value();
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) last = item;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  return iequals(last, "chunked");
}

// Whether the header frames a request this server can read safely (RFC 9112 sections 3.2 and
// 6.1): transfer codings, when present, end in "chunked" as the parser read them, and there is
// exactly one Host field (HTTP/1.0 may have none).
bool framing_acceptable(const bhttp::request_parser<bhttp::empty_body>& head) {
  const auto& msg = head.get();
  if (msg.count(bhttp::field::transfer_encoding) > 0 &&
      (!head.chunked() || !codings_end_in_chunked(msg))) {
    return false;
  }
  const size_t hosts = msg.count(bhttp::field::host);
  return hosts == 1 || (hosts == 0 && msg.version() < 11);
}

net::awaitable<void> linger_close(Connection& conn, beast::flat_buffer& buffer) {
  beast::error_code ec;
  conn.socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    size_t seen = 0;
    conn.expires_after(kLingerTime);
    while (seen < kLingerBytes) {
      buffer.clear();
      auto [rec, n] = co_await conn.socket.async_read_some(buffer.prepare(64 * 1024), kNoThrow);
      if (rec) break;
      seen += n;
    }
  }
  conn.socket.close(ec);
}

// Answers a request the server will not read or run, and closes the connection.
net::awaitable<void> refuse_and_close(Connection& conn, beast::flat_buffer& buffer,
                                      const Response& res) {
  auto msg = to_message(res, 11, false, false);
  co_await bhttp::async_write(conn.socket, msg, kNoThrow);
  co_await linger_close(conn, buffer);
}

// Raises the soft open-file limit to the hard one: a few idle browser connections per tab
// would otherwise reach the common default of 1024 (or 256) quickly.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The pools offloaded routes run on (router.h, Pool): made in listen(), stopped and joined
// before the io_context goes, so no thread still runs a request whose connection is being
// destroyed.
struct Pools {
  Pools(unsigned worker_threads, unsigned lane_threads, unsigned writer_threads)
      : workers(worker_threads),
        check_lane(lane_threads),
        write_lane(writer_threads),
        wait_lane(kWaitLaneThreads) {}

  net::thread_pool::executor_type of(Pool pool) {
    switch (pool) {
      case Pool::kCheckLane:
        return check_lane.get_executor();
      case Pool::kWriteLane:
        return write_lane.get_executor();
      case Pool::kWaitLane:
        return wait_lane.get_executor();
      case Pool::kWorkers:
        break;
    }
    return workers.get_executor();
  }

  void stop() {
    for (net::thread_pool* pool : {&workers, &check_lane, &write_lane, &wait_lane}) {
      pool->stop();
      pool->join();
    }
  }

  net::thread_pool workers;
  net::thread_pool check_lane;
  net::thread_pool write_lane;
  net::thread_pool wait_lane;
};

// A body of at most this size that has arrived with its header is handed to the route's step
// where it runs, with no read of its own.
constexpr uint64_t kArrivedBodyLimit = 64 * 1024;

// The body of the request whose header `head` just read, when it is framed by a length of at
// most kArrivedBodyLimit, no "100 Continue" is awaited and all of it is in `buffer` (bytes
// the socket holds already are moved there; nothing waits). The view points into `buffer`,
// which stays untouched until the request is answered.
std::optional<std::string_view> arrived_body(tcp::socket& socket,
                                             const bhttp::request_parser<bhttp::empty_body>& head,
                                             beast::flat_buffer& buffer, bool expects_continue) {
  if (expects_continue || head.chunked() || !head.content_length()) return std::nullopt;
  const uint64_t length = *head.content_length();
  if (length == 0 || length > kArrivedBodyLimit) return std::nullopt;
  if (buffer.size() < length) {
    // A client may write the body apart from its header; what has come is read without
    // waiting.
    beast::error_code ec;
    const size_t missing = length - buffer.size();
    if (socket.available(ec) < missing || ec) return std::nullopt;
    const size_t got = net::read(socket, buffer.prepare(missing), ec);
    buffer.commit(got);
    if (ec || got < missing) return std::nullopt;
  }
  return std::string_view(static_cast<const char*>(buffer.data().data()), length);
}

// Gives a route that asked for its body the body that arrived with the header (or refuses it
// when it is over the route's limit) and runs its continuation: a read body is then
// req.body_state kRead, a refused one kTooLarge. Any other step is given back as it is.
Step continue_with(Step step, Request& req, std::string_view body) {
  auto* rb = std::get_if<ReadBody>(&step);
  if (rb == nullptr) return step;
  if (body.size() > rb->limit) {
    req.body_state = BodyState::kTooLarge;
  } else {
    req.body.assign(body);
    req.body_state = BodyState::kRead;
  }
  return rb->next(req);
}

// An answer the pool thread began to send itself. The message refers to `res` and the
// serializer to the message, so it is built in place and never moves.
struct EarlyAnswer {
  EarlyAnswer(Response r, unsigned version, bool head, bool keep)
      : res(std::move(r)), msg(to_message(res, version, head, keep)), sr(msg), keep_alive(keep) {}
  Response res;
  OutMessage msg;
  bhttp::serializer<false, OutMessage::body_type> sr;
  bool keep_alive;
  beast::error_code ec;  // would_block: the rest is sent on the connection's strand
};

// What the pool thread needs to answer at once: the client then has its answer without
// waiting for the connection's strand to be scheduled again, which after a commit's disk
// waits is a thread wake-up of its own. Only a whole answer to a request with no body left
// unread is sent so; the strand sends whatever the socket did not take at once.
struct EarlySend {
  Connection* conn;
  const std::atomic<bool>* draining;
  unsigned version;
  bool head;
  bool keep_alive;
  bool body_present;
  std::optional<EarlyAnswer>* slot;

  void operator()(Step& step, const Request& req, bool body_came) const {
    auto* res = std::get_if<Response>(&step);
    if (res == nullptr) return;
    if (body_present && !(body_came && req.body_state == BodyState::kRead)) return;
    // Nothing else touches the socket meanwhile: its coroutine waits for this thread, and the
    // sweeper leaves a connection inside a request alone.
    EarlyAnswer& a = slot->emplace(std::move(*res), version, head,
                                   keep_alive && !draining->load(std::memory_order_relaxed));
    bhttp::write(conn->socket, a.sr, a.ec);
  }
};

// A route's step, or its body's continuation, run on a worker thread; the connection's
// coroutine waits (holding no thread) and resumes on its own strand. With the body already
// in, the continuation runs in the same hand-off: one trip to the pool and back per request.
net::awaitable<Step> run_offloaded(const Offload* off, Request* req,
                                   std::optional<std::string_view> body, const EarlySend* send) {
  Step step = off->run(*req);
  if (body) step = continue_with(std::move(step), *req, *body);
  if (send != nullptr) (*send)(step, *req, body.has_value());
  co_return step;
}
net::awaitable<Response> run_continuation(const Continuation* next, Request* req) {
  co_return (*next)(*req);
}

net::awaitable<void> serve_connection(std::shared_ptr<Connection> conn,
                                      std::shared_ptr<ConnectionSet> set,
                                      std::shared_ptr<const Service> service,
                                      Pools* pools,
                                      std::shared_ptr<OwnThreadCalls> own_threads, uint16_t port,
                                      std::chrono::milliseconds idle) {
  struct Unregister {
    ConnectionSet& set;
    std::shared_ptr<Connection> conn;
    ~Unregister() { set.remove(conn); }
  } unregister{*set, conn};
  tcp::socket& socket = conn->socket;
  const std::string remote = remote_address_of(socket);
  beast::flat_buffer buffer;
  while (true) {
    bhttp::request_parser<bhttp::empty_body> head;
    head.header_limit(kHeaderLimit);
    head.body_limit(boost::none);
    conn->expires_after(idle);
    bool started = co_await skip_empty_lines(*conn, buffer);
    auto [ec, n] = started ? co_await bhttp::async_read_header(socket, buffer, head, kNoThrow)
                           : std::tuple(beast::error_code(bhttp::error::end_of_stream), size_t{0});
    if (ec) {
      // A header Beast could not parse deserves an answer; a closed or silent peer does not.
      bool malformed =
          ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
          ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
      if (malformed) {
        co_await refuse_and_close(*conn, buffer,
                                  Response::empty(ec == bhttp::error::header_limit ? 431 : 400));
      } else {
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
      }
      co_return;
    }
    InFlight in_flight(set->in_flight);
    if (!framing_acceptable(head)) {
      co_await refuse_and_close(*conn, buffer, Response::empty(400));
      co_return;
    }
    if (set->draining) {
      const Response res = Response::text(503, std::string(kStoppingText));
      auto msg = to_message(res, head.get().version(), false, false);
      co_await bhttp::async_write(socket, msg, kNoThrow);
      in_flight.done();  // answered: the stop need not wait for the linger
      co_await linger_close(*conn, buffer);
      co_return;
    }

    const auto& msg = head.get();
    const unsigned version = msg.version();
    Request req = to_request(msg, port);
    req.remote_address = remote;
    req.arrived = std::chrono::steady_clock::now();
    const bool is_head = req.method == Method::kHead;
    const bool body_present =
        head.chunked() || (head.content_length() && *head.content_length() > 0);
    const bool expects_continue =
        version >= 11 && iequals(msg[bhttp::field::expect], "100-continue");
    // Chunked framing is not HTTP/1.0's own; such a connection ends after its answer.
    bool keep_alive = head.keep_alive() && !(version < 11 && head.chunked());
    bool body_pending = body_present;

    const std::optional<std::string_view> body_in =
        arrived_body(socket, head, buffer, expects_continue);

    // Routes may block (database work): no deadline while they run.
    conn->expires_never();
    Step step = service->start(req);
    std::optional<EarlyAnswer> early_answer;
    const bool offloaded = std::holds_alternative<Offload>(step);
    bool own_thread = false;
    // The pool an offloaded route runs on; its body's continuation runs there too.
    net::thread_pool::executor_type pool = pools->workers.get_executor();
    if (offloaded) {
      Offload off = std::move(std::get<Offload>(step));
      own_thread = off.own_thread;
      if (own_thread) {
        // The thread works on a copy of the request, handed back once it is done.
        auto copy = std::make_shared<Request>(req);
        // A named function, not a temporary inside the co_await: g++ 12 destroys such
        // temporaries twice.
        OwnThreadCalls::Work work = [off = std::move(off), copy] { return off.run(*copy); };
        step = co_await own_threads->run(std::move(work));
        req = std::move(*copy);
      } else {
        pool = pools->of(off.pool);
        const EarlySend send{conn.get(), &set->draining, version,      is_head,
                             keep_alive, body_present,   &early_answer};
        step = co_await net::co_spawn(pool, run_offloaded(&off, &req, body_in, &send),
                                      net::use_awaitable);
      }
    } else if (body_in) {
      step = continue_with(std::move(step), req, *body_in);
    }
    // The body that arrived with the header: read, it leaves the buffer; refused, the
    // connection closes as for any body over the limit.
    if (body_in && req.body_state == BodyState::kRead) {
      buffer.consume(body_in->size());
      body_pending = false;
    } else if (body_in && req.body_state == BodyState::kTooLarge) {
      keep_alive = false;
    }

    if (early_answer) {
      EarlyAnswer& a = *early_answer;
      if (a.ec == net::error::would_block) {
        conn->expires_after(idle);
        auto [wec, wn] = co_await bhttp::async_write(socket, a.sr, kNoThrow);
        a.ec = wec;
      }
      if (a.ec) co_return;
      keep_alive = a.keep_alive;
      early_answer.reset();
      in_flight.done();
      conn->served.fetch_add(1, std::memory_order_relaxed);
      if (!keep_alive) {
        co_await linger_close(*conn, buffer);
        co_return;
      }
      continue;
    }

    Response res;
    if (auto* rb = std::get_if<ReadBody>(&step)) {
      if (!body_present) {
        req.body_state = BodyState::kRead;
      } else if (head.content_length() && *head.content_length() > rb->limit) {
        req.body_state = BodyState::kTooLarge;
        keep_alive = false;
      } else {
        conn->expires_after(idle);
        if (expects_continue) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [cec, cn] = co_await net::async_write(
              socket, net::buffer(kContinue.data(), kContinue.size()), kNoThrow);
          if (cec) co_return;
        }
        bhttp::request_parser<bhttp::string_body> full(std::move(head));
        full.body_limit(rb->limit);
        buffer.reserve(kBodyReadBuffer);
        auto [rec, rn] = co_await bhttp::async_read(socket, buffer, full, kNoThrow);
        if (!rec) {
          req.body = std::move(full.get().body());
          req.body_state = BodyState::kRead;
          body_pending = false;
        } else if (rec == bhttp::error::body_limit) {
          req.body_state = BodyState::kTooLarge;
          keep_alive = false;
        } else {
          req.body_state = BodyState::kFailed;
          req.body_error = rec.message();
          keep_alive = false;
        }
        conn->expires_never();
      }
      // Statements, not a conditional expression around co_await: g++ 12 miscompiles that.
      if (own_thread) {
        auto copy = std::make_shared<Request>(req);
        OwnThreadCalls::Work work = [next = rb->next, copy]() -> Step { return next(*copy); };
        Step done = co_await own_threads->run(std::move(work));
        res = std::move(std::get<Response>(done));
      } else if (offloaded) {
        res = co_await net::co_spawn(pool, run_continuation(&rb->next, &req), net::use_awaitable);
      } else {
        res = rb->next(req);
      }
    } else if (auto* answer = std::get_if<Response>(&step)) {
      res = std::move(*answer);
    } else {
      // Only the service offloads, and only once: a second offload is a broken route.
      res = Response::text(500, std::string(kInternalErrorText));
    }

    // A body nobody read: a client waiting for "100 Continue" may or may not send it now, so
    // only a known, small body that is already on its way is drained.
    bool drain = false;
    if (body_pending && keep_alive) {
      if (expects_continue && req.body_state == BodyState::kNotRead) {
        keep_alive = false;
      } else if (head.content_length() ? *head.content_length() <= kDrainLimit : head.chunked()) {
        drain = true;
      } else {
        keep_alive = false;
      }
    }

    if (set->draining) keep_alive = false;
    conn->expires_after(idle);
    {
      auto out = to_message(res, version, is_head, keep_alive);
      auto [wec, wn] = co_await bhttp::async_write(socket, out, kNoThrow);
      if (wec) co_return;
    }
    in_flight.done();
    conn->served.fetch_add(1, std::memory_order_relaxed);

    if (drain) {
      bhttp::request_parser<bhttp::string_body> sink(std::move(head));
      sink.body_limit(kDrainLimit);
      auto [dec, dn] = co_await bhttp::async_read(socket, buffer, sink, kNoThrow);
      if (dec) keep_alive = false;
    }
    if (!keep_alive) {
      co_await linger_close(*conn, buffer);
      co_return;
    }
  }
}

// A positive whole number from the environment, or 0.
unsigned env_count(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  unsigned n = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [ptr, ec] = std::from_chars(text, end, n);
  return ec == std::errc() && ptr == end ? n : 0;
}

}  // namespace

unsigned allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

struct Server::Impl {
  std::shared_ptr<const Service> service;
  ServerOptions options;
  net::io_context ioc;
  // The listener, used by the accept loop and closed only on this strand.
  net::strand<net::io_context::executor_type> accept_strand = net::make_strand(ioc);
  std::optional<tcp::acceptor> acceptor;
  tcp protocol = tcp::v4();
  std::vector<std::thread> threads;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::shared_ptr<ConnectionSet> connections = std::make_shared<ConnectionSet>();
  std::shared_ptr<OwnThreadCalls> own_threads = std::make_shared<OwnThreadCalls>();

  // Made in listen(), after the options are final. Connections reach it by pointer only: a
  // connection waiting in a stopped pool's queue must not keep the pool alive.
  std::unique_ptr<Pools> pools;

  // One per core the process may use: the I/O threads never block, so more would only take
  // turns on the same cores.
  unsigned thread_count() const {
    if (options.threads != 0) return options.threads;
    if (unsigned n = env_count("POS_IO_THREADS"); n != 0) return n;
    return allowed_cores();
  }
  unsigned worker_count() const {
    if (options.workers != 0) return options.workers;
    if (unsigned n = env_count("POS_WORKER_THREADS"); n != 0) return n;
    return kDefaultWorkers;
  }

  unsigned lane_count() const {
    return options.lane_threads != 0 ? options.lane_threads : kDefaultLaneThreads;
  }
  unsigned writer_count() const {
    return options.writer_threads != 0 ? options.writer_threads : kDefaultWriterThreads;
  }

  void stop_workers() {
    if (pools) pools->stop();
  }

  // Takes every connection waiting in the backlog once the listener is readable. accept4
  // makes each socket close-on-exec (and non-blocking) as it is made, so a program this
  // process starts meanwhile (the window's web processes, an installer) never holds a
  // connection or the port.
  net::awaitable<void> accept_loop() {
    net::steady_timer pause(ioc);
    while (!stopping) {
      auto [ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, kNoThrow);
      if (stopping || !acceptor->is_open() || ec == net::error::operation_aborted) co_return;
      if (ec) {
        pause.expires_after(std::chrono::milliseconds(50));
        co_await pause.async_wait(kNoThrow);
        continue;
      }
      while (!stopping && acceptor->is_open()) {
        const int fd = ::accept4(acceptor->native_handle(), nullptr, nullptr,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          const int e = errno;
          if (e == EAGAIN || e == EWOULDBLOCK) break;
          if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
          // Out of descriptors: idle connections make way for the new one. For that and any
          // like shortage, wait a moment instead of spinning.
          size_t closed = 0;
          if (e == EMFILE || e == ENFILE) closed = connections->close_idle();
          pause.expires_after(std::chrono::milliseconds(closed > 0 ? 5 : 50));
          co_await pause.async_wait(kNoThrow);
          break;
        }
        tcp::socket socket(net::make_strand(ioc));
        beast::error_code ignored;
        if (socket.assign(protocol, fd, ignored); ignored) {
          ::close(fd);
          continue;
        }
        socket.set_option(tcp::no_delay(true), ignored);
        // A pool thread that sends an answer itself must not block on a full socket; the
        // connection's own operations are asynchronous and unaffected.
        socket.non_blocking(true, ignored);
        auto executor = socket.get_executor();
        auto conn = std::make_shared<Connection>(std::move(socket));
        connections->add(conn);
        net::co_spawn(executor,
                      serve_connection(conn, connections, service, pools.get(), own_threads, port,
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           options.idle_timeout)),
                      [](std::exception_ptr) {});
      }
    }
  }

  net::awaitable<void> sweep_loop() {
    net::steady_timer tick(ioc);
    while (!stopping) {
      tick.expires_after(std::chrono::seconds(1));
      auto [ec] = co_await tick.async_wait(kNoThrow);
      if (ec) co_return;
      connections->sweep();
    }
  }
};

Server::Server(std::shared_ptr<const Service> service, ServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->service = std::move(service);
  impl_->options = std::move(options);
}

Server::~Server() { stop(); }

std::expected<uint16_t, std::string> Server::listen() {
  beast::error_code ec;
  auto address = net::ip::make_address(impl_->options.address, ec);
  if (ec) return std::unexpected(ec.message());
  tcp::endpoint endpoint(address, impl_->options.port);
  // Close-on-exec from the moment it exists: see accept_loop.
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(std::system_category().message(errno));
  tcp::acceptor acceptor(impl_->accept_strand);
  if (acceptor.assign(endpoint.protocol(), fd, ec); ec) {
    ::close(fd);
    return std::unexpected(ec.message());
  }
  if (acceptor.set_option(net::socket_base::reuse_address(true), ec); ec) {
    return std::unexpected(ec.message());
  }
  if (acceptor.bind(endpoint, ec); ec) return std::unexpected(ec.message());
  if (acceptor.listen(net::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected(ec.message());
  }
  // accept4 in the accept loop must find the backlog empty without blocking its thread.
  if (acceptor.non_blocking(true, ec); ec) return std::unexpected(ec.message());
  raise_open_file_limit();
  impl_->pools = std::make_unique<Pools>(impl_->worker_count(), impl_->lane_count(),
                                         impl_->writer_count());
  impl_->port = acceptor.local_endpoint().port();
  impl_->protocol = endpoint.protocol();
  impl_->acceptor.emplace(std::move(acceptor));
  net::co_spawn(impl_->accept_strand, impl_->accept_loop(), [](std::exception_ptr) {});
  net::co_spawn(impl_->ioc, impl_->sweep_loop(), [](std::exception_ptr) {});
  return impl_->port;
}

void Server::start() {
  for (unsigned i = 0; i < impl_->thread_count(); ++i) {
    impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  }
}

void Server::run() {
  unsigned n = impl_->thread_count();
  for (unsigned i = 1; i < n; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
}

void Server::stop() {
  if (impl_->stopping.exchange(true)) return;
  net::post(impl_->accept_strand, [this] {
    beast::error_code ignored;
    if (impl_->acceptor) impl_->acceptor->close(ignored);
  });
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  impl_->threads.clear();
  impl_->own_threads->forget_all();
  impl_->stop_workers();
}

void Server::shutdown(std::chrono::milliseconds grace) {
  if (impl_->stopping) return;
  ConnectionSet& connections = *impl_->connections;
  connections.draining = true;
  net::post(impl_->accept_strand, [this] {
    beast::error_code ignored;
    if (impl_->acceptor) impl_->acceptor->close(ignored);
    impl_->connections->close_waiting();
  });
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (connections.in_flight.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop();
}

uint16_t Server::port() const { return impl_->port; }

}  // namespace zelmor::http
