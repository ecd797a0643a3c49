// The real API server (catalogue, stock and sales routes) over a fresh temporary database, for
// the sale recording's HTTP-level tests: products made through the API, promotion rules and
// customers stored directly, sales posted as the till posts them, and the stored rows read
// back as text.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/clock.h"
#include "api/ids.h"
#include "api/session_auth.h"
#include "catalog/catalog_server.h"
#include "storage/sales_store.h"
#include "storage/stock_store.h"
#include "storage/users_store.h"

namespace zelmor::testing {

class SaleServer : public CatalogServer {
 public:
  // A signed-in cashier whose user id is a record id (CatalogServer's users' ids are not).
  static constexpr std::string_view kCashier = "tok-caja-uuid";
  static constexpr std::string_view kCashierId = "00000000-0457-7457-8457-575757575757";

  SaleServer() {
    auto db = state().db.lock();
    storage::UserRow u{std::string(kCashierId), "Lupita Ruiz", "lupita", "sin-pin", "cajero", true};
    EXPECT_TRUE(storage::insert_user(*db, u, api::id_text(api::kTenantId), api::format_hlc(1, 0), 1)
                    .value_or(false));
    EXPECT_TRUE(
        storage::insert_session(*db, api::session_key(kCashier), u.id, 1, 4'000'000'000'000));
    api::note_outside_user_write(state(), *db);
  }

  // POST /api/sales as `token`.
  ClientResponse sell(std::string_view body, std::string_view token = kCashier) {
    return call("POST", "/api/sales", body, token);
  }

  // A sale that must succeed; its answer as a document.
  json::Value sold(std::string_view body, std::string_view token = kCashier) {
    return ok_json("POST", "/api/sales", body, token);
  }

  // A product made through the API with no stock of its own; `extra` adds JSON members.
  std::string product(std::string_view name, int64_t price_minor, std::string_view extra = "") {
    std::string body =
        R"({"name":")" + std::string(name) + R"(","price_minor":)" + std::to_string(price_minor);
    if (!extra.empty()) body += "," + std::string(extra);
    return create(body + "}");
  }

  // Replaces the item's components: (component variant id, qty_milli, per_line).
  struct Part {
    std::string variant_id;
    int64_t qty_milli;
    bool per_line;
  };
  void set_components(const std::string& parent, const std::vector<Part>& parts) {
    std::string body = "[";
    for (const Part& p : parts) {
      if (body.size() > 1) body += ",";
      body += R"({"component_variant_id":")" + p.variant_id + R"(","qty_milli":)" +
              std::to_string(p.qty_milli) + R"(,"per_line":)" + (p.per_line ? "true" : "false") +
              "}";
    }
    ok_json("PUT", "/api/products/" + parent + "/components", body + "]");
  }

  // Stores an active, open-ended promotion rule.
  void promo(const std::string& name, const std::string& kind,
             std::optional<std::string> target_variant, const std::string& config) {
    storage::PromoRow r;
    r.id = "promo-" + name;
    r.name = name;
    r.kind = kind;
    r.target_variant_id = std::move(target_variant);
    r.config = config;
    auto db = state().db.lock();
    ASSERT_TRUE(storage::upsert_promo(*db, r, api::id_text(api::kTenantId), "h"));
  }

  // Stores an expiry lot of the item at the current store.
  void lot(const std::string& variant_id, const std::string& lot_id, int64_t qty_milli,
           int64_t expires_ms) {
    const std::string pid = product_id_of(variant_id);
    auto db = state().db.lock();
    ASSERT_TRUE(storage::insert_product_lot(*db, lot_id, api::id_text(api::kTenantId), "h", pid,
                                            api::id_text(api::current_store_id(state())), qty_milli,
                                            expires_ms, 1, "alta"));
    api::note_outside_write(state(), *db);  // the product list shows the nearest expiry
  }

  // The first column of every row, as text (an integer in decimal, NULL as "NULL").
  std::vector<std::string> texts(const std::string& sql) {
    auto db = state().db.lock();
    auto rows = storage::query_all<std::string>(
        *db, sql, [](const storage::Statement& st) -> storage::Result<std::string> {
          if (st.column_is_null(0)) return std::string("NULL");
          if (auto n = st.column_i64(0)) return std::to_string(*n);
          return st.column_text(0);
        });
    EXPECT_TRUE(rows) << sql << ": " << rows.error().debug_text();
    return rows.value_or(std::vector<std::string>{});
  }

  // Everything a sale writes, counted: sales, lines, payments, movements, outbox rows, change
  // records, and the lots' total row version (every lot update raises it).
  std::string written() {
    return texts(
               "SELECT (SELECT COUNT(*) FROM sale) || ' ' || (SELECT COUNT(*) FROM sale_line) || "
               "' ' || (SELECT COUNT(*) FROM payment) || ' ' || (SELECT COUNT(*) FROM "
               "inventory_movement) || ' ' || (SELECT COUNT(*) FROM outbox) || ' ' || (SELECT "
               "COUNT(*) FROM change_log) || ' ' || (SELECT IFNULL(SUM(row_version), 0) FROM "
               "product_lot)")
        .at(0);
  }
};

// The moment every SaleServerTest runs at: 2023-11-14 22:13:20 UTC.
inline constexpr uint64_t kSaleNow = 1'700'000'000'000;

// A test over one SaleServer with the clock standing at kSaleNow.
class SaleServerTest : public ::testing::Test {
 protected:
  api::TestClock clock_{kSaleNow};
  SaleServer server_;
};

// A cart of one item.
inline std::string cart(const std::string& variant_id, int64_t qty_milli,
                        const std::string& rest = R"("cash_received_minor":100000000)") {
  return R"({"items":[{"variant_id":")" + variant_id + R"(","qty_milli":)" +
         std::to_string(qty_milli) + "}]," + rest + "}";
}

}  // namespace zelmor::testing
