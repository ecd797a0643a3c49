// Returns. The whole return is one write scope: the check that the sale was not returned yet
// and every movement commit together, so two returns of one sale racing each other put its
// stock back once.
#include "sales/returns.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/ids.h"
#include "api/write_scope.h"
#include "base/checked.h"
#include "inventory/stock_writer.h"
#include "json/record.h"
#include "storage/sales_store.h"
#include "storage/stock_store.h"

namespace zelmor::sales {

namespace {

constexpr api::RecordId kUnknownProduct = api::fixed_id(0, 0);

// The stock-ledger key a returned line goes back under.
api::RecordId ledger_key(const catalog::CatalogSnapshot& catalog, const std::string& variant_id) {
  if (const catalog::CatalogItem* item = catalog.find_text(variant_id)) return item->product_id;
  return api::parse_id(variant_id).value_or(kUnknownProduct);
}

}  // namespace

api::Reply handle_create_return(api::CoreState& core, catalog::ProductCache& products,
                                const wire::ReturnReq& req) {
  // The cache is taken alone, before the database.
  const catalog::ProductCache::Snapshot catalog = products.snapshot();
  const inventory::MovementKey key = inventory::MovementKey::sale_return(req.sale_id);

  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    auto lines = storage::list_sale_lines_for_return(w.db(), req.sale_id);
    if (!lines) return api::storage_failure(lines.error());
    if (lines->empty()) return api::not_found("venta no encontrada");

    // A second return would put the stock back again and answer the refund again.
    auto returned = storage::has_movement_key_prefix(w.db(), key.prefix());
    if (!returned) return api::storage_failure(returned.error());
    if (*returned) return std::unexpected(api::ApiError::conflict("esta venta ya fue devuelta"));

    const api::RecordId store = api::current_store_id(core);
    base::Int128 refund = 0;
    for (const storage::ReturnLineRow& line : *lines) {
      auto moved =
          inventory::record_inventory_movement(w, ledger_key(*catalog, line.variant_id), store,
                                               line.qty, storage::MovementReason::kReturn, key);
      if (!moved) return std::unexpected(std::move(moved.error()));
      refund += line.line_total;
    }
    // Stored line totals come from recorded sales; a sum beyond 64 bits means rows no sale of
    // this system could have written.
    const std::optional<int64_t> refund_minor = base::narrow_i64(refund);
    if (!refund_minor) {
      return std::unexpected(api::ApiError::internal("importes de la venta fuera de rango"));
    }
    return api::json_reply(json::to_json(json::Value::object({
        {"lineas", static_cast<int64_t>(lines->size())},
        {"ok", true},
        {"refund_minor", *refund_minor},
    })));
  });
}

}  // namespace zelmor::sales
