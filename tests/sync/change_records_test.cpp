/*
 * Checks how a stored movement or sale becomes the change record sent to other nodes, and that
 * applying a sale's record elsewhere gives back the same rows. The first two tests need no
 * database: they build rows with fixed ids and times and compare the record's fields and its JSON
 * payload with exact text. The last one writes a sale to one database, applies its record to a
 * second, new one and runs the same queries on both. Both sale tests start from the same rows, so
 * the payload checked as text is also the kind that gets applied.
 */
#include "sync/change_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/id_text.h"
#include "support/migrated_db.h"

namespace zelmor::sync {
namespace {

using namespace zelmor::storage;  // the rows a record is made of

// Only the last byte varies, so id_of(4) reads 00000000-0000-7000-8000-000000000004. Bytes 6 and 8
// give the third and fourth groups their leading 7 and 8, the version and variant marks of a UUID.
// The text is hexadecimal: id_of(10) ends in 0a.
RecordId id_of(uint8_t last) {
  RecordId id{};
  id[6] = 0x70;
  id[8] = 0x80;
  id[15] = last;
  return id;
}

// The record of a movement names the movement itself and carries its own stamp, not a fresh
// op id, and its own time, which the receiving node stores.
TEST(MovementChange, RecordOfAWrittenMovement) {
  NewMovement m;
  m.id = id_of(1);
  m.idempotency_key = "adj-" + id_text(m.id);
  m.product_id = id_of(2);
  m.location_id = id_of(3);
  m.delta = -1500;
  // The stamp's time is 23 ms later than created_ms below, so a record that mixed up the two would
  // fail the checks.
  m.hlc = {1'700'000'000'123, 1};
  m.reason = MovementReason::kAdjustment;
  m.created_ms = 1'700'000'000'100;

  const ChangeRecord c = movement_change(m, "nodo-a", id_of(4));
  EXPECT_EQ(c.op_id, "00000000-0000-7000-8000-000000000001");
  EXPECT_EQ(c.entity_id, c.op_id);
  EXPECT_EQ(c.node_id, "nodo-a");
  EXPECT_EQ(c.tenant_id, "00000000-0000-7000-8000-000000000004");
  EXPECT_EQ(c.entity, "movement");
  EXPECT_EQ(c.op, "upsert");
  // The milliseconds as 16 hex digits, then the counter as four: 1700000000123 is 0x18bcfe5687b.
  EXPECT_EQ(c.hlc, "0000018bcfe5687b-0001");
  EXPECT_EQ(c.schema_version, 1);
  // Tenant, node and stamp are not in a movement's payload, only in the record's own fields; a
  // sale's payload repeats its tenant and stamp.
  EXPECT_EQ(
      c.payload,
      R"({"created_ms":1700000000100,"delta":-1500,"id":"00000000-0000-7000-8000-000000000001",)"
      R"("idempotency_key":"adj-00000000-0000-7000-8000-000000000001",)"
      R"("location_id":"00000000-0000-7000-8000-000000000003",)"
      R"("product_id":"00000000-0000-7000-8000-000000000002","reason":"adjustment"})");
}

// A settled sale of two lines paid by card (with a reference) and cash (without), at store 9.
struct SaleRows {
  NewSale sale;
  std::vector<NewSaleLine> lines;
  std::vector<NewPayment> payments;

