// Sync backlog benchmark: a till's backlog of three-line sales (each logged as its three stock
// movements and then the sale, as the sale route logs them) crossing to its central in one
// POST /api/sync/run, beside the floor of the same rows inserted in one transaction, while a
// till sells at the central and another at the till.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/ids.h"
#include "common/bench_client.h"
#include "common/bench_state.h"
#include "sync_push/till_calls.h"
#include "common/fresh_process.h"
#include "http/http_client.h"
#include "json/record.h"
#include "json/value.h"
#include "storage/change_log.h"
#include "storage/database.h"
#include "support/temp_dir.h"

namespace {

using namespace zelmor;
using bench::Clock;
using bench::die;
using bench::headers;
using bench::kToken;
using bench::ms_since;
using bench::variants;

// Each till pauses between sales, as a busy till's cashier does at most (the till's own sales
// join the backlog its run sends).
constexpr std::chrono::milliseconds kSalePause{5};

zelmor::testing::ClientResponse call(uint16_t port, const std::string& method,
                                     const std::string& path, const std::string& body,
                                     int timeout_s = 30) {
  zelmor::testing::Connection conn(port, timeout_s);
  conn.send(zelmor::testing::request_text(method, path, headers(), body));
  return conn.read();
}

json::Value ok_json(const zelmor::testing::ClientResponse& r, const std::string& what) {
  auto answer = json::parse_json(r.body);
  if (r.status != 200 || !answer) die(what + " answered " + std::to_string(r.status) + ": " + r.body);
  return std::move(*answer);
}

std::string text_of(const json::Value& v, const char* key) {
  const json::Value* found = v.find(key);
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

int64_t int_of(const json::Value& v, const char* key) {
  const json::Value* found = v.find(key);
  return found != nullptr ? found->get_i64().value_or(-1) : -1;
}

std::string sale_body(const std::vector<std::string>& items, size_t first, int lines) {
  std::string body = R"({"items":[)";
  for (int l = 0; l < lines; ++l) {
    if (l > 0) body += ',';
    body += R"({"variant_id":")" + items[(first + static_cast<size_t>(l)) % items.size()] +
            R"(","qty":1})";
  }
  return body + R"(],"cash_received_minor":1000000})";
}

// The text every id of one request leads with: its base's twelve hex digits.
std::string base_text(uint64_t base) {
  return api::id_text(api::build_id(base, api::IdTail{})).substr(0, 13);
}

// The records one three-line sale at the till logged, and `sales` copies of them under bases
// of their own (every id the sale's request made leads with its base), logged at the till as
// its own backlog in one transaction.
void log_backlog(api::CoreState& till, uint16_t port, const std::vector<std::string>& items,
                 int round, int sales) {
  int64_t before = 0;
  {
    auto db = till.db.lock();
    before = storage::get_max_change_seq(*db).value_or(0);
  }
  const json::Value sale =
      ok_json(call(port, "POST", "/api/sales", sale_body(items, static_cast<size_t>(round), 3)),
              "template sale");
  const std::string sale_id = text_of(sale, "sale_id");
  auto db = till.db.lock();
  auto records = storage::pull_changes(*db, before, 100);
  if (!records || records->size() != 4) die("the template sale logged other than 4 records");
  const std::string from = sale_id.substr(0, 13);
  auto swap = [&from](std::string text, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 13)) {
      text.replace(at, 13, to);
    }
    return text;
  };
  auto tx = storage::Transaction::begin(*db);
  if (!tx) die("backlog: " + tx.error().debug_text());
  for (int s = 1; s < sales; ++s) {
    const std::string to = base_text(till.id_counter.take_base());
    for (const storage::ChangeRecord& r : *records) {
      storage::ChangeRecord copy = r;
      copy.op_id = swap(r.op_id, to);
      copy.entity_id = swap(r.entity_id, to);
      copy.payload = swap(r.payload, to);
      if (auto a = storage::append_change(*db, copy); !a || !*a) die("backlog record not logged");
    }
  }
  if (auto c = tx->commit(); !c) die("backlog: " + c.error().debug_text());
}

