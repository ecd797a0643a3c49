/*
 * Drives the sale route of an in-process server and checks what a sale answers, what it stores and
 * what it leaves behind when it is refused. Each test builds its catalogue and promotions first,
 * posts carts through the server, then compares the JSON answer, the receipt lines and the
 * database rows with worked figures. The clock is held at one instant, so stamps, dates and the
 * sale's change record can be compared as exact text. Within a test the sales share one database,
 * so stock is compared as a difference and refusals by a snapshot of the written rows taken just
 * before them.
 */
#include "sales/sale_recording.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "api/clock.h"
#include "sale_server.h"
#include "sales/receipt.h"

namespace zelmor::sales {
namespace {

using testing::cart;
using testing::ClientResponse;
using testing::int_of;
using testing::SaleServer;
using testing::text_of;

// The same instant appears below in other forms: as 2023-11-14 22:13:20 on the receipt, and as
// hexadecimal 0000018bcfe56800 at the front of every expected stamp. Changing it means changing
// those texts too.
constexpr uint64_t kNow = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC

// Collects a text array of the answer. A missing key or a value that is no array gives an empty
// list, while an element that is no text becomes "?", so it keeps its place and makes a comparison
// fail instead of vanishing.
std::vector<std::string> strings(const json::Value& v, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* list = v.find(key);
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Value& e : list->as_array()) out.push_back(e.is_string() ? e.as_string() : "?");
  return out;
}

// The answer's payments as "method amount reference" texts.
std::vector<std::string> payments(const json::Value& v) {
  // Precondition: the answer holds a "payments" array and each payment has a "reference" key, be
  // it a text or null, since neither lookup is tested before it is used. An absent reference is
  // written as the word null, as in "cash 20000 null".
  std::vector<std::string> out;
  for (const json::Value& p : v.find("payments")->as_array()) {
    const json::Value* ref = p.find("reference");
    out.push_back(text_of(p, "method") + " " + std::to_string(int_of(p, "amount_minor")) + " " +
                  (ref->is_string() ? ref->as_string() : "null"));
  }
  return out;
}

// Members are built in the order they are declared, so the clock is already fixed when the server
// starts, and it outlives the server on the way down. Each test gets a fixture of its own, which
// is why row counts and the stamp counter can be compared with absolute values.
class SaleRecording : public ::testing::Test {
 protected:
  api::TestClock clock_{kNow};
  SaleServer server_;
};

// The worked sales: the answer's figures, its payments and promotions, and what each sale took
// out of stock (gift lines included).
TEST_F(SaleRecording, WorkedSalesAnswerTheirFiguresAndTakeTheirStock) {
  // Prices are in minor units per piece, or per 1000 thousandths for goods sold by weight. No
  // product gets an initial stock, so these sales also show that stock may go below zero.
  const std::string refresco = server_.product("Refresco", 11600);
  const std::string queso = server_.product("Queso", 1001, R"("sold_by":"weight")");
  const std::string galleta = server_.product("Galleta", 5000);
  const std::string jabon = server_.product("Jabón", 2000);
  const std::string pan = server_.product("Pan", 1000);
  const std::string cafe = server_.product("Café", 5000);
  const std::string taza = server_.product("Taza", 3000);
  // Three pieces reach the tier's minimum of 3000 thousandths, so all three sell at 1500 and the
  // line comes to 4500 instead of 6000.
  server_.promo("Jabón por mayoreo", "tier", jabon,
                R"({"tiers":[{"min_qty_milli":3000,"unit_price_minor":1500}]})");
  server_.promo("Pan 2x15", "bundle", pan, R"({"qty":2,"bundle_price_minor":1500})");
  server_.promo(
      "Taza de regalo", "gift", cafe,
      R"({"buy_qty_milli":2000,"gift_variant_id":")" + taza + R"(","gift_qty_milli":1000})");

  // One expected stock change, in thousandths; sold goods are negative.
  struct Moved {
    std::string variant;
    int64_t delta;
  };
  // Amounts are in minor units. Half a unit at 1001 is 500.5 and is charged as 501. A discount of
  // 9999 on a 5000 sale is cut to 5000, so the total stops at 0. Merged payments add up first:
  // 10000 + 2000 against 11600 leaves 400 of change. The expected discount is the order discount
  // alone: the tier, bundle and gift rows expect 0 there, and their saving shows only in the
  // total.
  const struct {
    const char* name;
    std::string body;
    int64_t total, change, discount;
    std::vector<std::string> payments;
    std::vector<std::string> promos;
    std::vector<Moved> moved;
  } kCases[] = {
      {"one item, cash with change",
       cart(refresco, 1000, R"("cash_received_minor":20000)"),
       11600,
       8400,
       0,
       {"cash 20000 null"},
       {},
       {{refresco, -1000}}},
      {"500 thousandths at 1001 by card",
       cart(queso, 500, R"("payments":[{"method":"card","amount_minor":501}])"),
       501,
       0,
       0,
       {"card 501 null"},
       {},
       {{queso, -500}}},
      {"cash and card with a reference",
       cart(galleta, 3000,
            R"("payments":[{"method":"cash","amount_minor":10000},)"
            R"({"method":"card","amount_minor":5000,"reference":" 4411 "}])"),
       15000,
       0,
       0,
       {"cash 10000 null", "card 5000 4411"},
       {},
       {{galleta, -3000}}},
      {"one method twice, merged, the first reference given",
       cart(refresco, 1000,
            R"("payments":[{"method":"cash","amount_minor":10000},)"
            R"({"method":"cash","amount_minor":2000,"reference":"b"}])"),
       11600,
       400,
       0,
       {"cash 12000 b"},
       {},
       {{refresco, -1000}}},
      {"a discount above the subtotal",
       cart(galleta, 1000, R"("discount_minor":9999,"cash_received_minor":0)"),
       0,
       0,
       5000,
       {"cash 0 null"},
       {},
       {{galleta, -1000}}},
      {"a negative discount counts as none",
       cart(galleta, 1000, R"("discount_minor":-300,"cash_received_minor":5000)"),
       5000,
       0,
       0,
       {"cash 5000 null"},
       {},
       {{galleta, -1000}}},
      {"a tier",
       cart(jabon, 3000, R"("cash_received_minor":5000)"),
       4500,
       500,
       0,
       {"cash 5000 null"},
       {"Jabón por mayoreo"},
       {{jabon, -3000}}},
      {"a bundle",
       cart(pan, 3000, R"("cash_received_minor":2500)"),
       2500,
       0,
       0,
       {"cash 2500 null"},
       {"Pan 2x15"},
       {{pan, -3000}}},
      {"a gift",
       cart(cafe, 2000, R"("cash_received_minor":10000)"),
       10000,
       0,
       0,
       {"cash 10000 null"},
       {"Taza de regalo"},
       {{cafe, -2000}, {taza, -1000}}},
  };
  for (const auto& c : kCases) {
    // Refresco and Galleta are sold by several rows and their stock adds up over the test, so each
    // row measures from the level just before its own sale.
    std::vector<int64_t> before;
    for (const Moved& m : c.moved) before.push_back(server_.stock_of(m.variant));
    const json::Value v = server_.sold(c.body);
    EXPECT_EQ(int_of(v, "total_minor"), c.total) << c.name;
    // The text fields must show the same amounts as the fields in minor units, so both are checked
    // against one expected number.
    EXPECT_EQ(text_of(v, "total"), format_money(c.total)) << c.name;
    EXPECT_EQ(int_of(v, "change_minor"), c.change) << c.name;
    EXPECT_EQ(text_of(v, "change"), format_money(c.change)) << c.name;
    EXPECT_EQ(int_of(v, "discount_minor"), c.discount) << c.name;
    EXPECT_EQ(payments(v), c.payments) << c.name;
    EXPECT_EQ(strings(v, "promos"), c.promos) << c.name;
    for (size_t i = 0; i < c.moved.size(); ++i) {
      EXPECT_EQ(server_.stock_of(c.moved[i].variant) - before[i], c.moved[i].delta) << c.name;
    }
  }
  // One closed sale for each of the nine rows above; a row added to the table changes this count.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sale WHERE status = 'closed'"), 9);
}

// Bundles over the same pieces never stack: each piece joins the bundle that sells it
// cheapest, so no sale goes below zero.
TEST_F(SaleRecording, OverlappingBundlesSellAtTheLowestPriceNeverBelowZero) {
  // If every rule's saving were taken off two Pan, 2000 - 500 - 800 - 1500 would give -800. The
  // expected 500 is the price under the cheapest rule alone, and only that rule's name is
  // reported.
  const std::string pan = server_.product("Pan", 1000);
  const std::string bolillo = server_.product("Bolillo", 1000);
  server_.promo("2x15", "bundle", pan, R"({"qty":2,"bundle_price_minor":1500})");
  server_.promo("2x12", "bundle", pan, R"({"qty":2,"bundle_price_minor":1200})");
  server_.promo("2x5", "bundle", pan, R"({"qty":2,"bundle_price_minor":500})");
  server_.promo("B 2x15", "bundle", bolillo, R"({"qty":2,"bundle_price_minor":1500})");
  server_.promo("B 2x12", "bundle", bolillo, R"({"qty":2,"bundle_price_minor":1200})");
  const struct {
    const char* name;
    std::string body;
    int64_t total;
    std::vector<std::string> promos;
  } kCases[] = {
      {"three rules, two pieces", cart(pan, 2000, R"("cash_received_minor":2000)"), 500, {"2x5"}},
      // Two pairs for $5.00, the fifth piece at its price.
      {"three rules, five pieces", cart(pan, 5000, R"("cash_received_minor":2000)"), 2000,
       {"2x5"}},
      {"two rules, two pieces", cart(bolillo, 2000, R"("cash_received_minor":2000)"), 1200,
       {"B 2x12"}},
  };
  for (const auto& c : kCases) {
    const json::Value v = server_.sold(c.body);
    EXPECT_EQ(int_of(v, "total_minor"), c.total) << c.name;
    // Every cart in the table hands over 2000 in cash, so the change follows from the total: 1500,
    // 0 and 800.
    EXPECT_EQ(int_of(v, "change_minor"), 2000 - c.total) << c.name;
    EXPECT_EQ(strings(v, "promos"), c.promos) << c.name;
  }
}

// One receipt with every insertion, line for line, and the answer written in its key order.
TEST_F(SaleRecording, TheReceiptCarriesEveryInsertionInItsPlace) {
  {
    // The inner block ends the guard on the configuration before the sale is posted. Held any
    // longer, it would block a request that needs the same lock while this thread waits for its
    // answer.
    auto config = server_.state().config.lock();
    config->business_name = "Abarrotes Lupita";
    config->branch = "Centro";
    config->address = "Av. Juárez 10";
    config->phone = "555-0101";
    config->rfc = "XAXX010101000";
    config->ticket_footer = "Gracias";
    // The layout adds to the fixed parts of the receipt and replaces none. The "big" entry is
    // expected in capitals and centred after the business lines, the footer entry after the
    // configured footer text.
    config->ticket_layout =
        R"({"header":[{"t":"big","v":"oferta"}],"footer":[{"t":"text","v":"Vuelva pronto"}]})";
  }
  {
    // The customer is inserted straight into storage so that its id is the known text "cli-1". The
    // block gives the connection back before the next request.
    auto db = server_.state().db.lock();
    ASSERT_TRUE(storage::insert_customer(*db, {"cli-1", "Doña Rosa", {}, {}},
                                         api::id_text(api::kTenantId), "h"));
  }
  const std::string pan = server_.product("Pan", 1000);
  server_.promo("Pan 2x15", "bundle", pan, R"({"qty":2,"bundle_price_minor":1500})");

  // Three Pan are one bundle of two at 1500 plus one at 1000, so 2500. The payments of 2000 in
  // cash and 500 by card meet it exactly, which gives the mixed payment heading and no change.
  ClientResponse r =
      server_.sell(cart(pan, 3000,
                        R"("customer_id":"cli-1","payments":[)"
                        R"({"method":"cash","amount_minor":2000},)"
                        R"({"method":"card","amount_minor":500,"reference":"77"}])"));
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value v = json::parse_json(r.body).value();
  const std::string folio = text_of(v, "folio");
  // The item line prints list price, 3 x $10.00, and the bundle's saving of 500 appears further
  // down as Descuento, so Subtotal less Descuento is TOTAL. The tax is the part included in 2500
  // at 16 %: 2500 / 1.16 rounds to 2155, which leaves 345.
  const std::vector<std::string> expected = {
      center_line("Abarrotes Lupita"),
      center_line("Centro"),
      "Av. Juárez 10",
      "Tel: 555-0101",
      "RFC: XAXX010101000",
      center_line("OFERTA"),
      "Folio: " + folio,
      "Fecha: 2023-11-14 22:13:20",
      "Cliente: Doña Rosa",
      "Cajero: Lupita Ruiz",
      separator_line(),
      "Pan",
      line_with_amount("  3 x $10.00", 3000),
      "* Promo: Pan 2x15",
      separator_line(),
      line_with_amount("Subtotal", 3000),
      line_with_amount("Descuento", -500),
      line_with_amount("TOTAL", 2500),
      line_with_amount("IVA incluido", 345),
      separator_line(),
      line_with_amount("Pago (Mixto)", 2500),
      "  Efectivo: $20.00",
      "  Tarjeta (77): $5.00",
      line_with_amount("Cambio", 0),
      separator_line(),
      center_line("Gracias"),
      center_line("Vuelva pronto"),
  };
  EXPECT_EQ(strings(v, "ticket"), expected);

  // Rebuilds the "ticket" array as JSON text from the expected lines. This works without escaping
  // because none of them holds a quote or a backslash; accented letters are expected as they are.
  std::string ticket;
  for (const std::string& line : expected) ticket += (ticket.empty() ? "\"" : ",\"") + line + "\"";
  // The raw body is compared because key order is part of what is tested and a parsed value would
  // not show it. At the top level the keys keep a fixed order of their own, while within a payment
  // they are sorted. Note that discount_minor is 0 although the receipt prints a Descuento of 500:
  // the field leaves out what promotions save.
  EXPECT_EQ(r.body, R"({"sale_id":")" + text_of(v, "sale_id") + R"(","folio":")" + folio +
                        R"(","total":"$25.00","total_minor":2500,"change":"$0.00",)"
                        R"("change_minor":0,"discount_minor":0,"payments":[)"
                        R"({"amount_minor":2000,"method":"cash","reference":null},)"
                        R"({"amount_minor":500,"method":"card","reference":"77"}],)"
                        R"("promos":["Pan 2x15"],"ticket":[)" +
                        ticket + "]}");
  EXPECT_EQ(server_.texts("SELECT customer_id FROM sale"), std::vector<std::string>{"cli-1"});
}

