// Sale recording benchmark: sales per second and p50/p99 latency of POST /api/sales through the
// real server, for carts of several lines, one and several concurrent tills and catalogues of
// several sizes, next to two floors that write the same rows (movements, outbox rows, change
// records, the sale with its lines and payment, the sale's change record) with the same SQLite
// settings, one transaction per sale, into a copy of the same database: a plain program, and a
// bare Beast server whose handler does nothing but that commit. The stock adjustment and the
// product create are measured the same way.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "api/api_router.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "api/session_auth.h"
#include "api/startup.h"
#include "api/write_scope.h"
#include "common/bare_server.h"
#include "common/bench_client.h"
#include "common/plain_sqlite.h"
#include "http/http_client.h"
#include "http/server.h"
#include "inventory/stock_writer.h"
#include "programs/app_state.h"
#include "storage/catalog_store.h"
#include "storage/change_payloads.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"
#include "support/temp_dir.h"

namespace {

using namespace zelmor;
using bench::Clock;
using bench::int_list;
using bench::ms_since;

constexpr std::string_view kToken = "bench-token";
constexpr std::string_view kKeeperToken = "bench-keeper-token";
constexpr int64_t kPrice = 1250;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "sale_bench: %s\n", why.c_str());
  std::exit(1);
}

// One run: its rate and every request's latency.
struct Run {
  double per_second = 0;
  std::vector<double> latencies;
};

Run timed(std::vector<double> latencies, double wall_ms) {
  Run r;
  r.per_second = static_cast<double>(latencies.size()) * 1000.0 / wall_ms;
  r.latencies = std::move(latencies);
  return r;
}

// Several runs of one kind: the median rate, and the p50 and p99 of all their latencies.
struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

Figures figures(const std::vector<Run>& runs) {
  Figures f;
  std::vector<double> rates, all;
  for (const Run& r : runs) {
    rates.push_back(r.per_second);
    all.insert(all.end(), r.latencies.begin(), r.latencies.end());
  }
  if (all.empty()) return f;
  std::sort(rates.begin(), rates.end());
  std::sort(all.begin(), all.end());
  f.per_second = rates[rates.size() / 2];
  f.p50_ms = all[all.size() / 2];
  f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return f;
}

std::shared_ptr<app::AppState> start_state(const std::string& path) {
  api::StartupSettings s;
  s.db_path = path;
  std::ostringstream out;
  auto state = app::init_state(std::move(s), out);
  if (!state) die(state.error().message());
  return *state;
}

// `n` plain items (tracked stock, no components, no lots) with one restock movement each, and
// a signed-in cashier. Answers the variant ids and product ids, in creation order.
struct Catalogue {
  std::vector<std::string> variants;
  std::vector<std::string> products;
};

Catalogue generate(api::CoreState& core, int n) {
  Catalogue c;
  api::WriteScope w(core);
  if (!w.begin()) die("begin");
  const std::string tenant = api::id_text(api::kTenantId);
  for (int i = 0; i < n; ++i) {
    storage::CatalogItemRow row;
    row.id = api::id_text(w.next_id());
    const api::RecordId product_id = w.next_id();
    row.product_id = api::id_text(product_id);
    row.sku = "P-" + std::to_string(i);
    row.name = "Producto de prueba número " + std::to_string(n - i);
    row.category = "Categoría " + std::to_string(i % 40);
    row.barcode = std::to_string(7'500'000'000'000 + i);
    row.price_minor = kPrice;
    row.cost_minor = 700;
    row.seq_no = i + 1;
    if (!storage::insert_catalog_item(w.db(), row, tenant, "0000000000000001-0000")) die("item");
    if (!inventory::record_inventory_movement(w, product_id, core.default_store_id, 1'000'000'000,
                                              storage::MovementReason::kRestock)) {
      die("movement");
    }
    c.variants.push_back(row.id);
    c.products.push_back(row.product_id);
  }
  storage::UserRow cashier{
      "00000000-0457-7457-8457-575757575757", "Cajera", "cajera", "sin-pin", "cajero", true};
  (void)storage::insert_user(w.db(), cashier, tenant, "h", 1);
  (void)storage::insert_session(w.db(), api::session_key(kToken), cashier.id, 1, 4'000'000'000'000);
  storage::UserRow keeper{"00000000-0457-7457-8457-575757575758",
                          "Almacén",
                          "almacen",
                          "sin-pin",
                          "inventarista",
                          true};
  (void)storage::insert_user(w.db(), keeper, tenant, "h", 1);
  (void)storage::insert_session(w.db(), api::session_key(kKeeperToken), keeper.id, 1,
                                4'000'000'000'000);
  if (!w.commit()) die("commit");
  api::note_outside_user_write(core, w.db());
  return c;
}

