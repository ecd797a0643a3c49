// Returns. The whole return is one write scope: the check that the sale was not returned yet,
// every movement, the lots given back and the sale's return mark commit together, so two
// returns of one sale racing each other put its stock back once.
#include "sales/returns.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/ids.h"
#include "api/write_scope.h"
#include "base/checked.h"
#include "inventory/stock_writer.h"
#include "json/record.h"
#include "storage/money_store.h"
#include "storage/returns_store.h"
#include "storage/sales_store.h"
#include "storage/shifts_store.h"
#include "storage/stock_store.h"
#include "sync/change_records.h"
#include "wire/views.h"

namespace zelmor::sales {

namespace {

// Books `cash_minor` handed back for the sale as an expense of the drawer's cash account.
std::expected<void, api::ApiError> book_cash_refund(api::WriteScope& w, const HeldShift& shift,
                                                    const std::string& user_id,
                                                    const std::string& sale_id,
                                                    int64_t cash_minor) {
  auto account = storage::get_drawer_account_id(w.db());
  if (!account) return api::storage_failure(account.error());
  if (!*account) return {};  // no cash account: nothing to book the drawer's cash on
  storage::NewMoneyMovement m;
  m.id = api::id_text(w.next_id());
  m.tenant_id = api::id_text(api::kTenantId);
  m.idempotency_key = "ret-" + sale_id;
  m.account_id = **account;
  m.kind = storage::money_movement_kind_text(storage::MoneyMovementKind::kExpense);
  m.amount_minor = cash_minor;
  m.sign = storage::money_movement_sign(storage::MoneyMovementKind::kExpense);
  // The owner holds the receipt: its folio names the sale (an id that is no record id, from an
  // older writer, is named as it is).
  const std::optional<api::RecordId> id = api::parse_id(sale_id);
  m.note = "Devolución de la venta " + (id ? wire::sale_folio(*id) : sale_id);
  if (shift.id) m.shift_id = api::id_text(*shift.id);
  m.user_id = user_id;
  m.created_ms = static_cast<int64_t>(w.now_ms());
  if (auto r = storage::insert_money_movement(w.db(), m); !r) {
    return api::storage_failure(r.error());
  }
  return {};
}

// Writes the opposite of `m` at its product and store, reason "return", under `key`. False for
// a row that holds no id texts or a delta that cannot negate (this system writes none).
api::ApiResult<bool> record_opposite(api::WriteScope& w, const storage::SaleMovementRow& m,
                                     const inventory::MovementKey& key) {
  const std::optional<api::RecordId> product = api::parse_id(m.product_id);
  const std::optional<api::RecordId> store = api::parse_id(m.location_id);
  const std::optional<int64_t> back = base::checked_sub(0, m.delta);
  if (!product || !store || !back) return false;
  auto moved = inventory::record_inventory_movement(w, *product, *store, *back,
                                                    storage::MovementReason::kReturn, key);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return true;
}

// Writes the opposite of each movement the sale wrote, at the same product and store, and
// gives back to each lot what that movement took from it.
api::ApiResult<void> undo_sale_movements(api::WriteScope& w, const std::string& sale_id,
                                         std::optional<int64_t> sale_created_ms,
                                         const inventory::MovementKey& key) {
  // Without a sale row no movement can be matched by the sale's time: only keyed ones count.
  auto moves =
      storage::list_sale_movements(w.db(), sale_id, inventory::MovementKey::sale(sale_id).prefix(),
                                   sale_created_ms.value_or(std::numeric_limits<int64_t>::min()));
  if (!moves) return api::storage_failure(moves.error());
  for (const storage::SaleMovementRow& m : *moves) {
    auto undone = record_opposite(w, m, key);
    if (!undone) return std::unexpected(std::move(undone.error()));
    if (!*undone) continue;
    auto takes = storage::list_lot_takes(w.db(), m.id);
    if (!takes) return api::storage_failure(takes.error());
    for (const storage::LotTake& t : *takes) {
      auto given = storage::give_back_lot(w.db(), t.lot_id, t.qty_milli, api::format_hlc(w.tick()));
      if (!given) return api::storage_failure(given.error());
    }
  }
  return {};
}

// The return's stamp: a step of the scope's clock after the sale's stored stamp (`sold_at`,
// none for lines without their sale row), however far ahead that one is.
api::ClockStamp stamp_after_sale(api::WriteScope& w, const std::optional<std::string>& sold_at) {
  if (!sold_at) return w.tick();
  const api::ClockStamp stamp = w.tick_after(*sold_at);
  const std::optional<api::ClockStamp> sold = api::parse_hlc(*sold_at);
  if (sold && !api::hlc_later(stamp, *sold)) return api::hlc_next(*sold);
  return stamp;
}

}  // namespace

api::Reply handle_create_return(api::CoreState& core, const HoldOpenShift& hold_open_shift,
                                const std::string& user_id, const wire::ReturnReq& req) {
  const inventory::MovementKey key = inventory::MovementKey::sale_return(req.sale_id);
  // The shift slot comes before the database.
  const HeldShift shift = hold_open_shift();

  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    auto lines = storage::list_sale_lines_for_return(w.db(), req.sale_id);
    if (!lines) return api::storage_failure(lines.error());
    if (lines->empty()) return api::not_found("venta no encontrada");

    // A second return would put the stock back again and answer the refund again.
    auto returned = storage::is_sale_returned(w.db(), req.sale_id);
    if (!returned) return api::storage_failure(returned.error());
    if (*returned) return std::unexpected(api::ApiError::conflict("esta venta ya fue devuelta"));

    base::Int128 lines_total = 0;
    for (const storage::ReturnLineRow& line : *lines) lines_total += line.line_total;
    auto sale = storage::get_sale_refund(w.db(), req.sale_id);
    if (!sale) return api::storage_failure(sale.error());
    // The customer gets back what the sale charged: its total, order discount included. Lines
    // whose sale row is missing can only give back what they came to.
    std::optional<int64_t> refund_minor;
    int64_t cash_minor = 0;
    if (*sale) {
      refund_minor = (*sale)->total_minor;
      cash_minor = std::min((*sale)->cash_minor, (*sale)->total_minor);
    } else {
      refund_minor = base::narrow_i64(std::max<base::Int128>(lines_total, 0));
    }
    // Stored line totals come from recorded sales; a sum beyond 64 bits means rows no sale of
    // this system could have written.
    if (!refund_minor) {
      return std::unexpected(api::ApiError::internal("importes de la venta fuera de rango"));
    }
    // The mark tells the reports and a second return that this sale came back, also when it
    // moved no stock; its record tells every other node. It is stamped after its sale, as an
    // edit after the row it changes (a receiver refuses a return stamped before its sale, and
    // the sale may come from a till whose clock runs ahead), and logged before the movements,
    // so a receiver that holds or refuses it has their unit in hand when they arrive.
    auto sold_at = storage::get_sale_stamp(w.db(), req.sale_id);
    if (!sold_at) return api::storage_failure(sold_at.error());
    const storage::ReturnPayload back{.created_ms = static_cast<int64_t>(w.now_ms()),
                                      .id = api::id_text(w.next_id()),
                                      .refund_minor = *refund_minor,
                                      .sale_id = req.sale_id,
                                      .user_id = user_id};
    const api::ClockStamp stamp = stamp_after_sale(w, *sold_at);
    const std::string row_stamp = w.row_stamp(stamp);
    const std::string tenant = api::id_text(api::kTenantId);
    auto marked = storage::mark_sale_returned(w.db(), {.sale_id = back.sale_id,
                                                       .tenant_id = tenant,
                                                       .refund_minor = back.refund_minor,
                                                       .user_id = back.user_id,
                                                       .created_ms = back.created_ms,
                                                       .hlc = row_stamp,
                                                       .node_id = w.node_id()});
    if (!marked) return api::storage_failure(marked.error());
    if (auto r = sync::record_return_change(w, back, stamp); !r) {
      return std::unexpected(std::move(r.error()));
    }

    auto created = storage::get_sale_created_ms(w.db(), req.sale_id);
    if (!created) return api::storage_failure(created.error());
    if (auto r = undo_sale_movements(w, req.sale_id, *created, key); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (cash_minor > 0) {
      // The cash handed back leaves the drawer now: an outflow of the cash account, which the
      // open shift's expected cash counts, in this return's transaction.
      if (auto r = book_cash_refund(w, shift, user_id, req.sale_id, cash_minor); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    return api::json_reply(json::to_json(json::Value::object({
        {"lineas", static_cast<int64_t>(lines->size())},
        {"ok", true},
        {"refund_minor", *refund_minor},
    })));
  });
}

api::ApiResult<void> take_back_lost_return(api::WriteScope& w, std::string_view sale_id) {
  // Read back by key rather than worked out again from the sale: exactly what this node's
  // return wrote, at its products (a kit's components included) and stores. The lots it gave
  // back stay: lots never travel, so the winner's return gave back to none of this node's.
  auto own = storage::list_own_movements_with_key_prefix(
      w.db(), inventory::MovementKey::sale_return(sale_id).prefix());
  if (!own) return api::storage_failure(own.error());
  for (const storage::SaleMovementRow& m : *own) {
    const inventory::MovementKey key = inventory::MovementKey::duplicate_return(m.id);
    auto taken = storage::has_movement_key_prefix(w.db(), key.prefix());
    if (!taken) return api::storage_failure(taken.error());
    if (*taken) continue;
    auto undone = record_opposite(w, m, key);
    if (!undone) return std::unexpected(std::move(undone.error()));
  }
  return {};
}

}  // namespace zelmor::sales
