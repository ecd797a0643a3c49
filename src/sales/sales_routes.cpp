// The sales rows of the route table, each a thin wrapper that calls its handler.
#include "sales/sales_routes.h"

#include <utility>

#include "wire/sale_records.h"

namespace zelmor::sales {

using http::Method;

void register_sales_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                           std::shared_ptr<catalog::ProductCache> products,
                           HoldOpenShift hold_open_shift) {
  router.on_body<wire::SaleReq>(
      Method::kPost, "/api/sales",
      [core = std::move(core), products = std::move(products),
       hold_open_shift = std::move(hold_open_shift)](api::Call& c, wire::SaleReq& req) {
        return handle_create_sale(SaleServices{*core, *products, hold_open_shift}, *c.user, req);
      });
}

}  // namespace zelmor::sales
