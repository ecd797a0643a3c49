// Attaches the cash shift and report handlers to the route table.
#pragma once

#include <memory>

#include "api/api_router.h"
#include "api/core_state.h"
#include "shifts/rotation_report.h"
#include "shifts/shift_state.h"

namespace zelmor::shifts {

// The shift routes (open, status, close), the day summary, the sales reports and the rotation
// report; `catalog` copies the cached catalogue for the rotation report.
void register_shift_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                           std::shared_ptr<ShiftState> shifts, CatalogSnapshot catalog);

}  // namespace zelmor::shifts