// The rows of one received record, decoded before the floor's clock starts.
struct FloorRow {
  const storage::ChangeRecord* record = nullptr;
  json::Value payload;
};

// The floor: the rows the backlog's records leave at the central (the log row, the sale with
// its lines and payment, the movements), inserted into a fresh file in one transaction.
double floor_ms(const std::filesystem::path& file, const std::vector<storage::ChangeRecord>& log) {
  auto opened = storage::open_database(file.string(), storage::default_migrations());
  if (!opened) die("floor: " + opened.error().debug_text());
  storage::Database& db = *opened;
  std::vector<FloorRow> rows;
  for (const storage::ChangeRecord& r : log) {
    auto p = json::parse_json(r.payload);
    if (!p) die("floor: payload");
    rows.push_back({&r, std::move(*p)});
  }
  auto check = [](auto r) {
    if (!r) die("floor: " + r.error().debug_text());
  };
  auto s = [](const json::Value& v, const char* k) { return text_of(v, k); };
  auto i = [](const json::Value& v, const char* k) { return int_of(v, k); };
  const Clock::time_point t = Clock::now();
  auto tx = storage::Transaction::begin(db);
  if (!tx) die("floor: " + tx.error().debug_text());
  for (const FloorRow& row : rows) {
    const storage::ChangeRecord& r = *row.record;
    const json::Value& p = row.payload;
    check(storage::append_change(db, r));
    if (r.entity == "movement") {
      check(storage::execute(db,
                             "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, "
                             "product_id, location_id, delta, reason, created_ms) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                             s(p, "id"), r.tenant_id, s(p, "idempotency_key"), r.hlc,
                             s(p, "product_id"), s(p, "location_id"), i(p, "delta"),
                             s(p, "reason"), i(p, "created_ms")));
      continue;
    }
    check(storage::execute(
        db,
        "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, shift_id, user_id, "
        "status, total, created_ms, customer_id, location_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, NULL, ?11)",
        s(p, "id"), r.tenant_id, s(p, "idempotency_key"), r.hlc, s(p, "register_id"),
        s(p, "shift_id"), s(p, "user_id"), s(p, "status"), i(p, "total"), i(p, "created_ms"),
        s(p, "location_id")));
    for (const json::Value& l : p.find("lines")->as_array()) {
      check(storage::execute(db,
                             "INSERT INTO sale_line (id, tenant_id, hlc, sale_id, variant_id, "
                             "sku_snapshot, name_snapshot, qty, unit_price, line_total) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                             s(l, "id"), r.tenant_id, s(l, "hlc"), s(l, "sale_id"),
                             s(l, "variant_id"), s(l, "sku_snapshot"), s(l, "name_snapshot"),
                             i(l, "qty_milli"), i(l, "unit_price"), i(l, "line_total")));
    }
    for (const json::Value& m : p.find("payments")->as_array()) {
      check(storage::execute(db,
                             "INSERT INTO payment (id, tenant_id, idempotency_key, hlc, sale_id, "
                             "method, amount, reference) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL)",
                             s(m, "id"), r.tenant_id, s(m, "idempotency_key"), s(m, "hlc"),
                             s(m, "sale_id"), s(m, "method"), i(m, "amount")));
    }
  }
  check(tx->commit());
  return ms_since(t);
}

// Sales on one connection to `port` until `done`; their latencies.
void sell_until(uint16_t port, const std::vector<std::string>& items, const std::atomic<bool>& done,
                std::vector<double>& out, std::chrono::milliseconds pause) {
  zelmor::testing::Connection till(port);
  for (size_t s = 0; !done; ++s) {
    const Clock::time_point t = Clock::now();
    till.send(zelmor::testing::request_text("POST", "/api/sales", headers(),
                                            sale_body(items, s, 3)));
    const zelmor::testing::ClientResponse r = till.read();
    if (!done) out.push_back(ms_since(t));
    if (r.status != 200) die("sale answered " + std::to_string(r.status) + ": " + r.body);
    std::this_thread::sleep_for(pause);
  }
}

