// Capital accounts and finance categories over HTTP: the defaults on first use, the name, kind
// and flow rules, edits, and who may do what.
#include "finance/accounts.h"

#include <gtest/gtest.h>

#include <string>

#include "api/clock.h"
#include "finance/ledger_fixture.h"

namespace zelmor::finance {
namespace {

using testing::ClientResponse;
using testing::text_of;

// Adds two readers that return the raw body, so tests can compare the exact JSON. Both use the
// cashier's session, and neither checks the status: a refusal would show up as a body that does
// not match.
class Accounts : public testing::LedgerTest {
 protected:
  std::string accounts() { return get("/api/finance/accounts", kCajero).body; }
  // `query` is appended as it stands, so it must bring its own "?".
  std::string categories(std::string_view query = "") {
    return get("/api/finance/categories" + std::string(query), kCajero).body;
  }
};

TEST_F(Accounts, AFreshDatabaseListsTheDefaultsInTheirOrder) {
  // The whole body is compared, so key order counts as well as row order. The pieces with
  // "(tarjeta)" and "internet)" use the delimiter j because their text contains )" and would end a
  // plain raw string early.
  EXPECT_EQ(accounts(),
            R"([{"balance_minor":0,"id":"acc_efectivo","is_active":true,"kind":"efectivo",)"
            R"("name":"Efectivo","sort_order":0},)"
            R"({"balance_minor":0,"id":"acc_terminal","is_active":true,"kind":"terminal",)"
            R"j("name":"Terminal (tarjeta)","sort_order":1},)j"
            R"({"balance_minor":0,"id":"acc_caja_fuerte","is_active":true,"kind":"caja_fuerte",)"
            R"("name":"Caja fuerte","sort_order":2}])");
  // Both lists are kept without brackets so that they can be joined for the unfiltered answer,
  // where expenses come before incomes and `sort_order` starts again at 0 in each flow.
  const std::string expense =
      R"({"flow":"expense","id":"cat_exp_renta","is_active":true,"name":"Renta","sort_order":0},)"
      R"({"flow":"expense","id":"cat_exp_nomina","is_active":true,"name":"Nómina","sort_order":1},)"
      R"({"flow":"expense","id":"cat_exp_insumos","is_active":true,)"
      R"("name":"Insumos / mercancía","sort_order":2},)"
      R"({"flow":"expense","id":"cat_exp_servicios","is_active":true,)"
      R"j("name":"Servicios (luz, agua, internet)","sort_order":3},)j"
      R"({"flow":"expense","id":"cat_exp_mantenimiento","is_active":true,)"
      R"("name":"Mantenimiento","sort_order":4},)"
      R"({"flow":"expense","id":"cat_exp_otros","is_active":true,"name":"Otros gastos",)"
      R"("sort_order":5})";
  const std::string income =
      R"({"flow":"income","id":"cat_inc_venta_externa","is_active":true,)"
      R"("name":"Venta externa","sort_order":0},)"
      R"({"flow":"income","id":"cat_inc_prestamo","is_active":true,)"
      R"("name":"Préstamo / aportación","sort_order":1},)"
      R"({"flow":"income","id":"cat_inc_otros","is_active":true,"name":"Otros ingresos",)"
      R"("sort_order":2})";
  EXPECT_EQ(categories(), "[" + expense + "," + income + "]");
  EXPECT_EQ(categories("?flow=income"), "[" + income + "]");
  EXPECT_EQ(categories("?flow=expense"), "[" + expense + "]");
  // As a filter, an unknown flow matches nothing and answers an empty list with no error, while
  // creating a category with such a flow is refused with 400. The match is exact, so "Income"
  // finds nothing.
  for (const char* q : {"?flow=Income", "?flow=", "?flow=transfer_in"}) {
    EXPECT_EQ(categories(q), "[]") << q;
  }
  // Seeded once: the lists above wrote nothing more.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM capital_account"), 3);
  // Six expense categories and three income ones.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM finance_category"), 9);
}

// Length is counted in characters after trimming, not in bytes: forty "á" take 80 bytes and pass,
// and one more letter makes 41 and is refused. Both create routes get the same names, and each has
// its own refusal text.
TEST_F(Accounts, NamesAreTrimmedAndHoldOneToFortyCharacters) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "á";  // 80 bytes
  const struct {
    std::string name_json;
    std::string stored;  // empty: refused
  } kCases[] = {
      {"\" \\t Caja chica \\n\"", "Caja chica"},
      {"\"" + forty + "\"", forty},
      {"\"" + forty + "é\"", ""},
      {"\"\\u00a0 \\u3000\"", ""},  // Unicode white space only
      {"\"\"", ""},
  };
  for (const auto& c : kCases) {
    const struct {
      const char* path;
      const char* refusal;
    } kRoutes[] = {{"/api/finance/accounts", "nombre de cuenta inválido"},
                   {"/api/finance/categories", "nombre de categoría inválido"}};
    for (const auto& route : kRoutes) {
      ClientResponse r = send("POST", route.path, R"({"name":)" + c.name_json + "}");
      if (c.stored.empty()) {
        EXPECT_EQ(r.status, 400) << route.path << " " << c.name_json;
        EXPECT_EQ(r.body, route.refusal) << route.path << " " << c.name_json;
      } else {
        EXPECT_EQ(r.status, 200) << route.path << " " << c.name_json;
        EXPECT_EQ(text_of(json::parse_json(r.body).value(), "name"), c.stored) << c.name_json;
      }
    }
  }
  // Reads the table to show that the trimmed name was stored and not merely answered. One row per
  // table is right because each route received this name once.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM capital_account WHERE name = 'Caja chica'"), 1);
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM finance_category WHERE name = 'Caja chica'"), 1);
  // An edit keeps the same rule.
  ClientResponse r = send("PUT", "/api/finance/accounts/acc_efectivo", R"({"name":"   "})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "nombre de cuenta inválido");
  // "ñ" is the 41st character, so this edit is refused for length, while the account edit above
  // fails because nothing is left after trimming.
  r = send("PUT", "/api/finance/categories/cat_exp_renta", R"({"name":")" + forty + "ñ\"}");
  EXPECT_EQ(r.body, "nombre de categoría inválido");
}

// The kind is compared exactly and, unlike the name, is not trimmed: "efectivo " with a trailing
// space becomes "otro". An unknown, null or absent kind is no error, so the create still succeeds.
TEST_F(Accounts, OnlyTheThreeExactKindsAreKeptEverythingElseIsOtro) {
  // `kind_field` carries its own leading comma, so the empty case leaves the field out of the body
  // altogether.
  const struct {
    const char* kind_field;
    const char* kind;
  } kCases[] = {
      {R"(,"kind":"efectivo")", "efectivo"},
      {R"(,"kind":"terminal")", "terminal"},
      {R"(,"kind":"caja_fuerte")", "caja_fuerte"},
      {R"(,"kind":"Efectivo")", "otro"},
      {R"(,"kind":"efectivo ")", "otro"},
      {R"(,"kind":null)", "otro"},
      {"", "otro"},
  };
  for (const auto& c : kCases) {
    json::Value v = ok("POST", "/api/finance/accounts",
                       std::string(R"({"name":"Cuenta","is_active":false)") + c.kind_field + "}");
    EXPECT_EQ(text_of(v, "kind"), c.kind) << c.kind_field;
    const std::string id = text_of(v, "id");
    // The answer holds the id, kind and name and nothing else. The id is made by the server, so it
    // is taken from the answer itself before the whole text is compared.
    EXPECT_EQ(json::to_json(v),
              R"({"id":")" + id + R"(","kind":")" + c.kind + R"(","name":"Cuenta"})");
    // Created active whatever the body says, with the kind it answered.
    EXPECT_EQ(
        column("SELECT kind || '/' || is_active FROM capital_account WHERE id = '" + id + "'"),
        std::vector<std::string>{std::string(c.kind) + "/1"});
  }
}

// A missing flow means expense, but one that is present must match exactly, and an empty string
// counts as present. In the last case both fields are bad and the name's refusal is answered,
// which fixes the order of the two checks.
TEST_F(Accounts, TheFlowIsExpenseIncomeOrRefusedAfterTheName) {
  const struct {
    const char* body;
    int status;
    // Read according to `status`: the flow expected in the answer for a 200, the whole body for a
    // 400.
    const char* flow_or_refusal;
  } kCases[] = {
      {R"({"name":"Luz"})", 200, "expense"},
      {R"({"name":"Luz","flow":"expense"})", 200, "expense"},
      {R"({"name":"Propinas","flow":"income"})", 200, "income"},
      {R"({"name":"Propinas","flow":"Income"})", 400, "flujo inválido (expense|income)"},
      {R"({"name":"Propinas","flow":""})", 400, "flujo inválido (expense|income)"},
      {R"({"name":" ","flow":"nada"})", 400, "nombre de categoría inválido"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = send("POST", "/api/finance/categories", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.status != 200) {
      EXPECT_EQ(r.body, c.flow_or_refusal) << c.body;
      // A refusal is plain text, so it must not reach the JSON parser below.
      continue;
    }
    json::Value v = json::parse_json(r.body).value();
    EXPECT_EQ(json::to_json(v), std::string(R"({"flow":")") + c.flow_or_refusal + R"(","id":")" +
                                    text_of(v, "id") + R"(","name":")" + text_of(v, "name") +
                                    R"("})");
  }
  // Three bodies use this name and only the one with flow "income" is accepted, so the two
  // refusals wrote nothing.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM finance_category WHERE name = 'Propinas'"), 1);
}

// An edit sets name, active flag and order together: what the body leaves out is reset.
TEST_F(Accounts, AnEditReplacesNameActiveFlagAndOrder) {
  // After start-up, which wrote the defaults.
  api::TestClock clock(api::now_ms() + 10);
  // Created under the clock set ahead, so it is later than every default, which settles its place
  // once it ties with Efectivo at order 0. It starts at order 7 so that the reset to 0 can be
  // seen.
  const std::string id =
      text_of(ok("POST", "/api/finance/accounts", R"({"name":"Banco","sort_order":7})"), "id");
  // The body also sends a kind, which an edit ignores. The check on the stored row further down
  // relies on this.
  EXPECT_EQ(send("PUT", "/api/finance/accounts/acc_terminal",
                 R"({"name":"Terminal","is_active":false,"sort_order":9,"kind":"otro"})")
                .body,
            R"({"ok":true})");
  EXPECT_EQ(send("PUT", "/api/finance/accounts/" + id, R"({"name":" Banco Azteca "})").body,
            R"({"ok":true})");
  // Banco: back to order 0 (after Efectivo, made earlier); Terminal: inactive, kind kept.
  json::Value list = ok("GET", "/api/finance/accounts");
  // Four accounts exist by now, and the list leaves out the inactive Terminal. The order is
  // Efectivo at 0, Banco at 0 but made later, then Caja fuerte at 2.
  ASSERT_EQ(list.as_array().size(), 3u);
  EXPECT_EQ(text_of(list.as_array()[0], "id"), "acc_efectivo");
  EXPECT_EQ(json::to_json(list.as_array()[1]),
            R"({"balance_minor":0,"id":")" + id +
                R"(","is_active":true,"kind":"otro","name":"Banco Azteca","sort_order":0})");
  EXPECT_EQ(text_of(list.as_array()[2], "id"), "acc_caja_fuerte");
  // An inactive account is missing from the list, so its kind has to be read from the table.
  EXPECT_EQ(column("SELECT kind FROM capital_account WHERE id = 'acc_terminal'"),
            std::vector<std::string>{"terminal"});

  // A category edit with only a name makes it active again at order 0; its flow stays.
  EXPECT_EQ(send("PUT", "/api/finance/categories/cat_inc_otros",
                 R"({"name":"Otros","is_active":false,"sort_order":4})")
                .body,
            R"({"ok":true})");
  EXPECT_EQ(categories("?flow=income").find("cat_inc_otros"), std::string::npos);
  // The flow sent here is ignored, just as the kind is for accounts. With active flag and order
  // left out, the row goes from inactive at order 4 to active at order 0, read below as
  // "income/1/0".
  EXPECT_EQ(
      send("PUT", "/api/finance/categories/cat_inc_otros", R"({"name":"Otros","flow":"expense"})")
          .body,
      R"({"ok":true})");
  EXPECT_EQ(column("SELECT flow || '/' || is_active || '/' || sort_order FROM finance_category "
                   "WHERE id = 'cat_inc_otros'"),
            std::vector<std::string>{"income/1/0"});

  // No such row: answered as done, and nothing changed.
  EXPECT_EQ(send("PUT", "/api/finance/accounts/nadie", R"({"name":"X"})").body, R"({"ok":true})");
  EXPECT_EQ(send("PUT", "/api/finance/categories/nada", R"({"name":"X"})").body, R"({"ok":true})");
  // An edit never inserts: an unknown id does not become a new account.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM capital_account WHERE name = 'X'"), 0);
}

