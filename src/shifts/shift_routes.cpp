// The shift and report rows of the route table, each a thin wrapper that calls its handler.
#include "shifts/shift_routes.h"

#include <utility>

#include "shifts/cash_shifts.h"
#include "shifts/day_summary.h"
#include "shifts/sales_report.h"
#include "wire/shift_finance_records.h"

namespace zelmor::shifts {

using http::Method;

// Each lambda holds its own copy of the shared pointers it uses, so the core and the shift state
// stay alive as long as the registered handlers do, even after the caller drops its references.
void register_shift_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                           std::shared_ptr<ShiftState> shifts, CatalogSnapshot catalog) {
  router.on_body<wire::OpenShiftReq>(Method::kPost, "/api/shift/open",
                                     [core, shifts](api::Call& c, wire::OpenShiftReq& req) {
                                       // Of these rows only this one reads the calling user, whose
                                       // id goes to the handler beside the parsed body, so
                                       // `c.user` must be set before the lambda runs.
                                       return handle_open_shift(*core, *shifts, c.user->id, req);
                                     });
  router.on(Method::kGet, "/api/shift/status",
            [core, shifts](api::Call&) { return handle_get_shift_status(*core, *shifts); });
  router.on_body<wire::CloseShiftReq>(Method::kPost, "/api/shift/close",
                                      [core, shifts](api::Call&, wire::CloseShiftReq& req) {
                                        return handle_close_shift(*core, *shifts, req);
                                      });

  router.on(Method::kGet, "/api/day/summary",
            [core](api::Call&) { return handle_get_day_summary(*core); });
  router.on(Method::kGet, "/api/reports/today",
            [core](api::Call&) { return handle_get_report_today(*core); });
  router.on_query<json::PeriodQuery>(
      Method::kGet, "/api/reports",
      [core](api::Call&, json::PeriodQuery& q) { return handle_get_report(*core, q); });
  // The by-value `catalog` is moved into this closure, its only user, and kept for every later
  // request; a row added below that also needs it would find it moved from.
  router.on_query<json::PeriodQuery>(
      Method::kGet, "/api/reports/rotation",
      [core, catalog = std::move(catalog)](api::Call&, json::PeriodQuery& q) {
        return handle_get_rotation_report(*core, catalog, q);
      });
}

}  // namespace zelmor::shifts
