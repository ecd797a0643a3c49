// The sales rows of the route table, each a thin wrapper that calls its handler.
#include "sales/sales_routes.h"

#include <utility>

#include "json/query_records.h"
#include "sales/customers.h"
#include "sales/promo_rules.h"
#include "sales/returns.h"
#include "sales/sale_note.h"
#include "wire/sale_records.h"

namespace zelmor::sales {

using http::Method;

// Binds the sale, promotion and customer endpoints to their handlers when the router is set up.
// The closures copy the shared pointers they need, so the server state outlives this call for as
// long as a route still holds it. Requests with a body or query reach their closure as a typed
// record, and the closure passes on just the services its handler takes.
void register_sales_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                           std::shared_ptr<catalog::ProductCache> products,
                           HoldOpenShift hold_open_shift) {
  router.on_body<wire::SaleReq>(
      Method::kPost, "/api/sales",
      [core, products, hold_open_shift](api::Call& c, wire::SaleReq& req) {
        // SaleServices holds references, not owners, so it is built afresh for each call over
        // objects this closure keeps alive.
        return handle_create_sale(SaleServices{*core, *products, hold_open_shift}, *c.user, req);
      });
  router.on_body<wire::SaleReceiptReq>(Method::kPost, "/api/sales/receipt",
                                       [core](api::Call& c, wire::SaleReceiptReq& req) {
                                         return handle_sale_receipt(*core, *c.user, req);
                                       });
  router.on(Method::kGet, "/api/sales/:id/note",
            [core](api::Call& c) { return handle_sale_note(*core, c.id); });
  // The sale route above copied `hold_open_shift`; this one moves it, being its last use here. A
  // route that needs the hold must be registered before this line, or it would copy a moved-from
  // function.
  router.on_body<wire::ReturnReq>(
      Method::kPost, "/api/returns",
      [core, hold_open_shift = std::move(hold_open_shift)](api::Call& c, wire::ReturnReq& req) {
        return handle_create_return(*core, hold_open_shift, c.user->id, req);
      });

  router.on_query<json::PromoListQuery>(
      Method::kGet, "/api/promos",
      [core](api::Call&, json::PromoListQuery& q) { return handle_list_promos(*core, q); });
  router.on_body<wire::PromoReq>(
      Method::kPost, "/api/promos",
      [core](api::Call&, wire::PromoReq& req) { return handle_create_promo(*core, req); });
  // Takes the same body type as creation; the rule to change comes from the path.
  router.on_body<wire::PromoReq>(
      Method::kPut, "/api/promos/:id",
      [core](api::Call& c, wire::PromoReq& req) { return handle_update_promo(*core, c.id, req); });
  router.on(Method::kDelete, "/api/promos/:id",
            [core](api::Call& c) { return handle_delete_promo(*core, c.id); });

  router.on(Method::kGet, "/api/customers",
            [core](api::Call&) { return handle_list_customers(*core); });
  router.on_body<wire::NewCustomerReq>(
      Method::kPost, "/api/customers",
      [core](api::Call&, wire::NewCustomerReq& req) { return handle_create_customer(*core, req); });
}

}  // namespace zelmor::sales