// Components: per-quantity ones move in proportion, per-line ones once per line, the item
// itself not at all; a package moves only itself; an untracked item or component moves
// nothing; with "inventory" off nothing moves and no component is read.
TEST_F(SaleRecording, StockMovesByItemOrByComponent) {
  const std::string a = server_.product("Harina", 100);
  const std::string b = server_.product("Caja de cartón", 100);
  const std::string ghost = server_.product("Etiqueta", 100, R"("track_stock":false)");
  const std::string cake = server_.product("Pastel", 30000);
  // Each component is its id, its quantity in thousandths and whether that quantity counts once
  // per line. Three cakes therefore take 3000 x 500 / 1000 = 1500 of Harina but only 1000 of the
  // box.
  server_.set_components(cake, {{a, 500, false}, {b, 1000, true}, {ghost, 700, false}});
  const std::string kit = server_.product("Kit", 9000, R"("is_package":true)");
  // The package has components on purpose: its sale must leave both untouched and move the package
  // itself by the quantity sold.
  server_.set_components(kit, {{a, 2000, false}, {b, 1000, true}});
  const std::string bolsa = server_.product("Bolsa", 100, R"("track_stock":false)");
  // The recipe would take 5000 of Harina for the five pieces sold below. None of it moves, because
  // the item sold is itself untracked.
  server_.set_components(bolsa, {{a, 1000, false}});
  const std::string tiny = server_.product("Pizca", 100);
  server_.set_components(tiny, {{a, 1, false}});
  // A per-line quantity of 0, which the components route never stores but a row received
  // from another node may hold.
  server_.exec(
      "INSERT INTO product_component (id, tenant_id, hlc, parent_variant_id, "
      "component_variant_id, qty_milli, per_line) VALUES ('pc-0', 't', 'h', '" +
      tiny + "', '" + b + "', 0, 1)");

  const struct {
    const char* name;
    std::string variant;
    int64_t qty;
    int64_t a, b, item;  // stock changes of the two components and of the item itself
  } kCases[] = {
      {"per quantity and per line", cake, 3000, -1500, -1000, 0},
      {"a package moves itself", kit, 2000, 0, 0, -2000},
      {"an untracked item", bolsa, 5000, 0, 0, 0},
      // 999 x 1 / 1000 rounds to nothing; a per-line quantity of 0 moves nothing.
      {"quantities below one thousandth", tiny, 999, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    // Harina and the box are shared by several rows, so all three levels are read before the sale
    // and only the differences are compared.
    const int64_t a0 = server_.stock_of(a), b0 = server_.stock_of(b);
    const int64_t item0 = server_.stock_of(c.variant);
    server_.sold(cart(c.variant, c.qty));
    EXPECT_EQ(server_.stock_of(a) - a0, c.a) << c.name;
    EXPECT_EQ(server_.stock_of(b) - b0, c.b) << c.name;
    EXPECT_EQ(server_.stock_of(c.variant) - item0, c.item) << c.name;
  }
  // An absolute value, since nothing may ever have moved it: at 700 a piece, three cakes would
  // otherwise have left it at -2100.
  EXPECT_EQ(server_.stock_of(ghost), 0);

  // A component quantity that, times the quantity sold, is beyond 64 bits (and so beyond the
  // quantity bound) refuses the sale and leaves nothing of it.
  const std::string huge = server_.product("Tonel", 100);
  // The product is 10^12 x 10^12 = 10^24, while 64 bits end near 9.2 x 10^18; even divided by 1000
  // it would not fit. The cash offered, 10^13, is well above the price of 10^11, so a shortfall
  // cannot be the reason for the refusal.
  server_.set_components(huge, {{b, 1000, true}, {a, 1'000'000'000'000, false}});
  // Taken after the product and its components are stored, because setting them up writes rows too
  // and only the sale's effect is to be measured.
  const std::string before_huge = server_.written();
  ClientResponse r = server_.sell(
      cart(huge, 1'000'000'000'000, R"("cash_received_minor":10000000000000)"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "cantidad fuera de rango");
  EXPECT_EQ(server_.written(), before_huge);

  // A gift rule beyond the quantity bound: 10^12 thousandths per piece, 3 pieces sold. The
  // sale is refused as a cashier's line would be, and nothing of it is written.
  const std::string regalo = server_.product("Regalo sin fin", 100);
  const std::string caja = server_.product("Caja de regalo", 100);
  // Three pieces sold against a rule of one piece bought earn three gifts of 10^12 thousandths.
  // The cart itself is ordinary, so only the gift line can be out of range.
  server_.promo("Regalo enorme", "gift", caja,
                R"({"buy_qty_milli":1000,"gift_variant_id":")" + regalo +
                    R"(","gift_qty_milli":1000000000000})");
  const std::string before_gift = server_.written();
  ClientResponse g = server_.sell(cart(caja, 3000, R"("cash_received_minor":100000)"));
  EXPECT_EQ(g.status, 400);
  EXPECT_EQ(g.body, "cantidad fuera de rango");
  EXPECT_EQ(server_.written(), before_gift);

  // The guard is a temporary that ends with this statement, so the sales that follow find the
  // configuration free.
  server_.state().config.lock()->features = R"({"inventory":false})";
  const std::string before = server_.texts("SELECT COUNT(*) FROM inventory_movement").at(0);
  server_.sold(cart(cake, 3000));
  server_.sold(cart(a, 1000));
  server_.sold(cart(huge, 2000));  // no component is read, so none can refuse it
  EXPECT_EQ(server_.texts("SELECT COUNT(*) FROM inventory_movement").at(0), before);
}

