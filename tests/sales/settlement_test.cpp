// Tests of settlement: per-line tax and rounding, the sale's sums, the records with their ids
// and stamps, and the refusals (empty cart, short payments, figures beyond 64 bits).
#include "sales/settlement.h"

#include <gtest/gtest.h>

#include "base/bounds.h"

#include <string>
#include <vector>

#include "api/ids.h"

namespace zelmor::sales {
namespace {

using base::kMaxI64;
using base::kMinI64;

// Builds a sale line whose quantity is in thousandths, so 1000 is one unit and 500 is half of one.
// The discount is an amount already in minor units for the whole line, not per unit.
SaleLine line(int64_t qty_milli, int64_t price, int64_t discount = 0) {
  SaleLine l;
  l.sku = "P-" + std::to_string(price);
  l.name = "Producto " + std::to_string(price);
  // The variant id follows the price, so lines at different prices normally get different
  // variants: 11600 gives 500 + 57 = 557 and 300 gives 509. Prices a multiple of 97 apart share an
  // id, so pick others when a test must tell its lines apart. The product id is the same for every
  // line.
  l.variant_id = api::fixed_id(500 + static_cast<uint64_t>(price % 97), 0x05);
  l.product_id = api::fixed_id(600, 0x06);
  l.location_id = api::kDefaultStoreId;
  l.qty_milli = qty_milli;
  l.unit_price_minor = price;
  l.discount_minor = discount;
  return l;
}

// Without `ref` the payment carries no reference at all (nullopt), which is not the same as an
// empty text.
SalePayment pay(PaymentMethod method, int64_t amount, std::optional<std::string> ref = {}) {
  return SalePayment{method, amount, std::move(ref)};
}

const SaleIds kIds{api::kTenantId, api::kRegisterId, api::kNoShiftId, api::kNoUserId};
constexpr int64_t kNow = 1'700'000'000'123;

// Settles with prices that include the tax, on a new id context and a new clock for each call, so
// no case depends on the ids or stamps drawn by the one before it.
std::expected<SettledSale, SaleError> settle(const std::vector<SaleLine>& lines,
                                             int64_t order_discount,
                                             const std::vector<SalePayment>& payments) {
  api::IdContext ids{42, 0};
  api::Hlc clock;
  return settle_sale(kIds, lines, true, order_discount, payments, ids, clock, kNow);
}

// The gross is quantity times price over 1000, rounded half away from zero; the discount then
// comes off, and what remains is split into base and tax. In each case base plus tax gives back
// the total exactly, so rounding never loses or adds a minor unit.
TEST(LineAmounts, SplitTheIncludedTaxHalfAwayFromZero) {
  struct Case {
    int64_t qty, price, discount;
    int64_t base, tax, total;
  };
  // Traced for {3000, 2550, 500}: 3 x 2550 = 7650, less 500 is 7150; 7150 / 1.16 = 6163.79, so the
  // base is 6164 and the tax is the other 986. The negative cases mirror the positive ones: -500.5
  // goes to -501, not to -500.
  const Case kCases[] = {
      {1000, 11600, 0, 10000, 1600, 11600},
      {1000, 100, 0, 86, 14, 100},
      {1000, 1, 0, 1, 0, 1},
      {3000, 2550, 500, 6164, 986, 7150},
      {500, 1001, 0, 432, 69, 501},     // 500.5 rounds to 501
      {1000, 0, 116, -100, -16, -116},  // a negative amount rounds symmetrically
      {1, 1, 0, 0, 0, 0},               // 0.001 rounds to 0
      {500, 1, 0, 1, 0, 1},             // 0.5 rounds up
      {-500, 1001, 0, -432, -69, -501},
  };
  for (const Case& c : kCases) {
    auto a = line_amounts(c.qty, c.price, c.discount, kLineTaxBps, true);
    // The result must be checked before it is dereferenced, since reading the value of a refused
    // one is undefined. An ASSERT also ends the whole test, so the cases after a failing one do
    // not run.
    ASSERT_TRUE(a) << c.qty << " x " << c.price;
    EXPECT_EQ(*a, (LineAmounts{c.base, c.tax, c.total, c.discount})) << c.qty << " x " << c.price;
  }
}

// With the tax left out of the price, the discounted amount is itself the base and the tax goes on
// top: 10000 at 16% gives 1600 and a total of 11600.
TEST(LineAmounts, AddTheTaxWhenPricesExcludeIt) {
  auto a = line_amounts(1000, 10000, 0, kLineTaxBps, false);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (LineAmounts{10000, 1600, 11600, 0}));
  auto half = line_amounts(1000, 5, 0, 1000, false);  // 0.5 of tax rounds up
  ASSERT_TRUE(half);
  EXPECT_EQ(*half, (LineAmounts{5, 1, 6, 0}));
}

TEST(LineAmounts, RefuseFiguresBeyondSixtyFourBits) {
  struct Case {
    const char* what;
    int64_t qty, price, discount;
    uint32_t bps;
    bool include_tax;
  };
  // Each case overflows at a different step. The first is too large even after the division by
  // 1000. The second subtracts the lowest 64-bit value from 1, which gives 2^63 + 1. In the third
  // the amount fits at nine tenths of the maximum, but 16% more takes it to about 1.04 times the
  // maximum. In the last the rate is so high that the tax alone does not fit.
  const Case kCases[] = {
      {"gross", kMaxI64, kMaxI64, 0, kLineTaxBps, true},
      {"gross minus discount", 1000, 1, kMinI64, kLineTaxBps, true},
      {"added tax", 1000, kMaxI64 / 10 * 9, 0, kLineTaxBps, false},
      {"tax itself", 1000, kMaxI64, 0, 4'000'000'000u, false},
  };
  for (const Case& c : kCases) {
    auto a = line_amounts(c.qty, c.price, c.discount, c.bps, c.include_tax);
    ASSERT_FALSE(a) << c.what;
    EXPECT_EQ(a.error().message(), "cantidad inválida") << c.what;
  }
  // The largest gross that fits still has its figures.
  auto edge = line_amounts(1000, kMaxI64, 0, kLineTaxBps, true);
  // Here 1000 times the price is far beyond 64 bits while the quotient fits again, so the product
  // needs a wider intermediate. Checking for overflow before the division would refuse this valid
  // line.
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->total, kMaxI64);
}

// Tax is rounded line by line and then summed, not worked out on the sale's total. In the case
// over two lines the 450 falls wholly on the second, leaving 3 and 6997: their bases are 3 and
// 6032, so the subtotal is 6035, where 7000 / 1.16 taken at once would round to 6034. The discount
// expected is the line discounts plus the order discount, and change is paid less total.
TEST(SettleSale, SumsLinesDiscountsAndChange) {
  struct Case {
    const char* what;
    std::vector<SaleLine> lines;
    int64_t order_discount;
    std::vector<SalePayment> payments;
    int64_t subtotal, discount, tax, total, paid, change;
  };
  const Case kCases[] = {
      {"one line paid in cash",
       {line(1000, 11600)},
       0,
       {pay(PaymentMethod::kCash, 20000)},
       10000,
       0,
       1600,
       11600,
       20000,
       8400},
      // The mend: the order discount comes off the line before its tax is split, so the tax
      // is the one included in what was charged (8620.69 rounds half away to 8621).
      {"the order discount is taken off before the tax split",
       {line(1000, 11600)},
       1600,
       {pay(PaymentMethod::kCash, 10000)},
       8621,
       1600,
       1379,
       10000,
       10000,
       0},
      {"line and order discounts add up",
       {line(1000, 11600, 500)},
       100,
       {pay(PaymentMethod::kCard, 11000)},
       9483,
       600,
       1517,
       11000,
       11000,
       0},
      {"an order discount over two lines",
       {line(1000, 3), line(1000, 7447)},
       450,
       {pay(PaymentMethod::kCash, 7000)},
       6035,
       450,
       965,
       7000,
       7000,
       0},
      {"weighed line",
       {line(500, 1001)},
       0,
       {pay(PaymentMethod::kCard, 501)},
       432,
       0,
       69,
       501,
       501,
       0},
      {"several lines and payments",
       {line(2000, 2550), line(1500, 1000)},
       0,
       {pay(PaymentMethod::kCash, 5000), pay(PaymentMethod::kTransfer, 2000)},
       5690,
       0,
       910,
       6600,
       7000,
       400},
      {"no payment for a free sale", {line(1000, 100, 100)}, 0, {}, 0, 100, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    auto s = settle(c.lines, c.order_discount, c.payments);
    ASSERT_TRUE(s) << c.what << ": " << s.error().debug_text();
    EXPECT_EQ(s->subtotal, c.subtotal) << c.what;
    EXPECT_EQ(s->discount, c.discount) << c.what;
    EXPECT_EQ(s->tax, c.tax) << c.what;
    EXPECT_EQ(s->total, c.total) << c.what;
    EXPECT_EQ(s->header.total, c.total) << c.what;
    EXPECT_EQ(s->paid, c.paid) << c.what;
    EXPECT_EQ(s->change, c.change) << c.what;
    // What the lines charge is the total, and its tax split adds up to it.
    EXPECT_EQ(s->subtotal + s->tax, s->total) << c.what;
    int64_t lines = 0;
    // A stored line total already has its share of the order discount taken off. In the case with
    // 1600 off, the line is stored as 10000; storing 11600 would make the lines add up to more
    // than the sale charged.
    for (const storage::NewSaleLine& l : s->lines) lines += l.line_total;
    EXPECT_EQ(lines, s->total) << c.what;
  }
}

// Each line first gets its proportional share rounded down, then the units left over go out one at
// a time, largest line first and earlier before later among equals. For {1, 1, 1, 7} and 5 the
// exact shares are 0.5, 0.5, 0.5 and 3.5, rounded down to 0, 0, 0 and 3; of the two units left one
// goes to the 7 and one to the first 1. No share exceeds its line's amount, so a discount of 600
// over lines worth 500 gives out only 500.
TEST(SpreadOrderDiscount, InProportionTheRestToTheLargestLines) {
  const struct {
    const char* what;
    std::vector<int64_t> amounts;
    int64_t discount;
    std::vector<int64_t> shares;
  } kCases[] = {
      {"one line takes it all", {11600}, 1600, {1600}},
      {"the rest to the larger line", {3, 7447}, 450, {0, 450}},
      {"equal lines: the earlier first", {100, 100, 100}, 100, {34, 33, 33}},
      {"the largest, then the earliest of the rest", {1, 1, 1, 7}, 5, {1, 0, 0, 4}},
      {"a gift line (nothing to charge) takes none", {0, 500, 1500}, 200, {0, 50, 150}},
      {"a negative line takes none", {-100, 200}, 100, {0, 100}},
      {"never more than the lines charge", {300, 200}, 600, {300, 200}},
      {"no discount", {1000, 2000}, 0, {0, 0}},
      {"no lines", {}, 100, {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(spread_order_discount(c.amounts, c.discount), c.shares) << c.what;
  }
}

TEST(SettleSale, DrawsIdsAndStampsSaleThenLinesThenPayments) {
  const std::vector<SaleLine> lines{line(1000, 11600), line(2500, 300, 50)};
  const std::vector<SalePayment> payments{pay(PaymentMethod::kCash, 10000),
                                          pay(PaymentMethod::kCard, 2300, "4411")};
  api::IdContext ids{42, 0};
  api::Hlc clock{static_cast<uint64_t>(kNow), 7};  // a stamp already taken in this millisecond
  auto s = settle_sale(kIds, lines, true, 0, payments, ids, clock, kNow);
  ASSERT_TRUE(s) << s.error().debug_text();

  // A second context with the same start replays the ids that settle_sale drew. Each next_id call
  // moves it on, so the checks below must stay in drawing order and call it exactly once per
  // record.
  api::IdContext expect{42, 0};
  const RecordId sale_id = api::next_id(expect);
  const uint64_t ms = static_cast<uint64_t>(kNow);
  EXPECT_EQ(s->header.id, sale_id);
  EXPECT_EQ(s->header.hlc.ms, ms);
  EXPECT_EQ(s->header.hlc.counter, 8);
  // No key was given to settle_sale, so the sale's key is its own id as text; the payments below
  // follow the same rule.
  EXPECT_EQ(s->header.idempotency_key, api::id_text(sale_id));
  EXPECT_EQ(s->header.tenant_id, api::kTenantId);
  EXPECT_EQ(s->header.register_id, api::kRegisterId);
  EXPECT_EQ(s->header.shift_id, api::kNoShiftId);
  EXPECT_EQ(s->header.user_id, api::kNoUserId);
  EXPECT_EQ(s->header.status, storage::SaleStatus::kClosed);

  ASSERT_EQ(s->lines.size(), 2u);
  const int64_t line_totals[] = {11600, 700};  // 2.5 x 300 = 750, less 50
  for (size_t i = 0; i < 2; ++i) {
    const storage::NewSaleLine& r = s->lines[i];
    EXPECT_EQ(r.id, api::next_id(expect)) << i;
    EXPECT_EQ(r.hlc.counter, 9 + i) << i;
    EXPECT_EQ(r.tenant_id, api::kTenantId) << i;
    EXPECT_EQ(r.sale_id, sale_id) << i;
    EXPECT_EQ(r.variant_id, lines[i].variant_id) << i;
    EXPECT_EQ(r.sku_snapshot, lines[i].sku) << i;
    EXPECT_EQ(r.name_snapshot, lines[i].name) << i;
    EXPECT_EQ(r.qty, lines[i].qty_milli) << i;
    EXPECT_EQ(r.unit_price, lines[i].unit_price_minor) << i;
    EXPECT_EQ(r.line_total, line_totals[i]) << i;
  }
  ASSERT_EQ(s->payments.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const storage::NewPayment& r = s->payments[i];
    EXPECT_EQ(r.id, api::next_id(expect)) << i;
    EXPECT_EQ(r.idempotency_key, api::id_text(r.id)) << i;
    EXPECT_EQ(r.hlc.counter, 11 + i) << i;
    EXPECT_EQ(r.tenant_id, api::kTenantId) << i;
    EXPECT_EQ(r.sale_id, sale_id) << i;
    EXPECT_EQ(r.method, payments[i].method) << i;
    EXPECT_EQ(r.amount, payments[i].amount_minor) << i;
    EXPECT_EQ(r.reference, payments[i].reference) << i;
  }
  // One sale, two lines and two payments make five draws; a higher figure would mean an id was
  // taken and not used.
  EXPECT_EQ(ids.seq, 5u);
}

// Every check has to come before the first id or stamp is drawn, so that a refused sale leaves
// both the id sequence and the clock as they were.
TEST(SettleSale, RefusesWithoutDrawingAnIdOrStamp) {
  struct Case {
    const char* what;
    std::vector<SaleLine> lines;
    int64_t order_discount;
    std::vector<SalePayment> payments;
    SaleError want;
    std::string debug, message;
  };
  // This refusal has the same text for debugging and as its message, unlike the overflow and
  // bounds errors, whose messages are in Spanish.
  const std::string short_text = "Settle(Insufficient { due: Money(11600), paid: Money(11599) })";
  // Each case is built to meet just one refusal. The line below the money bound totals -kMaxI64,
  // so having no payments is not a shortfall, and the one above the bound is paid in full for the
  // same reason. In the case of the two line totals each line fits on its own and only their sum
  // overflows.
  const Case kCases[] = {
      {"no line",
       {},
       0,
       {pay(PaymentMethod::kCash, 100)},
       SaleError::empty_cart(),
       "EmptyCart",
       "EmptyCart"},
      {"one minor unit short",
       {line(1000, 11600)},
       0,
       {pay(PaymentMethod::kCash, 11599)},
       SaleError::settle({Money{11600}, Money{11599}}),
       short_text,
       short_text},
      {"line totals beyond 64 bits",
       {line(1000, kMaxI64), line(1000, 1)},
       0,
       {pay(PaymentMethod::kCash, kMaxI64)},
       SaleError::amount_overflow(),
       "AmountOverflow",
       "cantidad inválida"},
      {"one line beyond 64 bits",
       {line(kMaxI64, 2000)},
       0,
       {},
       SaleError::amount_overflow(),
       "AmountOverflow",
       "cantidad inválida"},
      {"payments beyond 64 bits",
       {line(1000, 100)},
       0,
       {pay(PaymentMethod::kCash, kMaxI64), pay(PaymentMethod::kCard, 1)},
       SaleError::payment_overflow(),
       "PaymentOverflow",
       "monto de pago inválido"},
      // Within 64 bits, but beyond what any stored sum may hold.
      {"a line total below the money bound",
       {line(1000, 0, kMaxI64)},
       kMaxI64,
       {},
       SaleError::out_of_bounds(),
       "OutOfBounds",
       "monto fuera de rango"},
      {"a line total beyond the money bound",
       {line(1000, base::kMaxMoneyMinor + 1)},
       0,
       {pay(PaymentMethod::kCash, base::kMaxMoneyMinor + 1)},
       SaleError::out_of_bounds(),
       "OutOfBounds",
       "monto fuera de rango"},
  };
  for (const Case& c : kCases) {
    api::IdContext ids{42, 0};
    api::Hlc clock;
    auto s = settle_sale(kIds, c.lines, true, c.order_discount, c.payments, ids, clock, kNow);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error(), c.want) << c.what;
    EXPECT_EQ(s.error().debug_text(), c.debug) << c.what;
    EXPECT_EQ(s.error().message(), c.message) << c.what;
    EXPECT_EQ(ids.seq, 0u) << c.what;
    EXPECT_EQ(clock.last_ms, 0u) << c.what;
  }
}

// The sum is taken after line discounts with the included tax still in it: 500.5 rounds to 501,
// and 200 less 50 is 150, which makes 651. An overflowing sum is refused, not wrapped or capped.
TEST(SumLineAmounts, IsTheSubtotalAnOrderDiscountIsHeldTo) {
  auto sum = sum_line_amounts(std::vector<SaleLine>{line(500, 1001), line(1000, 200, 50)});
  ASSERT_TRUE(sum);
  EXPECT_EQ(*sum, 651);
  auto over = sum_line_amounts(std::vector<SaleLine>{line(1000, kMaxI64), line(1000, 1)});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "cantidad inválida");
}

// The match is exact: a capital letter, a trailing space or an empty text gives nullopt, with no
// trimming and no fallback to `other`.
TEST(PaymentMethods, ReadOnlyTheFourExactTexts) {
  struct Case {
    const char* text;
    std::optional<PaymentMethod> method;
    const char* label;
  };
  const Case kCases[] = {
      {"cash", PaymentMethod::kCash, "Efectivo"},
      {"card", PaymentMethod::kCard, "Tarjeta"},
      {"transfer", PaymentMethod::kTransfer, "Transferencia"},
      {"other", PaymentMethod::kOther, "Otro"},
      {"Cash", std::nullopt, ""},
      {"cash ", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(parse_payment_method(c.text), c.method) << c.text;
    // The label is looked up only for a text that was read, since an empty optional holds no
    // method to pass on.
    if (c.method) {
      EXPECT_EQ(payment_method_label(*c.method), c.label) << c.text;
    }
  }
}

// The price stays per whole unit and is not multiplied by the quantity: 1500 thousandths at 2550
// keeps a unit price of 2550, and the gross of 3825 is left for line_amounts to work out. The line
// starts without a discount.
TEST(SaleLineForItem, TakesTheItemAtItsListPrice) {
  catalog::CatalogItem item;
  item.id = api::fixed_id(70, 0x07);
  item.product_id = api::fixed_id(71, 0x07);
  item.sku = "ARR-1";
  item.name = "Arroz";
  item.price_minor = 2550;
  const SaleLine l = sale_line_for_item(item, 1500, api::kDefaultStoreId);
  // The expected line is filled by position, so a change in the order of SaleLine's members must
  // be carried over here; neighbouring integers could swap places and still compile.
  EXPECT_EQ(l, (SaleLine{"ARR-1", "Arroz", item.id, item.product_id, api::kDefaultStoreId, 1500,
                         2550, 0, 1600}));
}

}  // namespace
}  // namespace zelmor::sales
