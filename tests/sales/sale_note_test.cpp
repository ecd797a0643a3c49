#include "sales/sale_note.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sale_server.h"
#include "sales/receipt.h"

namespace zelmor::sales {
namespace {

using testing::cart;
using testing::ClientResponse;
using testing::SaleServer;
using testing::text_of;

constexpr uint64_t kNow = testing::kSaleNow;

TEST(NoteFolio, TakesTheFifthToTwelfthLetterOrDigitInUpperCase) {
  const struct {
    std::string_view id;
    std::string_view folio;
  } kCases[] = {
      {"0190f3a2-5b7c-7000-8000-000000000000", "F3A25B7C"},
      {"abc123", "23"},
      {"abcd", ""},
      {"", ""},
      {"a-b_c.d!e f·gñhij9-k", "EFGHIJ9K"},
      {"{0190F3A2-5B7C-7000-8000-000000000000}", "F3A25B7C"},
  };
  for (const auto& c : kCases) EXPECT_EQ(legacy_note_folio(c.id), c.folio) << c.id;
}

// The mend: the note names the receipt's folio, "A-" and the id base in decimal, for any text
// that reads as a record id; other texts keep the older folio.
TEST(NoteFolio, IsTheReceiptsFolio) {
  const struct {
    std::string_view id;
    std::string_view folio;
  } kCases[] = {
      {"0190f3a2-5b7c-7000-8000-000000000000", "A-1722074422140"},
      {"{0190F3A2-5B7C-7000-8000-000000000000}", "A-1722074422140"},
      {"018bcfe5-6800-7000-8000-000000000000", "A-1700000000000"},
      {"abc123", "23"},
  };
  for (const auto& c : kCases) EXPECT_EQ(note_folio(c.id), c.folio) << c.id;
}

TEST(NoteSplit, LineByLineAsTheSaleWasSettled) {
  using Lines = std::vector<storage::ReceiptLineRow>;
  const struct {
    const char* what;
    Lines lines;
    int64_t total;
    NoteSplit split;
  } kCases[] = {
      {"one line", {{"a", 1000, 11600, 11600}}, 11600, {10000, 1600, 0}},
      // A sale recorded with its order discount spread: the lines add up to the total.
      {"the order discount in the lines", {{"a", 1000, 11600, 10000}}, 10000, {8621, 1379, 1600}},
      // Recorded before the spread: the 1600 the lines hold beyond the total is spread now.
      {"the order discount beside the lines",
       {{"a", 1000, 11600, 11600}},
       10000,
       {8621, 1379, 1600}},
      // 450 over 3 and 7447: 0 and 449, the last unit to the larger line; each line rounds
      // on its own (2.59 -> 3, 6031.9 -> 6032).
      {"two lines, an older order discount",
       {{"a", 1000, 3, 3}, {"b", 1000, 7447, 7447}},
       7000,
       {6035, 965, 450}},
      // A promotion's line discount: the line holds it, the note shows it.
      {"a line discount", {{"a", 3000, 1000, 2500}}, 2500, {2155, 345, 500}},
      {"no line read", {}, 100, {86, 14, 0}},
      {"nothing", {}, 0, {0, 0, 0}},
  };
  for (const auto& c : kCases) {
    const NoteSplit got = note_split(c.lines, c.total);
    EXPECT_EQ(got, c.split) << c.what;
    EXPECT_EQ(got.subtotal_minor + got.tax_minor, c.total) << c.what;
  }
}

using SaleNote = testing::SaleServerTest;

// The note of a recorded sale, key for key: the business block (absent texts null), the
// customer, the lines and payments as stored, and the stored total split at 16 %.
TEST_F(SaleNote, ARecordedSaleAnswersItsNote) {
  {
    auto config = server_.state().config.lock();
    config->business_name = "Abarrotes Lupita";
    config->branch = "Centro";
    config->address.reset();
    config->phone = "555-0101";
    config->rfc.reset();
  }
  const std::string cliente =
      text_of(server_.ok_json("POST", "/api/customers", R"({"name":"Doña Rosa"})"), "id");
  const std::string refresco = server_.product("Refresco", 11600);
  const json::Value sold =
      server_.sold(cart(refresco, 1000,
                        R"("customer_id":")" + cliente +
                            R"(","payments":[{"method":"cash","amount_minor":10000},)"
                            R"({"method":"card","amount_minor":1600,"reference":"77"}])"));
  const std::string id = text_of(sold, "sale_id");

