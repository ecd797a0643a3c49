// The sales report of the current store over a period: tickets, total, average ticket, the
// sales themselves and the sellers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "json/query_records.h"
#include "json/value.h"
#include "storage/database.h"

namespace zelmor::shifts {

// {devoluciones, devoluciones_minor, neto_minor, period: `label`, por_vendedor,
// ticket_promedio_minor, tickets, total_minor, ventas} over the closed, live sales of
// `store_id` created in [from_ms, to_ms). A returned sale still counts in `tickets` and
// `total_minor` (and by seller); `devoluciones` and `devoluciones_minor` are how many of those
// sales were returned (at any time so far) and their totals, `neto_minor` the total less them.
// `ventas` newest first, no limit, each {created_ms, devuelta, folio (the receipt's; null for
// an id that is no record id), id, total_minor}; `por_vendedor` largest total first, a seller
// who is no user any more named "—"; the average is the total divided by the tickets,
// truncated (0 without tickets). A figure that cannot be read or summed is the 500 of
// shifts/figures.h (a seller whose name cannot be read is only named "—"). The caller holds
// the database lock. The JSON text, compact.
api::ApiResult<std::string> sales_report_text(storage::Database& db, int64_t from_ms, int64_t to_ms,
                                              std::string_view label, std::string_view store_id);

// GET /api/reports: the report of the asked period ("today" when absent or unknown).
api::Reply handle_get_report(api::CoreState& core, const json::PeriodQuery& query);

// GET /api/reports/today: the same as asking for "today".
api::Reply handle_get_report_today(api::CoreState& core);

}  // namespace zelmor::shifts