// Sold stock leaves the earliest-expiring lots first, never below zero; what the lots cannot
// cover is dropped.
TEST_F(SaleRecording, SalesConsumeTheEarliestExpiringLotsFirst) {
  // The lots are stored with the latest expiry first, so consumption in order of insertion would
  // give different figures from consumption by expiry.
  const std::string leche = server_.product("Leche", 2500);
  server_.lot(leche, "lot-late", 4000, 2'000'000'000'000);
  server_.lot(leche, "lot-soon", 1500, 1'800'000'000'000);
  server_.lot(leche, "lot-mid", 1000, 1'900'000'000'000);
  // Of the 2000 sold, lot-soon gives all its 1500 and lot-mid the other 500; lot-late is not
  // needed.
  server_.sold(cart(leche, 2000));
  // Each lot is read as "id quantity version stamp" in order of expiry, so the index in the result
  // is the lot's place in the queue.
  auto lots = [&] {
    return server_.texts(
        "SELECT id || ' ' || qty_milli || ' ' || row_version || ' ' || hlc FROM product_lot "
        "ORDER BY expires_ms");
  };
  const std::vector<std::string> after_one = lots();
  // The comparison stops at the first digit of the stamp, which is enough to tell a new stamp from
  // the "h" the lot was stored with. A lot that was drawn on goes from version 1 to 2; the
  // untouched one keeps both its version and its stamp.
  EXPECT_EQ(after_one[0].substr(0, 14), "lot-soon 0 2 0");
  EXPECT_EQ(after_one[1].substr(0, 15), "lot-mid 500 2 0");
  EXPECT_EQ(after_one[2], "lot-late 4000 1 h");
  // The lots hold 500 + 4000 = 4500 against 9000 sold. The sale still goes through, and the 4500
  // they cannot cover is left out of the lots.
  server_.sold(cart(leche, 9000));
  EXPECT_EQ(server_.texts("SELECT group_concat(qty_milli, ' ') FROM product_lot"),
            std::vector<std::string>{"0 0 0"});
}

