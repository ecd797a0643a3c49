// Outside stock benchmark: over a generated catalogue (10,000 items by default, several
// movements each), the latency of GET /api/ext/stock (the whole list, and one SKU) and of
// POST /api/ext/movement through the real server, next to the two ways of reading the on
// hand of every item: one grouped read of the store, or one read per item.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/credentials.h"
#include "api/write_scope.h"
#include "common/bench_client.h"
#include "common/bench_state.h"
#include "http/http_client.h"  // request_text
#include "http/server.h"
#include "inventory/stock_writer.h"
#include "programs/app_state.h"
#include "storage/catalog_store.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"
#include "support/temp_dir.h"

namespace {

using namespace zelmor;
using bench::Client;
using bench::Clock;
using bench::int_list;
using bench::median;
using bench::ms_since;
using bench::percentile;
using bench::start_state;

// generate() stores only the hex SHA-256 digest of this text, while run() sends the text itself as
// the bearer token, so both must use this one constant or every request would fail the 200 check.
constexpr std::string_view kSecret = "vekt_pos_bench";

// `n` items with barcodes, each with `moves` movements at the default store (a restock, then
// sales), every twentieth discontinued; and an API key with both scopes.
void generate(api::CoreState& core, int n, int moves) {
  // One scope covers the key and the whole catalogue: nothing is committed until the last line,
  // and the first failed write ends the process.
  api::WriteScope w(core);
  if (!w.begin()) std::exit(1);
  const std::string tenant = api::id_text(api::kTenantId);
  api::IdContext& ids = w.ids();
  for (int i = 0; i < n; ++i) {
    storage::CatalogItemRow row;
    row.id = api::id_text(api::next_id(ids));
    // Each item takes two ids, its own and the product's. The product id is also kept unconverted
    // because the movements below are recorded against it.
    const api::RecordId product_id = api::next_id(ids);
    row.product_id = api::id_text(product_id);
    row.sku = "P-" + std::to_string(i);
    // Names count down as SKUs count up: with n = 1000, P-0 is number 1000 and P-999 is number 1.
    row.name = "Producto de prueba número " + std::to_string(n - i);
    row.barcode = std::to_string(7'500'000'000'000 + i);
    row.price_minor = 1000 + i % 9000;
    row.sold_by = i % 7 == 0 ? "weight" : "piece";
    row.discontinued = i % 20 == 19;
    if (!storage::insert_catalog_item(w.db(), row, tenant, "0000000000000001-0000")) std::exit(1);
    for (int m = 0; m < moves; ++m) {
      // With 10 moves an item gets +100000, then sales of 251 to 259, which leaves 97705. The sum
      // stays above zero up to 263 moves; one more takes it negative.
      const int64_t delta = m == 0 ? 100'000 : -(250 + m);
      const auto reason =
          m == 0 ? storage::MovementReason::kRestock : storage::MovementReason::kSale;
      if (!inventory::record_inventory_movement(w, product_id, core.default_store_id, delta,
                                                reason)) {
        std::exit(1);
      }
    }
  }
  const std::string digest = api::hex_encode(api::sha256_digest(kSecret));
  if (!storage::insert_api_key(w.db(), "bench-key", tenant, "Banco de pruebas", "vekt_pos_bench…",
                               digest, "stock:read,movement:write", 1)) {
    std::exit(1);
  }
  if (!w.commit()) std::exit(1);
}

// One latency per request, in order, but only the size of the last body.
struct Sample {
  std::vector<double> ms;
  size_t bytes = 0;
};

// `rounds` requests on one keep-alive connection; every answer must be 200.
template <typename Request>
Sample measure(Client& client, int rounds, Request request) {
  Sample s;
  std::string body;
  for (int i = 0; i < rounds; ++i) {
    // The text is built before the clock starts, so only the exchange is timed.
    const std::string text = request(i);
    Clock::time_point t0 = Clock::now();
    const int status = client.exchange(text, body);
    s.ms.push_back(ms_since(t0));
    if (status != 200) {
      std::fprintf(stderr, "%d %s\n", status, body.c_str());
      std::exit(1);
    }
    s.bytes = body.size();
  }
  return s;
}

// The on hand of every product at the store, read once grouped and once item by item.
std::pair<double, double> on_hand_reads(app::AppState& state, int rounds) {
  const std::string store = api::id_text(state.core->default_store_id);
  std::vector<std::string> products;
  for (const auto& item : state.products->snapshot()->items())
    products.push_back(api::id_text(item.product_id));
  std::vector<double> grouped, each;
  for (int i = 0; i < rounds; ++i) {
    // The lock is taken before the clock starts, so waiting for it is not counted, and it is held
    // through both reads of the round.
    auto db = state.core->db.lock();
    Clock::time_point t0 = Clock::now();
    if (!storage::list_on_hand(*db, store)) std::exit(1);
    grouped.push_back(ms_since(t0));
    t0 = Clock::now();
    for (const std::string& p : products) {
      if (!storage::get_on_hand(*db, p, store)) std::exit(1);
    }
    each.push_back(ms_since(t0));
  }
  // Both figures are for a full pass over the store: the second is the total of one call per
  // product, not the cost of a single call.
  return {median(grouped), median(each)};
}

void run(int n, int moves, int rounds) {
  // Declared first and so destroyed last, after the server and the client. Each size gets its own
  // database file.
  zelmor::testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  // The file is filled and committed through one state, then served by a second one started on the
  // same path.
  generate(*start_state(path)->core, n, moves);
  bench::Served served(start_state(path));
  app::AppState& state = *served.state;
  const std::vector<std::pair<std::string, std::string>> auth{
      {"Authorization", "Bearer " + std::string(kSecret)}};
  std::vector<std::pair<std::string, std::string>> json_auth = auth;
  json_auth.emplace_back("Content-Type", "application/json");
  Client client(served.port);
  const Sample all = measure(client, rounds, [&](int) {
    return zelmor::testing::request_text("GET", "/api/ext/stock", auth);
  });
  // SKUs wrap around when rounds exceed items: with n = 10, round 12 asks for P-2.
  const Sample one = measure(client, rounds, [&](int i) {
    return zelmor::testing::request_text("GET", "/api/ext/stock?sku=P-" + std::to_string(i % n),
                                         auth);
  });
  // Each round has its own op_id, so no two posts in a run share one. From round 19 on,
  // discontinued items such as P-19 are included, and they must answer 200 too.
  const Sample move = measure(client, rounds, [&](int i) {
    const std::string body = R"({"op_id":"bench-)" + std::to_string(i) + R"(","sku":"P-)" +
                             std::to_string(i % n) + R"(","delta_units":-1})";
    return zelmor::testing::request_text("POST", "/api/ext/movement", json_auth, body);
  });
  // These reads come after the posts, so they also cover the movements just added. The item count
  // column pair below shows generated movements only.
  const auto [grouped_ms, each_ms] = on_hand_reads(state, rounds);

  std::printf("%7d %7d %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %8.2f\n", n, n * moves,
              median(all.ms), percentile(all.ms, 0.99), median(one.ms), median(move.ms),
              percentile(move.ms, 0.99), grouped_ms, each_ms, static_cast<double>(all.bytes) / 1e6);
  // Shows each size's row as soon as it is done, even when the output is piped.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  int moves = 10;
  std::vector<int> sizes = {1000, 10000};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given last without its value matches no branch and ends in the usage message with
    // exit code 2.
    if (arg == "--rounds" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, and max raises that to 1, so there is at least
      // one sample to take a median of.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--moves" && i + 1 < argc) {
      moves = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes = int_list(argv[++i]);
    } else {
      std::fprintf(stderr, "uso: ext_stock_bench [--rounds N] [--moves N] [--sizes 1000,10000]\n");
      return 2;
    }
  }
  std::printf("milliseconds; medians and 99th percentiles of %d rounds\n", rounds);
  std::printf("%7s %7s %9s %9s %9s %9s %9s %9s %9s %8s\n", "items", "moves", "list", "list p99",
              "one sku", "movement", "mov p99", "grouped", "per item", "list MB");
  for (int n : sizes) run(n, moves, rounds);
  return 0;
}
