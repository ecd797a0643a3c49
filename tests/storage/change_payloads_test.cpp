#include "storage/change_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "json/record.h"

namespace zelmor::storage {
namespace {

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

// The applier reads back what the writer wrote: every applied key, and none of the keys that
// only travel.
TEST(ProductPayload, TheApplierReadsWhatTheWriterWrote) {
  CatalogItemRow row;
  row.id = "v";
  row.product_id = "p";
  row.sku = "P-1";
  row.name = "Chicle";
  row.category = "Dulces";
  row.barcode = "750";
  row.price_minor = 250;
  row.emoji = "🍬";
  row.sold_by = "weight";
  row.cost_minor = 100;
  row.presentacion_de = "base";
  row.compra_unidad = "caja";
  row.compra_contenido_milli = 12000;
  row.discontinued = true;
  row.seq_no = 3;
  row.reference = "R";
  const CatalogItemRow back =
      read_payload<CatalogItemRow>(read_change_payload(json::to_json(product_payload(row))),
                                   [](auto& r, auto&& f) { product_payload_fields(r, f); });
  EXPECT_EQ(json::to_json(product_payload(back)),
            R"({"barcode":"750","category":"Dulces","compra_contenido_milli":12000,)"
            R"("compra_unidad":"caja","cost_minor":100,"discontinued":false,"emoji":"🍬",)"
            R"("expires_ms":null,"is_package":false,"is_supply":false,"name":"Chicle",)"
            R"("presentacion_de":"base","price_minor":250,"product_id":"p","reference":null,)"
            R"("seq_no":null,"sku":"P-1","sold_by":"weight","track_stock":true,"variant_id":"v"})");
}

TEST(MovementPayload, KeysInByteOrderAndReadBackWhole) {
  const MovementPayload m{.delta = -2000,
                          .id = "m",
                          .idempotency_key = "mv-m",
                          .location_id = "s",
                          .product_id = "p",
                          .reason = "sale"};
  const std::string text = json::to_json(movement_payload(m));
  EXPECT_EQ(text, R"({"delta":-2000,"id":"m","idempotency_key":"mv-m","location_id":"s",)"
                  R"("product_id":"p","reason":"sale"})");
  const MovementPayload back = read_payload<MovementPayload>(
      read_change_payload(text), [](auto& r, auto&& f) { movement_payload_fields(r, f); });
  EXPECT_EQ(json::to_json(movement_payload(back)), text);
}

}  // namespace
}  // namespace zelmor::storage
