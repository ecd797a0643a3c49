// The XDG base-directory rule for the data home: a relative XDG_DATA_HOME is invalid and
// ignored, as the rule says, so a stray "data" in the environment cannot move the database
// into whatever the working directory happens to be.
#include "platform/data_folder.h"

#include "base/env.h"

namespace zelmor::platform {

std::optional<std::filesystem::path> user_data_folder(const EnvLookup& env) {
  if (std::optional<std::string> xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    std::filesystem::path p(*xdg);
    if (p.is_absolute()) return p;
  }
  if (std::optional<std::string> home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_folder() {
  return user_data_folder([](const char* name) { return base::env_text(name); });
}

}  // namespace zelmor::platform
