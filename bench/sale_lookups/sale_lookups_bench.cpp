// What a sale and the lookups about it cost once years of sales are stored: a sale, a return,
// a sale note, the shift's status and its close, and the sold item's product sheet, each
// through the real server over a fresh file and files holding 10,000 and 1,000,000 sale lines
// of earlier shifts (two lines, one payment and two movements a sale), all served at once with
// their rounds alternated. Each figure is the median of its rounds, in milliseconds; the last
// rows divide the largest file's figures by each smaller one's.
//
//   sale_lookups_bench [lines,lines,...] [rounds] [folder]
//
// (default 0,10000,1000000, 9 and the temporary folder; /dev/shm takes the disk's syncs out of
// the figures of the writes)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/clock.h"
#include "api/core_state.h"
#include "api/ids.h"
#include "common/bench_client.h"
#include "common/bench_state.h"
#include "storage/database.h"

namespace {

using namespace zelmor;
using bench::Clock;
using bench::ms_since;

constexpr std::string_view kToken = "bench-admin-token";
constexpr int64_t kYearMs = 365LL * 86'400'000;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "sale_lookups_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string request(std::string_view method, std::string_view path, std::string_view body = {}) {
  std::string r = std::string(method) + " " + std::string(path) +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kToken) +
                  "\r\n";
  if (!body.empty()) {
    r +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return r + "\r\n" + std::string(body);
}

// The text of a JSON string member in a flat answer ("sale_id", "variant_id").
std::string member(const std::string& json, const std::string& key) {
  const std::string at = "\"" + key + "\":\"";
  const size_t from = json.find(at);
  if (from == std::string::npos) die("no " + key + " in " + json);
  const size_t start = from + at.size();
  return json.substr(start, json.find('"', start) - start);
}

// The history: `lines` / 2 closed sales of earlier shifts (200 a shift) over the two years
// before now, each with two lines, one cash payment and two sale movements
// keyed as the till keys them, written in one transaction.
void store_history(api::CoreState& core, int64_t lines) {
  if (lines < 2) return;
  auto db = core.db.lock();
  const int64_t sales = lines / 2;
  const int64_t now = static_cast<int64_t>(api::now_ms());
  const std::string store = api::id_text(core.default_store_id);
  const std::string n =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(sales) + ") ";
  const std::string sale_id = "printf('00000001-%04x-7000-8000-%012x', i % 65536, i)";
  const std::string at = "(" + std::to_string(now - 2 * kYearMs) + " + i * " +
                         std::to_string(2 * kYearMs / std::max<int64_t>(sales, 1)) + ")";
  const std::string sql[] = {
      "BEGIN",
      n +
          "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, shift_id, user_id, "
          "status, total, created_ms, location_id) SELECT " +
          sale_id + ", 't', " + sale_id +
          ", 'h', 'r', 'turno-' || (i / 200), 'u', 'closed', 2000, " + at + ", '" + store +
          "' FROM n",
      n +
          "INSERT INTO sale_line (id, tenant_id, hlc, sale_id, variant_id, sku_snapshot, "
          "name_snapshot, qty, unit_price, line_total) SELECT "
          "printf('00000002-%04x-7000-8000-%012x', "
          "i % 65536, 2 * i + k), 't', 'h', " +
          sale_id +
          ", 'v-hist', 'H', 'Historia', 1000, 1000, 1000 FROM n, (SELECT 0 AS k UNION ALL SELECT "
          "1)",
      n +
          "INSERT INTO payment (id, tenant_id, idempotency_key, hlc, sale_id, method, amount) "
          "SELECT printf('00000003-%04x-7000-8000-%012x', i % 65536, i), 't', 'k', 'h', " +
          sale_id + ", 'cash', 2000 FROM n",
      n +
          "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
          "location_id, delta, reason, created_ms) SELECT printf('00000004-%04x-7000-8000-%012x', "
          "i % 65536, 2 * i + k), 't', 'sale-' || " +
          sale_id +
          " || '-' || printf('00000004-%04x-7000-8000-%012x', i % 65536, 2 * i + k), 'h', "
          "'p-hist', '" +
          store + "', -1000, 'sale', " + at + " FROM n, (SELECT 0 AS k UNION ALL SELECT 1)",
      "COMMIT",
  };
  for (const std::string& s : sql) {
    if (!db->execute_batch(s)) die("history: " + s.substr(0, 60));
  }
  api::note_outside_write(core, *db);
}

