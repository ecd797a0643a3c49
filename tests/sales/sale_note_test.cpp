#include "sales/sale_note.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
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
      {"one line", {{"a", 1000, 11600, 11600}}, 11600, {10000, 1600}},
      // Each line rounds on its own: 2.59 -> 3 and 6419.83 -> 6420, where the whole 7450 would
      // give 6422; the order discount of 450 lowers neither figure.
      {"two lines, an order discount", {{"a", 1000, 3, 3}, {"b", 1000, 7447, 7447}}, 7000,
       {6423, 1027}},
      {"no line read", {}, 100, {86, 14}},
      {"nothing", {}, 0, {0, 0}},
  };
  for (const auto& c : kCases) EXPECT_EQ(note_split(c.lines, c.total), c.split) << c.what;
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
                std::to_string(kNow) + R"(,"customer":"Doña Rosa","folio":")" + note_folio(id) +
                R"(","lines":[{"line_total_minor":11600,"name":"Refresco","qty_milli":1000,)"
                R"("unit_price_minor":11600}],"payments":[)"
                R"({"amount_minor":10000,"method":"cash","reference":null},)"
                R"({"amount_minor":1600,"method":"card","reference":"77"}],"sale_id":")" +
                id + R"(","subtotal_minor":10000,"tax_minor":1600,"total_minor":11600})");
  EXPECT_EQ(note_folio(id).size(), 8u);
}

// The receipt in the sale's answer and the note show one split: the sale's, line by line.
TEST_F(SaleNote, TheNoteShowsTheReceiptsSubtotalAndTax) {
  const std::string a = server_.product("Chicle", 3);
  const std::string b = server_.product("Vino", 7447);
  const json::Value sold = server_.sold(
      R"({"items":[{"variant_id":")" + a + R"(","qty":1},{"variant_id":")" + b +
      R"(","qty":1}],"discount_minor":450,"cash_received_minor":7000})");
  ASSERT_EQ(testing::int_of(sold, "total_minor"), 7000);
  std::vector<std::string> ticket;
  for (const json::Value& line : sold.find("ticket")->as_array()) ticket.push_back(line.as_string());
  for (const std::string& want : {line_with_amount("Subtotal", 6423),
                                  line_with_amount("Descuento", -450),
                                  line_with_amount("Impuesto", 1027),
                                  line_with_amount("TOTAL", 7000)}) {
    EXPECT_NE(std::find(ticket.begin(), ticket.end(), want), ticket.end()) << want;
  }
  const json::Value note =
      server_.ok_json("GET", "/api/sales/" + testing::text_of(sold, "sale_id") + "/note");
  EXPECT_EQ(testing::int_of(note, "subtotal_minor"), 6423);
  EXPECT_EQ(testing::int_of(note, "tax_minor"), 1027);
  EXPECT_EQ(testing::int_of(note, "total_minor"), 7000);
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
