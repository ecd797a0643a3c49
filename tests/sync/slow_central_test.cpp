// A central that answers each call slowly (reached through a proxy that holds every connection
// before it passes it on): the till's runs reach their time, say they continue, fail in
// nothing, and the backlogs of both sides cross over the following runs. The delay and the
// run's time are about a tenth of a shop's 10 s call against the 45 s run: the run's third
// call starts with less time left than the central takes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync/live_nodes.h"

namespace zelmor::testing {
namespace {

using namespace std::chrono_literals;

// Listens on a port of its own; each connection waits `delay`, then goes to `port`.
class DelayingProxy {
 public:
  DelayingProxy(uint16_t port, std::chrono::milliseconds delay) : to_(port), delay_(delay) {}
  ~DelayingProxy() {
    listener_.stop();
    std::scoped_lock lock(mutex_);
    for (std::thread& t : passing_) t.join();
  }
  std::string url() const { return listener_.url(); }

 private:
  void pass(int client) {
    std::this_thread::sleep_for(delay_);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(to_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buf[65536];
      for (bool open = true; open && ::poll(fds, 2, 60'000) > 0;) {
        for (int i = 0; i < 2 && open; ++i) {
          if (fds[i].revents == 0) continue;
          const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
          open = n > 0 && ::write(fds[1 - i].fd, buf, static_cast<size_t>(n)) == n;
        }
      }
    }
    ::close(server);
    ::close(client);
  }

  uint16_t to_;
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::vector<std::thread> passing_;
  LoopbackListener listener_{64, [this](int c) {
                               std::scoped_lock lock(mutex_);
                               passing_.emplace_back([this, c] { pass(c); });
                             }};
};

TEST(SlowCentral, RunsSayTheyContinueAndBothBacklogsCross) {
  // The central's feed then holds twice as many: over one page.
  constexpr int kRecords = 1'500;
  Node central("Central Lupita", NodeOptions{});
  DelayingProxy slow(central.port(), 1100ms);
  Node till("Abarrotes Lupita", NodeOptions{.env = {"POS_SYNC_RUN_BUDGET_MS=4000"}});
  till.ok("PUT", "/api/sync/central",
          R"({"url":")" + slow.url() + R"(","key":")" + central.sync_key() + R"("})");
  log_customers(till, node_id_of(till), "Caja", kRecords);
  log_customers(central, node_id_of(central), "Central", kRecords);

  int runs = 0;
  int continued = 0;
  for (bool more = true; more && runs < 12; ++runs) {
    const RunAnswer run = till.run_sync();
    ASSERT_TRUE(run.ok()) << json::to_json(run.summary);
    EXPECT_EQ(run.error(), "");
    more = RunAnswer::bool_of(run.summary, "more");
    if (more) ++continued;
  }
  std::printf("%d runs, %d of them said they continue\n", runs, continued);
  EXPECT_GE(continued, 1);
  EXPECT_EQ(central.count("SELECT COUNT(*) FROM customer WHERE name LIKE 'Caja %'"), kRecords);
  EXPECT_EQ(till.count("SELECT COUNT(*) FROM customer WHERE name LIKE 'Central %'"), kRecords);
}

}  // namespace
}  // namespace zelmor::testing
