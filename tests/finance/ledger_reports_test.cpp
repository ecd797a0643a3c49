// The movement list and the finance summary over HTTP: the period and its edges, the 500 cap,
// the account filter, grouping by category, transfers left out of the sums, and access.
#include "finance/ledger_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/clock.h"
#include "finance/ledger_fixture.h"

namespace zelmor::finance {
namespace {

using testing::ClientResponse;
using testing::int_of;
using testing::text_of;

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kDay = 86'400'000;

class LedgerReports : public testing::LedgerTest {
 protected:
  // The list does not seed the default accounts (the summary and the lists do), and it shows
  // only movements whose account row exists.
  LedgerReports() : clock_(kNow) { get("/api/finance/accounts"); }

  // Records an expense as if made at `at_ms`.
  void expense_at(int64_t at_ms, int64_t amount, std::string_view more = "") {
    clock_.set(static_cast<uint64_t>(at_ms));
    record("acc_efectivo", "expense", amount, more);
    clock_.set(kNow);
  }

  std::string summary_of(std::string_view query = "") {
    return get("/api/finance/summary" + std::string(query)).body;
  }
  json::Value movements(std::string_view query = "") {
    return ok("GET", "/api/finance/movements" + std::string(query));
  }
  int64_t listed_sum(std::string_view query) {
    int64_t sum = 0;
    const json::Value list = movements(query);
    for (const json::Value& m : list.as_array()) sum += int_of(m, "amount_minor");
    return sum;
  }

  // A 500's text: what could not be read in Spanish, then the storage cause, kept whole after
  // " — detalle: " (`cause` is a part of it).
  static void expect_unreadable(const std::string& body, std::string_view text,
                                std::string_view cause) {
    const std::string lead = std::string(text) + " — detalle: ";
    EXPECT_TRUE(body.starts_with(lead)) << body;
    EXPECT_NE(body.find(cause, lead.size()), std::string::npos) << body;
  }

  api::TestClock clock_;
};

TEST_F(LedgerReports, ThePeriodIsTheLastDaysUpToAndIncludingNow) {
  // One amount per instant, each a power of two, so a sum tells which were counted.
  const struct {
    int64_t at;
    int64_t amount;
  } kMovements[] = {
      {kNow - 366 * kDay - 1, 1},
      {kNow - 366 * kDay, 2},
      {kNow - 30 * kDay - 1, 4},
      {kNow - 30 * kDay, 8},
      {kNow - kDay - 1, 16},
      {kNow - kDay, 32},
      {kNow, 64},
      {kNow + 1, 128},
  };
  for (const auto& m : kMovements) expense_at(m.at, m.amount);
  const struct {
    const char* query;
    int64_t sum;
    int64_t days_answered;
  } kCases[] = {
      {"", 8 + 16 + 32 + 64, 30},
      {"?days=30", 8 + 16 + 32 + 64, 30},
      {"?days=1", 32 + 64, 1},
      {"?days=0", 32 + 64, 0},
      {"?days=-5", 32 + 64, -5},
      {"?days=366", 2 + 4 + 8 + 16 + 32 + 64, 366},
      {"?days=1000", 2 + 4 + 8 + 16 + 32 + 64, 1000},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(listed_sum(c.query), c.sum) << c.query;
    json::Value s = json::parse_json(summary_of(c.query)).value();
    EXPECT_EQ(int_of(s, "total_expense_minor"), c.sum) << c.query;
    EXPECT_EQ(int_of(s, "days"), c.days_answered) << c.query;  // as sent, not clamped
  }
  ClientResponse r = get("/api/finance/movements?days=muchos");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.rfind("Failed to deserialize query string: ", 0), 0u) << r.body;
  EXPECT_EQ(get("/api/finance/summary?days=1.5").status, 400);
}

TEST_F(LedgerReports, TheSummaryGroupsByCategoryAndLeavesTransfersOut) {
  record("acc_efectivo", "expense", 300, R"("category_id":"cat_exp_renta")");
  record("acc_efectivo", "expense", 200);
  record("acc_efectivo", "income", 150, R"("category_id":"cat_inc_otros")");
  transfer("acc_efectivo", "acc_caja_fuerte", 1000);
  EXPECT_EQ(summary_of(),
            R"({"accounts":[)"
            R"({"balance_minor":-1350,"id":"acc_efectivo","is_active":true,"kind":"efectivo",)"
            R"("name":"Efectivo","sort_order":0},)"
            R"({"balance_minor":0,"id":"acc_terminal","is_active":true,"kind":"terminal",)"
            R"j("name":"Terminal (tarjeta)","sort_order":1},)j"
            R"({"balance_minor":1000,"id":"acc_caja_fuerte","is_active":true,)"
            R"("kind":"caja_fuerte","name":"Caja fuerte","sort_order":2}],)"
            R"("days":30,)"
            R"("expense_by_category":[)"
            R"({"category_id":"cat_exp_renta","name":"Renta","total_minor":300},)"
            R"({"category_id":"","name":"Sin categoría","total_minor":200}],)"
            R"("income_by_category":[)"
            R"({"category_id":"cat_inc_otros","name":"Otros ingresos","total_minor":150}],)"
            R"("total_expense_minor":500,"total_income_minor":150})");

  // The transfer is both its rows in the list, with the same time.
  std::vector<std::string> kinds;
  const json::Value list = movements();
  for (const json::Value& m : list.as_array()) kinds.push_back(text_of(m, "kind"));
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"expense", "expense", "income", "transfer_in",
                                             "transfer_out"}));
}