// The SQL texts of the statements run on the server's connection while `act` runs.
template <typename Act>
std::vector<std::string> statements_during(SaleServer& server, Act act) {
  std::vector<std::string> seen;
  // Only the raw handle is kept: the guard ends with this statement. Were it still held, the sale
  // run by `act` could not get the connection it needs.
  sqlite3* handle = server.state().db.lock()->handle();
  // The hook is called as each statement starts and appends to `seen`, which it receives as its
  // context pointer. sqlite3_sql gives the text with its placeholders, not the bound values, and
  // line_reads depends on that when it looks for "?1".
  sqlite3_trace_v2(
      handle, SQLITE_TRACE_STMT,
      [](unsigned, void* out, void* stmt, void*) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(
            sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
      },
      &seen);
  act();
  // The hook must go before the function returns, because it points at the local list. It also
  // keeps later statements out of the result.
  sqlite3_trace_v2(handle, 0, nullptr, nullptr);
  return seen;
}

// How many of `sql` are a sold line's reads of its lots and of its recipe.
struct LineReads {
  size_t lots = 0;
  size_t recipes = 0;
  // Lets a test compare both counts at once with EXPECT_EQ.
  friend bool operator==(const LineReads&, const LineReads&) = default;
};
// Recognises the two reads by fragments of their SQL, so it is tied to the wording of those
// queries: if one is reworded, its count falls to 0. The test below expects {1, 1} as well as {0,
// 0}, so such a change shows as a failure.
LineReads line_reads(const std::vector<std::string>& sql) {
  LineReads n;
  for (const std::string& s : sql) {
    // Updates of the lots also name product_lot, but only reads are counted.
    if (!s.starts_with("SELECT")) continue;
    // Both fragments are required, so a read of the lots that is not ordered by expiry is left
    // out. Each condition adds 0 or 1.
    n.lots += s.find("FROM product_lot") != std::string::npos &&
              s.find("ORDER BY expires_ms") != std::string::npos;
    n.recipes += s.find("pc.parent_variant_id = ?1") != std::string::npos;
  }
  return n;
}

