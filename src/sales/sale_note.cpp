// The sale note, read under one hold of the database lock (the configuration copied inside it,
// database before configuration as everywhere).
#include "sales/sale_note.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/ids.h"
#include "base/checked.h"
#include "json/record.h"
#include "json/value.h"
#include "sales/settlement.h"
#include "storage/changes_store.h"
#include "storage/sales_store.h"
#include "sync/held_changes.h"
#include "storage/users_store.h"
#include "wire/row_views.h"
#include "wire/views.h"

namespace zelmor::sales {

namespace {

constexpr size_t kFolioSkip = 4;
constexpr size_t kFolioLength = 8;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

json::Value or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

json::Value business_view(const storage::BusinessConfigRow& config) {
  return json::Value::object({{"address", or_null(config.address)},
                              {"branch", config.branch},
                              {"name", config.business_name},
                              {"phone", or_null(config.phone)},
                              {"rfc", or_null(config.rfc)}});
}

// The lines as the note prints them: each at its quantity times its unit price, before any
// discount, so that they less "Descuento" (`discount_minor`) are the total, as on the receipt.
json::Value note_lines(std::span<const storage::ReceiptLineRow> lines) {
  json::Value out = json::Value::array();
  for (const storage::ReceiptLineRow& l : lines) {
    // A row no sale of this system wrote may not fit: it shows its stored total.
    out.push_back(wire::note_line_view(l, line_gross(l.qty, l.unit_price).value_or(l.line_total)));
  }
  return out;
}

}  // namespace

std::string legacy_note_folio(std::string_view sale_id) {
  std::string folio;
  size_t seen = 0;
  for (char c : sale_id) {
    if (!is_ascii_alnum(c)) continue;
    if (seen++ < kFolioSkip) continue;
    folio.push_back(ascii_upper(c));
    if (folio.size() == kFolioLength) break;
  }
  return folio;
}

NoteSplit note_split(std::span<const storage::ReceiptLineRow> lines, int64_t total_minor) {
  NoteSplit out;
  base::Int128 gross = 0;
  base::Int128 sum = 0;
  std::vector<int64_t> amounts;
  amounts.reserve(lines.size());
  for (const storage::ReceiptLineRow& l : lines) {
    gross += line_gross(l.qty, l.unit_price).value_or(l.line_total);
    sum += l.line_total;
    amounts.push_back(l.line_total);
  }
  // Sales recorded before the order discount was spread over their lines stored line totals
  // that add up to more than the total: the rest is spread now, as settlement spreads it.
  const base::Int128 unspread = sum - total_minor;
  if (unspread > 0 && unspread <= std::numeric_limits<int64_t>::max()) {
    const std::vector<int64_t> shares =
        spread_order_discount(amounts, static_cast<int64_t>(unspread));
    for (size_t i = 0; i < amounts.size(); ++i) amounts[i] -= shares[i];
  }
  base::Int128 subtotal = 0;
  for (int64_t a : amounts) subtotal += included_tax_base(a, kLineTaxBps);
  if (lines.empty()) subtotal = included_tax_base(total_minor, kLineTaxBps);
  // Shown, never stored: rows no sale of this system wrote are held to the range.
  out.subtotal_minor = base::saturate_i64(subtotal);
  out.tax_minor = base::saturate_i64(base::Int128{total_minor} - out.subtotal_minor);
  out.discount_minor = lines.empty() ? 0 : base::saturate_i64(gross - total_minor);
  return out;
}

std::string note_folio(std::string_view sale_id) {
  if (const std::optional<RecordId> id = api::parse_id(sale_id)) return wire::sale_folio(*id);
  return legacy_note_folio(sale_id);
}

api::Reply handle_sale_note(api::CoreState& core, std::string_view sale_id) {
  json::Value answer;
  {
    auto db = core.db.lock();
    auto header = storage::get_sale_header(*db, sale_id);
    if (!header) return api::storage_failure(header.error());
    if (!*header) return api::not_found("venta no encontrada");
    // The note is still worth showing without them: a failed read answers that list empty.
    const auto lines =
        storage::list_sale_lines(*db, sale_id).value_or(std::vector<storage::ReceiptLineRow>{});
    const auto payments =
        storage::list_sale_payments(*db, sale_id).value_or(std::vector<storage::PaymentRow>{});
    json::Value business;
    {
      auto config = core.config.lock();
      business = business_view(*config);
    }
    const int64_t total = (*header)->total;
    const NoteSplit split = note_split(lines, total);
    // Not on the printed note: the owner's word that this till's refund of it was doubled.
    json::Value notice;
    if (auto lost = storage::get_lost_return(*db, sale_id); lost && *lost) {
      notice = json::Value(sync::lost_return_notice(**lost, (*lost)->winner_name));
    }
    answer = json::Value::object({
        {"business", std::move(business)},
        {"created_ms", (*header)->created_ms},
        {"customer", or_null((*header)->customer_name)},
        {"discount_minor", split.discount_minor},
        {"folio", note_folio(sale_id)},
        {"lines", note_lines(lines)},
        {"payments", wire::views_of(payments, wire::note_payment_view)},
        {"return_notice", std::move(notice)},
        {"sale_id", sale_id},
        {"subtotal_minor", split.subtotal_minor},
        {"tax_minor", split.tax_minor},
        {"total_minor", total},
    });
  }
  return api::json_reply(json::to_json(answer));
}

}  // namespace zelmor::sales
