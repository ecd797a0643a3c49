// The money text and the sale, user, store, roster and change views as they are written.
#include "wire/views.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "wire/sync_records.h"

namespace zelmor::wire {
namespace {

// Checks the money text and the views for sales, users, stores, rosters and change-log entries
// against exact JSON. Views that are records write their keys in declared order, while those built
// as JSON values write them in byte order, and the expected texts depend on that difference. The
// last tests follow a change entry out through change_view and back in through PushReq, to show
// what is lost on the way.
TEST(FormatMoney, WritesSignDollarGroupsAndCents) {
  struct Case {
    int64_t in;
    const char* out;
  };
  // Amounts are in cents: 250075 splits into 2500 and 75 and gives "$2,500.75". The sign goes
  // before the dollar, cents are padded to two digits, and 100000 is where the first comma
  // appears. The smallest value has no positive counterpart in 64 bits, so its digits can't come
  // from simply negating it.
  const Case kCases[] = {
      {0, "$0.00"},
      {-5, "-$0.05"},
      {99, "$0.99"},
      {100, "$1.00"},
      {99999, "$999.99"},
      {100000, "$1,000.00"},
      {250075, "$2,500.75"},
      {-100000, "-$1,000.00"},
      {100000000, "$1,000,000.00"},
      {std::numeric_limits<int64_t>::max(), "$92,233,720,368,547,758.07"},
      {std::numeric_limits<int64_t>::min(), "-$92,233,720,368,547,758.08"},
  };
  for (const auto& c : kCases) EXPECT_EQ(format_money(c.in), c.out) << c.in;
}

TEST(SaleView, WritesKeysInDeclaredOrderWithMoneyTexts) {
  SaleView view =
      make_sale_view("0190a1b2-c3d4-7000-8000-000000010000", "A-000042", 250075, 0, 1500);
  // The payment is given with method first but written with amount_minor first, because it is a
  // JSON value inside a record whose own keys keep their declared order.
  view.payments.push_back(
      json::Value::object({{"method", "cash"}, {"amount_minor", 250075}, {"reference", nullptr}}));
  view.promos = {"2x1 Refrescos"};
  view.ticket = {"Tienda", "Total $2,500.75"};
  EXPECT_EQ(json::to_json(view),
            R"({"sale_id":"0190a1b2-c3d4-7000-8000-000000010000","folio":"A-000042",)"
            R"("total":"$2,500.75","total_minor":250075,"change":"$0.00","change_minor":0,)"
            R"("discount_minor":1500,)"
            R"("payments":[{"amount_minor":250075,"method":"cash","reference":null}],)"
            R"("promos":["2x1 Refrescos"],"ticket":["Tienda","Total $2,500.75"]})");
}

// Lists that were never filled are written as [] rather than null or a missing key. Negative
// change keeps its sign in both the text and the figure.
TEST(SaleView, EmptyListsAreWrittenAsEmptyArrays) {
  EXPECT_EQ(json::to_json(make_sale_view("s", "F", 100000000, -5, 0)),
            R"({"sale_id":"s","folio":"F","total":"$1,000,000.00","total_minor":100000000,)"
            R"("change":"-$0.05","change_minor":-5,"discount_minor":0,"payments":[],)"
            R"("promos":[],"ticket":[]})");
}

// An inactive user is still written by this view, with active false. The second argument sets
// pin_shared and defaults to false.
TEST(UserView, WritesDeclaredOrderAndNeverThePinHash) {
  storage::UserRow user{"u-1", "Ana López", "ana", "$argon2id$v=19$secret", "cajero", false};
  const std::string body =
      json::to_json(std::vector<UserView>{user_view(user), user_view(user, true)});
  EXPECT_EQ(body,
            R"([{"id":"u-1","name":"Ana López","username":"ana","role":"cajero","active":false,)"
            R"("pin_shared":false},{"id":"u-1","name":"Ana López","username":"ana",)"
            R"("role":"cajero","active":false,"pin_shared":true}])");
  // Searches the whole text, so the hash would be caught under any key.
  EXPECT_EQ(body.find("argon2"), std::string::npos);
}

// The second store's id is not a valid record id, yet it simply compares as not current: the
// current id is turned into text, and the stored text is not parsed.
TEST(StoreView, AbsentAddressIsNullAndCurrentComparesIdText) {
  storage::RecordId current{};
  current[0] = 0x09;
  const std::string current_text = base::id_text(current);
  storage::StoreLocationRow here{current_text, "Centro", std::nullopt, true};
  storage::StoreLocationRow other{"other", "Norte", "Av. 5 #12", false};
  EXPECT_EQ(
      json::to_json(std::vector<StoreView>{store_view(here, current), store_view(other, current)}),
      R"([{"id":")" + current_text +
          R"(","name":"Centro","address":null,"is_default":true,"is_current":true},)"
          R"({"id":"other","name":"Norte","address":"Av. 5 #12","is_default":false,)"
          R"("is_current":false}])");
}

