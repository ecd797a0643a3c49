// The user's per-application data folder of this platform: $XDG_DATA_HOME, or
// $HOME/.local/share when that is unset, empty or not an absolute path.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelmor::platform {

// Reads one environment variable: its value, or none when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The folder under which programs keep their data for this user; none when neither
// XDG_DATA_HOME (absolute) nor HOME (not empty) gives one. The folder may not exist yet.
std::optional<std::filesystem::path> user_data_folder(const EnvLookup& env);

// The same over the process environment.
std::optional<std::filesystem::path> user_data_folder();

}  // namespace zelmor::platform
