// Attaches the catalogue's handlers to the route table.
#pragma once

#include <memory>

#include "api/api_router.h"
#include "api/core_state.h"
#include "catalog/product_cache.h"

namespace zelmor::catalog {

// Every catalogue route (products, components, assembly, suggested cost, detail, categories,
// templates); each handler keeps its own references to what it uses.
void register_catalog_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                             std::shared_ptr<ProductCache> cache);

}  // namespace zelmor::catalog
