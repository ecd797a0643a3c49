// The cash shift routes over HTTP on a settable clock: opening refusals, the status without
// and with a shift, the expected cash from the shift's own sales and the cash-account flow,
// the close's figures and outcome, a clock set back during a shift, and a close that cannot be
// stored.
#include "shifts/cash_shifts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "api/ids.h"
#include "shift_fixture.h"

namespace zelmor::shifts {
namespace {

using storage::PaymentMethod;
using testing::ClientResponse;
using testing::Pay;

constexpr int64_t kMinuteMs = 60'000;

class CashShifts : public testing::ShiftTest {
 protected:
  ClientResponse close(int64_t contado, std::string_view token = kAdmin) {
    return post("/api/shift/close", R"({"contado_minor":)" + std::to_string(contado) + "}", token);
  }
  ClientResponse status() { return get("/api/shift/status"); }
  int64_t shift_rows() { return server_.count("SELECT COUNT(*) FROM shift"); }
};

TEST_F(CashShifts, OpenRefusesANegativeFloatAndStoresTheShiftOfTheCaller) {
  ClientResponse refused = post("/api/shift/open", R"({"fondo_minor":-1})", kCajero);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "fondo inválido");
  EXPECT_EQ(shift_rows(), 0);
  EXPECT_EQ(status().body, R"({"abierto":false})");

  const int64_t at = now();
  ClientResponse opened = post("/api/shift/open", R"({"fondo_minor":0})", kCajero);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string id = api::id_text(open_shift_id());
  EXPECT_EQ(opened.body, R"({"abierto":true,"abierto_desde_ms":)" + std::to_string(at) +
                             R"(,"fondo_minor":0,"turno_id":")" + id + R"("})");
  EXPECT_EQ(column("SELECT id || '|' || tenant_id || '|' || location_id || '|' || register_id || "
                   "'|' || opened_by || '|' || opened_ms || '|' || fondo_minor || '|' || status "
                   "|| '|' || COALESCE(closed_ms, 'NULL') FROM shift"),
            (std::vector<std::string>{
                id + "|" + api::id_text(api::kTenantId) + "|" + api::id_text(api::kDefaultStoreId) +
                "|" + server_.state().node_id + "|u-caja|" + std::to_string(at) + "|0|open|NULL"}));
}

TEST_F(CashShifts, ASecondOpenIsRefusedAndLeavesTheFirstShift) {
  const std::string first = open_shift(1000);
  ClientResponse again = post("/api/shift/open", R"({"fondo_minor":2000})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "ya hay un turno abierto");
  json::Value s = ok("GET", "/api/shift/status");
  EXPECT_EQ(testing::text_of(s, "turno_id"), first);
  EXPECT_EQ(testing::int_of(s, "fondo_minor"), 1000);
  EXPECT_EQ(shift_rows(), 1);
}

TEST_F(CashShifts, TheExpectedCashIsTheFloatTheShiftsCashSalesAndTheCashAccountFlow) {
  const int64_t opened = now();
  const std::string id = open_shift(50000, kCajero);
  clock_.advance(kMinuteMs);
  record_sale(
      {.total = 10000, .pays = {{PaymentMethod::kCard, 3000}, {PaymentMethod::kCash, 10000}}});
  record_sale({.total = 5000, .pays = {{PaymentMethod::kCard, 5000}}});
  clock_.advance(kMinuteMs);
  expense_from_cash(500);
  // Money on the card terminal's account never reaches the drawer.
  ok("POST", "/api/finance/movements",
     R"({"account_id":"acc_terminal","kind":"income","amount_minor":900})");
  clock_.advance(kMinuteMs);

  const std::string by_method = R"("por_metodo":[{"amount_minor":8000,"count":2,"method":"card"},)"
                                R"({"amount_minor":7000,"count":1,"method":"cash"}])";
  ClientResponse s = status();
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.body, R"({"abierto":true,"abierto_desde_ms":)" + std::to_string(opened) +
                        R"(,"esperado_minor":56500,"fondo_minor":50000,)"
                        R"("movimientos_efectivo_minor":-500,)" +
                        by_method + R"(,"turno_id":")" + id + R"(","ventas_efectivo_minor":7000})");

  const int64_t closed_at = now();
  ClientResponse c = close(56000, kCajero);
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(c.body, R"({"contado_minor":56000,"diferencia_minor":-500,"esperado_minor":56500,)"
                    R"("estado":"faltante",)" +
                        by_method + R"(,"turno_id":")" + id + R"(","ventas_efectivo_minor":7000})");
  EXPECT_EQ(
      column("SELECT status || ' ' || closed_ms || ' ' || expected_minor || ' ' || "
             "counted_minor || ' ' || difference_minor FROM shift"),
      (std::vector<std::string>{"closed " + std::to_string(closed_at) + " 56500 56000 -500"}));
  EXPECT_EQ(status().body, R"({"abierto":false})");
  ClientResponse twice = close(56000);
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.body, "no hay turno abierto");
}

