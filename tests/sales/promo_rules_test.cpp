/*
 * Drives the /api/promos routes through the server_ of the shared fixture and checks the status
 * codes, the exact answer bodies and the rows left in promo_rule. The tests cover refused input,
 * the stored form of a rule, the active filter, replacing and deleting, and who may change rules.
 * The last test makes rules through the same routes and then sells, so it follows a rule from its
 * JSON body to the total, the ticket lines and the stock. Names, texts and ticket lines are
 * compared literally, so a changed wording or key order fails here.
 */
#include "sales/promo_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sale_server.h"
#include "sales/receipt.h"

namespace zelmor::sales {
namespace {

using testing::cart;
using testing::ClientResponse;
using testing::int_of;
using testing::SaleServer;
using testing::text_of;

// The moment the server is expected to take as now. It shows up in the stored hlc and is the edge
// for the start and end times below.
constexpr uint64_t kNow = testing::kSaleNow;
constexpr std::string_view kAdmin = SaleServer::kAdmin;

// Adds helpers on top of the inherited server_. The tests count rows and compare whole lists, so
// they need a promo_rule table that starts empty.
class PromoRules : public testing::SaleServerTest {
 protected:
  // Passes no token and so relies on the default caller, which must be an administrator: other
  // roles get 403 on this route.
  json::Value created(const std::string& body) {
    return server_.ok_json("POST", "/api/promos", body);
  }

  // The names of GET /api/promos with `query`, in answer order.
  std::vector<std::string> listed(const std::string& query) {
    std::vector<std::string> names;
    // Asks as kCajero, so each listing also shows that reading needs no administrator. The answer
    // is kept in a local because the loop reads an array that belongs to it.
    const json::Value v =
        server_.ok_json("GET", "/api/promos" + query, std::nullopt, SaleServer::kCajero);
    for (const json::Value& rule : v.as_array()) names.push_back(text_of(rule, "name"));
    return names;
  }

