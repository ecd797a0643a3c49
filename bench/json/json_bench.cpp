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

#include "catalog/catalog_item.h"
#include "json/record.h"
#include "wire/catalog_records.h"
#include "wire/sync_records.h"
#include "wire/views_catalog.h"

namespace {

namespace json = zelmor::json;

using zelmor::wire::ComponentIn;
using zelmor::wire::ProductReq;
using zelmor::wire::PushReq;

// Every use picks a name with % 8, so the divisor must change with the number of entries. The
// accented letters and the quote in one name make the writers handle UTF-8 and escaping, and the
// parsers undo it.
const char* const kNames[] = {"Refresco de cola 600 ml", "Papas fritas 45 g",
                              "Jabón de barra 400 g",    "Leche entera 1 L",
                              "Huevo blanco (kg)",       "Tornillo 1/4\"",
                              "Cuaderno profesional",    "Perfume esencia 30 ml"};

// Formats a repeatable id from n alone, so each run works on identical bytes: uuid(1) is
// 01900001-0000-7001-8007-00009e3779b1. The multiplier is odd, so distinct n give distinct last
// groups. The text is 36 characters while n is at most 106,039; beyond that the last group needs a
// thirteenth digit, for which the buffer has some room.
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
  // The size is tested before each change is added, so the body ends with a whole change and
  // passes the target by less than one change plus the closing brackets.
  for (uint64_t i = 0; out.size() < target_bytes; ++i) {
    json::Value::Array lines, payments;
    int64_t total = 0;
    // Sales cycle through one to five lines, so the decoder meets arrays of varying length.
    for (uint64_t l = 0; l < 1 + i % 5; ++l) {
      int64_t price = 1500 + static_cast<int64_t>((i * 37 + l * 11) % 9000);
      int64_t qty = 1000 * static_cast<int64_t>(1 + l % 3);
      // qty counts thousandths and is a multiple of 1000 here, so the division is exact. For i = 1
      // the two lines give 1537 * 1 + 1548 * 2 = 4633, which is also the payment's amount and the
      // sale's total.
      total += price * qty / 1000;
      // l stays below 5, so i * 10 + l gives each line of the body an id that no other line has.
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
    // A single payment covers the whole total. Its null reference, like the null customer_id
    // below, makes the decoders take explicit nulls as well as values.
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
    // The envelope is joined as plain text, which works because its ids and numbers hold nothing
    // that needs escaping. The payload holds product names, one with a quote in it, so it goes
    // through to_json.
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
  // Grows as the sale push does: whole products are added until the target is reached, then the
  // array is closed. Here each element is a typed ProductReq written by to_json, so the text
  // follows that record's own member names.
  std::string out = "[";
  for (uint64_t i = 0; out.size() < target_bytes; ++i) {
    ProductReq p;
    p.name = std::string(kNames[i % 8]) + " #" + std::to_string(i);
    p.price_minor = 500 + static_cast<int64_t>(i * 13 % 20000);
    // Every fourth product, starting with the first, has no category, so the optional member is
    // exercised both set and unset.
    p.category = i % 4 == 0 ? std::optional<std::string>() : "Abarrotes";
    // The three-digit prefix and a ten-digit number make 13 digits for each product, with no two
    // alike.
    p.barcode = "750" + std::to_string(1000000000 + i);
    p.emoji = "\xF0\x9F\x9B\x92";
    p.sold_by = i % 7 == 0 ? "weight" : "piece";
    // Integer arithmetic drops the fraction: a price of 513 gives 3591 / 10 = 359.
    p.cost_minor = p.price_minor * 7 / 10;
    p.initial_stock_milli = static_cast<int64_t>(i % 50) * 1000;
    p.is_package = i % 10 == 0;
    // Only every tenth product carries a component list; the others leave it as ProductReq sets it
    // up.
    if (p.is_package) p.components = std::vector<ComponentIn>{{uuid(i + 1), 6000, false}};
    p.compra_unidad = "caja";
    p.compra_contenido_milli = 12000;
    if (i > 0) out += ',';
    out += json::to_json(p);
  }
  out += "]";
  return out;
}

// Built on the first call and kept until the program ends, so the benchmarks that share this body
// read the same bytes and may hold the reference. They pass it as an argument, which puts the
// building before their timed loops.
const std::string& sale_push() {
  static const std::string body = sale_push_body(200 * 1024);
  return body;
}
const std::string& product_list() {
  static const std::string body = product_list_body(1024 * 1024);
  return body;
}

// T must match the body's outermost shape: an object record for the push, a vector for the product
// list. The result is destroyed inside the loop, so the time includes freeing the records as well
// as decoding them.
template <typename T>
void decode_records(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto r = json::decode_json_body<T>(body);
    // A body that no longer fits T is reported as an error instead of passing for a fast decode.
    if (!r) state.SkipWithError(json::render_decode_error(r.error()).c_str());
    // Keeps the compiler from dropping work whose result is otherwise unused.
    benchmark::DoNotOptimize(r);
  }
  // The rate counts input bytes, as in the document and Boost.JSON loops, so the three can be
  // compared directly on one body.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// Same loop as decode_records but with no target type: the result is a generic document, so the
// gap between the two is the difference between filling records and building a tree.
void decode_document(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto r = json::parse_json(body);
    if (!r) state.SkipWithError(json::render_decode_error(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// This parse call throws on malformed text instead of returning an error, so there is no result to
// test in the loop.
void boost_parse(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void write_document(benchmark::State& state, const std::string& body) {
  // Parsed once ahead of the loop so that only writing is timed. The body must be valid JSON,
  // since the result is dereferenced directly.
  json::Value v = *json::parse_json(body);
  for (auto _ : state) {
    std::string out = json::to_json(v);
    benchmark::DoNotOptimize(out);
  }
  // Counts the source text's length, not the length of out. boost_serialize does the same, so both
  // writers are measured against one number.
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

using ListedItem = zelmor::catalog::CatalogItem;

// Items whose product list is about 1 MB, as GET /api/products answers it.
const std::vector<ListedItem>& listed_items() {
  // Built once and shared by the direct writer and the views, so both start from the same items
  // and neither builds them anew in each iteration.
  static const std::vector<ListedItem> items = [] {
    std::vector<ListedItem> out;
    for (uint64_t i = 0; i < 2100; ++i) {
      ListedItem it;
      for (int b = 0; b < 16; ++b) {
        // The cast keeps the low eight bits: i = 9 and b = 0 give 279 - 256 = 23. Both ids
        // therefore repeat after 256 items, so they fill the rows but cannot serve as unique keys;
        // sku, barcode and seq_no do differ per item.
        it.id[b] = static_cast<uint8_t>(i * 31 + b);
        it.product_id[b] = static_cast<uint8_t>(i * 17 + b * 3);
      }
      it.sku = "P-" + std::to_string(1718000000000 + i);
      it.name = std::string(kNames[i % 8]) + " #" + std::to_string(i);
      if (i % 4 != 0) it.category = "Abarrotes";
      it.barcode = "750" + std::to_string(1000000000 + i);
      it.emoji = "\xF0\x9F\x9B\x92";
      it.price_minor = 500 + static_cast<int64_t>(i * 13 % 200000);
      it.cost_minor = it.price_minor * 7 / 10;
      it.sold_by = i % 7 == 0 ? "weight" : "piece";
      it.seq_no = static_cast<int64_t>(i + 1);
      it.compra_unidad = "caja";
      it.compra_contenido_milli = 12000;
      out.push_back(std::move(it));
    }
    return out;
  }();
  return items;
}

// Appends every row to one string, with no document or view in between. n drives the arguments
// that vary by row, and the optional one is set on every fifth row, starting with the first.
std::string product_list_text() {
  std::string out = "[";
  int64_t n = 0;
  for (const ListedItem& it : listed_items()) {
    if (n > 0) out += ',';
    zelmor::wire::append_product_row(
        out, it, n * 1000, n % 3,
        n % 5 == 0 ? std::optional<int64_t>(1900000000000 + n) : std::nullopt, true);
    ++n;
  }
  out += "]";
  return out;
}

// The product list written straight from the items, as the handler writes it.
void BM_ProductList_Write(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = product_list_text();
    // There is no input text to count here, so the rate uses the output's size. The items do not
    // change, so each iteration gives the same size and the last one kept is enough.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// The same list as views through the record writer.
void BM_ProductList_Views(benchmark::State& state) {
  const zelmor::wire::ExpiryMap expiry;
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<zelmor::wire::ProductView> views;
    // The number of views is known, so reserving keeps vector regrowth out of the figure, which
    // covers making the views as well as writing them.
    views.reserve(listed_items().size());
    int64_t n = 0;
    for (const ListedItem& it : listed_items()) {
      views.push_back(zelmor::wire::product_view(it, n * 1000, n % 3, expiry, true));
      ++n;
    }
    std::string out = json::to_json(views);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// The text is made before boost_serialize starts its loop, and the temporary lives until that call
// returns, so the reference it takes stays valid throughout.
void BM_ProductList_BoostSerialize(benchmark::State& s) { boost_serialize(s, product_list_text()); }
void BM_ProductList_Document(benchmark::State& s) { write_document(s, product_list_text()); }

// Sale changes built as the handlers build documents, with braces at every level: lines and a
// payment inside the payload, the payload inside its change, the changes inside the answer.
// Each outer level once copied everything inside it; Boost.JSON builds the same next to it.
constexpr uint64_t kBuiltChanges = 200;
// Kept ready so that the build loops measure document building and not the formatting of ids. The
// builders index up to id[11], so the list must never hold fewer than 12.
const std::vector<std::string>& built_ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < 16; ++i) out.push_back(uuid(i));
    return out;
  }();
  return ids;
}

// i only selects the names; the shape and the amounts are the same for each change. The five unit
// prices, 1500 to 1504, add up to the 7510 written as the payment and the total.
json::Value built_change(uint64_t i) {
  const auto& id = built_ids();
  json::Value::Array lines;
  for (uint64_t l = 0; l < 5; ++l) {
    lines.push_back(json::Value::object({{"id", id[l]},
                                         {"name_snapshot", kNames[(i + l) % 8]},
                                         {"qty_milli", 1000},
                                         {"unit_price", 1500 + static_cast<int64_t>(l)},
                                         {"variant_id", id[l + 5]}}));
  }
  json::Value payload = json::Value::object(
      {{"id", id[10]},
       {"lines", json::Value(std::move(lines))},
       {"payments", json::Value::array({json::Value::object({{"amount", 7510}, {"method", "cash"}})})},
       {"total", 7510}});
  return json::Value::object({{"entity", "sale"}, {"op_id", id[11]}, {"payload", std::move(payload)}});
}

// Must keep the same members, values and nesting as built_change: the two build benchmarks are
// comparable only while both make the same document, so a change to one belongs in the other too.
boost::json::value boost_built_change(uint64_t i) {
  const auto& id = built_ids();
  boost::json::array lines;
  for (uint64_t l = 0; l < 5; ++l) {
    lines.push_back(boost::json::object({{"id", id[l]},
                                         {"name_snapshot", kNames[(i + l) % 8]},
                                         {"qty_milli", 1000},
                                         {"unit_price", 1500 + static_cast<int64_t>(l)},
                                         {"variant_id", id[l + 5]}}));
  }
  boost::json::object payload(
      {{"id", id[10]},
       {"lines", std::move(lines)},
       {"payments", boost::json::array({boost::json::object({{"amount", 7510}, {"method", "cash"}})})},
       {"total", 7510}});
  return boost::json::object({{"entity", "sale"}, {"op_id", id[11]}, {"payload", std::move(payload)}});
}

void BM_SaleChanges_Build(benchmark::State& state) {
  for (auto _ : state) {
    json::Value::Array changes;
    for (uint64_t i = 0; i < kBuiltChanges; ++i) changes.push_back(built_change(i));
    // The finished array is moved into the answer, the outermost of the nested levels. Both the
    // building and the destruction of the whole tree fall inside the timed iteration.
    json::Value doc = json::Value::object(
        {{"changes", json::Value(std::move(changes))}, {"count", kBuiltChanges}});
    benchmark::DoNotOptimize(doc);
  }
  // No text is produced, so the rate is in changes per second, with 200 changes counted for each
  // iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBuiltChanges));
}
void BM_SaleChanges_BoostBuild(benchmark::State& state) {
  for (auto _ : state) {
    boost::json::array changes;
    for (uint64_t i = 0; i < kBuiltChanges; ++i) changes.push_back(boost_built_change(i));
    boost::json::object doc({{"changes", std::move(changes)}, {"count", kBuiltChanges}});
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBuiltChanges));
}

void BM_SalePush_Records(benchmark::State& s) { decode_records<PushReq>(s, sale_push()); }
void BM_SalePush_Document(benchmark::State& s) { decode_document(s, sale_push()); }
void BM_SalePush_BoostParse(benchmark::State& s) { boost_parse(s, sale_push()); }
void BM_Products_Records(benchmark::State& s) {
  // The product body is a bare array, hence the vector; the push body is an object with its
  // changes inside, hence the single PushReq.
  decode_records<std::vector<ProductReq>>(s, product_list());
}
void BM_Products_Document(benchmark::State& s) { decode_document(s, product_list()); }
void BM_Products_BoostParse(benchmark::State& s) { boost_parse(s, product_list()); }
void BM_SalePush_Write(benchmark::State& s) { write_document(s, sale_push()); }
void BM_SalePush_BoostSerialize(benchmark::State& s) { boost_serialize(s, sale_push()); }

// Registration happens before main runs, and a benchmark function without its line here is never
// run.
BENCHMARK(BM_SalePush_Records);
BENCHMARK(BM_SalePush_Document);
BENCHMARK(BM_SalePush_BoostParse);
BENCHMARK(BM_Products_Records);
BENCHMARK(BM_Products_Document);
BENCHMARK(BM_Products_BoostParse);
BENCHMARK(BM_SalePush_Write);
BENCHMARK(BM_SalePush_BoostSerialize);
BENCHMARK(BM_ProductList_Write);
BENCHMARK(BM_ProductList_Views);
BENCHMARK(BM_ProductList_Document);
BENCHMARK(BM_ProductList_BoostSerialize);
BENCHMARK(BM_SaleChanges_Build);
BENCHMARK(BM_SaleChanges_BoostBuild);

}  // namespace

// glibc hands the memory of a freed multi-megabyte result back to the system after every
// iteration (trim and mmap thresholds), so each run would measure page faults rather than
// parsing. A server keeps its heap between requests; so does this run, for both parsers,
// unless ZELMOR_BENCH_MALLOC_DEFAULTS is set.
int main(int argc, char** argv) {
  // Only the variable's presence counts, so even an empty value keeps glibc's defaults. The
  // settings come before the benchmarks run, so that they are in force when the large bodies and
  // results are allocated.
  if (std::getenv("ZELMOR_BENCH_MALLOC_DEFAULTS") == nullptr) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // 256 << 20 is 268,435,456 bytes: free memory at the top of the heap is kept until it exceeds
    // that amount.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows from argv, so anything left is a mistyped or
  // unknown option, and the program stops with status 1 before measuring.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
