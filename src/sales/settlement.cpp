// Settlement: every figure is computed and checked before any id or stamp is drawn, so a
// refused sale leaves the request's id source and clock as they were.
#include "sales/settlement.h"

#include <algorithm>
#include <string>

#include "base/bounds.h"

namespace zelmor::sales {

namespace {

using base::Int128;

using base::round_half_away;

// Running sum that stays exact and remembers whether it ever left the 64-bit range.
struct CheckedSum {
  int64_t value = 0;
  bool overflow = false;
  void add(int64_t v) {
    if (auto s = base::checked_add(value, v)) {
      value = *s;
    } else {
      overflow = true;
    }
  }
};

// The sums of one sale, in the order settle_sale defines them.
struct SaleSums {
  int64_t subtotal = 0;
  int64_t discount = 0;
  int64_t tax = 0;
  int64_t total = 0;
  int64_t paid = 0;
  int64_t change = 0;
};

std::expected<SaleSums, SaleError> sum_sale(std::span<const LineAmounts> amounts,
                                            int64_t order_discount,
                                            std::span<const SalePayment> payments) {
  CheckedSum subtotal, tax, line_discounts, line_totals, paid;
  for (const LineAmounts& a : amounts) {
    subtotal.add(a.base);
    tax.add(a.tax);
    line_discounts.add(a.discount);
    line_totals.add(a.total);
  }
  for (const SalePayment& p : payments) paid.add(p.amount_minor);
  if (subtotal.overflow || tax.overflow || line_discounts.overflow || line_totals.overflow) {
    return std::unexpected(SaleError::amount_overflow());
  }
  if (paid.overflow) return std::unexpected(SaleError::payment_overflow());
  for (const LineAmounts& a : amounts) {
    if (!base::money_in_bounds(a.total)) return std::unexpected(SaleError::out_of_bounds());
  }
  if (!base::money_in_bounds(line_totals.value) || !base::money_in_bounds(paid.value)) {
    return std::unexpected(SaleError::out_of_bounds());
  }
  auto total = base::checked_sub(line_totals.value, order_discount);
  auto discount = base::checked_add(order_discount, line_discounts.value);
  if (!total || !discount) return std::unexpected(SaleError::amount_overflow());
  if (paid.value < *total) {
    return std::unexpected(SaleError::settle(Insufficient{Money{*total}, Money{paid.value}}));
  }
  // paid >= total, so the change can only overflow for a negative total.
  auto change = base::checked_sub(paid.value, *total);
  if (!change) return std::unexpected(SaleError::amount_overflow());
  return SaleSums{subtotal.value, *discount, tax.value, *total, paid.value, *change};
}

}  // namespace

SaleLine sale_line_for_item(const catalog::CatalogItem& item, int64_t qty_milli,
                            const RecordId& location_id) {
  SaleLine line;
  line.sku = item.sku;
  line.name = item.name;
  line.variant_id = item.id;
  line.product_id = item.product_id;
  line.location_id = location_id;
  line.qty_milli = qty_milli;
  line.unit_price_minor = item.price_minor;
  return line;
}

std::optional<PaymentMethod> parse_payment_method(std::string_view text) {
  for (PaymentMethod m : {PaymentMethod::kCash, PaymentMethod::kCard, PaymentMethod::kTransfer,
                          PaymentMethod::kOther}) {
    if (text == storage::payment_method_text(m)) return m;
  }
  return std::nullopt;
}

std::string_view payment_method_label(PaymentMethod method) {
  switch (method) {
    case PaymentMethod::kCash:
      return "Efectivo";
    case PaymentMethod::kCard:
      return "Tarjeta";
    case PaymentMethod::kTransfer:
      return "Transferencia";
    case PaymentMethod::kOther:
      return "Otro";
  }
  return "Otro";
}

std::string SaleError::debug_text() const {
  switch (kind_) {
    case Kind::kEmptyCart:
      return "EmptyCart";
    case Kind::kSettle:
      return "Settle(Insufficient { due: Money(" + std::to_string(insufficient_.due.minor) +
             "), paid: Money(" + std::to_string(insufficient_.paid.minor) + ") })";
    case Kind::kAmountOverflow:
      return "AmountOverflow";
    case Kind::kPaymentOverflow:
      return "PaymentOverflow";
    case Kind::kOutOfBounds:
      return "OutOfBounds";
    case Kind::kQtyOutOfBounds:
      return "QtyOutOfBounds";
  }
  return "EmptyCart";
}

std::string SaleError::message() const {
  switch (kind_) {
    case Kind::kAmountOverflow:
      return "cantidad inválida";
    case Kind::kPaymentOverflow:
      return "monto de pago inválido";
    case Kind::kOutOfBounds:
      return std::string(base::kMoneyOutOfBoundsText);
    case Kind::kQtyOutOfBounds:
      return std::string(base::kQtyOutOfBoundsText);
    case Kind::kEmptyCart:
    case Kind::kSettle:
      break;
  }
  return debug_text();
}

int64_t included_tax_base(int64_t amount, uint32_t tax_bps) {
  // |base| <= |amount|, so neither the base nor amount - base can leave the range.
  return static_cast<int64_t>(
      round_half_away(Int128{amount} * 10000, Int128{10000} + Int128{tax_bps}));
}

std::expected<LineAmounts, SaleError> line_amounts(int64_t qty_milli, int64_t unit_price_minor,
                                                   int64_t discount_minor, uint32_t tax_bps,
                                                   bool include_tax) {
  auto gross = line_gross(qty_milli, unit_price_minor);
  if (!gross) return std::unexpected(SaleError::amount_overflow());
  auto amount = base::checked_sub(*gross, discount_minor);
  if (!amount) return std::unexpected(SaleError::amount_overflow());
  LineAmounts out;
  out.discount = discount_minor;
  if (include_tax) {
    out.base = included_tax_base(*amount, tax_bps);
    out.tax = *amount - out.base;
    out.total = *amount;
  } else {
    auto tax = base::narrow_i64(round_half_away(Int128{*amount} * tax_bps, 10000));
    auto total = tax ? base::checked_add(*amount, *tax) : std::nullopt;
    if (!total) return std::unexpected(SaleError::amount_overflow());
    out.base = *amount;
    out.tax = *tax;
    out.total = *total;
  }
  return out;
}

std::expected<std::vector<LineAmounts>, SaleError> split_line_tax(std::span<const SaleLine> lines,
                                                                  bool include_tax) {
  std::vector<LineAmounts> out;
  out.reserve(lines.size());
  for (const SaleLine& l : lines) {
    auto a =
        line_amounts(l.qty_milli, l.unit_price_minor, l.discount_minor, l.tax_bps, include_tax);
    if (!a) return std::unexpected(a.error());
    out.push_back(*a);
  }
  return out;
}

std::expected<int64_t, SaleError> sum_line_amounts(std::span<const SaleLine> lines) {
  CheckedSum sum;
  for (const SaleLine& l : lines) {
    auto gross = line_gross(l.qty_milli, l.unit_price_minor);
    auto amount = gross ? base::checked_sub(*gross, l.discount_minor) : std::nullopt;
    if (!amount) return std::unexpected(SaleError::amount_overflow());
    sum.add(*amount);
  }
  if (sum.overflow) return std::unexpected(SaleError::amount_overflow());
  return sum.value;
}

std::vector<int64_t> spread_order_discount(std::span<const int64_t> amounts,
                                           int64_t order_discount) {
  std::vector<int64_t> shares(amounts.size(), 0);
  Int128 weight = 0;
  for (int64_t a : amounts) weight += a > 0 ? a : 0;
  if (order_discount <= 0 || weight <= 0) return shares;
  // More than the lines charge cannot be taken off them: the caller holds the discount to
  // the subtotal, and this holds it to what the lines can give.
  const Int128 discount = std::min<Int128>(order_discount, weight);
  Int128 given = 0;
  for (size_t i = 0; i < amounts.size(); ++i) {
    if (amounts[i] <= 0) continue;
    shares[i] = static_cast<int64_t>(discount * amounts[i] / weight);
    given += shares[i];
  }
  // The rest (fewer minor units than there are lines) goes one each to the largest lines, the
  // earlier of two equal ones first. A line's share stays within its amount: each floor was
  // below it unless the discount took every line whole, which leaves no rest.
  std::vector<size_t> order;
  for (size_t i = 0; i < amounts.size(); ++i) {
    if (amounts[i] > 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t x, size_t y) { return amounts[x] > amounts[y]; });
  for (size_t k = 0; given < discount && k < order.size(); ++k) {
    ++shares[order[k]];
    ++given;
  }
  return shares;
}

std::expected<SettledSale, SaleError> settle_sale(const SaleIds& ids,
                                                  std::span<const SaleLine> lines, bool include_tax,
                                                  int64_t order_discount,
                                                  std::span<const SalePayment> payments,
                                                  api::IdContext& ids_source, api::Hlc& clock,
                                                  int64_t now_ms) {
  if (lines.empty()) return std::unexpected(SaleError::empty_cart());
  // The order discount is taken off the lines before their tax is split, so every line's
  // total, base and tax are what it charges: subtotal + tax = total.
  std::vector<int64_t> line_amount;
  line_amount.reserve(lines.size());
  for (const SaleLine& l : lines) {
    auto gross = line_gross(l.qty_milli, l.unit_price_minor);
    auto amount = gross ? base::checked_sub(*gross, l.discount_minor) : std::nullopt;
    if (!amount) return std::unexpected(SaleError::amount_overflow());
    line_amount.push_back(*amount);
  }
  const std::vector<int64_t> shares = spread_order_discount(line_amount, order_discount);
  std::vector<SaleLine> charged(lines.begin(), lines.end());
  int64_t spread = 0;
  for (size_t i = 0; i < charged.size(); ++i) {
    // A share is at most its line's amount, which is at most its gross: both fit.
    charged[i].discount_minor += shares[i];
    spread += shares[i];
  }
  auto amounts = split_line_tax(charged, include_tax);
  if (!amounts) return std::unexpected(amounts.error());
  // What the spread could not place (none, for a discount held to the subtotal) still lowers
  // the total.
  auto sums = sum_sale(*amounts, order_discount - spread, payments);
  if (!sums) return std::unexpected(sums.error());

  const uint64_t now = now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms);
  SettledSale s;
  s.subtotal = sums->subtotal;
  s.discount = sums->discount;
  s.tax = sums->tax;
  s.total = sums->total;
  s.paid = sums->paid;
  s.change = sums->change;

