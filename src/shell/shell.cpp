// The desktop program's derived values.
#include "shell/shell.h"

#include <cstdio>
#include <system_error>

namespace zelmor::shell {

std::string page_url(uint16_t port) {
  return "http://" + std::string(kListenAddress) + ":" + std::to_string(port) + "/";
}

std::string application_id(std::string_view db_path, std::string_view default_db_path,
                           uint16_t port) {
  if (db_path == default_db_path && port == kDefaultPort) return std::string(kAppId);
  // FNV-1a: the same path and port give the same id in every process and every build.
  uint64_t hash = 0xcbf29ce484222325ULL;
  auto mix = [&hash](std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 0x100000001b3ULL;
    }
  };
  mix(db_path);
  mix(std::string_view("\0", 1));
  mix(std::to_string(port));
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  // An element of an id may not start with a digit.
  return std::string(kAppId) + ".d" + hex;
}

// A link to the usual file must find the usual program, not start a second one beside it that
// then stops at the file's lock. weakly_canonical resolves the part of the path that exists, so
// a database still to be made keeps its name.
std::string database_identity(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path.lexically_normal().string();
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  if (error) return absolute.lexically_normal().string();
  return resolved.lexically_normal().string();
}

}  // namespace zelmor::shell
