// Assembly of the served API.
#include "programs/api_service.h"

#include <iostream>
#include <utility>

#include "platform/private_data.h"

namespace zelmor::app {

std::expected<ApiService, api::StartupFailure> start_api(api::StartupSettings settings,
                                                         const api::ServiceOptions& options,
                                                         std::ostream& out) {
  // Before SQLite makes the file: its journals take the database file's mode.
  if (auto made = platform::make_database_private(settings.db_path); !made) {
    std::cerr << "aviso: no se pudo dejar la base de datos solo para este usuario: "
              << made.error() << std::endl;
  }
  auto state = init_state(std::move(settings), out);
  if (!state) return std::unexpected(std::move(state.error()));
  api::ApiRouter router = build_router(**state);
  return ApiService{.state = std::move(*state), .service = api::build_service(router, options)};
}

}  // namespace zelmor::app
