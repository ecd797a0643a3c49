// Attaches the stock routes' handlers to the route table.
#pragma once

#include <memory>

#include "api/api_router.h"
#include "api/core_state.h"
#include "inventory/stock_item.h"

namespace zelmor::inventory {

// The stock adjustment and the movement list, the stores and the current store, transfers,
// the external API keys and the outside programs' stock routes; `catalog` reaches the cached
// catalogue.
void register_inventory_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                               StockCatalog catalog);

}  // namespace zelmor::inventory
