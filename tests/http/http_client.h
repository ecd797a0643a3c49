// A small blocking HTTP/1.1 client over POSIX sockets for server-level tests: raw bytes out,
// parsed answers in, with a receive timeout so that a broken server fails a test, not hangs it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::testing {

struct ClientResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
};

class Connection {
 public:
  // `timeout_s`: how long a read waits for the server; long enough for a sanitizer build on
  // a machine busy with other suites, where one Argon2 hash can take seconds.
  // `from`: the loopback address to call from (another caller on this machine), when given.
  explicit Connection(uint16_t port, int timeout_s = 30, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    if (from != nullptr) {
      sockaddr_in own{};
      own.sin_family = AF_INET;
      if (::inet_pton(AF_INET, from, &own.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
        ::close(fd_);
        throw std::runtime_error("bind");
      }
    }
    timeval tv{timeout_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect");
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(fd_); }

  // Sends all bytes; false when the peer is gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads one answer; interim 1xx answers are skipped unless `keep_interim`. A HEAD answer
  // has no body whatever its content-length says. Status 0 when the connection ended first.
  ClientResponse read(bool head = false, bool keep_interim = false) {
    while (true) {
      ClientResponse r;
      size_t end;
      while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return r;
      }
      std::string head_text = buf_.substr(0, end);
      buf_.erase(0, end + 4);
      size_t line_end = head_text.find("\r\n");
      std::string status_line = head_text.substr(0, line_end);
      r.status = std::stoi(status_line.substr(9, 3));
      size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
      while (pos < head_text.size()) {
        size_t e = head_text.find("\r\n", pos);
        if (e == std::string::npos) e = head_text.size();
        std::string line = head_text.substr(pos, e - pos);
        size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(name, value);
        pos = e + 2;
      }
      if (r.status >= 100 && r.status < 200) {
        if (keep_interim) return r;
        continue;
      }
      if (head) return r;
      if (auto len = r.header("content-length")) {
        size_t n = std::stoul(*len);
        while (buf_.size() < n) {
          if (!fill()) break;
        }
        r.body = buf_.substr(0, n);
        buf_.erase(0, std::min(n, buf_.size()));
      }
      return r;
    }
  }

  // True when the server has closed the connection (end of stream or reset); false when
  // data came or nothing came before the receive timeout.
  bool closed_by_peer() {
    if (!buf_.empty()) return false;
    char tmp[4096];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n > 0) {
      buf_.append(tmp, static_cast<size_t>(n));
      return false;
    }
    return n == 0 || errno == ECONNRESET;
  }

 private:
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buf_;
};

// Builds a request text with a Host header and, when a body is given, its content-length.
inline std::string request_text(
    std::string_view method, std::string_view target,
    const std::vector<std::pair<std::string, std::string>>& headers = {},
    std::optional<std::string_view> body = std::nullopt) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  out += "Host: 127.0.0.1\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  if (body) out += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  out += "\r\n";
  if (body) out += *body;
  return out;
}

// One request on a fresh connection from the loopback address `from`.
inline ClientResponse fetch_from(const char* from, uint16_t port, std::string_view method,
                                 std::string_view target,
                                 const std::vector<std::pair<std::string, std::string>>& headers = {},
                                 std::optional<std::string_view> body = std::nullopt) {
  Connection c(port, 30, from);
  c.send(request_text(method, target, headers, body));
  return c.read(method == "HEAD");
}

// One request on a fresh connection.
inline ClientResponse fetch(uint16_t port, std::string_view method, std::string_view target,
                            const std::vector<std::pair<std::string, std::string>>& headers = {},
                            std::optional<std::string_view> body = std::nullopt) {
  Connection c(port);
  c.send(request_text(method, target, headers, body));
  return c.read(method == "HEAD");
}

}  // namespace zelmor::testing