// The items of sale `s` with `lines` lines: distinct, spread over the whole catalogue.
std::vector<size_t> cart_items(size_t catalogue, int lines, int s) {
  std::vector<size_t> out;
  const size_t stride = std::max<size_t>(1, catalogue / static_cast<size_t>(lines));
  for (int l = 0; l < lines; ++l) {
    out.push_back((static_cast<size_t>(s) * 7919 + static_cast<size_t>(l) * stride) % catalogue);
  }
  return out;
}

std::string sale_body(const Catalogue& c, int lines, int s) {
  std::string body = R"({"items":[)";
  for (size_t i : cart_items(c.variants.size(), lines, s)) {
    if (body.back() != '[') body += ',';
    body += R"({"variant_id":")" + c.variants[i] + R"(","qty":1})";
  }
  return body + R"(],"cash_received_minor":1000000})";
}

// The target of write `s` of a run: the route's path, and for the floor server what to write.
std::string target(std::string_view path, bool floor, int s, int lines = 1) {
  std::string out(path);
  if (floor) out += "?s=" + std::to_string(s) + "&lines=" + std::to_string(lines);
  return out;
}

// `sales` sales of `lines` lines posted by `clients` tills on keep-alive connections.
Run run_server(uint16_t port, const Catalogue& c, int lines, int clients, int sales,
               bool floor = false) {
  const std::vector<std::pair<std::string, std::string>> headers{
      {"Authorization", "Bearer " + std::string(kToken)}, {"Content-Type", "application/json"}};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  const Clock::time_point t0 = Clock::now();
  std::vector<std::thread> tills;
  for (int k = 0; k < clients; ++k) {
    tills.emplace_back([&, k] {
      zelmor::testing::Connection conn(port);
      for (int s = k; s < sales; s += clients) {
        const std::string request = zelmor::testing::request_text(
            "POST", target("/api/sales", floor, s, lines), headers, sale_body(c, lines, s));
        const Clock::time_point t = Clock::now();
        conn.send(request);
        const zelmor::testing::ClientResponse r = conn.read();
        latencies[static_cast<size_t>(k)].push_back(ms_since(t));
        if (r.status != 200) die("sale answered " + std::to_string(r.status) + ": " + r.body);
      }
    });
  }
  for (std::thread& t : tills) t.join();
  const double wall = ms_since(t0);
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  return timed(std::move(all), wall);
}

// `sales` sales of `lines` lines through the service on this thread: the guard, the route, its
// session check, body and handler, and the answer, with no socket and no thread hand-off. Set
// against the tills' rows it splits the gap to the floor into what the route itself costs and
// what the trip to it costs.
Run run_route(const http::Service& service, uint16_t port, const Catalogue& c, int lines,
              int sales) {
  std::vector<double> latencies;
  const Clock::time_point t0 = Clock::now();
  for (int s = 0; s < sales; ++s) {
    http::Request req;
    req.method = http::Method::kPost;
    req.method_text = "POST";
    req.target = req.path = "/api/sales";
    req.local_port = port;
    req.headers.add("Host", "127.0.0.1:" + std::to_string(port));
    req.headers.add("Authorization", "Bearer " + std::string(kToken));
    req.headers.add("Content-Type", "application/json");
    std::string body = sale_body(c, lines, s);
    req.headers.add("Content-Length", std::to_string(body.size()));
    const Clock::time_point t = Clock::now();
    http::Step step = service.start(req);
    if (auto* off = std::get_if<http::Offload>(&step)) step = off->run(req);
    if (auto* rb = std::get_if<http::ReadBody>(&step)) {
      req.body = std::move(body);
      req.body_state = http::BodyState::kRead;
      step = rb->next(req);
    }
    latencies.push_back(ms_since(t));
    const auto* res = std::get_if<http::Response>(&step);
    if (res == nullptr) die("the sale route gave no answer");
    if (res->status != 200) die("sale answered " + std::to_string(res->status) + ": " + res->body);
  }
  return timed(std::move(latencies), ms_since(t0));
}

