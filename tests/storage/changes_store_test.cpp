/*
 * Runs the change store against a migrated database: the log of records, the node's own id, and
 * the applying of received records to the business tables. The apply tests build a record with
 * change(), send it through apply(), and compare the outcome and a row printed by row() with
 * expected text. The op id is looked up first, so a logged one ends as a duplicate; otherwise the
 * payload decides whether the record is applied, refused or made to wait. An applied record and
 * its log row stand or fall together, while a refused or held one leaves no log row. A movement
 * needs its product and store present beforehand, which hold_product_and_store() provides.
 */
#include "storage/changes_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/change_payload.h"
#include "storage/ids.h"
#include "storage/sync_store.h"
#include "support/migrated_db.h"

namespace zelmor::storage {
namespace {

using zelmor::testing::TempDir;

const std::string kT1 = format_hlc(1000, 0);
// The larger second part does not make it newer, because the times 999 and 1000 are compared
// first.
const std::string kT0 = format_hlc(999, 5);   // older than kT1
const std::string kT2 = format_hlc(1000, 1);  // newer than kT1
// When the records arrive, for the bounds of stamps and times.
constexpr int64_t kReceived = 1'700'000'000'000;
// How far past its receipt a movement's time may lie and still be kept; one millisecond more and
// the receipt time is stored instead.
constexpr int64_t kHour = 3'600'000;

// The text of a record id with the number n in its tail: product ids must be record ids.
std::string rid(int n) {
  // Pads to the twelve digits of the last group, so rid(101) ends in 000000000101. The number must
  // not be negative, as a minus sign would land in the id; an int has at most ten digits, so the
  // padding length cannot wrap.
  std::string digits = std::to_string(n);
  return "00000000-0000-7000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

// Gives the tests a migrated database with helpers to run SQL, build records and apply them. The
// outcome details of the latest apply() stay in the fixture until the next call.
class ChangesStoreTest : public zelmor::testing::MigratedDb {
 protected:
  void exec(std::string_view sql) {
    auto r = db().execute_batch(sql);
    // A failed assertion leaves this helper but not the calling test, which goes on and may report
    // further failures.
    ASSERT_TRUE(r) << r.error().debug_text() << " in " << sql;
  }

  int64_t count(std::string_view sql) {
    auto r = query_i64(db(), sql);
    // Expected instead of asserted because a gtest assertion cannot return from a function that
    // has a result.
    EXPECT_TRUE(r) << r.error().debug_text() << " in " << sql;
    // No count can be -1, so a failed query also fails the caller's comparison.
    return r.value_or(-1);
  }

  // A received record; every call takes a fresh op id unless one is given.
  ChangeRecord change(std::string entity, std::string entity_id, std::string payload,
                      std::string hlc = kT1, std::string op_id = "") {
    ChangeRecord c;
    // The counter moves on when no op id is given, so two plain calls in one test yield op-1 and
    // op-2 and are not taken for duplicates.
    c.op_id = op_id.empty() ? "op-" + std::to_string(++next_op_) : std::move(op_id);
    // Differs from the node-a that apply() uses as the local node; a new record naming the local
    // node as its writer is refused.
    c.node_id = "node-b";
    c.tenant_id = "tenant-b";
    c.entity = std::move(entity);
    c.entity_id = std::move(entity_id);
    c.op = "upsert";
    c.payload = std::move(payload);
    c.hlc = std::move(hlc);
    return c;
  }

  // Applies on a node named "node-a" at kReceived; the movement stored and the refusal land in
  // `context_`.
  ApplyOutcome apply(const ChangeRecord& c) {
    // Starts from an empty context so that a stored movement or a refusal from the previous call
    // cannot pass for this one's.
    context_ = ApplyContext{};
    context_.local_node_id = "node-a";
    context_.received_ms = kReceived;
    auto r = apply_change(db(), c, context_);
    EXPECT_TRUE(r) << r.error().debug_text();
    // Whatever the outcome, the call has to finish the transaction it opened, or the next
    // statement would run inside it.
    EXPECT_FALSE(db().in_transaction());
    // A failed call counts as applied for the next check alone, which then expects no refusal
    // text; the failure itself was reported above.
    const ApplyOutcome got = r.value_or(ApplyOutcome::kApplied);
    // For the outcomes tested through this helper, a reason is present exactly when the record was
    // refused or held.
    EXPECT_EQ(got == ApplyOutcome::kRefused || got == ApplyOutcome::kHeld,
              !context_.refusal.empty());
    // A failed call comes back as refused, so a test that expects kApplied fails here as well.
    return r.value_or(ApplyOutcome::kRefused);
  }

  // A catalogue row of product `product_id` and a store `store_id`, as a movement needs them
  // held before it applies.
  void hold_product_and_store(const std::string& product_id, const std::string& store_id) {
    // The row's id is the product id with "cv-" in front, so a movement finds its product by the
    // product_id column and not by the row's id.
    exec("INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name) VALUES ('cv-" +
         product_id + "', '" + product_id + "', 't', '', 'S', 'N');"
         "INSERT INTO store_location (id, tenant_id, hlc, name) VALUES ('" +
         store_id + "', 't', '', 'Tienda')");
  }

  ApplyContext context_;

  int next_op_ = 0;
};

// Reads one text or NULL column as printable text.
std::string show(const Statement& st, int col) {
  // NULL is told apart from empty text, which prints as nothing: a row shown as 0||NULL has an
  // empty second column and an absent third one.
  if (st.column_is_null(col)) return "NULL";
  // The integer is tried first, so the text fallback relies on column_i64 failing for a column
  // that holds text.
  auto i = st.column_i64(col);
  if (i) return std::to_string(*i);
  return st.column_text(col).value_or("<bad>");
}

// Joins the columns of a row with "|", as in Ana||1 for a name, an empty stamp and version 1. A
// missing row and a failed query each give a marker text, so a comparison fails with a readable
// message.
std::string row(Database& db, std::string_view sql) {
  auto r = query_optional<std::string>(db, sql, [](const Statement& st) -> Result<std::string> {
    std::string out;
    for (int c = 0; c < st.column_count(); ++c) out += (c ? "|" : "") + show(st, c);
    return out;
  });
  if (!r) return "<error " + r.error().debug_text() + ">";
  return r->value_or("<none>");
}

TEST_F(ChangesStoreTest, AppendPullAndMaxSeqFollowLogOrder) {
  // An empty log answers 0, which is also the position to pull from to get everything.
  EXPECT_EQ(*get_max_change_seq(db()), 0);
  for (int i = 1; i <= 7; ++i) {
    // The op ids op1 to op7 are given by hand so that one can be repeated later, and
    // schema_version follows the position to make each row recognisable.
    ChangeRecord c = change("store", "s" + std::to_string(i), "{}", kT1, "op" + std::to_string(i));
    c.schema_version = i;
    auto r = append_change(db(), c);
    ASSERT_TRUE(r) << r.error().debug_text();
    EXPECT_TRUE(*r);
  }
  // Entity, payload and stamp all differ from the first op3, even with a newer stamp, so the op id
  // alone makes this a repeat. The call succeeds and answers false.
  auto again = append_change(db(), change("customer", "x", "{\"other\":1}", kT2, "op3"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(*get_max_change_seq(db()), 7);

  struct Case {
    int64_t after;
    int64_t limit;
    std::vector<int64_t> seqs;
  };
  // The start is exclusive and the limit counts rows: after 5 with limit 2 gives 6 and 7. A start
  // at or past the end gives an empty list, not an error.
  const Case kCases[] = {{5, 2, {6, 7}}, {0, 3, {1, 2, 3}}, {7, 10, {}}, {99, 10, {}}};
  for (const Case& c : kCases) {
    auto got = pull_changes(db(), c.after, c.limit);
    ASSERT_TRUE(got) << got.error().debug_text();
    std::vector<int64_t> seqs;
    for (const auto& r : *got) seqs.push_back(r.seq);
    EXPECT_EQ(seqs, c.seqs) << "after " << c.after << " limit " << c.limit;
  }

  // After position 2 with limit 1 this is exactly row 3, whose op id was sent twice.
  auto third = pull_changes(db(), 2, 1);
  ASSERT_TRUE(third && third->size() == 1);
  const ChangeRecord& r = third->front();
  EXPECT_EQ(r.op_id, "op3");
  EXPECT_EQ(r.node_id, "node-b");
  EXPECT_EQ(r.tenant_id, "tenant-b");
  EXPECT_EQ(r.entity, "store");
  EXPECT_EQ(r.entity_id, "s3");
  EXPECT_EQ(r.op, "upsert");
  EXPECT_EQ(r.payload, "{}");  // the repeated op id did not overwrite it
  EXPECT_EQ(r.hlc, kT1);
  EXPECT_EQ(r.schema_version, 3);

  // Positions are never handed out twice, even after rows are gone.
  exec("DELETE FROM change_log WHERE seq = 7");
  // With row 7 gone the highest row left is 6, so numbering on from the rows would give 7 again. A
  // reader that had already pulled up to 7 would then miss this record.
  ASSERT_TRUE(append_change(db(), change("store", "s8", "{}")));
  EXPECT_GT(*get_max_change_seq(db()), 7);
}

TEST_F(ChangesStoreTest, PullFailsOnAColumnOfAnotherType) {
  ASSERT_TRUE(append_change(db(), change("store", "s1", "{}")));
  // SQLite keeps text that is no number as text even in an integer column, so the row can hold a
  // value the reader does not accept. The pull has to fail instead of passing it off as 0.
  exec("UPDATE change_log SET schema_version = 'one'");
  EXPECT_FALSE(pull_changes(db(), 0, 10));
}

TEST_F(ChangesStoreTest, NodeIdIsStoredOnce) {
  auto none = get_node_id(db());
  ASSERT_TRUE(none);
  // A node without an id yet is an ordinary answer, distinct from a failed query.
  EXPECT_EQ(*none, std::nullopt);
  ASSERT_TRUE(ensure_node_id(db(), "node-first"));
  // The second call succeeds but keeps the first id. Records carry the id as their writer, so
  // replacing it would make this node's earlier records look like another node's.
  ASSERT_TRUE(ensure_node_id(db(), "node-second"));
  auto id = get_node_id(db());
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "node-first");
}

// The id key and the table of each last-writer-wins entity.
struct LwwEntity {
  std::string entity;
  std::string id_key;
  std::string table;
};
// A product record carries its row id under variant_id, although the column in catalog_item is
// plain id like in the other tables.
const LwwEntity kLwwEntities[] = {
    {"store", "id", "store_location"},
    {"product", "variant_id", "catalog_item"},
    {"customer", "id", "customer"},
};

// The row keeps stamp and writer together as stamp@writer, and an incoming record has to be at
// least equal in that order to win. With equal stamps node-c beats node-b, node-0 loses to it, and
// node-b itself wins because its later record replaces its earlier one.
TEST_F(ChangesStoreTest, LastWriterWinsOnStampThenWriterTiesToTheSameWritersRecord) {
  struct Case {
    std::string name;
    std::string incoming;
    std::string writer;  // the first record's writer is node-b
    bool wins;
  };
  // A later writer counts just on equal stamps: node-z loses with an older or empty stamp, and
  // node-0 wins with a newer one.
  const Case kCases[] = {
      {"older", kT0, "node-b", false},
      {"equal, same writer", kT1, "node-b", true},
      {"equal, later writer", kT1, "node-c", true},
      {"equal, earlier writer", kT1, "node-0", false},
      {"older, later writer", kT0, "node-z", false},
      {"newer", kT2, "node-0", true},
      {"empty stamp", "", "node-z", false},
  };
  int n = 0;
  for (const LwwEntity& e : kLwwEntities) {
    for (const Case& c : kCases) {
      // Runs on across the entities, giving every case a row that no earlier case has touched.
      ++n;
      const bool product = e.entity == "product";
      // Products get ids made by rid(), since theirs must be record ids. The product_id adds 1000
      // to n, so it cannot coincide with one of the variant ids 1 to 21.
      std::string id = product ? rid(n) : e.entity + "-" + std::to_string(n);
      auto payload = [&](std::string_view name) {
        return "{\"" + e.id_key + "\":\"" + id + "\",\"name\":\"" + std::string(name) + "\"" +
               (product ? ",\"product_id\":\"" + rid(1000 + n) + "\"" : std::string()) + "}";
      };
      // Creates the row at version 1 with the stamp of kT1 and writer node-b, which the second
      // record then has to beat.
      ASSERT_EQ(apply(change(e.entity, id, payload("first"), kT1)), ApplyOutcome::kApplied);
      // A losing change is still logged and still counts as applied.
      ChangeRecord second = change(e.entity, id, payload("second"), c.incoming);
      second.node_id = c.writer;
      EXPECT_EQ(apply(second), ApplyOutcome::kApplied) << e.entity << " " << c.name;
      // A win replaces name and stamp and raises the version: the "newer" case ends as second,
      // then kT2@node-0, then 2. A loss must leave the version at 1 too, as a raised number would
      // report a change that did not happen.
      std::string want =
          c.wins ? "second|" + c.incoming + "@" + c.writer + "|2" : "first|" + kT1 + "@node-b|1";
      EXPECT_EQ(
          row(db(), "SELECT name, hlc, row_version FROM " + e.table + " WHERE id = '" + id + "'"),
          want)
          << e.entity << " " << c.name;
    }
  }
  // Three entities, seven cases and two records each make 42 log rows, so the losing records are
  // among them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), 3 * 7 * 2);
}

TEST_F(ChangesStoreTest, EmptyStampCreatesAMissingRow) {
  ASSERT_EQ(apply(change("customer", "c1", R"({"id":"c1","name":"Ana"})", "")),
            ApplyOutcome::kApplied);
  // The stamp column stays empty, with no @node-b added, and a missing row is created although the
  // same empty stamp would lose against a stored one.
  EXPECT_EQ(row(db(), "SELECT name, hlc, row_version FROM customer"), "Ana||1");
}

// The tenant, the deletion mark and the discontinued flag stay the receiver's; the flags the
// product routes set arrive when the record carries them.
TEST_F(ChangesStoreTest, UpsertKeepsTenantDeletionAndUncarriedColumns) {
  const std::string v1 = rid(1);
  const std::string p1 = rid(101);
  // The stored stamp is older, so the incoming record wins. Tenant, discontinued, track_stock and
  // name differ from what the record brings, and the deletion mark is set, so the result shows
  // column by column whose value was kept.
  exec(
      "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name, discontinued, "
      "track_stock, deleted_at) VALUES ('" +
      v1 + "', '" + p1 + "', 'tenant-a', '" + kT0 + "', 'S', 'Viejo', 1, 0, 77)");
  ASSERT_EQ(apply(change("product", v1,
                         R"({"variant_id":")" + v1 + R"(","product_id":")" + p1 +
                             R"(","sku":"S2","name":"Nuevo",)"
                             R"("discontinued":false,"track_stock":true,"price_minor":1500})")),
            ApplyOutcome::kApplied);
  // The record brings discontinued false and track_stock true: the first is ignored and stays 1,
  // the second is taken and turns 0 into 1. The deletion mark 77 survives, so a later edit does
  // not bring a deleted row back.
  EXPECT_EQ(row(db(),
                "SELECT product_id, tenant_id, name, price_minor, discontinued, track_stock, "
                "deleted_at, row_version FROM catalog_item WHERE id = '" +
                    v1 + "'"),
            p1 + "|tenant-a|Nuevo|1500|1|1|77|2");

  // Without a stored row the tenant comes from the record. The flag discontinued is ignored here
  // as well, so the new row has 0 although the record says true.
  const std::string v2 = rid(2);
  ASSERT_EQ(apply(change("product", v2,
                         R"({"variant_id":")" + v2 + R"(","product_id":")" + rid(102) +
                             R"(","name":"N","discontinued":true})")),
            ApplyOutcome::kApplied);
  EXPECT_EQ(row(db(),
                "SELECT tenant_id, hlc, discontinued, track_stock, sold_by, row_version "
                "FROM catalog_item WHERE id = '" +
                    v2 + "'"),
            "tenant-b|" + kT1 + "@node-b|0|1|piece|1");
}

// A value of the wrong type costs the record that one value and not its place: it is still
// applied, with the default in that column.
TEST_F(ChangesStoreTest, PayloadKeysOfTheWrongTypeTakeDefaults) {
  struct Case {
    std::string name;
    std::string entity;
    std::string payload;
    std::string sql;
    std::string want;
  };
  // The number 1e2 equals 100 but is not written as an integer, so it reads as 0 just like 1.5 and
  // a value one past the 64-bit range. The number 1 is not accepted for a boolean either. A
  // store's missing name becomes empty text while its missing address becomes NULL. In the emoji
  // case the pair d83c, df4e combines to U+1F34E, which is the four bytes F0 9F 8D 8E in UTF-8.
  const Case kCases[] = {
      {"sold_by missing", "product", R"({"variant_id":")" + rid(20) + R"(","product_id":")" + rid(120) + R"(","name":"N"})",
       "SELECT sold_by FROM catalog_item WHERE id = '" + rid(20) + "'", "piece"},
      {"sold_by empty", "product", R"({"variant_id":")" + rid(21) + R"(","product_id":")" + rid(121) + R"(","name":"N","sold_by":""})",
       "SELECT sold_by FROM catalog_item WHERE id = '" + rid(21) + "'", "piece"},
      {"sold_by weight", "product", R"({"variant_id":")" + rid(22) + R"(","product_id":")" + rid(122) + R"(","name":"N","sold_by":"weight"})",
       "SELECT sold_by FROM catalog_item WHERE id = '" + rid(22) + "'", "weight"},
      {"sold_by of no unit the routes store", "product",
       R"({"variant_id":")" + rid(26) + R"(","product_id":")" + rid(126) + R"(","name":"N","sold_by":"kg"})",
       "SELECT sold_by FROM catalog_item WHERE id = '" + rid(26) + "'", "piece"},
      {"numbers that are not 64-bit integers", "product",
       R"({"variant_id":")" + rid(23) + R"(","product_id":")" + rid(123) + R"(","name":"N","price_minor":1.5,"cost_minor":1e2,)"
       R"("compra_contenido_milli":9223372036854775808})",
       "SELECT price_minor, cost_minor, compra_contenido_milli FROM catalog_item WHERE id = '" + rid(23) + "'",
       "0|0|0"},
      {"the bounds' ends", "product",
       R"({"variant_id":")" + rid(24) + R"(","product_id":")" + rid(124) + R"(","name":"N","price_minor":10000000000000,"cost_minor":0})",
       "SELECT price_minor, cost_minor FROM catalog_item WHERE id = '" + rid(24) + "'", "10000000000000|0"},
      {"texts that are not strings", "product",
       R"({"variant_id":")" + rid(25) + R"(","product_id":")" + rid(125) + R"(","name":"N","category":null,"barcode":["x"],"emoji":"\ud83c\udf4e"})",
       "SELECT name, category, barcode, emoji FROM catalog_item WHERE id = '" + rid(25) + "'",
       "N|NULL|NULL|\xF0\x9F\x8D\x8E"},
      {"is_default as number", "store", R"({"id":"s1","is_default":1})",
       "SELECT is_default, name, address FROM store_location WHERE id = 's1'", "0||NULL"},
      {"is_default true", "store", R"({"id":"s2","is_default":true,"address":"Centro"})",
       "SELECT is_default, address FROM store_location WHERE id = 's2'", "1|Centro"},
      {"time as text", "movement",
       R"({"id":"m1","delta":5,"created_ms":"5","reason":"sale","product_id":"p","location_id":"s"})",
       "SELECT delta, reason, created_ms FROM inventory_movement WHERE id = 'm1'",
       "5|sale|" + std::to_string(kReceived)},
      {"escapes", "customer", R"({"id":"c1","name":"Pe\u00f1a \"la\" \\ \/","phone":12})",
       "SELECT name, phone FROM customer WHERE id = 'c1'", "Peña \"la\" \\ /|NULL"},
  };
  // Needed by the movement case, which would be held without its product and store. The seeded
  // product has the id cv-p, which none of the queries asks for.
  hold_product_and_store("p", "s");
  for (const Case& c : kCases) {
    // The same entity id "id" goes with every case, since the rows are keyed by what the payload
    // says.
    EXPECT_EQ(apply(change(c.entity, "id", c.payload)), ApplyOutcome::kApplied) << c.name;
    EXPECT_EQ(row(db(), c.sql), c.want) << c.name;
  }
}

