// Transfers between stores.
#include "inventory/transfers.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/write_scope.h"
#include "base/checked.h"
#include "inventory/kit_stock.h"
#include "inventory/stock_writer.h"
#include "json/record.h"
#include "json/value.h"
#include "storage/stock_store.h"

namespace zelmor::inventory {

namespace {

// One item of the request, checked: the item, the product whose stock moves and how much.
struct PlannedMove {
  api::RecordId variant_id{};
  StockItem item;
  api::RecordId product_id{};
  int64_t qty_milli = 0;
};

// What the origin must hold of one product: the sum of its items, none when the sum does not
// fit 64 bits (more than any on hand can be).
struct ProductNeed {
  api::RecordId product_id{};
  std::optional<int64_t> qty_milli;
};

// The request's items as moves, or the refusal of the first item that fails its checks.
api::ApiResult<std::vector<PlannedMove>> plan_moves(
    const FindStockItem& find_item, const std::vector<wire::TransferItemReq>& items) {
  std::vector<PlannedMove> plan;
  plan.reserve(items.size());
  for (const wire::TransferItemReq& line : items) {
    const std::optional<api::RecordId> variant = api::parse_id(line.variant_id);
    if (!variant) return api::bad_request("variant_id inválido");
    const std::optional<StockItem> item = find_item(*variant);
    if (!item) return api::not_found("producto " + line.variant_id + " no existe");
    if (line.qty_milli < 1) return api::bad_request("cantidad inválida");
    plan.push_back({*variant, *item, item->product_id, line.qty_milli});
  }
  return plan;
}

// The quantity each product leaves the origin with, in order of first appearance.
std::vector<ProductNeed> needs_of(const std::vector<PlannedMove>& plan) {
  std::vector<ProductNeed> needs;
  std::map<api::RecordId, size_t> index;
  for (const PlannedMove& move : plan) {
    auto [it, added] = index.try_emplace(move.product_id, needs.size());
    if (added) {
      needs.push_back({move.product_id, move.qty_milli});
    } else if (std::optional<int64_t>& sum = needs[it->second].qty_milli; sum) {
      sum = base::checked_add(*sum, move.qty_milli);
    }
  }
  return needs;
}

// Moves the product's expiry lots with its stock: `qty_milli` taken from the origin's
// earliest-expiring lots, as a sale takes them, and each part given to the destination as a
// lot of the same expiry. Lots only inform the expiry alerts: a failure is dropped unless the
// engine rolled the transaction back.
api::ApiResult<void> move_lots(api::WriteScope& w, const api::RecordId& product,
                               const api::RecordId& from, const api::RecordId& to,
                               int64_t qty_milli) {
  const std::string product_text = api::id_text(product);
  const std::string from_text = api::id_text(from);
  auto held = w.core().list_figures.held_expiry(from_text, {product_text});
  if (held && !held->front()) return {};
  // Most products keep no lots: those draw no stamp.
  auto open = storage::list_open_lots(w.db(), product_text, from_text);
  if (!open) return w.best_effort(open, "the stock moves without its lots");
  if (open->empty()) return {};
  auto taken = storage::take_lots_fefo(w.db(), product_text, from_text, qty_milli,
                                       api::format_hlc(w.tick()));
  if (!taken) return w.best_effort(taken, "the stock moves without its lots");
  const std::string to_text = api::id_text(to);
  for (const storage::LotTake& t : *taken) {
    const std::string lot_id = "lot-" + api::id_text(w.next_id());
    auto lot = storage::insert_product_lot(
        w.db(), lot_id, api::id_text(api::kTenantId), api::format_hlc(w.tick()), product_text,
        to_text, t.qty_milli, t.expires_ms, static_cast<int64_t>(w.now_ms()), "traspaso");
    if (auto r = w.best_effort(lot, "the stock moved stands without its expiry lot"); !r) {
      return r;
    }
  }
  return {};
}

}  // namespace

api::Reply handle_create_transfer(api::CoreState& core, const FindStockItem& find_item,
                                  const wire::TransferReq& req) {
  const std::optional<api::RecordId> from = api::parse_id(req.from_id);
  if (!from) return api::bad_request("origen inválido");
  const std::optional<api::RecordId> to = api::parse_id(req.to_id);
  if (!to) return api::bad_request("destino inválido");
  if (*from == *to) return api::bad_request("origen y destino deben ser distintos");
  if (req.items.empty()) return api::bad_request("nada que traspasar");
  // The catalogue is looked up before the database lock is taken: the two are never held
  // together here.
  auto plan = plan_moves(find_item, req.items);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const std::vector<ProductNeed> needs = needs_of(*plan);

  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    // Stock sent to an id no store has would be seen on no screen.
    auto known = storage::store_exists(w.db(), api::id_text(*to));
    if (!known) return api::storage_failure(known.error());
    if (!*known) return api::not_found("sucursal no encontrada");
    // A kit sold from its parts has no stock of its own to send.
    for (const PlannedMove& move : *plan) {
      if (auto r = refuse_kit(w, move.variant_id, move.item, "traspasa"); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    // Each product is tested once against what all its items take together; the test and
    // the writes share one hold of the database lock.
    for (const ProductNeed& need : needs) {
      auto level = on_hand(w, need.product_id, *from);
      // The refusal tests this figure, so a failed read is the answer rather than a zero.
      if (!level) return std::unexpected(std::move(level.error()));
      if (!need.qty_milli || *level < *need.qty_milli) {
        return api::bad_request("stock insuficiente en la sucursal origen");
      }
    }
    for (const PlannedMove& move : *plan) {
      for (const auto& [store, delta] :
           {std::pair{*from, -move.qty_milli}, std::pair{*to, move.qty_milli}}) {
        auto moved = record_inventory_movement(w, move.product_id, store, delta,
                                               storage::MovementReason::kTransfer);
        if (!moved) return std::unexpected(std::move(moved.error()));
      }
      if (auto r = move_lots(w, move.product_id, *from, *to, move.qty_milli); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    return api::json_reply(json::to_json(
        json::Value::object({{"items", static_cast<int64_t>(req.items.size())}, {"ok", true}})));
  });
}

}  // namespace zelmor::inventory