// `count` requests made by `request(i)`, sent one after another on one keep-alive connection.
template <typename Request>
Run run_requests(uint16_t port, int count, const char* what, Request request) {
  std::vector<double> latencies;
  zelmor::testing::Connection conn(port);
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string text = request(i);
    const Clock::time_point t = Clock::now();
    conn.send(text);
    const zelmor::testing::ClientResponse r = conn.read();
    latencies.push_back(ms_since(t));
    if (r.status != 200)
      die(std::string(what) + " answered " + std::to_string(r.status) + ": " + r.body);
  }
  return timed(std::move(latencies), ms_since(t0));
}

// `count` stock adjustments (one unit in, a restock without expiry) by the stock keeper.
Run run_server_adjust(uint16_t port, const Catalogue& c, int count, bool floor = false) {
  const std::vector<std::pair<std::string, std::string>> headers{
      {"Authorization", "Bearer " + std::string(kKeeperToken)},
      {"Content-Type", "application/json"}};
  return run_requests(port, count, "adjust", [&](int s) {
    const std::string body = R"({"variant_id":")" +
                             c.variants[cart_items(c.variants.size(), 1, s)[0]] +
                             R"(","delta_units":1,"reason":"restock"})";
    return zelmor::testing::request_text("POST", target("/api/inventory/adjust", floor, s), headers,
                                         body);
  });
}

// The product `k` of a run of creates: a name, a price and cost, a category and a barcode, no
// opening stock.
struct NewProduct {
  std::string name, category, barcode;
};
NewProduct new_product(uint64_t k) {
  return {"Producto nuevo " + std::to_string(k), "Categoría " + std::to_string(k % 40),
          std::to_string(7'600'000'000'000 + k)};
}

std::string create_body(uint64_t k) {
  const NewProduct p = new_product(k);
  return R"({"name":")" + p.name + R"(","price_minor":1250,"cost_minor":700,"category":")" +
         p.category + R"(","barcode":")" + p.barcode + R"("})";
}

// `count` product creates by the stock keeper, numbered from `first`.
Run run_server_create(uint16_t port, uint64_t first, int count, bool floor = false) {
  const std::vector<std::pair<std::string, std::string>> headers{
      {"Authorization", "Bearer " + std::string(kKeeperToken)},
      {"Content-Type", "application/json"}};
  return run_requests(port, count, "create", [&](int s) {
    const int k = static_cast<int>(first) + s;
    return zelmor::testing::request_text("POST", target("/api/products", floor, k), headers,
                                         create_body(static_cast<uint64_t>(k)));
  });
}

// `count` session checks (GET /api/auth/me): the round trip every signed-in request pays
// before its own work, for reading the gap between a write and its floor.
Run run_server_me(uint16_t port, int count) {
  const std::vector<std::pair<std::string, std::string>> headers{
      {"Authorization", "Bearer " + std::string(kKeeperToken)}};
  return run_requests(port, count, "me", [&](int) {
    return zelmor::testing::request_text("GET", "/api/auth/me", headers);
  });
}

// The floor: the rows one sale of the server writes, written by a plain program over the C API
// with its statements prepared once, on a connection opened as the server opens its own.
class Floor {
 public:
  explicit Floor(const std::string& path) : db_(path) {
    movement_ = db_.prepare(
        "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
        "location_id, delta, reason, created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    outbox_ = db_.prepare(
        "INSERT INTO outbox (id, tenant_id, hlc, idempotency_key, entity, payload) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    change_ = db_.prepare(
        "INSERT OR IGNORE INTO change_log (op_id, node_id, tenant_id, entity, entity_id, op, "
        "payload, hlc, schema_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    sale_ = db_.prepare(
        "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, shift_id, user_id, "
        "status, total, created_ms, customer_id, location_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    line_ = db_.prepare(
        "INSERT INTO sale_line (id, tenant_id, hlc, sale_id, variant_id, sku_snapshot, "
        "name_snapshot, qty, unit_price, line_total) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    payment_ = db_.prepare(
        "INSERT INTO payment (id, tenant_id, idempotency_key, hlc, sale_id, method, amount, "
        "reference) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    item_ = db_.prepare(
        "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name, category, barcode, "
        "price_minor, emoji, sold_by, cost_minor, reference, discontinued, seq_no, is_package, "
        "is_supply, expires_ms, track_stock, presentacion_de, compra_unidad, "
        "compra_contenido_milli) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
        "?19, ?20, ?21, ?22)");
  }
  // The rows one adjustment of the server writes (the movement, its outbox row, its change
  // record), one transaction each.
  Run run_adjust(const Catalogue& c, int count, uint64_t base) {
    std::vector<double> latencies;
    const Clock::time_point t0 = Clock::now();
    for (int s = 0; s < count; ++s) {
      const Clock::time_point t = Clock::now();
      one_adjust(c, s, base + static_cast<uint64_t>(s));
      latencies.push_back(ms_since(t));
    }
    return timed(std::move(latencies), ms_since(t0));
  }

