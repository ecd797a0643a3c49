// A file only this user can reach: written into a fresh folder of mode 0700, so that no other
// local user can replace or change it between its writing and its use.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelmor::platform {

// Makes a new folder "zelmor-update-XXXXXX" (mode 0700) under `parent`, creates `name` in it
// exclusively (O_EXCL | O_NOFOLLOW: never an existing file or a link) with mode 0700, and
// writes `bytes` to it. Returns the file's path; the system's text for the error otherwise,
// after removing what it had made. `name` must be a plain file name (no "/").
std::expected<std::filesystem::path, std::string> write_private_executable(
    const std::filesystem::path& parent, std::string_view name, std::string_view bytes);

}  // namespace zelmor::platform
