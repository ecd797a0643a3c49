/*
 * Sends requests to the customer route, mostly as the cashier, and checks the replies and the rows
 * they leave behind. The tests cover a new customer's row and change record, the names that are
 * refused, the order of the list and the customer's line on a receipt. Whole tables are compared
 * and counted without a filter, so a test relies on its server starting with no customers or
 * change records.
 */
#include "sales/customers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sale_server.h"

namespace zelmor::sales {
namespace {

using testing::cart;
using testing::ClientResponse;
using testing::SaleServer;
using testing::text_of;

constexpr uint64_t kNow = testing::kSaleNow;

class Customers : public testing::SaleServerTest {
 protected:
  // POST /api/customers as the cashier; the new id.
  std::string add(const std::string& body) {
    return text_of(server_.ok_json("POST", "/api/customers", body, SaleServer::kCajero), "id");
  }
};

// The name is stored trimmed, phone and notes as sent (absent: NULL, empty: empty), and the
// change record carries what was stored, under the request's stamp.
TEST_F(Customers, ANewCustomerIsStoredWithItsChangeRecord) {
  ClientResponse r = server_.call(
      "POST", "/api/customers", R"({"name":" \u3000Doña Rosa\n","phone":""})", SaleServer::kCajero);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string id = text_of(json::parse_json(r.body).value(), "id");
  EXPECT_TRUE(api::parse_id(id).has_value()) << id;
  EXPECT_EQ(r.body, R"({"id":")" + id + R"(","ok":true})");

  // quote() shows the empty phone as '' and the absent notes as NULL; joined bare, a NULL would
  // turn the whole row's text into NULL. The customer's stamp ends in @ and the node id, which the
  // change record's stamp lacks.
  EXPECT_EQ(server_.texts("SELECT id || '|' || name || '|' || quote(phone) || '|' || quote(notes) "
                          "|| '|' || tenant_id || '|' || hlc FROM customer"),
            std::vector<std::string>{id + "|Doña Rosa|''|NULL|" + api::id_text(api::kTenantId) +
                                     "|" + api::format_hlc(kNow, 0) + "@" +
                                     server_.state().node_id});
  EXPECT_EQ(
      server_.texts("SELECT entity || '|' || entity_id || '|' || op || '|' || payload || "
                    "'|' || hlc || '|' || tenant_id FROM change_log"),
      std::vector<std::string>{"customer|" + id + "|upsert|" + R"({"id":")" + id +
                               R"(","name":"Doña Rosa","notes":null,"phone":""})" + "|" +
                               api::format_hlc(kNow, 0) + "|" + api::id_text(api::kTenantId)});
}

TEST_F(Customers, ABlankNameIsRefusedAndNothingIsStored) {
  for (const char* body : {R"({"name":""})", R"({"name":"   "})", R"({"name":"\t\u00a0\u2003"})"}) {
    ClientResponse r = server_.call("POST", "/api/customers", body, SaleServer::kCajero);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, "el nombre es obligatorio") << body;
  }
  // A missing name gets 422, unlike the 400 for a blank one. The next call sends a good name but
  // an empty string in the cashier's place, and stops at 401.
  EXPECT_EQ(server_.call("POST", "/api/customers", R"({"phone":"1"})").status, 422);
  EXPECT_EQ(server_.call("POST", "/api/customers", R"({"name":"Ana"})", "").status, 401);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM customer"), 0);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log"), 0);
}

// Names in byte order (upper case first), equal names each their own customer, absent phone
// and notes null; soft-deleted customers are left out.
TEST_F(Customers, TheListIsByNameInByteOrder) {
  // beto is added first but listed last, since b (0x62) sorts after Z (0x5A) by byte. The two Anas
  // are expected in the order they were added.
  const std::string beto = add(R"({"name":"beto","notes":"fiado"})");
  const std::string ana1 = add(R"({"name":"Ana","phone":"555"})");
  const std::string zoe = add(R"({"name":"Zoe"})");
  const std::string ana2 = add(R"({"name":"Ana"})");
  const std::string gone = add(R"({"name":"Alma"})");
  server_.exec("UPDATE customer SET deleted_at = 1 WHERE id = '" + gone + "'");
  EXPECT_NE(ana1, ana2);

  ClientResponse r = server_.call("GET", "/api/customers", std::nullopt, SaleServer::kCajero);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"([{"id":")" + ana1 + R"(","name":"Ana","notes":null,"phone":"555"},)" +
                        R"({"id":")" + ana2 + R"(","name":"Ana","notes":null,"phone":null},)" +
                        R"({"id":")" + zoe + R"(","name":"Zoe","notes":null,"phone":null},)" +
                        R"({"id":")" + beto + R"(","name":"beto","notes":"fiado","phone":null}])");
}

// A customer made here is named on the receipt of the next sale, above the cashier.
TEST_F(Customers, ANewCustomerIsNamedOnTheNextReceipt) {
  const std::string id = add(R"({"name":"  Don Chucho "})");
  const std::string pan = server_.product("Pan", 1000);
  const json::Value sale =
      server_.sold(cart(pan, 1000, R"("cash_received_minor":1000,"customer_id":")" + id + "\""));
  std::vector<std::string> lines;
  for (const json::Value& line : sale.find("ticket")->as_array()) lines.push_back(line.as_string());
  auto at = std::find(lines.begin(), lines.end(), "Cliente: Don Chucho");
  ASSERT_NE(at, lines.end()) << ::testing::PrintToString(lines);
  // Guards the read below: were the customer the last line, at + 1 would be end() and could not be
  // dereferenced.
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ(*(at + 1), "Cajero: Lupita Ruiz");
}

}  // namespace
}  // namespace zelmor::sales
