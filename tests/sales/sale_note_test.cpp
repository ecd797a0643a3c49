#include "sales/sale_note.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

#include "sale_server.h"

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

TEST(NoteSubtotal, SplitsTheFixedSixteenPercentTowardZero) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const struct {
    int64_t total;
    int64_t subtotal;
  } kCases[] = {
      {11600, 10000}, {100, 86}, {0, 0}, {1, 0}, {-100, -86}, {kMax, 7951182790392048109},
  };
  for (const auto& c : kCases) EXPECT_EQ(note_subtotal(c.total), c.subtotal) << c.total;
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

// The split is of the stored total; a sale without a customer names none.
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