// Lots and recipes are read for a sold line only where the held figures say there are some.
// What the figures held before a lot or recipe was written must not stand after it: the next
// sale takes from the new lot and moves the new components.
TEST_F(SaleRecording, LotsAndRecipesAreReadOnlyWhereTheHeldFiguresHaveThem) {
  const std::string leche = server_.product("Leche", 2500, R"("initial_stock_milli":9000)");
  const std::string harina = server_.product("Harina", 900, R"("initial_stock_milli":9000)");
  const std::string pan = server_.product("Pan", 1500);
  server_.sold(cart(leche, 1000));  // the figures are read whole once, outside any sale

  // Leche has stock but no lot and no recipe yet, so the sale should need neither read.
  auto plain = statements_during(server_, [&] { server_.sold(cart(leche, 1000)); });
  EXPECT_EQ(line_reads(plain), (LineReads{0, 0}));

  // A restock with an expiry date creates a lot of 2000, after the figures were already held; the
  // recipe written next does the same for Pan.
  server_.ok_json("POST", "/api/inventory/adjust",
                  R"({"variant_id":")" + leche +
                      R"(","delta_milli":2000,"reason":"restock","expires_ms":1900000000000})");
  server_.set_components(pan, {{harina, 250, false}});
  // Both items go in one sale, so the counts show that each line causes only the read it needs,
  // not one of each kind.
  const auto with = statements_during(server_, [&] {
    server_.sold(R"({"items":[{"variant_id":")" + leche + R"(","qty":1},{"variant_id":")" + pan +
                 R"(","qty":2}],"cash_received_minor":100000})");
  });
  EXPECT_EQ(line_reads(with), (LineReads{1, 1}));  // Leche's lots, Pan's recipe
  // One Leche takes 1000 of the lot's 2000. Below, two Pan at 250 each take 500 of Harina's 9000,
  // leaving 8500; the initial stock is itself a movement, so the sum starts from it.
  EXPECT_EQ(server_.texts("SELECT qty_milli FROM product_lot"), std::vector<std::string>{"1000"});
  EXPECT_EQ(server_.texts("SELECT SUM(delta) FROM inventory_movement WHERE product_id = (SELECT "
                          "product_id FROM catalog_item WHERE id = '" + harina + "')"),
            std::vector<std::string>{"8500"});
}

// Every refusal in its place in the order of checks: each request fails more than one check and
// the first answers; none writes anything.
TEST_F(SaleRecording, RefusalsComeInOrderAndWriteNothing) {
  const std::string item = server_.product("Refresco", 11600);
  // Well formed as an id but naming no product. Its capitals matter: the refusal must quote the id
  // as it was sent.
  const std::string ghost = "00000000-0000-7000-8000-00000000BEEF";
  const std::string one = R"({"variant_id":")" + item + R"(","qty":1})";
  auto with_items = [](const std::string& items, const std::string& rest) {
    return R"({"items":[)" + items + "]" + (rest.empty() ? "" : "," + rest) + "}";
  };
  // Amounts sit right at their limits. 9223372036854776 units x 1000 passes the largest signed
  // 64-bit value by 193, and one unit less would fit. Card plus transfer is 11601 against a total
  // of 11600, and the short payments come to 11599. An empty payments list is not a payment, so
  // cash_received_minor is what counts there. The first row's body is not JSON, yet the missing
  // session answers first.
  const struct {
    const char* name;
    std::string body;
    std::string_view token;
    int status;
    std::string text;
  } kCases[] = {
      {"no session", "no es JSON", "", 401, "sesión requerida"},
      {"no items field", "{}", SaleServer::kCashier, 422,
       "Failed to deserialize the JSON body into the target type: missing field `items` at line "
       "1 column 2"},
      {"an empty cart, whatever the payments",
       with_items("", R"("payments":[{"method":"x","amount_minor":0}])"), SaleServer::kCashier, 400,
       "carrito vacío"},
      {"an id that is no id, before an unknown one",
       with_items(R"({"variant_id":"x"},{"variant_id":")" + ghost + R"("})", ""),
       SaleServer::kCashier, 400, "variant_id inválido"},
      {"an unknown id, as sent",
       with_items(R"({"variant_id":")" + ghost + R"("},{"variant_id":"x"})", ""),
       SaleServer::kCashier, 404, "producto " + ghost + " no existe"},
      {"zero thousandths win over units",
       with_items(R"({"variant_id":")" + item + R"(","qty":2,"qty_milli":0})", ""),
       SaleServer::kCashier, 400, "cantidad inválida"},
      {"no quantity", with_items(R"({"variant_id":")" + item + R"("})", ""), SaleServer::kCashier,
       400, "cantidad inválida"},
      {"negative units", with_items(R"({"variant_id":")" + item + R"(","qty":-1})", ""),
       SaleServer::kCashier, 400, "cantidad inválida"},
      {"units beyond 64 bits as thousandths",
       with_items(R"({"variant_id":")" + item + R"(","qty":9223372036854776})", ""),
       SaleServer::kCashier, 400, "cantidad fuera de rango"},
      {"an unknown method, case counts, before its amount",
       with_items(one, R"("payments":[{"method":"Cash","amount_minor":0}])"), SaleServer::kCashier,
       400, "método de pago desconocido: Cash"},
      {"an amount below one, before a later unknown method",
       with_items(one, R"("payments":[{"method":"cash","amount_minor":0},{"method":"x",)"
                       R"("amount_minor":1}])"),
       SaleServer::kCashier, 400, "monto de pago inválido"},
      {"an amount beyond the money bound",
       with_items(one, R"("payments":[{"method":"cash","amount_minor":9223372036854775807},)"
                       R"({"method":"cash","amount_minor":1}])"),
       SaleServer::kCashier, 400, "monto fuera de rango"},
      {"card and transfer above the total, before the shortfall",
       with_items(one, R"("payments":[{"method":"card","amount_minor":11000},)"
                       R"({"method":"transfer","amount_minor":601}])"),
       SaleServer::kCashier, 400,
       "los pagos con tarjeta/transferencia no pueden exceder el total (el cambio solo puede "
       "darse en efectivo)"},
      {"payments short of the total",
       with_items(one, R"("payments":[{"method":"cash","amount_minor":100},)"
                       R"({"method":"other","amount_minor":11499}])"),
       SaleServer::kCashier, 400, "los pagos no cubren el total"},
      {"cash received short of the total",
       with_items(one, R"("cash_received_minor":11599,"payments":[])"), SaleServer::kCashier, 400,
       "los pagos no cubren el total"},
      {"no payment at all", with_items(one, ""), SaleServer::kCashier, 400,
       "los pagos no cubren el total"},
  };
  const std::string before = server_.written();
  for (const auto& c : kCases) {
    ClientResponse r = server_.sell(c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.text) << c.name;
  }
  // One snapshot around the whole table is enough: a row written by any of the refusals would make
  // it differ.
  EXPECT_EQ(server_.written(), before);

  // The limit itself is accepted: a card payment of exactly the total.
  EXPECT_EQ(int_of(server_.sold(
                       with_items(one, R"("payments":[{"method":"card","amount_minor":11600}])")),
                   "change_minor"),
            0);
}

