// Builders of the sale, user, store and sync views, and the money text.
#include "wire/views.h"

#include <charconv>
#include <utility>

namespace zelmor::wire {

void append_money(std::string& out, int64_t amount_minor) {
  // The magnitude is taken in unsigned arithmetic: negating the most negative int64_t would
  // overflow, while its unsigned negation is exact.
  const bool negative = amount_minor < 0;
  const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(amount_minor)
                                      : static_cast<uint64_t>(amount_minor);
  const uint64_t units = magnitude / 100;
  const uint64_t cents = magnitude % 100;

  // Laid out in a local buffer (20 digits, 6 commas, sign, "$", "." and cents at most), then
  // appended once: the product list writes thousands of these into one text.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, units).ptr;
  const auto n = static_cast<size_t>(end - digits);
  char text[32];
  size_t at = 0;
  if (negative) text[at++] = '-';
  text[at++] = '$';
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) text[at++] = ',';
    text[at++] = digits[i];
  }
  text[at++] = '.';
  text[at++] = static_cast<char>('0' + cents / 10);
  text[at++] = static_cast<char>('0' + cents % 10);
  out.append(text, at);
}

std::string format_money(int64_t amount_minor) {
  std::string out;
  append_money(out, amount_minor);
  return out;
}

std::string sale_folio(const storage::RecordId& sale_id) {
  uint64_t base = 0;
  for (size_t i = 0; i < 6; ++i) base = base << 8 | sale_id[i];
  return "A-" + std::to_string(base);
}

SaleView make_sale_view(std::string sale_id, std::string folio, int64_t total_minor,
                        int64_t change_minor, int64_t discount_minor) {
  SaleView view;
  view.sale_id = std::move(sale_id);
  view.folio = std::move(folio);
  view.total = format_money(total_minor);
  view.total_minor = total_minor;
  view.change = format_money(change_minor);
  view.change_minor = change_minor;
  view.discount_minor = discount_minor;
  return view;
}

UserView user_view(const storage::UserRow& user, bool pin_shared) {
  return UserView{user.id, user.name, user.username, user.role, user.active, pin_shared};
}

StoreView store_view(const storage::StoreLocationRow& store,
                     const storage::RecordId& current_store_id) {
  return StoreView{store.id, store.name, store.address, store.is_default,
                   store.id == base::id_text(current_store_id)};
}

json::Value roster_user_view(const storage::UserRow& user) {
  return json::Value::object(
      {{"name", user.name}, {"role", user.role}, {"username", user.username}});
}

json::Value::Array roster_user_views(std::span<const storage::UserRow> users) {
  json::Value::Array out;
  for (const storage::UserRow& user : users) {
    if (user.active) out.push_back(roster_user_view(user));
  }
  return out;
}

json::Value change_view(const ChangeFields& change) {
  // A payload that is not one JSON value is shown as null rather than refusing the whole feed:
  // the entry stays pullable and the receiving node applies it as a payload without keys.
  auto payload = json::parse_json(change.payload);
  return json::Value::object({
      {"entity", change.entity},
      {"entity_id", change.entity_id},
      {"hlc", change.hlc},
      {"node_id", change.node_id},
      {"op", change.op},
      {"op_id", change.op_id},
      {"payload", payload ? std::move(*payload) : json::Value()},
      {"seq", change.seq},
  });
}

}  // namespace zelmor::wire
