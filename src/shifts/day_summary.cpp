// The day summary.
#include "shifts/day_summary.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/clock.h"
#include "api/ids.h"
#include "base/checked.h"
#include "json/value.h"
#include "shifts/cash_shifts.h"
#include "shifts/figures.h"
#include "shifts/report_period.h"
#include "storage/shifts_store.h"
#include "wire/row_views.h"

namespace zelmor::shifts {

namespace {

// An absent number becomes a JSON null, which keeps "not closed yet" distinct from a real 0.
json::Value optional_number(const std::optional<int64_t>& n) {
  return n ? json::Value(*n) : json::Value();
}

// A shift's cash in its parts: float + cash sales + cash movements = expected; counted -
// expected = difference (once closed).
struct ShiftParts {
  int64_t cash_sales = 0;
  int64_t movements = 0;
  int64_t expected = 0;
};

// A shift's parts from the sales and movements naming it. A closed shift's expected cash is
// the stored one, and its movements what that holds beyond its float and sales, so the row
// adds up with its stored count and difference.
api::ApiResult<ShiftParts> shift_parts(storage::Database& db, const storage::ShiftRow& row) {
  auto read = read_shift_cash(db, row.id);
  if (!read) return std::unexpected(std::move(read.error()));
  ShiftParts parts;
  parts.cash_sales = read->cash_sales_minor;
  // Both conditions matter: a closed row that stored no expected cash takes the other branch and
  // is figured from the current reads, as an open one is.
  if (row.status == "closed" && row.expected_minor) {
    parts.expected = *row.expected_minor;
    // Works backwards from the stored figure. With 140000 expected, a float of 50000 and sales of
    // 120000, the movements come out as -30000, even if the account flow read now says otherwise.
    auto movements = FigureSum()
                         .add(parts.expected)
                         .sub(row.fondo_minor)
                         .sub(parts.cash_sales)
                         .value("los movimientos de efectivo de un turno cerrado");
    if (!movements) return std::unexpected(std::move(movements.error()));
    parts.movements = *movements;
  } else {
    // Here the sum runs forwards: the account flow is signed, so a float of 50000, sales of 120000
    // and a flow of -30000 give 140000 expected.
    parts.movements = read->account_flow_minor;
    auto expected = FigureSum()
                        .add(row.fondo_minor)
                        .add(parts.cash_sales)
                        .add(parts.movements)
                        .value("el efectivo esperado de un turno");
    if (!expected) return std::unexpected(std::move(expected.error()));
    parts.expected = *expected;
  }
  return parts;
}

// Two pairs of keys look alike but differ. `esperado_minor` is the stored column and may be null,
// while `efectivo_esperado_minor` is always a number. `ventas_efectivo_minor` carries
// `cash_minor`, which for a closed shift includes its movements, while `efectivo_ventas_minor` is
// sales alone.
json::Value shift_view(const storage::ShiftRow& row, int64_t cash_minor, const ShiftParts& parts) {
  return json::Value::object({
      {"closed_ms", optional_number(row.closed_ms)},
      {"contado_minor", optional_number(row.counted_minor)},
      {"diferencia_minor", optional_number(row.difference_minor)},
      {"efectivo_esperado_minor", parts.expected},
      {"efectivo_ventas_minor", parts.cash_sales},
      {"esperado_minor", optional_number(row.expected_minor)},
      {"fondo_minor", row.fondo_minor},
      {"movimientos_efectivo_minor", parts.movements},
      {"opened_ms", row.opened_ms},
      {"status", row.status},
      {"turno_id", row.id},
      {"ventas_efectivo_minor", cash_minor},
  });
}

}  // namespace

api::Reply handle_get_day_summary(api::CoreState& core) {
  // The clock is read once and both bounds come from that reading, so a request that straddles
  // midnight still gets the start and end of the same day.
  const int64_t now = static_cast<int64_t>(api::now_ms());
  const int64_t ds = day_start(now);
  // The whole local day: a sale or shift stamped later today still counts today.
  const int64_t de = next_day_start(now);
  const std::string store = api::id_text(api::current_store_id(core));

  json::Value::Array shifts;
  bool any_open = false;
  // The running sums stay in 128 bits through the loop and are narrowed after it, so a large
  // partial sum that later shifts bring back into range is not an error.
  FigureSum fondo_sum;
  FigureSum cash_sum;
  FigureSum difference_sum;
  int64_t day_cash = 0;
  FigureSum parts_cash_sales;
  FigureSum parts_movements;
  FigureSum parts_expected;
  std::vector<storage::MethodTotalRow> by_method;
  {
    // The guard lives until this block closes, and shift_parts reads through it too. What the
    // reply needs leaves in the variables declared above, so the totals and the JSON are built
    // with the lock released.
    auto db = core.db.lock();
    auto rows = read_figure(storage::list_shifts(*db, store, ds, de), "los turnos del día");
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Summed over the day's window and not over the listed shifts, so it need not equal the sum of
    // their cash.
    auto cash_day =
        read_figure(storage::sum_cash_sales(*db, ds, de, store), "las ventas en efectivo del día");
    if (!cash_day) return std::unexpected(std::move(cash_day.error()));
    day_cash = *cash_day;
    shifts.reserve(rows->size());
    for (const storage::ShiftRow& row : *rows) {
      int64_t cash = 0;
      if (row.status == "closed") {
        // A closed shift with no stored expected cash keeps `cash` at 0, though shift_parts below
        // still works out its parts.
        if (row.expected_minor) {
          // An expected 140000 less a float of 50000 gives 90000, which is the same as sales of
          // 120000 plus movements of -30000.
          auto kept = FigureSum()
                          .add(*row.expected_minor)
                          .sub(row.fondo_minor)
                          .value("el efectivo de un turno cerrado");
          if (!kept) return std::unexpected(std::move(kept.error()));
          cash = *kept;
        }
      } else {
        auto open_cash = read_figure(storage::sum_shift_cash_sales(*db, row.id),
                                     "las ventas en efectivo del turno abierto");
        if (!open_cash) return std::unexpected(std::move(open_cash.error()));
        cash = *open_cash;
        // Any status other than "closed" counts as open, the same split shift_parts makes.
        any_open = true;
      }
      auto parts = shift_parts(*db, row);
      if (!parts) return std::unexpected(std::move(parts.error()));
      parts_cash_sales.add(parts->cash_sales);
      parts_movements.add(parts->movements);
      parts_expected.add(parts->expected);
      fondo_sum.add(row.fondo_minor);
      cash_sum.add(cash);
      // A shift without a difference adds nothing, so the total speaks only for shifts that have
      // one.
      if (row.difference_minor) difference_sum.add(*row.difference_minor);
      shifts.push_back(shift_view(row, cash, *parts));
    }
    auto methods = read_figure(storage::sum_payments_by_method(*db, ds, de, store),
                               "los cobros del día por método");
    if (!methods) return std::unexpected(std::move(methods.error()));
    // Moved out because `methods` ends with the block.
    by_method = std::move(*methods);
  }
  // From here each total is narrowed to 64 bits, and a single one out of range fails the whole
  // reply instead of being left out of it.
  auto fondo_total = fondo_sum.value("los fondos del día");
  if (!fondo_total) return std::unexpected(std::move(fondo_total.error()));
  auto cash_total = cash_sum.value("el efectivo de los turnos del día");
  if (!cash_total) return std::unexpected(std::move(cash_total.error()));
  auto difference_total = difference_sum.value("las diferencias de los turnos del día");
  if (!difference_total) return std::unexpected(std::move(difference_total.error()));
  auto expected_total = parts_expected.value("el efectivo esperado de los turnos del día");
  if (!expected_total) return std::unexpected(std::move(expected_total.error()));
  auto sales_total = parts_cash_sales.value("las ventas en efectivo de los turnos del día");
  if (!sales_total) return std::unexpected(std::move(sales_total.error()));
  auto movements_total = parts_movements.value("los movimientos de efectivo del día");
  if (!movements_total) return std::unexpected(std::move(movements_total.error()));

  // Taken now because `shifts` is moved into the reply further down.
  const int64_t count = static_cast<int64_t>(shifts.size());
  json::Value totals = json::Value::object({
      {"diferencia_total_minor", *difference_total},
      {"efectivo_esperado_minor", *expected_total},
      {"efectivo_ventas_minor", *sales_total},
      {"fondo_total_minor", *fondo_total},
      {"movimientos_efectivo_minor", *movements_total},
      {"por_metodo", wire::views_of(by_method, wire::method_total_view)},
      {"turnos", count},
      {"ventas_efectivo_dia_minor", day_cash},
      {"ventas_efectivo_minor", *cash_total},
  });
  return api::json_reply(json::to_json(json::Value::object({
      {"fecha_ms", ds},
      {"totales", std::move(totals)},
      {"turno_abierto", any_open},
      {"turnos", json::Value(std::move(shifts))},
  })));
}

}  // namespace zelmor::shifts