TEST_F(ChangesStoreTest, SalesAndMovementsAreInsertOnly) {
  // The sale's own tenant and stamp are marked "ignored" to show that they are not read, while the
  // line and the payment carry the stamp h1, which is.
  const std::string first =
      R"({"id":"sale-1","idempotency_key":"k1","register_id":"r1","shift_id":"sh1",)"
      R"("user_id":"u1","status":"closed","total":10000,"created_ms":1600000000000,"customer_id":"c1",)"
      R"("tenant_id":"ignored","hlc":"ignored",)"
      R"("lines":[{"id":"l1","hlc":"h1","sale_id":"sale-1","variant_id":"v1","sku_snapshot":"S",)"
      R"("name_snapshot":"Pan","qty_milli":2000,"unit_price":5000,"line_total":10000}],)"
      R"("payments":[{"id":"p1","idempotency_key":"pk1","hlc":"h1","sale_id":"sale-1",)"
      R"("method":"cash","amount":10000,"reference":null}]})";
  ASSERT_EQ(apply(change("sale", "sale-1", first)), ApplyOutcome::kApplied);
  // Tenant and stamp come from the record. The stamp is stored bare, without the @writer of the
  // last-writer-wins tables, as a stored sale is not compared with later ones.
  EXPECT_EQ(row(db(),
                "SELECT tenant_id, hlc, idempotency_key, register_id, shift_id, user_id, status, "
                "total, created_ms, customer_id, location_id FROM sale"),
            "tenant-b|" + kT1 + "|k1|r1|sh1|u1|closed|10000|1600000000000|c1|NULL");
  // The line takes the record's tenant but keeps its own stamp, and qty_milli goes unscaled into
  // the column qty.
  EXPECT_EQ(row(db(),
                "SELECT tenant_id, hlc, sale_id, variant_id, sku_snapshot, name_snapshot, qty, "
                "unit_price, line_total FROM sale_line"),
            "tenant-b|h1|sale-1|v1|S|Pan|2000|5000|10000");
  EXPECT_EQ(row(db(),
                "SELECT tenant_id, idempotency_key, hlc, sale_id, method, amount, reference "
                "FROM payment"),
            "tenant-b|pk1|h1|sale-1|cash|10000|NULL");

  // A later copy under a new op id would add rows to a stored sale: refused, nothing changes.
  const std::string second = R"({"id":"sale-1","status":"voided","total":1,)"
                             R"("lines":[{"id":"l2","sale_id":"sale-1","qty_milli":500000}],)"
                             R"("payments":[{"id":"p2","sale_id":"sale-1","method":"card"}]})";
  // The newer stamp does not help, because stamps play no part for sales. The op id is new, so it
  // is the stored sale that stops the record and not the duplicate check.
  ASSERT_EQ(apply(change("sale", "sale-1", second, kT2)), ApplyOutcome::kRefused);
  EXPECT_FALSE(context_.stored);
  EXPECT_EQ(row(db(), "SELECT status, total, hlc FROM sale"), "closed|10000|" + kT1);
  // An added line would show up here as a second entry after l1:Pan.
  EXPECT_EQ(row(db(), "SELECT group_concat(id || ':' || name_snapshot, ',') FROM sale_line"),
            "l1:Pan");
  EXPECT_EQ(row(db(), "SELECT group_concat(id || ':' || amount, ',') FROM payment"), "p1:10000");
  // A received sale moves no stock: its movements arrive as their own records.
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_movement"), 0);

  const std::string mv =
      R"({"id":"m1","idempotency_key":"mk","product_id":"p1","location_id":"loc","delta":-2000,)"
      R"("reason":"sale"})";
  // The stored row is handed back for the on-hand figures; the later copy stored none.
  hold_product_and_store("p1", "loc");
  ASSERT_EQ(apply(change("movement", "m1", mv)), ApplyOutcome::kApplied);
  // Asserted because the next line dereferences it.
  ASSERT_TRUE(context_.stored);
  // Refers into the fixture's context, so it has to be read before the next apply() resets that
  // context.
  const StoredMovement& stored = *context_.stored;
  EXPECT_EQ(stored.product_id + "|" + stored.location_id + "|" + std::to_string(stored.delta),
            "p1|loc|-2000");
  // Unlike a sale, a later copy of a movement is accepted and logged, but it leaves the stored row
  // as it was.
  ASSERT_EQ(apply(change("movement", "m1",
                         R"({"id":"m1","delta":5,"product_id":"p1","location_id":"loc"})", kT2)),
            ApplyOutcome::kApplied);
  // Nothing is handed back, so a caller that adds the delta to its on-hand figures does not count
  // the movement twice.
  EXPECT_FALSE(context_.stored);
  EXPECT_EQ(row(db(),
                "SELECT tenant_id, idempotency_key, hlc, product_id, location_id, delta, reason, "
                "created_ms FROM inventory_movement"),
            "tenant-b|mk|" + kT1 + "|p1|loc|-2000|sale|" + std::to_string(kReceived));
  // Applying received records must not queue anything to be sent out again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 0);
}

