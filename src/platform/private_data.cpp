// chmod after the fact rather than a process umask: a umask would reach the installer this
// program starts, and what it installs must stay readable to every user.
#include "platform/private_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zelmor::platform {

namespace {

std::string failure(const std::string& file, int err) { return file + ": " + std::strerror(err); }

// 0 when `file` is absent or now has exactly `mode`; else the error.
int narrow(const std::string& file, mode_t mode) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if ((st.st_mode & 07777) == mode) return 0;
  return ::chmod(file.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(failure(folder.string(), ec.value()));
  if (int err = narrow(folder.string(), 0700)) return std::unexpected(failure(folder, err));
  return {};
}

std::expected<void, std::string> make_database_private(std::string_view path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return {};
  const std::string db(path);
  int fd = ::open(db.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failure(db, errno));
  ::close(fd);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::string file = db + suffix;
    if (int err = narrow(file, 0600)) return std::unexpected(failure(file, err));
  }
  return {};
}

}  // namespace zelmor::platform
