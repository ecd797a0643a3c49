// The finance rows of the route table, each a thin wrapper that calls its handler.
#include "finance/finance_routes.h"

#include <utility>

#include "finance/accounts.h"
#include "finance/ledger_reports.h"
#include "json/query_records.h"
#include "wire/shift_finance_records.h"

namespace zelmor::finance {

using http::Method;

// Binds each finance path and method to a lambda that unpacks the call and passes it to one
// handler, whose reply it returns unchanged. Body and query routes name their record type and
// receive a record of that type, while the path id and the user come from the Call. Each lambda
// holds its own shared pointer to the core, which keeps it alive as long as the route. Only the
// two routes that write movements also carry open_shift.
void register_finance_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                             OpenShiftId open_shift) {
  router.on(Method::kGet, "/api/finance/accounts",
            [core](api::Call&) { return handle_list_finance_accounts(*core); });
  router.on_body<wire::FinAccountReq>(Method::kPost, "/api/finance/accounts",
                                      [core](api::Call&, wire::FinAccountReq& req) {
                                        return handle_create_finance_account(*core, req);
                                      });
  // The id comes from the path and the new values from the body. The record type is shared with
  // the create, but the edit does not read its kind, so sending one has no effect.
  router.on_body<wire::FinAccountReq>(Method::kPut, "/api/finance/accounts/:id",
                                      [core](api::Call& c, wire::FinAccountReq& req) {
                                        return handle_update_finance_account(*core, c.id, req);
                                      });

  // An unknown flow is not refused here as it is by the create; it goes to the query as sent and
  // matches no row.
  router.on_query<json::FlowQuery>(Method::kGet, "/api/finance/categories",
                                   [core](api::Call&, json::FlowQuery& q) {
                                     return handle_list_finance_categories(*core, q.flow);
                                   });
  router.on_body<wire::FinCategoryReq>(Method::kPost, "/api/finance/categories",
                                       [core](api::Call&, wire::FinCategoryReq& req) {
                                         return handle_create_finance_category(*core, req);
                                       });
  router.on_body<wire::FinCategoryReq>(Method::kPut, "/api/finance/categories/:id",
                                       [core](api::Call& c, wire::FinCategoryReq& req) {
                                         return handle_update_finance_category(*core, c.id, req);
                                       });

  // open_shift is copied here because the transfer route below still needs it. c.user must be set
  // before this runs, since its id is passed on.
  router.on_body<wire::FinMovementReq>(Method::kPost, "/api/finance/movements",
                                       [core, open_shift](api::Call& c, wire::FinMovementReq& req) {
                                         return handle_create_finance_movement(*core, open_shift,
                                                                               c.user->id, req);
                                       });
  // The last use of open_shift, hence the move. A route added below that needs it would get a
  // moved-from value, so register it above or turn this into a copy.
  router.on_body<wire::FinTransferReq>(
      Method::kPost, "/api/finance/transfer",
      [core, open_shift = std::move(open_shift)](api::Call& c, wire::FinTransferReq& req) {
        return handle_create_finance_transfer(*core, open_shift, c.user->id, req);
      });

  router.on_query<json::FinanceQuery>(Method::kGet, "/api/finance/movements",
                                      [core](api::Call&, json::FinanceQuery& q) {
                                        return handle_list_finance_movements(*core, q);
                                      });
  // Takes the same query record as the movement list but reads only its days.
  router.on_query<json::FinanceQuery>(
      Method::kGet, "/api/finance/summary",
      [core](api::Call&, json::FinanceQuery& q) { return handle_get_finance_summary(*core, q); });
}

}  // namespace zelmor::finance
