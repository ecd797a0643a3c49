// Catalogue benchmark: for generated catalogues of several sizes, the start-up time to a
// loaded product cache, the latency of GET /api/products and of POST /api/products (whose
// cache reload reads the whole catalogue again) through the real server, and the time our
// JSON writer alone needs to write the same product list.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/api_router.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "api/session_auth.h"
#include "api/write_scope.h"
#include "catalog/catalog_routes.h"
#include "catalog/product_cache.h"
#include "catalog/products.h"
#include "common/bench_client.h"
#include "common/bench_state.h"
#include "common/catalog_gen.h"
#include "http/http_client.h"  // request_text
#include "http/server.h"
#include "inventory/stock_writer.h"
#include "json/record.h"
#include "programs/app_state.h"
#include "storage/catalog_store.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"
#include "support/temp_dir.h"
#include "wire/views_catalog.h"

namespace {

using namespace zelmor;
using bench::Client;
using bench::Clock;
using bench::median;
using bench::ms_since;
using bench::start_state;

using bench::generate_catalog;
using bench::kToken;

struct Figures {
  int items = 0;
  double startup_ms = 0, reload_ms = 0, handler_ms = 0, kept_ms = 0, list_ms = 0, writer_ms = 0,
         create_ms = 0;
  size_t list_bytes = 0;
};

Figures run(int n, int rounds) {
  Figures f;
  f.items = n;
  zelmor::testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  generate_catalog(*start_state(path)->core, n);

  std::vector<double> startup;
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point t0 = Clock::now();
    auto state = start_state(path);
    startup.push_back(ms_since(t0));
    if (state->products->snapshot()->size() != static_cast<size_t>(n)) std::exit(1);
  }
  f.startup_ms = median(startup);
  {
    auto state = start_state(path);
    std::vector<double> reload;
    for (int i = 0; i < rounds; ++i) {
      Clock::time_point t0 = Clock::now();
      if (!state->products->reload(*state->core->db.lock())) std::exit(1);
      reload.push_back(ms_since(t0));
    }
    f.reload_ms = median(reload);
  }

  bench::Served served(start_state(path));
  const std::shared_ptr<app::AppState>& state = served.state;
  const std::vector<std::pair<std::string, std::string>> auth{
      {"Authorization", "Bearer " + std::string(kToken)}};

  std::vector<double> list;
  Client client(served.port);
  std::string body;
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point t0 = Clock::now();
    const int status =
        client.exchange(zelmor::testing::request_text("GET", "/api/products", auth), body);
    list.push_back(ms_since(t0));
    if (status != 200) std::exit(1);
    f.list_bytes = body.size();
  }
  f.list_ms = median(list);
  // The handler alone, on a thread of its own as the server's workers run it: built afresh
  // (a commit moved the count before each call, as any write does), and then as kept.
  std::vector<double> handler, kept;
  std::thread([&] {
    for (int i = 0; i < rounds; ++i) {
      state->core->commits.fetch_add(1);
      Clock::time_point t0 = Clock::now();
      auto reply = catalog::handle_list_products(*state->core, *state->products, "admin");
      if (!reply) std::exit(1);
      handler.push_back(ms_since(t0));
    }
    for (int i = 0; i < rounds; ++i) {
      Clock::time_point t0 = Clock::now();
      auto reply = catalog::handle_list_products(*state->core, *state->products, "admin");
      if (!reply) std::exit(1);
      kept.push_back(ms_since(t0));
    }
  }).join();
  f.handler_ms = median(handler);
  f.kept_ms = median(kept);

  // The writer alone, on the very views the list answers with.
  std::vector<wire::ProductView> views;
  {
    const auto snapshot = state->products->snapshot();
    const catalog::ItemList items = snapshot->items();
    wire::ExpiryMap expiry;
    for (const auto& item : items)
      views.push_back(wire::product_view(item, 100'000, 0, expiry, true));
  }
  std::vector<double> writer;
  std::thread([&] {
    for (int i = 0; i < rounds; ++i) {
      Clock::time_point t0 = Clock::now();
      std::string out = json::to_json(views);
      writer.push_back(ms_since(t0));
      if (out.empty()) std::exit(1);
    }
  }).join();
  f.writer_ms = median(writer);

  std::vector<double> create;
  std::string reply;
  std::vector<std::pair<std::string, std::string>> json_auth = auth;
  json_auth.emplace_back("Content-Type", "application/json");
  for (int i = 0; i < rounds; ++i) {
    const std::string body = R"({"name":"Nuevo )" + std::to_string(i) +
                             R"(","price_minor":1500,"cost_minor":900,"initial_stock_milli":3000})";
    Clock::time_point t0 = Clock::now();
    const int status = client.exchange(
        zelmor::testing::request_text("POST", "/api/products", json_auth, body), reply);
    create.push_back(ms_since(t0));
    if (status != 200) std::exit(1);
  }
  f.create_ms = median(create);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::vector<int> sizes = {100, 2000, 20000};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::string_view list = argv[++i];
      while (!list.empty()) {
        size_t comma = list.find(',');
        sizes.push_back(std::atoi(std::string(list.substr(0, comma)).c_str()));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else {
      std::fprintf(stderr, "uso: catalog_bench [--rounds N] [--sizes 100,2000,20000]\n");
      return 2;
    }
  }
  std::printf("medians of %d rounds; milliseconds\n", rounds);
  std::printf("%7s %9s %9s %9s %9s %9s %9s %9s %9s %9s %8s\n", "items", "start-up", "reload",
              "list", "kept", "GET", "writer", "list/wr", "GET/wr", "POST", "list MB");
  std::vector<Figures> all;
  for (int n : sizes) {
    Figures f = run(n, rounds);
    all.push_back(f);
    std::printf("%7d %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %8.2f\n", f.items,
                f.startup_ms, f.reload_ms, f.handler_ms, f.kept_ms, f.list_ms, f.writer_ms,
                f.handler_ms / f.writer_ms, f.list_ms / f.writer_ms, f.create_ms,
                static_cast<double>(f.list_bytes) / 1e6);
    std::fflush(stdout);
  }
  if (all.size() >= 2) {
    const Figures& a = all.front();
    const Figures& b = all.back();
    std::printf("growth for %.0fx the items: start-up %.1fx, list %.1fx, GET %.1fx, POST %.1fx\n",
                static_cast<double>(b.items) / a.items, b.startup_ms / a.startup_ms,
                b.handler_ms / a.handler_ms, b.list_ms / a.list_ms, b.create_ms / a.create_ms);
  }
  return 0;
}