  SaleRows() {
    sale.id = id_of(10);
    sale.tenant_id = id_of(1);
    sale.hlc = {1'700'000'000'000, 0};
    sale.idempotency_key = id_text(sale.id);
    sale.register_id = id_of(2);
    sale.shift_id = id_of(3);
    sale.user_id = id_of(4);
    // The sum of the line totals, 10000 + 5001. The payments add up to 25001, and the records must
    // keep those amounts as given, not cut down to the total.
    sale.total = 15001;
    // Quantities are in thousandths: 2000 at 5000 makes 10000, and 500 at 10001 makes 5000.5,
    // stored as 5001. The quotes and accented letters in the names exercise JSON escaping.
    const struct {
      uint8_t id;
      const char* sku;
      const char* name;
      int64_t qty, price, total;
    } kLines[] = {{11, "P-1", "Pan \"dulce\"", 2000, 5000, 10000},
                  {12, "P-2", "Café ñ", 500, 10001, 5001}};
    // The sale itself holds counter 0, so the lines take 1 and 2 and the payments 3 and 4, all
    // within the same millisecond. Adding a line shifts the payments' stamps and the text expected
    // of them.
    uint16_t counter = 1;
    for (const auto& l : kLines) {
      lines.push_back({id_of(l.id),
                       sale.tenant_id,
                       {sale.hlc.ms, counter++},
                       sale.id,
                       id_of(static_cast<uint8_t>(l.id + 10)),
                       l.sku,
                       l.name,
                       l.qty,
                       l.price,
                       l.total});
    }
    payments.push_back({id_of(31),
                        sale.tenant_id,
                        id_text(id_of(31)),
                        {sale.hlc.ms, counter++},
                        sale.id,
                        PaymentMethod::kCard,
                        5001,
                        "4411"});
    payments.push_back({id_of(32),
                        sale.tenant_id,
                        id_text(id_of(32)),
                        {sale.hlc.ms, counter++},
                        sale.id,
                        PaymentMethod::kCash,
                        20000,
                        std::nullopt});
  }
};

// The record names the sale and carries its own stamp; the payload is the whole sale, compact,
// keys in byte order at every level, absent values as null.
TEST(SaleChange, RecordOfAWrittenSale) {
  const SaleRows s;
  const std::string store = id_text(id_of(9));
  const ChangeRecord c =
      sale_change(s.sale, s.lines, s.payments, {1'700'000'000'000, std::nullopt, store}, "nodo-a");
  const std::string id = id_text(s.sale.id);
  EXPECT_EQ(c.op_id, id);
  EXPECT_EQ(c.entity_id, id);
  EXPECT_EQ(c.node_id, "nodo-a");
  EXPECT_EQ(c.tenant_id, "00000000-0000-7000-8000-000000000001");
  EXPECT_EQ(c.entity, "sale");
  EXPECT_EQ(c.op, "upsert");
  EXPECT_EQ(c.hlc, "0000018bcfe56800-0000");
  EXPECT_EQ(c.schema_version, 1);
  auto i = [](uint8_t n) { return id_text(id_of(n)); };
  // In these raw strings a backslash is literal, so the payload must hold \"dulce\" escaped, while
  // é and ñ stay as they are. The rows set no status, yet "closed" is expected.
  EXPECT_EQ(c.payload,
            R"({"created_ms":1700000000000,"customer_id":null,"hlc":"0000018bcfe56800-0000",)"
            R"("id":")" +
                id + R"(","idempotency_key":")" + id +
                R"(","lines":[)"
                R"({"hlc":"0000018bcfe56800-0001","id":")" +
                i(11) +
                R"(","line_total":10000,"name_snapshot":"Pan \"dulce\"","qty_milli":2000,)"
                R"("sale_id":")" +
                id + R"(","sku_snapshot":"P-1","tenant_id":")" + i(1) +
                R"(","unit_price":5000,"variant_id":")" + i(21) +
                R"("},)"
                R"({"hlc":"0000018bcfe56800-0002","id":")" +
                i(12) +
                R"(","line_total":5001,"name_snapshot":"Café ñ","qty_milli":500,)"
                R"("sale_id":")" +
                id + R"(","sku_snapshot":"P-2","tenant_id":")" + i(1) +
                R"(","unit_price":10001,"variant_id":")" + i(22) +
                R"("}],)"
                R"("location_id":")" +
                store +
                R"(","payments":[)"
                R"({"amount":5001,"hlc":"0000018bcfe56800-0003","id":")" +
                i(31) + R"(","idempotency_key":")" + i(31) +
                R"(","method":"card","reference":"4411",)"
                R"("sale_id":")" +
                id + R"(","tenant_id":")" + i(1) +
                R"("},)"
                R"({"amount":20000,"hlc":"0000018bcfe56800-0004","id":")" +
                i(32) + R"(","idempotency_key":")" + i(32) +
                R"(","method":"cash","reference":null,)"
                R"("sale_id":")" +
                id + R"(","tenant_id":")" + i(1) +
                R"("}],)"
                R"("register_id":")" +
                i(2) + R"(","shift_id":")" + i(3) + R"(","status":"closed","tenant_id":")" + i(1) +
                R"(","total":15001,"user_id":")" + i(4) + R"("})");
}

