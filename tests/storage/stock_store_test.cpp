// The stock ledger with its outbox, expiry batches and stores against real database files.
#include "storage/stock_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "storage/ids.h"
#include "support/migrated_db.h"

namespace zelmor::storage {
namespace {

using zelmor::testing::TempDir;

constexpr int kPrimaryKeyConstraint = 1555;  // SQLITE_CONSTRAINT_PRIMARYKEY

// Sets bytes 0 and 15 and leaves the rest zero, so two calls with the same pair give equal ids.
// The tests lean on that to make a primary key clash on purpose, and the leading byte keeps
// movements (0x20) and outbox entries (0x30) apart even when they share the number n.
RecordId rid(uint8_t lead, uint8_t n) {
  RecordId id{};
  id[0] = lead;
  id[15] = n;
  return id;
}
std::string rid_text(uint8_t lead, uint8_t n) { return base::id_text(rid(lead, n)); }

// Products, stores and the tenant get ids of their own leading byte; movements count up.
const RecordId kTenant = rid(0x01, 1);
const RecordId kProductP = rid(0x0a, 1);
const RecordId kProductQ = rid(0x0a, 2);
const RecordId kStore1 = rid(0x09, 1);
const RecordId kStore2 = rid(0x09, 2);
// The write calls take RecordId while the reads and the lot calls take text, so each id exists in
// both forms. These must stay below the ids they are built from: globals in one file are
// initialized in order of declaration, and a text made earlier could be that of a still zeroed id.
const std::string kP = base::id_text(kProductP);
const std::string kQ = base::id_text(kProductQ);
const std::string kS1 = base::id_text(kStore1);
const std::string kS2 = base::id_text(kStore2);

// A list by value, so a range-for over it owns what it walks.
template <typename T>
T listed(Result<T> r) {
  // The streamed error is evaluated only when the check fails, so error() is not touched on a good
  // result. The failure is non-fatal: the caller carries on with an empty list, which then fails
  // its own comparison too.
  EXPECT_TRUE(r) << r.error().debug_text();
  return r ? std::move(*r) : T{};
}

class StockStore : public zelmor::testing::MigratedDb {
 protected:
  // Takes the first column of the row. Callers join many columns with || into one string, and in
  // SQL a single NULL operand makes the whole result NULL, so columns that may be NULL are joined
  // as an IS NULL test (1 or 0) or through typeof and hex.
  std::string text(const std::string& sql) {
    auto r = query_one<std::string>(db(), sql, [](const Statement& s) { return s.column_text(0); });
    EXPECT_TRUE(r) << sql << ": " << r.error().debug_text();
    return r ? *r : std::string();
  }
  int64_t num(const std::string& sql) { return query_i64(db(), sql).value(); }

  // Movement n (and its outbox entry n) of `delta` at time `ms`.
  static std::pair<NewMovement, OutboxEntry> movement(uint8_t n, const RecordId& product,
                                                      const RecordId& store, int64_t delta,
                                                      MovementReason reason, uint64_t ms,
                                                      std::string key = "") {
    // Builds a matching pair from n without storing it: n = 3 gives a movement id ending in 3
    // under lead 0x20, an entry id ending in 3 under 0x30, and "key-3" in both unless a key is
    // passed. The one `ms` feeds both stamps and created_ms, so moving a movement in time moves
    // them together.
    NewMovement m;
    m.id = rid(0x20, n);
    m.idempotency_key = key.empty() ? "key-" + std::to_string(n) : key;
    m.product_id = product;
    m.location_id = store;
    m.delta = delta;
    m.hlc = {ms, 0};
    m.reason = reason;
    m.created_ms = static_cast<int64_t>(ms);
    OutboxEntry e;
    e.id = rid(0x30, n);
    e.tenant_id = kTenant;
    e.hlc = m.hlc;
    e.idempotency_key = m.idempotency_key;
    e.payload = movement_outbox_payload(delta);
    return {m, e};
  }

  void record(uint8_t n, const RecordId& product, const RecordId& store, int64_t delta,
              MovementReason reason, uint64_t ms, std::string key = "") {
    // ASSERT_TRUE needs a void function and returns from this helper alone; the calling test goes
    // on after a failed insert. int{n} is there because a uint8_t would be streamed as a character
    // and not as a number.
    auto [m, e] = movement(n, product, store, delta, reason, ms, std::move(key));
    auto r = record_movement(db(), m, e);
    ASSERT_TRUE(r) << int{n} << ": " << r.error().debug_text();
  }

  void soft_delete_movement(uint8_t n) {
    // Marks the ledger row and leaves its outbox entry alone. The row itself stays in the table,
    // which is why raw counts and the key lookups below still see it while sums and lists do not.
    exec("UPDATE inventory_movement SET deleted_at = 1 WHERE id = '" + rid_text(0x20, n) + "'");
  }

