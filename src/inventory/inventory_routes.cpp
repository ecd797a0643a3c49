// The stock routes' rows of the route table, each a thin wrapper that calls its handler.
#include "inventory/inventory_routes.h"

#include <utility>

#include "inventory/adjustments.h"
#include "wire/stock_records.h"

namespace zelmor::inventory {

using http::Method;

void register_inventory_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                               FindStockItem find_item) {
  router.on_body<wire::AdjustReq>(
      Method::kPost, "/api/inventory/adjust",
      [core, find_item = std::move(find_item)](api::Call&, wire::AdjustReq& req) {
        return handle_adjust_inventory(*core, find_item, req);
      });
  router.on(Method::kGet, "/api/inventory/movements",
            [core](api::Call&) { return handle_list_inventory_movements(*core); });
}

}  // namespace zelmor::inventory