  storage::NewSale& h = s.header;
  h.id = api::next_id(ids_source);
  h.tenant_id = ids.tenant_id;
  h.hlc = api::hlc_tick(clock, now);
  h.idempotency_key = storage::id_text(h.id);
  h.register_id = ids.register_id;
  h.shift_id = ids.shift_id;
  h.user_id = ids.user_id;
  h.status = storage::SaleStatus::kClosed;
  h.total = s.total;

  s.lines.reserve(lines.size());
  s.line_gross.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const SaleLine& l = lines[i];
    storage::NewSaleLine& r = s.lines.emplace_back();
    r.id = api::next_id(ids_source);
    r.tenant_id = ids.tenant_id;
    r.hlc = api::hlc_tick(clock, now);
    r.sale_id = h.id;
    r.variant_id = l.variant_id;
    r.sku_snapshot = l.sku;
    r.name_snapshot = l.name;
    r.qty = l.qty_milli;
    r.unit_price = l.unit_price_minor;
    r.line_total = (*amounts)[i].total;
    // Fits: the amount was computed from it.
    s.line_gross.push_back(line_gross(l.qty_milli, l.unit_price_minor).value_or(0));
  }

  s.payments.reserve(payments.size());
  for (const SalePayment& p : payments) {
    storage::NewPayment& r = s.payments.emplace_back();
    r.id = api::next_id(ids_source);
    r.tenant_id = ids.tenant_id;
    r.idempotency_key = storage::id_text(r.id);
    r.hlc = api::hlc_tick(clock, now);
    r.sale_id = h.id;
    r.method = p.method;
    r.amount = p.amount_minor;
    r.reference = p.reference;
  }
  return s;
}

}  // namespace zelmor::sales
