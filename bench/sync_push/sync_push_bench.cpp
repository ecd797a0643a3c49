// Sync push benchmark: the latency of POST /api/sales on one till while another node's batch
// of 2,000 sale records is pushed to the same server, against the same sales with no push, so
// that a change to the apply step (its checks, its groups) shows what it costs a till.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "api/session_auth.h"
#include "api/write_scope.h"
#include "common/bench_client.h"
#include "common/bench_state.h"
#include "sync_push/till_calls.h"
#include "http/http_client.h"
#include "json/record.h"
#include "json/value.h"
#include "storage/changes_store.h"
#include "storage/users_store.h"
#include "sync/held_changes.h"
#include "support/temp_dir.h"

namespace {

using namespace zelmor;
using bench::Clock;
using bench::die;
using bench::headers;
using bench::kToken;
using bench::ms_since;
using bench::variants;

// The push answers the node's sync key alone, as another node sends it.
std::vector<std::pair<std::string, std::string>> peer_headers(api::CoreState& core) {
  return {{"X-Sync-Key", core.sync_key.copy().key}, {"Content-Type", "application/json"}};
}

// `n` one-line sales of another node, as its feed gives them, each paid in cash.
std::string push_body(int round, int n) {
  const std::string stamp = api::format_hlc(api::now_ms() - 60'000, 0);
  const std::string name(60, 'n');
  std::string body = R"({"changes":[)";
  for (int i = 0; i < n; ++i) {
    const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
    if (i > 0) body += ',';
    body += R"({"op_id":")" + id + R"(","node_id":"nodo-banco","entity":"sale","entity_id":")" +
            id + R"(","op":"upsert","hlc":")" + stamp + R"(","payload":{"created_ms":)" +
            std::to_string(api::now_ms() - 60'000) + R"(,"id":")" + id + R"(","lines":[{"hlc":")" +
            stamp + R"(","id":")" + id + R"(-l","line_total":1250,"name_snapshot":")" + name +
            R"(","qty_milli":1000,"sale_id":")" + id +
            R"(","unit_price":1250,"variant_id":"v"}],"payments":[{"amount":2000,"hlc":")" + stamp +
            R"(","id":")" + id + R"(-p","method":"cash","sale_id":")" + id +
            R"("}],"status":"closed","total":1250}})";
  }
  return body + "]}";
}

struct Round {
  double push_ms = 0;
  std::vector<double> during;  // sale latencies while the push ran
};

// `work` on a thread of its own, and sales on one connection until it ended.
Round run_beside(uint16_t port, const std::vector<std::string>& items,
                 const std::function<void()>& work) {
  Round out;
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    const Clock::time_point t = Clock::now();
    work();
    out.push_ms = ms_since(t);
    done = true;
  });
  zelmor::testing::Connection till(port);
  for (size_t s = 0; !done; ++s) {
    const std::string sale = R"({"items":[{"variant_id":")" + items[s % items.size()] +
                             R"(","qty":1}],"cash_received_minor":100000})";
    const Clock::time_point t = Clock::now();
    till.send(zelmor::testing::request_text("POST", "/api/sales", headers(), sale));
    const zelmor::testing::ClientResponse r = till.read();
    if (!done) out.during.push_back(ms_since(t));
    if (r.status != 200) die("sale answered " + std::to_string(r.status) + ": " + r.body);
  }
  pusher.join();
  return out;
}

// One push on its own connection, and sales on another until the push answered.
Round run_round(uint16_t port, api::CoreState& core, const std::vector<std::string>& items,
                int round, int records) {
  const std::string push = zelmor::testing::request_text(
      "POST", "/api/sync/push", peer_headers(core), push_body(round, records));
  return run_beside(port, items, [&] {
    zelmor::testing::Connection conn(port, 120);
    conn.send(push);
    const zelmor::testing::ClientResponse r = conn.read();
    if (r.status != 200) die("push answered " + std::to_string(r.status) + ": " + r.body);
  });
}

// `held` customer edits of another node held until this clock allowed them, as a push of
// records stamped ahead leaves them, released as the node's own timer does (one try), while
// the till sells.
Round release_round(uint16_t port, api::CoreState& core, const std::vector<std::string>& items,
                    int round, int held) {
  {
    auto db = core.db.lock();
    const std::string now = std::to_string(api::now_ms());
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(held) +
        ") INSERT INTO sync_held (op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc, "
        "schema_version, waits, waits_for, reason, ahead_ms, held_ms) SELECT 'held-" +
        std::to_string(round) + "-' || i, "
        "'nodo-banco', '" + api::id_text(api::kTenantId) + "', 'customer', 'c-' || i, 'upsert', "
        "'{\"id\":\"c-' || i || '\",\"name\":\"Cliente ' || i || '\"}', "
        "printf('%016x-%04x', " + now + ", i % 65536), 1, 'clock', '', 'espera', 0, " + now +
        " FROM n";
    if (!db->execute_batch(sql)) die("held records");
  }
  // The node's own timer may take part of the backlog meanwhile: the release ends when none
  // is left.
  auto left = [&core] {
    auto db = core.db.lock();
    return storage::count_held_changes(*db).value_or(-1);
  };
  return run_beside(port, items, [&] {
    sync::retry_held_changes(core, {});
    const Clock::time_point start = Clock::now();
    while (left() != 0) {
      if (ms_since(start) > 120'000) die("held records left");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

// `count` sales with no push.
std::vector<double> idle_sales(uint16_t port, const std::vector<std::string>& items, int count) {
  zelmor::testing::Connection till(port);
  std::vector<double> out;
  for (int s = 0; s < count; ++s) {
    const std::string sale = R"({"items":[{"variant_id":")" +
                             items[static_cast<size_t>(s) % items.size()] +
                             R"(","qty":1}],"cash_received_minor":100000})";
    const Clock::time_point t = Clock::now();
    till.send(zelmor::testing::request_text("POST", "/api/sales", headers(), sale));
    if (till.read().status != 200) die("idle sale refused");
    out.push_back(ms_since(t));
  }
  return out;
}

