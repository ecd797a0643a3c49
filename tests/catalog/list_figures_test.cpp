// The product list's stock, lot and component figures held in memory: a list written while a
// write holds the database waits for none, and it is the list a fresh read of the rows gives,
// after sales that take from lots, recipe edits and writes made outside any write scope.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_server.h"

namespace zelmor::testing {
namespace {

class ProductListFigures : public ::testing::Test {
 protected:
  std::string list(std::string_view token = CatalogServer::kAdmin) {
    ClientResponse r = server_.call("GET", "/api/products", std::nullopt, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }

  // The list read again from the rows: every held figure forgotten first, and the catalogue
  // read anew, which lets go of the lists kept before, so every row is written afresh.
  std::string fresh_list(std::string_view token = CatalogServer::kAdmin) {
    EXPECT_TRUE(server_.reload_cache());
    {
      auto db = server_.state().db.lock();
      api::note_outside_write(server_.state(), *db);
    }
    return list(token);
  }

  // The list while this thread holds the database: it must come without it.
  std::string list_while_the_database_is_held() {
    std::future<std::string> answer;
    bool came = false;
    {
      auto db = server_.state().db.lock();
      answer = std::async(std::launch::async, [this] { return list(); });
      came = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    EXPECT_TRUE(came) << "the list waited for the database";
    return answer.get();
  }

  // The earliest lot of the item's row in a list, as written ("null" for none).
  static std::string expiry_in(const std::string& list, const std::string& variant) {
    const size_t row = list.find("\"variant_id\":\"" + variant + "\"");
    const size_t at = list.find("\"expires_ms\":", row);
    if (row == std::string::npos || at == std::string::npos) return "?";
    const size_t from = at + 13;
    return list.substr(from, list.find_first_of(",}", from) - from);
  }

  void sell(const std::string& variant, int qty) {
    ClientResponse r =
        server_.call("POST", "/api/sales",
                     R"({"items":[{"variant_id":")" + variant + R"(","qty":)" +
                         std::to_string(qty) + R"(}],"cash_received_minor":100000})");
    ASSERT_EQ(r.status, 200) << r.body;
  }

  CatalogServer server_;
};

TEST_F(ProductListFigures, SalesRecipesAndOutsideWritesKeepTheListAFreshReadGives) {
  const std::string soap =
      server_.create(R"({"name":"Jabón","price_minor":2500,"initial_stock_milli":3000,)"
                     R"("expires_ms":1800000000000,"expiry_qty_milli":1000})");
  const std::string milk = server_.create(
      R"({"name":"Leche","price_minor":2800,"initial_stock_milli":5000,"expires_ms":1700000000000})");
  ASSERT_FALSE(soap.empty());
  ASSERT_FALSE(milk.empty());
  EXPECT_EQ(expiry_in(list(), soap), "1800000000000");

  // The sale empties the soap's one lot and takes from the milk's: both read back in its
  // transaction, so the next list needs no database and matches the rows.
  sell(soap, 1);
  sell(milk, 2);
  std::string held = list_while_the_database_is_held();
  EXPECT_EQ(expiry_in(held, soap), "null");
  EXPECT_EQ(expiry_in(held, milk), "1700000000000");
  EXPECT_EQ(held, fresh_list());

  // A recipe written through the API: its counts are read again once, then held.
  const std::string pack = server_.create(
      R"({"name":"Paquete","price_minor":5000,"components":[{"component_variant_id":")" + soap +
      R"(","qty_milli":1000},{"component_variant_id":")" + milk + R"(","qty_milli":500}]})");
  ASSERT_FALSE(pack.empty());
  static_cast<void>(list());
  sell(milk, 1);
  held = list_while_the_database_is_held();
  EXPECT_EQ(held, fresh_list());

