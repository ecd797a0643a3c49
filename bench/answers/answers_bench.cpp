// Answers built from many rows, each next to a floor measured in the same run on the same
// file: the change feed (2,000 records of small and of sale-sized payloads), the sales report
// (10,000 and 100,000 sales of one day) and start-up over 20,000 items. A floor reads the same
// rows through SQLite's C API (every column stepped and copied out) and writes as many bytes
// as the answer holds; start-up's floor reads the catalogue and its stock summed per product
// and store (without a copy per column) and starts a bare Beast server. Then, from a fresh program
// per round and through HTTP: exec to the first 200 against a floor program, and the first answers
// of the product list and of the feed against the warm ones.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_router.h"
#include "api/clock.h"
#include "api/ids.h"
#include "api/startup.h"
#include "api/write_scope.h"
#include "common/bench_client.h"
#include "common/bench_state.h"
#include "common/catalog_gen.h"
#include "common/fresh_process.h"
#include "http/http_client.h"  // request_text
#include "http/server.h"
#include "json/query_records.h"
#include "json/value.h"
#include "json/writer.h"
#include "programs/app_state.h"
#include "shifts/report_period.h"
#include "shifts/sales_report.h"
#include "storage/changes_store.h"
#include "storage/database.h"
#include "storage/users_store.h"
#include "support/temp_dir.h"
#include "sync/sync_routes.h"

namespace {

using namespace zelmor;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "answers_bench: %s\n", why.c_str());
  std::exit(1);
}

double ms_of(const std::function<void()>& run) {
  const auto t0 = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The medians of ours and of the floor over `rounds` rounds, the two taking turns.
void compare(const char* what, int rounds, const std::function<size_t()>& ours,
             const std::function<void(size_t)>& floor, const char* goal) {
  size_t bytes = ours();  // warm: caches, the kept statements, the file's pages
  floor(bytes);
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    a.push_back(ms_of([&] { bytes = ours(); }));
    b.push_back(ms_of([&] { floor(bytes); }));
  }
  const double ma = median(a), mb = median(b);
  std::printf("%-44s %9.2f ms  floor %8.2f ms  ratio %5.2f  (%zu bytes; goal %s)\n", what, ma, mb,
              ma / mb, bytes, goal);
}

// Reads every row of `sql` (binding the integers `binds`), copying each column out as a
// reader of rows must, and appends the copies to `out`.
void read_rows(sqlite3* db, const char* sql, std::initializer_list<int64_t> binds,
               std::string& out) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  int i = 0;
  for (int64_t b : binds) sqlite3_bind_int64(st, ++i, b);
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (sqlite3_column_type(st, c) == SQLITE_INTEGER) {
        const int64_t v = sqlite3_column_int64(st, c);
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
      } else {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        std::string copy(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c)));
        out += copy;
      }
    }
  }
  sqlite3_finalize(st);
}

// The floor's write: a text of `bytes` bytes made from what was read, into `out`.
void write_bytes(const std::string& read, size_t bytes, std::string& out) {
  out.clear();
  out.reserve(bytes);
  while (out.size() < bytes) out.append(read, 0, std::min(read.size(), bytes - out.size()));
  if (out.size() != bytes) die("floor write");
}

void write_bytes(const std::string& read, size_t bytes) {
  std::string out;
  write_bytes(read, bytes, out);
}

sqlite3* open_plain(const std::string& path) {
  storage::use_huge_page_cache();  // as the program's own connection has it
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    die("open");
  }
  return db;
}

