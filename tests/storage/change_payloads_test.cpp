/*
 * Checks the JSON text of product, movement and sale payloads, and that reading that text gives
 * back the values a receiver applies. A struct is turned into a document and then into text;
 * read_change_payload parses the text and read_payload fills a new struct through a field visitor.
 * Writing that second struct out again and comparing texts shows which keys are read back and
 * which merely travel. The last test compares the writers that go straight to text with the
 * document route, so the two cannot drift apart.
 */
#include "storage/change_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "json/record.h"

namespace zelmor::storage {
namespace {

// Members left unset here show the defaults on the wire: sold_by is "piece", track_stock is true,
// and an absent optional is written as null instead of being left out. The row's id travels under
// the key variant_id.
TEST(ProductPayload, OneKeyPerFieldInByteOrder) {
  storage::CatalogItemRow row;
  row.id = "v";
  row.product_id = "p";
  row.sku = "P-1";
  row.name = "Chicle";
  // Empty text is a value of its own and comes out as "", whereas the unset barcode and emoji come
  // out as null.
  row.category = "";
  row.price_minor = 250;
  row.seq_no = 3;
  EXPECT_EQ(json::to_json(product_payload(row)),
            R"({"barcode":null,"category":"","components":null,"compra_contenido_milli":0,)"
            R"("compra_unidad":null,)"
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
  // This flag, seq_no and reference get values other than their defaults, because they are the
  // keys the visitor does not read back. In the expected text they return as false, null and null.
  row.discontinued = true;
  row.seq_no = 3;
  row.reference = "R";
  // The lambda is generic so that read_payload can hand in its own reader as f. A key the visitor
  // does not name leaves the member at the struct's default.
  const CatalogItemRow back =
      read_payload<CatalogItemRow>(read_change_payload(json::to_json(product_payload(row))),
                                   [](auto& r, auto&& f) { product_payload_fields(r, f); });
  EXPECT_EQ(json::to_json(product_payload(back)),
            R"({"barcode":"750","category":"Dulces","components":null,)"
            R"("compra_contenido_milli":12000,)"
            R"("compra_unidad":"caja","cost_minor":100,"discontinued":false,"emoji":"🍬",)"
            R"("expires_ms":null,"is_package":false,"is_supply":false,"name":"Chicle",)"
            R"("presentacion_de":"base","price_minor":250,"product_id":"p","reference":null,)"
            R"("seq_no":null,"sku":"P-1","sold_by":"weight","track_stock":true,"variant_id":"v"})");
}

TEST(MovementPayload, KeysInByteOrderAndReadBackWhole) {
  // Designated initialisers must follow the order in which the struct declares its members, so
  // reordering the struct stops this from compiling.
  const MovementPayload m{.created_ms = 1'700'000'000'000,
                          .delta = -2000,
                          .id = "m",
                          .idempotency_key = "mv-m",
                          .location_id = "s",
                          .product_id = "p",
                          .reason = "sale"};
  const std::string text = json::to_json(movement_payload(m));
  EXPECT_EQ(text, R"({"created_ms":1700000000000,"delta":-2000,"id":"m",)"
                  R"("idempotency_key":"mv-m","location_id":"s",)"
                  R"("product_id":"p","reason":"sale"})");
  const MovementPayload back = read_payload<MovementPayload>(
      read_change_payload(text), [](auto& r, auto&& f) { movement_payload_fields(r, f); });
  // Equal texts mean that no key was lost: unlike a product, a movement has no key that is written
  // but not read.
  EXPECT_EQ(json::to_json(movement_payload(back)), text);
}

// Nested lists read back element by element; the header's stamp and tenant travel only (the
// applier takes the record's own), while each line and payment keeps its stamp.
TEST(SalePayload, NestedListsReadBackWhole) {
  SaleLinePayload first;
  first.hlc = "h1";
  first.id = "l1";
  first.line_total = 3;
  first.qty_milli = 1000;
  first.sale_id = "s";
  first.tenant_id = "t";
  first.variant_id = "v";
  // Nothing but the id is set, so the defaults of a line have to survive the round trip too.
  SaleLinePayload second;
  second.id = "l2";
  SalePaymentPayload paid;
  paid.amount = 3;
  paid.hlc = "h3";
  paid.id = "p1";
  paid.method = "cash";
  paid.reference = "r";
  SalePayload s;
  s.created_ms = 5;
  s.hlc = "h";
  s.id = "s";
  s.idempotency_key = "s";
  s.lines = {first, second};
  s.location_id = "loc";
  s.payments = {paid};
  s.register_id = "r";
  s.status = "closed";
  s.tenant_id = "t";
  s.total = 3;
  const std::string text = json::to_json(sale_payload(s));
  SalePayload back = read_payload<SalePayload>(
      read_change_payload(text), [](auto& r, auto&& f) { sale_payload_fields(r, f); });
  // The original held "h" here and "t" in the two tenants, so empty text proves these keys were
  // skipped on reading.
  EXPECT_EQ(back.hlc, "");
  EXPECT_EQ(back.tenant_id, "");
  EXPECT_EQ(back.lines[0].tenant_id, "");
  // Putting back the skipped values makes the whole text comparable. The stamps "h1" and "h3" of
  // the line and the payment are not restored, so the comparison fails if reading drops them.
  back.hlc = s.hlc;
  back.tenant_id = s.tenant_id;
  back.lines[0].tenant_id = s.lines[0].tenant_id;
  EXPECT_EQ(json::to_json(sale_payload(back)), text);

  // A key that holds no list reads as an empty one; an element that is no object, as defaults.
  const SalePayload odd = read_payload<SalePayload>(
      read_change_payload(R"({"id":"s","lines":{"id":"x"},"payments":[7]})"),
      [](auto& r, auto&& f) { sale_payload_fields(r, f); });
  EXPECT_TRUE(odd.lines.empty());
  // Asserted, not just expected, because the next line indexes the list.
  ASSERT_EQ(odd.payments.size(), 1u);
  // The element 7 keeps its place as a payment with an empty id instead of being dropped, so a
  // caller can still see that something was wrong with it.
  EXPECT_EQ(odd.payments[0].id, "");
}

// The payloads written straight into text are the documents' text, byte for byte, for every
// kind of member: set and absent optionals, negative and large numbers, texts that need
// escaping, and nested lists empty and full.
TEST(PayloadText, EqualsTheDocumentWritten) {
  CatalogItemRow bare;
  CatalogItemRow full;
  full.id = "v";
  full.product_id = "p";
  full.sku = "P-\"1\"";
  // Mixes a tab, a control character and a four-byte UTF-8 character. The space after \x01 ends
  // the hex escape, which would otherwise swallow following hex digits.
  full.name = "Chicle\tde menta \x01 🍬";
  full.category = "";
  full.barcode = "750";
  // The largest signed 64-bit value; a writer that went through a double would round it.
  full.price_minor = 9223372036854775807;
  full.emoji = "🍬";
  full.cost_minor = -5;
  full.presentacion_de = "base";
  full.compra_unidad = "caja\\";
  full.compra_contenido_milli = 12000;
  full.discontinued = true;
  full.expires_ms = -1;
  full.seq_no = 0;
  full.reference = "R\n";
  full.is_package = true;
  full.track_stock = false;
  // Two elements exercise the separator between them, and the quote in the first text has to be
  // escaped inside a nested object as well.
  full.components = {{"c\"", 1500, true}, {"d", -1, false}};
  for (const CatalogItemRow& row : {bare, full}) {
    EXPECT_EQ(product_payload_text(row), json::to_json(product_payload(row)));
  }

  // The delta is the smallest signed 64-bit value. It is spelt as a subtraction because
  // 9223372036854775808 does not fit the type before the minus sign is applied.
  const MovementPayload m{.created_ms = std::nullopt,
                          .delta = -9223372036854775807 - 1,
                          .id = "m",
                          .idempotency_key = "",
                          .location_id = "s\"",
                          .product_id = "p",
                          .reason = "venta ñ"};
  EXPECT_EQ(movement_payload_text(m), json::to_json(movement_payload(m)));
  EXPECT_EQ(movement_payload_text({}), json::to_json(movement_payload({})));

  SalePayload sale;
  sale.id = "s";
  sale.customer_id = "c";
  sale.total = 3;
  EXPECT_EQ(sale_payload_text(sale), json::to_json(sale_payload(sale))) << "no lines";
  SaleLinePayload line;
  line.id = "l1";
  line.name_snapshot = "Jabón \"azul\"";
  line.qty_milli = -1000;
  SalePaymentPayload paid;
  paid.id = "p1";
  paid.reference = "ref";
  SalePaymentPayload unpaid;
  // The default line and payment check that absent optionals inside nested elements are written
  // alike by both routes.
  sale.lines = {line, SaleLinePayload{}};
  sale.payments = {paid, unpaid};
  sale.location_id = std::nullopt;
  EXPECT_EQ(sale_payload_text(sale), json::to_json(sale_payload(sale)));
}

}  // namespace
}  // namespace zelmor::storage