// Item forms: an upper-case id sells, a discontinued item sells, and the same item twice stays
// two lines with two movements and two receipt entries.
TEST_F(SaleRecording, ItemsAreFoundByIdWhateverTheirTextOrState) {
  const std::string item = server_.product("Chicle", 500);
  // An ASSERT, because the sale below shows something about discontinued items only if this call
  // succeeded.
  ASSERT_EQ(
      server_.call("POST", "/api/products/" + item + "/discontinue", R"({"discontinued":true})")
          .status,
      200);
  std::string upper = item;
  // The cast to unsigned char is what std::toupper requires: a negative char would be undefined
  // behaviour.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The first line counts units and the second thousandths: 2 pieces and 1000 thousandths make 3
  // pieces at 500, so 1500.
  const json::Value v =
      server_.sold(R"({"items":[{"variant_id":")" + upper + R"(","qty":2},{"variant_id":")" + item +
                   R"(","qty_milli":1000}],"cash_received_minor":1500})");
  EXPECT_EQ(int_of(v, "total_minor"), 1500);
  const std::string sale = text_of(v, "sale_id");
  // The first line was sent in capitals but must be stored with the catalogue's own text, so that
  // it joins with the item's other rows. Sorting by rowid gives the order of insertion.
  EXPECT_EQ(server_.texts("SELECT variant_id || ' ' || qty FROM sale_line WHERE sale_id = '" +
                          sale + "' ORDER BY rowid"),
            (std::vector<std::string>{item + " 2000", item + " 1000"}));
  EXPECT_EQ(server_.texts("SELECT delta FROM inventory_movement ORDER BY rowid"),
            (std::vector<std::string>{"-2000", "-1000"}));
  const std::vector<std::string> ticket = strings(v, "ticket");
  EXPECT_EQ(std::count(ticket.begin(), ticket.end(), "Chicle"), 2);
}

// The ids: one base for the whole sale (the folio's number), the settlement's ids first, then
// two per movement; stamps counting up within the millisecond, one per lot consumption too;
// the user, register and shift as stored, with their fallbacks.
TEST_F(SaleRecording, OneIdBaseAndOneClockForTheWholeSale) {
  const std::string a = server_.product("Arroz", 2000);
  const std::string b = server_.product("Frijol", 3000);
  // Only Arroz gets a lot, so exactly one extra stamp falls between the two movements and its
  // place in the count can be seen.
  server_.lot(a, "lot-a", 5000, 1'900'000'000'000);
  const json::Value v =
      server_.sold(R"({"items":[{"variant_id":")" + a + R"(","qty":1},{"variant_id":")" + b +
                   R"(","qty":1}],"cash_received_minor":5000})");
  const std::string sale = text_of(v, "sale_id");
  const std::string folio = text_of(v, "folio");
  ASSERT_EQ(folio.substr(0, 2), "A-");
  // The number after "A-" is the id base in decimal. Building an id from it and comparing the
  // first 13 characters, which are 12 hexadecimal digits and a dash, checks the 48 bits that all
  // of the sale's ids share.
  const api::RecordId base_id = api::build_id(std::stoull(folio.substr(2)), {});
  // The sale's first 48 bits are the folio's number.
  EXPECT_EQ(sale.substr(0, 13), api::id_text(base_id).substr(0, 13));
  // The low 40 bits of the sequence: bytes 9 to 13.
  auto seq = [](const std::string& id) {
    // In the 36-character text, positions 21 and 22 end the fourth group and 24 to 31 begin the
    // last one: ten hexadecimal digits. The final four digits are not part of the sequence and are
    // skipped.
    return std::stoull(id.substr(21, 2) + id.substr(24, 8), nullptr, 16);
  };
  EXPECT_EQ(seq(sale), 1u);
  // The rows come as the sale, two lines, the payment and two movements. The ordered parts are
  // wrapped in a SELECT of their own because SQLite takes no ORDER BY inside an arm of a UNION.
  const std::vector<std::string> rows = server_.texts(
      "SELECT id || ' ' || hlc FROM sale UNION ALL SELECT * FROM (SELECT id || ' ' || hlc FROM "
      "sale_line ORDER BY rowid) UNION ALL SELECT id || ' ' || hlc FROM payment UNION ALL "
      "SELECT * FROM (SELECT id || ' ' || hlc FROM inventory_movement ORDER BY rowid)");
  const std::string t = "0000018bcfe56800-";
  // Stops the test here if a row is missing or extra, since the loop below indexes the expected
  // table by row.
  ASSERT_EQ(rows.size(), 6u);
  // The second movement is 7 and not 6, because the first one uses ids 5 and 6. Its stamp is 0008,
  // since the lot update took 0007. The stamps go on from whatever the setup used: the sale is
  // 0002 here after two products, and 0001 in the replication test after one.
  const struct {
    uint64_t seq;
    const char* counter;
  } kExpected[] = {{1, "0002"}, {2, "0003"}, {3, "0004"}, {4, "0005"}, {5, "0006"}, {7, "0008"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    // Each row is a 36-character id, a space and the stamp, so the stamp begins at position 37.
    EXPECT_EQ(seq(rows[i].substr(0, 36)), kExpected[i].seq) << rows[i];
    EXPECT_EQ(rows[i].substr(0, 13), sale.substr(0, 13)) << rows[i];
    EXPECT_EQ(rows[i].substr(37), t + kExpected[i].counter) << rows[i];
  }
  // Arroz's lots took the stamp between its movement and Frijol's.
  EXPECT_EQ(server_.texts("SELECT hlc FROM product_lot"), std::vector<std::string>{t + "0007"});
  // No shift is open yet and the request names none, so the fallback shift id is stored. The
  // idempotency key expected is the sale's own id.
  EXPECT_EQ(server_.texts("SELECT register_id || ' ' || shift_id || ' ' || user_id || ' ' || "
                          "tenant_id || ' ' || location_id || ' ' || created_ms || ' ' || "
                          "idempotency_key FROM sale"),
            std::vector<std::string>{
                server_.state().node_id + " " + api::id_text(api::kNoShiftId) + " " +
                std::string(SaleServer::kCashierId) + " " + api::id_text(api::kTenantId) + " " +
                api::id_text(api::kDefaultStoreId) + " 1700000000000 " + sale});

  // An open shift is the sale's; a user id that is no id takes the fallback.
  const api::RecordId shift = api::fixed_id(77, 0x77);
  // The open shift is put straight into the application's state, so its id is known and no opening
  // of a shift adds rows or stamps.
  server_.app().shifts->open_shift.replace(shifts::OpenShift{"u", shift, 0, 0});
  const json::Value w = server_.sold(cart(a, 1000), SaleServer::kCajero);
  EXPECT_EQ(server_.texts("SELECT shift_id || ' ' || user_id FROM sale WHERE id = '" +
                          text_of(w, "sale_id") + "'"),
            std::vector<std::string>{api::id_text(shift) + " " + api::id_text(api::kNoUserId)});
  // The clock has not moved since the first sale, yet the second must have a folio of its own.
  EXPECT_NE(text_of(w, "folio"), folio);
}

