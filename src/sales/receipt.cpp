// Receipt lines: character counts through the shared UTF-8 reader, upper case through ICU's
// root-locale full mapping (api::to_upper), the date on the till's local clock.
#include "sales/receipt.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "api/text.h"
#include "base/local_time.h"
#include "json/record.h"

namespace zelmor::sales {

namespace {

std::string spaces(size_t n) { return std::string(n, ' '); }

// Comparing at most `prefix.size()` characters from position 0 makes a line shorter than the
// prefix simply unequal, so no length check is needed first.
bool starts_with(const std::string& line, std::string_view prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

// The index of the first line starting with `prefix`, or the number of lines.
size_t first_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  // A miss gives `lines.size()`, which callers must test for before using the index as an existing
  // line.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (starts_with(lines[i], prefix)) return i;
  }
  return lines.size();
}

// An absent or empty value adds nothing, so the receipt never shows a bare label such as "Tel: ".
void add_labelled(std::vector<std::string>& out, std::string_view label,
                  const std::optional<std::string>& value) {
  if (value && !value->empty()) out.push_back(std::string(label) + *value);
}

}  // namespace

std::string separator_line() { return std::string(kReceiptWidth, '-'); }

// Pads on the left only, counting characters rather than bytes so that accented text stays
// centred. An odd remainder rounds down: text 5 characters short of the width gets 2 spaces. Text
// as wide as the receipt or wider comes back uncut.
std::string center_line(std::string_view text) {
  size_t n = api::char_count(text);
  if (n >= kReceiptWidth) return std::string(text);
  std::string out = spaces((kReceiptWidth - n) / 2);
  out.append(text);
  return out;
}

std::string line_with_amount(std::string_view label, int64_t amount) {
  std::string money = format_money(amount);
  size_t c = api::char_count(label) + money.size();  // money text is ASCII
  std::string out(label);
  // Fills up to the receipt width so amounts end in the same column. When label and money already
  // reach the width, one space still separates them and the line runs over rather than losing
  // digits.
  out.append(c < kReceiptWidth ? kReceiptWidth - c : 1, ' ');
  out.append(money);
  return out;
}

// Thousandths become a decimal text without floating point. Whole quantities drop the fraction and
// others keep all three digits: 2000 gives "2", while 1050 has whole 1 and rest 50, giving
// "1.050".
std::string quantity_text(int64_t qty_milli) {
  int64_t whole = qty_milli / 1000;
  int64_t rest = qty_milli % 1000;
  if (rest == 0) return std::to_string(whole);
  int64_t r = rest < 0 ? -rest : rest;
  std::string out = std::to_string(whole);
  out += '.';
  out += static_cast<char>('0' + r / 100);
  out += static_cast<char>('0' + r / 10 % 10);
  out += static_cast<char>('0' + r % 10);
  return out;
}

ReceiptHeading receipt_heading(const storage::BusinessConfigRow& config) {
  return ReceiptHeading{config.business_name, config.branch, config.ticket_footer};
}

// Builds the base receipt that sale_receipt later extends. That function finds its insertion
// points by the texts "Fecha:", "Subtotal" and "Pago (" and by the heading being the first two
// lines, so a change of wording or order here must be made there too.
std::vector<std::string> render_receipt_text(const ReceiptHeading& heading, const SettledSale& sale,
                                             std::string_view folio, int64_t now_ms) {
  std::vector<std::string> out;
  // At most 15 lines are fixed, with discount and footer present, and each sale line adds two, so
  // the vector does not grow while it is filled.
  out.reserve(16 + 2 * sale.lines.size());
  out.push_back(center_line(heading.business_name));
  out.push_back(center_line(heading.branch));
  out.push_back("Folio: " + std::string(folio));
  out.push_back("Fecha: " + base::local_date_time_text(now_ms));
  out.push_back(separator_line());
  // Summed in 128 bits so that adding many large amounts cannot overflow; the sum is clamped to 64
  // bits only when printed.
  base::Int128 printed = 0;
  for (size_t i = 0; i < sale.lines.size(); ++i) {
    const storage::NewSaleLine& l = sale.lines[i];
    // Quantity times price: every discount shows once, in "Descuento", so the lines less the
    // discount read as the total.
    const int64_t amount = i < sale.line_gross.size() ? sale.line_gross[i] : l.line_total;
    printed += amount;
    out.push_back(l.name_snapshot);
    out.push_back(line_with_amount("  " + quantity_text(l.qty) + " x " + format_money(l.unit_price),
                                   amount));
  }
  out.push_back(separator_line());
  // Subtotal - Descuento = TOTAL, each as printed; the tax is what TOTAL includes.
  out.push_back(line_with_amount("Subtotal", base::saturate_i64(printed)));
  if (sale.discount != 0) {
    // Shown as a negative amount; a discount of the most negative value cannot be negated.
    out.push_back(line_with_amount("Descuento", base::saturating_sub(0, sale.discount)));
  }
  out.push_back(line_with_amount("TOTAL", sale.total));
  out.push_back(line_with_amount("IVA incluido", sale.tax));
  out.push_back(separator_line());
  // No payment prints "-", one prints its own label, and several print "Mixto", which sale_receipt
  // then breaks down below this line.
  std::string_view method = sale.payments.empty() ? std::string_view("-")
                            : sale.payments.size() == 1
                                ? payment_method_label(sale.payments.front().method)
                                : std::string_view("Mixto");
  out.push_back(line_with_amount("Pago (" + std::string(method) + ")", sale.paid));
  out.push_back(line_with_amount("Cambio", sale.change));
  if (heading.ticket_footer) {
    out.push_back(separator_line());
    out.push_back(center_line(*heading.ticket_footer));
  }
  return out;
}

