// The held on-hand figures against the ledger they stand for, on real database files.
#include "storage/stock_levels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "storage/ids.h"
#include "storage/stock_store.h"
#include "support/migrated_db.h"

namespace zelmor::storage {
namespace {

RecordId rid(uint8_t lead, uint8_t n) {
  RecordId id{};
  id[0] = lead;
  id[15] = n;
  return id;
}

const RecordId kTenant = rid(0x01, 1);
const RecordId kP = rid(0x0a, 1);
const RecordId kQ = rid(0x0a, 2);
const RecordId kS1 = rid(0x09, 1);
const RecordId kS2 = rid(0x09, 2);

class StockLevelsTest : public zelmor::testing::MigratedDb {
 protected:
  // Stores movement n of `delta`; returns its id.
  RecordId move(uint8_t n, const RecordId& product, const RecordId& store, int64_t delta) {
    NewMovement m;
    m.id = rid(0x20, n);
    m.idempotency_key = "key-" + std::to_string(n);
    m.product_id = product;
    m.location_id = store;
    m.delta = delta;
    m.hlc = {1000u + n, 0};
    m.created_ms = 1000 + n;
    OutboxEntry e = outbox_entry_for(m, rid(0x30, n), kTenant, movement_outbox_payload(delta));
    EXPECT_TRUE(record_movement(db(), m, e));
    return m.id;
  }

  int64_t ledger(const RecordId& product, const RecordId& store) {
    return get_on_hand(db(), id_text(product), id_text(store)).value();
  }

