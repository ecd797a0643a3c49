#include "catalog/product_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog_server.h"

namespace zelmor::catalog {
namespace {

using testing::CatalogServer;

std::vector<std::string> cached_names(api::AppState& state) {
  std::vector<std::string> names;
  for (const api::CatalogItem& item : copy_catalog(state)) names.push_back(item.name);
  return names;
}

TEST(ProductCache, HoldsLiveConvertibleRowsByName) {
  CatalogServer server;
  for (const char* name : {"Zapote", "agua", "Agua"}) {
    server.create(R"({"name":")" + std::string(name) + R"(","price_minor":1})");
  }
  const std::string gone = server.create(R"({"name":"Borrado","price_minor":1})");
  server.exec("UPDATE catalog_item SET deleted_at = 1 WHERE id = '" + gone + "'");
  server.exec(
      "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name) VALUES "
      "('00000000-0000-7000-8000-000000000001', 'abc', 't', 'h', 'P-1', 'Raro')");
  EXPECT_TRUE(reload_catalog_cache(server.state()));
  EXPECT_EQ(cached_names(server.state()), (std::vector<std::string>{"Agua", "Zapote", "agua"}));
  EXPECT_EQ(server.call("GET", "/api/products").body.find("Raro"), std::string::npos);
}

// A reload whose read fails keeps the list the till is working with.
TEST(ProductCache, AFailedReloadKeepsThePreviousList) {
  CatalogServer server;
  const std::string id = server.create(R"({"name":"Pan","price_minor":500})");
  server.exec(
      "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name, price_minor) "
      "VALUES ('00000000-0000-7000-8000-000000000001', '00000000-0000-7000-8000-"
      "000000000002', 't', 'h', 'P-1', 'Roto', 'no es número')");
  {
    auto db = server.state().db.lock();
    ASSERT_FALSE(storage::list_catalog(*db).has_value());
  }
  EXPECT_FALSE(reload_catalog_cache(server.state()));
  EXPECT_EQ(cached_names(server.state()), std::vector<std::string>{"Pan"});
  // A write that reloads after the failure leaves the list in place too, and the till still
  // lists the item.
  EXPECT_EQ(server.call("POST", "/api/products/" + id + "/discontinue", R"({"discontinued":true})")
                .status,
            200);
  json::Value list = server.ok_json("GET", "/api/products");
  ASSERT_EQ(list.as_array().size(), 1u);
  EXPECT_EQ(testing::text_of(list.as_array()[0], "name"), "Pan");
}

TEST(ProductCache, FindsOnlyTheExactIdText) {
  api::CatalogItem item;
  item.id = api::parse_id("0189abcd-ef01-7000-8000-000000000001").value();
  const std::vector<api::CatalogItem> items{item};
  EXPECT_EQ(find_by_variant_text(items, "0189abcd-ef01-7000-8000-000000000001"), &items[0]);
  for (const char* text :
       {"0189ABCD-EF01-7000-8000-000000000001", "0189abcdef0170008000000000000001",
        "{0189abcd-ef01-7000-8000-000000000001}", "", "x"}) {
    EXPECT_EQ(find_by_variant_text(items, text), nullptr) << text;
  }
}

TEST(ProductPayload, OneKeyPerFieldInByteOrder) {
  storage::CatalogItemRow row;
  row.id = "v";
  row.product_id = "p";
  row.sku = "P-1";
  row.name = "Chicle";
  row.category = "";
  row.price_minor = 250;
  row.seq_no = 3;
  EXPECT_EQ(json::to_json(product_payload(row)),
            R"({"barcode":null,"category":"","compra_contenido_milli":0,"compra_unidad":null,)"
            R"("cost_minor":0,"discontinued":false,"emoji":null,"expires_ms":null,)"
            R"("is_package":false,"is_supply":false,"name":"Chicle","presentacion_de":null,)"
            R"("price_minor":250,"product_id":"p","reference":null,"seq_no":3,"sku":"P-1",)"
            R"("sold_by":"piece","track_stock":true,"variant_id":"v"})");
}

}  // namespace
}  // namespace zelmor::catalog
