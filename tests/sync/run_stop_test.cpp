// A till stopped by SIGTERM while its sync runs: the run waiting on a central that stopped
// answering is cancelled, a run moving a backlog ends between pages, and the program ends with
// 0 well within the few seconds its stop promises; the cursors keep what was done, and the next
// runs move the rest.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "sync/live_nodes.h"

namespace zelmor::testing {
namespace {

using namespace std::chrono_literals;

// The promise is 3 s; a loaded machine running a sanitizer's build gets room.
constexpr auto kGenerousStop = 10s;

void expect_clean_end(const Node::Ended& ended, const char* what) {
  std::printf("%s: ended %.2f s after SIGTERM\n", what,
              std::chrono::duration<double>(ended.took).count());
  ASSERT_TRUE(ended.status.has_value()) << what << ": still running after 30 s";
  EXPECT_TRUE(WIFEXITED(*ended.status)) << what;
  EXPECT_EQ(WEXITSTATUS(*ended.status), 0) << what;
  EXPECT_LT(ended.took, kGenerousStop) << what;
}

// A call for a run on `till`, left waiting for its answer.
std::unique_ptr<Connection> ask_for_run(Node& till) {
  auto c = std::make_unique<Connection>(till.port(), 60);
  c->send(
      request_text("POST", "/api/sync/run", {{"Authorization", "Bearer " + till.cashier_token()}}));
  return c;
}

TEST(RunStop, ASignalWhileARunWaitsOnAStoppedCentral) {
  Node central("Central Lupita", NodeOptions{});
  struct Case {
    const char* name;
    NodeOptions options;
    bool by_timer;  // the run is the timer's, not a call's
  };
  const Case kCases[] = {
      {"pos-api, a run asked for", NodeOptions{}, false},
      {"pos-api, the timer's run", NodeOptions{.env = {"POS_SYNC_EVERY_MS=200"}}, true},
      {"zelmor-pos --headless, a run asked for",
       NodeOptions{.program = ZELMOR_POS_PATH, .listen = false, .args = {"--headless"}}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Node till("Abarrotes Lupita", c.options);
    till.set_central(central);
    if (!c.by_timer) {
      ASSERT_TRUE(till.run_sync().ok());
    }
    central.pause();
    std::unique_ptr<Connection> waiting;
    if (!c.by_timer) waiting = ask_for_run(till);
    std::this_thread::sleep_for(1500ms);  // the run waits on the central by now
    const Node::Ended ended = till.terminate(30s);
    central.resume();
    expect_clean_end(ended, c.name);
  }
}

TEST(RunStop, ASignalDuringABacklogRunKeepsWhatWasDone) {
  Node central("Central Lupita", NodeOptions{});
  Node till("Abarrotes Lupita", NodeOptions{});
  till.set_central(central);
  ASSERT_TRUE(till.run_sync().ok());
  constexpr int kRecords = 20'000;
  log_customers(till, node_id_of(till), "Cliente", kRecords);
  const std::string arrived = "SELECT COUNT(*) FROM customer WHERE name LIKE 'Cliente %'";
  std::unique_ptr<Connection> waiting = ask_for_run(till);
  for (auto until = std::chrono::steady_clock::now() + 60s;
       central.count(arrived) == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  const Node::Ended ended = till.terminate(30s);
  expect_clean_end(ended, "a backlog run");
  const int64_t taken = central.count(arrived);
  ASSERT_GT(taken, 0);
  // Stopped as the first page arrived: a run that went on to its end would have taken all.
  EXPECT_LT(taken, kRecords);

  // What the cursor stands past is at the central; the next runs send the rest.
  const int64_t sent_before = till.count(
      "SELECT COUNT(*) FROM change_log WHERE entity = 'customer' AND seq <= (SELECT seq FROM "
      "sync_cursor WHERE direction = 'push' AND peer != '' ORDER BY seq DESC LIMIT 1)");
  EXPECT_LE(sent_before, taken);
  till.restart();
  for (int runs = 0; runs < 8; ++runs) {
    const RunAnswer run = till.run_sync();
    ASSERT_TRUE(run.ok()) << run.error();
    if (!RunAnswer::bool_of(run.summary, "more")) break;
  }
  EXPECT_EQ(central.count(arrived), kRecords);
}

}  // namespace
}  // namespace zelmor::testing