  ClientResponse r =
      server_.call("GET", "/api/sales/" + id + "/note", std::nullopt, SaleServer::kCajero);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"({"business":{"address":null,"branch":"Centro","name":"Abarrotes Lupita",)"
            R"("phone":"555-0101","rfc":null},"created_ms":)" +
                std::to_string(kNow) + R"(,"customer":"Doña Rosa","discount_minor":0,"folio":")" +
                text_of(sold, "folio") +
                R"(","lines":[{"line_total_minor":11600,"name":"Refresco","qty_milli":1000,)"
                R"("unit_price_minor":11600}],"payments":[)"
                R"({"amount_minor":10000,"method":"cash","reference":null},)"
                R"({"amount_minor":1600,"method":"card","reference":"77"}],"return_notice":null,)"
                R"("sale_id":")" +
                id + R"(","subtotal_minor":10000,"tax_minor":1600,"total_minor":11600})");
  EXPECT_EQ(note_folio(id), text_of(sold, "folio"));
}

// The receipt in the sale's answer and the note show one split: the sale's, line by line, the
// order discount spread over the lines first.
TEST_F(SaleNote, TheNoteShowsTheReceiptsSubtotalAndTax) {
  const std::string a = server_.product("Chicle", 3);
  const std::string b = server_.product("Vino", 7447);
  const json::Value sold = server_.sold(
      R"({"items":[{"variant_id":")" + a + R"(","qty":1},{"variant_id":")" + b +
      R"(","qty":1}],"discount_minor":450,"cash_received_minor":7000})");
  ASSERT_EQ(testing::int_of(sold, "total_minor"), 7000);
  std::vector<std::string> ticket;
  for (const json::Value& line : sold.find("ticket")->as_array()) ticket.push_back(line.as_string());
  for (const std::string& want :
       {line_with_amount("Subtotal", 7450), line_with_amount("Descuento", -450),
        line_with_amount("TOTAL", 7000), line_with_amount("IVA incluido", 965)}) {
    EXPECT_NE(std::find(ticket.begin(), ticket.end(), want), ticket.end()) << want;
  }
  const json::Value note =
      server_.ok_json("GET", "/api/sales/" + testing::text_of(sold, "sale_id") + "/note");
  EXPECT_EQ(testing::int_of(note, "subtotal_minor"), 6035);
  EXPECT_EQ(testing::int_of(note, "tax_minor"), 965);
  EXPECT_EQ(testing::int_of(note, "total_minor"), 7000);
  EXPECT_EQ(testing::int_of(note, "discount_minor"), 450);
}

