// The program's data kept to its owner: the database holds PIN hashes and live session
// tokens, so its folder is 0700 and the database with its side files 0600.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelmor::platform {

// Creates `folder` with any missing parents and narrows it to mode 0700, also when it
// already existed. The system's text for the error otherwise.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// Creates the database file `path` empty with mode 0600 when it is absent, and narrows it and
// each of its side files that exists ("-journal", "-wal", "-shm") to 0600; the journals SQLite
// makes later take the database file's mode. Nothing for an in-memory or temporary database
// (an empty path, ":memory:") or a "file:" address, which SQLite resolves itself. The
// system's text for the first error otherwise ("<file>: <reason>").
std::expected<void, std::string> make_database_private(std::string_view path);

}  // namespace zelmor::platform
