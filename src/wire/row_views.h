// Row views: the small JSON objects that answers list one per storage row (payments,
// customers, sale note parts, stock movements, API keys, report and finance figures, menu
// categories). Each builder turns one row into a json::Value object, so its keys come out in
// byte order; a handler maps its rows through the builder, in row order, into an array:
//
//   std::string body = json::to_json(wire::views_of(rows, wire::customer_view));
//
// Every key is always written; an absent value is null. Building a view never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "storage/money_store.h"
#include "storage/sales_store.h"
#include "storage/shifts_store.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"
#include "wire/views.h"

namespace zelmor::wire {

// The views of `rows`, in row order, as one JSON array.
template <typename Rows, typename View>
json::Value views_of(const Rows& rows, View view) {
  json::Value::Array list;
  list.reserve(rows.size());
  for (const auto& row : rows) list.push_back(view(row));
  return json::Value(std::move(list));
}

// `categories` of the public menu: {items, name}, `items` the handler's menu items in order.
json::Value menu_category_view(std::string_view name, json::Value::Array items);

// `payments` of the sale answer: {amount_minor, method, reference}.
json::Value payment_view(std::string_view method, int64_t amount_minor,
                         const std::optional<std::string>& reference);
json::Value payment_view(const storage::NewPayment& payment);

// `GET /api/customers`: {id, name, notes, phone}.
json::Value customer_view(const storage::CustomerRow& customer);

// `lines` of the sale note: {line_total_minor (the caller's `amount_minor`: the quantity at the
// unit price, before discounts), name, qty_milli, unit_price_minor}.
json::Value note_line_view(const storage::ReceiptLineRow& line, int64_t amount_minor);

// `payments` of the sale note: {amount_minor, method, reference}, the stored method text as is.
json::Value note_payment_view(const storage::PaymentRow& payment);

// `GET /api/inventory/movements`: {created_ms, delta_milli, name, reason}; no product id.
json::Value inventory_movement_view(const storage::LocationMovementRow& movement);

// `keys` of `GET /api/ext/keys`: {created_ms, id, label, last_used_ms, prefix, revoked,
// scopes}; neither the secret, its digest nor the tenant.
json::Value api_key_view(const storage::ApiKeyRow& key);

// `ventas` of the sales report: {created_ms, id, total_minor}.
json::Value report_sale_view(const storage::SaleSummaryRow& sale);

// User id text -> display name, as the report handler builds it from the stored users.
using UserNames = std::map<std::string, std::string, std::less<>>;

// `por_vendedor` of the sales report: {name, tickets, total_minor, user_id}; `name` is "—"
// when the user id is not in `names`.
json::Value seller_view(const storage::SellerTotalRow& seller, const UserNames& names);

// What of a sold variant's lines came back with returned sales: quantity and line totals.
struct ReturnedFigures {
  int64_t qty_milli = 0;
  int64_t amount_minor = 0;
};

// `sold` of the rotation report: {devoluciones_milli, devoluciones_minor, emoji, name,
// neto_milli, neto_minor, qty_milli, revenue_minor, sold_by, tickets, variant_id}, with the
// emoji and unit of sale of the matching cached item: `emoji` none and `sold_by` "piece" when
// no item matches. `qty_milli` and `revenue_minor` count every line; the returned part
// stands apart and the net is what is left of them.
json::Value rotation_sold_view(const storage::TopProductRow& row,
                               const std::optional<std::string>& emoji, std::string_view sold_by,
                               const ReturnedFigures& returned = {});

// The same, matching the first item of `catalog` (in its order) whose variant id text equals
// the row's variant id byte for byte; items may be stored rows or cached items.
template <typename Catalog>
json::Value rotation_sold_view(const storage::TopProductRow& row, const Catalog& catalog) {
  for (const auto& item : catalog) {
    if (item_id_text(item.id) == row.variant_id) {
      return rotation_sold_view(row, item.emoji, item.sold_by);
    }
  }
  return rotation_sold_view(row, std::nullopt, "piece");
}

// `por_metodo` of the day summary and shift answers: {amount_minor, count, method}.
json::Value method_total_view(const storage::MethodTotalRow& total);

// `expense_by_category` and `income_by_category` of the finance summary:
// {category_id, name, total_minor}, as the row gives them.
json::Value category_total_view(const storage::CategoryTotalRow& total);

// One capital account with its balance: {balance_minor, id, is_active, kind, name, sort_order}.
json::Value account_view(const storage::AccountRow& account);

// One finance category: {flow, id, is_active, name, sort_order}.
json::Value finance_category_view(const storage::FinanceCategoryRow& category);

// One money movement of the finance list: {account_id, account_name, amount_minor,
// category_id, category_name, counterparty_account_id, created_ms, id, kind, note, sign,
// user_id}; the absent optionals are null.
json::Value money_movement_view(const storage::MoneyMovementRow& movement);

}  // namespace zelmor::wire
