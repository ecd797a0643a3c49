// Amounts and quantities beyond their bounds are refused where they come in, on every route
// that takes one, with their text and nothing written; at the bound they are taken.
#include <gtest/gtest.h>

#include <string>

#include "base/bounds.h"
#include "sale_server.h"

namespace zelmor::sales {
namespace {

using testing::ClientResponse;
using testing::text_of;

// One minor unit past the bound, the smallest figure that must be refused. Some cases below put a
// minus sign in front of it to try the negative side too.
const std::string kMoneyOver = std::to_string(base::kMaxMoneyMinor + 1);
const std::string kQtyOver = std::to_string(base::kMaxQtyMilli + 1);
// Whole units, so the bound in thousandths is divided by 1000 first. With a bound of 10^12 this
// gives 10^9 + 1 units, which is 10^12 + 1000 thousandths.
const std::string kUnitsOver = std::to_string(base::kMaxQtyMilli / 1000 + 1);
// The largest signed 64-bit value: it still fits an int64_t, so the cases that send it try the
// bound and not a number too long to hold.
constexpr const char* kI64Max = "9223372036854775807";
constexpr std::string_view kMoney = base::kMoneyOutOfBoundsText;
constexpr std::string_view kQty = base::kQtyOutOfBoundsText;

// Each test gets its own pan and outside key, made while the fixture is constructed. Those writes
// are done before a test body takes its baseline.
class AmountBounds : public testing::SaleServerTest {
 protected:
  // Rows the server's connection has changed since it opened: any write moves it.
  int64_t changes() { return server_.count("SELECT total_changes()"); }

  const std::string pan_ = server_.product("Pan", 1000);
  const std::string key_ = text_of(
      server_.ok_json("POST", "/api/ext/keys", R"({"label":"Tienda","scopes":"movement:write"})"),
      "secret");
};

TEST_F(AmountBounds, EveryRouteRefusesWhatIsBeyondAndWritesNothing) {
  // Opens an item object and stops after the comma: each case that uses it appends the quantity
  // and whatever closes the body.
  const std::string item = R"({"variant_id":")" + pan_ + R"(",)";
  const std::string product = "/api/products/" + pan_;
  const struct {
    const char* method;
    std::string path;
    std::string body;
    std::string_view text;
  } kCases[] = {
      {"POST", "/api/sales", R"({"items":[)" + item + R"("qty_milli":)" + kQtyOver + "}]}", kQty},
      {"POST", "/api/sales", R"({"items":[)" + item + R"("qty":)" + kUnitsOver + "}]}", kQty},
      {"POST", "/api/sales",
       R"({"items":[)" + item + R"("qty":1}],"cash_received_minor":)" + kMoneyOver + "}", kMoney},
      {"POST", "/api/sales",
       R"({"items":[)" + item + R"("qty":1}],"payments":[{"method":"cash","amount_minor":)" +
           kI64Max + "}]}",
       kMoney},
      {"POST", "/api/sales",
       R"({"items":[)" + item + R"("qty":1}],"discount_minor":-)" + kMoneyOver + "}", kMoney},
      {"POST", "/api/products", R"({"name":"Oro","price_minor":)" + std::string(kI64Max) + "}",
       kMoney},
      {"POST", "/api/products", R"({"name":"Oro","price_minor":1,"cost_minor":)" + kMoneyOver + "}",
       kMoney},
      {"POST", "/api/products",
       R"({"name":"Oro","price_minor":1,"initial_stock_milli":5000000000000000000})", kQty},
      {"PUT", product, R"({"name":"Pan","price_minor":)" + kMoneyOver + "}", kMoney},
      {"PUT", product + "/components",
       R"([{"component_variant_id":")" + pan_ + R"(","qty_milli":)" + kQtyOver + "}]", kQty},
      {"POST", product + "/assemble", R"({"qty":)" + kUnitsOver + "}", kQty},
      {"POST", "/api/promos",
       R"({"name":"P","kind":"bundle","target_variant_id":")" + pan_ +
           R"(","config":{"qty":2,"bundle_price_minor":)" + kMoneyOver + "}}",
       kMoney},
      {"POST", "/api/promos",
       R"({"name":"T","kind":"tier","target_variant_id":")" + pan_ +
           R"(","config":{"tiers":[{"min_qty_milli":)" + kQtyOver + R"(,"unit_price_minor":1}]}})",
       kQty},
      {"POST", "/api/shift/open", R"({"fondo_minor":)" + std::string(kI64Max) + "}", kMoney},
      {"POST", "/api/shift/close", R"({"contado_minor":-)" + kMoneyOver + "}", kMoney},
      {"POST", "/api/finance/movements",
       R"({"account_id":"acc_efectivo","kind":"income","amount_minor":)" + std::string(kI64Max) +
           "}",
       kMoney},
      {"POST", "/api/finance/transfer",
       R"({"from_account_id":"acc_efectivo","to_account_id":"acc_caja_fuerte","amount_minor":)" +
           kMoneyOver + "}",
       kMoney},
      {"POST", "/api/inventory/adjust",
       item + R"("reason":"conteo","delta_milli":5000000000000000000})", kQty},
      {"POST", "/api/inventory/adjust",
       item + R"("reason":"conteo","delta_units":-)" + kUnitsOver + "}", kQty},
      {"POST", "/api/transfers",
       R"({"from_id":"a","to_id":"b","items":[)" + item + R"("qty_milli":)" + kQtyOver + "}]}",
       kQty},
  };
  // Taken after the fixture's own writes. SQLite's total does not go down again, so a row inserted
  // and then deleted by a refused request would still show in the comparison after the loop.
  const int64_t before = changes();
  for (const auto& c : kCases) {
    ClientResponse r = server_.call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.text) << c.method << " " << c.path << " " << c.body;
  }
  EXPECT_EQ(changes(), before);
  // Outside programs sign with their key (whose use is noted: no count of changes here).
  const std::string written = server_.written();
  // Both elements are std::string because the loop must deduce one element type from the braces.
  // The second sends an exponent: 1e10 units are 10^13 thousandths, ten times a bound of 10^12.
  for (const std::string& delta :
       {R"("delta_milli":)" + std::string(kI64Max), std::string(R"("delta_units":1e10)")}) {
    ClientResponse r =
        server_.call("POST", "/api/ext/movement", R"({"op_id":"x","sku":"a",)" + delta + "}", key_);
    EXPECT_EQ(r.status, 400) << delta;
    EXPECT_EQ(r.body, kQty) << delta;
  }
  EXPECT_EQ(server_.written(), written);
}

