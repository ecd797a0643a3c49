// A received record naming this node as its writer: one this node wrote after the backup its
// file came from is taken, its id base handed back for the counter, however far past the
// counter that base is, up to what any counter could have reached; one no id of this node
// could be is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "storage/changes_store.h"
#include "storage/sync_store.h"
#include "support/migrated_db.h"

namespace zelmor::storage {
namespace {

constexpr uint64_t kReceived = 1'700'000'000'000;
constexpr uint64_t kDay = 86'400'000;

// An op id of this node's form (version 7, variant 10) with `base` leading and `tail` after.
std::string own_id(uint64_t base, const char* tail = "7000-8000-00000001c58c") {
  char lead[16];
  std::snprintf(lead, sizeof lead, "%012llx", static_cast<unsigned long long>(base));
  return std::string(lead, 8) + "-" + std::string(lead + 8, 4) + "-" + tail;
}

class OwnRecords : public zelmor::testing::MigratedDb {};

TEST_F(OwnRecords, OwnIdsAreTakenUpToWhatACounterCouldReach) {
  const uint64_t counter = kReceived - 60'000;  // the restored counter's next base
  struct Case {
    const char* name;
    std::string op_id;
    ApplyOutcome outcome;
  };
  const Case kCases[] = {
      {"below the counter", own_id(counter - 5), ApplyOutcome::kApplied},
      {"40 minutes past the counter", own_id(kReceived + 40 * 60'000), ApplyOutcome::kApplied},
      {"just under a day past the clock", own_id(kReceived + kDay - 1), ApplyOutcome::kApplied},
      {"a day past the clock", own_id(kReceived + kDay), ApplyOutcome::kRefused},
      {"the highest base", own_id(0xffffffffffff), ApplyOutcome::kRefused},
      {"not version 7", own_id(counter - 4, "4000-8000-00000001c58c"), ApplyOutcome::kRefused},
      {"not variant 10", own_id(counter - 3, "7000-c000-00000001c58c"), ApplyOutcome::kRefused},
      {"no record id", "op-ajeno", ApplyOutcome::kRefused},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChangeRecord r;
    r.op_id = c.op_id;
    r.node_id = "node-a";
    r.tenant_id = "t";
    r.entity = "customer";
    const std::string id = "c-" + std::to_string(++n);
    r.entity_id = id;
    r.op = "upsert";
    r.payload = R"({"id":")" + id + R"(","name":"Ana"})";
    r.hlc = format_hlc(kReceived, 0);
    ApplyContext context;
    context.local_node_id = "node-a";
    context.own_ids_below = counter;
    context.received_ms = kReceived;
    auto got = apply_change(db(), r, context);
    ASSERT_TRUE(got) << got.error().debug_text();
    EXPECT_EQ(*got, c.outcome) << context.refusal;
    EXPECT_EQ(context.own_base.has_value(), c.outcome == ApplyOutcome::kApplied);
    if (c.outcome == ApplyOutcome::kRefused) {
      EXPECT_EQ(shown_text(db(), context.refusal, Voice::kHere).value_or(""),
                "nombra a este nodo como autor de un cambio que este nodo no escribió");
    }
  }
}

}  // namespace
}  // namespace zelmor::storage
