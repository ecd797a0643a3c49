/*
 * Records stock movements through record_inventory_movement inside api::run_write, then reads back
 * with plain SQL what each write left in inventory_movement, outbox and change_log. The three
 * tables are tied together by the movement's id and idempotency key, so the tests compare those
 * texts across them. A failed outbox insert undoes the whole write, while a failed change_log
 * insert does not. The two failure tests cause this with triggers that abort the insert.
 */
#include "inventory/stock_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/clock.h"
#include "api/state_fixture.h"

namespace zelmor::inventory {
namespace {

// In hex this is 18bcfe56800, the digits before the dash in the stamps expected below.
constexpr uint64_t kNow = 1'700'000'000'000;
const api::RecordId kProduct = api::fixed_id(70, 0x70);
const api::RecordId kStore = api::kDefaultStoreId;

// Tests write through core() and read back through texts() and count(), which each take the
// database lock for one query. A test that holds its own guard must let it go before calling them.
class StockWriter : public ::testing::Test {
 protected:
  api::CoreState& core() { return fixture_.state(); }

  // One column of text per row, in rowid order.
  std::vector<std::string> texts(const std::string& sql) {
    auto db = core().db.lock();
    return storage::query_all<std::string>(
               *db, sql, [](const storage::Statement& st) { return st.column_text(0); })
        .value();
  }
  int64_t count(const std::string& sql) {
    auto db = core().db.lock();
    return storage::query_i64(*db, sql).value();
  }

  // Declared before fixture_, so the time is already set while the fixture is built and the clock
  // outlives it.
  api::TestClock clock_{kNow};
  testing::StateFixture fixture_;
};

// Two movements of one request share its id base and clock: ids 1 to 4 in the order movement,
// entry, movement, entry; stamps (now, 0) and (now, 1); each key and change record naming its
// own row.
TEST_F(StockWriter, IdsAndStampsCountUpWithinARequest) {
  // Takes the base of the request's ids but keeps its own counter from zero, so next_id can replay
  // the same sequence after the scope has closed.
  api::IdContext expected{};
  auto written = api::run_write(core(), [&](api::WriteScope& w) -> api::ApiResult<void> {
    expected.base = w.ids().base;
    // One positive and one negative delta in a single scope, so that both the running counters and
    // the sign are covered in the three tables.
    for (int64_t delta : {3000, -1500}) {
      auto r =
          record_inventory_movement(w, kProduct, kStore, delta, storage::MovementReason::kTransfer);
      if (!r) return std::unexpected(r.error());
    }
    return {};
  });
  ASSERT_TRUE(written) << written.error().message;

  std::vector<std::string> ids;
  // Indexes 0 and 2 are the movements, 1 and 3 their outbox entries. The change records take no id
  // from this sequence, or the second movement would not be at index 2.
  for (int i = 0; i < 4; ++i) ids.push_back(api::id_text(api::next_id(expected)));
  const std::string pid = api::id_text(kProduct);
  const std::string store = api::id_text(kStore);
  EXPECT_EQ(texts("SELECT id || ' ' || idempotency_key || ' ' || hlc || ' ' || created_ms || ' ' "
                  "|| delta || ' ' || reason || ' ' || tenant_id || ' ' || product_id || ' ' || "
                  "location_id FROM inventory_movement WHERE product_id = '" +
                  pid + "' ORDER BY rowid"),
            (std::vector<std::string>{
                ids[0] + " mv-" + ids[0] + " 0000018bcfe56800-0000 1700000000000 3000 transfer " +
                    api::id_text(api::kTenantId) + " " + pid + " " + store,
                ids[2] + " mv-" + ids[2] + " 0000018bcfe56800-0001 1700000000000 -1500 transfer " +
                    api::id_text(api::kTenantId) + " " + pid + " " + store,
            }));
  // The payload is the delta as eight bytes, big-endian two's complement: 3000 is 0BB8 with
  // leading zeros, and -1500 is FA24 with leading F digits. The entry has its own id but carries
  // the movement's key and stamp.
  EXPECT_EQ(texts("SELECT id || ' ' || idempotency_key || ' ' || hlc || ' ' || entity || ' ' || "
                  "hex(payload) FROM outbox WHERE idempotency_key LIKE 'mv-%' ORDER BY rowid"),
            (std::vector<std::string>{
                ids[1] + " mv-" + ids[0] +
                    " 0000018bcfe56800-0000 inventory_movement "
                    "0000000000000BB8",
                ids[3] + " mv-" + ids[2] +
                    " 0000018bcfe56800-0001 inventory_movement "
                    "FFFFFFFFFFFFFA24",
            }));
  // Both op_id and entity_id are the movement's id. The payload is compared as exact text, so its
  // keys must stay in alphabetical order and its numbers unquoted.
  EXPECT_EQ(
      texts("SELECT op_id || ' ' || entity_id || ' ' || hlc || ' ' || payload FROM "
            "change_log WHERE entity = 'movement' ORDER BY seq"),
      (std::vector<std::string>{
          ids[0] + " " + ids[0] +
              " 0000018bcfe56800-0000 {\"created_ms\":1700000000000,\"delta\":3000,\"id\":\"" +
              ids[0] + "\",\"idempotency_key\":\"mv-" + ids[0] + "\",\"location_id\":\"" + store +
              "\",\"product_id\":\"" + pid + "\",\"reason\":\"transfer\"}",
          ids[2] + " " + ids[2] +
              " 0000018bcfe56800-0001 {\"created_ms\":1700000000000,\"delta\":-1500,\"id\":\"" +
              ids[2] + "\",\"idempotency_key\":\"mv-" + ids[2] + "\",\"location_id\":\"" + store +
              "\",\"product_id\":\"" + pid + "\",\"reason\":\"transfer\"}",
      }));
}

// Each writer's key form, on the movement, its outbox entry and its change record alike.
TEST_F(StockWriter, KeyForms) {
  const struct {
    MovementKey key;
    std::string prefix;
    // False for the external form, whose key is just "eco:" and the given text. Without the
    // movement's id in it, the same outside reference gives the same key each time.
    bool ends_with_id;
  } kCases[] = {
      {MovementKey::plain(), "mv-", true},
      {MovementKey::adjustment(), "adj-", true},
      {MovementKey::sale_return("venta-7"), "ret-venta-7-", true},
      {MovementKey::external("pedido 42"), "eco:pedido 42", false},
  };
  // Each case gets a write scope of its own, so no two movements here share an id base.
  for (const auto& c : kCases) {
    auto written = api::run_write(core(), [&](api::WriteScope& w) {
      return record_inventory_movement(w, kProduct, kStore, 1000, storage::MovementReason::kReturn,
                                       c.key);
    });
    ASSERT_TRUE(written) << c.prefix;
    const std::string id = api::id_text(written->id);
    // For the sale return this gives "ret-venta-7-" followed by the movement's id; for the
    // external case the prefix is already the whole key.
    const std::string key = c.ends_with_id ? c.prefix + id : c.prefix;
    EXPECT_EQ(written->idempotency_key, key);
    EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_movement WHERE id = '" + id +
                    "' AND idempotency_key = '" + key + "'"),
              1)
        << key;
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE idempotency_key = '" + key + "'"), 1) << key;
    EXPECT_EQ(count("SELECT COUNT(*) FROM change_log WHERE op_id = '" + id +
                    "' AND payload LIKE '%\"idempotency_key\":\"" + key + "\"%'"),
              1)
        << key;
  }
}

