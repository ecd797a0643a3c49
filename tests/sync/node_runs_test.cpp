// The node's own sync runs between live nodes (pos-api processes, each on its own database and
// port), each till's run asked for as its page asks: POST /api/sync/run with a cashier's
// session. A central replaced at its address, a till whose clock ran ahead and was mended, a
// burst of calls against a central that never answers, and a large backlog crossing in one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/live_nodes.h"

namespace zelmor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kCentralChanged = "El central cambió: se envía todo de nuevo";

std::string product(Node& n, const std::string& name, int64_t price) {
  return text_of_json(n.ok("POST", "/api/products",
                           R"({"name":")" + name + R"(","price_minor":)" + std::to_string(price) +
                               R"(,"initial_stock_milli":100000})"),
                      "variant_id");
}

std::string sell(Node& n, const std::string& variant_id) {
  return text_of_json(n.ok("POST", "/api/sales",
                           R"({"items":[{"variant_id":")" + variant_id +
                               R"(","qty":1}],"cash_received_minor":100000})"),
                      "sale_id");
}

// The rows both sides must end with alike.
const char* const kShared[] = {
    "SELECT id, total FROM sale ORDER BY id",
    "SELECT id, delta FROM inventory_movement WHERE idempotency_key NOT LIKE 'seed-%' ORDER BY id",
    "SELECT id, name, price_minor FROM catalog_item WHERE name IN ('Refresco', 'Pan', 'Leche') "
    "ORDER BY id",
};

// A central's machine replaced at the same address, by a fresh file (another node id) or by a
// backup of its own file (the same node id, missing what came after it): the till's next run
// starts both directions from the start and says so, and after two runs every sale, movement
// and product of both sides is on both.
TEST(CentralReplaced, EverySaleAndProductOfBothSidesEndsOnBoth) {
  struct Case {
    const char* name;
    bool from_backup;
  };
  for (const Case& c : {Case{"a fresh file", false}, Case{"a backup", true}}) {
    SCOPED_TRACE(c.name);
    // The central's key comes from its settings, so the replacement keeps it.
    Node central("Central Lupita", NodeOptions{.env = {"POS_SYNC_KEY=clave-del-central-1"}});
    Node till("Abarrotes Lupita", NodeOptions{});
    till.set_central(central);
    const std::string refresco = product(till, "Refresco", 1800);
    sell(till, refresco);
    sell(till, refresco);
    ASSERT_TRUE(till.run_sync().ok());
    TempDir kept(data_parent());
    const std::filesystem::path backup = kept.path() / "central.db";
    central.back_up_to(backup);
    for (int i = 0; i < 3; ++i) sell(till, refresco);
    sell(central, product(central, "Pan", 900));
    ASSERT_TRUE(till.run_sync().ok());
    ASSERT_EQ(till.count("SELECT COUNT(*) FROM sale"), 6);

    central.replace_database(c.from_backup ? std::optional(backup) : std::nullopt);
    sell(till, refresco);
    sell(central, product(central, "Leche", 2600));
    const RunAnswer first = till.run_sync();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(text_of_json(first.summary, "notice"), kCentralChanged);
    const RunAnswer second = till.run_sync();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(text_of_json(second.summary, "notice"), "") << "the second run goes on as usual";
    EXPECT_EQ(till.count("SELECT COUNT(*) FROM sale"), 8);
    for (const char* sql : kShared) EXPECT_EQ(till.rows(sql), central.rows(sql)) << sql;
    const json::Value status = till.ok("GET", "/api/sync/status");
    EXPECT_EQ(text_of_json(*status.find("last"), "notice"), "");
  }
}