  void lot(const std::string& id, const std::string& product, const std::string& store, int64_t qty,
           int64_t expires_ms) {
    // Every batch starts with the stamp "h0", creation time 1000 and source "entrada". Consumption
    // in these tests passes "h1", so a changed stamp shows which batches were written.
    auto r = insert_product_lot(db(), id, "tenant", "h0", product, store, qty, expires_ms, 1000,
                                "entrada");
    ASSERT_TRUE(r) << id << ": " << r.error().debug_text();
  }
};

TEST_F(StockStore, MovementReasonsAreWrittenAsTheirTexts) {
  struct Case {
    MovementReason reason;
    const char* text;
  };
  const Case kCases[] = {
      {MovementReason::kRestock, "restock"},         {MovementReason::kSale, "sale"},
      {MovementReason::kReturn, "return"},           {MovementReason::kAdjustment, "adjustment"},
      {MovementReason::kTransfer, "transfer"},       {MovementReason::kAssembly, "assembly"},
      {MovementReason::kDisassembly, "disassembly"},
  };
  uint8_t n = 0;
  for (const auto& c : kCases) {
    // Checks the mapping and then the stored column, so an insert that wrote some other text than
    // the mapping gives would still be caught. The pre-incremented n gives the rows ids 1 to 7.
    EXPECT_EQ(movement_reason_text(c.reason), c.text);
    record(++n, kProductP, kStore1, 1, c.reason, 5);
    EXPECT_EQ(text("SELECT reason FROM inventory_movement WHERE id = '" + rid_text(0x20, n) + "'"),
              c.text);
  }
}

TEST_F(StockStore, OutboxPayloadIsTheDeltaAsEightBigEndianBytes) {
  struct Case {
    int64_t delta;
    const char* hex;
  };
  // Negative values are in two's complement: -2500 is 2^64 - 2500, whose low 16 bits are 65536 -
  // 2500 = 63036 = F63C, with ones above. The two limits pin the sign bit and the byte order at
  // both ends of the range. The rows add up past 64 bits on the way (1501 below the minimum after
  // the fifth), so an on-hand read does not fit in this test.
  const Case kCases[] = {
      {0, "0000000000000000"},
      {1000, "00000000000003E8"},
      {-1, "FFFFFFFFFFFFFFFF"},
      {-2500, "FFFFFFFFFFFFF63C"},
      {std::numeric_limits<int64_t>::min(), "8000000000000000"},
      {std::numeric_limits<int64_t>::max(), "7FFFFFFFFFFFFFFF"},
  };
  uint8_t n = 0;
  for (const auto& c : kCases) {
    EXPECT_EQ(movement_outbox_payload(c.delta).size(), 8u) << c.delta;
    record(++n, kProductP, kStore1, c.delta, MovementReason::kAdjustment, 5);
    EXPECT_EQ(text("SELECT hex(payload) FROM outbox WHERE id = '" + rid_text(0x30, n) + "'"), c.hex)
        << c.delta;
  }
}

TEST_F(StockStore, RecordMovementWritesTheLedgerRowAndItsOutboxEntry) {
  struct Case {
    const char* name;
    std::string payload;
    const char* want_payload;  // typeof and hex
  };
  // The typeof in the wanted text matters for the empty payload: hex() gives an empty string for
  // NULL as well as for a zero-length blob, so only the word "blob" proves that a blob was stored.
  const Case kCases[] = {
      {"a sale", movement_outbox_payload(-2500), "blob FFFFFFFFFFFFF63C"},
      {"seeded stock with an empty payload", "", "blob "},
  };
  uint8_t n = 0;
  for (const auto& c : kCases) {
    // Both rounds use "sale-key" under different ids and both must be stored, so a repeated
    // idempotency key is not refused by the tables.
    auto [m, e] = movement(++n, kProductP, kStore1, -2500, MovementReason::kSale, 1'700'000'000'000,
                           "sale-key");
    // The two stamps differ in their counter so that a row written with the other's stamp would
    // show. The stored text is the milliseconds as 16 lower-case hex digits, a dash and the
    // counter as 4: 1700000000000 is 18bcfe56800, hence 0000018bcfe56800-0003 for the movement and
    // -0004 for the entry.
    m.hlc = {1'700'000'000'000, 3};
    e.hlc = {1'700'000'000'000, 4};
    e.payload = c.payload;
    ASSERT_TRUE(record_movement(db(), m, e)) << c.name;
    // With no transaction open beforehand, the call has to end the one it works in; one left open
    // here would swallow the writes of the next round.
    EXPECT_FALSE(db().in_transaction()) << c.name;

    EXPECT_EQ(text("SELECT id || '|' || tenant_id || '|' || idempotency_key || '|' || hlc || '|' "
                   "|| product_id || '|' || location_id || '|' || delta || '|' || reason || '|' "
                   "|| created_ms || '|' || row_version || '|' || (deleted_at IS NULL) "
                   "FROM inventory_movement WHERE id = '" +
                   rid_text(0x20, n) + "'"),
              rid_text(0x20, n) + "|" + base::id_text(kTenant) +
                  "|sale-key|0000018bcfe56800-0003|" + kP + "|" + kS1 +
                  "|-2500|sale|1700000000000|1|1")
        << c.name;
    EXPECT_EQ(text("SELECT id || '|' || tenant_id || '|' || hlc || '|' || idempotency_key || '|' "
                   "|| entity || '|' || typeof(payload) || ' ' || hex(payload) || '|' || "
                   "(created_seq IS NULL) FROM outbox WHERE id = '" +
                   rid_text(0x30, n) + "'"),
              rid_text(0x30, n) + "|" + base::id_text(kTenant) +
                  "|0000018bcfe56800-0004|sale-key|inventory_movement|" + c.want_payload + "|1")
        << c.name;
  }
}

TEST_F(StockStore, RecordMovementStoresBothRowsOrNeither) {
  record(1, kProductP, kStore1, 1000, MovementReason::kRestock, 5);
  struct Case {
    const char* name;
    uint8_t movement_n;
    uint8_t entry_n;
  };
  // Each case clashes on one table while the other id is free. Whichever row is inserted first,
  // one of the two cases fails on the second insert, after the first has gone in, and so needs the
  // rollback.
  const Case kCases[] = {
      {"movement id taken", 1, 2},
      {"outbox id taken", 3, 1},
  };
  for (const auto& c : kCases) {
    // Two pairs are built and half of each is used, so the movement and the entry can carry
    // different numbers. In the second case movement 3 is new but entry 1 belongs to the row
    // recorded above.
    auto [m, unused] = movement(c.movement_n, kProductP, kStore1, 7, MovementReason::kSale, 9);
    auto [unused2, e] = movement(c.entry_n, kProductP, kStore1, 7, MovementReason::kSale, 9);
    auto r = record_movement(db(), m, e);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().extended_code(), kPrimaryKeyConstraint) << c.name;
    EXPECT_FALSE(db().in_transaction()) << c.name;
    EXPECT_EQ(num("SELECT COUNT(*) FROM inventory_movement"), 1) << c.name;
    EXPECT_EQ(num("SELECT COUNT(*) FROM outbox"), 1) << c.name;
  }
  // Still 1000: neither refused movement added its 7 to the sum.
  EXPECT_EQ(get_on_hand(db(), kP, kS1).value(), 1000);
}

TEST_F(StockStore, RecordMovementRefusesAStampBeyondTheSignedRange) {
  auto [m, e] = movement(1, kProductP, kStore1, 1, MovementReason::kSale, 0);
  // The smallest value that fits the unsigned field but not SQLite's signed 64-bit integer,
  // 9223372036854775808. The entry keeps the stamp 0 and created_ms is 0, so the movement's stamp
  // alone is out of range, and the refusal must still leave both tables empty.
  m.hlc.ms = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  ASSERT_FALSE(record_movement(db(), m, e));
  EXPECT_EQ(num("SELECT COUNT(*) FROM inventory_movement"), 0);
  EXPECT_EQ(num("SELECT COUNT(*) FROM outbox"), 0);
}

// A sale that writes several movements can make them atomic: a caller's rollback takes back
// what the joined calls wrote.
TEST_F(StockStore, LedgerWritesJoinTheCallersTransaction) {
  lot("lot", kP, kS1, 500, 10);
  // The rollback round goes first and must leave the batch at 500 for the commit round to start
  // from. Swapped, the second round would begin with 200 and the figures below would no longer
  // hold.
  for (bool commit : {false, true}) {
    {
      // The inner block matters: without a commit, the transaction is rolled back when tx goes out
      // of scope, and the figures are read after that. Rolled back they are 0 on hand, no outbox
      // entry and 500 in the batch; committed they are -300, one entry and 500 - 300 = 200.
      auto tx = Transaction::begin(db());
      ASSERT_TRUE(tx);
      record(commit ? 2 : 1, kProductP, kStore1, -300, MovementReason::kSale, 5);
      ASSERT_TRUE(consume_lots_fefo(db(), kP, kS1, 300, "h1"));
      EXPECT_TRUE(db().in_transaction()) << "the joined calls must not commit";
      if (commit) {
        ASSERT_TRUE(tx->commit());
      }
    }
    EXPECT_EQ(get_on_hand(db(), kP, kS1).value(), commit ? -300 : 0) << commit;
    EXPECT_EQ(num("SELECT COUNT(*) FROM outbox"), commit ? 1 : 0) << commit;
    EXPECT_EQ(num("SELECT qty_milli FROM product_lot"), commit ? 200 : 500) << commit;
  }
}

TEST_F(StockStore, OnHandSumsLiveRowsOfTheProductAtTheStore) {
  record(1, kProductP, kStore1, 5000, MovementReason::kRestock, 1);
  record(2, kProductP, kStore1, -1500, MovementReason::kSale, 2);
  record(3, kProductP, kStore1, 700, MovementReason::kAdjustment, 3);
  soft_delete_movement(3);
  record(4, kProductP, kStore2, 9000, MovementReason::kTransfer, 4);
  record(5, kProductQ, kStore1, 100, MovementReason::kRestock, 0);  // from another node: time 0

  struct Case {
    std::string product;
    std::string store;
    int64_t want;
  };
  // P at the first store is 5000 - 1500 = 3500, without the soft-deleted 700 and the 9000 held at
  // the other store. A pair with no rows, or an id that is not known at all, reads as 0 and not as
  // an error.
  const Case kCases[] = {
      {kP, kS1, 3500}, {kP, kS2, 9000}, {kQ, kS1, 100}, {kQ, kS2, 0}, {"unknown", kS1, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(get_on_hand(db(), c.product, c.store).value(), c.want) << c.product << "@" << c.store;
  }
}

TEST_F(StockStore, UnitsSoldNetOfReturnsInsideTheWindow) {
  // The sizes are chosen so that a row wrongly let in changes the total by an amount of its own: a
  // result 32 too high points at the adjustment, 128 at the soft-deleted sale, 256 at the other
  // store and 512 at the other product.
  record(1, kProductP, kStore1, -1000, MovementReason::kSale, 100);  // at from: in
  record(2, kProductP, kStore1, -2000, MovementReason::kSale, 199);  // in
  record(3, kProductP, kStore1, -4000, MovementReason::kSale, 200);  // at to: out
  record(4, kProductP, kStore1, -8000, MovementReason::kSale, 99);   // before from
  record(5, kProductP, kStore1, 16000, MovementReason::kSale, 150);  // positive sale row
  record(6, kProductP, kStore1, 500, MovementReason::kReturn, 150);  // netted out
  record(7, kProductP, kStore1, -32, MovementReason::kAdjustment, 150);
  record(8, kProductP, kStore1, -64, MovementReason::kSale, 0);  // no creation time
  record(9, kProductP, kStore1, -128, MovementReason::kSale, 150);
  soft_delete_movement(9);
  record(10, kProductP, kStore2, -256, MovementReason::kSale, 150);
  record(11, kProductQ, kStore1, -512, MovementReason::kSale, 150);

  struct Case {
    int64_t from, to, want;
  };
  // The window is half-open. [100, 200) takes 1000 + 2000 sold less 500 returned = 2500; the
  // positive sale row is ignored, neither added nor netted. [0, 100) takes 8000 + 64, and starting
  // at 1 drops the 64 of the row at time 0. [150, 151) holds just the return among the rows that
  // count, so -500 is raised to 0.
  const Case kCases[] = {
      {100, 200, 2500}, {0, 100, 8064}, {200, 201, 4000}, {1, 100, 8000},
      {300, 400, 0},    {150, 150, 0},  {150, 151, 0},  // more came back than left: 0
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(sum_units_sold(db(), kP, kS1, c.from, c.to).value(), c.want)
        << "[" << c.from << ", " << c.to << ")";
  }
}

// Movement ids count down against insertion order, so only rowid can give the expected tie order.
TEST_F(StockStore, ProductMovementsComeNewestFirstAndLatestStoredFirstOnTies) {
  record(50, kProductP, kStore1, 1, MovementReason::kRestock, 100);
  record(40, kProductP, kStore1, 2, MovementReason::kRestock, 300);
  record(30, kProductP, kStore1, 3, MovementReason::kSale, 300);
  record(20, kProductP, kStore1, 4, MovementReason::kReturn, 200);
  record(10, kProductP, kStore1, 5, MovementReason::kSale, 300);
  soft_delete_movement(10);
  record(9, kProductP, kStore2, 6, MovementReason::kSale, 900);
  record(8, kProductQ, kStore1, 7, MovementReason::kSale, 900);

  struct Case {
    int64_t limit;
    std::vector<int64_t> deltas;
  };
  // Deltas 2 and 3 share time 300, and 3 was stored later, so it leads. The soft-deleted delta 5
  // would come before both; it is left out and takes up no place, since a limit of 2 still gives
  // two live rows. A limit of 0 means no rows, not unlimited.
  const Case kCases[] = {{50, {3, 2, 4, 1}}, {2, {3, 2}}, {0, {}}};
  for (const auto& c : kCases) {
    std::vector<int64_t> got;
    for (const auto& r : listed(list_product_movements(db(), kP, kS1, c.limit))) {
      got.push_back(r.delta);
    }
    EXPECT_EQ(got, c.deltas) << c.limit;
  }
  const auto rows = listed(list_product_movements(db(), kP, kS1, 1));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].created_ms, 300);
  EXPECT_EQ(rows[0].reason, "sale");
}