  // The sale must carry a "ticket" array of strings, since the result of find is dereferenced at
  // once.
  std::vector<std::string> ticket(const json::Value& sale) {
    std::vector<std::string> out;
    for (const json::Value& line : sale.find("ticket")->as_array()) out.push_back(line.as_string());
    return out;
  }
};

// The checks in their order: each body fails on the first check it breaks, with its text, and
// nothing is stored.
TEST_F(PromoRules, RefusalsComeInTheirOrderWithTheirTexts) {
  // Early bodies break several checks at once, which is what pins the order. The first has a blank
  // name, an unknown kind, no target and a null config, and must be answered with the name's text.
  // The kind is matched exactly: "Tier" and " tier" are both unknown. In the two-step tier case
  // only the second step is bad, so checking the first alone would not do. A bundle without a
  // price gets another text than one with price 0.
  const struct {
    const char* body;
    const char* text;
  } kCases[] = {
      {R"({"name":"  ","kind":"Tier","config":null})", "el nombre es obligatorio"},
      {R"({"name":"\u00a0\t","kind":"tier","target_category":"Pan","config":{}})",
       "el nombre es obligatorio"},
      {R"({"name":"x","kind":"raro","config":1})", "elige un producto o una categoría"},
      {R"({"name":"x","kind":"tier","target_variant_id":"","target_category":"","config":1})",
       "elige un producto o una categoría"},
      {R"({"name":"x","kind":"Tier","target_category":"Pan","config":{}})",
       "tipo de promoción desconocido"},
      {R"({"name":"x","kind":" tier","target_category":"Pan","config":{}})",
       "tipo de promoción desconocido"},
      {R"({"name":"x","kind":"tier","target_category":"Pan","config":5})", "escalones inválidos"},
      {R"({"name":"x","kind":"tier","target_category":"Pan","config":{"tiers":[]}})",
       "agrega al menos un escalón"},
      {R"({"name":"x","kind":"tier","target_category":"Pan","config":{"tiers":[)"
       R"({"min_qty_milli":1000,"unit_price_minor":900},{"min_qty_milli":2000,"unit_price_minor":0}]}})",
       "escalón con cantidad o precio inválido"},
      {R"({"name":"x","kind":"tier","target_category":"Pan","config":{"tiers":[)"
       R"({"min_qty_milli":0,"unit_price_minor":900}]}})",
       "escalón con cantidad o precio inválido"},
      {R"({"name":"x","kind":"bundle","target_category":"Pan","config":{"qty":1,"bundle_price_minor":10}})",
       "el paquete necesita al menos 2 piezas y un precio"},
      {R"({"name":"x","kind":"bundle","target_category":"Pan","config":{"qty":3,"bundle_price_minor":0}})",
       "el paquete necesita al menos 2 piezas y un precio"},
      {R"({"name":"x","kind":"bundle","target_category":"Pan","config":{"qty":3}})",
       "configuración de paquete inválida"},
      {R"({"name":"x","kind":"gift","target_category":"Pan","config":{"buy_qty_milli":1000,"gift_qty_milli":1000}})",
       "configuración de regalo inválida"},
      {R"({"name":"x","kind":"gift","target_category":"Pan","config":{"buy_qty_milli":1000,"gift_variant_id":"","gift_qty_milli":1000}})",
       "configuración de regalo inválida"},
      {R"({"name":"x","kind":"gift","target_category":"Pan","config":{"buy_qty_milli":0,"gift_variant_id":"g","gift_qty_milli":1000}})",
       "configuración de regalo inválida"},
  };
  for (const auto& c : kCases) {
    for (const char* method : {"POST", "PUT"}) {
      // The string_view makes this compare characters; two plain const char* would compare
      // addresses.
      const std::string path =
          method == std::string_view("PUT") ? "/api/promos/p-1" : "/api/promos";
      ClientResponse r = server_.call(method, path, c.body);
      EXPECT_EQ(r.status, 400) << method << " " << c.body;
      EXPECT_EQ(r.body, c.text) << method << " " << c.body;
    }
  }
  // Counts without a filter on deleted_at, so a row that was stored and then marked deleted would
  // show too.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM promo_rule"), 0);
}

// A created rule: its id a new record id, the trimmed name, an empty target stored as absent,
// the configuration as compact text with sorted keys and its unknown keys kept; the answer
// the rule as stored, keys in order. No change record: rules stay on this node.
TEST_F(PromoRules, ACreatedRuleIsAnsweredAsStored) {
  // The keys are out of order on purpose, there is a blank inside "zeta", and "nota" and "zeta"
  // are keys a tier does not use.
  ClientResponse r = server_.call(
      "POST", "/api/promos",
      R"({"name":"  Mayoreo pan ","kind":"tier","target_variant_id":"","target_category":"Pan",)"
      R"("starts_ms":5,"config":{"zeta":[1, {"b":true,"a":null}],)"
      R"("tiers":[{"unit_price_minor":900,"min_qty_milli":3000}],"nota":"ñ"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value v = json::parse_json(r.body).value();
  const std::string id = text_of(v, "id");
  EXPECT_TRUE(api::parse_id(id).has_value()) << id;
  // Keys are sorted at every depth, so {"b":true,"a":null} turns into {"a":null,"b":true}, while
  // array elements keep their order.
  const std::string config =
      R"({"nota":"ñ","tiers":[{"min_qty_milli":3000,"unit_price_minor":900}],)"
      R"("zeta":[1,{"a":null,"b":true}]})";
  // The id is generated, so it is spliced into the expected text. Fields left out of the request
  // appear with their defaults: active is true and ends_ms is null.
  EXPECT_EQ(r.body, R"({"active":true,"config":)" + config + R"(,"ends_ms":null,"id":")" + id +
                        R"(","kind":"tier","name":"Mayoreo pan","starts_ms":5,)"
                        R"("target_category":"Pan","target_variant_id":null})");
  // IFNULL is needed because joining a NULL with || would make the whole text NULL. A new row
  // starts at row_version 1.
  EXPECT_EQ(server_.texts("SELECT name || '|' || IFNULL(target_variant_id, 'NULL') || '|' || "
                          "config || '|' || hlc || '|' || row_version FROM promo_rule"),
            std::vector<std::string>{"Mayoreo pan|NULL|" + config + "|" + api::format_hlc(kNow, 0) +
                                     "|1"});
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM change_log"), 0);
  // A target of one blank is a target.
  EXPECT_EQ(text_of(created(R"({"name":"b","kind":"bundle","target_category":" ",)"
                            R"("config":[2,100]})"),
                    "target_category"),
            " ");
}

// `?active=1` keeps what a sale at this moment would apply: a rule that starts now is in, one
// that ends now, an inactive one and one yet to start are out. Any other value lists all.
TEST_F(PromoRules, TheActiveListIsWhatASaleNowApplies) {
  const std::string now = std::to_string(kNow);
  // One millisecond later is the closest edge: a rule runs while starts_ms <= now < ends_ms, so
  // one from kNow to kNow + 1 is live for just this moment.
  const std::string next = std::to_string(kNow + 1);
  const std::string tier = R"("kind":"tier","target_category":"Pan",)"
                           R"("config":{"tiers":[{"min_qty_milli":1,"unit_price_minor":1}]})";
  // The rules are created out of alphabetical order, so the expected lists also prove that the
  // answer is sorted by name.
  for (const std::string& fields : std::vector<std::string>{
           R"("name":"Termina ahora","ends_ms":)" + now,
           R"("name":"Empieza ahora","starts_ms":)" + now + R"(,"ends_ms":)" + next,
           R"("name":"Apagada","active":false)",
           R"("name":"Mañana","starts_ms":)" + next,
           R"("name":"Abierta")",
       }) {
    created("{" + fields + "," + tier + "}");
  }
  EXPECT_EQ(listed("?active=1"), (std::vector<std::string>{"Abierta", "Empieza ahora"}));
  const std::vector<std::string> all = {"Abierta", "Apagada", "Empieza ahora", "Mañana",
                                        "Termina ahora"};
  // "%201" decodes to a blank and a 1, which is not the exact value "1" and therefore does not
  // filter.
  for (const char* query : {"", "?active=true", "?active=0", "?active=", "?active=%201"}) {
    EXPECT_EQ(listed(query), all) << query;
  }
}

// PUT stores under the path's id as given: a new id creates, a deleted rule comes back with
// every field replaced; DELETE marks a live rule once.
TEST_F(PromoRules, ReplaceCreatesOrRevivesAndDeleteMarksOnce) {
  const std::string body = R"({"name":"Paquete","kind":"bundle","target_category":"Pan",)"
                           R"("config":{"qty":2,"bundle_price_minor":150}})";
  // The %20 is decoded before the id is used, so the row is stored under "Regla vieja" with a real
  // blank.
  ClientResponse put = server_.call("PUT", "/api/promos/Regla%20vieja", body);
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(text_of(json::parse_json(put.body).value(), "id"), "Regla vieja");

  ClientResponse del = server_.call("DELETE", "/api/promos/Regla%20vieja", std::nullopt);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, R"({"deleted":true})");
  EXPECT_TRUE(listed("").empty());
  // The row still exists but is no longer live, so it is answered like an id that was never there.
  ClientResponse again = server_.call("DELETE", "/api/promos/Regla%20vieja", std::nullopt);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "promoción no existe");
  EXPECT_EQ(server_.call("DELETE", "/api/promos/nunca", std::nullopt).status, 404);

  // Leaves out target_category, so the "Pan" of the first version must be gone afterwards and not
  // carried over.
  const json::Value revived = server_.ok_json(
      "PUT", "/api/promos/Regla%20vieja",
      R"({"name":"Revivida","kind":"gift","target_variant_id":"v-1","active":false,)"
      R"("config":{"buy_qty_milli":1000,"gift_variant_id":"g","gift_qty_milli":500}})");
  EXPECT_EQ(text_of(revived, "kind"), "gift");
  EXPECT_EQ(listed(""), std::vector<std::string>{"Revivida"});
  // No WHERE clause: one row serves both lives of the rule. Its row_version is 3 from PUT, DELETE
  // and PUT; the refused second DELETE must not raise it.
  EXPECT_EQ(server_.texts("SELECT id || '|' || kind || '|' || IFNULL(target_category, 'NULL') || "
                          "'|' || active || '|' || row_version || '|' || "
                          "IFNULL(deleted_at, 'live') FROM promo_rule"),
            std::vector<std::string>{"Regla vieja|gift|NULL|0|3|live"});
}

