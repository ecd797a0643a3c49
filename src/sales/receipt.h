// The receipt of a settled sale as plain-text lines for a 40-column printer, and the header
// and footer blocks of the configured ticket layout.
//
//   auto lines = sales::render_receipt_text(sales::receipt_heading(config), settled, folio, now);
//   auto header = sales::ticket_layout_lines(config.ticket_layout, "header");
//   auto ticket = sales::sale_receipt(sales::receipt_settings(config), settled, folio, now, who);
//
// Widths count characters (Unicode scalar values), never bytes: "ñ" and an emoji count one.
// A line "[[LOGO]]" stands for the configured logo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "sales/settlement.h"
#include "storage/users_store.h"
#include "wire/views.h"

namespace zelmor::sales {

// "-" when negative, "$", whole units grouped by ",", ".", two digits of cents.
using wire::format_money;

inline constexpr size_t kReceiptWidth = 40;

// 40 times "-".
std::string separator_line();

// The text after (40 - n) / 2 spaces, n its characters; nothing after it. A text of 40
// characters or more is returned whole, never cut.
std::string center_line(std::string_view text);

// `label`, then max(40 - c, 1) spaces, then the money text of `amount`, c the characters of
// label and money: the amount ends at column 40 while both fit in 39 characters.
std::string line_with_amount(std::string_view label, int64_t amount);

// A quantity in thousandths: the whole number for a multiple of 1000 ("2"), else the whole
// part (toward zero) and three digits of the absolute remainder ("2.500", "0.005").
std::string quantity_text(int64_t qty_milli);

// What the receipt takes of the business configuration.
struct ReceiptHeading {
  std::string business_name;
  std::string branch;
  std::optional<std::string> ticket_footer;  // absent: no footer; present, even empty: footer
};

ReceiptHeading receipt_heading(const storage::BusinessConfigRow& config);

// The receipt body, in order: name and branch centred, "Folio: ", "Fecha: ", separator, two
// lines per sold line (its name; "  <qty> x <unit price>" with quantity times price, before
// any discount), separator, Subtotal (the item lines as printed), Descuento (every line and
// order discount, only when not 0, shown negative), TOTAL (Subtotal less Descuento), "IVA
// incluido" (the tax TOTAL includes, the sale's per-line split), separator, "Pago
// (<-|method|Mixto>)" with the amount paid, Cambio, and, when the heading has a footer, a
// separator and the footer centred.
std::vector<std::string> render_receipt_text(const ReceiptHeading& heading, const SettledSale& sale,
                                             std::string_view folio, int64_t now_ms);

// The lines of the layout's `key` list ("header" or "footer"), each block through
// render_ticket_block, in order. No layout, a text that is not JSON, or a value under the key
// that is not an array: no lines.
std::vector<std::string> ticket_layout_lines(const std::optional<std::string>& layout,
                                             std::string_view key);

// What the receipt of a recorded sale takes of the configuration: the heading, the business's
// address, phone and tax id, and the ticket layout text.
struct ReceiptSettings {
  ReceiptHeading heading;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> rfc;
  std::optional<std::string> ticket_layout;
};

// Copies only those fields (never the logo).
ReceiptSettings receipt_settings(const storage::BusinessConfigRow& config);

// Who and what the recorded sale's receipt names besides the settled figures.
struct ReceiptParties {
  std::string_view cashier;                  // the signed-in user's name
  std::optional<std::string_view> customer;  // the customer's name, when found
  std::span<const std::string> promos;       // names of the rules that took effect
};

// The receipt of a recorded sale: render_receipt_text, then, in this order,
//   1. the address (as is), "Tel: ", "RFC: " (each when present and not empty) and the layout's
//      header blocks, as one run at index min(2, lines): below the name and the branch;
//   2. "Cajero: <name>" right after the first line starting "Fecha:" (at the end without one);
//   3. "Cliente: <name>" when known, at the same place, so above the cashier;
//   4. the layout's footer blocks at the end;
//   5. one "* Promo: <name>" per applied rule from index p - 1 (0 when p is 0), p the first line
//      starting "Subtotal": above the separator before it (nothing without such a line);
//   6. with more than one payment, right after the first line starting "Pago (": per payment,
//      two spaces, the method's label, " (<reference>)" when it has one, ": " and its amount.
std::vector<std::string> sale_receipt(const ReceiptSettings& settings, const SettledSale& sale,
                                      std::string_view folio, int64_t now_ms,
                                      const ReceiptParties& parties);

// One block {t, v}: "text" v centred; "big" v in full Unicode upper case ("ß" -> "SS"),
// centred; "line" the separator; "space" an empty line; "logo" "[[LOGO]]". No line for any
// other kind, a block that is not an object, a `t` that is not a string, or a "text" or "big"
// whose `v` is not a string.
std::optional<std::string> render_ticket_block(const json::Value& block);

}  // namespace zelmor::sales
