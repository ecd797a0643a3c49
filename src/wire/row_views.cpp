// Builders of the row views.
#include "wire/row_views.h"

#include <utility>

#include "base/checked.h"

namespace zelmor::wire {
namespace {

// An absent text becomes a default-constructed json::Value, so its key stays in the object and
// readers see the same set of keys for every row.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// Tests the optional and not the number, so a stored 0 goes out as 0 and stays distinct from an
// absent value.
json::Value optional_int(const std::optional<int64_t>& n) {
  return n ? json::Value(*n) : json::Value();
}

// One em dash (U+2014): the name of a seller who is no longer a user.
constexpr std::string_view kUnknownSeller = "\xE2\x80\x94";

}  // namespace

// `items` is taken by value and moved into the result, so a caller that is done with its array
// should pass it with std::move to avoid a copy. Keys are listed alphabetically, as in the other
// builders below; put a new key in its sorted place.
json::Value menu_category_view(std::string_view name, json::Value::Array items) {
  return json::Value::object({{"items", json::Value(std::move(items))}, {"name", name}});
}

// The one place that sets the shape of a payment: the overload below and note_payment_view both
// end here, so a key changed here changes in both.
json::Value payment_view(std::string_view method, int64_t amount_minor,
                         const std::optional<std::string>& reference) {
  return json::Value::object({{"amount_minor", amount_minor},
                              {"method", method},
                              {"reference", optional_text(reference)}});
}

// NewPayment's method has to be turned into its text first, whereas note_payment_view passes its
// row's method straight through.
json::Value payment_view(const storage::NewPayment& payment) {
  return payment_view(storage::payment_method_text(payment.method), payment.amount,
                      payment.reference);
}

json::Value customer_view(const storage::CustomerRow& customer) {
  return json::Value::object({{"id", customer.id},
                              {"name", customer.name},
                              {"notes", optional_text(customer.notes)},
                              {"phone", optional_text(customer.phone)}});
}

// The line total comes from the caller and is not worked out here. Multiplying the two other
// figures would not give it directly, because the quantity is in thousandths: 1500 at 2000 is
// 3,000,000, a thousand times the 3000 due.
json::Value note_line_view(const storage::ReceiptLineRow& line, int64_t amount_minor) {
  return json::Value::object({{"line_total_minor", amount_minor},
                              {"name", line.name_snapshot},
                              {"qty_milli", line.qty},
                              {"unit_price_minor", line.unit_price}});
}

json::Value note_payment_view(const storage::PaymentRow& payment) {
  return payment_view(payment.method, payment.amount, payment.reference);
}

json::Value inventory_movement_view(const storage::LocationMovementRow& movement) {
  return json::Value::object({{"created_ms", movement.created_ms},
                              {"delta_milli", movement.delta},
                              {"name", movement.name},
                              {"reason", movement.reason}});
}

// The revocation time is reduced to a flag, so the answer says whether a key is revoked but not
// when. Fields are picked one by one: a column added to ApiKeyRow stays out of the answer until it
// is listed here.
json::Value api_key_view(const storage::ApiKeyRow& key) {
  return json::Value::object({{"created_ms", key.created_ms},
                              {"id", key.id},
                              {"label", key.label},
                              {"last_used_ms", optional_int(key.last_used_ms)},
                              {"prefix", key.prefix},
                              {"revoked", key.revoked_at.has_value()},
                              {"scopes", key.scopes}});
}

json::Value report_sale_view(const storage::SaleSummaryRow& sale) {
  return json::Value::object(
      {{"created_ms", sale.created_ms}, {"id", sale.id}, {"total_minor", sale.total}});
}

// A seller missing from `names` is shown as kUnknownSeller and keeps its totals, so the rows still
// add up to the whole. `user_id` is sent in either case, which keeps two unknown sellers apart.
json::Value seller_view(const storage::SellerTotalRow& seller, const UserNames& names) {
  auto it = names.find(seller.user_id);
  return json::Value::object({{"name", it != names.end() ? it->second : kUnknownSeller},
                              {"tickets", seller.sale_count},
                              {"total_minor", seller.total},
                              {"user_id", seller.user_id}});
}

// Puts sold, returned and net figures side by side. `qty_milli` and `revenue_minor` stay as sold,
// before returns; the `neto_` keys are those less `returned`. With 5000 sold for 10000 and 2000
// returned for 4000, the net is 3000 and 6000. The subtraction goes through base::saturating_sub
// because overflow in a plain signed `-` would be undefined.
json::Value rotation_sold_view(const storage::TopProductRow& row,
                               const std::optional<std::string>& emoji, std::string_view sold_by,
                               const ReturnedFigures& returned) {
  return json::Value::object(
      {{"devoluciones_milli", returned.qty_milli},
       {"devoluciones_minor", returned.amount_minor},
       {"emoji", optional_text(emoji)},
       {"name", row.name_snapshot},
       {"neto_milli", base::saturating_sub(row.qty, returned.qty_milli)},
       {"neto_minor", base::saturating_sub(row.amount, returned.amount_minor)},
       {"qty_milli", row.qty},
       {"revenue_minor", row.amount},
       {"sold_by", sold_by},
       {"tickets", row.sale_count},
       {"variant_id", row.variant_id}});
}

// The row's `sale_count` is called "count" here but "tickets" in seller_view and
// rotation_sold_view; readers depend on each name as it is.
json::Value method_total_view(const storage::MethodTotalRow& total) {
  return json::Value::object(
      {{"amount_minor", total.amount}, {"count", total.sale_count}, {"method", total.method}});
}

json::Value category_total_view(const storage::CategoryTotalRow& total) {
  return json::Value::object({{"category_id", total.category_id},
                              {"name", total.name},
                              {"total_minor", total.total_minor}});
}

// Inactive accounts are not filtered out; `is_active` lets the reader tell them apart.
json::Value account_view(const storage::AccountRow& account) {
  return json::Value::object({{"balance_minor", account.balance_minor},
                              {"id", account.id},
                              {"is_active", account.is_active},
                              {"kind", account.kind},
                              {"name", account.name},
                              {"sort_order", account.sort_order}});
}

// `sort_order` is only passed along: the order of the list itself is up to whoever collects these
// views.
json::Value finance_category_view(const storage::FinanceCategoryRow& category) {
  return json::Value::object({{"flow", category.flow},
                              {"id", category.id},
                              {"is_active", category.is_active},
                              {"name", category.name},
                              {"sort_order", category.sort_order}});
}

// The category id, category name, counterparty and note are each tested on their own, so one may
// be absent while another is filled. `amount_minor` and `sign` go out as separate keys and are not
// combined here.
json::Value money_movement_view(const storage::MoneyMovementRow& m) {
  return json::Value::object({{"account_id", m.account_id},
                              {"account_name", m.account_name},
                              {"amount_minor", m.amount_minor},
                              {"category_id", optional_text(m.category_id)},
                              {"category_name", optional_text(m.category_name)},
                              {"counterparty_account_id", optional_text(m.counterparty_account_id)},
                              {"created_ms", m.created_ms},
                              {"id", m.id},
                              {"kind", m.kind},
                              {"note", optional_text(m.note)},
                              {"sign", m.sign},
                              {"user_id", m.user_id}});
}

}  // namespace zelmor::wire
