// Assembly of the served API.
#include "programs/api_service.h"

#include <utility>

namespace zelmor::app {

std::expected<ApiService, api::StartupFailure> start_api(api::StartupSettings settings,
                                                         const api::ServiceOptions& options,
                                                         std::ostream& out) {
  auto state = init_state(std::move(settings), out);
  if (!state) return std::unexpected(std::move(state.error()));
  api::ApiRouter router = build_router(**state);
  return ApiService{.state = std::move(*state), .service = api::build_service(router, options)};
}

}  // namespace zelmor::app