TEST_F(StockStore, LocationMovementsCarryTheNamesOfLiveItems) {
  // P is sold as two live items; Q's only item is soft-deleted; the third product has none.
  exec(
      "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name) VALUES "
      "('v1', '" +
      kP +
      "', 't', 'h', 's1', 'Arroz granel'), "
      "('v2', '" +
      kP +
      "', 't', 'h', 's2', 'Arroz 1 kg'), "
      "('v3', '" +
      kQ +
      "', 't', 'h', 's3', 'Frijol');"
      "UPDATE catalog_item SET deleted_at = 1 WHERE id = 'v3'");
  // A product with no catalog item at all. Its movement must still be listed, with an empty name,
  // just like that of Q, whose one item is soft-deleted; a join that required a live item would
  // lose both from the store's history.
  const RecordId orphan = rid(0x0a, 3);
  record(3, kProductP, kStore1, -1000, MovementReason::kSale, 200);
  record(2, kProductQ, kStore1, 500, MovementReason::kRestock, 200);
  record(1, orphan, kStore1, 7, MovementReason::kAdjustment, 100);
  record(4, kProductP, kStore2, 1, MovementReason::kTransfer, 999);
  record(5, kProductP, kStore1, 2, MovementReason::kTransfer, 999);
  soft_delete_movement(5);

  std::vector<std::string> got;
  for (const auto& r : listed(list_location_movements(db(), kS1, 100))) {
    got.push_back(std::to_string(r.created_ms) + " " + std::to_string(r.delta) + " " + r.reason +
                  " " +
                  (r.product_id == kP   ? "P"
                   : r.product_id == kQ ? "Q"
                                        : "orphan") +
                  " [" + r.name + "]");
  }
  // A movement appears once for each live item of its product, so the single sale of P gives two
  // rows. Adding up the deltas of this list would count that sale twice.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "200 500 restock Q []",
                     "200 -1000 sale P [Arroz granel]",
                     "200 -1000 sale P [Arroz 1 kg]",
                     "100 7 adjustment orphan []",
                 }));
  // The limit counts rows of the joined list and not movements: the two newest movements alone
  // would give three rows here, one for Q and two for P.
  EXPECT_EQ(listed(list_location_movements(db(), kS1, 2)).size(), 2u);
}