// Inactive users are dropped and the rest keep their order. Only name, role and username go out,
// without the id or the hash.
TEST(RosterUserView, SkipsInactiveUsersAndWritesKeysInByteOrder) {
  const std::vector<storage::UserRow> users = {
      {"1", "Ana", "ana", "h1", "admin", true},
      {"2", "Beto", "beto", "h2", "cajero", false},
      {"3", "Carla", "carla", "h3", "inventarista", true},
  };
  EXPECT_EQ(json::to_json(json::Value(roster_user_views(users))),
            R"([{"name":"Ana","role":"admin","username":"ana"},)"
            R"({"name":"Carla","role":"inventarista","username":"carla"}])");
}

// A pulled change-log entry as the change store gives it.
struct PulledChange {
  // change_view reads these members by name, so a type of the test's own can stand for the stored
  // entry.
  std::string op_id, node_id, tenant_id, entity, entity_id, op, payload, hlc;
  int64_t seq = 0;
  int64_t schema_version = 1;
};

// The payload is stored as text but goes out as nested JSON. It is parsed and written again, so
// its keys come out sorted: id, is_default, name.
TEST(ChangeView, WritesKeysInByteOrderWithoutTenantOrSchemaVersion) {
  PulledChange c{"op-1",
                 "node-a",
                 "tenant-1",
                 "store",
                 "s-1",
                 "upsert",
                 R"({"name":"Centro","id":"s-1","is_default":false})",
                 "0000018f00000000-0000",
                 7,
                 1};
  EXPECT_EQ(json::to_json(change_view(c)),
            R"({"entity":"store","entity_id":"s-1","hlc":"0000018f00000000-0000",)"
            R"("node_id":"node-a","op":"upsert","op_id":"op-1",)"
            R"("payload":{"id":"s-1","is_default":false,"name":"Centro"},"seq":7})");
}

TEST(ChangeView, PayloadThatIsNotOneJsonValueIsNull) {
  // Empty text, plain words, an unclosed object, two values in a row and a trailing comma: in each
  // case the entry is still written, with its payload key present and null.
  const char* kBad[] = {"", "not json", "{\"a\":1", "{} {}", "[1,]"};
  for (const char* text : kBad) {
    PulledChange c{"op", "n", "t", "sale", "e", "upsert", text, "h", 1, 1};
    // find returns a pointer into the view, so the view is kept in a variable for as long as the
    // pointer is used.
    const json::Value view = change_view(c);
    const json::Value* payload = view.find("payload");
    ASSERT_NE(payload, nullptr) << text;
    EXPECT_TRUE(payload->is_null()) << text;
  }
  // A payload need not be an object. A lone number with spaces around it is one JSON value and is
  // kept.
  PulledChange scalar{"op", "n", "t", "sale", "e", "upsert", " 42 ", "h", 1, 1};
  EXPECT_EQ(json::to_json(*change_view(scalar).find("payload")), "42");
}

// The view leaves out tenant and schema version, so "tenant-1" and 3 come back as the defaults ""
// and 1. The seq key that it does write must not stop the body from being read.
TEST(ChangeView, PulledChangePushedBackReadsWithDefaultTenantAndSchemaVersion) {
  PulledChange c{"op-9",
                 "node-b",
                 "tenant-1",
                 "customer",
                 "c-1",
                 "upsert",
                 R"({"id":"c-1","name":"Rosa"})",
                 "0000018f00000000-0001",
                 41,
                 3};
  json::Value body = json::Value::object({{"changes", json::Value::array({change_view(c)})}});
  auto push = json::decode_json_body<PushReq>(json::to_json(body));
  ASSERT_TRUE(push);
  ASSERT_EQ(push->changes.size(), 1u);
  const ChangeIn& in = push->changes[0];
  EXPECT_EQ(in.op_id, "op-9");
  EXPECT_EQ(in.node_id, "node-b");
  EXPECT_EQ(in.tenant_id, "");
  EXPECT_EQ(in.entity, "customer");
  EXPECT_EQ(in.entity_id, "c-1");
  EXPECT_EQ(in.op, "upsert");
  EXPECT_EQ(json::to_json(in.payload), R"({"id":"c-1","name":"Rosa"})");
  EXPECT_EQ(in.hlc, "0000018f00000000-0001");
  EXPECT_EQ(in.schema_version, 1);
}

}  // namespace
}  // namespace zelmor::wire