// Grouped by the id stored: no category, an empty one and one that names no row are three
// groups, each "Sin categoría"; an expense under an income category counts as an expense.
TEST_F(LedgerReports, EveryStoredCategoryIdIsAGroupOfItsOwn) {
  record("acc_efectivo", "expense", 50, R"("category_id":"")");
  record("acc_efectivo", "expense", 70);
  record("acc_efectivo", "expense", 90, R"("category_id":"cat-borrada")");
  record("acc_efectivo", "expense", 20, R"("category_id":"cat_inc_prestamo")");
  json::Value s = json::parse_json(summary_of()).value();
  EXPECT_EQ(json::to_json(*s.find("expense_by_category")),
            R"([{"category_id":"cat-borrada","name":"Sin categoría","total_minor":90},)"
            R"({"category_id":"","name":"Sin categoría","total_minor":70},)"
            R"({"category_id":"","name":"Sin categoría","total_minor":50},)"
            R"({"category_id":"cat_inc_prestamo","name":"Préstamo / aportación",)"
            R"("total_minor":20}])");
  EXPECT_EQ(json::to_json(*s.find("income_by_category")), "[]");
  EXPECT_EQ(int_of(s, "total_expense_minor"), 230);
  EXPECT_EQ(int_of(s, "total_income_minor"), 0);
}

TEST_F(LedgerReports, TheListShowsEachMovementWithItsNamesNewestFirst) {
  expense_at(kNow - 2000, 300, R"("category_id":"cat_exp_renta","note":"marzo")");
  expense_at(kNow - 1000, 40, R"("category_id":"cat-borrada")");
  record("acc-fantasma", "income", 5);  // no such account row: not listed
  json::Value list = movements();
  ASSERT_EQ(list.as_array().size(), 2u);
  const json::Value& newest = list.as_array()[0];
  EXPECT_EQ(text_of(newest, "category_id"), "cat-borrada");
  EXPECT_TRUE(newest.find("category_name")->is_null());
  const json::Value& rent = list.as_array()[1];
  EXPECT_EQ(json::to_json(rent),
            R"({"account_id":"acc_efectivo","account_name":"Efectivo","amount_minor":300,)"
            R"("category_id":"cat_exp_renta","category_name":"Renta",)"
            R"("counterparty_account_id":null,"created_ms":)" +
                std::to_string(kNow - 2000) + R"(,"id":")" + text_of(rent, "id") +
                R"(","kind":"expense","note":"marzo","sign":-1,"user_id":"u-admin"})");

  // The account keeps its current name in the list.
  send("PUT", "/api/finance/accounts/acc_efectivo", R"({"name":"Cajón"})");
  EXPECT_EQ(text_of(movements().as_array()[0], "account_name"), "Cajón");
}

TEST_F(LedgerReports, TheAccountFilterIsTheListsOnly) {
  record("acc_efectivo", "expense", 10);
  record("acc_terminal", "income", 20);
  send("PUT", "/api/finance/accounts/acc_terminal",
       R"({"name":"Terminal","is_active":false,"sort_order":1})");
  EXPECT_EQ(listed_sum("?account_id=acc_terminal"), 20);
  EXPECT_EQ(listed_sum(""), 30);
  EXPECT_EQ(movements("?account_id=").as_array().size(), 0u);
  EXPECT_EQ(summary_of("?account_id=acc_terminal"), summary_of());

  // The inactive account is still in the summary, with its balance, but not in the list.
  json::Value s = json::parse_json(summary_of()).value();
  ASSERT_EQ(s.find("accounts")->as_array().size(), 3u);
  EXPECT_EQ(json::to_json(s.find("accounts")->as_array()[1]),
            R"({"balance_minor":20,"id":"acc_terminal","is_active":false,"kind":"terminal",)"
            R"("name":"Terminal","sort_order":1})");
  EXPECT_EQ(ok("GET", "/api/finance/accounts").as_array().size(), 2u);
}

