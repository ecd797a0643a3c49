#include "storage/change_records.h"

#include <gtest/gtest.h>

#include "base/id_text.h"

namespace zelmor::storage {
namespace {

RecordId id_of(uint8_t last) {
  RecordId id{};
  id[6] = 0x70;
  id[8] = 0x80;
  id[15] = last;
  return id;
}

// The record of a movement names the movement itself and carries its own stamp, not a fresh
// op id or the request's time.
TEST(MovementChange, RecordOfAWrittenMovement) {
  NewMovement m;
  m.id = id_of(1);
  m.idempotency_key = "adj-" + id_text(m.id);
  m.product_id = id_of(2);
  m.location_id = id_of(3);
  m.delta = -1500;
  m.hlc = {1'700'000'000'123, 1};
  m.reason = MovementReason::kAdjustment;

  const ChangeRecord c = movement_change(m, "nodo-a", id_of(4));
  EXPECT_EQ(c.op_id, "00000000-0000-7000-8000-000000000001");
  EXPECT_EQ(c.entity_id, c.op_id);
  EXPECT_EQ(c.node_id, "nodo-a");
  EXPECT_EQ(c.tenant_id, "00000000-0000-7000-8000-000000000004");
  EXPECT_EQ(c.entity, "movement");
  EXPECT_EQ(c.op, "upsert");
  EXPECT_EQ(c.hlc, "0000018bcfe5687b-0001");
  EXPECT_EQ(c.schema_version, 1);
  EXPECT_EQ(c.payload,
            R"({"delta":-1500,"id":"00000000-0000-7000-8000-000000000001",)"
            R"("idempotency_key":"adj-00000000-0000-7000-8000-000000000001",)"
            R"("location_id":"00000000-0000-7000-8000-000000000003",)"
            R"("product_id":"00000000-0000-7000-8000-000000000002","reason":"adjustment"})");
}

}  // namespace
}  // namespace zelmor::storage
