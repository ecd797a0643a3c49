// The session endings that no row holds yet (api/session_table.h), kept in a small file outside
// the data folder, so that a stop while that folder cannot be written, or a kill, does not
// bring the sessions back at the next start.
//
// The file lives under $XDG_RUNTIME_DIR (when set to an absolute path), otherwise under the
// system's temporary folder in a folder named for the user id; the folder is the user's alone
// (0700) and the file too (0600). It is named for the SHA-256 digest of the database's absolute
// path, so two databases never share one. It holds the session keys (token digests, as the
// session rows do), one a line; never a token.
//
//   EndingsFile f(endings_file_for(db.file_path()));
//   std::vector<std::string> held = f.read();
//   if (!f.store(keys)) ...;                 // written and synced, or false
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::api {

// Where the endings of the database at `db_file` are kept; none for an in-memory or
// temporary database (an empty path), whose sessions no start brings back.
std::optional<std::filesystem::path> endings_file_for(std::string_view db_file);

class EndingsFile {
 public:
  EndingsFile() = default;  // no place: keeps nothing, and storing always works
  explicit EndingsFile(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

  const std::optional<std::filesystem::path>& path() const { return path_; }

  // The keys the file holds, in file order; none when it is missing or cannot be read, or its
  // folder is not the user's alone. A line that is not a session key is skipped.
  std::vector<std::string> read() const;

  // Replaces what the file holds with `keys` (written to a new file, synced, renamed over the
  // old one, the folder synced); no keys remove the file. False when any step failed: the
  // file then holds what it held before, or the new keys.
  bool store(const std::vector<std::string>& keys) const;

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace zelmor::api