// A movement keeps the time its writer gave it; a record from before the time travelled, or
// one whose time is no time this node could have seen yet, is dated by its receipt, never 0.
TEST_F(ChangesStoreTest, AMovementKeepsItsTimeOrTakesItsReceipt) {
  struct Case {
    std::string name;
    std::string created;  // the payload's "created_ms" member, or "" for none
    int64_t stored;
  };
  // The bound is inclusive: a time exactly one hour after receipt is kept, and one millisecond
  // later is replaced by the receipt time. Zero and negative times are replaced as well.
  const Case kCases[] = {
      {"its own time", R"("created_ms":1690000000000,)", 1'690'000'000'000},
      {"an hour ahead", R"("created_ms":)" + std::to_string(kReceived + kHour) + ",",
       kReceived + kHour},
      {"an old record without the key", "", kReceived},
      {"null", R"("created_ms":null,)", kReceived},
      {"zero", R"("created_ms":0,)", kReceived},
      {"negative", R"("created_ms":-5,)", kReceived},
      {"more than an hour ahead", R"("created_ms":)" + std::to_string(kReceived + kHour + 1) + ",",
       kReceived},
      {"year 9999", R"("created_ms":253402300799000,)", kReceived},
  };
  hold_product_and_store("p", "s");
  int n = 0;
  for (const Case& c : kCases) {
    // A new id for every case, because a movement already stored would keep its first time.
    const std::string id = "m" + std::to_string(++n);
    ASSERT_EQ(apply(change("movement", id,
                           "{" + c.created + R"("id":")" + id +
                               R"(","product_id":"p","location_id":"s","delta":1000})")),
              ApplyOutcome::kApplied)
        << c.name;
    EXPECT_EQ(row(db(), "SELECT created_ms FROM inventory_movement WHERE id = '" + id + "'"),
              std::to_string(c.stored))
        << c.name;
  }
}

