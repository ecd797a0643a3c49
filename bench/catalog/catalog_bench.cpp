// Catalogue benchmark: for generated catalogues of several sizes, the start-up time to a
// loaded product cache, the latency of GET /api/products and of POST /api/products through the
// real server, and the time our JSON writer alone needs to write the same product list. The
// create is measured next to its floor: a plain program writing the same rows (the item, its
// change record, the opening stock movement with its outbox row and change record) over the C
// API in one transaction, with the same SQLite settings, into a copy of the same database.

#include <algorithm>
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

#include "api/api_router.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "api/session_auth.h"
#include "api/write_scope.h"
#include "catalog/catalog_routes.h"
#include "catalog/product_cache.h"
#include "catalog/products.h"
#include "common/bare_server.h"
#include "common/bench_client.h"
#include "common/bench_state.h"
#include "common/catalog_gen.h"
#include "common/fresh_process.h"
#include "common/plain_sqlite.h"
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
using bench::exec_to_200;
using bench::free_port;
using bench::self_path;
using bench::median;
using bench::ms_since;
using bench::start_state;

using bench::generate_catalog;
using bench::kToken;

struct Figures {
  int items = 0;
  double startup_ms = 0, reload_ms = 0, handler_ms = 0, kept_ms = 0, list_ms = 0, bare_ms = 0,
         writer_ms = 0, create_ms = 0, floor_ms = 0, exec_ms = 0, exec_floor_ms = 0, first_ms = 0,
         warm_ms = 0, after_create_ms = 0;
  size_t list_bytes = 0;
};

// The create's floor: the rows one POST /api/products with opening stock writes, by a plain
// program over the C API.
class CreateFloor {
 public:
  explicit CreateFloor(const std::string& path)
      : db_(path),
        item_(db_.prepare(
            "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name, category, "
            "barcode, price_minor, emoji, sold_by, cost_minor, reference, discontinued, seq_no, "
            "is_package, is_supply, expires_ms, track_stock, presentacion_de, compra_unidad, "
            "compra_contenido_milli) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, NULL, ?7, NULL, "
            "'piece', ?8, NULL, 0, NULL, 0, 0, NULL, 1, NULL, NULL, 0)")),
        change_(db_.prepare(
            "INSERT OR IGNORE INTO change_log (op_id, node_id, tenant_id, entity, entity_id, op, "
            "payload, hlc, schema_version) VALUES (?1, ?2, ?3, ?4, ?5, 'upsert', ?6, ?7, 1)")),
        movement_(db_.prepare(
            "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
            "location_id, delta, reason, created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
            "'restock', ?8)")),
        outbox_(
            db_.prepare("INSERT INTO outbox (id, tenant_id, hlc, idempotency_key, entity, payload) "
                        "VALUES (?1, ?2, ?3, ?4, 'inventory_movement', ?5)")) {}

  // One item named `name`, with 3,000 of opening stock; its ids start at `base`.
  void create(const std::string& name, uint64_t base) {
    api::IdContext ids{base, 0};
    api::Hlc clock;
    const auto now = static_cast<uint64_t>(1'700'000'000'000 + base % 1000);
    const std::string tenant = api::id_text(api::kTenantId);
    const std::string store = api::id_text(api::kDefaultStoreId);
    const std::string node = "01a28048-4463-7344-8880-a20100000707";
    db_.exec("BEGIN DEFERRED");
    const std::string variant = api::id_text(api::next_id(ids));
    const std::string product = api::id_text(api::next_id(ids));
    const std::string item_stamp = api::format_hlc(api::hlc_tick(clock, now));
    db_.write(item_, variant, product, tenant, item_stamp + "@" + node, "P-" + std::to_string(base),
              name, int64_t{1500}, int64_t{900});
    const std::string item_payload =
        R"({"barcode":null,"category":null,"compra_contenido_milli":0,"compra_unidad":null,)"
        R"("cost_minor":900,"discontinued":false,"emoji":null,"expires_ms":null,)"
        R"("is_package":false,"is_supply":false,"name":")" +
        name + R"(","presentacion_de":null,"price_minor":1500,"product_id":")" + product +
        R"(","reference":null,"seq_no":null,"sku":"P-)" + std::to_string(base) +
        R"(","sold_by":"piece","track_stock":true,"variant_id":")" + variant + R"("})";
    db_.write(change_, api::id_text(api::next_id(ids)), node, tenant, "product", variant,
              item_payload, item_stamp);
    const std::string movement = api::id_text(api::next_id(ids));
    const std::string key = "mv-" + movement;
    const std::string stamp = api::format_hlc(api::hlc_tick(clock, now));
    db_.write(movement_, movement, tenant, key, stamp, product, store, int64_t{3000},
              static_cast<int64_t>(now));
    db_.write(outbox_, api::id_text(api::next_id(ids)), tenant, stamp, key,
              bench::PlainSqlite::Blob{std::string("\0\0\0\0\0\0\x0b\xb8", 8)});
    const std::string movement_payload = R"({"delta":3000,"id":")" + movement +
                                         R"(","idempotency_key":")" + key + R"(","location_id":")" +
                                         store + R"(","product_id":")" + product +
                                         R"(","reason":"restock"})";
    db_.write(change_, movement, node, tenant, "movement", movement, movement_payload, stamp);
    db_.exec("COMMIT");
  }

 private:
  bench::PlainSqlite db_;
  sqlite3_stmt* item_;
  sqlite3_stmt* change_;
  sqlite3_stmt* movement_;
  sqlite3_stmt* outbox_;
};