// Four clients ring up sales and book cash expenses while the shift closes and opens again,
// forty times: a sale and a movement each hold the shift's slot from reading its id to their
// commit, so each one is counted by the close of the shift it names, and none names a shift
// closed without it. The clock steps at every open and close, so a row's stored time tells
// whether a shift was surely open when it was written (strictly between the shift's open and
// close), surely closed (after a close, before the next open), or either (at an open or close).
TEST_F(CashShifts, SalesAndMovementsBookedWhileTheShiftClosesAreCountedByTheShiftTheyName) {
  const std::string item =
      server_.create(R"({"name":"Refresco","price_minor":1700,"initial_stock_milli":1000000000})");
  // Cash with change handed back, cash with a card part and change, card alone.
  const char* const kPayments[] = {
      R"("cash_received_minor":5000)",
      R"("payments":[{"method":"card","amount_minor":500},{"method":"cash","amount_minor":2000}])",
      R"("payments":[{"method":"card","amount_minor":1700}])",
  };
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      for (int i = c; !done.load(); ++i) {
        ClientResponse r =
            i % 2 == 0 ? post("/api/finance/movements",
                              R"({"account_id":"acc_efectivo","kind":"expense","amount_minor":)" +
                                  std::to_string(100 + c) + "}",
                              kCajero)
                       : post("/api/sales",
                              R"({"items":[{"variant_id":")" + item + R"(","qty_milli":1000}],)" +
                                  kPayments[(i / 2) % 3] + "}",
                              kCajero);
        EXPECT_EQ(r.status, 200) << r.body;
      }
    });
  }
  // Waits (a bounded while) until `sql` counts a row: every shift has a sale and a movement
  // and every gap between shifts a row, so each close falls among bookings on both sides.
  const auto until_some = [&](const std::string& sql) {
    for (int tries = 0; tries < 20'000; ++tries) {
      if (server_.count(sql) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  const int64_t start = now();
  std::string stalled;
  for (int round = 0; round <= 40 && stalled.empty(); ++round) {
    const int64_t at = start + 4 * round;
    clock_.set(static_cast<uint64_t>(at));
    const std::string id = open_shift(10000);
    clock_.set(static_cast<uint64_t>(at + 1));
    if (!until_some("SELECT COUNT(*) FROM sale WHERE shift_id = '" + id + "'") ||
        !until_some("SELECT COUNT(*) FROM capital_movement WHERE shift_id = '" + id + "'")) {
      stalled = "no sale or no movement in round " + std::to_string(round);
      break;
    }
    clock_.set(static_cast<uint64_t>(at + 2));
    if (ClientResponse c = close(0); c.status != 200) {
      stalled = "close of round " + std::to_string(round) + ": " + c.body;
      break;
    }
    clock_.set(static_cast<uint64_t>(at + 3));
    const std::string gap = std::to_string(at + 3);
    if (!until_some("SELECT (SELECT COUNT(*) FROM sale WHERE created_ms = " + gap +
                    ") + (SELECT COUNT(*) FROM capital_movement WHERE created_ms = " + gap + ")")) {
      stalled = "nothing booked after the close of round " + std::to_string(round);
    }
  }
  done = true;
  for (std::thread& t : clients) t.join();
  ASSERT_EQ(stalled, "");
  EXPECT_EQ(server_.count("SELECT COUNT(*) FROM shift WHERE status = 'closed'"), 41);
  EXPECT_EQ(shift_rows(), 41);

  // Every closed shift expects its float, the cash its sales kept (the cash taken in less the
  // change handed back, which is what was paid beyond the total) and the movements naming it.
  EXPECT_EQ(server_.count(
                "SELECT COUNT(*) FROM shift s WHERE s.status = 'closed' AND s.expected_minor <> "
                "s.fondo_minor + (SELECT IFNULL(SUM(CASE WHEN p.method = 'cash' THEN p.amount "
                "ELSE 0 END) - SUM(p.amount), 0) FROM payment p JOIN sale x ON x.id = p.sale_id "
                "WHERE x.shift_id = s.id) + (SELECT IFNULL(SUM(x.total), 0) FROM sale x WHERE "
                "x.shift_id = s.id) + (SELECT IFNULL(SUM(m.sign * m.amount_minor), 0) FROM "
                "capital_movement m WHERE m.shift_id = s.id)"),
            0);
  const std::string no_shift = "'" + api::id_text(api::kNoShiftId) + "'";
  const struct {
    const char* what;
    std::string sql;
  } kMisplaced[] = {
      {"sales under a shift never opened", "SELECT COUNT(*) FROM sale WHERE shift_id <> " +
                                               no_shift +
                                               " AND shift_id NOT IN (SELECT id FROM shift)"},
      {"movements under a shift never opened",
       "SELECT COUNT(*) FROM capital_movement WHERE shift_id IS NOT NULL AND shift_id NOT IN "
       "(SELECT id FROM shift)"},
      {"sales written outside the shift they name",
       "SELECT COUNT(*) FROM sale x JOIN shift s ON s.id = x.shift_id WHERE x.created_ms < "
       "s.opened_ms OR x.created_ms > s.closed_ms"},
      {"movements written outside the shift they name",
       "SELECT COUNT(*) FROM capital_movement m JOIN shift s ON s.id = m.shift_id WHERE "
       "m.created_ms < s.opened_ms OR m.created_ms > s.closed_ms"},
      {"sales under no shift while one was open",
       "SELECT COUNT(*) FROM sale x WHERE x.shift_id = " + no_shift +
           " AND EXISTS (SELECT 1 FROM shift s WHERE x.created_ms > s.opened_ms AND "
           "x.created_ms < s.closed_ms)"},
      {"movements under no shift while one was open",
       "SELECT COUNT(*) FROM capital_movement m WHERE m.shift_id IS NULL AND EXISTS (SELECT 1 "
       "FROM shift s WHERE m.created_ms > s.opened_ms AND m.created_ms < s.closed_ms)"},
  };
  for (const auto& m : kMisplaced) EXPECT_EQ(server_.count(m.sql), 0) << m.what;
}

TEST_F(CashShifts, CloseWithoutAShiftIsRefused) {
  ClientResponse c = close(100);
  EXPECT_EQ(c.status, 409);
  EXPECT_EQ(c.body, "no hay turno abierto");
  EXPECT_EQ(shift_rows(), 0);
}

TEST_F(CashShifts, TheCountAgainstTheExpectedCashGivesTheOutcome) {
  const struct {
    int64_t counted;
    int64_t difference;
    const char* outcome;
  } kCases[] = {
      {1700, 0, "cuadrado"},  {1750, 50, "sobrante"},   {1699, -1, "faltante"},
      {0, -1700, "faltante"}, {-10, -1710, "faltante"},
  };
  for (const auto& c : kCases) {
    open_shift(1000);
    // Cash beyond the total is change handed back: the drawer keeps the total.
    record_sale({.total = 700, .pays = {{PaymentMethod::kCash, 1000}}});
    clock_.advance(1);
    json::Value closed =
        ok("POST", "/api/shift/close", R"({"contado_minor":)" + std::to_string(c.counted) + "}");
    EXPECT_EQ(testing::int_of(closed, "esperado_minor"), 1700) << c.counted;
    EXPECT_EQ(testing::int_of(closed, "diferencia_minor"), c.difference) << c.counted;
    EXPECT_EQ(testing::text_of(closed, "estado"), c.outcome) << c.counted;
    clock_.advance(1);
  }
}

TEST_F(CashShifts, AShiftWithoutSalesOrMovementsExpectsItsFloat) {
  const std::string id = open_shift(20000);
  clock_.advance(kMinuteMs);
  ClientResponse c = close(20000);
  EXPECT_EQ(c.body, R"({"contado_minor":20000,"diferencia_minor":0,"esperado_minor":20000,)"
                    R"("estado":"cuadrado","por_metodo":[],"turno_id":")" +
                        id + R"(","ventas_efectivo_minor":0})");
}

