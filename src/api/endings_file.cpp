#include "api/endings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "api/credentials.h"
#include "base/env.h"

namespace zelmor::api {
namespace {

namespace fs = std::filesystem;

constexpr size_t kKeyLength = 64;  // the hex SHA-256 digest api::session_key gives

bool is_key(std::string_view line) {
  if (line.size() != kKeyLength) return false;
  for (char c : line) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The folder, made 0700 when missing. One that exists must be a folder (not a link) of this
// user with no access for anybody else: under the shared temporary folder another user could
// have made it first, to read or plant the file.
bool own_folder(const fs::path& dir, bool make) {
  if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0) return make && ::chmod(dir.c_str(), 0700) == 0;
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The folder's entry changes (a rename, an unlink) reach the disk.
bool sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

std::optional<fs::path> endings_file_for(std::string_view db_file) {
  if (db_file.empty()) return std::nullopt;
  fs::path dir;
  if (auto runtime = base::env_text("XDG_RUNTIME_DIR");
      runtime && fs::path(*runtime).is_absolute()) {
    dir = fs::path(*runtime) / "zelmor-pos";
  } else {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty()) tmp = "/tmp";
    dir = tmp / ("zelmor-pos-" + std::to_string(::geteuid()));
  }
  return dir / ("ended-sessions-" + hex_encode(sha256_digest(db_file)));
}

std::vector<std::string> EndingsFile::read() const {
  std::vector<std::string> keys;
  if (!path_ || !own_folder(path_->parent_path(), false)) return keys;
  const int fd = ::open(path_->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return keys;
  std::string bytes;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // A line cut short by a stop during the write is no key, and is skipped like any other.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (is_key(line)) keys.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return keys;
}

bool EndingsFile::store(const std::vector<std::string>& keys) const {
  if (!path_) return true;
  const fs::path dir = path_->parent_path();
  if (keys.empty()) {
    if (::unlink(path_->c_str()) != 0) return errno == ENOENT;
    return sync_folder(dir);
  }
  if (!own_folder(dir, true)) return false;
  std::string bytes;
  for (const std::string& k : keys) bytes.append(k).push_back('\n');
  const fs::path fresh = fs::path(*path_) += ".new";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // fchmod too: a file left by an earlier try keeps its mode through O_CREAT.
  bool done = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  done = ::close(fd) == 0 && done;
  if (done) done = ::rename(fresh.c_str(), path_->c_str()) == 0;
  if (!done) {
    ::unlink(fresh.c_str());
    return false;
  }
  return sync_folder(dir);
}

}  // namespace zelmor::api