TEST_F(ChangesStoreTest, AnOpIdAppliedTwiceChangesNothingTheSecondTime) {
  struct Case {
    std::string entity;
    std::string payload;
    std::string echo;  // same op id, other content
    std::string sql;
  };
  // For the last-writer-wins entities the echo would win by its newer stamp, and for sales and
  // movements it has an id not stored yet. So nothing but the op id can stop it. The product query
  // leaves out the seeded row cv-p.
  const Case kCases[] = {
      {"store", R"({"id":"s","name":"A"})", R"({"id":"s","name":"B"})",
       "SELECT name, row_version FROM store_location"},
      {"product", R"({"variant_id":")" + rid(1) + R"(","product_id":")" + rid(2) + R"(","name":"A"})",
       R"({"variant_id":")" + rid(1) + R"(","product_id":")" + rid(2) + R"(","name":"B"})",
       "SELECT name, row_version FROM catalog_item WHERE id <> 'cv-p'"},
      {"customer", R"({"id":"c","name":"A"})", R"({"id":"c","name":"B"})",
       "SELECT name, row_version FROM customer"},
      {"sale", R"({"id":"x","total":0,"created_ms":1600000000000})",
       R"({"id":"y","total":0,"created_ms":1600000000000})", "SELECT group_concat(id) FROM sale"},
      {"movement", R"({"id":"m","delta":1,"product_id":"p","location_id":"s"})",
       R"({"id":"n","delta":2,"product_id":"p","location_id":"s"})",
       "SELECT group_concat(id) FROM inventory_movement"},
      {"user", R"({"id":"u"})", R"({"id":"w"})", "SELECT COUNT(*) FROM app_user"},
  };
  hold_product_and_store("p", "s");
  for (const Case& c : kCases) {
    std::string op = "op-" + c.entity;
    ASSERT_EQ(apply(change(c.entity, "e", c.payload, kT1, op)), ApplyOutcome::kApplied) << c.entity;
    // Taken after the first application, so the check below needs no expected text for each
    // entity.
    std::string before = row(db(), c.sql);
    int64_t seq = *get_max_change_seq(db());
    EXPECT_EQ(apply(change(c.entity, "e", c.echo, kT2, op)), ApplyOutcome::kDuplicate) << c.entity;
    EXPECT_EQ(row(db(), c.sql), before) << c.entity;
    // A duplicate uses up no log position, so readers that pull by position see nothing new.
    EXPECT_EQ(*get_max_change_seq(db()), seq) << c.entity;
    // The log keeps the payload that was applied, not that of the echo.
    EXPECT_EQ(row(db(), "SELECT payload FROM change_log WHERE op_id = '" + op + "'"), c.payload)
        << c.entity;
  }
}

