// The catalogue's rows of the route table, each a thin wrapper that calls its handler.
#include "catalog/catalog_routes.h"

#include <utility>

#include "catalog/categories.h"
#include "catalog/components.h"
#include "catalog/product_detail.h"
#include "catalog/products.h"
#include "catalog/templates.h"
#include "wire/catalog_records.h"

namespace zelmor::catalog {

using http::Method;

// Binds each method and path to a handler call on the router. The lambdas copy the shared pointers
// they need, which keeps the state and the cache alive as long as the lambdas are. They pass on
// the path id, the body or the user's role and return the handler's reply unchanged. A wrapper
// captures the cache only where its handler takes it.
void register_catalog_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                             std::shared_ptr<ProductCache> cache) {
  // The kept list goes out from the I/O thread; only a list to write takes a worker.
  router.on_memory_first(
      Method::kGet, "/api/products",
      [core, cache](api::Call& c) { return kept_product_list(*core, *cache, c.user->role); },
      [core, cache](api::Call& c) { return handle_list_products(*core, *cache, c.user->role); });
  router.on_body<wire::ProductReq>(Method::kPost, "/api/products",
                                   [core, cache](api::Call&, wire::ProductReq& req) {
                                     return handle_create_product(*core, *cache, req);
                                   });
  router.on_body<wire::ProductReq>(Method::kPut, "/api/products/:id",
                                   [core, cache](api::Call& c, wire::ProductReq& req) {
                                     return handle_update_product(*core, *cache, c.id, req);
                                   });
  router.on_body<wire::DiscontinueReq>(Method::kPost, "/api/products/:id/discontinue",
                                       [core, cache](api::Call& c, wire::DiscontinueReq& req) {
                                         return handle_discontinue_product(*core, *cache, c.id,
                                                                           req);
                                       });

  router.on(Method::kGet, "/api/products/:id/components",
            [core](api::Call& c) { return handle_list_components(*core, c.id); });
  // The body replaces the whole bill of components. The cache is needed because the write
  // refreshes the cached item, and a refusal names the repeated component from it.
  router.on_body<wire::ComponentReqList>(Method::kPut, "/api/products/:id/components",
                                         [core, cache](api::Call& c, wire::ComponentReqList& body) {
                                           return handle_set_components(*core, *cache, c.id, body);
                                         });
  // One route serves both directions: `disassemble` in the body turns packing into unpacking.
  router.on_body<wire::AssembleReq>(Method::kPost, "/api/products/:id/assemble",
                                    [core, cache](api::Call& c, wire::AssembleReq& req) {
                                      return handle_assemble(*core, *cache, c.id, req);
                                    });
  // A computed answer that stores nothing: quantities come from the database and costs from the
  // cache, so 2500 thousandths at cost 400 add 1000.
  router.on(Method::kGet, "/api/products/:id/suggested-cost",
            [core, cache](api::Call& c) { return handle_suggested_cost(*core, *cache, c.id); });
  router.on(Method::kGet, "/api/products/:id/detail",
            [core, cache](api::Call& c) { return handle_product_detail(*core, *cache, c.id); });

  // Takes the cache as well, since categories that items use are listed even without a table row.
  router.on(Method::kGet, "/api/categories",
            [core, cache](api::Call&) { return handle_list_categories(*core, *cache); });
  router.on_body<wire::CategoryReq>(
      Method::kPost, "/api/categories",
      [core](api::Call&, wire::CategoryReq& req) { return handle_create_category(*core, req); });
  // Deleting leaves the items alone, so a name that a cached item still carries can go on
  // appearing in the list.
  router.on(Method::kDelete, "/api/categories/:id",
            [core](api::Call& c) { return handle_delete_category(*core, c.id); });

  // The pointers are moved here, so this call has to stay last: a route added after it would
  // capture empty ones.
  register_template_routes(router, std::move(core), std::move(cache));
}

}  // namespace zelmor::catalog
