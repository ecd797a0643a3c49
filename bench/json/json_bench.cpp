// Decodes a sale push body (about 200 KB) and a product list (about 1 MB) into typed records
// and into documents, and parses the same bytes with Boost.JSON, in one run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <boost/json/src.hpp>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace {

namespace json = zelmor::json;

struct ChangeIn {
  std::string op_id, node_id, tenant_id, entity, entity_id, op;
  json::Value payload;
  std::string hlc;
  int64_t schema_version = 1;
  static constexpr auto kJsonRecord = json::record(
      "ChangeIn", json::required<&ChangeIn::op_id>("op_id"),
      json::defaulted<&ChangeIn::node_id>("node_id"),
      json::defaulted<&ChangeIn::tenant_id>("tenant_id"),
      json::required<&ChangeIn::entity>("entity"),
      json::required<&ChangeIn::entity_id>("entity_id"), json::required<&ChangeIn::op>("op"),
      json::defaulted<&ChangeIn::payload>("payload"), json::defaulted<&ChangeIn::hlc>("hlc"),
      json::defaulted<&ChangeIn::schema_version>("schema_version"));
};

struct PushReq {
  std::vector<ChangeIn> changes;
  static constexpr auto kJsonRecord =
      json::record("PushReq", json::required<&PushReq::changes>("changes"));
};

struct ComponentIn {
  std::string component_variant_id;
  int64_t qty_milli = 0;
  bool per_line = false;
  static constexpr auto kJsonRecord = json::record(
      "ComponentIn", json::required<&ComponentIn::component_variant_id>("component_variant_id"),
      json::required<&ComponentIn::qty_milli>("qty_milli"),
      json::defaulted<&ComponentIn::per_line>("per_line"));
};

struct ProductReq {
  std::string name;
  int64_t price_minor = 0;
  std::optional<std::string> category, barcode, emoji;
  std::string sold_by = "piece";
  int64_t cost_minor = 0;
  std::optional<std::string> reference;
  std::optional<int64_t> initial_stock_milli;
  bool is_package = false, is_supply = false;
  std::optional<int64_t> expires_ms, expiry_qty_milli;
  bool track_stock = true;
  std::optional<std::vector<ComponentIn>> components;
  std::optional<std::string> presentacion_de, compra_unidad;
  int64_t compra_contenido_milli = 0;
  static constexpr auto kJsonRecord =
      json::record("ProductReq", json::required<&ProductReq::name>("name"),
                   json::required<&ProductReq::price_minor>("price_minor"),
                   json::defaulted<&ProductReq::category>("category"),
                   json::defaulted<&ProductReq::barcode>("barcode"),
                   json::defaulted<&ProductReq::emoji>("emoji"),
                   json::defaulted<&ProductReq::sold_by>("sold_by"),
                   json::defaulted<&ProductReq::cost_minor>("cost_minor"),
                   json::defaulted<&ProductReq::reference>("reference"),
                   json::defaulted<&ProductReq::initial_stock_milli>("initial_stock_milli"),
                   json::defaulted<&ProductReq::is_package>("is_package"),
                   json::defaulted<&ProductReq::is_supply>("is_supply"),
                   json::defaulted<&ProductReq::expires_ms>("expires_ms"),
                   json::defaulted<&ProductReq::expiry_qty_milli>("expiry_qty_milli"),
                   json::defaulted<&ProductReq::track_stock>("track_stock"),
                   json::defaulted<&ProductReq::components>("components"),
                   json::defaulted<&ProductReq::presentacion_de>("presentacion_de"),
                   json::defaulted<&ProductReq::compra_unidad>("compra_unidad"),
                   json::defaulted<&ProductReq::compra_contenido_milli>("compra_contenido_milli"));
};

const char* const kNames[] = {"Coca-Cola 600 ml",     "Sabritas Original 45 g", "Jabón Zote 400 g",
                              "Leche Lala 1 L",       "Huevo blanco (kg)",      "Tornillo 1/4\"",
                              "Cuaderno profesional", "Perfume esencia 30 ml"};

std::string uuid(uint64_t n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0190%04x-%04x-7%03x-8%03x-%012llx",
                static_cast<unsigned>(n & 0xffff), static_cast<unsigned>((n >> 3) & 0xffff),
                static_cast<unsigned>(n & 0xfff), static_cast<unsigned>((n * 7) & 0xfff),
                static_cast<unsigned long long>(n * 2654435761ull));
  return buf;
}