// A money text of the receipt ("$1,234.56", "-$0.50") in minor units.
int64_t minor_of(std::string text) {
  const bool negative = text.starts_with("-");
  int64_t v = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// The amount at the end of the first receipt line that starts with `label`; none without one.
std::optional<int64_t> receipt_amount(const std::vector<std::string>& ticket,
                                      std::string_view label) {
  for (const std::string& line : ticket) {
    if (line.starts_with(label)) return minor_of(line.substr(line.rfind(' ') + 1));
  }
  return std::nullopt;
}

// The mend: over carts with tiers, bundles, gifts, weights and order discounts, every document
// of a sale adds up. The receipt: its item lines give Subtotal, less Descuento they give TOTAL,
// and "IVA incluido" is the tax TOTAL includes. The sale's lines, its change record and the
// note charge the total, and the note's subtotal + tax is it, with the receipt's tax,
// discount and folio.
TEST_F(SaleNote, EveryDocumentOfASaleAddsUp) {
  const std::string jabon = server_.product("Jabón", 1200);
  const std::string galleta = server_.product("Galleta", 400);
  const std::string suelto = server_.product("Frijol", 3000, R"("sold_by":"weight")");
  const std::string refresco = server_.product("Refresco", 1850);
  const std::string vaso = server_.product("Vaso", 2500);
  server_.promo("Jabón mayoreo", "tier", jabon,
                R"({"tiers":[{"min_qty_milli":3000,"unit_price_minor":1000}]})");
  server_.promo("Frijol mayoreo", "tier", suelto,
                R"({"tiers":[{"min_qty_milli":1000,"unit_price_minor":2700}]})");
  server_.promo("3 galletas", "bundle", galleta, R"({"qty":3,"bundle_price_minor":1000})");
  server_.promo(
      "Vaso de regalo", "gift", refresco,
      R"({"buy_qty_milli":2000,"gift_variant_id":")" + vaso + R"(","gift_qty_milli":1000})");
  const struct {
    const char* what;
    std::vector<std::pair<std::string, int64_t>> items;
    int64_t discount;
  } kCases[] = {
      {"$116 less $16", {{server_.product("Refresco grande", 11600), 1000}}, 1600},
      {"tiers and a bundle", {{jabon, 5000}, {galleta, 4000}}, 150},
      {"a bundle and a weight", {{galleta, 7000}, {suelto, 1333}}, 999},
      {"a gift and a tier", {{refresco, 4000}, {jabon, 3000}}, 0},
      {"everything, a discount beyond the total",
       {{jabon, 3000}, {galleta, 3000}, {suelto, 500}, {refresco, 2000}},
       500000},
      {"a single weighed line", {{suelto, 777}}, 1},
  };
  for (const auto& c : kCases) {
    std::string items;
    for (const auto& [variant, qty] : c.items) {
      items += (items.empty() ? "" : ",") + std::string(R"({"variant_id":")") + variant +
               R"(","qty_milli":)" + std::to_string(qty) + "}";
    }
    const json::Value sold =
        server_.sold(R"({"items":[)" + items + R"(],"discount_minor":)" +
                     std::to_string(c.discount) + R"(,"cash_received_minor":10000000})");
    const int64_t total = testing::int_of(sold, "total_minor");
    const std::string id = text_of(sold, "sale_id");
    std::vector<std::string> ticket;
    for (const json::Value& l : sold.find("ticket")->as_array()) ticket.push_back(l.as_string());

    int64_t printed = 0;
    for (const std::string& l : ticket) {
      if (l.starts_with("  ") && l.find(" x $") != std::string::npos) {
        printed += minor_of(l.substr(l.rfind(' ') + 1));
      }
    }
    const int64_t subtotal = receipt_amount(ticket, "Subtotal").value_or(-1);
    const int64_t discount = -receipt_amount(ticket, "Descuento").value_or(0);
    EXPECT_EQ(printed, subtotal) << c.what;
    EXPECT_EQ(subtotal - discount, total) << c.what;
    EXPECT_EQ(receipt_amount(ticket, "TOTAL"), total) << c.what;

    const json::Value note = server_.ok_json("GET", "/api/sales/" + id + "/note");
    const int64_t tax = testing::int_of(note, "tax_minor");
    EXPECT_EQ(testing::int_of(note, "subtotal_minor") + tax, total) << c.what;
    EXPECT_EQ(testing::int_of(note, "total_minor"), total) << c.what;
    EXPECT_EQ(receipt_amount(ticket, "IVA incluido"), tax) << c.what;
    EXPECT_EQ(testing::int_of(note, "discount_minor"), discount) << c.what;
    // The note adds up as printed: its lines at quantity x unit price, less Descuento.
    int64_t noted = 0;
    for (const json::Value& l : note.find("lines")->as_array()) {
      noted += testing::int_of(l, "line_total_minor");
    }
    EXPECT_EQ(noted, printed) << c.what;
    EXPECT_EQ(noted - testing::int_of(note, "discount_minor"), total) << c.what;
    EXPECT_EQ(text_of(note, "folio"), text_of(sold, "folio")) << c.what;
    EXPECT_EQ(server_.texts("SELECT SUM(line_total) FROM sale_line WHERE sale_id = '" + id + "'"),
              std::vector<std::string>{std::to_string(total)})
        << c.what;
    EXPECT_EQ(server_.texts("SELECT SUM(json_extract(l.value, '$.line_total')) FROM change_log c, "
                            "json_each(c.payload, '$.lines') l WHERE c.entity = 'sale' AND "
                            "c.entity_id = '" +
                            id + "'"),
              std::vector<std::string>{std::to_string(total)})
        << c.what;
    if (c.discount == 1600) {
      // 10000 charged: 8620.69 rounds half away from zero to 8621.
      EXPECT_EQ(testing::int_of(note, "subtotal_minor"), 8621);
      EXPECT_EQ(tax, 1379);
    }
  }
}

// The split of a small sale; a sale without a customer names none.
TEST_F(SaleNote, ASmallSaleWithoutCustomer) {
  const std::string chicle = server_.product("Chicle", 100);
  const std::string id = text_of(server_.sold(cart(chicle, 1000)), "sale_id");
  const json::Value v = server_.ok_json("GET", "/api/sales/" + id + "/note");
  EXPECT_EQ(testing::int_of(v, "subtotal_minor"), 86);
  EXPECT_EQ(testing::int_of(v, "tax_minor"), 14);
  EXPECT_TRUE(v.find("customer")->is_null());
}

TEST_F(SaleNote, AnUnknownOrDeletedSaleIsNotFound) {
  const std::string chicle = server_.product("Chicle", 100);
  const std::string id = text_of(server_.sold(cart(chicle, 1000)), "sale_id");
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server_.exec(
      "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, shift_id, "
      "user_id, status, total, created_ms, deleted_at) VALUES ('borrada', 't', 'k', 'h', "
      "'r', 's', 'u', 'closed', 500, 1, 2)");
  const std::string kPaths[] = {"/api/sales/00000000-0000-7000-8000-00000000abcd/note",
                                "/api/sales/" + upper + "/note", "/api/sales/borrada/note"};
  for (const std::string& path : kPaths) {
    ClientResponse r = server_.call("GET", path, std::nullopt);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "venta no encontrada") << path;
  }
  EXPECT_EQ(server_.call("GET", "/api/sales/" + id + "/note", std::nullopt, "").status, 401);
}

}  // namespace
}  // namespace zelmor::sales