// A clock set back 10 minutes during the shift stamps its later sales and movements before
// its opening: they are the shift's all the same, in the status, the close and the stored row,
// and so is a sale in the request's own millisecond.
TEST_F(CashShifts, AClockSetBackMovesNothingOutOfTheShift) {
  const int64_t opened = now();
  const std::string id = open_shift(1000);
  for (int i = 0; i < 3; ++i) {
    clock_.advance(kMinuteMs);
    record_sale({.total = 1000, .pays = {{PaymentMethod::kCash, 1000}}});
  }
  clock_.set(static_cast<uint64_t>(now() - 10 * kMinuteMs));
  ASSERT_LT(now(), opened);
  for (int i = 0; i < 3; ++i) {
    clock_.advance(1);
    record_sale({.total = 1000, .pays = {{PaymentMethod::kCash, 1000}}});
  }
  expense_from_cash(500);

  json::Value s = ok("GET", "/api/shift/status");
  EXPECT_EQ(testing::int_of(s, "ventas_efectivo_minor"), 6000);
  EXPECT_EQ(testing::int_of(s, "movimientos_efectivo_minor"), -500);
  EXPECT_EQ(testing::int_of(s, "esperado_minor"), 6500);
  ClientResponse c = close(7000);
  EXPECT_EQ(c.body, R"({"contado_minor":7000,"diferencia_minor":500,"esperado_minor":6500,)"
                    R"("estado":"sobrante","por_metodo":[{"amount_minor":6000,"count":6,)"
                    R"("method":"cash"}],"turno_id":")" +
                        id + R"(","ventas_efectivo_minor":6000})");
  EXPECT_EQ(column("SELECT expected_minor || '|' || counted_minor || '|' || difference_minor "
                   "FROM shift"),
            (std::vector<std::string>{"6500|7000|500"}));
}