TEST_F(StockStore, CountsOfMovementsIncludeSoftDeletedRows) {
  EXPECT_FALSE(count_movements(db()).value());
  record(1, kProductP, kStore1, 1, MovementReason::kRestock, 1, "ext-1");
  // The only movement is soft-deleted at this point, and the count must still report that the
  // ledger has been used.
  soft_delete_movement(1);
  EXPECT_TRUE(count_movements(db()).value());
  record(2, kProductQ, kStore2, 1, MovementReason::kRestock, 1, "ext-1");
  record(3, kProductQ, kStore2, 1, MovementReason::kRestock, 1, "ext-2");

  struct Case {
    const char* key;
    int64_t want;
  };
  // "ext-1" counts 2: a soft-deleted row of P at the first store and a live row of Q at the
  // second. The key is looked up across products and stores, deleted or not, and with its case
  // respected.
  const Case kCases[] = {{"ext-1", 2}, {"ext-2", 1}, {"ext-3", 0}, {"EXT-1", 0}};
  for (const auto& c : kCases)
    EXPECT_EQ(count_idempotency_key(db(), c.key).value(), c.want) << c.key;
}

// The prefix is text, never a pattern: LIKE's and GLOB's wildcards in it match only
// themselves, and case matters.
TEST_F(StockStore, KeyPrefixMatchesTheTextExactly) {
  record(1, kProductP, kStore1, 1, MovementReason::kReturn, 1, "ret-a%c-1");
  record(2, kProductP, kStore1, 1, MovementReason::kReturn, 1, "ret-ñandú-2");
  record(3, kProductP, kStore1, 1, MovementReason::kReturn, 1, "ret-gone-3");
  soft_delete_movement(3);

  struct Case {
    const char* prefix;
    bool want;
  };
  // Against the stored "ret-a%c-1", LIKE would let "ret-a_c-" match and GLOB would let "ret-a*c-"
  // match; both must be false. A whole key is a prefix of itself, but one character more is not.
  // The accented keys catch a length counted in bytes, as SQLite's substr counts characters in
  // text. The empty prefix is true as soon as there is a row.
  const Case kCases[] = {
      {"ret-a%c-", true},   {"ret-a%", true},      {"ret-abc-", false},   {"ret-a_c-", false},
      {"ret-a*c-", false},  {"ret-a%c-1", true},   {"ret-a%c-12", false}, {"RET-a%c-", false},
      {"ret-ñandú-", true}, {"ret-ñandu-", false}, {"ret-gone-", true},   {"", true},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(has_movement_key_prefix(db(), c.prefix).value(), c.want) << c.prefix;
}

// ---- Expiry batches ----

TEST_F(StockStore, InsertProductLotStoresEveryColumnAndRefusesATakenId) {
  ASSERT_TRUE(
      insert_product_lot(db(), "lot-1", "tenant", "h7", kP, kS1, 2500, 1'800'000, 1'000, "alta"));
  EXPECT_EQ(text("SELECT id || '|' || tenant_id || '|' || hlc || '|' || product_id || '|' || "
                 "location_id || '|' || qty_milli || '|' || expires_ms || '|' || created_ms || "
                 "'|' || source || '|' || row_version || '|' || (deleted_at IS NULL) "
                 "FROM product_lot"),
            "lot-1|tenant|h7|" + kP + "|" + kS1 + "|2500|1800000|1000|alta|1|1");

  // All but the id and the tenant differ from the first batch, so the clash comes from the id
  // alone. The count afterwards shows that no second row was added.
  auto again = insert_product_lot(db(), "lot-1", "tenant", "h8", kQ, kS2, 1, 2, 3, "entrada");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().extended_code(), kPrimaryKeyConstraint);
  EXPECT_EQ(num("SELECT COUNT(*) FROM product_lot"), 1);
}

// Batches A (500, expiry 5, stored first), B (300, expiry 10) and C (200, expiry 5, stored
// after A but with a smaller id), plus batches that must never be touched: an emptied one, a
// soft-deleted one and one at another store, all with an earlier expiry.
class StockStoreLots : public StockStore {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the inserts below need the migrated database it
    // opens.
    StockStore::SetUp();
    lot("lot-a", kP, kS1, 500, 5);
    lot("lot-b", kP, kS1, 300, 10);
    lot("lot-0c", kP, kS1, 200, 5);
    lot("lot-empty", kP, kS1, 0, 1);
    lot("lot-deleted", kP, kS1, 100, 1);
    exec("UPDATE product_lot SET deleted_at = 2 WHERE id = 'lot-deleted'");
    lot("lot-other", kP, kS2, 100, 1);
    lot("lot-q", kQ, kS1, 100, 1);
  }

  // Each batch as "id qty hlc row_version", in storage order.
  std::string state() {
    // The inner ORDER BY fixes the order in which the rows are joined. The stamp and row_version
    // are part of the text so that a batch rewritten with the same quantity still shows as
    // touched.
    return text(
        "SELECT group_concat(id || ' ' || qty_milli || ' ' || hlc || ' ' || row_version, "
        "', ') FROM (SELECT * FROM product_lot ORDER BY rowid)");
  }
};

TEST_F(StockStoreLots, TakesEarliestExpiryFirstAndStoredFirstOnTies) {
  const std::string kUntouched =
      "lot-empty 0 h0 1, lot-deleted 100 h0 1, lot-other 100 h0 1, lot-q 100 h0 1";
  struct Case {
    int64_t qty;
    std::string want;  // lot-a, lot-b, lot-0c
  };
  // The batches expiring at 5 hold 500 + 200 = 700. Taking 600 empties lot-a and takes 100 from
  // lot-0c, passing over lot-b although it was stored earlier, because expiry goes before storage
  // order. 701 is the first amount to reach lot-b. 5000 uses up all 1000 without an error, and 0
  // or less writes nothing, not even a new version.
  const Case kCases[] = {
      {600, "lot-a 0 h1 2, lot-b 300 h0 1, lot-0c 100 h1 2"},
      {400, "lot-a 100 h1 2, lot-b 300 h0 1, lot-0c 200 h0 1"},
      {700, "lot-a 0 h1 2, lot-b 300 h0 1, lot-0c 0 h1 2"},
      {701, "lot-a 0 h1 2, lot-b 299 h1 2, lot-0c 0 h1 2"},
      {1000, "lot-a 0 h1 2, lot-b 0 h1 2, lot-0c 0 h1 2"},
      {5000, "lot-a 0 h1 2, lot-b 0 h1 2, lot-0c 0 h1 2"},  // the rest is dropped
      {0, "lot-a 500 h0 1, lot-b 300 h0 1, lot-0c 200 h0 1"},
      {-50, "lot-a 500 h0 1, lot-b 300 h0 1, lot-0c 200 h0 1"},
  };
  for (const auto& c : kCases) {
    // Puts the three usable batches back to their starting quantities so that each case stands
    // alone. The other four get no quantity reset, so one that was wrongly consumed stays wrong
    // for the cases after it.
    exec(
        "UPDATE product_lot SET hlc = 'h0', row_version = 1; "
        "UPDATE product_lot SET qty_milli = 500 WHERE id = 'lot-a'; "
        "UPDATE product_lot SET qty_milli = 300 WHERE id = 'lot-b'; "
        "UPDATE product_lot SET qty_milli = 200 WHERE id = 'lot-0c'");
    auto r = consume_lots_fefo(db(), kP, kS1, c.qty, "h1");
    ASSERT_TRUE(r) << c.qty << ": " << r.error().debug_text();
    EXPECT_FALSE(db().in_transaction()) << c.qty;
    const std::string all = state();
    // Cuts the text at "lot-empty", which works because the three usable batches are stored before
    // the ones that must stay untouched. Changing the insert order in SetUp breaks this split.
    EXPECT_EQ(all.substr(0, all.find(", lot-empty")), c.want) << c.qty;
    EXPECT_EQ(all.substr(all.find("lot-empty")), kUntouched) << c.qty;
  }
}

TEST_F(StockStoreLots, OpenLotsAreTheLiveNonEmptyBatchesInConsumptionOrder) {
  std::vector<std::string> got;
  for (const auto& l : listed(list_open_lots(db(), kP, kS1))) {
    got.push_back(l.id + " " + std::to_string(l.qty_milli) + " " + std::to_string(l.expires_ms) +
                  " " + std::to_string(l.created_ms) + " " + l.source);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"lot-a 500 5 1000 entrada", "lot-0c 200 5 1000 entrada",
                                           "lot-b 300 10 1000 entrada"}));

  // Exactly the content of lot-a, so it drops to 0 and must leave the list, while lot-0c, next in
  // order, keeps its full quantity.
  ASSERT_TRUE(consume_lots_fefo(db(), kP, kS1, 500, "h1"));
  got.clear();
  for (const auto& l : listed(list_open_lots(db(), kP, kS1))) got.push_back(l.id);
  EXPECT_EQ(got, (std::vector<std::string>{"lot-0c", "lot-b"}));
}