TEST_F(ChangesStoreTest, UnknownEntitiesAreOnlyLogged) {
  // Entity names are matched with their case, so "Sale" is as unknown as "order". Such records
  // stay in the log, from which pull_changes can still hand them on.
  for (std::string entity : {"Sale", "user", "order"}) {
    EXPECT_EQ(apply(change(entity, "e1", R"({"id":"x","total":5})")), ApplyOutcome::kApplied)
        << entity;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 0);
}

// A record is taken whole or not at all: one bad line or payment refuses the entire sale,
// including its sound lines. Nothing is logged either, so the op id is not used up.
TEST_F(ChangesStoreTest, RecordsThatDoNotHoldTogetherAreRefusedWhole) {
  struct Case {
    std::string name;
    ChangeRecord record;
  };
  // The empty op id has to be set afterwards, because change() takes an empty one as a request for
  // a new id.
  auto with_op = [this](ChangeRecord c, std::string op) {
    c.op_id = std::move(op);
    return c;
  };
  // A line or payment must have an id, must name the sale it arrives in, and must not exist under
  // another sale. The case "line of a stored sale" is consistent in itself and is refused because
  // the sale old is stored; in the next two the sale x is new, but the ids old-l and old-p are
  // taken.
  const Case kCases[] = {
      {"empty op id", with_op(change("store", "s1", R"({"id":"s1"})"), "")},
      {"sale without id", change("sale", "x", R"({"total":5})")},
      {"sale line without id",
       change("sale", "x", R"({"id":"x","lines":[{"id":"l1"},{"qty_milli":1}]})")},
      {"sale line that is no object", change("sale", "x", R"({"id":"x","lines":[7]})")},
      {"payment with an empty id", change("sale", "x", R"({"id":"x","payments":[{"id":""}]})")},
      {"store id of another type", change("store", "s", R"({"id":5,"name":"A"})")},
      {"product keyed by id, not variant id", change("product", "v", R"({"id":"v"})")},
      {"customer payload a JSON string", change("customer", "c", R"("c")")},
      {"movement payload not JSON", change("movement", "m", R"({"id":"m",)")},
      {"sale line naming another sale",
       change("sale", "x", R"({"id":"x","lines":[{"id":"l1","sale_id":"old","qty_milli":1}]})")},
      {"sale line naming no sale", change("sale", "x", R"({"id":"x","lines":[{"id":"l1"}]})")},
      {"payment naming another sale",
       change("sale", "x", R"({"id":"x","payments":[{"id":"p1","sale_id":"old"}]})")},
      {"line of a stored sale",
       change("sale", "x", R"({"id":"old","lines":[{"id":"l9","sale_id":"old"}]})")},
      {"line id stored under another sale",
       change("sale", "x", R"({"id":"x","lines":[{"id":"old-l","sale_id":"x"}]})")},
      {"payment id stored under another sale",
       change("sale", "x", R"({"id":"x","payments":[{"id":"old-p","sale_id":"x"}]})")},
      {"a new record naming this node as its writer",
       [this] {
         // A sound customer record apart from its writer: node-a is the local node in apply(), so
         // the refusal can come from nothing else. The lambda is called on the spot to allow the
         // change of writer inside the initialiser.
         ChangeRecord c = change("customer", "c", R"({"id":"c","name":"Ana"})");
         c.node_id = "node-a";
         return c;
       }()},
  };
  // One sale with one line and one payment, for the cases that collide with stored ids.
  exec(
      "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, shift_id, user_id, "
      "status, total) VALUES ('old', 't', 'k', 'h', 'r', 's', 'u', 'closed', 100);"
      "INSERT INTO sale_line (id, tenant_id, hlc, sale_id, variant_id, sku_snapshot, "
      "name_snapshot, qty, unit_price, line_total) VALUES "
      "('old-l', 't', 'h', 'old', 'v', 'S', 'Pan', 1000, 100, 100);"
      "INSERT INTO payment (id, tenant_id, idempotency_key, hlc, sale_id, method, amount) "
      "VALUES ('old-p', 't', 'k', 'h', 'old', 'cash', 100)");
  for (const Case& c : kCases) {
    EXPECT_EQ(apply(c.record), ApplyOutcome::kRefused) << c.name;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), 0);
  // The three seeded rows are still there and nothing has joined them.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM sale) + (SELECT COUNT(*) FROM sale_line) + "
                  "(SELECT COUNT(*) FROM payment)"),
            3);
  // Removing the seeded rows lets the next count demand zero across every table a record could
  // have written to.
  exec("DELETE FROM sale; DELETE FROM sale_line; DELETE FROM payment");
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM sale) + (SELECT COUNT(*) FROM sale_line) + "
                  "(SELECT COUNT(*) FROM payment) + (SELECT COUNT(*) FROM store_location) + "
                  "(SELECT COUNT(*) FROM catalog_item) + (SELECT COUNT(*) FROM customer) + "
                  "(SELECT COUNT(*) FROM inventory_movement)"),
            0);

  // Inside a caller's transaction a refusal writes nothing either.
  exec("BEGIN");
  // Called without a context and inside a transaction that belongs to the caller, which the
  // refusal must leave open.
  EXPECT_EQ(apply_change(db(), change("sale", "x", R"({"total":5})")), ApplyOutcome::kRefused);
  // SQLite reports an error for a COMMIT without a transaction, so this also shows that the
  // refusal did not end the caller's.
  exec("COMMIT");
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), 0);
}