Figures run(int n, int rounds) {
  Figures f;
  f.items = n;
  zelmor::testing::TempDir dir;
  const std::string path = dir.file("pos.db");
  generate_catalog(*start_state(path)->core, n);
  const std::string floor_path = dir.file("floor.db");
  std::filesystem::copy_file(path, floor_path);

  std::vector<double> startup;
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point t0 = Clock::now();
    auto state = start_state(path);
    startup.push_back(ms_since(t0));
    if (state->products->snapshot()->size() != static_cast<size_t>(n)) std::exit(1);
  }
  f.startup_ms = median(startup);
  // From a fresh process: the program started to its first 200, taking turns with the floor
  // (this benchmark started as the floor program), each on a port of its own.
  std::vector<double> exec, exec_floor, first, warm;
  for (int i = 0; i < rounds; ++i) {
    const uint16_t ours = free_port();
    // Right after the first 200, a till's first product list and the one after it.
    auto lists = [&] {
      Client client(ours);
      // The client's room for the answer is in memory before the first list, as it is for the
      // one after it: faulting in megabytes of a fresh buffer is the client's time, not ours.
      std::string body(static_cast<size_t>(n) * 1024, ' ');
      body.clear();
      const std::string request = zelmor::testing::request_text(
          "GET", "/api/products", {{"Authorization", "Bearer " + std::string(kToken)}});
      for (std::vector<double>* into : {&first, &warm}) {
        Clock::time_point t0 = Clock::now();
        if (client.exchange(request, body) != 200) std::exit(1);
        into->push_back(ms_since(t0));
      }
    };
    exec.push_back(exec_to_200({ZELMOR_POS_API, "--port", std::to_string(ours)},
                               {"CAJA_DB=" + path}, ours, lists));
    const uint16_t bare = free_port();
    exec_floor.push_back(
        exec_to_200({self_path(), "--floor-start", path, std::to_string(bare)}, {}, bare));
  }
  f.exec_ms = median(exec);
  f.exec_floor_ms = median(exec_floor);
  f.first_ms = median(first);
  f.warm_ms = median(warm);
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
  {
    // Its floor: a bare server sending the very bytes on the same kind of connection.
    bench::BareServer bare(2, body);
    Client bare_client(bare.port());
    std::string bare_body;
    std::vector<double> bare_list;
    for (int i = 0; i < rounds; ++i) {
      Clock::time_point t0 = Clock::now();
      const int status = bare_client.exchange(
          zelmor::testing::request_text("GET", "/api/products", auth), bare_body);
      bare_list.push_back(ms_since(t0));
      if (status != 200 || bare_body != body) std::exit(1);
    }
    f.bare_ms = median(bare_list);
  }
  // The handler alone, on a thread of its own as the server's workers run it: written afresh
  // (the catalogue read anew before each call, so no row of a kept list is reused), and then
  // as kept.
  std::vector<double> handler, kept;
  std::thread([&] {
    for (int i = 0; i < rounds; ++i) {
      if (!state->products->reload(*state->core->db.lock())) std::exit(1);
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

  // The disk's speed drifts: a create of ours and one of the floor take turns.
  std::vector<double> create, floor, after_create;
  CreateFloor plain(floor_path);
  std::string reply;
  std::vector<std::pair<std::string, std::string>> json_auth = auth;
  json_auth.emplace_back("Content-Type", "application/json");
  for (int i = 0; i < rounds; ++i) {
    const std::string name = "Nuevo " + std::to_string(i);
    const std::string body = R"({"name":")" + name +
                             R"(","price_minor":1500,"cost_minor":900,"initial_stock_milli":3000})";
    Clock::time_point t0 = Clock::now();
    const int status = client.exchange(
        zelmor::testing::request_text("POST", "/api/products", json_auth, body), reply);
    create.push_back(ms_since(t0));
    if (status != 200) std::exit(1);
    t0 = Clock::now();
    plain.create(name, 1'000'000'000'000 + static_cast<uint64_t>(i) * 16);
    floor.push_back(ms_since(t0));
    // The list a till asks for next, by the handler alone on a thread of its own: the kept
    // one is of the catalogue before the create.
    std::thread([&] {
      t0 = Clock::now();
      auto listed = catalog::handle_list_products(*state->core, *state->products, "admin");
      if (!listed) std::exit(1);
      after_create.push_back(ms_since(t0));
    }).join();
  }
  f.create_ms = median(create);
  f.floor_ms = median(floor);
  f.after_create_ms = median(after_create);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::vector<int> sizes = {100, 2000, 20000};
  if (argc == 4 && std::string_view(argv[1]) == "--floor-start") {
    return bench::startup_floor(argv[2], static_cast<uint16_t>(std::atoi(argv[3])));
  }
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
  std::printf(
      "%7s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s "
      "%8s\n",
      "items", "start-up", "exec", "floor", "exec/fl", "first", "warm", "first/w", "reload", "list",
      "kept", "GET", "bare", "GET/bare", "writer", "list/wr", "POST", "floor", "POST/fl",
      "list+c", "+c/list", "list MB");
  std::vector<Figures> all;
  for (int n : sizes) {
    Figures f = run(n, rounds);
    all.push_back(f);
    std::printf(
        "%7d %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f "
        "%9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %8.2f\n",
        f.items, f.startup_ms, f.exec_ms, f.exec_floor_ms, f.exec_ms / f.exec_floor_ms, f.first_ms,
        f.warm_ms, f.first_ms / f.warm_ms, f.reload_ms, f.handler_ms, f.kept_ms, f.list_ms,
        f.bare_ms, f.list_ms / f.bare_ms, f.writer_ms, f.handler_ms / f.writer_ms, f.create_ms,
        f.floor_ms, f.create_ms / f.floor_ms, f.after_create_ms, f.after_create_ms / f.handler_ms,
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