  // Every figure the levels give equals the ledger's sum, for each product at each store.
  void expect_ledger_figures(StockLevels& levels) {
    for (const RecordId& p : {kP, kQ, rid(0x0a, 9)}) {
      for (const RecordId& s : {kS1, kS2}) {
        EXPECT_EQ(levels.on_hand(db(), p, s).value(), ledger(p, s))
            << id_text(p) << " at " << id_text(s);
        EXPECT_EQ(levels.on_hand(db(), id_text(p), id_text(s)).value(), ledger(p, s));
      }
    }
  }
};

// One grouped read gives each product and store its own sum, soft-deleted rows left out; rows
// whose ids are not canonical texts match no canonical id, as in the ledger itself.
TEST_F(StockLevelsTest, ARebuildGivesTheLedgersSums) {
  move(1, kP, kS1, 5000);
  move(2, kP, kS1, -1500);
  move(3, kP, kS2, 700);
  move(4, kQ, kS1, -250);
  move(5, kQ, kS1, 9000);
  exec("UPDATE inventory_movement SET deleted_at = 1 WHERE delta = 9000");
  exec(
      "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
      "location_id, delta, reason) VALUES ('x', 't', 'k', 'h', '" +
      base::id_text(kP).substr(0, 35) + "A', '" + id_text(kS1) + "', 40, 'restock')");
  StockLevels levels;
  ASSERT_TRUE(levels.rebuild(db()));
  EXPECT_TRUE(levels.known());
  expect_ledger_figures(levels);
  EXPECT_EQ(levels.on_hand(db(), kP, kS1).value(), 3500);
  EXPECT_EQ(levels.on_hand_at(db(), kS1, {kQ, rid(0x0a, 9), kP}).value(),
            (std::vector<int64_t>{-250, 0, 3500}));
  // A text that is not canonical is read from the ledger, which has its own row.
  EXPECT_EQ(levels.on_hand(db(), base::id_text(kP).substr(0, 35) + "A", id_text(kS1)).value(), 40);
}

// The rebuild sums the live rows itself, as the grouped SUM of the ledger would: a row whose
// store text is not canonical is left out even between rows of a canonical store, and where
// the grouped SUM fails (a delta that is not an integer, a sum past 64 bits, an id that is not
// text or not UTF-8) the rebuild fails too, unless the row is soft-deleted.
TEST_F(StockLevelsTest, ARebuildFailsWhereTheGroupedSumFails) {
  auto grouped_sum = [&] {
    return query_all<int64_t>(db(),
                              "SELECT product_id, location_id, COALESCE(SUM(delta), 0) "
                              "FROM inventory_movement WHERE deleted_at IS NULL "
                              "GROUP BY product_id, location_id",
                              [](const Statement& st) {
                                RowReader r(st);
                                r.text();
                                r.text();
                                return r.finish(r.i64());
                              });
  };
  const std::string m1 = id_text(rid(0x20, 1)), m2 = id_text(rid(0x20, 2)),
                    m3 = id_text(rid(0x20, 3));
  struct Case {
    const char* what;
    std::string set;
    std::string rows;  // the movements changed
  };
  const Case kCases[] = {
      {"a real delta", "delta = 1.5", "'" + m3 + "'"},
      {"a text delta", "delta = 'x'", "'" + m3 + "'"},
      {"a sum past 64 bits", "delta = 9223372036854775807", "'" + m1 + "', '" + m2 + "'"},
      {"a store that is not text", "location_id = X'07'", "'" + m3 + "'"},
      {"a product text that is not UTF-8", "product_id = CAST(X'FF' AS TEXT)", "'" + m3 + "'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM inventory_movement");
    exec("DELETE FROM outbox");
    move(1, kP, kS1, 5000);
    move(2, kP, kS1, -1500);
    move(3, kP, kS2, 700);
    exec(
        "INSERT INTO inventory_movement (id, tenant_id, idempotency_key, hlc, product_id, "
        "location_id, delta, reason) VALUES ('y', 't', 'k', 'h', '" +
        id_text(kP) + "', '" + id_text(kS1).substr(0, 35) + "A', 40, 'restock')");
    move(4, kP, kS1, 10);
    StockLevels levels;
    ASSERT_TRUE(levels.rebuild(db()));
    expect_ledger_figures(levels);
    EXPECT_EQ(levels.on_hand(db(), kP, kS1).value(), 3510);

    exec("UPDATE inventory_movement SET " + c.set + " WHERE id IN (" + c.rows + ")");
    ASSERT_FALSE(grouped_sum());
    EXPECT_FALSE(levels.rebuild(db()));
    EXPECT_FALSE(levels.known());

    exec("UPDATE inventory_movement SET deleted_at = 1 WHERE id IN (" + c.rows + ")");
    ASSERT_TRUE(grouped_sum());
    ASSERT_TRUE(levels.rebuild(db()));
    expect_ledger_figures(levels);
  }
}

// A noted movement counts once it is found committed and live; notes of a scope that never
// settled are dropped by the next scope; a second settle counts nothing twice.
TEST_F(StockLevelsTest, NotedMovementsCountWhenSettledAndOnlyOnce) {
  move(1, kP, kS1, 1000);
  StockLevels levels;
  ASSERT_TRUE(levels.rebuild(db()));

  // Scope 7 notes a movement and rolls back: nothing of it is stored or counted.
  levels.note_uncommitted(7, rid(0x20, 2), kP, kS1);
  EXPECT_TRUE(levels.has_uncommitted(7, kP, kS1));
  EXPECT_FALSE(levels.has_uncommitted(7, kP, kS2));
  EXPECT_FALSE(levels.has_uncommitted(8, kP, kS1));

  // Scope 8 stores two movements and one whose savepoint was rolled back (never stored).
  levels.note_uncommitted(8, move(3, kP, kS1, -400), kP, kS1);
  levels.note_uncommitted(8, move(4, kQ, kS2, 250), kQ, kS2);
  levels.note_uncommitted(8, rid(0x20, 5), kQ, kS2);
  EXPECT_FALSE(levels.has_uncommitted(7, kP, kS1));
  levels.settle(db(), 7);  // another scope's: nothing
  EXPECT_EQ(levels.on_hand(db(), kP, kS1).value(), 1000);
  levels.settle(db(), 8);
  levels.settle(db(), 8);
  EXPECT_FALSE(levels.has_uncommitted(8, kP, kS1));
  expect_ledger_figures(levels);

  // A counted row from elsewhere (the sync apply's) moves its figure alone, by id or by text;
  // a text that is not canonical has no figure to move (its reads go to the ledger).
  move(6, kQ, kS1, 75);
  levels.add(db(), kQ, kS1, 75);
  move(7, kP, kS2, -30);
  levels.add(db(), id_text(kP), id_text(kS2), -30);
  levels.add(db(), id_text(kP).substr(0, 35) + "A", id_text(kS2), 99);
  expect_ledger_figures(levels);
}

// Read back at the end of the transaction: what it wrote counts, a savepoint it rolled back
// counts nothing, and a movement the read-back missed is read after the commit instead.
TEST_F(StockLevelsTest, MovementsReadBackBeforeTheCommitCountOnce) {
  move(1, kP, kS1, 1000);
  StockLevels levels;
  ASSERT_TRUE(levels.rebuild(db()));
  {
    auto tx = Transaction::begin(db());
    ASSERT_TRUE(tx);
    levels.note_uncommitted(9, move(2, kP, kS1, -300), kP, kS1);
    {
      auto inner = Transaction::begin(db());
      ASSERT_TRUE(inner);
      levels.note_uncommitted(9, move(3, kP, kS1, -5000), kP, kS1);
    }  // rolled back
    levels.read_back(db(), 9);
    ASSERT_TRUE(tx->commit());
  }
  exec("UPDATE inventory_movement SET delta = 0");  // settle counts what was read back
  levels.settle(db(), 9);
  EXPECT_EQ(levels.on_hand(db(), kP, kS1).value(), 700);

  ASSERT_TRUE(levels.rebuild(db()));
  levels.note_uncommitted(10, move(4, kQ, kS2, 40), kQ, kS2);
  exec("ALTER TABLE inventory_movement RENAME TO moved_away");
  levels.read_back(db(), 10);
  exec("ALTER TABLE moved_away RENAME TO inventory_movement");
  levels.settle(db(), 10);
  EXPECT_TRUE(levels.known());
  expect_ledger_figures(levels);
}

// A movement noted as written counts as written, unless a savepoint was rolled back after it:
// then it is read back, so one the rollback took away counts nothing, and one the rollback
// left alone still counts.
TEST_F(StockLevelsTest, MovementsNotedAsWrittenCountWhatTheCommitKept) {
  struct Case {
    const char* what;
    bool inner_holds_movement;  // the rolled-back savepoint wrote a movement of its own
    bool roll_back;
    int64_t expected;
  };
  const Case cases[] = {
      {"no rollback", true, false, 1000 - 300 - 5000},
      {"a rollback that took a movement", true, true, 1000 - 300},
      {"a rollback of something else", false, true, 1000 - 300},
  };
  uint8_t n = 1;
  uint64_t scope = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM inventory_movement");
    exec("DELETE FROM outbox");
    move(n++, kP, kS1, 1000);
    StockLevels levels;
    ASSERT_TRUE(levels.rebuild(db()));
    ++scope;
    {
      auto tx = Transaction::begin(db());
      ASSERT_TRUE(tx);
      levels.note_written(db(), scope, move(n++, kP, kS1, -300), kP, kS1, -300);
      {
        auto inner = Transaction::begin(db());
        ASSERT_TRUE(inner);
        if (c.inner_holds_movement) {
          levels.note_written(db(), scope, move(n++, kP, kS1, -5000), kP, kS1, -5000);
        } else {
          exec("DELETE FROM outbox");
        }
        if (!c.roll_back) {
          ASSERT_TRUE(inner->commit());
        }
      }
      levels.read_back(db(), scope);
      ASSERT_TRUE(tx->commit());
    }
    levels.settle(db(), scope);
    EXPECT_EQ(levels.on_hand(db(), kP, kS1).value(), c.expected);
    expect_ledger_figures(levels);
  }
}

// Figures that cannot be held are read from the ledger until a rebuild succeeds: a failed
// grouped read, a failed read-back at settle time, and a sum beyond 64 bits.
TEST_F(StockLevelsTest, UnknownFiguresAreReadFromTheLedger) {
  move(1, kP, kS1, 1000);
  StockLevels levels;
  exec("ALTER TABLE inventory_movement RENAME TO moved_away");
  EXPECT_FALSE(levels.rebuild(db()));
  EXPECT_FALSE(levels.known());
  EXPECT_FALSE(levels.on_hand(db(), kP, kS1).has_value());  // the ledger's own failure
  exec("ALTER TABLE moved_away RENAME TO inventory_movement");
  EXPECT_EQ(levels.on_hand(db(), kP, kS1).value(), 1000);
  // The list read tries one grouped read first, and the figures are held again.
  EXPECT_EQ(levels.on_hand_at(db(), kS1, {kP}).value(), std::vector<int64_t>{1000});
  EXPECT_TRUE(levels.known());

  levels.note_uncommitted(3, move(2, kP, kS1, 500), kP, kS1);
  exec("ALTER TABLE inventory_movement RENAME TO moved_away");
  levels.settle(db(), 3);
  EXPECT_FALSE(levels.known());
  exec("ALTER TABLE moved_away RENAME TO inventory_movement");
  EXPECT_EQ(levels.on_hand(db(), kP, kS1).value(), 1500);

  ASSERT_TRUE(levels.rebuild(db()));
  levels.add(db(), kP, kS1, INT64_MAX);
  EXPECT_FALSE(levels.known());
}

}  // namespace
}  // namespace zelmor::storage
