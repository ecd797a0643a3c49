// The catalogue's rows of the route table, each a thin wrapper: call, answer JSON.
#include "catalog/catalog_routes.h"

#include <string>
#include <utility>

#include "catalog/categories.h"
#include "catalog/components.h"
#include "catalog/product_detail.h"
#include "catalog/products.h"
#include "catalog/templates.h"
#include "wire/catalog_records.h"

namespace zelmor::catalog {

namespace {

using http::Method;

api::Reply answer(api::ApiResult<std::string> body) {
  if (!body) return std::unexpected(std::move(body.error()));
  return api::json_reply(std::move(*body));
}

}  // namespace

void register_catalog_routes(api::ApiRouter& router, std::shared_ptr<api::AppState> state) {
  router.on(Method::kGet, "/api/products", [state](api::Call& c) -> api::Reply {
    return api::json_reply(handle_list_products(*state, c.user->role));
  });
  router.on_body<wire::ProductReq>(Method::kPost, "/api/products",
                                   [state](api::Call&, wire::ProductReq& req) {
                                     return answer(handle_create_product(*state, req));
                                   });
  router.on_body<wire::ProductReq>(Method::kPut, "/api/products/:id",
                                   [state](api::Call& c, wire::ProductReq& req) {
                                     return answer(handle_update_product(*state, c.id, req));
                                   });
  router.on_body<wire::DiscontinueReq>(
      Method::kPost, "/api/products/:id/discontinue",
      [state](api::Call& c, wire::DiscontinueReq& req) {
        return answer(handle_discontinue_product(*state, c.id, req));
      });

  router.on(Method::kGet, "/api/products/:id/components",
            [state](api::Call& c) { return answer(handle_list_components(*state, c.id)); });
  router.on_body<wire::ComponentReqList>(Method::kPut, "/api/products/:id/components",
                                         [state](api::Call& c, wire::ComponentReqList& body) {
                                           return answer(handle_set_components(*state, c.id, body));
                                         });
  router.on_body<wire::AssembleReq>(Method::kPost, "/api/products/:id/assemble",
                                    [state](api::Call& c, wire::AssembleReq& req) {
                                      return answer(handle_assemble(*state, c.id, req));
                                    });
  router.on(Method::kGet, "/api/products/:id/suggested-cost",
            [state](api::Call& c) { return answer(handle_suggested_cost(*state, c.id)); });
  router.on(Method::kGet, "/api/products/:id/detail",
            [state](api::Call& c) { return answer(handle_product_detail(*state, c.id)); });

  router.on(Method::kGet, "/api/categories", [state](api::Call&) -> api::Reply {
    return api::json_reply(handle_list_categories(*state));
  });
  router.on_body<wire::CategoryReq>(Method::kPost, "/api/categories",
                                    [state](api::Call&, wire::CategoryReq& req) {
                                      return answer(handle_create_category(*state, req));
                                    });
  router.on(Method::kDelete, "/api/categories/:id",
            [state](api::Call& c) { return answer(handle_delete_category(*state, c.id)); });

  register_template_routes(router, state);
}

}  // namespace zelmor::catalog
