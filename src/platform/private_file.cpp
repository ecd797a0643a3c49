// mkdtemp makes the folder with mode 0700 and a name nobody could have taken before; the file
// inside it is then safe from other users whatever `parent` (often the shared /tmp) allows.
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zelmor::platform {

namespace {

std::string errno_text(int err) { return std::string(std::strerror(err)); }

// 0 once every byte is written, else the error.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

std::expected<std::filesystem::path, std::string> write_private_executable(
    const std::filesystem::path& parent, std::string_view name, std::string_view bytes) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return std::unexpected(errno_text(EINVAL));
  }
  std::string folder = (parent / "zelmor-update-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return std::unexpected(errno_text(errno));
  // mkdtemp's 0700 is narrowed by the umask; the folder must stay usable to its owner.
  if (::chmod(folder.c_str(), 0700) != 0) {
    int err = errno;
    ::rmdir(folder.c_str());
    return std::unexpected(errno_text(err));
  }
  const std::filesystem::path file = std::filesystem::path(folder) / std::string(name);

  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    // The umask could have taken the execute bit away.
    if (::fchmod(fd, 0700) != 0) err = errno;
    if (err == 0) err = write_all(fd, bytes);
    // A failed close can be a failed write (NFS, quota): the file is not trusted then.
    if (::close(fd) != 0 && err == 0) err = errno;
  }
  if (err != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return std::unexpected(errno_text(err));
  }
  return file;
}

}  // namespace zelmor::platform
