// The real server with every route over a fresh database (catalog/catalog_server.h), with the
// few helpers the money ledger's HTTP-level tests share: recording movements through the API
// and reading back what the ledger stored.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_server.h"
#include "json/value.h"
#include "storage/database.h"

namespace zelmor::testing {

class LedgerTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kAdmin = CatalogServer::kAdmin;
  static constexpr std::string_view kCajero = CatalogServer::kCajero;

  ClientResponse get(std::string_view path, std::string_view token = kAdmin) {
    return server_.call("GET", path, std::nullopt, token);
  }
  ClientResponse send(std::string_view method, std::string_view path, std::string_view body,
                      std::string_view token = kAdmin) {
    return server_.call(method, path, body, token);
  }
  json::Value ok(std::string_view method, std::string_view path,
                 std::optional<std::string_view> body = std::nullopt,
                 std::string_view token = kAdmin) {
    return server_.ok_json(method, path, body, token);
  }

  // Records an income or an expense through the API; answers its `balance_minor`.
  int64_t record(std::string_view account, std::string_view kind, int64_t amount,
                 std::string_view more_fields = "") {
    std::string body = R"({"account_id":")" + std::string(account) + R"(","kind":")" +
                       std::string(kind) + R"(","amount_minor":)" + std::to_string(amount);
    if (!more_fields.empty()) body += "," + std::string(more_fields);
    body += "}";
    return int_of(ok("POST", "/api/finance/movements", body), "balance_minor");
  }

  void transfer(std::string_view from, std::string_view to, int64_t amount) {
    ok("POST", "/api/finance/transfer",
       R"({"from_account_id":")" + std::string(from) + R"(","to_account_id":")" + std::string(to) +
           R"(","amount_minor":)" + std::to_string(amount) + "}");
  }

  // The rows of a one-column query as text: integers in decimal, NULL as "NULL".
  std::vector<std::string> column(std::string_view sql) {
    auto db = server_.state().db.lock();
    auto rows = storage::query_all<std::string>(
        *db, sql, [](const storage::Statement& st) -> storage::Result<std::string> {
          if (st.column_is_null(0)) return std::string("NULL");
          if (auto i = st.column_i64(0)) return std::to_string(*i);
          return st.column_text(0);
        });
    EXPECT_TRUE(rows.has_value()) << sql;
    return rows.value_or(std::vector<std::string>{});
  }

  CatalogServer server_;
};

}  // namespace zelmor::testing