TEST_F(StockStoreLots, EarliestExpiryPerProductCountsOnlyOpenBatches) {
  const std::string kR = rid_text(0x0a, 3);
  lot("lot-q2", kQ, kS1, 50, 20);
  lot("lot-r", kR, kS1, 0, 1);  // emptied: the product has no open batch

  struct Case {
    std::string store;
    std::vector<std::string> want;
  };
  // At the first store P reads 5 and not 1, because its two batches expiring at 1 are the emptied
  // and the soft-deleted one. Q has open batches at 1 and 20 and gives the smaller. A product with
  // no open batch is absent from the list, with no placeholder entry.
  const Case kCases[] = {
      {kS1, {kP + " 5", kQ + " 1"}},
      {kS2, {kP + " 1"}},
      {"nowhere", {}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> got;
    for (const auto& e : listed(list_earliest_expiry(db(), c.store))) {
      got.push_back(e.product_id + " " + std::to_string(e.expires_ms));
    }
    EXPECT_EQ(got, c.want) << c.store;
  }

  // Emptying the earliest batch moves the product's expiry to the next open one.
  ASSERT_TRUE(consume_lots_fefo(db(), kP, kS1, 700, "h1"));
  std::vector<std::string> got;
  for (const auto& e : listed(list_earliest_expiry(db(), kS1))) {
    got.push_back(e.product_id + " " + std::to_string(e.expires_ms));
  }
  EXPECT_EQ(got, (std::vector<std::string>{kP + " 10", kQ + " 1"}));
}

// ---- Stores ----

TEST_F(StockStore, StoresListDefaultFirstThenNamesInByteOrder) {
  struct Row {
    const char* id;
    const char* name;
    std::optional<std::string> address;
    bool is_default;
  };
  const Row kRows[] = {
      {"s-centro", "centro", std::nullopt, false},   {"s-z", "Bodega", "Calle 5 #12", false},
      {"s-matriz", "Matriz", "Av. Juárez 1", true},  {"s-alamo", "Álamo", std::nullopt, false},
      {"s-a", "Bodega", std::nullopt, false},  // same name, stored later, smaller id
      {"s-cerrada", "Cerrada", std::nullopt, false},
  };
  for (const auto& r : kRows) {
    ASSERT_TRUE(insert_store(db(), {r.id, r.name, r.address, r.is_default}, "tenant", "h1"))
        << r.id;
  }
  exec("UPDATE store_location SET deleted_at = 3 WHERE id = 's-cerrada'");

  std::vector<std::string> got;
  for (const auto& s : listed(list_stores(db()))) {
    got.push_back(s.id + " " + s.name + " " + s.address.value_or("<none>") + " " +
                  (s.is_default ? "default" : "-"));
  }
  // After the default store the names compare by UTF-8 bytes: "B" is 0x42, "c" is 0x63 and "Á"
  // starts with 0xC3, so "centro" comes after "Bodega" and "Álamo" is last. A case-blind or
  // accent-aware collation would put "Álamo" first. The two stores called "Bodega" keep the order
  // they were stored in, not that of their ids.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "s-matriz Matriz Av. Juárez 1 default",
                     "s-z Bodega Calle 5 #12 -",
                     "s-a Bodega <none> -",
                     "s-centro centro <none> -",
                     "s-alamo Álamo <none> -",
                 }));
  // Five of the six stores are live, so this count leaves out the soft-deleted one. The raw count
  // below includes it: a missing address is stored as NULL, not as empty text, for four rows.
  EXPECT_EQ(count_stores(db()).value(), 5);
  EXPECT_EQ(num("SELECT COUNT(*) FROM store_location WHERE address IS NULL"), 4);
  EXPECT_EQ(text("SELECT tenant_id || ' ' || hlc || ' ' || row_version || ' ' || is_default "
                 "FROM store_location WHERE id = 's-matriz'"),
            "tenant h1 1 1");
}

