// The row views as they are written: keys in byte order, absent values as null, fallbacks.
#include "wire/row_views.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "storage/catalog_store.h"
#include "storage/ids.h"

namespace zelmor::wire {
namespace {

// Comparing the written text and not the value makes key order and explicit nulls part of what is
// checked.
std::string text(const json::Value& v) { return json::to_json(v); }

TEST(RowViews, EachRowWritesItsKeysInByteOrder) {
  // This payment holds its method as an enum, which the view must write as "card". The second case
  // uses the overload that takes the method as text, along with the amount and the reference.
  storage::NewPayment card;
  card.method = storage::PaymentMethod::kCard;
  card.amount = 5000;
  card.reference = "AUT-991";

  struct Case {
    const char* name;
    json::Value view;
    const char* want;
  };
  // The rows are filled by position in their own member order, which differs from the written
  // order: the customer gives phone before notes, but notes is written first. The note line shows
  // 3300, which is 1500 thousandths at 2200 each, and not the 2900 stored in the row. The
  // inventory movement does not write its "p-1", and its name stays an empty string, not null. A
  // category id without a known name is still written, with category_name null.
  const Case kCases[] = {
      {"payment", payment_view(card),
       R"({"amount_minor":5000,"method":"card","reference":"AUT-991"})"},
      {"payment without reference", payment_view("cash", 12000, std::nullopt),
       R"({"amount_minor":12000,"method":"cash","reference":null})"},
      {"customer", customer_view({"c-1", "Doña Rosa", std::nullopt, "Fiado los viernes"}),
       R"({"id":"c-1","name":"Doña Rosa","notes":"Fiado los viernes","phone":null})"},
      {"note line shows the amount it is given, not the stored net total",
       note_line_view({"Tortilla", 1500, 2200, 2900}, 3300),
       R"({"line_total_minor":3300,"name":"Tortilla","qty_milli":1500,"unit_price_minor":2200})"},
      {"note payment keeps the stored method", note_payment_view({"vales", 100, std::nullopt}),
       R"({"amount_minor":100,"method":"vales","reference":null})"},
      {"inventory movement", inventory_movement_view({1000, -2000, "sale", "p-1", ""}),
       R"({"created_ms":1000,"delta_milli":-2000,"name":"","reason":"sale"})"},
      {"report sale", report_sale_view({"s-1", 4500, 1700000000000}),
       R"({"created_ms":1700000000000,"id":"s-1","total_minor":4500})"},
      {"method total", method_total_view({"transfer", 3, 90000}),
       R"({"amount_minor":90000,"count":3,"method":"transfer"})"},
      {"category total without category", category_total_view({"", "Sin categoría", 700}),
       R"({"category_id":"","name":"Sin categoría","total_minor":700})"},
      {"inactive account with a negative balance",
       account_view({"acc-1", "Caja chica", "otro", false, 3, -500}),
       R"({"balance_minor":-500,"id":"acc-1","is_active":false,"kind":"otro",)"
       R"("name":"Caja chica","sort_order":3})"},
      {"finance category", finance_category_view({"cat-1", "Renta", "expense", true, 0}),
       R"({"flow":"expense","id":"cat-1","is_active":true,"name":"Renta","sort_order":0})"},
      {"transfer row: no category, a counterparty",
       money_movement_view({"m-1", "acc-a", "Efectivo", "transfer_out", std::nullopt, std::nullopt,
                            1000, -1, "acc-b", std::nullopt, "u-1", 42}),
       R"({"account_id":"acc-a","account_name":"Efectivo","amount_minor":1000,)"
       R"("category_id":null,"category_name":null,"counterparty_account_id":"acc-b",)"
       R"("created_ms":42,"id":"m-1","kind":"transfer_out","note":null,"sign":-1,)"
       R"("user_id":"u-1"})"},
      {"expense with an unknown category and a note",
       money_movement_view({"m-2", "acc-a", "Efectivo", "expense", "cat-x", std::nullopt, 300, -1,
                            std::nullopt, "luz", "u-1", 43}),
       R"({"account_id":"acc-a","account_name":"Efectivo","amount_minor":300,)"
       R"("category_id":"cat-x","category_name":null,"counterparty_account_id":null,)"
       R"("created_ms":43,"id":"m-2","kind":"expense","note":"luz","sign":-1,"user_id":"u-1"})"},
      {"menu category",
       menu_category_view("Bebidas", {json::Value::object({{"name", "Agua"}}), json::Value(1)}),
       R"({"items":[{"name":"Agua"},1],"name":"Bebidas"})"},
  };
  for (const auto& c : kCases) EXPECT_EQ(text(c.view), c.want) << c.name;
}

TEST(ApiKeyView, NeverUsedIsNullAndRevokedKeepsItsFields) {
  // The last two members are both empty here: no last use, which is written as null, and no
  // revocation, which is written as false.
  storage::ApiKeyRow fresh{"k-1",        "tenant", "Báscula",    "zk_ab12",
                           "stock:read", 1000,     std::nullopt, std::nullopt};
  EXPECT_EQ(text(api_key_view(fresh)),
            R"({"created_ms":1000,"id":"k-1","label":"Báscula","last_used_ms":null,)"
            R"("prefix":"zk_ab12","revoked":false,"scopes":"stock:read"})");
  // The final 3000 is a time in the row but comes out just as revoked true. The last use, 2500,
  // and the scopes stay visible after revocation.
  storage::ApiKeyRow revoked{"k-2", "tenant", "ERP", "zk_cd34", "stock:read,movement:write",
                             2000,  2500,     3000};
  EXPECT_EQ(text(api_key_view(revoked)),
            R"({"created_ms":2000,"id":"k-2","label":"ERP","last_used_ms":2500,)"
            R"("prefix":"zk_cd34","revoked":true,"scopes":"stock:read,movement:write"})");
  // The second member of the row must not reach the output under any key, so the whole text is
  // searched for its value.
  EXPECT_EQ(text(api_key_view(revoked)).find("tenant"), std::string::npos);
}

TEST(SellerView, UnknownUserIsAnEmDash) {
  const UserNames names = {{"u-1", "Ana"}};
  EXPECT_EQ(text(seller_view({"u-1", 4, 12000}, names)),
            R"({"name":"Ana","tickets":4,"total_minor":12000,"user_id":"u-1"})");
  // The dash is spelled as its three UTF-8 bytes, which needs an ordinary literal because a raw
  // string would keep the escapes as text. The sale figures and the user id are still written when
  // the name is not found.
  EXPECT_EQ(text(seller_view({"u-gone", 1, 500}, names)),
            "{\"name\":\"\xE2\x80\x94\",\"tickets\":1,\"total_minor\":500,\"user_id\":\"u-gone\"}");
}

// A cached catalogue item as the rotation report walks it: the variant id as 16 bytes.
struct CachedItem {
  // The braces zero all the bytes, so setting the first one alone is enough to tell two items
  // apart.
  storage::RecordId id{};
  std::optional<std::string> emoji;
  std::string sold_by;
};

TEST(RotationSoldView, TakesEmojiAndUnitFromTheFirstMatchingItem) {
  // Item 0 has another id and must be passed over. Items 1 and 2 share an id and differ in sold_by
  // alone, so the result "weight" shows that the search stops at the first match.
  std::vector<CachedItem> catalog(3);
  catalog[0].id[0] = 0x01;
  catalog[0].sold_by = "box";
  catalog[1].id[0] = 0xAB;
  catalog[1].emoji = "🍬";
  catalog[1].sold_by = "weight";
  catalog[2] = catalog[1];
  catalog[2].sold_by = "volume";
  // The report row holds its product id as text while the cached items hold bytes, so the expected
  // text is made with the same conversion the match relies on.
  const std::string id2 = base::id_text(catalog[1].id);

  // Quantity 2500, revenue 9000 and 3 tickets. No returns are passed in this call, so both return
  // fields are 0 and the net figures equal the gross ones.
  const storage::TopProductRow sold{id2, "Gomitas", 2500, 9000, 3};
  EXPECT_EQ(text(rotation_sold_view(sold, catalog)),
            R"({"devoluciones_milli":0,"devoluciones_minor":0,"emoji":"🍬","name":"Gomitas",)"
            R"("neto_milli":2500,"neto_minor":9000,"qty_milli":2500,"revenue_minor":9000,)"
            R"("sold_by":"weight","tickets":3,"variant_id":")" +
                id2 + R"("})");

