// The rotation report.
#include "shifts/rotation_report.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "api/clock.h"
#include "base/checked.h"
#include "inventory/kit_stock.h"
#include "json/value.h"
#include "shifts/figures.h"
#include "shifts/report_period.h"
#include "storage/returns_store.h"
#include "storage/shifts_store.h"
#include "storage/stock_store.h"
#include "wire/row_views.h"

namespace zelmor::shifts {

namespace {

// The stock of each catalogue item at the store, in catalogue order, from the held figures.
// A failed read leaves every stock at 0.
using OnHand = std::vector<int64_t>;

OnHand on_hand_at(api::CoreState& core, storage::Database& db, const api::RecordId& store,
                  const std::vector<RotationItem>& items) {
  std::vector<api::RecordId> products;
  products.reserve(items.size());
  for (const RotationItem& item : items) products.push_back(item.product_id);
  return core.stock.on_hand_at(db, store, products).value_or(OnHand(items.size(), 0));
}

// Per catalogue item, whether it is a kit sold from its parts. A recipe that cannot be read
// counts as none, so the item keeps its row with its own ledger's stock.
std::vector<char> kits_from_parts(api::CoreState& core, storage::Database& db,
                                  const std::vector<RotationItem>& items) {
  std::vector<char> kits(items.size(), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    const RotationItem& item = items[i];
    if (!item.track_stock || item.is_package) continue;
    auto recipe = inventory::recipe_parts(core, db, item.id);
    if (recipe) kits[i] = inventory::sells_from_parts(true, false, *recipe) ? 1 : 0;
  }
  return kits;
}

// The stock valued at the sale price: stock_milli x price / 1000 on a 128-bit product, cut
// toward zero. Bounded stock and prices keep it far inside 64 bits; rows stored before the
// bounds can still leave it, and then it is held at the range's end rather than wrapped.
int64_t stock_value(int64_t stock_milli, int64_t price_minor) {
  return base::saturate_i64(base::Int128{stock_milli} * price_minor / 1000);
}

// The `dead` list: each unsold item of the catalogue, in its order, with its stock; kits sold
// from their parts are left to their parts' rows.
json::Value::Array stock_rows(const std::vector<RotationItem>& catalog,
                              const std::unordered_set<std::string>& sold, const OnHand& on_hand,
                              const std::vector<char>& kits) {
  json::Value::Array dead;
  for (size_t i = 0; i < catalog.size(); ++i) {
    const RotationItem& item = catalog[i];
    if (kits[i] || !is_unsold_item(sold, item)) continue;
    const int64_t stock = on_hand[i];
    dead.push_back(json::Value::object({
        {"emoji", item.emoji ? json::Value(*item.emoji) : json::Value()},
        {"name", item.name},
        {"sold_by", item.sold_by},
        {"stock_milli", stock},
        {"stock_value_minor", stock_value(stock, item.price_minor)},
        {"variant_id", api::id_text(item.id)},
    }));
  }
  return dead;
}

}  // namespace

bool is_unsold_item(const std::unordered_set<std::string>& sold, const RotationItem& item) {
  if (item.discontinued || item.is_supply) return false;
  return !sold.contains(api::id_text(item.id));
}

api::Reply handle_get_rotation_report(api::CoreState& core, const CatalogSnapshot& catalog,
                                      const json::PeriodQuery& query) {
  const ReportPeriod p = resolve_period(query.period, static_cast<int64_t>(api::now_ms()), kMonth);
  const api::RecordId store_id = api::current_store_id(core);
  const std::string store = api::id_text(store_id);
  const std::vector<RotationItem> items = catalog();

  api::ApiResult<std::vector<storage::TopProductRow>> sold_rows;
  api::ApiResult<std::vector<storage::ReturnedVariantRow>> returned_rows;
  OnHand on_hand;
  std::vector<char> kits;
  {
    auto db = core.db.lock();
    sold_rows = read_figure(storage::list_top_products(*db, p.from_ms, p.to_ms, store),
                            "las ventas por producto");
    returned_rows = read_figure(storage::list_returned_products(*db, p.from_ms, p.to_ms, store),
                                "las devoluciones por producto");
    on_hand = on_hand_at(core, *db, store_id, items);
    kits = kits_from_parts(core, *db, items);
  }
  if (!sold_rows) return std::unexpected(std::move(sold_rows.error()));
  if (!returned_rows) return std::unexpected(std::move(returned_rows.error()));
  std::vector<storage::TopProductRow>& top = *sold_rows;
  std::unordered_map<std::string, wire::ReturnedFigures> returned;
  for (storage::ReturnedVariantRow& r : *returned_rows) {
    returned.emplace(std::move(r.variant_id), wire::ReturnedFigures{r.qty, r.amount});
  }
  // Best sellers by what stayed sold: units net of returns, largest first; equal nets keep the
  // order of the gross figures.
  auto returned_of = [&](const storage::TopProductRow& row) {
    auto it = returned.find(row.variant_id);
    return it == returned.end() ? wire::ReturnedFigures{} : it->second;
  };
  auto net_of = [&](const storage::TopProductRow& row) {
    return base::saturating_sub(row.qty, returned_of(row).qty_milli);
  };
  std::stable_sort(top.begin(), top.end(),
                   [&](const auto& a, const auto& b) { return net_of(a) > net_of(b); });
  // The first item of each variant id, found once instead of walking the catalogue per row.
  std::unordered_map<std::string, const RotationItem*> first_of;
  first_of.reserve(items.size());
  for (const RotationItem& item : items) first_of.emplace(api::id_text(item.id), &item);
  // A variant all of whose sold units came back did not move: it counts as unsold.
  std::unordered_set<std::string> sold;
  json::Value::Array sold_views;
  sold_views.reserve(top.size());
  for (const storage::TopProductRow& row : top) {
    if (net_of(row) > 0) sold.insert(row.variant_id);
    auto it = first_of.find(row.variant_id);
    const wire::ReturnedFigures back = returned_of(row);
    sold_views.push_back(
        it == first_of.end()
            ? wire::rotation_sold_view(row, std::nullopt, "piece", back)
            : wire::rotation_sold_view(row, it->second->emoji, it->second->sold_by, back));
  }
  return api::json_reply(json::to_json(json::Value::object({
      {"dead", json::Value(stock_rows(items, sold, on_hand, kits))},
      {"from_ms", p.from_ms},
      {"period", p.label},
      {"sold", json::Value(std::move(sold_views))},
      {"to_ms", p.to_ms},
  })));
}

}  // namespace zelmor::shifts
