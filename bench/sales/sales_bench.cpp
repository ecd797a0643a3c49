// Sales core benchmark: one sale's promotions, settlement and receipt, for a 100-line cart
// under 20 active rules (tier, bundle and gift, by variant and by category) over a catalogue
// of 2,000 items, and for carts of 3,000 and 30,000 lines of 10,000 pieces each under one
// bundle rule. Every allocation of the process is counted, so each run also reports the most
// memory the sale held at once beyond what it started with.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "api/hlc.h"
#include "api/ids.h"
#include "catalog/catalog_item.h"
#include "catalog/product_cache.h"
#include "sales/promo_engine.h"
#include "sales/receipt.h"
#include "sales/settlement.h"
#include "storage/sales_store.h"
#include "support/promo_rules.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void note_alloc(void* p) {
  int64_t now = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
// The pointer came from our operator new above, that is from malloc: free is its match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace zelmor;
using catalog::CatalogItem;
using testing::promo_rule;

constexpr int64_t kNow = 1'700'000'000'000;
constexpr size_t kCatalogSize = 2000;
const api::RecordId kStore = api::kDefaultStoreId;

std::string category_of(size_t n) { return "Categoría " + std::to_string(n % 20); }

std::vector<CatalogItem> make_catalog() {
  std::vector<CatalogItem> items(kCatalogSize);
  for (size_t n = 0; n < kCatalogSize; ++n) {
    CatalogItem& i = items[n];
    i.id = api::fixed_id(10'000 + n, 0x0a);
    i.product_id = api::fixed_id(20'000 + n, 0x0b);
    i.sku = "SKU-" + std::to_string(n);
    i.name = "Producto de prueba número " + std::to_string(n);
    i.category = category_of(n);
    i.price_minor = 500 + static_cast<int64_t>(n % 37) * 125;
    i.sold_by = n % 10 == 9 ? "weight" : "piece";
  }
  return items;
}

// 20 rules by name: 7 tier, 7 bundle, 6 gift; half by variant, half by category.
std::vector<storage::PromoRow> make_rules(const std::vector<CatalogItem>& items) {
  std::vector<storage::PromoRow> rules;
  for (size_t r = 0; r < 20; ++r) {
    const size_t target = r * 5;  // items sold in the cart below
    std::optional<std::string> variant, category;
    if (r % 2 == 0) {
      variant = api::id_text(items[target].id);
    } else {
      category = category_of(r);
    }
    char name[16];
    std::snprintf(name, sizeof name, "Promo %02zu", r);
    switch (r % 3) {
      case 0:
        rules.push_back(promo_rule(name, "tier", variant, category,
                                   R"({"tiers":[{"min_qty_milli":2000,"unit_price_minor":450},)"
                                   R"({"min_qty_milli":5000,"unit_price_minor":400}]})"));
        break;
      case 1:
        rules.push_back(promo_rule(name, "bundle", variant, category,
                                   R"({"qty":3,"bundle_price_minor":1200})"));
        break;
      default:
        rules.push_back(promo_rule(name, "gift", variant, category,
                                   R"({"buy_qty_milli":3000,"gift_variant_id":")" +
                                       api::id_text(items[1999 - r].id) +
                                       R"(","gift_qty_milli":1000})"));
        break;
    }
  }
  return rules;
}

const sales::SaleIds kIds{api::kTenantId, api::kRegisterId, api::kNoShiftId, api::kNoUserId};
const sales::ReceiptHeading kHeading{"Abarrotes de prueba", "Sucursal Centro", "Gracias"};

// One sale from priced lines to receipt, as sale recording runs it.
size_t ring_up(std::vector<sales::SaleLine> lines, const catalog::CatalogSnapshot& items,
               const std::vector<storage::PromoRow>& rules) {
  auto applied = sales::apply_promos(lines, items, rules);
  if (!applied) std::abort();
  auto subtotal = sales::sum_line_amounts(lines);
  if (!subtotal) std::abort();
  const std::vector<sales::SalePayment> payments{{storage::PaymentMethod::kCash, *subtotal, {}}};
  api::IdContext ids{kNow, 0};
  api::Hlc clock;
  auto settled = sales::settle_sale(kIds, lines, true, 0, payments, ids, clock, kNow);
  if (!settled) std::abort();
  std::vector<std::string> receipt = sales::render_receipt_text(kHeading, *settled, "A-1", kNow);
  benchmark::DoNotOptimize(receipt.data());
  return receipt.size() + applied->size();
}

// Rings the cart up once per iteration and reports the most memory one sale held at once.
void run_sales(benchmark::State& state, const std::vector<sales::SaleLine>& lines,
               const std::vector<CatalogItem>& catalog,
               const std::vector<storage::PromoRow>& rules) {
  const catalog::CatalogSnapshot items(catalog);
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t start = g_live.load();
    g_peak.store(start);
    benchmark::DoNotOptimize(ring_up(lines, items, rules));
    peak = std::max(peak, g_peak.load() - start);
  }
  state.counters["peak_KiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["bytes_per_line"] = static_cast<double>(peak) / static_cast<double>(lines.size());
}

void BM_Cart100Lines20Rules(benchmark::State& state) {
  const std::vector<CatalogItem> items = make_catalog();
  const std::vector<storage::PromoRow> rules = make_rules(items);
  std::vector<sales::SaleLine> lines;
  for (size_t n = 0; n < 100; ++n) {
    lines.push_back(
        sales::sale_line_for_item(items[n], 1000 + static_cast<int64_t>(n % 7) * 1000, kStore));
  }
  run_sales(state, lines, items, rules);
}
BENCHMARK(BM_Cart100Lines20Rules)->Unit(benchmark::kMicrosecond);

void BM_BigCartOneBundle(benchmark::State& state) {
  const std::vector<CatalogItem> items = make_catalog();
  const std::vector<storage::PromoRow> rules = {promo_rule(
      "Paquete", "bundle", {}, category_of(0), R"({"qty":3,"bundle_price_minor":1200})")};
  const size_t n_lines = static_cast<size_t>(state.range(0));
  std::vector<sales::SaleLine> lines;
  lines.reserve(n_lines);
  for (size_t n = 0; n < n_lines; ++n) {
    // Piece items of the rule's category, 10,000 pieces each (the most a line counts).
    lines.push_back(sales::sale_line_for_item(items[(n % 90) * 20], 10'000'000, kStore));
  }
  run_sales(state, lines, items, rules);
}
BENCHMARK(BM_BigCartOneBundle)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
