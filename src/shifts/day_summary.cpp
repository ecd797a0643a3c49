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
#include "shifts/report_period.h"
#include "storage/shifts_store.h"
#include "wire/row_views.h"

namespace zelmor::shifts {

namespace {

json::Value optional_number(const std::optional<int64_t>& n) {
  return n ? json::Value(*n) : json::Value();
}

json::Value shift_view(const storage::ShiftRow& row, int64_t cash_minor) {
  return json::Value::object({
      {"closed_ms", optional_number(row.closed_ms)},
      {"contado_minor", optional_number(row.counted_minor)},
      {"diferencia_minor", optional_number(row.difference_minor)},
      {"esperado_minor", optional_number(row.expected_minor)},
      {"fondo_minor", row.fondo_minor},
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
      fondo_total = base::saturating_add(fondo_total, row.fondo_minor);
      cash_total = base::saturating_add(cash_total, cash);
      if (row.difference_minor) {
        difference_total = base::saturating_add(difference_total, *row.difference_minor);
      }
      shifts.push_back(shift_view(row, cash));
    }
    if (auto r = storage::sum_payments_by_method(*db, ds, de, store)) by_method = std::move(*r);
  }

  const int64_t count = static_cast<int64_t>(shifts.size());
  json::Value totals = json::Value::object({
      {"diferencia_total_minor", difference_total},
      {"fondo_total_minor", fondo_total},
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
