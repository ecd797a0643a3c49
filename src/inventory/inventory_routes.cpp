// The stock routes' rows of the route table, each a thin wrapper that calls its handler.
#include "inventory/inventory_routes.h"

#include <utility>

#include "inventory/adjustments.h"
#include "inventory/api_keys.h"
#include "inventory/ext_stock.h"
#include "inventory/stores.h"
#include "inventory/transfers.h"
#include "json/query_records.h"
#include "wire/stock_records.h"

namespace zelmor::inventory {

using http::Method;

// Binds each stock path to its handler, with the typed request or query where the route takes one,
// the shared core state and, where needed, the catalogue functions. The lambdas outlive this call,
// so they capture shared pointers by value and never refer to the parameters. Stock adjustments
// and transfers take only the item lookup, while the two outside stock routes also take the
// catalogue walk and the caller's API key. Store, movement list and key management routes need the
// core alone.
void register_inventory_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                               StockCatalog catalog) {
  // Both catalogue functions are moved out of `catalog` once and then shared as const, so every
  // route that captures them uses the same object and copying a handler copies only a pointer.
  auto find = std::make_shared<const FindStockItem>(std::move(catalog.find));
  auto walk = std::make_shared<const WalkStockEntries>(std::move(catalog.walk));

  router.on_body<wire::AdjustReq>(Method::kPost, "/api/inventory/adjust",
                                  [core, find](api::Call&, wire::AdjustReq& req) {
                                    return handle_adjust_inventory(*core, *find, req);
                                  });
  router.on(Method::kGet, "/api/inventory/movements",
            [core](api::Call&) { return handle_list_inventory_movements(*core); });

  router.on(Method::kGet, "/api/stores", [core](api::Call&) { return handle_list_stores(*core); });
  router.on_body<wire::StoreReq>(
      Method::kPost, "/api/stores",
      [core](api::Call&, wire::StoreReq& req) { return handle_create_store(*core, req); });
  router.on_body<wire::CurrentStoreReq>(Method::kPut, "/api/stores/current",
                                        [core](api::Call&, wire::CurrentStoreReq& req) {
                                          return handle_set_current_store(*core, req);
                                        });
  router.on_body<wire::TransferReq>(Method::kPost, "/api/transfers",
                                    [core, find](api::Call&, wire::TransferReq& req) {
                                      return handle_create_transfer(*core, *find, req);
                                    });

  router.on(Method::kGet, "/api/ext/keys",
            [core](api::Call&) { return handle_list_api_keys(*core); });
  router.on_body<wire::CreateApiKeyReq>(
      Method::kPost, "/api/ext/keys",
      [core](api::Call&, wire::CreateApiKeyReq& req) { return handle_create_api_key(*core, req); });
  // The id goes on as the path's text, so a malformed one is not refused here; it simply reaches
  // the revocation as an id.
  router.on(Method::kDelete, "/api/ext/keys/:id",
            [core](api::Call& c) { return handle_revoke_api_key(*core, c.id); });

  // The handler dereferences `c.api_key` unchecked, so a call must already carry its authenticated
  // key when it gets here. The scope check is left to the handler, as for the movement route
  // below.
  router.on_query<json::ExtStockQuery>(
      Method::kGet, "/api/ext/stock", [core, find, walk](api::Call& c, json::ExtStockQuery& q) {
        return handle_get_ext_stock(*core, *find, *walk, *c.api_key, q);
      });
  router.on_body<wire::ExtMovementReq>(Method::kPost, "/api/ext/movement",
                                       [core, find, walk](api::Call& c, wire::ExtMovementReq& req) {
                                         return handle_create_ext_movement(*core, *find, *walk,
                                                                           *c.api_key, req);
                                       });
}

}  // namespace zelmor::inventory
