// A central put back from its backup and written to again before a quiet till runs: the
// central's log grows past where that till had read it, with other records at those positions.
// The till's run sees it by the record at its cursor, starts both directions from the start,
// and ends with every sale, customer and movement there is; the central too.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "sync/live_nodes.h"

namespace zelmor::testing {
namespace {

constexpr std::string_view kCentralChanged = "El central cambió: se envía todo de nuevo";

std::string product(Node& n, const std::string& name) {
  return text_of_json(
      n.ok("POST", "/api/products",
           R"({"name":")" + name + R"(","price_minor":1500,"initial_stock_milli":100000})"),
      "variant_id");
}

void sell(Node& n, const std::string& variant_id, int times) {
  for (int i = 0; i < times; ++i) {
    n.ok(
        "POST", "/api/sales",
        R"({"items":[{"variant_id":")" + variant_id + R"(","qty":1}],"cash_received_minor":2000})");
  }
}

void customer(Node& n, const std::string& name) {
  n.ok("POST", "/api/customers", R"({"name":")" + name + R"("})");
}

// Runs `till` until a run moves nothing; the notices its runs gave, joined.
std::string settle(Node& till) {
  std::string notices;
  for (int i = 0; i < 6; ++i) {
    const RunAnswer run = till.run_sync();
    EXPECT_TRUE(run.ok()) << run.error();
    notices += text_of_json(run.summary, "notice");
    if (run.sent() + run.received() == 0) return notices;
  }
  ADD_FAILURE() << "the till did not settle";
  return notices;
}

const char* const kShared[] = {
    "SELECT id, total FROM sale ORDER BY id",
    "SELECT id, name FROM customer ORDER BY id",
    "SELECT id, delta FROM inventory_movement WHERE idempotency_key NOT LIKE 'seed-%' ORDER BY id",
};

TEST(RestoredCentral, AQuietTillThatReadPastTheBackupEndsWithEverything) {
  struct Case {
    const char* name;
    // The other till sells after the backup (its records then lost with it) and, once the
    // central is back, sends them again after the central sold again.
    bool other_till_resends;
  };
  for (const Case& c : {Case{"the central sells", false}, Case{"another till resends", true}}) {
    SCOPED_TRACE(c.name);
    Node central("Central Lupita", NodeOptions{.env = {"POS_SYNC_KEY=clave-del-central-1"}});
    Node quiet("Caja Norte", NodeOptions{});
    Node other("Caja Sur", NodeOptions{});
    quiet.set_central(central);
    other.set_central(central);
    sell(quiet, product(quiet, "Refresco"), 2);
    sell(other, product(other, "Galletas"), 1);
    settle(quiet);
    settle(other);
    settle(quiet);

    TempDir kept(data_parent());
    const std::filesystem::path backup = kept.path() / "central.db";
    central.back_up_to(backup);
    // Written after the copy; the quiet till reads it all and sends nothing of its own.
    const std::string pan = product(central, "Pan");
    sell(central, pan, 3);
    customer(central, "Doña Mari");
    if (c.other_till_resends) {
      const std::string galletas = product(other, "Galletas finas");
      sell(other, galletas, 4);
      customer(other, "Don Beto");
      settle(other);
    }
    settle(quiet);
    const int64_t read_to =
        quiet.count("SELECT seq FROM sync_cursor WHERE direction = 'pull' AND seq > 0");
    ASSERT_GT(read_to, 0);

    central.replace_database(backup);
    // The central sells again until its log reaches past where the quiet till read it.
    const std::string leche = product(central, "Leche");
    while (central.count("SELECT MAX(seq) FROM change_log") <= read_to + 2) sell(central, leche, 1);
    customer(central, "Doña Chela");
    if (c.other_till_resends) {
      // It finds the central holds fewer of its records and sends everything again.
      EXPECT_EQ(settle(other), kCentralChanged);
    }

    EXPECT_EQ(settle(quiet), kCentralChanged);
    if (c.other_till_resends) settle(other);
    settle(quiet);
    for (const char* sql : kShared) {
      EXPECT_EQ(quiet.rows(sql), central.rows(sql)) << sql;
      if (c.other_till_resends) {
        EXPECT_EQ(other.rows(sql), central.rows(sql)) << sql;
      }
    }
    // Two sales of the first till, one (and four) of the other, three lost with the backup and
    // at least one after it at the central.
    EXPECT_GE(quiet.count("SELECT COUNT(*) FROM sale"), c.other_till_resends ? 11 : 7);
    EXPECT_EQ(quiet.count("SELECT COUNT(*) FROM customer WHERE name IN ('Doña Mari', "
                          "'Doña Chela', 'Don Beto')"),
              c.other_till_resends ? 3 : 2);
  }
}

}  // namespace
}  // namespace zelmor::testing
