// Response views of the sale, user, store, outside stock and sync answers, and the money text they
// share.
//
// Typed views are records written in their declared key order with json::to_json(view);
// views that the answer builds as JSON objects at run time (`RosterUserView`, `ChangeView`)
// are json::Value objects, so their keys come out in byte order. Every key is always written;
// an absent optional is null.
//
//   wire::SaleView view = wire::make_sale_view(id, folio, total, change, discount);
//   view.payments.push_back(wire::payment_view(p));   // row_views.h
//   std::string body = json::to_json(view);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "storage/ids.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"

namespace zelmor::wire {

// Money text of an amount in minor units: "-" when negative, "$", the whole units with ","
// between groups of three digits, ".", and two digits of cents: 250075 -> "$2,500.75",
// -5 -> "-$0.05", 0 -> "$0.00". Every int64_t has a text, the most negative one included.
std::string format_money(int64_t amount_minor);
// Appends the same text to `out`.
void append_money(std::string& out, int64_t amount_minor);

// The text form of an item's id, whether the item holds it as text (a stored row) or as its
// 16 bytes (a cached item): lower-case hyphenated for the bytes, unchanged for a text.
inline const std::string& item_id_text(const std::string& id) { return id; }
inline std::string item_id_text(const storage::RecordId& id) { return base::id_text(id); }

// The answer of `POST /api/sales`. `total` and `change` are the money texts of `total_minor`
// and `change_minor`; `payments` holds one `payment_view` object per settled payment.
struct SaleView {
  std::string sale_id;
  std::string folio;
  std::string total;
  int64_t total_minor = 0;
  std::string change;
  int64_t change_minor = 0;
  int64_t discount_minor = 0;
  std::vector<json::Value> payments;
  std::vector<std::string> promos;  // texts of the applied promotions
  std::vector<std::string> ticket;  // receipt lines

  static constexpr auto kJsonRecord = json::record(
      "SaleView", json::field<&SaleView::sale_id>("sale_id"),
      json::field<&SaleView::folio>("folio"), json::field<&SaleView::total>("total"),
      json::field<&SaleView::total_minor>("total_minor"), json::field<&SaleView::change>("change"),
      json::field<&SaleView::change_minor>("change_minor"),
      json::field<&SaleView::discount_minor>("discount_minor"),
      json::field<&SaleView::payments>("payments"), json::field<&SaleView::promos>("promos"),
      json::field<&SaleView::ticket>("ticket"));
};

// A sale view with its amounts and their money texts filled; payments, promotions and receipt
// lines are left for the sale handler to add.
// The folio of the sale with this id, as its receipt prints it: "A-" and the id's leading
// 48 bits (the id base of the request that recorded it) in decimal.
std::string sale_folio(const storage::RecordId& sale_id);

SaleView make_sale_view(std::string sale_id, std::string folio, int64_t total_minor,
                        int64_t change_minor, int64_t discount_minor);

// One element of `GET /api/users`. The PIN hash has no place here.
struct UserView {
  std::string id;
  std::string name;
  std::string username;
  std::string role;
  bool active = false;
  // Active, and found to share its PIN with another active user: it cannot use the PIN pad
  // until one of them gets a new PIN.
  bool pin_shared = false;

  static constexpr auto kJsonRecord = json::record(
      "UserView", json::field<&UserView::id>("id"), json::field<&UserView::name>("name"),
      json::field<&UserView::username>("username"), json::field<&UserView::role>("role"),
      json::field<&UserView::active>("active"), json::field<&UserView::pin_shared>("pin_shared"));
};

UserView user_view(const storage::UserRow& user, bool pin_shared = false);

// One element of `GET /api/stores`.
struct StoreView {
  std::string id;
  std::string name;
  std::optional<std::string> address;
  bool is_default = false;
  bool is_current = false;

  static constexpr auto kJsonRecord = json::record(
      "StoreView", json::field<&StoreView::id>("id"), json::field<&StoreView::name>("name"),
      json::field<&StoreView::address>("address"),
      json::field<&StoreView::is_default>("is_default"),
      json::field<&StoreView::is_current>("is_current"));
};

// `is_current` is true when the stored id text equals the current store's id text.
StoreView store_view(const storage::StoreLocationRow& store,
                     const storage::RecordId& current_store_id);

// One element of `items` in `GET /api/ext/stock`. `on_hand_units` is `on_hand_milli` / 1000.0,
// written with a decimal point (3000 gives 3.0).
struct ExtStockView {
  std::optional<std::string> barcode;
  std::string name;
  int64_t on_hand_milli = 0;
  double on_hand_units = 0;
  std::string sku;
  std::string sold_by;
  bool track_stock = true;

  static constexpr auto kJsonRecord = json::record(
      "ExtStockView", json::field<&ExtStockView::barcode>("barcode"),
      json::field<&ExtStockView::name>("name"),
      json::field<&ExtStockView::on_hand_milli>("on_hand_milli"),
      json::field<&ExtStockView::on_hand_units>("on_hand_units"),
      json::field<&ExtStockView::sku>("sku"), json::field<&ExtStockView::sold_by>("sold_by"),
      json::field<&ExtStockView::track_stock>("track_stock"));
};

// One element of the public sign-in roster (`GET /api/auth/users`): {name, role, username}.
json::Value roster_user_view(const storage::UserRow& user);

// The roster: one `roster_user_view` per user in the given order, inactive users left out.
json::Value::Array roster_user_views(std::span<const storage::UserRow> users);

// The fields of one pulled change-log entry that its view shows (tenant and schema version are
// not shown). Filled from any record with members of these names by `change_view(record)`.
struct ChangeFields {
  std::string_view entity;
  std::string_view entity_id;
  std::string_view hlc;
  std::string_view node_id;
  std::string_view op;
  std::string_view op_id;
  std::string_view payload;  // the stored JSON text
  int64_t seq = 0;
};

// One element of `changes` in the change feed: {entity, entity_id, hlc, node_id, op, op_id,
// payload, seq}, `payload` the stored text parsed as JSON, null when it does not parse.
json::Value change_view(const ChangeFields& change);

template <typename Change>
json::Value change_view(const Change& c) {
  return change_view(
      ChangeFields{c.entity, c.entity_id, c.hlc, c.node_id, c.op, c.op_id, c.payload, c.seq});
}

}  // namespace zelmor::wire