// Every till's default store has the same id: a sale another till rang up, synced here, is
// in this store and in the window, yet never in this drawer. Neither is a sale recorded here
// while no shift was open, whatever its time.
TEST_F(CashShifts, SalesOfOtherTillsAndWithoutTheShiftLeaveTheDrawerAlone) {
  record_sale({.total = 4000, .pays = {{PaymentMethod::kCash, 4000}}, .at_ms = now() + 5});
  open_shift(50000);
  clock_.advance(kMinuteMs);
  record_sale({.total = 1000, .pays = {{PaymentMethod::kCash, 1000}}});
  clock_.advance(1);
  const json::Value before = ok("GET", "/api/shift/status");
  record_other_till_sale(9000, {{PaymentMethod::kCash, 9000}});
  record_other_till_sale(3000, {{PaymentMethod::kCard, 3000}});
  clock_.advance(kMinuteMs);

  json::Value after = ok("GET", "/api/shift/status");
  EXPECT_EQ(json::to_json(after), json::to_json(before));
  EXPECT_EQ(testing::int_of(after, "esperado_minor"), 51000);
  EXPECT_EQ(testing::int_of(ok("POST", "/api/shift/close", R"({"contado_minor":51000})"),
                            "diferencia_minor"),
            0);
}

// A close that cannot be stored is no close: the answer says so, the shift stays open and
// the row "open", and the close goes through once storage works again.
TEST_F(CashShifts, ACloseThatCannotBeStoredLeavesTheShiftOpenForARetry) {
  const std::string id = open_shift(1000);
  server_.exec(
      "CREATE TRIGGER sabotage BEFORE UPDATE ON shift BEGIN SELECT RAISE(ABORT, 'sabotaje'); END");
  clock_.advance(kMinuteMs);
  ClientResponse failed = close(1000);
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("sabotaje"), std::string::npos) << failed.body;
  EXPECT_EQ(testing::text_of(ok("GET", "/api/shift/status"), "turno_id"), id);
  EXPECT_EQ(column("SELECT status FROM shift"), (std::vector<std::string>{"open"}));

  server_.exec("DROP TRIGGER sabotage");
  ClientResponse retried = close(1000);
  EXPECT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(column("SELECT status FROM shift"), (std::vector<std::string>{"closed"}));
  EXPECT_EQ(status().body, R"({"abierto":false})");
}

