// Stock adjustment and the movement list.
#include "inventory/adjustments.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/hlc.h"
#include "base/checked.h"
#include "inventory/kit_stock.h"
#include "inventory/sold_stock.h"
#include "inventory/stock_writer.h"
#include "json/record.h"
#include "json/value.h"
#include "storage/stock_store.h"
#include "wire/row_views.h"

namespace zelmor::inventory {

namespace {

constexpr std::string_view kBadQty = "cantidad inválida";
constexpr int64_t kListLimit = 100;

// The change asked for in thousandths: `delta_milli` whenever given (a given 0 included),
// else whole units; none when the units do not fit 64 bits as thousandths.
std::optional<int64_t> requested_delta(const wire::AdjustReq& req) {
  if (req.delta_milli) return *req.delta_milli;
  return base::checked_mul(req.delta_units, 1000);
}

// What the movement is stored as: every increase is a restock; a decrease keeps "restock" only
// when the request says exactly that.
storage::MovementReason adjustment_reason(int64_t delta, std::string_view asked) {
  if (delta > 0 || asked == "restock") return storage::MovementReason::kRestock;
  return storage::MovementReason::kAdjustment;
}

}  // namespace

api::Reply handle_adjust_inventory(api::CoreState& core, const FindStockItem& find_item,
                                   const wire::AdjustReq& req) {
  const std::optional<api::RecordId> variant = api::parse_id(req.variant_id);
  if (!variant) return api::bad_request("variant_id inválido");
  // The catalogue is looked up before the database lock is taken: the two are never held
  // together here.
  const std::optional<StockItem> item = find_item(*variant);
  if (!item) return api::not_found("producto no existe");
  const std::optional<int64_t> delta = requested_delta(req);
  if (!delta) return api::bad_request(kBadQty);
  if (*delta == 0) return api::bad_request("cantidad cero");

  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    // One reading of the current store serves the check and every write: a switch while this
    // request runs cannot check one store and write another.
    const api::RecordId store = api::current_store_id(core);
    const std::string store_text = api::id_text(store);
    const std::string product_text = api::id_text(item->product_id);
    // A kit sold from its parts has no stock of its own to count or write off.
    if (auto r = refuse_kit(w, *variant, *item, "ajusta"); !r) {
      return std::unexpected(std::move(r.error()));
    }
    // The refusal below tests this figure, so a failed read is the answer rather than a zero.
    auto before = on_hand(w, item->product_id, store);
    if (!before) return std::unexpected(std::move(before.error()));
    const std::optional<int64_t> after = base::checked_add(*before, *delta);
    if (!after) return api::bad_request(kBadQty);
    if (*after < 0) return api::bad_request("no puede dejar stock negativo");

    auto moved =
        record_inventory_movement(w, item->product_id, store, *delta,
                                  adjustment_reason(*delta, req.reason), MovementKey::adjustment());
    if (!moved) return std::unexpected(std::move(moved.error()));
    // A write-off or a count that lowers the stock takes from the lots as a sale does, so the
    // lots never hold more than the stock on hand.
    if (*delta < 0) {
      if (auto r = take_from_lots(w, std::nullopt, item->product_id, store, -*delta); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }

    if (*delta > 0 && req.expires_ms && *req.expires_ms > 0) {
      const std::string lot_id = "lot-" + api::id_text(w.next_id());
      auto lot = storage::insert_product_lot(
          w.db(), lot_id, api::id_text(api::kTenantId), api::format_hlc(w.tick()), product_text,
          store_text, *delta, *req.expires_ms, static_cast<int64_t>(w.now_ms()), "entrada");
      if (auto r = w.best_effort(lot, "the stock received stands without its expiry lot"); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    return api::json_reply(json::to_json(
        json::Value::object({{"stock_units", *after / 1000}, {"variant_id", req.variant_id}})));
  });
}

api::Reply handle_list_inventory_movements(api::CoreState& core) {
  const std::string store = api::id_text(api::current_store_id(core));
  std::vector<storage::LocationMovementRow> rows;
  {
    auto db = core.db.lock();
    // The list is informative: a failed read shows no movements instead of an error.
    rows = storage::list_location_movements(*db, store, kListLimit)
               .value_or(std::vector<storage::LocationMovementRow>{});
  }
  json::Value::Array entries;
  entries.reserve(rows.size());
  for (const storage::LocationMovementRow& row : rows) {
    entries.push_back(wire::inventory_movement_view(row));
  }
  return api::json_reply(json::to_json(json::Value(std::move(entries))));
}

}  // namespace zelmor::inventory