  // A lot stored outside any write scope (and not told of): its commit makes the figures
  // unknown, so the list after the next sale reads it instead of holding the old earliest.
  const std::string soap_product = server_.product_id_of(soap);
  const std::string store = api::id_text(api::current_store_id(server_.state()));
  {
    auto db = server_.state().db.lock();
    ASSERT_TRUE(storage::insert_product_lot(*db, "lote-suelto", api::id_text(api::kTenantId),
                                            "0000000000000001-0000", soap_product, store, 500,
                                            1750000000000, 1, "alta"));
  }
  sell(milk, 1);
  held = list();
  EXPECT_EQ(expiry_in(held, soap), "1750000000000");
  EXPECT_EQ(held, fresh_list());
}

// A write that rolls back leaves the held figures as they were, and still held.
TEST_F(ProductListFigures, ARolledBackWriteLeavesTheHeldFigures) {
  const std::string soap = server_.create(
      R"({"name":"Jabón","price_minor":2500,"initial_stock_milli":3000,"expires_ms":1800000000000})");
  const std::string before = list();
  const std::string soap_product = server_.product_id_of(soap);
  const std::string store = api::id_text(api::current_store_id(server_.state()));
  auto failed = api::run_write(server_.state(), [&](api::WriteScope& w) -> api::ApiResult<void> {
    EXPECT_TRUE(storage::insert_product_lot(w.db(), "lote-deshecho", api::id_text(api::kTenantId),
                                            "0000000000000001-0000", soap_product, store, 500,
                                            1600000000000, 1, "alta"));
    return std::unexpected(api::ApiError::bad_request("no"));
  });
  ASSERT_FALSE(failed);
  // A commit moves the kept answer on, so the list is written again from what is held.
  sell(soap, 1);
  const std::string after = list_while_the_database_is_held();
  EXPECT_EQ(expiry_in(after, soap), "1800000000000");
  EXPECT_EQ(after, fresh_list());
  EXPECT_NE(before, after);  // the sale moved the stock
}