TEST_F(ChangesStoreTest, TheOpIdDecidesFirstAndTheEntityIdIsNeverRead) {
  // An empty entity id is kept as given; the rows come from the payload.
  ASSERT_EQ(apply(change("customer", "", R"({"id":"c1","name":"Ana"})", kT1, "op-c")),
            ApplyOutcome::kApplied);
  ASSERT_EQ(apply(change("note", "", "{}", kT1, "op-n")), ApplyOutcome::kApplied);
  EXPECT_EQ(row(db(), "SELECT name FROM customer WHERE id = 'c1'"), "Ana");
  // Two empty ids joined by a comma. Had they been stored as NULL, group_concat would skip them
  // and the comma would be missing.
  EXPECT_EQ(row(db(), "SELECT group_concat(entity_id, ',') FROM change_log"), ",");

  // A logged op id is a duplicate even when the echo would be refused on its own.
  const int64_t seq = *get_max_change_seq(db());
  // The payload is a JSON string, which is refused for a customer whose op id is new. Getting
  // kDuplicate shows that the op id is looked up before the payload is judged.
  EXPECT_EQ(apply(change("customer", "", R"("no es objeto")", kT2, "op-c")),
            ApplyOutcome::kDuplicate);
  EXPECT_EQ(*get_max_change_seq(db()), seq);
  EXPECT_EQ(row(db(), "SELECT name FROM customer WHERE id = 'c1'"), "Ana");
}