// The change records of one sale: one "movement" per movement and one "sale" whose payload is
// the stored sale whole, compact, keys in byte order.
TEST_F(SaleRecording, TheSaleIsReplicatedAsOneRecordOfItsRows) {
  const std::string item = server_.product("Pan", 1000);
  // An empty customer id and a reference of blanks must both end up as null. The cart costs 1500
  // and is paid with 2000, and the stored payment is expected to be the 2000 handed over, not the
  // amount less change.
  const json::Value v = server_.sold(cart(item, 1500,
                                          R"("customer_id":"","payments":[{"method":"cash",)"
                                          R"("amount_minor":2000,"reference":"  "}])"));
  const std::string sale = text_of(v, "sale_id");
  // Creating the product leaves a change record too, so it is filtered out. In order of sequence,
  // the movement comes before the sale.
  EXPECT_EQ(server_.texts("SELECT entity FROM change_log WHERE entity <> 'product' ORDER BY seq"),
            (std::vector<std::string>{"movement", "sale"}));
  // The line and payment ids, like the product's sku, are read back from the database and placed
  // in the expected text. The cart has one line and one payment, so the first row is the only one.
  const std::string line_id = server_.texts("SELECT id FROM sale_line")[0];
  const std::string pay_id = server_.texts("SELECT id FROM payment")[0];
  const std::string tenant = api::id_text(api::kTenantId);
  const std::string node = server_.state().node_id;
  // The record's operation id and entity id are both the sale's id, and its stamp is the sale's
  // own. Lines and payments are nested in the payload with their own stamps, 0002 and 0003. The
  // whole text is compared, so a new, missing or reordered key fails.
  EXPECT_EQ(
      server_.texts("SELECT op_id || ' ' || entity_id || ' ' || node_id || ' ' || tenant_id "
                    "|| ' ' || op || ' ' || hlc || ' ' || schema_version || ' ' || payload "
                    "FROM change_log WHERE entity = 'sale'"),
      std::vector<std::string>{
          sale + " " + sale + " " + node + " " + tenant + " upsert 0000018bcfe56800-0001 1 " +
          R"({"created_ms":1700000000000,"customer_id":null,"hlc":"0000018bcfe56800-0001",)"
          R"("id":")" +
          sale + R"(","idempotency_key":")" + sale +
          R"(","lines":[{)"
          R"("hlc":"0000018bcfe56800-0002","id":")" +
          line_id + R"(","line_total":1500,"name_snapshot":"Pan","qty_milli":1500,"sale_id":")" +
          sale + R"(","sku_snapshot":")" + server_.texts("SELECT sku FROM catalog_item")[0] +
          R"(","tenant_id":")" + tenant + R"(","unit_price":1000,"variant_id":")" + item +
          R"("}],"location_id":")" + api::id_text(api::kDefaultStoreId) +
          R"(","payments":[{"amount":2000,"hlc":"0000018bcfe56800-0003","id":")" + pay_id +
          R"(","idempotency_key":")" + pay_id +
          R"(","method":"cash","reference":null,)"
          R"("sale_id":")" +
          sale + R"(","tenant_id":")" + tenant + R"("}],"register_id":")" + node +
          R"(","shift_id":")" + api::id_text(api::kNoShiftId) +
          R"(","status":"closed","tenant_id":")" + tenant + R"(","total":1500,"user_id":")" +
          std::string(SaleServer::kCashierId) + R"("})"});
  // IFNULL turns a stored null into a word, which tells it apart from an empty text stored as
  // given.
  EXPECT_EQ(server_.texts("SELECT IFNULL(customer_id, 'NULL') FROM sale"),
            std::vector<std::string>{"NULL"});
}

// A customer id is stored as given: one that names nobody leaves the receipt without a
// customer line.
TEST_F(SaleRecording, AnUnknownCustomerIsStoredAsGiven) {
  const std::string item = server_.product("Pan", 1000);
  const json::Value v =
      server_.sold(cart(item, 1000, R"("customer_id":"nadie","cash_received_minor":1000)"));
  EXPECT_EQ(server_.texts("SELECT customer_id FROM sale"), std::vector<std::string>{"nadie"});
  // Searching backwards from position 0 can only match at the very start, so the result is 0
  // exactly when the line begins with "Cliente:".
  for (const std::string& line : strings(v, "ticket")) EXPECT_NE(line.rfind("Cliente:", 0), 0u);
}

