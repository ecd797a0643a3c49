// The outside programs' stock query and their idempotent movement.
#include "inventory/ext_stock.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/session_auth.h"
#include "api/write_scope.h"
#include "base/bounds.h"
#include "base/checked.h"
#include "base/text.h"
#include "inventory/kit_stock.h"
#include "inventory/sold_stock.h"
#include "inventory/stock_writer.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "storage/catalog_store.h"
#include "storage/stock_store.h"
#include "wire/views.h"

namespace zelmor::inventory {

namespace {

// One listed item: its view, its on hand still to be filled, and what that is read from.
struct ListedItem {
  wire::ExtStockView view;
  api::RecordId variant_id{};
  StockItem item;
};

// Whether the stock query lists an item: not discontinued, and of the SKU asked for, or (no
// SKU asked for) of the barcode asked for.
bool listed(const StockEntry& item, const json::ExtStockQuery& query) {
  if (item.discontinued) return false;
  if (query.sku) return item.sku == *query.sku;
  if (query.barcode) return item.barcode && *item.barcode == *query.barcode;
  return true;
}

std::vector<ListedItem> listed_items(const WalkStockEntries& walk,
                                     const json::ExtStockQuery& query) {
  std::vector<ListedItem> items;
  walk([&](const StockEntry& item) {
    if (listed(item, query)) {
      items.push_back({{.barcode = item.barcode,
                        .name = std::string(item.name),
                        .sku = std::string(item.sku),
                        .sold_by = std::string(item.sold_by),
                        .track_stock = item.track_stock},
                       item.variant_id,
                       {.product_id = item.product_id,
                        .track_stock = item.track_stock,
                        .is_package = item.is_package,
                        .sold_by = std::string(item.sold_by),
                        .name = std::string(item.name)}});
    }
    return true;
  });
  return items;
}

// Fills every item's on hand at `store` as the product list shows it (a kit sold from its
// parts, what they make), from the held figures. A failed read costs only the figure it would
// have given, which shows 0.
void fill_on_hand(api::CoreState& core, storage::Database& db, const FindStockItem& find,
                  const api::RecordId& store, std::vector<ListedItem>& items) {
  // Held once, the recipes need no read per item.
  if (!core.list_figures.known()) static_cast<void>(core.list_figures.load(db));
  for (ListedItem& item : items) {
    const int64_t on_hand =
        shown_on_hand(core, db, find, item.variant_id, item.item, store).value_or(0);
    item.view.on_hand_milli = on_hand;
    item.view.on_hand_units = static_cast<double>(on_hand) / 1000.0;
  }
}

// The item an outside movement is for: with a SKU the first of exactly that SKU and no other
// search; else the first with exactly that barcode. Discontinued items are found too.
struct FoundItem {
  api::RecordId variant_id{};
  api::RecordId product_id{};
  std::string sku;
  std::string sold_by;
  bool track_stock = true;
  bool is_package = false;
};

std::optional<FoundItem> find_ext_item(const WalkStockEntries& walk,
                                       const wire::ExtMovementReq& req) {
  std::optional<FoundItem> found;
  if (!req.sku && !req.barcode) return found;
  walk([&](const StockEntry& item) {
    const bool match =
        req.sku ? item.sku == *req.sku : item.barcode && *item.barcode == *req.barcode;
    if (match) {
      found = FoundItem{item.variant_id,           item.product_id,  std::string(item.sku),
                        std::string(item.sold_by), item.track_stock, item.is_package};
    }
    return !match;
  });
  return found;
}

// An outside sale of `qty_milli` takes stock exactly as a till sale of one line of the item
// does, and an outside return puts back exactly what such a sale takes
// (inventory/sold_stock.h).
api::ApiResult<void> move_outside_stock(api::WriteScope& w, const FindStockItem& find,
                                        const FoundItem& item, const api::RecordId& store,
                                        int64_t qty_milli, SoldWay way, const MovementKey& key) {
  const SoldItem sold{.variant_id = item.variant_id,
                      .product_id = item.product_id,
                      .track_stock = item.track_stock,
                      .is_package = item.is_package};
  const auto tracked = [&](std::string_view variant) -> std::optional<api::RecordId> {
    const std::optional<api::RecordId> id = api::parse_id(variant);
    const std::optional<StockItem> component = id ? find(*id) : std::nullopt;
    if (!component || !component->track_stock) return std::nullopt;
    return component->product_id;
  };
  return move_sold_stock(w, key, sold, store, qty_milli, tracked, way);
}

}  // namespace

int64_t units_to_milli(double units) {
  const double milli = std::round(units * 1000.0);  // halves away from zero
  if (std::isnan(milli)) return 0;
  // 2^63 is exact as a double; every double below it and at least -2^63 converts exactly.
  if (milli >= 9223372036854775808.0) return base::kMaxI64;
  if (milli < -9223372036854775808.0) return base::kMinI64;
  return static_cast<int64_t>(milli);
}

api::Reply handle_get_ext_stock(api::CoreState& core, const FindStockItem& find,
                                const WalkStockEntries& walk, const api::ApiKeyCaller& key,
                                const json::ExtStockQuery& query) {
  if (auto r = api::require_scope(key.scopes, "stock:read"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  const api::RecordId store_id = api::current_store_id(core);
  const std::string store = api::id_text(store_id);
  // The catalogue is walked before the database lock is taken (a kit's parts are found under
  // it, the catalogue's lock coming after the database's).
  std::vector<ListedItem> items = listed_items(walk, query);
  {
    auto db = core.db.lock();
    fill_on_hand(core, *db, find, store_id, items);
  }
  const auto as_of = static_cast<int64_t>(api::now_ms());

  std::string out;
  out.reserve(64 + items.size() * 160);
  json::Writer w(out);
  w.begin_object();
  w.member("as_of", as_of);
  w.member("count", static_cast<int64_t>(items.size()));
  w.key("items");
  w.begin_array();
  for (const ListedItem& item : items) w.write(item.view);
  w.end_array();
  w.member("location_id", store);
  w.end_object();
  return api::json_reply(std::move(out));
}

api::Reply handle_create_ext_movement(api::CoreState& core, const FindStockItem& find,
                                      const WalkStockEntries& walk, const api::ApiKeyCaller& key,
                                      const wire::ExtMovementReq& req) {
  if (auto r = api::require_scope(key.scopes, "movement:write"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  const std::string op_id = base::trim(req.op_id);
  if (op_id.empty()) return api::bad_request("op_id requerido");
  std::optional<int64_t> delta = req.delta_milli;
  if (!delta && req.delta_units) delta = units_to_milli(*req.delta_units);
  if (!delta) return api::bad_request("delta_milli o delta_units requerido");
  if (*delta == 0) return api::bad_request("cantidad cero");
  // One reading of the current store serves the write and the answer.
  const api::RecordId store = api::current_store_id(core);
  const std::optional<FoundItem> item = find_ext_item(walk, req);
  if (!item) return api::not_found("producto no encontrado por sku/barcode");
  const MovementKey movement_key = MovementKey::external(op_id);
  // The outside form does not embed the movement's id, so it is known before the movement.
  const std::string key_text = movement_key.text(api::kZeroId);

  // The lookup and the write share one hold of the database lock, so of two requests with
  // the same op id only the first writes.
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    auto seen = storage::count_idempotency_key(w.db(), key_text);
    // An operation whose earlier movement cannot be looked up is not taken as new: writing it
    // then could record one outside sale twice.
    if (!seen) return api::storage_failure(seen.error());
    const bool duplicate = *seen > 0;
    if (!duplicate) {
      // Every delta the route takes is within the quantity bound, so its negation is too.
      const bool sold = *delta < 0;
      auto moved = move_outside_stock(w, find, *item, store, sold ? -*delta : *delta,
                                      sold ? SoldWay::kTake : SoldWay::kPutBack, movement_key);
      if (!moved) return std::unexpected(std::move(moved.error()));
    }
    const StockItem shown{.product_id = item->product_id,
                          .track_stock = item->track_stock,
                          .is_package = item->is_package,
                          .sold_by = item->sold_by};
    const int64_t after = shown_on_hand(w, find, item->variant_id, shown, store).value_or(0);
    std::string out;
    json::Writer j(out);
    j.begin_object();
    j.member("accepted", true);
    if (duplicate) {
      j.member("duplicate", true);
    } else {
      j.member("delta_milli", *delta);
    }
    j.member("on_hand_milli_after", after);
    j.member("op_id", req.op_id);
    if (!duplicate) j.member("sku", item->sku);
    j.end_object();
    return api::json_reply(std::move(out));
  });
}

}  // namespace zelmor::inventory