class SaleChangeApplied : public zelmor::testing::MigratedDb {
 protected:
  // A failed query is reported and gives no rows. Only the first column is read, so each query
  // must join its columns into one text.
  std::vector<std::string> rows(Database& db, const std::string& sql) {
    auto r = query_all<std::string>(db, sql, [](const Statement& st) { return st.column_text(0); });
    EXPECT_TRUE(r) << r.error().debug_text() << " in " << sql;
    return r.value_or(std::vector<std::string>{});
  }
};

// What this node stores of a sale and what another node rebuilds from its record are the same
// rows, column for column.
TEST_F(SaleChangeApplied, AnotherNodeRebuildsTheSameRows) {
  const SaleRows s;
  const std::string store = id_text(id_of(9));
  // A customer is given here because in SQL joining a NULL with || makes the whole text NULL,
  // which would hide the other columns. The payment query wraps reference in IFNULL for the same
  // reason, as the cash payment has none.
  const SalePlacement placed{1'700'000'000'000, "cliente-7", store};
  ASSERT_TRUE(record_sale(db(), s.sale, s.lines, s.payments, placed.created_ms, placed.customer_id,
                          placed.location_id));
  // Declared before the database so that it is destroyed after it: the file is closed before its
  // folder is removed.
  zelmor::testing::TempDir other_dir;
  Database other = open_database(other_dir.file("other.db")).value();
  // The second database was only opened, so the record alone has to be enough to create the sale,
  // its lines and its payments.
  auto applied = apply_change(other, sale_change(s.sale, s.lines, s.payments, placed, "nodo-a"));
  ASSERT_TRUE(applied) << applied.error().debug_text();
  EXPECT_EQ(*applied, ApplyOutcome::kApplied);

  // ORDER BY rowid makes the order of lines and payments part of the comparison.
  const char* kQueries[] = {
      "SELECT id || '|' || tenant_id || '|' || idempotency_key || '|' || hlc || '|' || "
      "register_id || '|' || shift_id || '|' || user_id || '|' || status || '|' || total || "
      "'|' || created_ms || '|' || customer_id || '|' || location_id FROM sale",
      "SELECT id || '|' || tenant_id || '|' || hlc || '|' || sale_id || '|' || variant_id || "
      "'|' || sku_snapshot || '|' || name_snapshot || '|' || qty || '|' || unit_price || '|' "
      "|| line_total FROM sale_line ORDER BY rowid",
      "SELECT id || '|' || tenant_id || '|' || idempotency_key || '|' || hlc || '|' || sale_id "
      "|| '|' || method || '|' || amount || '|' || IFNULL(reference, 'NULL') FROM payment "
      "ORDER BY rowid",
  };
  for (const char* sql : kQueries) {
    const std::vector<std::string> here = rows(db(), sql);
    // Two empty results would compare equal, so the first node must really have rows.
    EXPECT_FALSE(here.empty()) << sql;
    EXPECT_EQ(rows(other, sql), here) << sql;
  }
}

}  // namespace
}  // namespace zelmor::sync
