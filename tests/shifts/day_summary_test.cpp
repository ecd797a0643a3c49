// The day summary over HTTP on a settable clock: today's shifts of the current store with
// their cash (a closed one's from its expected cash, an open one's from its own sales), the
// totals, and the store's cash and payments of the whole day.
#include "shifts/day_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "api/ids.h"
#include "shift_fixture.h"
#include "storage/shifts_store.h"

namespace zelmor::shifts {
namespace {

using storage::PaymentMethod;
using testing::kDayMs;
using testing::kHourMs;
using testing::kTestDay;

class DaySummary : public testing::ShiftTest {
 protected:
  std::string summary() {
    testing::ClientResponse r = get("/api/day/summary");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }

  // A shift row written straight into the table, as another run of this till left it.
  void store_shift(const std::string& id, int64_t opened_ms, bool closed = false,
                   const std::string& store = api::id_text(api::kDefaultStoreId)) {
    storage::ShiftRow row;
    row.id = id;
    row.location_id = store;
    row.register_id = server_.state().node_id;
    row.opened_by = "u-admin";
    row.opened_ms = opened_ms;
    row.fondo_minor = 300;
    auto db = server_.state().db.lock();
    ASSERT_TRUE(storage::open_shift(*db, row, api::id_text(api::kTenantId)));
    if (closed) {
      ASSERT_TRUE(storage::execute(*db, "UPDATE shift SET status = 'closed' WHERE id = ?1", id));
    }
  }
};

TEST_F(DaySummary, WithoutShiftsTodayItStillShowsTheStoresDay) {
  record_sale({.total = 1000, .pays = {{PaymentMethod::kCash, 1500}}, .at_ms = kTestDay});
  record_sale({.total = 800,
               .pays = {{PaymentMethod::kCard, 500}, {PaymentMethod::kCash, 300}},
               .at_ms = now() - 1});
  record_sale({.total = 4000, .pays = {{PaymentMethod::kCash, 4000}}, .at_ms = kTestDay - 1});
  record_sale({.total = 2000, .pays = {{PaymentMethod::kCash, 2000}}, .store = "otra-tienda"});
  record_sale({.total = 6000, .pays = {{PaymentMethod::kCash, 6000}}, .at_ms = now()});  // now
  // Later today, as a clock set back stamps it; tomorrow's sale is not today's.
  record_sale({.total = 10, .pays = {{PaymentMethod::kCash, 10}}, .at_ms = kTestDay + kDayMs - 1});
  record_sale({.total = 20, .pays = {{PaymentMethod::kCash, 20}}, .at_ms = kTestDay + kDayMs});

  EXPECT_EQ(summary(),
            R"({"fecha_ms":)" + std::to_string(kTestDay) +
                R"(,"totales":{"diferencia_total_minor":0,"efectivo_esperado_minor":0,)"
                R"("efectivo_ventas_minor":0,"fondo_total_minor":0,)"
                R"("movimientos_efectivo_minor":0,"por_metodo":)"
                R"([{"amount_minor":7310,"count":4,"method":"cash"},)"
                R"({"amount_minor":500,"count":1,"method":"card"}],)"
                R"("turnos":0,"ventas_efectivo_dia_minor":7310,"ventas_efectivo_minor":0},)"
                R"("turno_abierto":false,"turnos":[]})");
}

TEST_F(DaySummary, TodaysShiftsWithTheirCashAndTheTotals) {
  // Yesterday 23:00: a shift left open; its sale of today still counts for the day.
  const std::string yesterday = api::id_text(api::fixed_id(0xa1, 0x0a));
  store_shift(yesterday, kTestDay - kHourMs);
  record_sale({.total = 400,
               .pays = {{PaymentMethod::kCash, 400}},
               .at_ms = kTestDay + kHourMs,
               .shift = api::parse_id(yesterday)});
  // Today's start and 03:00: an open shift and a closed row that holds no figures.
  const std::string at_start = api::id_text(api::fixed_id(0xa2, 0x0a));
  store_shift(at_start, kTestDay);
  const std::string bare = api::id_text(api::fixed_id(0xa3, 0x0a));
  store_shift(bare, kTestDay + 3 * kHourMs, true);
  store_shift(api::id_text(api::fixed_id(0xa4, 0x0a)), kTestDay + 4 * kHourMs, false,
              "otra-tienda");

  // 08:00-09:00: a shift with a cash sale and an expense, closed 500 short.
  clock_.set(kTestDay + 8 * kHourMs);
  const std::string morning = open_shift(50000);
  record_sale(
      {.total = 10000, .pays = {{PaymentMethod::kCard, 3000}, {PaymentMethod::kCash, 10000}}});
  expense_from_cash(500);
  clock_.set(kTestDay + 9 * kHourMs);
  ok("POST", "/api/shift/close", R"({"contado_minor":56000})");

  // 10:00 on: an open shift with a cash sale and an expense, and another till's cash sale.
  clock_.set(kTestDay + 10 * kHourMs);
  const std::string current = open_shift(20000);
  record_sale({.total = 1000, .pays = {{PaymentMethod::kCash, 1000}}});
  expense_from_cash(200);
  record_other_till_sale(9000, {{PaymentMethod::kCash, 9000}});
  clock_.advance(kHourMs);
  // A shift opened in the request's own millisecond is listed too.
  const std::string just_now = api::id_text(api::fixed_id(0xa5, 0x0a));
  store_shift(just_now, now());

  // The row of a shift: its closing fields (null while absent) and its parts: cash sales V,
  // cash movements W and expected E = float + V + W.
  struct Row {
    std::string id, status;
    int64_t opened = 0, fondo = 0, cash = 0;
    std::string closed = "null", counted = "null", difference = "null", expected = "null";
    int64_t v = 0, w = 0, e = 0;
  };
  auto shift = [](const Row& r) {
    return R"({"closed_ms":)" + r.closed + R"(,"contado_minor":)" + r.counted +
           R"(,"diferencia_minor":)" + r.difference + R"(,"efectivo_esperado_minor":)" +
           std::to_string(r.e) + R"(,"efectivo_ventas_minor":)" + std::to_string(r.v) +
           R"(,"esperado_minor":)" + r.expected + R"(,"fondo_minor":)" + std::to_string(r.fondo) +
           R"(,"movimientos_efectivo_minor":)" + std::to_string(r.w) + R"(,"opened_ms":)" +
           std::to_string(r.opened) + R"(,"status":")" + r.status + R"(","turno_id":")" + r.id +
           R"(","ventas_efectivo_minor":)" + std::to_string(r.cash) + "}";
  };
  const std::string turnos =
      "[" + shift({.id = just_now, .status = "open", .opened = now(), .fondo = 300, .e = 300}) +
      "," +
      // Its cash sale and its expense.
      shift({.id = current,
             .status = "open",
             .opened = kTestDay + 10 * kHourMs,
             .fondo = 20000,
             .cash = 1000,
             .v = 1000,
             .w = -200,
             .e = 20800}) +
      "," +
      // A closed shift's cash holds its expense: 56500 expected less the float. Its parts: the
      // 7000 its sale left in cash, and the 500 expense.
      shift({.id = morning,
             .status = "closed",
             .opened = kTestDay + 8 * kHourMs,
             .fondo = 50000,
             .cash = 6500,
             .closed = std::to_string(kTestDay + 9 * kHourMs),
             .counted = "56000",
             .difference = "-500",
             .expected = "56500",
             .v = 7000,
             .w = -500,
             .e = 56500}) +
      "," +
      shift({.id = bare,
             .status = "closed",
             .opened = kTestDay + 3 * kHourMs,
             .fondo = 300,
             .e = 300}) +
      "," +
      // Open since the day's start, with no sale or movement of its own.
      shift({.id = at_start, .status = "open", .opened = kTestDay, .fondo = 300, .e = 300}) +
      "]";

  EXPECT_EQ(summary(),
            R"({"fecha_ms":)" + std::to_string(kTestDay) +
                R"(,"totales":{"diferencia_total_minor":-500,"efectivo_esperado_minor":78200,)"
                R"("efectivo_ventas_minor":8000,"fondo_total_minor":70900,)"
                R"("movimientos_efectivo_minor":-700,)"
                R"("por_metodo":[{"amount_minor":17400,"count":4,"method":"cash"},)"
                R"({"amount_minor":3000,"count":1,"method":"card"}],)"
                R"("turnos":5,"ventas_efectivo_dia_minor":17400,"ventas_efectivo_minor":7500},)"
                R"("turno_abierto":true,"turnos":)" +
                turnos + "}");

  // Every row adds up: float + cash sales + cash movements = expected, and, once closed,
  // counted - expected = difference.
  const json::Value day = json::parse_json(summary()).value();
  for (const json::Value& row : day.find("turnos")->as_array()) {
    const std::string id = testing::text_of(row, "turno_id");
    const int64_t expected = testing::int_of(row, "efectivo_esperado_minor");
    EXPECT_EQ(testing::int_of(row, "fondo_minor") + testing::int_of(row, "efectivo_ventas_minor") +
                  testing::int_of(row, "movimientos_efectivo_minor"),
              expected)
        << id;
    if (!row.find("contado_minor")->is_null()) {
      EXPECT_EQ(testing::int_of(row, "contado_minor") - expected,
                testing::int_of(row, "diferencia_minor"))
          << id;
    }
  }
}

TEST_F(DaySummary, OnlyAClosedStatusCountsAsClosed) {
  const std::string id = api::id_text(api::fixed_id(0xa6, 0x0a));
  store_shift(id, kTestDay + kHourMs, true);
  server_.exec("UPDATE shift SET status = 'Closed'");
  EXPECT_NE(summary().find(R"("turno_abierto":true)"), std::string::npos);
}

}  // namespace
}  // namespace zelmor::shifts