void print(const char* what, const std::vector<double>& v) {
  std::printf("%-24s %6zu sales   p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms\n", what, v.size(),
              bench::percentile(v, 0.5), bench::percentile(v, 0.99),
              v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
}

// What the rounds of one kind measured: each round's time, the sales during them and before.
struct Series {
  std::vector<double> times;
  std::vector<double> during;
  std::vector<double> idle;
  std::vector<double> ratios;
};

// `rounds` rounds of `one`, each after 100 sales with nothing beside them; a line per round.
Series series(const char* what, int rounds, uint16_t port, const std::vector<std::string>& items,
              const std::function<Round(int)>& one) {
  Series out;
  for (int r = 0; r < rounds; ++r) {
    const std::vector<double> before = idle_sales(port, items, 100);
    const Round round = one(r);
    const double ratio = bench::percentile(round.during, 0.5) / bench::percentile(before, 0.5);
    std::printf(
        "%s %d: %7.1f ms, %4zu sales during it, p50 %6.2f ms (%6.2f with none, x%.2f), "
        "p99 %6.2f ms\n",
        what, r + 1, round.push_ms, round.during.size(), bench::percentile(round.during, 0.5),
        bench::percentile(before, 0.5), ratio, bench::percentile(round.during, 0.99));
    out.times.push_back(round.push_ms);
    out.ratios.push_back(ratio);
    out.idle.insert(out.idle.end(), before.begin(), before.end());
    out.during.insert(out.during.end(), round.during.begin(), round.during.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int records = 2000;
  int held = 20000;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--rounds") {
      rounds = std::atoi(argv[i + 1]);
    } else if (flag == "--records") {
      records = std::atoi(argv[i + 1]);
    } else if (flag == "--held") {
      held = std::atoi(argv[i + 1]);
    } else if (flag == "--dir") {
      dir = argv[i + 1];
    } else {
      die("uso: sync_push_bench [--rounds 5] [--records 2000] [--held 20000] [--dir carpeta]");
    }
  }
  zelmor::testing::TempDir tmp(dir.empty() ? std::filesystem::temp_directory_path()
                                           : std::filesystem::path(dir));
  bench::Served served(bench::start_state(tmp.file("pos.db")));
  bench::add_admin_session(*served.state->core, kToken);
  const std::vector<std::string> items = variants(served.port);

  // Each round's own sales with no push come right before it, so its ratio is taken in the
  // same minute of a machine whose load moves.
  const Series pushes = series("push", rounds, served.port, items, [&](int r) {
    return run_round(served.port, *served.state->core, items, r, records);
  });
  std::printf("push of %d sale records: median %.1f ms over %d rounds (%.1f..%.1f)\n", records,
              bench::median(pushes.times), rounds,
              *std::min_element(pushes.times.begin(), pushes.times.end()),
              *std::max_element(pushes.times.begin(), pushes.times.end()));
  print("sales with no push", pushes.idle);
  print("sales during the push", pushes.during);
  std::printf(
      "sale p50 during the push / with none: %.2f over all sales, median of rounds %.2f "
      "(%.2f..%.2f) (goal <= 2)\n",
      bench::percentile(pushes.during, 0.5) / bench::percentile(pushes.idle, 0.5),
      bench::median(pushes.ratios), *std::min_element(pushes.ratios.begin(), pushes.ratios.end()),
      *std::max_element(pushes.ratios.begin(), pushes.ratios.end()));
  if (held <= 0) return 0;

  // The release of a held backlog, beside the same sales.
  const Series releases = series("release", rounds, served.port, items, [&](int r) {
    return release_round(served.port, *served.state->core, items, r, held);
  });
  std::printf("release of %d held records: median %.1f ms (%.1f..%.1f) (goal < 60000)\n", held,
              bench::median(releases.times),
              *std::min_element(releases.times.begin(), releases.times.end()),
              *std::max_element(releases.times.begin(), releases.times.end()));
  print("sales during the release", releases.during);
  std::printf("sale p50 during the release / with none: median of rounds %.2f (%.2f..%.2f)\n",
              bench::median(releases.ratios),
              *std::min_element(releases.ratios.begin(), releases.ratios.end()),
              *std::max_element(releases.ratios.begin(), releases.ratios.end()));
  return 0;
}