// A till whose clock ran 25 hours ahead: its edit then is refused for good at the central;
// once its clock is mended its next edits, of that product and of another, are stamped from
// its wall clock again and applied at the central on the next run, and the central holds
// nothing of it.
TEST(MendedClock, ATillsEditsAfterItsClockIsMendedApplyAtTheCentral) {
  if (!have_faketime()) GTEST_SKIP() << "libfaketime is not installed";
  TempDir dir(data_parent());
  const std::filesystem::path offset = dir.path() / "offset";
  Node central("Central Lupita", NodeOptions{});
  Node till("Abarrotes Lupita", faked_clock(offset, "+0"));
  till.set_central(central);
  const std::string refresco = product(till, "Refresco", 1800);
  const std::string pan = product(till, "Pan", 900);
  ASSERT_TRUE(till.run_sync().ok());
  auto price_at = [](Node& n, const std::string& id) {
    return n.count("SELECT price_minor FROM catalog_item WHERE id = '" + id + "'");
  };
  auto edit = [&](const std::string& id, const std::string& name, int64_t price) {
    till.ok("PUT", "/api/products/" + id,
            R"({"name":")" + name + R"(","price_minor":)" + std::to_string(price) + "}");
  };

  set_clock_offset(offset, "+25h");
  till.sign_in_again();  // the sessions ended 12 hours after they began
  edit(refresco, "Refresco", 1900);
  const RunAnswer ahead = till.run_sync();
  ASSERT_TRUE(ahead.ok()) << ahead.error();
  EXPECT_GE(int_of_json(ahead.summary, "refused"), 1);
  EXPECT_EQ(price_at(central, refresco), 1800);

  set_clock_offset(offset, "+0");
  edit(refresco, "Refresco", 2000);
  edit(pan, "Pan", 950);
  const RunAnswer mended = till.run_sync();
  ASSERT_TRUE(mended.ok()) << mended.error();
  EXPECT_EQ(int_of_json(mended.summary, "held"), 0);
  EXPECT_EQ(int_of_json(mended.summary, "refused"), 0);
  EXPECT_EQ(price_at(central, refresco), 2000);
  EXPECT_EQ(price_at(central, pan), 950);
  EXPECT_EQ(central.count("SELECT COUNT(*) FROM sync_held"), 0);
  // Its newest stamp is its wall clock's, not the day ahead it ran.
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const std::string stamp = till.rows(
      "SELECT hlc FROM change_log WHERE entity = 'product' ORDER BY seq DESC LIMIT 1").front();
  EXPECT_LT(std::stoll(stamp.substr(0, 16), nullptr, 16), now_ms + 60'000) << stamp;
  const json::Value status = till.ok("GET", "/api/sync/status");
  const json::Value* at = status.find("last")->find("at_central");
  ASSERT_TRUE(at != nullptr && at->is_object());
  EXPECT_EQ(int_of_json(*at, "held"), 0);
}

// A central that takes connections and never answers.
class SilentCentral {
 public:
  ~SilentCentral() {
    listener_.stop();
    for (int c : held_) ::close(c);
  }
  std::string url() const { return listener_.url(); }

 private:
  std::vector<int> held_;
  LoopbackListener listener_{512, [this](int c) { held_.push_back(c); }};
};

// 300 calls for a run against a central that never answers: they join one run, which ends on
// its own bound with its reason; the till's threads stay as they were, and every call is
// answered within a minute.
TEST(RunCalls, ABurstAgainstACentralThatNeverAnswersJoinsOneRun) {
  SilentCentral silent;
  Node till("Abarrotes Lupita", NodeOptions{.env = {"POS_SYNC_RUN_GAP_MS=3000"}});
  till.ok("PUT", "/api/sync/central", R"({"url":")" + silent.url() + R"(","key":"clave1"})");
  const std::string token = till.cashier_token();
  const int before = till.threads();
  std::atomic<bool> sampling{true};
  std::atomic<int> most{before};
  std::thread sampler([&] {
    while (sampling) {
      most = std::max(most.load(), till.threads());
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto started = Clock::now();
  std::vector<std::unique_ptr<Connection>> calls;
  for (int i = 0; i < 300; ++i) {
    calls.push_back(std::make_unique<Connection>(till.port(), 120));
    calls.back()->send(
        request_text("POST", "/api/sync/run", {{"Authorization", "Bearer " + token}}));
  }
  std::vector<std::string> errors;
  for (auto& c : calls) {
    const ClientResponse r = c->read(false);
    EXPECT_EQ(r.status, 200) << r.body;
    errors.push_back(text_of_json(parse(r.body), "error"));
  }
  const auto took = Clock::now() - started;
  sampling = false;
  sampler.join();
  std::printf("300 calls answered in %.1f s; threads %d before, at most %d during\n",
              std::chrono::duration<double>(took).count(), before, most.load());
  EXPECT_LT(took, 60s);
  EXPECT_LE(most.load(), before + 4);
  std::ranges::sort(errors);
  errors.erase(std::unique(errors.begin(), errors.end()), errors.end());
  EXPECT_EQ(errors, std::vector<std::string>{"no se pudo llegar al central: no contestó en 25 s"});
}

// 40,000 records of the till's own (customers, as its route writes them) cross to the central
// in one run, page after page, while the till keeps selling; a sale's p99 is printed.
TEST(Backlog, FortyThousandRecordsCrossInOneRunWhileTheTillSells) {
  Node central("Central Lupita", NodeOptions{});
  Node till("Abarrotes Lupita", NodeOptions{});
  till.set_central(central);
  const std::string refresco = product(till, "Refresco", 1800);
  ASSERT_TRUE(till.run_sync().ok());
  const std::string node = node_id_of(till);
  ASSERT_FALSE(node.empty());
  constexpr int kRecords = 40'000;
  const std::string stamp = [] {
    char text[22];
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::snprintf(text, sizeof text, "%016llx-0000", static_cast<unsigned long long>(ms));
    return std::string(text);
  }();
  log_customers(till, node, "Cliente", kRecords, stamp);

  std::atomic<bool> selling{true};
  std::vector<double> took_ms;
  std::thread seller([&] {
    while (selling) {
      const auto t = Clock::now();
      sell(till, refresco);
      took_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto started = Clock::now();
  // One run crosses it (in a second or two in a Release build). A build that runs far slower
  // than the program (a sanitizer's, on a busy machine) may reach the run's time bound first:
  // the next run, as the timer's next pass would, goes on from where it ended.
  int runs = 0;
  int64_t sent = 0;
  double first_s = 0;
  for (bool more = true; more && runs < 4; ++runs) {
    const RunAnswer run = till.run_sync();
    ASSERT_TRUE(run.ok()) << run.error();
    if (runs == 0) first_s = std::chrono::duration<double>(Clock::now() - started).count();
    sent += run.sent();
    more = RunAnswer::bool_of(run.summary, "more");
  }
  selling = false;
  seller.join();
  EXPECT_GE(sent, kRecords);
  EXPECT_EQ(central.count("SELECT COUNT(*) FROM customer WHERE name LIKE 'Cliente %'"), kRecords);
  std::ranges::sort(took_ms);
  ASSERT_FALSE(took_ms.empty());
  const double p50 = took_ms[took_ms.size() / 2];
  const double p99 = took_ms[std::min(took_ms.size() - 1, took_ms.size() * 99 / 100)];
  std::printf("%d records crossed in %d run(s), the first of %.1f s; %zu sales meanwhile, "
              "p50 %.1f ms, p99 %.1f ms\n",
              kRecords, runs, first_s, took_ms.size(), p50, p99);
  EXPECT_LT(p99, 1000.0) << "a generous bound: the figure is measured, not asserted";
}

}  // namespace
}  // namespace zelmor::testing