// Inactive rows still count as rows: deactivating every default never brings it back.
TEST_F(Accounts, DefaultsAreWrittenOnlyIntoAnEmptyTable) {
  accounts();
  for (const char* id : {"acc_efectivo", "acc_terminal", "acc_caja_fuerte"}) {
    send("PUT", std::string("/api/finance/accounts/") + id,
         R"({"name":"Vieja","is_active":false})");
  }
  // Listed twice because a list is also a moment when defaults could be written. The three
  // inactive rows keep the table from being empty, so both answers stay empty.
  EXPECT_EQ(accounts(), "[]");
  EXPECT_EQ(accounts(), "[]");
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM capital_account"), 3);

  // Start-up writes the defaults, before any list or movement.
  testing::CatalogServer fresh;
  // Counted straight from the tables of a new server, before any request that could have written
  // the defaults itself.
  EXPECT_EQ(fresh.count("SELECT COUNT(*) FROM capital_account"), 3);
  EXPECT_EQ(fresh.count("SELECT COUNT(*) FROM finance_category"), 9);
}

// Both roles of refusal are covered: a cashier is known but not allowed and gets 403, while an
// empty session gets 401.
TEST_F(Accounts, ACashierListsButOnlyAnAdministratorWrites) {
  EXPECT_EQ(get("/api/finance/accounts", kCajero).status, 200);
  EXPECT_EQ(get("/api/finance/categories", kCajero).status, 200);
  const struct {
    const char* method;
    const char* path;
  } kWrites[] = {{"POST", "/api/finance/accounts"},
                 {"PUT", "/api/finance/accounts/acc_efectivo"},
                 {"POST", "/api/finance/categories"},
                 {"PUT", "/api/finance/categories/cat_exp_renta"}};
  // The body is valid for all four routes, so access is the only ground for refusing it.
  for (const auto& w : kWrites) {
    ClientResponse r = send(w.method, w.path, R"({"name":"Mía"})", kCajero);
    EXPECT_EQ(r.status, 403) << w.method << " " << w.path;
    EXPECT_EQ(r.body, "requiere administrador") << w.method << " " << w.path;
    EXPECT_EQ(send(w.method, w.path, R"({"name":"Mía"})", "").status, 401) << w.path;
  }
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM capital_account WHERE name = 'Mía'"), 0);
  // The body is decoded after the access check and before the handler's own rules.
  ClientResponse r = send("POST", "/api/finance/accounts", R"({"kind":"efectivo"})");
  // A body that lacks a required field answers 422, while a name that is present but breaks the
  // rules answers 400.
  EXPECT_EQ(r.status, 422);
  // The column is where the object ends: {"kind":"efectivo"} is 19 characters long, and only at
  // the closing brace is it certain that `name` is absent. Changing the body above changes this
  // number.
  EXPECT_EQ(r.body,
            "Failed to deserialize the JSON body into the target type: missing field `name` at "
            "line 1 column 19");
}

TEST_F(Accounts, AFailedWriteOrListAnswers500) {
  // The defaults must be in place before the trigger, which would block their inserts too.
  accounts();
  server_.exec(
      "CREATE TRIGGER no_new BEFORE INSERT ON capital_account "
      "BEGIN SELECT RAISE(ABORT, 'sabotaje'); END");
  ClientResponse r = send("POST", "/api/finance/accounts", R"({"name":"Banco"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("sabotaje"), std::string::npos) << r.body;
  // Only the three defaults remain, so the refused account left no row.
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM capital_account"), 3);

  // With the table renamed, the list's query cannot run, which makes a read fail where the trigger
  // above made a write fail.
  server_.exec("ALTER TABLE finance_category RENAME TO finance_category_gone");
  ClientResponse list = get("/api/finance/categories");
  EXPECT_EQ(list.status, 500);
  EXPECT_TRUE(list.body.starts_with("no se pudieron leer las categorías — detalle: ")) << list.body;
  // The Spanish text does not contain the table's name, so finding it shows that the storage error
  // was passed on after "detalle".
  EXPECT_NE(list.body.find("finance_category"), std::string::npos) << list.body;  // the cause
}

}  // namespace
}  // namespace zelmor::finance