// A recipe multiplies the quantity sold: a sale, an outside sale or an outside return whose
// component movement would pass the quantity bound every node applies is refused, nothing
// written; at the bound it is taken.
TEST_F(AmountBounds, ARecipeMovementBeyondTheBoundIsRefused) {
  // Priced at 1 to keep the money small: 10^9 cakes, the whole quantity bound, cost 10^9, just
  // what kPaid hands over, so payment does not get in the way of the quantity check.
  const std::string cake = server_.product("Pastel", 1);
  // Each cake uses 2,000 thousandths of pan, so 10^12 thousandths of cake would move 2 x 10^12 of
  // pan, although the figure sent is itself at the bound.
  server_.set_components(cake, {{pan_, 2000, false}});
  const std::string kPaid = R"("cash_received_minor":1000000000)";
  const std::string sku =
      server_.texts("SELECT sku FROM catalog_item WHERE id = '" + cake + "'").at(0);
  const auto outside = [&](const std::string& op, int64_t delta) {
    return server_.call("POST", "/api/ext/movement",
                        R"({"op_id":")" + op + R"(","sku":")" + sku + R"(","delta_milli":)" +
                            std::to_string(delta) + "}",
                        key_);
  };
  const std::string written = server_.written();
  // The braces run all three requests before the first check, so the loop only reads finished
  // replies, and a failure does not tell which request it came from.
  for (ClientResponse r :
       {server_.sell(testing::cart(cake, base::kMaxQtyMilli, kPaid)),
        outside("fuera-1", -base::kMaxQtyMilli), outside("fuera-2", base::kMaxQtyMilli)}) {
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, kQty);
  }
  EXPECT_EQ(server_.written(), written);
  // Half the bound in cakes needs exactly the bound in pan: 5 x 10^11 times 2 is 10^12.
  EXPECT_EQ(server_.sell(testing::cart(cake, base::kMaxQtyMilli / 2, kPaid)).status, 200);
  // Stock sold leaves as a negative delta, so MIN finds the largest outflow: the pan used by the
  // sale just taken.
  EXPECT_EQ(server_.texts("SELECT MIN(delta) FROM inventory_movement").at(0),
            std::to_string(-base::kMaxQtyMilli));
}

// At the bound itself the figure is taken, and sums over such rows still answer.
TEST_F(AmountBounds, TheBoundItselfIsTaken) {
  const std::string max = std::to_string(base::kMaxMoneyMinor);
  for (int i = 0; i < 2; ++i) {
    server_.ok_json("POST", "/api/finance/movements",
                    R"({"account_id":"acc_efectivo","kind":"income","amount_minor":)" + max + "}");
  }
  const json::Value accounts = server_.ok_json("GET", "/api/finance/accounts");
  ASSERT_TRUE(accounts.is_array());
  ASSERT_FALSE(accounts.as_array().empty());
  // Twice the bound is fine for a balance: the limit holds for each figure sent, not for their
  // sum. The check relies on acc_efectivo being listed first.
  EXPECT_EQ(testing::int_of(accounts.as_array().front(), "balance_minor"),
            2 * base::kMaxMoneyMinor);
  server_.ok_json("PUT", "/api/products/" + pan_, R"({"name":"Pan","price_minor":)" + max + "}");
}

}  // namespace
}  // namespace zelmor::sales
