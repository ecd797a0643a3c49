// The day summary: today's cash at the current store, shift by shift (UTC day).
#pragma once

#include "api/api_router.h"
#include "api/core_state.h"

namespace zelmor::shifts {

// GET /api/day/summary: {fecha_ms: today's start, totales, turno_abierto, turnos}.
//   turnos: the current store's shifts opened in [today's start, now], newest first, each
//     {closed_ms, contado_minor, diferencia_minor, efectivo_esperado_minor,
//     efectivo_ventas_minor, esperado_minor, fondo_minor, movimientos_efectivo_minor,
//     opened_ms, status, turno_id, ventas_efectivo_minor}, the closing fields null while
//     absent. A closed shift's `ventas_efectivo_minor` is its expected cash less its float (0
//     without one), so it holds its cash-account flow too; an open shift's is the cash its own
//     sales left so far. The shift's cash in parts that add up: `efectivo_ventas_minor` its
//     cash sales (V), `movimientos_efectivo_minor` its cash-account flow (W), and
//     `efectivo_esperado_minor` = float + V + W, its expected cash (so far, while open; the
//     stored one once closed, W then being what it holds beyond the float and V), so that
//     contado - efectivo_esperado = diferencia for a closed shift.
//   turno_abierto: some listed shift is not "closed" (the open-shift slot is not read).
//   totales: {diferencia_total_minor, efectivo_esperado_minor, efectivo_ventas_minor,
//     fondo_total_minor, movimientos_efectivo_minor (the sums of the shifts' parts), por_metodo:
//     the store's day by payment method, turnos: the count, ventas_efectivo_dia_minor: the
//     store's cash sales of the day, ventas_efectivo_minor: the sum of the shifts' cash}.
// Every read runs under one hold of the database lock; a figure that cannot be read or summed
// is the 500 of shifts/figures.h.
api::Reply handle_get_day_summary(api::CoreState& core);

}  // namespace zelmor::shifts
