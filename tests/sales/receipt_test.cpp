// Tests of the receipt: centring, the amount column, quantity and date texts, the body of a
// settled sale line by line, and the ticket-layout blocks.
#include "sales/receipt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/ids.h"
#include "api/text.h"

namespace zelmor::sales {
namespace {

using Lines = std::vector<std::string>;

// The trailing 123 ms never reach the receipt: the date line expected below ends at 22:13:20.
constexpr int64_t kNow = 1'700'000'000'123;  // 2023-11-14 22:13:20 UTC
const std::string kDashes(40, '-');

// Builds a sold line from thousandths of a unit and a price per whole unit, both integers: 2500 at
// 1000 comes to $25.00. The discount is an amount off the whole line, not off each unit. Every
// line shares one SKU and variant id, so tests tell lines apart by name.
SaleLine line(std::string name, int64_t qty_milli, int64_t price, int64_t discount = 0) {
  SaleLine l;
  l.sku = "SKU";
  l.name = std::move(name);
  l.variant_id = api::fixed_id(50, 0x05);
  l.qty_milli = qty_milli;
  l.unit_price_minor = price;
  l.discount_minor = discount;
  return l;
}

// Runs the lines through the real settle_sale, so the totals, tax and change the receipt tests
// expect are computed ones, not typed in. The payments must cover the total for the sale to
// settle.
SettledSale settled(const std::vector<SaleLine>& lines, int64_t order_discount,
                    const std::vector<SalePayment>& payments) {
  // A fresh id context and clock for each call keep one settled sale from depending on another.
  api::IdContext ids{1, 0};
  api::Hlc clock;
  const SaleIds sale_ids{api::kTenantId, api::kRegisterId, api::kNoShiftId, api::kNoUserId};
  auto s = settle_sale(sale_ids, lines, true, order_discount, payments, ids, clock, kNow);
  // ASSERT_TRUE can't be used in a function that returns a value, so a failed settlement is
  // recorded here and an empty sale is returned. The error text is read only when the check fails.
  EXPECT_TRUE(s) << s.error().debug_text();
  return s ? *s : SettledSale{};
}

// No footer by default, so a receipt ends at its "Cambio" line unless a test sets one on its own
// copy.
const ReceiptHeading kHeading{"Abarrotes Lupita", "Sucursal Centro", std::nullopt};

// The pad is half the free space of 40 columns, rounded down: 10 characters give 15, and 39 leave
// one free column, which gives 0. Counting bytes would pad the accented name by 14 instead of 16.
TEST(CenterLine, PadsOnTheLeftByCharacters) {
  struct Case {
    std::string text;
    size_t pad;
  };
  const Case kCases[] = {
      {"0123456789", 15}, {std::string(39, 'x'), 0}, {std::string(40, 'x'), 0},
      {"Peñita ☕", 16},  // 8 characters, 11 bytes
      {"", 20},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(center_line(c.text), std::string(c.pad, ' ') + c.text) << c.text;
  }
  const std::string long_name(45, 'n');
  EXPECT_EQ(center_line(long_name), long_name);  // kept whole, never cut
}

// The gap takes what label and amount leave of 40 columns, but is at least one space: "TOTAL" (5)
// and "$116.00" (7) leave 28. A longer label pushes the amount to the right; neither is cut.
TEST(LineWithAmount, EndsTheAmountAtColumnFortyWhileItFits) {
  struct Case {
    std::string label;
    int64_t amount;
    std::string want;
  };
  const Case kCases[] = {
      {"TOTAL", 11600, "TOTAL" + std::string(28, ' ') + "$116.00"},
      {"Año", -150, "Año" + std::string(31, ' ') + "-$1.50"},
      {std::string(35, 'a'), 876543, std::string(35, 'a') + " $8,765.43"},  // 45 in all
      {std::string(30, 'a'), 876543, std::string(30, 'a') + " $8,765.43"},  // exactly 40
      {std::string(31, 'a'), 876543, std::string(31, 'a') + " $8,765.43"},  // 41: still a space
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(line_with_amount(c.label, c.amount), c.want) << c.label;
  }
  // Counted in characters because "ñ" takes two bytes: size() would give 41 here.
  EXPECT_EQ(api::char_count(line_with_amount("Año", -150)), 40u);
}

// Quantities are thousandths. A multiple of 1000 prints without decimals; anything else prints
// exactly three, zeros included, so 5 becomes "0.005". The largest int64 shows that the split into
// whole and fraction loses no digits.
TEST(QuantityText, WholeOrThreeDecimals) {
  struct Case {
    int64_t qty;
    const char* want;
  };
  const Case kCases[] = {{1000, "1"},
                         {2000, "2"},
                         {2500, "2.500"},
                         {5, "0.005"},
                         {1500, "1.500"},
                         {250, "0.250"},
                         {1001, "1.001"},
                         {-1500, "-1.500"},
                         {0, "0"},
                         {-2000, "-2"},
                         {base::kMaxI64, "9223372036854775.807"}};
  for (const Case& c : kCases) EXPECT_EQ(quantity_text(c.qty), c.want) << c.qty;
}

// The tax is already inside the price and is taken out of the total: 11600 - 11600 / 1.16 = 1600.
// Change is what was tendered less the total, 20000 - 11600 = 8400.
TEST(RenderReceiptText, OneItemPaidInCash) {
  const SettledSale s =
      settled({line("Refresco 600 ml", 1000, 11600)}, 0, {{PaymentMethod::kCash, 20000, {}}});
  const Lines want = {
      "            Abarrotes Lupita",
      "            Sucursal Centro",
      "Folio: A-1700000000000",
      "Fecha: 2023-11-14 22:13:20",
      "----------------------------------------",
      "Refresco 600 ml",
      "  1 x $116.00                    $116.00",
      "----------------------------------------",
      "Subtotal                         $116.00",
      "TOTAL                            $116.00",
      "IVA incluido                      $16.00",
      "----------------------------------------",
      "Pago (Efectivo)                  $200.00",
      "Cambio                            $84.00",
  };
  const Lines got = render_receipt_text(kHeading, s, "A-1700000000000", kNow);
  EXPECT_EQ(got, want);
  // Starts past the two centred names, the folio and the date, which are not padded to full width.
  // Bytes can stand for characters because the lines checked here are plain ASCII.
  for (size_t i = 4; i < got.size(); ++i) {
    if (i == 5) continue;  // the item's name is printed as it is
    EXPECT_EQ(got[i].size(), 40u) << got[i];
  }
}

// "Subtotal" is the amount before both line and order discounts, and "Descuento" shows either
// kind: the free sample has only a line discount, yet prints $5.00 and -$5.00. In the first case
// 2500 - 1600 leaves 900, whose included tax is 124.14, printed as $1.24. An empty footer still
// prints its rule and a centred blank line; an absent one prints neither.
TEST(RenderReceiptText, DiscountPaymentLabelAndFooter) {
  struct Case {
    const char* what;
    std::vector<SaleLine> lines;
    int64_t order_discount;
    std::vector<SalePayment> payments;
    std::optional<std::string> footer;
    Lines tail;  // the lines from "Subtotal" on
  };
  const Case kCases[] = {
      {"order discount, card, footer",
       {line("Pan", 2500, 1000)},
       1600,
       {{PaymentMethod::kCard, 900, "4411"}},
       "¡Gracias por su compra!",
       {"Subtotal                          $25.00", "Descuento                        -$16.00",
        "TOTAL                              $9.00", "IVA incluido                       $1.24",
        kDashes, "Pago (Tarjeta)                     $9.00",
        "Cambio                             $0.00", kDashes, "        ¡Gracias por su compra!"}},
      {"two methods, empty footer",
       {line("Pan", 1000, 15000)},
       0,
       {{PaymentMethod::kCash, 10000, {}}, {PaymentMethod::kCard, 5000, {}}},
       "",
       {"Subtotal                         $150.00", "TOTAL                            $150.00",
        "IVA incluido                      $20.69", kDashes,
        "Pago (Mixto)                     $150.00", "Cambio                             $0.00",
        kDashes, std::string(20, ' ')}},
      {"no payment for a free sale",
       {line("Muestra", 1000, 500, 500)},
       0,
       {},
       std::nullopt,
       {"Subtotal                           $5.00", "Descuento                         -$5.00",
        "TOTAL                              $0.00", "IVA incluido                       $0.00",
        kDashes, "Pago (-)                           $0.00",
        "Cambio                             $0.00"}},
  };
  for (const Case& c : kCases) {
    ReceiptHeading heading = kHeading;
    heading.ticket_footer = c.footer;
    const Lines got =
        render_receipt_text(heading, settled(c.lines, c.order_discount, c.payments), "A-7", kNow);
    // Eight lines come before "Subtotal" when one item is sold: two names, folio, date, rule, two
    // for the item, rule. Stopping here on a short receipt also keeps the iterator below within
    // range.
    ASSERT_GE(got.size(), 8u + c.tail.size()) << c.what;
    EXPECT_EQ(Lines(got.end() - static_cast<long>(c.tail.size()), got.end()), c.tail) << c.what;
  }
}

TEST(RenderReceiptText, TwoLinesPerSoldLineInOrder) {
  const SettledSale s = settled({line("Queso Oaxaca", 250, 18000), line("Tortillas", 1500, 2200)},
                                0, {{PaymentMethod::kCash, 10000, {}}});
  const Lines got = render_receipt_text(kHeading, s, "A-9", kNow);
  // Items begin after the two names, folio, date and rule, hence index 5, and two items take four
  // lines. Amounts are quantity times price over 1000: 250 x 18000 gives 4500.
  const Lines items(got.begin() + 5, got.begin() + 9);
  EXPECT_EQ(items, (Lines{"Queso Oaxaca", "  0.250 x $180.00                 $45.00", "Tortillas",
                          "  1.500 x $22.00                  $33.00"}));
}

// The second argument picks the list. A block of unknown kind, such as "qr", is dropped without
// losing its neighbours, so three footer blocks give two lines.
TEST(TicketLayout, RendersTheBlocksOfEachList) {
  const std::string layout = R"({"header":[{"t":"big","v":"oferta"},{"t":"logo"}],)"
                             R"("footer":[{"t":"line"},{"t":"space"},{"t":"qr","v":"x"}]})";
  EXPECT_EQ(ticket_layout_lines(layout, "header"),
            (Lines{std::string(17, ' ') + "OFERTA", "[[LOGO]]"}));
  EXPECT_EQ(ticket_layout_lines(layout, "footer"), (Lines{kDashes, ""}));
}

// A layout that can't be used gives an empty list, not an error. In the last case the header list
// is good, but the text after the closing brace spoils the whole document.
TEST(TicketLayout, GivesNoLinesForWhatIsNotAList) {
  const std::optional<std::string> kLayouts[] = {std::nullopt,
                                                 "{",
                                                 "no es json",
                                                 R"({"header":{"t":"line"}})",
                                                 R"(["header"])",
                                                 R"({"footer":[{"t":"line"}]})",
                                                 R"({"header":[{"t":"line"}]} x)"};
  for (const auto& layout : kLayouts) {
    EXPECT_EQ(ticket_layout_lines(layout, "header"), Lines{}) << layout.value_or("(none)");
  }
}

// nullopt means the block prints nothing, while an empty string is a blank line, so the two must
// stay distinct. Kinds match by exact case, "text" and "big" need a string in "v", and "space"
// ignores it. Upper-casing comes before centring: "straße" grows from 6 to 7 characters, so its
// pad is 16, not 17.
TEST(RenderTicketBlock, OneLineForEachKnownKind) {
  struct Case {
    const char* block;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {R"({"t":"text","v":"Hola"})", std::string(18, ' ') + "Hola"},
      {R"({"t":"big","v":"straße"})", std::string(16, ' ') + "STRASSE"},  // full case mapping
      {R"({"t":"big","v":"ñandú"})", std::string(17, ' ') + "ÑANDÚ"},
      {R"({"t":"line"})", kDashes},
      {R"({"t":"space","v":7})", ""},
      {R"({"t":"logo"})", "[[LOGO]]"},
      {R"({"t":"text"})", std::nullopt},
      {R"({"t":"text","v":5})", std::nullopt},
      {R"({"t":"big","v":null})", std::nullopt},
      {R"({"t":"LINE"})", std::nullopt},
      {R"({"t":3})", std::nullopt},
      {R"({"v":"x"})", std::nullopt},
      {R"(["line"])", std::nullopt},
      {R"("line")", std::nullopt},
  };
  for (const Case& c : kCases) {
    auto block = json::parse_json(c.block);
    // Stops on a case that isn't valid JSON, since the next line dereferences the parsed value.
    ASSERT_TRUE(block) << c.block;
    EXPECT_EQ(render_ticket_block(*block), c.want) << c.block;
  }
}

// An empty footer must stay an empty string and not turn into nullopt, because the receipt prints
// a rule and a blank line for the first and nothing for the second.
TEST(ReceiptHeading, CopiesNameBranchAndFooter) {
  storage::BusinessConfigRow config;
  config.business_name = "Ferretería";
  config.branch = "Norte";
  config.ticket_footer = "";
  config.address = "Calle 1";
  const ReceiptHeading h = receipt_heading(config);
  EXPECT_EQ(h.business_name, "Ferretería");
  EXPECT_EQ(h.branch, "Norte");
  EXPECT_EQ(h.ticket_footer, std::optional<std::string>(""));
}

}  // namespace
}  // namespace zelmor::sales