TEST_F(LedgerReports, TheListKeepsThe500Newest) {
  server_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO capital_movement (id, tenant_id, idempotency_key, account_id, kind, "
      "amount_minor, sign, user_id, created_ms) "
      "SELECT 'm-' || i, 't', 'm-' || i, 'acc_efectivo', 'income', 1, 1, 'u', " +
      std::to_string(kNow) + " - i FROM n");
  json::Value list = movements();
  ASSERT_EQ(list.as_array().size(), 500u);
  EXPECT_EQ(int_of(list.as_array().front(), "created_ms"), kNow - 1);
  EXPECT_EQ(int_of(list.as_array().back(), "created_ms"), kNow - 500);
}

TEST_F(LedgerReports, OnlyAnAdministratorReadsThem) {
  for (const char* path : {"/api/finance/movements", "/api/finance/summary"}) {
    ClientResponse r = get(path, kCajero);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body, "requiere administrador") << path;
    EXPECT_EQ(get(path, testing::CatalogServer::kInventarista).status, 403) << path;
    EXPECT_EQ(get(path, "").status, 401) << path;
  }
}

// A figure that cannot be read is an error to answer, never a 0 or an empty list: two
// movements of 2^63-1 on one account (written into the file, past every route's bound) make
// its balance a sum SQLite cannot finish; a table that cannot be read fails the list.
TEST_F(LedgerReports, AFigureThatCannotBeReadAnswers500NeverAZeroOrAnEmptyList) {
  record("acc_efectivo", "expense", 10);
  for (int i = 0; i < 2; ++i) {
    server_.exec(
        "INSERT INTO capital_movement (id, tenant_id, idempotency_key, account_id, kind, "
        "amount_minor, sign, user_id, created_ms) SELECT 'm-big-" +
        std::to_string(i) + "', tenant_id, 'm-big-" + std::to_string(i) +
        "', account_id, 'income', 9223372036854775807, 1, user_id, created_ms "
        "FROM capital_movement LIMIT 1");
  }
  const int64_t rows = server_.count("SELECT COUNT(*) FROM capital_movement");
  const struct {
    const char* method;
    const char* path;
    const char* body;
    const char* text;
  } kCases[] = {
      {"GET", "/api/finance/accounts", nullptr, "no se pudieron leer las cuentas y sus saldos"},
      {"GET", "/api/finance/summary", nullptr, "no se pudieron sumar los saldos de las cuentas"},
      {"POST", "/api/finance/movements",
       R"({"account_id":"acc_efectivo","kind":"income","amount_minor":1})",
       "no se pudo sumar el saldo de la cuenta"},
  };
  for (const auto& c : kCases) {
    ClientResponse r = c.body ? send(c.method, c.path, c.body) : get(c.path);
    EXPECT_EQ(r.status, 500) << c.path;
    expect_unreadable(r.body, c.text, "integer overflow");
  }
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM capital_movement"), rows);  // nothing written

  server_.exec("ALTER TABLE capital_movement RENAME TO capital_movement_gone");
  ClientResponse list = get("/api/finance/movements");
  EXPECT_EQ(list.status, 500);
  expect_unreadable(list.body, "no se pudieron leer los movimientos", "capital_movement");
}

// Every group's sum fits, their total does not: the summary answers 500 naming that total,
// never a wrapped or clamped figure.
TEST_F(LedgerReports, ATotalPast64BitsAnswers500) {
  record("acc_caja_fuerte", "income", 1);  // the row the big ones copy their user from
  const struct {
    const char* kind;
    int sign;
    const char* categories[2];
    const char* text;
  } kCases[] = {
      {"expense",
       -1,
       {"cat_exp_renta", "cat_exp_nomina"},
       "no se pudo calcular el total de gastos (fuera de rango)"},
      {"income",
       1,
       {"cat_inc_venta_externa", "cat_inc_otros"},
       "no se pudo calcular el total de ingresos (fuera de rango)"},
  };
  // One big row on each of two accounts, so that every balance fits too.
  const char* kAccounts[] = {"acc_efectivo", "acc_terminal"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    for (int i = 0; i < 2; ++i) {
      const std::string id = "'m-big-" + std::to_string(i) + "'";
      server_.exec(
          "INSERT INTO capital_movement (id, tenant_id, idempotency_key, account_id, kind, "
          "category_id, amount_minor, sign, user_id, created_ms) SELECT " +
          id + ", tenant_id, " + id + ", '" + kAccounts[i] + "', '" + c.kind + "', '" +
          c.categories[i] + "', 9223372036854775807, " + std::to_string(c.sign) +
          ", user_id, created_ms FROM capital_movement LIMIT 1");
    }
    ClientResponse r = get("/api/finance/summary");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, c.text);
    server_.exec("DELETE FROM capital_movement WHERE id LIKE 'm-big-%'");
  }
  EXPECT_EQ(get("/api/finance/summary").status, 200);
}

}  // namespace
}  // namespace zelmor::finance