  Run run(const Catalogue& c, int lines, int sales, uint64_t base) {
    std::vector<double> latencies;
    const Clock::time_point t0 = Clock::now();
    for (int s = 0; s < sales; ++s) {
      const Clock::time_point t = Clock::now();
      one_sale(c, lines, s, base + static_cast<uint64_t>(s));
      latencies.push_back(ms_since(t));
    }
    return timed(std::move(latencies), ms_since(t0));
  }

  // The rows one product create of the server writes (the item, its change record), one
  // transaction each.
  Run run_create(uint64_t first, int count, uint64_t base) {
    std::vector<double> latencies;
    const Clock::time_point t0 = Clock::now();
    for (int s = 0; s < count; ++s) {
      const Clock::time_point t = Clock::now();
      one_create(first + static_cast<uint64_t>(s), base + static_cast<uint64_t>(s));
      latencies.push_back(ms_since(t));
    }
    return timed(std::move(latencies), ms_since(t0));
  }

  void one_create(uint64_t k, uint64_t base) {
    api::IdContext ids{base, 0};
    api::Hlc clock;
    const int64_t now = 1'700'000'000'000 + static_cast<int64_t>(k);
    const NewProduct p = new_product(k);
    storage::CatalogItemRow row;
    row.id = api::id_text(api::next_id(ids));
    row.product_id = api::id_text(api::next_id(ids));
    row.sku = "P-" + std::to_string(base);
    row.name = p.name;
    row.category = p.category;
    row.barcode = p.barcode;
    row.price_minor = kPrice;
    row.cost_minor = 700;
    row.components.emplace();
    const std::string hlc = api::format_hlc(api::hlc_tick(clock, static_cast<uint64_t>(now)));
    const std::string stamp = hlc + "@nodo";
    db_.exec("BEGIN DEFERRED");
    db_.write(item_, row.id, row.product_id, api::id_text(api::kTenantId), stamp, row.sku, row.name,
              *row.category, *row.barcode, row.price_minor, nullptr, row.sold_by, row.cost_minor,
              nullptr, int64_t{0}, nullptr, int64_t{0}, int64_t{0}, nullptr, int64_t{1}, nullptr,
              nullptr, int64_t{0});
    db_.write(change_, api::id_text(api::next_id(ids)), "nodo", api::id_text(api::kTenantId),
              "product", row.id, "upsert", storage::product_payload_text(row), hlc, int64_t{1});
    db_.exec("COMMIT");
  }