TEST_F(ChangesStoreTest, AFailedWriteTakesTheLogRowWithIt) {
  // Makes the database itself fail, which is different from a refusal: the call returns an error
  // and not an outcome.
  exec(
      "CREATE TRIGGER refuse_customer BEFORE INSERT ON customer "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Kept in a variable because the same record, with the same op id, is sent again at the end.
  ChangeRecord c = change("customer", "c1", R"({"id":"c1","name":"Ana"})");
  EXPECT_FALSE(apply_change(db(), c));
  EXPECT_FALSE(db().in_transaction());
  // A log row left behind would make the second sending a duplicate, and the customer would not be
  // stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), 0);

  // A sale whose second line fails leaves neither the sale, the first line nor the log row.
  exec("DROP TRIGGER refuse_customer");
  // Fires for l2 alone, so the writes before that line succeed and have to be rolled back.
  exec(
      "CREATE TRIGGER refuse_line BEFORE INSERT ON sale_line WHEN NEW.id = 'l2' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(
      apply_change(db(), change("sale", "s",
                                R"({"id":"s","created_ms":1600000000000,)"
                                R"("lines":[{"id":"l1","sale_id":"s","qty_milli":1},)"
                                R"({"id":"l2","sale_id":"s","qty_milli":1}]})")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_line"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), 0);

  // The same record pushed again once the fault is gone is new.
  EXPECT_EQ(apply(c), ApplyOutcome::kApplied);
  EXPECT_EQ(row(db(), "SELECT name FROM customer"), "Ana");
}

// A node holds a bounded number of records: one more is refused with why it would have waited,
// while one held already stays held when it comes again.
// The bound of held records is per writer: one whose share is full is asked to send again
// (nothing logged, held or refused), another writer's record is still held, and a record held
// already keeps its place. Past the bound of all writers together every new one is asked again.
TEST_F(ChangesStoreTest, AWriterWhoseShareIsFullIsAskedToSendItAgain) {
  // Fills the share up to one place by setting the counter, with no held rows behind it. This
  // works because the bound is checked against the stored count and not by counting rows.
  exec("INSERT INTO sync_writer_count (node_id, held) VALUES ('node-b', " +
       std::to_string(kMaxHeldChanges - 1) + ")");
  struct Case {
    std::string op_id;
    std::string writer;
    int64_t held;  // held by all writers as it arrives
    ApplyOutcome outcome;
  };
  // The first op-1 takes the last place of node-b, and its repeat is not counted again. That
  // leaves op-2 without a place, while node-c has a share of its own. Last, op-4 is turned away
  // although node-d holds nothing, because the total for all writers is reached.
  const Case kCases[] = {
      {"op-1", "node-b", 0, ApplyOutcome::kHeld},  // the last place of node-b's share
      {"op-1", "node-b", 1, ApplyOutcome::kHeld},  // held already
      {"op-2", "node-b", 1, ApplyOutcome::kRetry},
      {"op-3", "node-c", 1, ApplyOutcome::kHeld},
      {"op-4", "node-d", kMaxHeldTotal, ApplyOutcome::kRetry},
  };
  for (const Case& c : kCases) {
    // Not sent through apply(), which sets no held total and expects a reason just for refused or
    // held records; a retry carries one too.
    ApplyContext context;
    context.local_node_id = "node-a";
    context.received_ms = kReceived;
    context.held = c.held;
    // The product p-nada is not in the database, so the movement has to wait for it. The id
    // differs with the op id, so no two of the records describe the same movement.
    ChangeRecord r = change("movement", "m", R"({"id":"m-)" + c.op_id +
                                                 R"(","product_id":"p-nada",)"
                                                 R"("location_id":"s","delta":1000})",
                            kT1, c.op_id);
    r.node_id = c.writer;
    auto got = apply_change(db(), r, context);
    ASSERT_TRUE(got) << got.error().debug_text();
    EXPECT_EQ(*got, c.outcome) << c.op_id;
    if (c.outcome == ApplyOutcome::kRetry) {
      // The text opens with how many records are held and ends with what this one would have
      // waited for, so the sender learns both. A failed lookup becomes empty text and fails the
      // checks below.
      const std::string said = shown_text(db(), context.refusal, Voice::kHere).value_or("");
      EXPECT_TRUE(said.starts_with("este nodo ya retiene ")) << said;
      EXPECT_TRUE(said.ends_with("espera al producto p-nada, que este nodo aún no tiene")) << said;
    }
  }
  // The records asked for again, op-2 and op-4, left no row.
  EXPECT_EQ(row(db(), "SELECT group_concat(op_id) FROM (SELECT op_id FROM sync_held ORDER BY 1)"),
            "op-1,op-3");
  // The counter of node-b rose by one although op-1 came twice, and node-d has no row, so a retry
  // is not counted.
  EXPECT_EQ(row(db(), "SELECT group_concat(node_id || '=' || held) FROM (SELECT * FROM "
                      "sync_writer_count ORDER BY 1)"),
            "node-b=" + std::to_string(kMaxHeldChanges) + ",node-c=1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_refused"), 0);
  // Held records are not logged while they wait, so their op ids do not yet count as applied.
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), 0);
}