ReceiptSettings receipt_settings(const storage::BusinessConfigRow& config) {
  return ReceiptSettings{receipt_heading(config), config.address, config.phone, config.rfc,
                         config.ticket_layout};
}

// Starts from the base receipt and inserts the shop details, parties, promotions and split
// payments. Each insertion shifts the lines after it, so positions are searched for again instead
// of being kept from one step to the next.
std::vector<std::string> sale_receipt(const ReceiptSettings& settings, const SettledSale& sale,
                                      std::string_view folio, int64_t now_ms,
                                      const ReceiptParties& parties) {
  std::vector<std::string> lines = render_receipt_text(settings.heading, sale, folio, now_ms);
  using Diff = std::vector<std::string>::difference_type;
  // Takes `begin()` afresh on each call, because an insert may reallocate the vector and
  // invalidate earlier iterators.
  auto at = [&](size_t i) { return lines.begin() + static_cast<Diff>(i); };

  std::vector<std::string> header;
  add_labelled(header, "", settings.address);
  add_labelled(header, "Tel: ", settings.phone);
  add_labelled(header, "RFC: ", settings.rfc);
  for (std::string& block : ticket_layout_lines(settings.ticket_layout, "header")) {
    header.push_back(std::move(block));
  }
  // Index 2 is just below the business name and branch, ahead of the folio.
  lines.insert(at(std::min<size_t>(2, lines.size())), std::make_move_iterator(header.begin()),
               std::make_move_iterator(header.end()));

  const size_t dated = first_starting(lines, "Fecha:");
  const size_t after_date = dated < lines.size() ? dated + 1 : lines.size();
  lines.insert(at(after_date), "Cajero: " + std::string(parties.cashier));
  // Inserted at the same index after the cashier, so the customer's line ends up above the
  // cashier's.
  if (parties.customer) lines.insert(at(after_date), "Cliente: " + std::string(*parties.customer));

  for (std::string& block : ticket_layout_lines(settings.ticket_layout, "footer")) {
    lines.push_back(std::move(block));
  }

  if (!parties.promos.empty()) {
    const size_t subtotal = first_starting(lines, "Subtotal");
    if (subtotal < lines.size()) {
      std::vector<std::string> promo_lines;
      for (const std::string& name : parties.promos) promo_lines.push_back("* Promo: " + name);
      // The line before "Subtotal" is the separator; inserting at its index puts the promotions
      // under the last item and above that separator.
      lines.insert(at(subtotal == 0 ? 0 : subtotal - 1),
                   std::make_move_iterator(promo_lines.begin()),
                   std::make_move_iterator(promo_lines.end()));
    }
  }

  // A single payment is already named in the "Pago (" line, so only a split one is itemised,
  // between that line and "Cambio".
  if (sale.payments.size() > 1) {
    const size_t paid = first_starting(lines, "Pago (");
    if (paid < lines.size()) {
      std::vector<std::string> each;
      for (const storage::NewPayment& p : sale.payments) {
        std::string line = "  " + std::string(payment_method_label(p.method));
        if (p.reference) line += " (" + *p.reference + ")";
        line += ": " + format_money(p.amount);
        each.push_back(std::move(line));
      }
      lines.insert(at(paid + 1), std::make_move_iterator(each.begin()),
                   std::make_move_iterator(each.end()));
    }
  }
  return lines;
}

// Turns one layout block, an object with its kind in "t" and its text in "v", into one line.
// `nullopt` means the block prints nothing: it is not an object, its kind is missing or unknown,
// or a "text" or "big" block has no string value.
std::optional<std::string> render_ticket_block(const json::Value& block) {
  if (!block.is_object()) return std::nullopt;
  const json::Value* t = block.find("t");
  const std::string* kind = t ? t->get_string() : nullptr;
  if (!kind) return std::nullopt;
  const json::Value* v = block.find("v");
  const std::string* value = v ? v->get_string() : nullptr;
  if (*kind == "text") {
    if (!value) return std::nullopt;
    return center_line(*value);
  }
  if (*kind == "big") {
    if (!value) return std::nullopt;
    // Upper case comes before centring because the full mapping can lengthen the text ("ß" becomes
    // "SS"), and the padding must count the final characters.
    return center_line(api::to_upper(*value));
  }
  if (*kind == "line") return separator_line();
  // An empty string is a real blank line, unlike `nullopt`, which would drop the block.
  if (*kind == "space") return std::string();
  if (*kind == "logo") return std::string("[[LOGO]]");
  return std::nullopt;
}

// An absent layout, one that does not parse, or a key that holds no array gives no lines, so a bad
// layout never stops a receipt from being printed. Within a list, an unusable block is skipped and
// the others keep their order.
std::vector<std::string> ticket_layout_lines(const std::optional<std::string>& layout,
                                             std::string_view key) {
  std::vector<std::string> out;
  if (!layout) return out;
  auto doc = json::parse_json(*layout);
  if (!doc) return out;
  // `list` points into `doc`, which must therefore outlive the loop.
  const json::Value* list = doc->find(key);
  if (!list || !list->is_array()) return out;
  for (const json::Value& block : list->as_array()) {
    if (auto line = render_ticket_block(block)) out.push_back(std::move(*line));
  }
  return out;
}

}  // namespace zelmor::sales
