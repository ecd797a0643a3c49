// The real server with every route over a fresh database (catalog/catalog_server.h), with the
// few helpers the money ledger's HTTP-level tests share: recording movements through the API
// and reading back what the ledger stored.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "catalog/catalog_server.h"

namespace zelmor::testing {

class LedgerTest : public ServerTest {
 protected:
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
};

}  // namespace zelmor::testing
