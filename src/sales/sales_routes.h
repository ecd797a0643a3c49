// Attaches the sales handlers to the route table.
#pragma once

#include <memory>

#include "api/api_router.h"
#include "api/core_state.h"
#include "catalog/product_cache.h"
#include "sales/sale_recording.h"

namespace zelmor::sales {

// The sale, its note and its return; the promotion rules; the customers. Sales and returns
// read the product cache; a sale also takes the open shift's id.
void register_sales_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                           std::shared_ptr<catalog::ProductCache> products,
                           HoldOpenShift hold_open_shift);

}  // namespace zelmor::sales