// A list after a write copies the rows of the list kept before it whose item and figures did
// not move, wherever the write moved them: after each kind of write, for a cashier (no costs)
// and a manager alike, it is the list written afresh from a catalogue read anew, byte for byte.
TEST_F(ProductListFigures, AListAfterAWriteIsTheListWrittenAfresh) {
  std::vector<std::string> ids;
  // Enough items that a write near the front moves long runs of rows behind it.
  for (const char* name : {"Arroz", "Café", "Frijol", "Jabón", "Leche", "Sal"}) {
    ids.push_back(server_.create(std::string(R"({"name":")") + name +
                                 R"(","price_minor":1500,"cost_minor":900,)"
                                 R"("initial_stock_milli":9000,"expires_ms":1800000000000})"));
    ASSERT_FALSE(ids.back().empty());
  }
  for (int i = 0; i < 24; ++i) {
    ASSERT_FALSE(server_
                     .create(R"({"name":"Galleta )" + std::to_string(10 + i) +
                             R"(","price_minor":1200,"initial_stock_milli":4000})")
                     .empty());
  }
  auto ok = [&](std::string_view method, const std::string& path, const std::string& body) {
    ClientResponse r = server_.call(method, path, body);
    ASSERT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
  };
  auto put = [&](const std::string& id, const std::string& body) {
    ok("PUT", "/api/products/" + id, body);
  };
  // Another node's record, stamped `ahead_ms` past now (an edit must be later than the stored
  // stamp).
  const auto now_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
  auto push = [&](const std::string& op, const std::string& entity, const std::string& entity_id,
                  const std::string& payload, uint64_t ahead_ms) {
    ClientResponse r = server_.peer_call(
        "POST", "/api/sync/push",
        R"({"changes":[{"op_id":")" + op + R"(","node_id":"nodo-b","entity":")" + entity +
            R"(","entity_id":")" + entity_id + R"(","op":"upsert","hlc":")" +
            api::format_hlc(now_ms + ahead_ms, 0) + R"(","payload":)" + payload + "}]}");
    EXPECT_EQ(r.status, 200) << r.body;
  };
  const std::string store = api::id_text(api::current_store_id(server_.state()));
  const std::string remote = "0190a000-0000-7000-8000-00000000b001";
  struct Step {
    const char* what;
    std::function<void()> write;
  };
  const std::vector<Step> steps = {
      {"a sale of the first item", [&] { sell(ids[0], 1); }},
      {"a sale of two items apart",
       [&] {
         sell(ids[2], 2);
         sell(ids[5], 1);
       }},
      {"a price edited in place", [&] { put(ids[3], R"({"name":"Jabón","price_minor":1700})"); }},
      {"a rename that moves the item first",
       [&] { put(ids[4], R"({"name":"Aceite","price_minor":1500})"); }},
      {"a rename that moves the first item last",
       [&] { put(ids[4], R"({"name":"Zanahoria","price_minor":1500})"); }},
      {"a new item in the middle",
       [&] { ASSERT_FALSE(server_.create(R"({"name":"Chile","price_minor":900})").empty()); }},
      {"new items first and last",
       [&] {
         ASSERT_FALSE(server_.create(R"({"name":"Achiote","price_minor":900})").empty());
         ASSERT_FALSE(server_.create(R"({"name":"Zapote","price_minor":900})").empty());
       }},
      {"a discontinued item",
       [&] { ok("POST", "/api/products/" + ids[1] + "/discontinue", R"({"discontinued":true})"); }},
      {"a stock adjustment",
       [&] {
         ok("POST", "/api/inventory/adjust",
            R"({"variant_id":")" + ids[2] + R"(","delta_units":3,"reason":"restock"})");
       }},
      {"the last lot of an item sold", [&] { sell(ids[3], 9); }},
      {"a new item from another node",
       [&] {
         push("op-nuevo", "product", remote,
              R"({"variant_id":")" + remote +
                  R"(","product_id":"0190a000-0000-7000-8000-00000000b002","name":"Elote",)"
                  R"("price_minor":700})",
              0);
       }},
      {"another node's rename",
       [&] {
         push("op-renombre", "product", ids[5],
              R"({"variant_id":")" + ids[5] + R"(","product_id":")" +
                  server_.product_id_of(ids[5]) + R"(","name":"Azúcar","price_minor":1900})",
              60'000);
       }},
      {"another node's stock movement",
       [&] {
         const std::string movement = "0190a000-0000-7000-8000-00000000b003";
         push("op-movimiento", "movement", movement,
              R"({"id":")" + movement + R"(","product_id":")" + server_.product_id_of(ids[0]) +
                  R"(","location_id":")" + store +
                  R"(","delta":2000,"reason":"restock","idempotency_key":"mv-b003"})",
              0);
       }},
      {"a catalogue import", [&] { ok("POST", "/api/catalogs/import", R"({"key":"papeleria"})"); }},
      {"an edit after the import", [&] { put(ids[0], R"({"name":"Arroz","price_minor":1300})"); }},
      {"a data reset", [&] { ok("POST", "/api/admin/reset", ""); }},
  };
  for (std::string_view token : {CatalogServer::kCajero, CatalogServer::kAdmin})
    static_cast<void>(list(token));
  for (const Step& step : steps) {
    step.write();
    if (HasFatalFailure()) return;
    // Both privileges list before either is written afresh, so each reuses its own base.
    const std::string cashier = list(CatalogServer::kCajero);
    const std::string manager = list(CatalogServer::kAdmin);
    EXPECT_EQ(cashier, fresh_list(CatalogServer::kCajero)) << step.what;
    EXPECT_EQ(manager, fresh_list(CatalogServer::kAdmin)) << step.what;
    if (cashier != "[]") {
      EXPECT_NE(cashier, manager) << "costs are the manager's only";
    }
  }
}

}  // namespace
}  // namespace zelmor::testing