// A sale's change payload of `lines` lines, as its producer writes it: compact, keys sorted.
std::string sale_payload(int n, int lines) {
  json::Value::Array ls;
  for (int l = 0; l < lines; ++l) {
    ls.push_back(json::Value::object({
        {"discount_minor", 0},
        {"id", api::id_text(api::fixed_id(900'000 + n * 100 + l, 0x11))},
        {"name_snapshot", "Producto de prueba número " + std::to_string(l)},
        {"qty", 1000},
        {"sale_id", api::id_text(api::fixed_id(n, 0x12))},
        {"unit_price_minor", 1250},
        {"variant_id", api::id_text(api::fixed_id(l, 0x13))},
    }));
  }
  return json::to_json(json::Value::object({
      {"created_ms", int64_t{1'700'000'000'000} + n},
      {"id", api::id_text(api::fixed_id(n, 0x12))},
      {"lines", json::Value(std::move(ls))},
      {"payments", json::Value::array({json::Value::object(
                       {{"amount_minor", 1250 * lines}, {"method", "cash"}})})},
      {"status", "closed"},
      {"total_minor", 1250 * lines},
  }));
}

// `records` change records in the log: sales of `lines` lines each, or store records (none).
void write_feed_records(api::CoreState& core, int records, int lines) {
  auto db = core.db.lock();
  auto tx = storage::Transaction::begin(*db);
  for (int i = 0; i < records; ++i) {
    storage::ChangeRecord r;
    r.op_id = "op-" + std::to_string(i);
    r.node_id = core.node_id;
    r.tenant_id = api::id_text(api::kTenantId);
    r.entity = lines > 0 ? "sale" : "store";
    r.entity_id = api::id_text(api::fixed_id(i, 0x12));
    r.op = "upsert";
    r.payload =
        lines > 0 ? sale_payload(i, lines)
                  : json::to_json(json::Value::object({{"address", nullptr},
                                                       {"id", r.entity_id},
                                                       {"name", "Sucursal " + std::to_string(i)}}));
    r.hlc = "0000000000000001-0000";
    if (!storage::append_change(*db, r)) die("append");
  }
  if (!tx || !tx->commit()) die("commit");
}

void feed(int rounds, int records, int lines, const char* what) {
  testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  auto state = bench::start_state(path);
  api::CoreState& core = *state->core;
  write_feed_records(core, records, lines);
  sqlite3* plain = open_plain(path);
  json::SyncQuery q;
  q.limit = records;
  base::SpareRoom<std::string> room = sync::feed_room();
  // The first answers of a fresh state, before compare() warms it: what a till asking right
  // after start waits for.
  std::printf("%-44s first answers:", what);
  for (int i = 0; i < 4; ++i) {
    std::printf(" %.2f", ms_of([&] {
                  if (!sync::handle_list_sync_changes(core, q, room)) die("feed");
                }));
  }
  std::printf(" ms\n");
  compare(
      what, rounds,
      [&] {
        auto reply = sync::handle_list_sync_changes(core, q, room);
        if (!reply) die("feed");
        return reply->body_bytes().size();
      },
      [&, read = std::string(), out = std::string()](size_t bytes) mutable {
        // Its texts are kept from round to round, as the feed keeps its own.
        read.clear();
        read_rows(plain,
                  "SELECT seq, op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc, "
                  "schema_version FROM change_log WHERE seq > ?1 ORDER BY seq LIMIT ?2",
                  {0, records}, read);
        write_bytes(read, bytes, out);
      },
      "<= 2x");
  sqlite3_close_v2(plain);
}

// The report of `period` over `sales` closed sales spread evenly over its window, six sellers,
// every fiftieth sale returned. Two floors: the three reads the report made before it walked
// the period once (totals, list, sellers), and that one walk; both with the returns' reads and
// the users'.
void report(int rounds, int sales, const char* period, const char* what) {
  testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  auto state = bench::start_state(path);
  api::CoreState& core = *state->core;
  const std::string store = api::id_text(core.default_store_id);
  const auto now = static_cast<int64_t>(api::now_ms());
  const shifts::ReportPeriod window = shifts::resolve_period(std::string(period), now);
  const int64_t from = window.from_ms;
  {
    auto db = core.db.lock();
    auto tx = storage::Transaction::begin(*db);
    for (int u = 0; u < 6; ++u) {
      storage::UserRow user{api::id_text(api::fixed_id(u, 0x21)),
                            "Cajero " + std::to_string(u),
                            "cajero" + std::to_string(u),
                            "sin-pin",
                            "cajero",
                            true};
      (void)storage::insert_user(*db, user, api::id_text(api::kTenantId), "h", 1);
    }
    for (int i = 0; i < sales; ++i) {
      const int64_t at = from + (now - from) * i / sales;
      const std::string id = api::id_text(api::fixed_id(i, 0x22));
      if (!storage::execute(*db,
                            "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, "
                            "shift_id, user_id, status, total, created_ms, location_id) "
                            "VALUES (?1, 't', ?1, 'h', 'r', 's', ?2, 'closed', ?3, ?4, ?5)",
                            id, api::id_text(api::fixed_id(i % 6, 0x21)), int64_t{100 + i % 5000},
                            at, store)) {
        die("sale");
      }
      if (i % 50 == 0 &&
          !storage::execute(*db,
                            "INSERT INTO sale_return (sale_id, tenant_id, refund_minor, user_id, "
                            "created_ms) VALUES (?1, 't', 1, 'u', ?2)",
                            id, at)) {
        die("return");
      }
    }
    if (!tx || !tx->commit()) die("commit");
  }
  sqlite3* plain = open_plain(path);
  json::PeriodQuery q;
  q.period = period;
  auto ours = [&] {
    auto reply = shifts::handle_get_report(core, q);
    if (!reply) die("report");
    return reply->body_bytes().size();
  };
  auto floor = [&](size_t bytes, bool one_walk) {
    const int64_t to = window.to_ms;
    std::string read;
    // The very statements of the report's reads, so both take the same plan.
    const char* where =
        " FROM sale WHERE created_ms >= ?1 AND created_ms < ?2 AND status = 'closed' AND "
        "deleted_at IS NULL AND (?3 IS NULL OR location_id = ?3) ";
    auto with_store = [&](const std::string& head, const char* from_where,
                          const std::string& tail) {
      sqlite3_stmt* st = nullptr;
      const std::string sql = head + from_where + tail;
      if (sqlite3_prepare_v2(plain, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) die("sql");
      sqlite3_bind_int64(st, 1, from);
      sqlite3_bind_int64(st, 2, to);
      sqlite3_bind_text(st, 3, store.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_bind_parameter_count(st) >= 4) sqlite3_bind_null(st, 4);
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          read.append(p != nullptr ? p : "");
        }
      }
      sqlite3_finalize(st);
    };
    const char* returned =
        " FROM sale s JOIN sale_return r ON r.sale_id = s.id WHERE s.created_ms >= ?1 AND "
        "s.created_ms < ?2 AND s.status = 'closed' AND s.deleted_at IS NULL AND "
        "(?3 IS NULL OR s.location_id = ?3) ";
    with_store("SELECT COUNT(*), COALESCE(SUM(s.total), 0)", returned, "");
    with_store("SELECT s.id", returned, "");
    if (one_walk) {
      with_store("SELECT id, user_id, total, created_ms", where,
                 "ORDER BY created_ms DESC, rowid DESC");
    } else {
      with_store("SELECT COUNT(*), COALESCE(SUM(total), 0)", where,
                 "AND (?4 IS NULL OR user_id = ?4)");
      with_store("SELECT id, total, created_ms", where,
                 "AND (?4 IS NULL OR user_id = ?4) ORDER BY created_ms DESC, rowid DESC");
      with_store("SELECT user_id, COUNT(*), COALESCE(SUM(total), 0)", where,
                 "GROUP BY user_id ORDER BY 3 DESC, 1");
    }
    read_rows(plain, "SELECT id, name FROM app_user WHERE deleted_at IS NULL", {}, read);
    write_bytes(read, bytes);
  };
  const std::string three = std::string(what) + ", 3 reads";
  const std::string one = std::string(what) + ", 1 read";
  compare(
      three.c_str(), rounds, ours, [&](size_t bytes) { floor(bytes, false); }, "<= 1.2x");
  compare(
      one.c_str(), rounds, ours, [&](size_t bytes) { floor(bytes, true); }, "<= 1.2x");
  sqlite3_close_v2(plain);
}

void startup(int rounds, int items) {
  testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  {
    auto state = bench::start_state(path);
    bench::generate_catalog(*state->core, items);
  }
  char what[64];
  std::snprintf(what, sizeof what, "start-up, %d items", items);
  compare(
      what, rounds,
      [&] {
        auto state = bench::start_state(path);
        bench::Served served(state);
        return size_t{0};
      },
      [&](size_t) {
        if (bench::read_startup_rows(path) != static_cast<size_t>(items)) die("floor read");
        bench::BareServer bare(1, "[]");
      },
      "<= 1.2x");
}

// "median [lowest-highest]" of a sample.
std::string spread(const std::vector<double>& v) {
  char out[64];
  std::snprintf(out, sizeof out, "%.2f [%.2f-%.2f]", median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  return out;
}

// What a till sees of a program started afresh, round after round: from exec to the first 200
// on /api/health, and the answers to `target` asked right after it on one keep-alive
// connection (the first four, then warm ones).
struct FreshRun {
  std::vector<double> exec;
  std::array<std::vector<double>, 4> first;
  std::vector<double> warm;  // per round, the median of its warm answers
};

// The program started afresh: this build's own unless --pos-api names another (an older
// build's, to set two side by side in the same minutes).
std::string g_pos_api = ZELMOR_POS_API;

FreshRun fresh_answers(const std::string& path, const std::string& target) {
  FreshRun run;
  const uint16_t port = bench::free_port();
  const std::string request = zelmor::testing::request_text(
      "GET", target,
      {{"Authorization", "Bearer " + std::string(bench::kToken)},
       {"X-Sync-Key", std::string(bench::kToken)}});  // the feed answers the node's key alone
  std::array<double, 4> first{};
  std::vector<double> warm;
  run.exec.push_back(bench::exec_to_200({g_pos_api, "--port", std::to_string(port)},
                                        {"CAJA_DB=" + path, "POS_SYNC_KEY=" + std::string(bench::kToken)}, port, [&] {
                                          bench::Client client(port);
                                          std::string body;
                                          auto ask = [&] {
                                            const auto t0 = Clock::now();
                                            if (client.exchange(request, body) != 200) {
                                              die(target + " after start");
                                            }
                                            return bench::ms_since(t0);
                                          };
                                          for (double& ms : first) ms = ask();
                                          for (int i = 0; i < 9; ++i) warm.push_back(ask());
                                        }));
  for (size_t i = 0; i < first.size(); ++i) run.first[i].push_back(first[i]);
  run.warm.push_back(median(warm));
  return run;
}

void merge(FreshRun& into, const FreshRun& round) {
  into.exec.insert(into.exec.end(), round.exec.begin(), round.exec.end());
  for (size_t i = 0; i < into.first.size(); ++i) {
    into.first[i].insert(into.first[i].end(), round.first[i].begin(), round.first[i].end());
  }
  into.warm.insert(into.warm.end(), round.warm.begin(), round.warm.end());
}

// The first answers after start against the warm ones of the same rounds.
void print_first_answers(const char* what, const FreshRun& run) {
  std::printf("%-44s first four %.2f %.2f %.2f %.2f ms, warm %s ms\n", what, median(run.first[0]),
              median(run.first[1]), median(run.first[2]), median(run.first[3]),
              spread(run.warm).c_str());
  std::vector<double> first_ratio, worst_ratio;
  for (size_t r = 0; r < run.warm.size(); ++r) {
    double worst = 0;
    for (const auto& answers : run.first) worst = std::max(worst, answers[r]);
    first_ratio.push_back(run.first[0][r] / run.warm[r]);
    worst_ratio.push_back(worst / run.warm[r]);
  }
  std::printf("%-44s first/warm %s, slowest of four/warm %s  (goal <= 2x)\n", "",
              spread(first_ratio).c_str(), spread(worst_ratio).c_str());
}

// From a fresh process, over `items` generated items: exec to the first 200 of the program,
// taking turns with its floor (this benchmark started again as the floor program), and the
// product list right after start against the warm one.
void fresh_startup(int rounds, int items) {
  testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  {
    auto state = bench::start_state(path);
    bench::generate_catalog(*state->core, items);
  }
  FreshRun ours;
  std::vector<double> floor, ratio;
  for (int r = 0; r < rounds; ++r) {
    merge(ours, fresh_answers(path, "/api/products"));
    const uint16_t port = bench::free_port();
    floor.push_back(bench::exec_to_200(
        {bench::self_path(), "--floor-start", path, std::to_string(port)}, {}, port));
    ratio.push_back(ours.exec.back() / floor.back());
  }
  std::printf(
      "exec to first 200, %6d items, fresh process  %s ms  floor %s ms  ratio %s  (goal <= 1.3x)\n",
      items, spread(ours.exec).c_str(), spread(floor).c_str(), spread(ratio).c_str());
  char what[64];
  std::snprintf(what, sizeof what, "GET /api/products after start, %d items", items);
  print_first_answers(what, ours);
}

// The feed of `records` sales of `lines` lines asked right after a fresh start.
void fresh_feed(int rounds, int records, int lines) {
  testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  {
    auto state = bench::start_state(path);
    bench::generate_catalog(*state->core, 0);  // the signed-in administrator alone
    write_feed_records(*state->core, records, lines);
  }
  FreshRun run;
  for (int r = 0; r < rounds; ++r) {
    merge(run, fresh_answers(path, "/api/sync/changes?limit=" + std::to_string(records)));
  }
  char what[64];
  std::snprintf(what, sizeof what, "GET /api/sync/changes after start, %d x %d", records, lines);
  print_first_answers(what, run);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--floor-start") {
    return bench::startup_floor(argv[2], static_cast<uint16_t>(std::atoi(argv[3])));
  }
  int rounds = 9;
  std::vector<int> item_sizes = {20'000};
  std::string_view only;  // feed, report or start-up: that group alone (for profiling one)
  std::vector<int> sales_sizes = {10'000, 100'000, 500'000};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--sales" && i + 1 < argc) {
      sales_sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string n; std::getline(list, n, ',');) sales_sizes.push_back(std::atoi(n.c_str()));
    } else if (arg == "--pos-api" && i + 1 < argc) {
      g_pos_api = argv[++i];
    } else if (arg == "--items" && i + 1 < argc) {
      item_sizes = bench::int_list(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr,
                   "uso: answers_bench [--rounds R] [--sales 10000,...] [--items 20000,...] "
                   "[--pos-api PROGRAMA] [--only feed|report|start-up|fresh]\n");
      return 2;
    }
  }
  auto runs = [&](std::string_view group) { return only.empty() || only == group; };
  if (runs("feed")) {
    feed(rounds, 2000, 0, "GET /api/sync/changes, 2,000 store records");
    feed(rounds, 2000, 8, "GET /api/sync/changes, 2,000 sales of 8 lines");
  }
  if (runs("report")) {
    for (const char* period : {"today", "month"}) {
      for (int sales : sales_sizes) {
        char what[64];
        std::snprintf(what, sizeof what, "GET /api/reports %s, %d sales", period, sales);
        report(rounds, sales, period, what);
      }
    }
  }
  if (runs("start-up")) startup(rounds, 20'000);
  if (runs("fresh")) {
    for (int items : item_sizes) fresh_startup(rounds, items);
    fresh_feed(rounds, 2000, 8);
  }
  return 0;
}