 private:
  // One movement with its outbox row and change record, as a line of a sale or an adjustment
  // writes them.
  void movement(const std::string& product, int64_t delta, const char* reason,
                const std::string& key_prefix, api::IdContext& ids, const std::string& hlc,
                int64_t now) {
    const std::string tenant = api::id_text(api::kTenantId);
    const std::string store = api::id_text(api::kDefaultStoreId);
    const std::string id = api::id_text(api::next_id(ids));
    const std::string key = key_prefix + id;
    db_.write(movement_, id, tenant, key, hlc, product, store, delta, reason, now);
    db_.write(outbox_, api::id_text(api::next_id(ids)), tenant, hlc, key, "inventory_movement",
              bench::PlainSqlite::Blob{storage::movement_outbox_payload(delta)});
    const std::string payload = R"({"delta":)" + std::to_string(delta) + R"(,"id":")" + id +
                                R"(","idempotency_key":")" + key + R"(","location_id":")" + store +
                                R"(","product_id":")" + product + R"(","reason":")" + reason +
                                R"("})";
    db_.write(change_, id, "nodo", tenant, "movement", id, "upsert", payload, hlc, int64_t{1});
  }

 public:
  void one_adjust(const Catalogue& c, int s, uint64_t base) {
    api::IdContext ids{base, 0};
    api::Hlc clock;
    const int64_t now = 1'700'000'000'000 + s;
    const std::string hlc = api::format_hlc(api::hlc_tick(clock, static_cast<uint64_t>(now)));
    const size_t i = cart_items(c.variants.size(), 1, s)[0];
    db_.exec("BEGIN DEFERRED");
    movement(c.products[i], 1000, "restock", "adj-", ids, hlc, now);
    db_.exec("COMMIT");
  }

  void one_sale(const Catalogue& c, int lines, int s, uint64_t base) {
    api::IdContext ids{base, 0};
    api::Hlc clock;
    const int64_t now = 1'700'000'000'000 + s;
    auto stamp = [&] { return api::format_hlc(api::hlc_tick(clock, static_cast<uint64_t>(now))); };
    const std::string tenant = api::id_text(api::kTenantId);
    const std::string store = api::id_text(api::kDefaultStoreId);
    const std::vector<size_t> items = cart_items(c.variants.size(), lines, s);

    db_.exec("BEGIN DEFERRED");
    const std::string sale = api::id_text(api::next_id(ids));
    const std::string sale_stamp = stamp();
    std::vector<std::string> line_ids, line_stamps;
    for (int l = 0; l < lines; ++l) {
      line_ids.push_back(api::id_text(api::next_id(ids)));
      line_stamps.push_back(stamp());
    }
    const std::string pay = api::id_text(api::next_id(ids));
    const std::string pay_stamp = stamp();
    for (size_t i : items) movement(c.products[i], -1000, "sale", "mv-", ids, stamp(), now);
    const int64_t total = kPrice * lines;
    db_.write(sale_, sale, tenant, sale, sale_stamp, "reg", "shift", "user", "closed", total, now,
              nullptr, store);
    std::string line_payloads;
    for (int l = 0; l < lines; ++l) {
      const size_t i = items[static_cast<size_t>(l)];
      db_.write(line_, line_ids[static_cast<size_t>(l)], tenant,
                line_stamps[static_cast<size_t>(l)], sale, c.variants[i], "P-" + std::to_string(i),
                "Producto de prueba", int64_t{1000}, kPrice, kPrice);
      if (l > 0) line_payloads += ',';
      line_payloads += R"({"hlc":")" + line_stamps[static_cast<size_t>(l)] + R"(","id":")" +
                       line_ids[static_cast<size_t>(l)] +
                       R"(","line_total":1250,"name_snapshot":"Producto de prueba",)"
                       R"("qty_milli":1000,"sale_id":")" +
                       sale + R"(","sku_snapshot":"P-)" + std::to_string(i) + R"(","tenant_id":")" +
                       tenant + R"(","unit_price":1250,"variant_id":")" + c.variants[i] + R"("})";
    }
    db_.write(payment_, pay, tenant, pay, pay_stamp, sale, "cash", int64_t{1'000'000}, nullptr);
    const std::string payload =
        R"({"created_ms":)" + std::to_string(now) + R"(,"customer_id":null,"hlc":")" + sale_stamp +
        R"(","id":")" + sale + R"(","idempotency_key":")" + sale + R"(","lines":[)" +
        line_payloads + R"(],"location_id":")" + store +
        R"(","payments":[{"amount":1000000,"hlc":")" + pay_stamp + R"(","id":")" + pay +
        R"(","idempotency_key":")" + pay + R"(","method":"cash","reference":null,"sale_id":")" +
        sale + R"(","tenant_id":")" + tenant +
        R"("}],"register_id":"reg","shift_id":"shift","status":"closed","tenant_id":")" + tenant +
        R"(","total":)" + std::to_string(total) + R"(,"user_id":"user"})";
    db_.write(change_, sale, "nodo", tenant, "sale", sale, "upsert", payload, sale_stamp,
              int64_t{1});
    db_.exec("COMMIT");
  }

 private:
  bench::PlainSqlite db_;
  sqlite3_stmt* item_ = nullptr;
  sqlite3_stmt* movement_ = nullptr;
  sqlite3_stmt* outbox_ = nullptr;
  sqlite3_stmt* change_ = nullptr;
  sqlite3_stmt* sale_ = nullptr;
  sqlite3_stmt* line_ = nullptr;
  sqlite3_stmt* payment_ = nullptr;
};

