// What the HTTP benchmarks share: a steady clock in milliseconds, the median and percentiles of
// a sample, number lists from the command line, and a keep-alive client that reads each answer
// straight into a buffer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The value below which a share `p` of the sample lies (0.99 for the 99th percentile).
inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A command-line list of whole numbers such as "100,20000".
inline std::vector<int> int_list(std::string_view list) {
  std::vector<int> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    out.push_back(std::atoi(std::string(list.substr(0, comma)).c_str()));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return out;
}

// A keep-alive client that reads an answer's body straight into a buffer of its announced
// length, so the figures measure the server rather than the client's buffering.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(1);
  }
  ~Client() { ::close(fd_); }

  // Sends the request and reads the answer; returns the status, the body in `body`.
  int exchange(const std::string& request, std::string& body) {
    for (size_t sent = 0; sent < request.size();) {
      ssize_t k = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (k <= 0) return 0;
      sent += static_cast<size_t>(k);
    }
    std::string head;
    size_t end;
    char chunk[65536];
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      ssize_t k = ::recv(fd_, chunk, sizeof chunk, 0);
      if (k <= 0) return 0;
      head.append(chunk, static_cast<size_t>(k));
    }
    std::string lower = head.substr(0, end);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("content-length: ");
    const size_t length = at == std::string::npos ? 0 : std::stoul(lower.substr(at + 16));
    body.resize(length);
    size_t have = std::min(length, head.size() - end - 4);
    std::memcpy(body.data(), head.data() + end + 4, have);
    while (have < length) {
      ssize_t k = ::recv(fd_, body.data() + have, length - have, 0);
      if (k <= 0) return 0;
      have += static_cast<size_t>(k);
    }
    return std::stoi(head.substr(9, 3));
  }

 private:
  int fd_;
};

}  // namespace zelmor::bench