TEST(ChangePayload, ReadsOneJsonValueOrNull) {
  struct Case {
    std::string text;
    PayloadValue::Type type;
    std::optional<std::string> name;  // get_json_str(value, "name")
    std::optional<int64_t> n;         // get_json_i64(value, "n")
  };
  using T = PayloadValue::Type;
  // The text must be one whole JSON value with nothing but whitespace around it; otherwise the
  // result is null, with no part of it kept. An integer is recognised by how it is written, so 1.0
  // and -0 give no number. Looking up a key in an array, a string or null gives no value instead
  // of failing. The run of 100000 open brackets checks that deep nesting ends in null and does not
  // exhaust the stack.
  const Case kCases[] = {
      {R"({"name":"a","n":-7})", T::kObject, "a", -7},
      {" \t\r\n{\"name\":\"a\"} \n", T::kObject, "a", std::nullopt},
      {R"({"name":"a","name":"b"})", T::kObject, "b", std::nullopt},  // the last repeated key
      {R"({"name":"a"} x)", T::kNull, std::nullopt, std::nullopt},
      {R"({"name":"a"}{})", T::kNull, std::nullopt, std::nullopt},
      {R"({"name":"a",})", T::kNull, std::nullopt, std::nullopt},
      {R"({"name":"\ud800"})", T::kNull, std::nullopt, std::nullopt},  // lone surrogate
      {"{\"name\":\"\xC3\"}", T::kNull, std::nullopt, std::nullopt},   // cut UTF-8
      {R"({"name":"\u00f1","n":-0})", T::kObject, "\xC3\xB1", std::nullopt},
      {R"({"n":9223372036854775807})", T::kObject, std::nullopt, INT64_MAX},
      {R"({"n":9223372036854775808})", T::kObject, std::nullopt, std::nullopt},
      {R"({"n":1.0})", T::kObject, std::nullopt, std::nullopt},
      {R"({"name":["a"],"n":"1"})", T::kObject, std::nullopt, std::nullopt},
      {"", T::kNull, std::nullopt, std::nullopt},
      {R"(["name"])", T::kArray, std::nullopt, std::nullopt},
      {R"("name")", T::kString, std::nullopt, std::nullopt},
      {std::string(100000, '['), T::kNull, std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    PayloadValue v = read_change_payload(c.text);
    // Cut to 40 characters so that a failure in the bracket case does not print the entire text.
    std::string label = c.text.substr(0, 40);
    EXPECT_EQ(v.type(), c.type) << label;
    EXPECT_EQ(get_json_str(v, "name"), c.name) << label;
    EXPECT_EQ(get_json_i64(v, "n"), c.n) << label;
  }
}

TEST_F(ChangesStoreTest, HighestLocalIdBaseCountsOnlyWhatThisNodeWrote) {
  // With nothing written by this node the answer is 0, not an error.
  EXPECT_EQ(highest_local_id_base(db(), "node-a").value(), 0u);
  // Change-log entries of this node count, those of others do not, whatever their base.
  ChangeRecord own = change("product", "p1", "{}");
  own.node_id = "node-a";
  // The base is the number in the first twelve hex digits, so 00000000-0100 gives 0x100.
  own.op_id = "00000000-0100-7000-8000-000000010000";
  ASSERT_TRUE(append_change(db(), own));
  ChangeRecord theirs = change("product", "p2", "{}");
  // Its base is the largest twelve digits can give, so counting it by mistake could not go
  // unnoticed.
  theirs.op_id = "ffffffff-ffff-7000-8000-000000010000";
  ASSERT_TRUE(append_change(db(), theirs));
  EXPECT_EQ(highest_local_id_base(db(), "node-a").value(), 0x100u);

  struct Case {
    const char* sql;
    uint64_t want;
  };
  // The rows pile up from case to case, so each expected value is the highest base so far. The
  // received catalogue row leaves 0x100 in place, and the user and capital rows raise it to 0x200
  // and 0x300. The lot id counts without its "lot-" prefix: 00000001-0000 reads as 0x10000. The
  // two shift ids change nothing, though the upper-case one would be the largest if it were read.
  const Case kCases[] = {
      // A received catalogue row (written by another node) is no id of ours.
      {"INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name) VALUES "
       "('fffffffe-0000-7000-8000-000000010000', 'p', 't', 'h', 's', 'n')",
       0x100},
      {"INSERT INTO app_user (id, tenant_id, hlc, name, username, pin_hash, role) VALUES "
       "('00000000-0200-7000-8000-000000010000', 't', 'h', 'n', 'u', 'x', 'admin')",
       0x200},
      {"INSERT INTO capital_movement (id, tenant_id, idempotency_key, account_id, kind, "
       "amount_minor, sign, user_id, created_ms) VALUES "
       "('00000000-0300-7000-8000-000000010000', 't', 'k', 'a', 'in', 1, 1, 'u', 1)",
       0x300},
      {"INSERT INTO product_lot (id, tenant_id, hlc, product_id, location_id, qty_milli, "
       "expires_ms, created_ms, source) VALUES "
       "('lot-00000001-0000-7000-8000-000000010000', 't', 'h', 'p', 'l', 1, 1, 1, 's')",
       0x10000},
      // Text that is no id of ours, upper-case digits included, is passed over.
      {"INSERT INTO shift (id, tenant_id, location_id, register_id, opened_by, opened_ms, "
       "fondo_minor) VALUES ('zz-not-an-id', 't', 'l', 'r', 'u', 1, 1), "
       "('FFFFFFFF-FFFF-7000-8000-000000010000', 't', 'l', 'r', 'u', 1, 1)",
       0x10000},
      {"INSERT INTO outbox (id, tenant_id, hlc, idempotency_key, entity, payload) VALUES "
       "('0123abcd-ef01-7000-8000-000000010000', 't', 'h', 'k', 'e', x'')",
       0x0123abcdef01},
  };
  for (const Case& c : kCases) {
    exec(c.sql);
    EXPECT_EQ(highest_local_id_base(db(), "node-a").value(), c.want) << c.sql;
  }
}

}  // namespace
}  // namespace zelmor::storage
