// Packing and unpacking move the parts' expiry lots with their stock: the lots never hold more
// than the stock on hand, and the dates shown are those of what is really left.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "sales/sale_server.h"

namespace zelmor::catalog {
namespace {

using testing::ClientResponse;
using testing::int_of;
using testing::text_of;

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kSoon = kNow + 3 * kDay;
constexpr int64_t kLater = kNow + 60 * kDay;

// One open lot as the product sheet lists it.
struct Lot {
  int64_t qty_milli;
  int64_t expires_ms;
  friend bool operator==(const Lot&, const Lot&) = default;
};

std::ostream& operator<<(std::ostream& out, const Lot& l) {
  return out << l.qty_milli << "@" << (l.expires_ms - kNow) / kDay << "d";
}

class PackageLots : public ::testing::Test {
 protected:
  // "Jamón" sold by weight with `stock` thousandths in one lot expiring in 3 days, and the
  // "Charola" that packs 1 kg of it.
  void SetUp() override {
    ham_ = server_.create(R"({"name":"Jamón","price_minor":18000,"sold_by":"weight",)"
                          R"("initial_stock_milli":2000,"expires_ms":)" +
                          std::to_string(kSoon) + "}");
    tray_ = server_.product("Charola", 20000);
    server_.set_components(tray_, {{ham_, 1000, false}});
  }

  ClientResponse assemble(int qty, bool apart) {
    return server_.call(
        "POST", "/api/products/" + tray_ + "/assemble",
        R"({"qty":)" + std::to_string(qty) + (apart ? R"(,"disassemble":true})" : "}"));
  }

  std::vector<Lot> lots_of(const std::string& variant) {
    std::vector<Lot> out;
    const json::Value detail = server_.ok_json("GET", "/api/products/" + variant + "/detail");
    for (const json::Value& l : detail.find("lots")->as_array()) {
      out.push_back({int_of(l, "qty_milli"), int_of(l, "expires_ms")});
    }
    return out;
  }

  // The expiry the inventory list shows beside the item (0 for none).
  int64_t listed_expiry(const std::string& variant) {
    const json::Value list = server_.ok_json("GET", "/api/products");
    for (const json::Value& row : list.as_array()) {
      if (text_of(row, "variant_id") == variant) return int_of(row, "expires_ms");
    }
    ADD_FAILURE() << "not listed: " << variant;
    return -1;
  }

  api::TestClock clock_{kNow};
  testing::SaleServer server_;
  std::string ham_, tray_;
};

// The run of the shop: the ham is packed, fresh ham arrives, the trays are unpacked and ham is
// sold. After each step the lots add up to the stock, and the list shows the earliest of them.
TEST_F(PackageLots, APartsLotsFollowItThroughPackingReceivingUnpackingAndSale) {
  struct Step {
    const char* what;
    std::function<ClientResponse()> run;
    int64_t stock;
    std::vector<Lot> lots;
    int64_t listed_expiry;
  };
  const Step steps[] = {
      {"packed into two trays", [&] { return assemble(2, false); }, 0, {}, 0},
      {"1 kg good for 60 days received",
       [&] {
         return server_.call("POST", "/api/inventory/adjust",
                             R"({"variant_id":")" + ham_ +
                                 R"(","delta_milli":1000,"reason":"restock","expires_ms":)" +
                                 std::to_string(kLater) + "}");
       },
       1000,
       {{1000, kLater}},
       kLater},
      {"both trays unpacked",
       [&] { return assemble(2, true); },
       3000,
       {{2000, kSoon}, {1000, kLater}},
       kSoon},
      {"2.5 kg sold",
       [&] { return server_.sell(testing::cart(ham_, 2500)); },
       500,
       {{500, kLater}},
       kLater},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ClientResponse r = s.run();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(server_.stock_of(ham_), s.stock);
    EXPECT_EQ(lots_of(ham_), s.lots);
    EXPECT_EQ(listed_expiry(ham_), s.listed_expiry);
  }
  // The trays kept no lot of their own and hold no stock any more.
  EXPECT_EQ(server_.stock_of(tray_), 0);
  EXPECT_TRUE(lots_of(tray_).empty());
}

// Where an unpacked part's quantity goes: back to the lots its packing took, the one taken
// from last first; to the live lot expiring last when those are gone; and never so far that
// the lots hold more than the stock on hand.
TEST_F(PackageLots, UnpackingGivesBackToTheLotsThePackingTook) {
  struct Case {
    const char* name;
    std::function<void()> before_unpacking;  // after packing both kilos
    int unpacked;
    std::vector<Lot> lots;
  };
  const auto receive = [&](int64_t milli, int64_t expires_ms) {
    ClientResponse r =
        server_.call("POST", "/api/inventory/adjust",
                     R"({"variant_id":")" + ham_ + R"(","delta_milli":)" + std::to_string(milli) +
                         R"(,"reason":"restock","expires_ms":)" + std::to_string(expires_ms) + "}");
    ASSERT_EQ(r.status, 200) << r.body;
  };
  const Case cases[] = {
      {"one tray back to the lot it came from", [] {}, 1, {{1000, kSoon}}},
      {"the lot it came from gone: into the one expiring last",
       [&] {
         receive(500, kLater);
         server_.exec("UPDATE product_lot SET deleted_at = 1 WHERE product_id = '" +
                      server_.product_id_of(ham_) + "' AND source = 'alta'");
       },
       2,
       {{2500, kLater}}},
      {"lots already as large as the stock take back none",
       [&] {
         // Packed before packing took lots: the lot still holds what went into the trays.
         server_.exec("DELETE FROM lot_take");
         server_.exec("UPDATE product_lot SET qty_milli = 2000 WHERE product_id = '" +
                      server_.product_id_of(ham_) + "'");
       },
       2,
       {{2000, kSoon}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh ham and tray for each case (the earlier ones stay, untouched)
    ASSERT_EQ(assemble(2, false).status, 200);
    ASSERT_TRUE(lots_of(ham_).empty());
    c.before_unpacking();
    ClientResponse r = assemble(c.unpacked, true);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(lots_of(ham_), c.lots);
    int64_t held = 0;
    for (const Lot& l : c.lots) held += l.qty_milli;
    EXPECT_LE(held, server_.stock_of(ham_));
  }
}

}  // namespace
}  // namespace zelmor::catalog
