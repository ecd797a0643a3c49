// Returns. The whole return is one write scope: the check that the sale was not returned yet
// and every movement commit together, so two returns of one sale racing each other put its
// stock back once.
#include "sales/returns.h"

#include <algorithm>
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
#include "storage/sales_store.h"
#include "storage/shifts_store.h"
#include "storage/stock_store.h"

namespace zelmor::sales {

namespace {

constexpr api::RecordId kUnknownProduct = api::fixed_id(0, 0);

// The stock-ledger key a returned line goes back under.
api::RecordId ledger_key(const catalog::CatalogSnapshot& catalog, const std::string& variant_id) {
  if (const catalog::CatalogItem* item = catalog.find_text(variant_id)) return item->product_id;
  return api::parse_id(variant_id).value_or(kUnknownProduct);
}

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
  m.note = "Devolución de la venta " + sale_id;
  if (shift.id) m.shift_id = api::id_text(*shift.id);
  m.user_id = user_id;
  m.created_ms = static_cast<int64_t>(w.now_ms());
  if (auto r = storage::insert_money_movement(w.db(), m); !r) {
    return api::storage_failure(r.error());
  }
  return {};
}

}  // namespace

api::Reply handle_create_return(api::CoreState& core, catalog::ProductCache& products,
                                const HoldOpenShift& hold_open_shift, const std::string& user_id,
                                const wire::ReturnReq& req) {
  // The cache is taken alone, before the database; the shift slot, too, comes before it.
  const catalog::ProductCache::Snapshot catalog = products.snapshot();
  const inventory::MovementKey key = inventory::MovementKey::sale_return(req.sale_id);
  const HeldShift shift = hold_open_shift();

  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    auto lines = storage::list_sale_lines_for_return(w.db(), req.sale_id);
    if (!lines) return api::storage_failure(lines.error());
    if (lines->empty()) return api::not_found("venta no encontrada");

    // A second return would put the stock back again and answer the refund again.
    auto returned = storage::has_movement_key_prefix(w.db(), key.prefix());
    if (!returned) return api::storage_failure(returned.error());
    if (*returned) return std::unexpected(api::ApiError::conflict("esta venta ya fue devuelta"));

    const api::RecordId store = api::current_store_id(core);
    base::Int128 lines_total = 0;
    for (const storage::ReturnLineRow& line : *lines) {
      auto moved =
          inventory::record_inventory_movement(w, ledger_key(*catalog, line.variant_id), store,
                                               line.qty, storage::MovementReason::kReturn, key);
      if (!moved) return std::unexpected(std::move(moved.error()));
      lines_total += line.line_total;
    }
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

}  // namespace zelmor::sales
