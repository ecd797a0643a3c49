// Settlement of one sale: the amount, tax base and tax of every priced line (prices include
// the tax), the sale's sums and change, and the header, line and payment records storage
// writes, each with its id and clock stamp. Pure: the only state it touches is the caller's
// id source and clock state.
//
//   std::vector<sales::SaleLine> lines = ...;            // one per cart item, priced
//   auto applied = sales::apply_promos(lines, items, rules);   // promo_engine.h
//   auto settled = sales::settle_sale(ids, lines, true, order_discount, payments, ctx, hlc, now);
//   if (!settled) return api::bad_request(settled.error().message());
//   storage::record_sale(db, settled->header, settled->lines, settled->payments, now, ...);
//
// Money and quantities are int64_t. A line amount is rounded half away from zero from a
// 128-bit product; every sum is checked, and a figure that does not fit 64 bits refuses the
// sale (SaleError) instead of wrapping.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/hlc.h"
#include "api/ids.h"
#include "base/checked.h"
#include "catalog/catalog_item.h"
#include "storage/ids.h"
#include "storage/sales_store.h"

namespace zelmor::sales {

using storage::PaymentMethod;
using storage::RecordId;

// The tax carried by every sale line, gift lines included: 16 %, included in the prices.
inline constexpr uint32_t kLineTaxBps = 1600;

// One priced cart line.
struct SaleLine {
  std::string sku;
  std::string name;
  RecordId variant_id{};
  RecordId product_id{};   // the stock-ledger key
  RecordId location_id{};  // the store the line is sold from
  int64_t qty_milli = 0;
  int64_t unit_price_minor = 0;  // the catalogue price; a tier promotion may lower it
  int64_t discount_minor = 0;    // line discount; a bundle or gift promotion adds to it
  uint32_t tax_bps = kLineTaxBps;

  friend bool operator==(const SaleLine&, const SaleLine&) = default;
};

// The line of `qty_milli` of a catalogue item at its list price, sold from `location_id`.
SaleLine sale_line_for_item(const catalog::CatalogItem& item, int64_t qty_milli,
                            const RecordId& location_id);

// One payment after merging: at most one per method, in the order the methods first came.
struct SalePayment {
  PaymentMethod method = PaymentMethod::kCash;
  int64_t amount_minor = 0;
  std::optional<std::string> reference;

  friend bool operator==(const SalePayment&, const SalePayment&) = default;
};

// "cash", "card", "transfer" or "other", matched exactly (case included); none otherwise.
std::optional<PaymentMethod> parse_payment_method(std::string_view text);

// The receipt's name of a method: "Efectivo", "Tarjeta", "Transferencia", "Otro".
std::string_view payment_method_label(PaymentMethod method);

// The ids that place a sale.
struct SaleIds {
  RecordId tenant_id{};
  RecordId register_id{};
  RecordId shift_id{};
  RecordId user_id{};
};

// One line's figures. With the tax included, total = base + tax = the line amount.
struct LineAmounts {
  int64_t base = 0;
  int64_t tax = 0;
  int64_t total = 0;
  int64_t discount = 0;  // the line's own discount, as given

  friend bool operator==(const LineAmounts&, const LineAmounts&) = default;
};

// An amount in minor units, as the settlement's shortfall names it.
struct Money {
  int64_t minor = 0;
  friend bool operator==(const Money&, const Money&) = default;
};

// Payments below the total.
struct Insufficient {
  Money due;
  Money paid;
  friend bool operator==(const Insufficient&, const Insufficient&) = default;
};

// Why a sale could not be settled (or priced, for the promotion engine's overflow).
class SaleError {
 public:
  enum class Kind {
    kEmptyCart,        // no line
    kSettle,           // payments below the total: insufficient()
    kAmountOverflow,   // a line amount, a quantity or a sum of them beyond 64 bits
    kPaymentOverflow,  // the sum of the payments beyond 64 bits
    kOutOfBounds,      // a line amount, the total or the payments beyond the money bound
    kQtyOutOfBounds,   // a line the promotions add beyond the quantity bound
  };

  static SaleError empty_cart() { return SaleError(Kind::kEmptyCart, {}); }
  static SaleError settle(Insufficient shortfall) { return SaleError(Kind::kSettle, shortfall); }
  static SaleError amount_overflow() { return SaleError(Kind::kAmountOverflow, {}); }
  static SaleError payment_overflow() { return SaleError(Kind::kPaymentOverflow, {}); }
  static SaleError out_of_bounds() { return SaleError(Kind::kOutOfBounds, {}); }
  static SaleError qty_out_of_bounds() { return SaleError(Kind::kQtyOutOfBounds, {}); }