  // What came back with returned sales stands apart; the net is what is left.
  const json::Value returned =
      rotation_sold_view(sold, catalog.front().emoji, "piece", {1000, 3600});
  // This overload is given the emoji, the unit and the returned amounts directly and searches no
  // catalogue. From 2500 sold and 1000 returned the net quantity is 1500; from 9000 and 3600 the
  // net money is 5400.
  EXPECT_EQ(returned.find("devoluciones_milli")->get_i64(), int64_t{1000});
  EXPECT_EQ(returned.find("devoluciones_minor")->get_i64(), int64_t{3600});
  EXPECT_EQ(returned.find("neto_milli")->get_i64(), int64_t{1500});
  EXPECT_EQ(returned.find("neto_minor")->get_i64(), int64_t{5400});

  // Upper-case hex is another text: no match.
  std::string upper = id2;
  // The first id byte, 0xAB, gives the text letters to raise; an id of digits alone would stay
  // equal and still match. The cast to unsigned char is needed because toupper is undefined for
  // negative values other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const storage::TopProductRow gone{upper, "Chicle", 1000, 100, 1};
  const json::Value view = rotation_sold_view(gone, catalog);
  // Without a match the emoji is null, while the unit falls back to "piece".
  EXPECT_TRUE(view.find("emoji")->is_null());
  EXPECT_EQ(view.find("sold_by")->as_string(), "piece");

  // Stored rows keep their ids as text and match the same way.
  storage::CatalogItemRow row;
  row.id = "v-1";
  row.sold_by = "box";
  EXPECT_EQ(rotation_sold_view({"v-1", "Caja", 1, 1, 1}, std::vector<storage::CatalogItemRow>{row})
                .find("sold_by")
                ->as_string(),
            "box");
}

}  // namespace
}  // namespace zelmor::wire