struct Figures {
  double sale = 0, ret = 0, note = 0, status = 0, close = 0, sheet = 0;
};

// One file and the server over it, with the item its rounds sell and the times they took.
struct Subject {
  Subject(int64_t lines, const std::filesystem::path& folder)
      : dir(folder / ("sale-lookups-" + std::to_string(::getpid()) + "-" + std::to_string(lines))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto state = bench::start_state((dir / "pos.db").string());
    const auto t0 = Clock::now();
    bench::add_admin_session(*state->core, kToken);
    store_history(*state->core, lines);
    std::fprintf(stderr, "%lld lines stored in %.1f s\n", static_cast<long long>(lines),
                 ms_since(t0) / 1000);
    served = std::make_unique<bench::Served>(state);
    client = std::make_unique<bench::Client>(served->port);
    item = member(ok("POST", "/api/products",
                     R"({"name":"Refresco","price_minor":2000,"initial_stock_milli":1000000})"),
                  "variant_id");
  }
  ~Subject() {
    client.reset();
    served.reset();
    std::filesystem::remove_all(dir);
  }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  std::string ok(std::string_view method, std::string_view path, std::string_view b = {}) {
    const int status = client->exchange(request(method, path, b), body);
    if (status != 200) die(std::string(path) + ": " + std::to_string(status) + " " + body);
    return body;
  }
  double timed(std::string_view method, std::string_view path, std::string_view b = {}) {
    const auto t = Clock::now();
    ok(method, path, b);
    return ms_since(t);
  }

  // A shift of three sales: the last one timed, a note of the first, a return of the second,
  // the shift's status and close, then the item's sheet.
  void round() {
    const std::string sale = R"({"items":[{"variant_id":")" + item +
                             R"(","qty_milli":2000}],"cash_received_minor":5000})";
    ok("POST", "/api/shift/open", R"({"fondo_minor":10000})");
    std::vector<std::string> ids;
    for (int s = 0; s < 3; ++s) {
      const auto t = Clock::now();
      ids.push_back(member(ok("POST", "/api/sales", sale), "sale_id"));
      if (s == 2) sold.push_back(ms_since(t));
    }
    note.push_back(timed("GET", "/api/sales/" + ids[0] + "/note"));
    ret.push_back(timed("POST", "/api/returns", R"({"sale_id":")" + ids[1] + R"("})"));
    status.push_back(timed("GET", "/api/shift/status"));
    close.push_back(timed("POST", "/api/shift/close", R"({"contado_minor":12000})"));
    sheet.push_back(timed("GET", "/api/products/" + item + "/detail"));
  }

  Figures figures() const {
    return {bench::median(sold),   bench::median(ret),   bench::median(note),
            bench::median(status), bench::median(close), bench::median(sheet)};
  }

  std::filesystem::path dir;
  std::unique_ptr<bench::Served> served;
  std::unique_ptr<bench::Client> client;
  std::string body, item;
  std::vector<double> sold, ret, note, status, close, sheet;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes = bench::int_list(argc > 1 ? argv[1] : "0,10000,1000000");
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const std::filesystem::path folder =
      argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path();
  // Every file is open at once and the rounds alternate between them, so a busy moment of the
  // machine falls on all sizes alike instead of on one.
  std::vector<std::unique_ptr<Subject>> subjects;
  for (int lines : sizes) subjects.push_back(std::make_unique<Subject>(lines, folder));
  for (int r = 0; r < rounds; ++r) {
    for (auto& s : subjects) s->round();
  }
  std::vector<Figures> all;
  std::printf("%12s %10s %10s %10s %10s %10s %10s   (ms, median of %d)\n", "sale lines", "sale",
              "return", "note", "status", "close", "sheet", rounds);
  for (size_t i = 0; i < subjects.size(); ++i) {
    all.push_back(subjects[i]->figures());
    const Figures& f = all.back();
    std::printf("%12d %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f\n", sizes[i], f.sale, f.ret, f.note,
                f.status, f.close, f.sheet);
  }
  const Figures& b = all.back();
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    const Figures& a = all[i];
    std::printf("%12s %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f   (%d lines / %d)\n", "ratio",
                b.sale / a.sale, b.ret / a.ret, b.note / a.note, b.status / a.status,
                b.close / a.close, b.sheet / a.sheet, sizes.back(), sizes[i]);
  }
}