void print(const char* what, const std::vector<double>& v) {
  std::printf("  %-28s %6zu sales   p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms\n", what,
              v.size(), bench::percentile(v, 0.5), bench::percentile(v, 0.99),
              v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
}

// A role of this program in a process of its own, as each node is one on its machine: SQLite's
// page cache is the process's, and nodes sharing one would crowd each other's out. Its stdout
// comes back through a pipe; closing its stdin ends it.
struct Child {
  pid_t pid = 0;
  FILE* out = nullptr;
  int in = -1;

  Child(std::vector<std::string> args) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) die("pipe");
    args.insert(args.begin(), bench::self_path());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    posix_spawn_file_actions_addclose(&actions, to[1]);
    posix_spawn_file_actions_addclose(&actions, from[0]);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    out = ::fdopen(from[0], "r");
  }
  ~Child() {
    ::close(in);
    std::fclose(out);
    ::waitpid(pid, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::string line() {
    char buf[512];
    if (std::fgets(buf, sizeof buf, out) == nullptr) die("a child ended early");
    std::string text(buf);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};

// The central's process: its state over `path`, ids from `ids_from` on, served until its stdin
// closes; its port and sync key go to stdout first.
int serve_central(const std::string& path, uint64_t ids_from) {
  bench::Served central(bench::start_state(path));
  bench::add_admin_session(*central.state->core, kToken);
  central.state->core->id_counter.move_past(ids_from);
  const std::string key =
      text_of(ok_json(call(central.port, "GET", "/api/sync/key", ""), "key"), "key");
  std::printf("%u %s\n", static_cast<unsigned>(central.port), key.c_str());
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

// The floor's process: the records the till logged after `from`, their rows inserted into a
// fresh file at `path`; the time to stdout.
int floor_process(const std::string& till, int64_t from, const std::string& path) {
  auto opened = storage::open_database(till, storage::default_migrations());
  if (!opened) die("floor: " + opened.error().debug_text());
  auto log = storage::pull_changes(*opened, from, std::numeric_limits<int32_t>::max());
  if (!log) die("floor: " + log.error().debug_text());
  const double ms = floor_ms(path, *log);
  std::printf("%.3f %zu\n", ms, log->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--serve-central") {
    return serve_central(argv[2], std::strtoull(argv[3], nullptr, 10));
  }
  if (argc == 5 && std::string_view(argv[1]) == "--floor-of") {
    return floor_process(argv[2], std::atoll(argv[3]), argv[4]);
  }
  int rounds = 3;
  int records = 44'500;
  std::string dir;
  bool selling = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--rounds") {
      rounds = std::atoi(argv[i + 1]);
    } else if (flag == "--records") {
      records = std::atoi(argv[i + 1]);
    } else if (flag == "--sell") {
      selling = std::atoi(argv[i + 1]) != 0;
    } else if (flag == "--dir") {
      dir = argv[i + 1];
    } else {
      die("uso: sync_backlog_bench [--rounds 3] [--records 44500] [--sell 1] [--dir carpeta]");
    }
  }
  const int sales = std::max(1, records / 4);
  zelmor::testing::TempDir tmp(dir.empty() ? std::filesystem::temp_directory_path()
                                           : std::filesystem::path(dir));

  std::vector<double> runs, floors, ratios, idle_central, during_central, during_till;
  for (int r = 0; r < rounds; ++r) {
    // Each round a fresh central and till on files of their own, as a till first reaching its
    // central with its backlog meets it.
    const std::string round = std::to_string(r);
    bench::Served till(bench::start_state(tmp.file("till-" + round + ".db")));
    bench::add_admin_session(*till.state->core, kToken);
    // The central's ids start far from the till's, which the backlog takes by the ten
    // thousand: the two processes may share an id tag.
    Child central_process({"--serve-central", tmp.file("central-" + round + ".db"),
                           std::to_string(till.state->core->id_counter.next() + 100'000'000)});
    const std::string said = central_process.line();
    const size_t space = said.find(' ');
    const auto central_port = static_cast<uint16_t>(std::atoi(said.substr(0, space).c_str()));
    const std::string key = said.substr(space + 1);
    const std::vector<std::string> items = variants(till.port);
    ok_json(call(till.port, "PUT", "/api/sync/central",
                 R"({"url":"http://127.0.0.1:)" + std::to_string(central_port) +
                     R"(","key":")" + key + R"("})"),
            "central");
    ok_json(call(till.port, "POST", "/api/sync/run", "{}", 120), "first run");
    int64_t from = 0;
    {
      auto db = till.state->core->db.lock();
      from = storage::get_max_change_seq(*db).value_or(0);
    }
    log_backlog(*till.state->core, till.port, items, r, sales);
    // The floor first, in a process of its own, on a file of its own beside the others.
    Child floor_process({"--floor-of", tmp.file("till-" + round + ".db"), std::to_string(from),
                         tmp.file("floor-" + round + ".db")});
    const std::string floor_said = floor_process.line();
    const double floor = std::atof(floor_said.c_str());
    const size_t logged = std::strtoull(floor_said.substr(floor_said.find(' ') + 1).c_str(),
                                        nullptr, 10);
    std::atomic<bool> stop{false};
    std::vector<double> idle;
    {
      zelmor::testing::Connection c(central_port);
      for (int s = 0; s < 100; ++s) {
        const Clock::time_point t = Clock::now();
        c.send(zelmor::testing::request_text("POST", "/api/sales", headers(),
                                             sale_body(items, static_cast<size_t>(s), 3)));
        if (c.read().status != 200) die("idle sale refused");
        idle.push_back(ms_since(t));
      }
    }
    std::vector<double> at_central, at_till;
    std::thread seller([&] {
      if (selling) sell_until(central_port, items, stop, at_central, kSalePause);
    });
    std::thread other([&] {
      if (selling) sell_until(till.port, items, stop, at_till, kSalePause);
    });
    const Clock::time_point t = Clock::now();
    const json::Value run = ok_json(call(till.port, "POST", "/api/sync/run", "{}", 300), "run");
    const double took = ms_since(t);
    stop = true;
    seller.join();
    other.join();
    const json::Value* more = run.find("more");
    std::printf(
        "round %d: %zu records sent %lld in %.1f ms (more: %s); floor %.1f ms; x%.2f the floor\n",
        r + 1, logged, static_cast<long long>(int_of(run, "sent")), took,
        more != nullptr && more->get_bool().value_or(false) ? "yes" : "no", floor, took / floor);
    print("central, no run", idle);
    print("central, during the run", at_central);
    print("till, during the run", at_till);
    runs.push_back(took);
    floors.push_back(floor);
    ratios.push_back(took / floor);
    idle_central.insert(idle_central.end(), idle.begin(), idle.end());
    during_central.insert(during_central.end(), at_central.begin(), at_central.end());
    during_till.insert(during_till.end(), at_till.begin(), at_till.end());
  }
  std::printf("run of %d records: median %.1f ms, floor median %.1f ms, ratio median %.2f "
              "(%.2f..%.2f) (goal <= 4)\n",
              4 * sales, bench::median(runs), bench::median(floors), bench::median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  print("central, no run (all)", idle_central);
  print("central, during runs (all)", during_central);
  print("till, during runs (all)", during_till);
  std::printf("sale p99 during the runs: %.2f ms at the central, %.2f ms at the till (goal <= 50)\n",
              bench::percentile(during_central, 0.99), bench::percentile(during_till, 0.99));
  return 0;
}