// A storage failure anywhere in the write phase answers 500 with the storage text and leaves
// nothing of the sale: no movement, outbox row or change record, no lot change, no sale, line or
// payment. Failures whose result the sale drops (a lot update, the sale's change record) leave
// the sale standing, unless the engine rolled the whole transaction back.
TEST_F(SaleRecording, AFailureInTheWritePhaseLeavesNothing) {
  const std::string a = server_.product("Arroz", 2000);
  const std::string b = server_.product("Frijol", 3000);
  const std::string c = server_.product("Lenteja", 4000);
  server_.lot(a, "lot-a", 5000, 1'900'000'000'000);
  // Three lines and two payments give the write phase steps to fail in the middle of. The
  // payments, 5000 + 4000, match the total of 2000 + 3000 + 4000 exactly.
  const std::string body = R"({"items":[{"variant_id":")" + a + R"(","qty":1},{"variant_id":")" +
                           b + R"(","qty":1},{"variant_id":")" + c +
                           R"(","qty":1}],"payments":[{"method":"cash","amount_minor":5000},)"
                           R"({"method":"card","amount_minor":4000}]})";
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the server
  // can drop the failure and go on. RAISE(ROLLBACK) ends the transaction itself, so even a failure
  // that is normally dropped must answer 500. The rows answering 200 stay last: they leave
  // movements behind, and the trigger for the third movement counts the rows in the table, so
  // after them it would fire on the first one.
  const struct {
    const char* name;
    std::string trigger;
    int status;  // 200: the failure is dropped
  } kCases[] = {
      {"the sale's insert", "BEFORE INSERT ON sale BEGIN SELECT RAISE(ABORT, 'falla'); END", 500},
      {"the third movement",
       "BEFORE INSERT ON inventory_movement WHEN (SELECT COUNT(*) FROM inventory_movement) >= 2 "
       "BEGIN SELECT RAISE(ABORT, 'falla'); END",
       500},
      {"an outbox row",
       "BEFORE INSERT ON outbox WHEN (SELECT COUNT(*) FROM outbox) >= 2 BEGIN SELECT "
       "RAISE(ABORT, 'falla'); END",
       500},
      {"the second payment",
       "BEFORE INSERT ON payment WHEN NEW.method = 'card' BEGIN SELECT RAISE(ABORT, 'falla'); END",
       500},
      {"the last line",
       "BEFORE INSERT ON sale_line WHEN NEW.qty = 1000 AND NEW.unit_price = 4000 "
       "BEGIN SELECT RAISE(ABORT, 'falla'); END",
       500},
      {"the sale's change record rolling everything back",
       "BEFORE INSERT ON change_log WHEN NEW.entity = 'sale' BEGIN SELECT RAISE(ROLLBACK, "
       "'falla'); END",
       500},
      {"a movement's change record rolling everything back",
       "BEFORE INSERT ON change_log WHEN NEW.entity = 'movement' BEGIN SELECT RAISE(ROLLBACK, "
       "'falla'); END",
       500},
      {"the sale's change record, dropped",
       "BEFORE INSERT ON change_log WHEN NEW.entity = 'sale' BEGIN SELECT RAISE(ABORT, 'falla'); "
       "END",
       200},
      {"a lot update, dropped",
       "BEFORE UPDATE ON product_lot BEGIN SELECT RAISE(ABORT, 'falla'); END", 200},
  };
  for (const auto& k : kCases) {
    // Every row reuses the same trigger name, so the trigger has to be dropped before the next one
    // can be created.
    server_.exec("CREATE TRIGGER injected " + k.trigger);
    const std::string before = server_.written();
    const std::vector<std::string> lots = server_.texts("SELECT qty_milli || hlc FROM product_lot");
    ClientResponse r = server_.sell(body);
    // Dropped before the checks, which use EXPECT and so let the loop go on to the next row
    // whatever they find.
    server_.exec("DROP TRIGGER injected");
    EXPECT_EQ(r.status, k.status) << k.name << ": " << r.body;
    if (k.status == 500) {
      // The answer must carry the text raised by the trigger, which shows that the injected
      // failure was the one reported.
      EXPECT_NE(r.body.find("falla"), std::string::npos) << k.name << ": " << r.body;
      EXPECT_EQ(server_.written(), before) << k.name;
      EXPECT_EQ(server_.texts("SELECT qty_milli || hlc FROM product_lot"), lots) << k.name;
    }
  }
  // What was dropped stands: two sales, each with its three movements, and one sale record.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM sale"), 2);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM inventory_movement"), 6);
  // The row that drops the sale's change record leaves a sale without one; the row that drops the
  // lot update still writes its own.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE entity = 'sale'"), 1);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log WHERE entity = 'movement'"), 6);
  // Nothing stays stuck: the same sale goes through.
  EXPECT_EQ(server_.sell(body).status, 200);
}

// Reads the sale depends on answer 500 and write nothing when they fail; the promotion rules
// are the exception: without them the sale goes on at list prices.
TEST_F(SaleRecording, FailedReadsRefuseTheSaleExceptThePromotionRules) {
  const std::string pan = server_.product("Pan", 1000);
  server_.promo("Pan 2x15", "bundle", pan, R"({"qty":2,"bundle_price_minor":1500})");
  // The customer row names a customer because the sale has to look one up for the table to matter.
  // The totals of the rows answering 500 are not used.
  const struct {
    const char* name;
    const char* table;
    std::string body;
    int status;
    int64_t total;
  } kCases[] = {
      {"the components", "product_component", cart(pan, 2000), 500, 0},
      {"the customer", "customer",
       cart(pan, 2000, R"("customer_id":"c","cash_received_minor":9000)"), 500, 0},
      {"the promotion rules", "promo_rule", cart(pan, 2000), 200, 2000},
  };
  for (const auto& c : kCases) {
    const std::string table = c.table;
    // Renaming the table makes every statement that names it fail with "no such table", a real
    // storage error that can be undone.
    server_.exec("ALTER TABLE " + table + " RENAME TO gone");
    const std::string before = server_.written();
    ClientResponse r = server_.sell(c.body);
    // The table gets its name back before anything is checked, so a failed expectation cannot
    // spoil the next row.
    server_.exec("ALTER TABLE gone RENAME TO " + table);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 500) {
      EXPECT_NE(r.body.find("no such table: " + table), std::string::npos)
          << c.name << ": " << r.body;
      EXPECT_EQ(server_.written(), before) << c.name;
    } else {
      const json::Value v = json::parse_json(r.body).value();
      // Two Pan cost 2000 at list price; the bundle would have made it 1500.
      EXPECT_EQ(int_of(v, "total_minor"), c.total) << c.name;
      EXPECT_EQ(strings(v, "promos"), std::vector<std::string>{}) << c.name;
    }
  }
  // Once the table is back the bundle applies again, so the failed read was not remembered as an
  // empty set of rules.
  EXPECT_EQ(strings(server_.sold(cart(pan, 2000)), "promos"), std::vector<std::string>{"Pan 2x15"});
}

}  // namespace
}  // namespace zelmor::sales