// The body is a valid rule, so a 403 can only come from the caller's role. No rule "a" exists, yet
// DELETE answers 403 and not 404: the role is checked before the rule is looked up.
TEST_F(PromoRules, OnlyAnAdministratorChangesRules) {
  const std::string body = R"({"name":"x","kind":"bundle","target_category":"Pan",)"
                           R"("config":{"qty":2,"bundle_price_minor":150}})";
  for (std::string_view token : {SaleServer::kCajero, SaleServer::kInventarista}) {
    for (const auto& [method, path] :
         {std::pair{"POST", "/api/promos"}, std::pair{"PUT", "/api/promos/a"},
          std::pair{"DELETE", "/api/promos/a"}}) {
      ClientResponse r = server_.call(
          method, path, method == std::string_view("DELETE") ? std::nullopt : std::optional(body),
          token);
      EXPECT_EQ(r.status, 403) << method << " " << token;
      EXPECT_EQ(r.body, "requiere administrador") << method << " " << token;
    }
  }
  // An empty token is refused even for reading, with 401 for an unknown caller as opposed to 403
  // for a known one without the right.
  EXPECT_EQ(server_.call("GET", "/api/promos", std::nullopt, "").status, 401);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM promo_rule"), 0);
}

// Rules made through the routes change the next sale as the engine says, and show on the
// receipt; a deleted rule no longer does.
TEST_F(PromoRules, RulesMadeHereChangeTheNextSale) {
  const std::string jabon = server_.product("Jabón", 2000);
  const std::string pan = server_.product("Pan", 1000, R"("category":"Panadería")");
  const std::string cafe = server_.product("Café", 5000);
  const std::string taza = server_.product("Taza", 3000);
  // Three pieces reach both steps, 3000 and 1000, and the higher one sets the price: 1500 each.
  // The id is kept for the deletion at the end.
  const std::string tier_id =
      text_of(created(R"({"name":"Jabón por mayoreo","kind":"tier","target_variant_id":")" + jabon +
                      R"(","config":{"tiers":[{"min_qty_milli":3000,"unit_price_minor":1500},)"
                      R"({"min_qty_milli":1000,"unit_price_minor":1800}]}})"),
              "id");
  created(R"({"name":"Pan 2x15","kind":"bundle","target_category":"Panadería",)"
          R"("config":{"qty":2,"bundle_price_minor":1500}})");
  created(R"({"name":"Taza de regalo","kind":"gift","target_variant_id":")" + cafe +
          R"(","config":{"buy_qty_milli":2000,"gift_variant_id":")" + taza +
          R"(","gift_qty_milli":1000}})");

  const std::string body = R"({"items":[{"variant_id":")" + jabon +
                           R"(","qty":3},{"variant_id":")" + pan + R"(","qty":3},{"variant_id":")" +
                           cafe + R"(","qty":4}],"cash_received_minor":100000})";
  // Taza is not among the items sold, so any change in its stock comes from the gift alone: 4
  // coffees at 2 per gift give 2 cups, or 2000 thousandths.
  const int64_t taza_before = server_.stock_of(taza);
  const json::Value sale = server_.sold(body);
  // 3 x 1500 + (2 for 1500 + 1000) + 4 x 5000; two cups at no charge.
  EXPECT_EQ(int_of(sale, "total_minor"), 4500 + 2500 + 20000);
  std::vector<std::string> promos;
  for (const json::Value& p : sale.find("promos")->as_array()) promos.push_back(p.as_string());
  EXPECT_EQ(promos, (std::vector<std::string>{"Jabón por mayoreo", "Pan 2x15", "Taza de regalo"}));
  const std::vector<std::string> lines = ticket(sale);
  const std::vector<std::string> promo_lines = {"* Promo: Jabón por mayoreo", "* Promo: Pan 2x15",
                                                "* Promo: Taza de regalo"};
  // Finds the three promo lines only as an unbroken run in this order. The ASSERT must come before
  // at + 3 is read, as a failed search returns the end iterator.
  auto at = std::search(lines.begin(), lines.end(), promo_lines.begin(), promo_lines.end());
  ASSERT_NE(at, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_EQ(*(at + 3), separator_line());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "REGALO Taza"), lines.end());
  EXPECT_EQ(server_.stock_of(taza) - taza_before, -2000);

  ASSERT_EQ(server_.call("DELETE", "/api/promos/" + tier_id, std::nullopt).status, 200);
  // The same three pieces now cost the list price, 3 x 2000 = 6000, where the tier had made them
  // 4500. Here cart takes the quantity in thousandths.
  EXPECT_EQ(int_of(server_.sold(cart(jabon, 3000)), "total_minor"), 6000);
}

}  // namespace
}  // namespace zelmor::sales