// A shift whose row went (a data reset between) can never be closed: the close says there is
// no shift and the slot lets it go, so a new one can open.
TEST_F(CashShifts, AShiftWhoseRowIsGoneIsDropped) {
  open_shift(1000);
  server_.exec("DELETE FROM shift");
  ClientResponse c = close(1000);
  EXPECT_EQ(c.status, 409);
  EXPECT_EQ(c.body, "no hay turno abierto");
  EXPECT_EQ(status().body, R"({"abierto":false})");
  open_shift(500);
  EXPECT_EQ(shift_rows(), 1);
}

// A float or a count beyond the money bound is refused where it comes in: no shift opens, and
// an open one stays open.
TEST_F(CashShifts, FiguresBeyondTheBoundAreRefusedAndTheShiftStaysOpen) {
  ClientResponse open = post("/api/shift/open", R"({"fondo_minor":9223372036854775807})");
  EXPECT_EQ(open.status, 400);
  EXPECT_EQ(open.body, "monto fuera de rango");
  EXPECT_EQ(shift_rows(), 0);

  open_shift(0);
  record_sale({.total = 100, .pays = {{PaymentMethod::kCash, 100}}});
  clock_.advance(1);
  ClientResponse refused = close(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "monto fuera de rango");
  EXPECT_EQ(column("SELECT COUNT(*) FROM shift WHERE status = 'open'"),
            (std::vector<std::string>{"1"}));
}

// Rows the bounds never let in, written straight into the file: their sum leaves 64 bits.
// Every figure built on it is an error to answer, never a 0: the drawer is not "cuadrado" on
// an expected cash nobody could read, and the close stores nothing.
TEST_F(CashShifts, AnOverflowingSumIsAnErrorAndTheCloseStoresNothing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  open_shift(0);
  const std::string vid = api::id_text(api::fixed_id(0x0bad, 0x01));
  record_sale({.total = 1800, .pays = {{PaymentMethod::kCash, 1800}}});
  for (int i = 0; i < 2; ++i) {
    record_sale({.total = kMax,
                 .pays = {{PaymentMethod::kCash, kMax}},
                 .lines = {{vid, "Enorme", 1000, kMax}}});
  }
  clock_.advance(kMinuteMs);
  const char* const kRoutes[] = {"/api/shift/status", "/api/reports/today", "/api/reports",
                                 "/api/day/summary", "/api/reports/rotation"};
  for (const char* path : kRoutes) {
    ClientResponse r = get(path);
    EXPECT_EQ(r.status, 500) << path << ": " << r.body;
    EXPECT_TRUE(r.body.starts_with("no se pudieron sumar ")) << path << ": " << r.body;
  }
  ClientResponse closed = close(1800);
  EXPECT_EQ(closed.status, 500) << closed.body;
  EXPECT_EQ(closed.body.find("cuadrado"), std::string::npos) << closed.body;
  EXPECT_EQ(column("SELECT status || '|' || COALESCE(expected_minor, 'NULL') FROM shift"),
            (std::vector<std::string>{"open|NULL"}));
}

TEST_F(CashShifts, EveryShiftRouteWantsASession) {
  const struct {
    const char* method;
    const char* path;
    const char* body;
  } kCases[] = {
      {"POST", "/api/shift/open", R"({"fondo_minor":0})"},
      {"GET", "/api/shift/status", nullptr},
      {"POST", "/api/shift/close", R"({"contado_minor":0})"},
  };
  for (const auto& c : kCases) {
    std::optional<std::string_view> body;
    if (c.body) body = c.body;
    EXPECT_EQ(server_.call(c.method, c.path, body, "").status, 401) << c.path;
  }
  EXPECT_EQ(shift_rows(), 0);
}

}  // namespace
}  // namespace zelmor::shifts
