// The catalogue server with what the stock tests share: one-column reads, stock of an item at
// any store, and external API keys issued through the administrator's route.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/ids.h"
#include "catalog/catalog_server.h"
#include "storage/stock_store.h"

namespace zelmor::testing {

class StockServer : public CatalogServer {
 public:
  // One column of text per row.
  std::vector<std::string> texts(const std::string& sql) {
    auto db = state().db.lock();
    return storage::query_all<std::string>(
               *db, sql, [](const storage::Statement& st) { return st.column_text(0); })
        .value();
  }

  // A product named `name` at 10.00 and its variant id.
  std::string item(const std::string& name, const std::string& extra = "") {
    return create(R"({"name":")" + name + R"(","price_minor":1000)" + extra + "}");
  }

  // On hand of the item at `store`.
  int64_t stock_at(const std::string& variant_id, const std::string& store) {
    const std::string pid = product_id_of(variant_id);
    auto db = state().db.lock();
    return storage::get_on_hand(*db, pid, store).value();
  }

  // The secret of a new key issued through POST /api/ext/keys; `scopes` none leaves the
  // field out.
  std::string issue_key(const std::optional<std::string>& scopes = std::nullopt,
                        const std::string& label = "Tienda en línea") {
    std::string body = R"({"label":")" + label + R"(")";
    if (scopes) body += R"(,"scopes":")" + *scopes + R"(")";
    body += "}";
    return text_of(ok_json("POST", "/api/ext/keys", body), "secret");
  }
};

}  // namespace zelmor::testing
