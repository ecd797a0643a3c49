// The catalogue server with what the stock tests share: the test clock's start, store ids,
// stock of an item at any store, external API keys issued through the
// administrator's route, and tables of refused requests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/ids.h"
#include "catalog/catalog_server.h"
#include "storage/stock_store.h"

namespace zelmor::testing {

// Where the stock tests set the clock.
inline constexpr uint64_t kNow = 1'700'000'000'000;
// The seeded default store, and another store id: the ledger takes any store id.
inline const std::string kHomeStore = api::id_text(api::kDefaultStoreId);
inline const std::string kOtherStore = "00000000-0063-7063-8063-636363636363";

// One request a route refuses: its body, the credential sent ("" for none) and the answer.
struct Refusal {
  const char* name;
  std::string body;
  std::string_view token;
  int status;
  std::string text;
};

class StockServer : public CatalogServer {
 public:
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

  // Makes every insert into `table` fail with "disco lleno" (only those matching `when`, a
  // condition on NEW, when given) until allow_inserts().
  void refuse_inserts(const std::string& table, const std::string& when = "") {
    exec("CREATE TRIGGER refuse BEFORE INSERT ON " + table + (when.empty() ? "" : " WHEN " + when) +
         " BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  }
  void allow_inserts() { exec("DROP TRIGGER refuse"); }

  // A 500 answer that carries the refused insert's text.
  static void expect_refused_write(const ClientResponse& r) {
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("disco lleno"), std::string::npos) << r.body;
  }

  // Sends every case to `method` `path` and checks its status and text, naming the case.
  void expect_refusals(std::string_view method, std::string_view path,
                       std::span<const Refusal> cases) {
    for (const Refusal& c : cases) {
      ClientResponse r = call(method, path, c.body, c.token);
      EXPECT_EQ(r.status, c.status) << c.name;
      EXPECT_EQ(r.body, c.text) << c.name;
    }
  }
};

}  // namespace zelmor::testing