// A movement whose outbox entry cannot be written leaves neither row nor change record, and
// the request answers 500 with the engine's text.
TEST_F(StockWriter, AFailedWriteLeavesNothing) {
  {
    // The inner block ends the guard's life before count() locks the database again.
    auto db = core().db.lock();
    ASSERT_TRUE(
        db->execute_batch("CREATE TRIGGER no_outbox BEFORE INSERT ON outbox BEGIN "
                          "SELECT RAISE(ABORT, 'disco lleno'); END"));
  }
  // Counts are taken before the write and compared afterwards, so the test does not depend on what
  // the fixture already holds.
  const int64_t movements = count("SELECT COUNT(*) FROM inventory_movement");
  const int64_t changes = count("SELECT COUNT(*) FROM change_log");
  auto written = api::run_write(core(), [&](api::WriteScope& w) {
    return record_inventory_movement(w, kProduct, kStore, 1000, storage::MovementReason::kSale);
  });
  // The aborted insert is in outbox, yet the whole write must fail: a movement kept without its
  // entry would show in the counts below.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().status, 500);
  EXPECT_NE(written.error().message.find("disco lleno"), std::string::npos)
      << written.error().message;
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_movement"), movements);
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), changes);
}

// A change record that cannot be written is dropped: the movement stands.
TEST_F(StockWriter, AFailedChangeRecordLeavesTheMovement) {
  {
    auto db = core().db.lock();
    // Only change_log inserts are refused here; the movement and its outbox entry can still be
    // written.
    ASSERT_TRUE(
        db->execute_batch("CREATE TRIGGER no_log BEFORE INSERT ON change_log BEGIN "
                          "SELECT RAISE(ABORT, 'registro lleno'); END"));
  }
  auto written = api::run_write(core(), [&](api::WriteScope& w) {
    return record_inventory_movement(w, kProduct, kStore, 1000, storage::MovementReason::kSale);
  });
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_movement WHERE id = '" +
                  api::id_text(written->id) + "'"),
            1);
  // Zero shows that the trigger really refused the record, so the success above was reached
  // without it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log WHERE entity = 'movement'"), 0);
}

}  // namespace
}  // namespace zelmor::inventory
