// The cash shift routes: open a shift with its float, report on the open one, and close it
// by counting the drawer against the cash expected. All three hold the open-shift slot for
// their whole run, so the slot and the shift row change together for every other reader.
//
// The cash of a shift, over the rows that name it whatever their times (a clock set back or
// forward during the shift moves no sale out of it):
//   V  cash sales: of each closed, live sale that carries the shift's id and has a cash
//      payment, max(total - its non-cash payments, 0), the cash left after change;
//   W  cash-account flow: the signed money movements naming the shift on every "efectivo"
//      account (expenses, income, transfers and the cash handed back by returns);
//   expected = float + V + W; `por_metodo` the shift's sales by payment method.
// A shift counts its own sales, not its store's: every node's default store has the same id,
// so store-wide figures would add other tills' synced sales to this drawer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_router.h"
#include "api/core_state.h"
#include "shifts/shift_state.h"
#include "storage/database.h"
#include "storage/shifts_store.h"
#include "wire/shift_finance_records.h"

namespace zelmor::shifts {

struct ShiftCash {
  int64_t cash_sales_minor = 0;    // V
  int64_t account_flow_minor = 0;  // W
  std::vector<storage::MethodTotalRow> by_method;
};

// V, W and the breakdown of the shift `shift_id`. A figure that cannot be read or summed is the
// 500 of shifts/figures.h, never a 0: a close over it stores nothing.
api::ApiResult<ShiftCash> read_shift_cash(storage::Database& db, std::string_view shift_id);

// POST /api/shift/open: {abierto: true, abierto_desde_ms, fondo_minor, turno_id}. 400 "fondo
// inválido" for a float below 0 (nothing locked or written), 409 "ya hay un turno abierto"
// while one is, 500 when the row cannot be written (and then no shift is open). The row keeps
// the current store, this node's id and the caller.
api::Reply handle_open_shift(api::CoreState& core, ShiftState& shifts, const std::string& user_id,
                             const wire::OpenShiftReq& req);

// GET /api/shift/status: exactly {"abierto":false} without a shift; otherwise {abierto: true,
// abierto_desde_ms, esperado_minor, fondo_minor, movimientos_efectivo_minor: W, por_metodo,
// turno_id, ventas_efectivo_minor: V}. 500 when a figure cannot be read or summed.
api::Reply handle_get_shift_status(api::CoreState& core, ShiftState& shifts);

// POST /api/shift/close: {contado_minor, diferencia_minor, esperado_minor, estado, por_metodo,
// turno_id, ventas_efectivo_minor}, `estado` "cuadrado", "sobrante" or "faltante". 409 "no hay
// turno abierto" without a shift (also when its row is gone, which then leaves the slot
// empty); 400 "monto fuera de rango" when the expected cash or the difference does not fit 64
// bits. When a figure cannot be read or summed, or the close cannot be stored: 500, and the
// shift stays open, so the close can be tried again.
api::Reply handle_close_shift(api::CoreState& core, ShiftState& shifts,
                              const wire::CloseShiftReq& req);

}  // namespace zelmor::shifts
