// Attaches the catalogue handlers (products, components and packages, product detail,
// categories) to their rows of the route table.
#pragma once

#include <memory>

#include "api/api_router.h"
#include "api/app_state.h"

namespace zelmor::catalog {

// Each handler keeps its own reference to `state`. The route table's access levels run
// before them: role first, then the path, then the body.
void register_catalog_routes(api::ApiRouter& router, std::shared_ptr<api::AppState> state);

}  // namespace zelmor::catalog