// The floor as a server: Beast alone on threads of its own (no routing, layers, session check,
// decoding or hand-off), whose handler writes the rows of the write the request names with the
// floor's statements, one transaction under one mutex, and answers a short JSON text. Against
// it ours pays the same socket, read and commit, so what is left is our own work. The request
// names what to write in its query (`?s=N&lines=L`); its headers and body are ours.
class FloorServer {
 public:
  FloorServer(Floor& floor, const Catalogue& c, uint64_t base)
      : floor_(floor),
        catalogue_(c),
        base_(base),
        // A thread per till at least: every handler blocks through its commit.
        server_(std::max(8u, std::thread::hardware_concurrency()), "", 0,
                [this](std::string_view target) {
                  write(target);
                  return std::string(R"({"ok":true})");
                }) {}
  uint16_t port() const { return server_.port(); }
  // The next id base the floor would take: the plain floor's runs go on from it.
  uint64_t base() {
    std::scoped_lock lock(mutex_);
    return base_;
  }
  void set_base(uint64_t base) {
    std::scoped_lock lock(mutex_);
    base_ = base;
  }

 private:
  static int number_after(std::string_view target, std::string_view name) {
    const size_t at = target.find(name);
    if (at == std::string_view::npos) return 0;
    int n = 0;
    std::from_chars(target.data() + at + name.size(), target.data() + target.size(), n);
    return n;
  }

  void write(std::string_view target) {
    const int s = number_after(target, "s=");
    std::scoped_lock lock(mutex_);
    const uint64_t base = base_++;
    if (target.starts_with("/api/sales")) {
      floor_.one_sale(catalogue_, number_after(target, "lines="), s, base);
    } else if (target.starts_with("/api/inventory/adjust")) {
      floor_.one_adjust(catalogue_, s, base);
    } else {
      floor_.one_create(static_cast<uint64_t>(s), base);
    }
  }

  Floor& floor_;
  const Catalogue& catalogue_;
  std::mutex mutex_;  // the one connection, as ours holds its own
  uint64_t base_;
  bench::BareServer server_;  // last: its threads stop before the rest goes
};

struct Row {
  int items;
  std::string kind;
  int clients;  // 0: the route called on the bench's thread
  Figures server, bare, plain;
};