// A push of sale changes, the heaviest body the till sends.
std::string sale_push_body(size_t target_bytes) {
  std::string out = R"({"changes":[)";
  for (uint64_t i = 0; out.size() < target_bytes; ++i) {
    json::Value::Array lines, payments;
    int64_t total = 0;
    for (uint64_t l = 0; l < 1 + i % 5; ++l) {
      int64_t price = 1500 + static_cast<int64_t>((i * 37 + l * 11) % 9000);
      int64_t qty = 1000 * static_cast<int64_t>(1 + l % 3);
      total += price * qty / 1000;
      lines.push_back(json::Value::object({{"id", uuid(i * 10 + l)},
                                           {"tenant_id", uuid(1)},
                                           {"hlc", "00000190a1b2c3d4-0001"},
                                           {"sale_id", uuid(i)},
                                           {"variant_id", uuid(500 + l)},
                                           {"sku_snapshot", "SKU-" + std::to_string(l)},
                                           {"name_snapshot", kNames[(i + l) % 8]},
                                           {"qty_milli", qty},
                                           {"unit_price", price},
                                           {"line_total", price * qty / 1000}}));
    }
    payments.push_back(json::Value::object({{"id", uuid(i * 3)},
                                            {"tenant_id", uuid(1)},
                                            {"idempotency_key", uuid(i * 5)},
                                            {"hlc", "00000190a1b2c3d4-0002"},
                                            {"sale_id", uuid(i)},
                                            {"method", i % 3 == 0 ? "card" : "cash"},
                                            {"amount", total},
                                            {"reference", nullptr}}));
    json::Value payload = json::Value::object({{"id", uuid(i)},
                                               {"tenant_id", uuid(1)},
                                               {"idempotency_key", uuid(i + 99)},
                                               {"hlc", "00000190a1b2c3d4-0000"},
                                               {"register_id", uuid(2)},
                                               {"shift_id", uuid(3)},
                                               {"user_id", uuid(4)},
                                               {"status", "completed"},
                                               {"total", total},
                                               {"created_ms", int64_t{1718000000000} + int64_t(i)},
                                               {"customer_id", nullptr},
                                               {"location_id", uuid(9)},
                                               {"lines", json::Value(std::move(lines))},
                                               {"payments", json::Value(std::move(payments))}});
    if (i > 0) out += ',';
    out += R"({"op_id":")" + uuid(i + 7000) + R"(","node_id":")" + uuid(77) + R"(","tenant_id":")" +
           uuid(1) + R"(","entity":"sale","entity_id":")" + uuid(i) +
           R"(","op":"upsert","payload":)" + json::to_json(payload) +
           R"(,"hlc":"00000190a1b2c3d4-0000","schema_version":1,"seq":)" + std::to_string(i) + "}";
  }
  out += "]}";
  return out;
}

// A catalogue import of products, as an array of product bodies.
std::string product_list_body(size_t target_bytes) {
  std::string out = "[";
  for (uint64_t i = 0; out.size() < target_bytes; ++i) {
    ProductReq p;
    p.name = std::string(kNames[i % 8]) + " #" + std::to_string(i);
    p.price_minor = 500 + static_cast<int64_t>(i * 13 % 20000);
    p.category = i % 4 == 0 ? std::optional<std::string>() : "Abarrotes";
    p.barcode = "750" + std::to_string(1000000000 + i);
    p.emoji = "\xF0\x9F\x9B\x92";
    p.sold_by = i % 7 == 0 ? "weight" : "piece";
    p.cost_minor = p.price_minor * 7 / 10;
    p.initial_stock_milli = static_cast<int64_t>(i % 50) * 1000;
    p.is_package = i % 10 == 0;
    if (p.is_package) p.components = std::vector<ComponentIn>{{uuid(i + 1), 6000, false}};
    p.compra_unidad = "caja";
    p.compra_contenido_milli = 12000;
    if (i > 0) out += ',';
    out += json::to_json(p);
  }
  out += "]";
  return out;
}

const std::string& sale_push() {
  static const std::string body = sale_push_body(200 * 1024);
  return body;
}
const std::string& product_list() {
  static const std::string body = product_list_body(1024 * 1024);
  return body;
}

template <typename T>
void decode_records(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto r = json::decode_json_body<T>(body);
    if (!r) state.SkipWithError(json::render_decode_error(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void decode_document(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto r = json::parse_json(body);
    if (!r) state.SkipWithError(json::render_decode_error(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void boost_parse(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void write_document(benchmark::State& state, const std::string& body) {
  json::Value v = *json::parse_json(body);
  for (auto _ : state) {
    std::string out = json::to_json(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void boost_serialize(benchmark::State& state, const std::string& body) {
  boost::json::value v = boost::json::parse(body);
  for (auto _ : state) {
    std::string out = boost::json::serialize(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_SalePush_Records(benchmark::State& s) { decode_records<PushReq>(s, sale_push()); }
void BM_SalePush_Document(benchmark::State& s) { decode_document(s, sale_push()); }
void BM_SalePush_BoostParse(benchmark::State& s) { boost_parse(s, sale_push()); }
void BM_Products_Records(benchmark::State& s) {
  decode_records<std::vector<ProductReq>>(s, product_list());
}
void BM_Products_Document(benchmark::State& s) { decode_document(s, product_list()); }
void BM_Products_BoostParse(benchmark::State& s) { boost_parse(s, product_list()); }
void BM_SalePush_Write(benchmark::State& s) { write_document(s, sale_push()); }
void BM_SalePush_BoostSerialize(benchmark::State& s) { boost_serialize(s, sale_push()); }

BENCHMARK(BM_SalePush_Records);
BENCHMARK(BM_SalePush_Document);
BENCHMARK(BM_SalePush_BoostParse);
BENCHMARK(BM_Products_Records);
BENCHMARK(BM_Products_Document);
BENCHMARK(BM_Products_BoostParse);
BENCHMARK(BM_SalePush_Write);
BENCHMARK(BM_SalePush_BoostSerialize);

}  // namespace

// glibc hands the memory of a freed multi-megabyte result back to the system after every
// iteration (trim and mmap thresholds), so each run would measure page faults rather than
// parsing. A server keeps its heap between requests; so does this run, for both parsers,
// unless ZELMOR_BENCH_MALLOC_DEFAULTS is set.
int main(int argc, char** argv) {
  if (std::getenv("ZELMOR_BENCH_MALLOC_DEFAULTS") == nullptr) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
