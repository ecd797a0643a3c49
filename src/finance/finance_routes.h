// Attaches the money ledger's handlers to the route table.
#pragma once

#include <memory>

#include "api/api_router.h"
#include "api/core_state.h"
#include "finance/movements.h"

namespace zelmor::finance {

// Every finance route: accounts, categories, movements, transfers, the movement list and the
// summary. `open_shift` gives the movements the id of the shift open when they are written.
void register_finance_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                             OpenShiftId open_shift);

}  // namespace zelmor::finance