// One line of the table: ours, the floor server's, the plain floor's, and ours against the
// floor server (rate, p50 and p99: the goals' figures) and against the plain floor's rate.
void print_row(const Row& r) {
  const std::string clients = r.clients == 0 ? "route" : std::to_string(r.clients);
  std::printf(
      "%7d %6s %6s | %8.1f %7.2f %7.2f | %8.1f %7.2f %7.2f | %8.1f %7.2f | %6.2f %6.2f %6.2f | "
      "%6.2f\n",
      r.items, r.kind.c_str(), clients.c_str(), r.server.per_second, r.server.p50_ms,
      r.server.p99_ms, r.bare.per_second, r.bare.p50_ms, r.bare.p99_ms, r.plain.per_second,
      r.plain.p50_ms, r.server.per_second / r.bare.per_second, r.server.p50_ms / r.bare.p50_ms,
      r.server.p99_ms / r.bare.p99_ms, r.server.per_second / r.plain.per_second);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int sales = 100;
  int rounds = 3;
  std::vector<int> sizes = {100, 20000};
  std::vector<int> carts = {1, 5, 20};
  std::vector<int> tills = {1, 8};
  int adjustments = -1;  // as many as sales unless given
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--sales" && i + 1 < argc) {
      sales = std::max(8, std::atoi(argv[++i]));
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes = int_list(argv[++i]);
    } else if (arg == "--lines" && i + 1 < argc) {
      carts = int_list(argv[++i]);
    } else if (arg == "--clients" && i + 1 < argc) {
      tills = int_list(argv[++i]);
    } else if (arg == "--adjustments" && i + 1 < argc) {
      adjustments = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr,
                   "uso: sale_bench [--sales N] [--rounds R] [--sizes 100,20000] "
                   "[--lines 1,5,20] [--clients 1,8] [--adjustments N] [--dir carpeta]\n");
      return 2;
    }
  }
  if (adjustments < 0) adjustments = sales;
  std::printf(
      "%d rounds of %d writes per run, floor and server runs taking turns; median rate of "
      "the rounds, latency in ms over all of them; x: ours / the floor server's\n",
      rounds, sales);
  std::printf("%7s %6s %6s | %8s %7s %7s | %8s %7s %7s | %8s %7s | %6s %6s %6s | %6s\n", "items",
              "write", "tills", "ours/s", "p50", "p99", "floor/s", "p50", "p99", "plain/s", "p50",
              "rate x", "p50 x", "p99 x", "plain");
  std::vector<Row> rows;
  for (int n : sizes) {
    zelmor::testing::TempDir temp;
    const std::filesystem::path folder =
        dir.empty() ? temp.path()
                    : std::filesystem::path(dir) / ("sale-bench-" + std::to_string(n));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "pos.db").string();
    const std::string floor_path = (folder / "floor.db").string();
    std::filesystem::remove(path);
    std::filesystem::remove(floor_path);
    Catalogue c;
    {
      auto state = start_state(path);
      c = generate(*state->core, n);
    }
    std::filesystem::copy_file(path, floor_path);

    auto state = start_state(path);
    api::ApiRouter router = app::build_router(*state);
    auto service = api::build_service(router, {});
    http::Server server(service, {});
    const uint16_t port = server.listen().value();
    server.start();
    Floor floor(floor_path);
    FloorServer bare(floor, c, 1'000'000'000'000);
    // The plain floor's run, its ids going on from the floor server's.
    auto plain_run = [&](auto run) {
      const uint64_t base = bare.base();
      Run r = run(base);
      bare.set_base(base + static_cast<uint64_t>(r.latencies.size()));
      return r;
    };
    for (int lines : carts) {
      // The disk's speed drifts: floor and server runs take turns, round after round.
      std::vector<Run> plain, routed;
      std::vector<std::vector<Run>> served(tills.size()), floored(tills.size());
      for (int round = 0; round < rounds; ++round) {
        plain.push_back(plain_run([&](uint64_t base) { return floor.run(c, lines, sales, base); }));
        for (size_t t = 0; t < tills.size(); ++t) {
          floored[t].push_back(run_server(bare.port(), c, lines, tills[t], sales, true));
          served[t].push_back(run_server(port, c, lines, tills[t], sales));
        }
        routed.push_back(run_route(*service, port, c, lines, sales));
      }
      for (size_t t = 0; t < tills.size(); ++t) {
        Row r{n,
              std::to_string(lines),
              tills[t],
              figures(served[t]),
              figures(floored[t]),
              figures(plain)};
        print_row(r);
        rows.push_back(r);
      }
      print_row(
          Row{n, std::to_string(lines), 0, figures(routed), figures(floored[0]), figures(plain)});
    }
    if (adjustments > 0) {
      std::vector<Run> plain, served, floored, made, made_floor, made_plain;
      int created = 0;
      for (int round = 0; round < rounds; ++round) {
        plain.push_back(
            plain_run([&](uint64_t base) { return floor.run_adjust(c, adjustments, base); }));
        floored.push_back(run_server_adjust(bare.port(), c, adjustments, true));
        served.push_back(run_server_adjust(port, c, adjustments));
        made_plain.push_back(plain_run([&](uint64_t base) {
          return floor.run_create(static_cast<uint64_t>(created), adjustments, base);
        }));
        made_floor.push_back(
            run_server_create(bare.port(), static_cast<uint64_t>(created), adjustments, true));
        made.push_back(run_server_create(port, static_cast<uint64_t>(created), adjustments));
        created += adjustments;
      }
      print_row(Row{n, "adjust", 1, figures(served), figures(floored), figures(plain)});
      print_row(Row{n, "create", 1, figures(made), figures(made_floor), figures(made_plain)});
      std::vector<Run> checks;
      for (int round = 0; round < rounds; ++round)
        checks.push_back(run_server_me(port, adjustments));
      const Figures me = figures(checks);
      std::printf(
          "%7d GET /api/auth/me alone (the round trip of any signed-in request): p50 %.2f, "
          "p99 %.2f\n",
          n, me.p50_ms, me.p99_ms);
      std::fflush(stdout);
    }
    server.stop();
    if (!dir.empty()) std::filesystem::remove_all(folder);
  }
  // The catalogue's size should not matter: the largest against the smallest, run by run.
  for (const Row& big : rows) {
    if (big.items != sizes.back() || sizes.size() < 2) continue;
    for (const Row& small : rows) {
      if (small.items == sizes.front() && small.kind == big.kind && small.clients == big.clients) {
        std::printf("%s, %d clients: %d items at %.2f of %d items' rate\n", big.kind.c_str(),
                    big.clients, big.items, big.server.per_second / small.server.per_second,
                    small.items);
      }
    }
  }
  return 0;
}
