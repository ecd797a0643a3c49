// Open, status and close of the cash shift.
#include "shifts/cash_shifts.h"

#include <optional>
#include <utility>

#include "api/clock.h"
#include "api/ids.h"
#include "api/write_scope.h"
#include "base/checked.h"
#include "json/value.h"
#include "shifts/cash_tally.h"
#include "shifts/figures.h"
#include "storage/money_store.h"
#include "wire/row_views.h"

namespace zelmor::shifts {

namespace {

constexpr std::string_view kNoShift = "no hay turno abierto";
constexpr std::string_view kOutOfRange = "monto fuera de rango";

api::Reply conflict(std::string_view text) {
  return std::unexpected(api::ApiError::conflict(std::string(text)));
}

// Puts the cash sales and the net cash-account flow into the tally, as the close reckons them:
// the sales always (0 too), the flow as paid in or paid out by its sign, nothing when 0.
std::expected<void, CashTallyError> add_shift_cash(CashTally& tally, const ShiftCash& cash) {
  if (auto r = tally.add(CashKind::kCashSales, cash.cash_sales_minor); !r) return r;
  const int64_t w = cash.account_flow_minor;
  if (w > 0) return tally.add(CashKind::kPaidIn, w);
  if (w < 0) {
    std::optional<int64_t> paid_out = base::checked_sub(0, w);
    if (!paid_out) return std::unexpected(CashTallyError::kOutOfRange);
    return tally.add(CashKind::kPaidOut, *paid_out);
  }
  return {};
}

}  // namespace

api::ApiResult<ShiftCash> read_shift_cash(storage::Database& db, std::string_view shift_id) {
  auto sales =
      read_figure(storage::sum_shift_cash_sales(db, shift_id), "las ventas en efectivo del turno");
  if (!sales) return std::unexpected(std::move(sales.error()));
  auto flow = read_figure(storage::sum_shift_cash_account_flow(db, shift_id),
                          "los movimientos de efectivo del turno");
  if (!flow) return std::unexpected(std::move(flow.error()));
  auto by_method = read_figure(storage::sum_shift_payments_by_method(db, shift_id),
                               "los cobros del turno por método");
  if (!by_method) return std::unexpected(std::move(by_method.error()));
  return ShiftCash{*sales, *flow, std::move(*by_method)};
}

api::Reply handle_open_shift(api::CoreState& core, ShiftState& shifts, const std::string& user_id,
                             const wire::OpenShiftReq& req) {
  if (req.fondo_minor < 0) return api::bad_request("fondo inválido");
  auto slot = shifts.open_shift.lock();
  if (slot->has_value()) return conflict("ya hay un turno abierto");
  const std::string location_id = api::id_text(api::current_store_id(core));
  std::optional<OpenShift> opened;
  api::Reply reply = api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    storage::ShiftRow row;
    const api::RecordId id = w.next_id();
    row.id = api::id_text(id);
    row.location_id = location_id;
    row.register_id = w.node_id();
    row.opened_by = user_id;
    row.opened_ms = static_cast<int64_t>(w.now_ms());
    row.fondo_minor = req.fondo_minor;
    if (auto r = storage::open_shift(w.db(), row, api::id_text(api::kTenantId)); !r) {
      return api::storage_failure(r.error());
    }
    opened = OpenShift{user_id, id, row.fondo_minor, row.opened_ms};
    return api::json_reply(json::to_json(json::Value::object({
        {"abierto", true},
        {"abierto_desde_ms", row.opened_ms},
        {"fondo_minor", row.fondo_minor},
        {"turno_id", row.id},
    })));
  });
  // Only a committed row makes the shift open: other requests read the slot, not the table.
  if (reply) *slot = std::move(opened);
  return reply;
}

api::Reply handle_get_shift_status(api::CoreState& core, ShiftState& shifts) {
  auto slot = shifts.open_shift.lock();
  if (!slot->has_value()) return api::json_reply(R"({"abierto":false})");
  const OpenShift& shift = **slot;
  const std::string shift_id = api::id_text(shift.id);
  api::ApiResult<ShiftCash> read;
  {
    auto db = core.db.lock();
    read = read_shift_cash(*db, shift_id);
  }
  if (!read) return std::unexpected(std::move(read.error()));
  const ShiftCash& cash = *read;
  auto expected = FigureSum()
                      .add(shift.fondo_minor)
                      .add(cash.cash_sales_minor)
                      .add(cash.account_flow_minor)
                      .value("el efectivo esperado del turno");
  if (!expected) return std::unexpected(std::move(expected.error()));
  return api::json_reply(json::to_json(json::Value::object({
      {"abierto", true},
      {"abierto_desde_ms", shift.opened_ms},
      {"esperado_minor", *expected},
      {"fondo_minor", shift.fondo_minor},
      {"movimientos_efectivo_minor", cash.account_flow_minor},
      {"por_metodo", wire::views_of(cash.by_method, wire::method_total_view)},
      {"turno_id", shift_id},
      {"ventas_efectivo_minor", cash.cash_sales_minor},
  })));
}

api::Reply handle_close_shift(api::CoreState& core, ShiftState& shifts,
                              const wire::CloseShiftReq& req) {
  auto slot = shifts.open_shift.lock();
  if (!slot->has_value()) return conflict(kNoShift);
  const OpenShift shift = **slot;
  const std::string shift_id = api::id_text(shift.id);
  bool row_gone = false;
  // The figures and the close in one transaction: no sale lands between the count and the row.
  api::Reply reply = api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    const int64_t now = static_cast<int64_t>(w.now_ms());
    // Sales hold the slot until they commit, so every sale naming this shift is already stored.
    auto read = read_shift_cash(w.db(), shift_id);
    if (!read) return std::unexpected(std::move(read.error()));
    const ShiftCash& cash = *read;
    CashTally tally(shift.fondo_minor);
    if (!add_shift_cash(tally, cash)) return api::bad_request(kOutOfRange);
    auto count = tally.finish(req.contado_minor);
    if (!count) return api::bad_request(kOutOfRange);
    auto stored = storage::close_shift(w.db(), shift_id, now, count->expected_minor,
                                       count->counted_minor, count->difference_minor);
    if (!stored) return api::storage_failure(stored.error());
    if (!*stored) {
      row_gone = true;
      return conflict(kNoShift);
    }
    return api::json_reply(json::to_json(json::Value::object({
        {"contado_minor", count->counted_minor},
        {"diferencia_minor", count->difference_minor},
        {"esperado_minor", count->expected_minor},
        {"estado", shift_outcome_text(shift_outcome(count->difference_minor))},
        {"por_metodo", wire::views_of(cash.by_method, wire::method_total_view)},
        {"turno_id", shift_id},
        {"ventas_efectivo_minor", cash.cash_sales_minor},
    })));
  });
  // The slot empties only with the stored close, so a failed close can be tried again; a
  // shift whose row is gone (a data reset in between) can never close, and is dropped.
  if (reply || row_gone) slot->reset();
  return reply;
}

}  // namespace zelmor::shifts
