// Attaches the stock routes' handlers to the route table.
#pragma once

#include <memory>

#include "api/api_router.h"
#include "api/core_state.h"
#include "inventory/stock_item.h"

namespace zelmor::inventory {

// The stock adjustment and the movement list; `find_item` looks items up in the catalogue.
void register_inventory_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                               FindStockItem find_item);

}  // namespace zelmor::inventory
