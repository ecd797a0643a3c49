// The bare server the HTTP benchmarks set ours against: Beast alone, reading a request and
// writing the answer ours gives (no routing, layers, guard or timeouts), on threads of its own.
// GET /api/products answers the list it was handed, written where it lies as ours writes its
// kept list; a POST answers the size of its body, read whole 64 KiB at a time, or what the
// handler it was given answers for the request's target; anything else answers {"ok":true}.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelmor::bench {

namespace bare {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
inline constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);

class BareServer {
 public:
  // Runs on the thread that read the request, with the request's target.
  using PostHandler = std::function<std::string(std::string_view target)>;

  BareServer(unsigned threads, std::string products, uint16_t port = 0, PostHandler on_post = {})
      : threads_(threads),
        on_post_(std::move(on_post)),
        products_(std::make_shared<const std::string>(std::move(products))),
        acceptor_(ioc_) {
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen(net::socket_base::max_listen_connections);
    port_ = acceptor_.local_endpoint().port();
    net::co_spawn(ioc_, accept_loop(), [](std::exception_ptr) {});
    for (unsigned i = 0; i < threads_; ++i) pool_.emplace_back([this] { ioc_.run(); });
  }
  ~BareServer() {
    ioc_.stop();
    for (auto& t : pool_) t.join();
  }
  uint16_t port() const { return port_; }
  // The list to answer from now on: ours grows while the writers run, and the bare server
  // must serve the very bytes ours does in each round.
  void serve_products(std::string products) {
    auto next = std::make_shared<const std::string>(std::move(products));
    std::scoped_lock lock(mutex_);
    products_ = std::move(next);
  }

 private:
  // GET: the fixed answer; POST: the body read whole (64 KiB at a time), its size answered.
  net::awaitable<void> session(tcp::socket stream) {
    beast::flat_buffer buffer;
    buffer.reserve(64 * 1024);
    while (true) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(4u << 20);
      auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, kNoThrow);
      if (ec) co_return;
      auto& req = parser.get();
      // The answer's bytes are written where they lie, as ours writes its kept list.
      const std::string small =
          req.method() != bhttp::verb::post ? std::string("{\"ok\":true}")
          : on_post_ ? on_post_(std::string_view(req.target().data(), req.target().size()))
                     : std::to_string(req.body().size());
      const std::shared_ptr<const std::string> list = products();
      const std::string& bytes = req.target() == "/api/products" ? *list : small;
      bhttp::response<bhttp::span_body<const char>> res{bhttp::status::ok, req.version()};
      res.insert("content-type", "application/json");
      res.insert("cache-control", "no-cache");
      res.insert("vary", "origin, access-control-request-method, access-control-request-headers");
      res.insert("access-control-allow-origin", "*");
      res.insert("access-control-expose-headers", "*");
      res.body() = {bytes.data(), bytes.size()};
      res.prepare_payload();
      res.keep_alive(req.keep_alive());
      auto [wec, wn] = co_await bhttp::async_write(stream, res, kNoThrow);
      if (wec) co_return;
    }
  }

  net::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(net::make_strand(ioc_), kNoThrow);
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true));
      auto ex = socket.get_executor();
      net::co_spawn(ex, session(tcp::socket(std::move(socket))), [](std::exception_ptr) {});
    }
  }

  unsigned threads_;
  PostHandler on_post_;
  std::shared_ptr<const std::string> products() {
    std::scoped_lock lock(mutex_);
    return products_;
  }

  std::mutex mutex_;
  std::shared_ptr<const std::string> products_;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::vector<std::thread> pool_;
};

}  // namespace bare

using bare::BareServer;

}  // namespace zelmor::bench