  Kind kind() const { return kind_; }
  const Insufficient& insufficient() const { return insufficient_; }

  // Variant, field and type names with the values: "EmptyCart",
  // "Settle(Insufficient { due: Money(11600), paid: Money(11599) })", "AmountOverflow",
  // "PaymentOverflow", "OutOfBounds", "QtyOutOfBounds".
  std::string debug_text() const;

  // The text a sale is refused with (status 400): the debug text for an empty cart or a
  // shortfall, "cantidad inválida" for an amount overflow, "monto de pago inválido" for a
  // payment overflow, "monto fuera de rango" for a figure beyond the money bound, "cantidad
  // fuera de rango" for a quantity beyond the quantity bound.
  std::string message() const;

  friend bool operator==(const SaleError&, const SaleError&) = default;

 private:
  SaleError(Kind kind, Insufficient shortfall) : kind_(kind), insufficient_(shortfall) {}
  Kind kind_;
  Insufficient insufficient_;
};

// qty_milli x unit_price_minor / 1000, rounded half away from zero (base/checked.h): the sync
// apply holds a received line to the same figure.
using base::line_gross;

// The tax base of an amount whose price includes `tax_bps`: amount x 10000 / (10000 +
// tax_bps), rounded half away from zero; its tax is the amount less the base. The one split
// of a sale's lines: settlement, the receipt and the sale note all take it.
int64_t included_tax_base(int64_t amount, uint32_t tax_bps);

// One line's figures: amount = gross - discount; with the tax included, base = amount x
// 10000 / (10000 + tax_bps) rounded half away from zero and tax = amount - base; otherwise
// tax = amount x tax_bps / 10000 rounded likewise and total = amount + tax. AmountOverflow
// when any figure does not fit 64 bits.
std::expected<LineAmounts, SaleError> line_amounts(int64_t qty_milli, int64_t unit_price_minor,
                                                   int64_t discount_minor, uint32_t tax_bps,
                                                   bool include_tax);

// line_amounts of every line, same length and order.
std::expected<std::vector<LineAmounts>, SaleError> split_line_tax(std::span<const SaleLine> lines,
                                                                  bool include_tax);

// The sum over the lines of gross - discount: the subtotal an order discount is held to
// before settling. AmountOverflow when a line or the sum does not fit 64 bits.
std::expected<int64_t, SaleError> sum_line_amounts(std::span<const SaleLine> lines);

// The order discount spread over lines of these amounts (each line's amount after its own
// discount): each line with a positive amount gets floor(discount x amount / sum of the
// positive amounts); the minor units left go one each to the largest lines, the earlier of
// equal ones first. Lines of no positive amount get 0; the shares add up to the discount (held
// to the sum of the positive amounts) and none exceeds its line's amount. Same length and
// order as `amounts`.
std::vector<int64_t> spread_order_discount(std::span<const int64_t> amounts,
                                           int64_t order_discount);

// A settled sale: the records storage writes and the figures the answer and receipt show.
struct SettledSale {
  storage::NewSale header;
  std::vector<storage::NewSaleLine> lines;  // line_total: what the line charges, its share of
                                            // the order discount taken off
  std::vector<storage::NewPayment> payments;
  int64_t subtotal = 0;  // sum of the line bases
  int64_t discount = 0;  // order discount + line discounts
  int64_t tax = 0;       // sum of the line taxes
  int64_t total = 0;     // sum of the line totals = subtotal + tax (prices with the tax)
  int64_t paid = 0;      // sum of the payments
  int64_t change = 0;    // paid - total
  std::vector<int64_t> line_gross;  // each line's qty x unit price, before its discount
};

// Settles the lines. The order discount (already held to [0, subtotal] by the caller) is
// spread over the lines (spread_order_discount) before the tax split, so it lowers each line's
// total, base and tax: subtotal + tax = total. Every line amount, the total and the sum of
// the payments stay within the money bound (base/bounds.h), so sums over stored sales fit. Ids and
// stamps are drawn in this order: the sale, each line, each payment (one id, one stamp each, stamps
// at `now_ms`); every record carries the tenant, lines and payments the sale id, and the sale and
// each payment its own id text as idempotency key. Errors, which draw nothing from `ids_source` or
// `clock`: EmptyCart (no line), Settle (paid below the total), AmountOverflow, PaymentOverflow,
// OutOfBounds.
std::expected<SettledSale, SaleError> settle_sale(const SaleIds& ids,
                                                  std::span<const SaleLine> lines, bool include_tax,
                                                  int64_t order_discount,
                                                  std::span<const SalePayment> payments,
                                                  api::IdContext& ids_source, api::Hlc& clock,
                                                  int64_t now_ms);

}  // namespace zelmor::sales
