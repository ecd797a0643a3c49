// Assembly of the served API.
#include "programs/api_service.h"

#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "base/env.h"
#include "platform/private_data.h"

namespace zelmor::app {

namespace {

// Used when POS_SYNC_EVERY_MS is unset or rejected by env_ms; an explicit 0 is accepted there and
// is not replaced by this.
constexpr std::chrono::milliseconds kSyncEvery{30'000};

// A span in milliseconds from the environment; `otherwise` when unset or not a number >= 0.
std::chrono::milliseconds env_ms(const char* name, std::chrono::milliseconds otherwise) {
  const std::optional<std::string> text = base::env_var(name);
  if (!text) return otherwise;
  int64_t ms = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, ms);
  // from_chars stops at the first character that is not part of the number, so "250ms" leaves `at`
  // short of `end` and is refused whole; empty text and overflow set `ec`.
  if (ec != std::errc() || at != end || ms < 0) return otherwise;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::expected<ApiService, api::StartupFailure> start_api(api::StartupSettings settings,
                                                         const api::ServiceOptions& options,
                                                         std::ostream& out) {
  // Before SQLite makes the file: its journals take the database file's mode.
  if (auto made = platform::make_database_private(settings.db_path); !made) {
    std::cerr << "aviso: no se pudo dejar la base de datos solo para este usuario: "
              << made.error() << std::endl;
  }
  // Moves the settings away, so whatever needs db_path has to come before this.
  auto state = init_state(std::move(settings), out);
  if (!state) return std::unexpected(std::move(state.error()));
  api::ApiRouter router = build_router(**state);
  (*state)->sync_runner->set_call_gap(env_ms("POS_SYNC_RUN_GAP_MS", sync::kCallGap));
  (*state)->sync_runner->set_run_budget(env_ms("POS_SYNC_RUN_BUDGET_MS", sync::kRunBudget));
  // The gap and budget are set first, so that no timer run starts without them.
  if (const auto every = env_ms("POS_SYNC_EVERY_MS", kSyncEvery); every.count() > 0) {
    (*state)->sync_runner->start_timer(every);
  }
  // The router was built while `state` still held its pointer; moving it here is fine, as
  // build_service takes only the router and options.
  return ApiService{.state = std::move(*state), .service = api::build_service(router, options)};
}

}  // namespace zelmor::app
