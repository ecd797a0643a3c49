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
#include "shifts/report_period.h"
#include "storage/shifts_store.h"
#include "wire/row_views.h"

namespace zelmor::shifts {

namespace {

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
ShiftParts shift_parts(storage::Database& db, const storage::ShiftRow& row) {
  const ShiftCash cash = read_shift_cash(db, row.id);
  ShiftParts parts;
  parts.cash_sales = cash.cash_sales_minor;
  if (row.status == "closed" && row.expected_minor) {
    parts.expected = *row.expected_minor;
    parts.movements = base::saturating_sub(base::saturating_sub(parts.expected, row.fondo_minor),
                                           parts.cash_sales);
  } else {
    parts.movements = cash.account_flow_minor;
    parts.expected = base::saturating_add(base::saturating_add(row.fondo_minor, parts.cash_sales),
                                          parts.movements);
  }
  return parts;
}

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
  const int64_t now = static_cast<int64_t>(api::now_ms());
  const int64_t ds = day_start(now);
  // The whole local day: a sale or shift stamped later today still counts today.
  const int64_t de = next_day_start(now);
  const std::string store = api::id_text(api::current_store_id(core));

  json::Value::Array shifts;
  bool any_open = false;
  int64_t fondo_total = 0;
  int64_t cash_total = 0;
  int64_t difference_total = 0;
  int64_t day_cash = 0;
  ShiftParts parts_total;
  std::vector<storage::MethodTotalRow> by_method;
  {
    auto db = core.db.lock();
    std::vector<storage::ShiftRow> rows =
        storage::list_shifts(*db, store, ds, de).value_or(std::vector<storage::ShiftRow>{});
    day_cash = storage::sum_cash_sales(*db, ds, de, store).value_or(0);
    shifts.reserve(rows.size());
    for (const storage::ShiftRow& row : rows) {
      int64_t cash = 0;
      if (row.status == "closed") {
        if (row.expected_minor) cash = base::saturating_sub(*row.expected_minor, row.fondo_minor);
      } else {
        cash = storage::sum_shift_cash_sales(*db, row.id).value_or(0);
        any_open = true;
      }
      const ShiftParts parts = shift_parts(*db, row);
      parts_total.cash_sales = base::saturating_add(parts_total.cash_sales, parts.cash_sales);
      parts_total.movements = base::saturating_add(parts_total.movements, parts.movements);
      parts_total.expected = base::saturating_add(parts_total.expected, parts.expected);
      fondo_total = base::saturating_add(fondo_total, row.fondo_minor);
      cash_total = base::saturating_add(cash_total, cash);
      if (row.difference_minor) {
        difference_total = base::saturating_add(difference_total, *row.difference_minor);
      }
      shifts.push_back(shift_view(row, cash, parts));
    }
    if (auto r = storage::sum_payments_by_method(*db, ds, de, store)) by_method = std::move(*r);
  }

  const int64_t count = static_cast<int64_t>(shifts.size());
  json::Value totals = json::Value::object({
      {"diferencia_total_minor", difference_total},
      {"efectivo_esperado_minor", parts_total.expected},
      {"efectivo_ventas_minor", parts_total.cash_sales},
      {"fondo_total_minor", fondo_total},
      {"movimientos_efectivo_minor", parts_total.movements},
      {"por_metodo", wire::views_of(by_method, wire::method_total_view)},
      {"turnos", count},
      {"ventas_efectivo_dia_minor", day_cash},
      {"ventas_efectivo_minor", cash_total},
  });
  return api::json_reply(json::to_json(json::Value::object({
      {"fecha_ms", ds},
      {"totales", std::move(totals)},
      {"turno_abierto", any_open},
      {"turnos", json::Value(std::move(shifts))},
  })));
}

}  // namespace zelmor::shifts