TEST_F(StockStore, StoresReadAnyNonZeroFlagAsDefaultAndRefuseATakenId) {
  EXPECT_EQ(count_stores(db()).value(), 0);
  ASSERT_TRUE(insert_store(db(), {"s1", "Matriz", std::nullopt, false}, "tenant", "h1"));
  // The insert writes 0 or 1, so another non-zero value has to be put in by hand.
  exec("UPDATE store_location SET is_default = 7");
  EXPECT_TRUE(listed(list_stores(db())).at(0).is_default);

  auto again = insert_store(db(), {"s1", "Otra", std::nullopt, true}, "tenant", "h2");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().extended_code(), kPrimaryKeyConstraint);
  EXPECT_EQ(count_stores(db()).value(), 1);
}

// SQLite keeps whatever storage class it is given; the reads refuse the wrong one instead of
// guessing, and a list with one bad row fails as a whole.
TEST_F(StockStore, StrictReadsRefuseWrongStorageClasses) {
  struct Case {
    const char* name;
    const char* corruption;
    // Returns true when the read reports an error. An empty or shortened list would count as
    // success and fail the test.
    std::function<bool(Database&)> read_fails;
  };
  // The values are ones that cannot pass for the right type: SQLite's column affinity may turn a
  // text such as '5' into an integer on storing, but 'mucho' has no number in it, and 0.5 and 5.5
  // have no exact integer form.
  const Case kCases[] = {
      {"lot quantity as text", "UPDATE product_lot SET qty_milli = 'mucho'",
       [](Database& db) { return !list_open_lots(db, kP, kS1); }},
      {"lot expiry as real", "UPDATE product_lot SET expires_ms = 5.5",
       [](Database& db) { return !list_open_lots(db, kP, kS1); }},
      {"lot source as blob", "UPDATE product_lot SET source = X'00'",
       [](Database& db) { return !list_open_lots(db, kP, kS1); }},
      {"store name as blob", "UPDATE store_location SET name = X'41'",
       [](Database& db) { return !list_stores(db); }},
      {"store flag as text", "UPDATE store_location SET is_default = 'si'",
       [](Database& db) { return !list_stores(db); }},
      {"movement delta as real", "UPDATE inventory_movement SET delta = 0.5",
       [](Database& db) { return !list_product_movements(db, kP, kS1, 10); }},
      {"movement time as text", "UPDATE inventory_movement SET created_ms = 'ayer'",
       [](Database& db) { return !list_location_movements(db, kS1, 10); }},
      {"on hand over a real delta", "UPDATE inventory_movement SET delta = 0.5",
       [](Database& db) { return !get_on_hand(db, kP, kS1); }},
  };
  for (const auto& c : kCases) {
    // The corruption below is aimed at rowid 2. The tables are emptied before every case so that
    // the two fresh rows get rowids 1 and 2 again; otherwise the update would hit no row and the
    // read would succeed.
    exec(
        "DELETE FROM inventory_movement; DELETE FROM outbox; DELETE FROM product_lot; "
        "DELETE FROM store_location");
    record(1, kProductP, kStore1, 5, MovementReason::kRestock, 10);
    record(2, kProductP, kStore1, 6, MovementReason::kRestock, 20);
    lot("lot-1", kP, kS1, 100, 5);
    lot("lot-2", kP, kS1, 100, 6);
    ASSERT_TRUE(insert_store(db(), {"s1", "Matriz", std::nullopt, true}, "t", "h"));
    ASSERT_TRUE(insert_store(db(), {"s2", "Norte", std::nullopt, false}, "t", "h"));
    // One row of the two is spoiled and the other stays good, so a read that skipped the bad row
    // would return a list and be caught here.
    exec(std::string(c.corruption) + " WHERE rowid = 2");
    EXPECT_TRUE(c.read_fails(db())) << c.name;
  }
}

}  // namespace
}  // namespace zelmor::storage
