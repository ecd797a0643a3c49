// flock on the database file itself.
#include "storage/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zelmor::storage {

std::expected<ProcessLock, ProcessLockError> ProcessLock::acquire(const std::string& db_file) {
  const std::string& lock_path = db_file;
  // Without O_CREAT a missing file is an error and is not created. O_CLOEXEC keeps an exec'd
  // program from inheriting the descriptor, and with it the lock.
  int fd = ::open(lock_path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(
        ProcessLockError{ProcessLockError::Kind::kSystem, lock_path, std::strerror(errno)});
  }
  int rc;
  // A signal may interrupt the call, which says nothing about the lock, so it is tried again.
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return std::unexpected(ProcessLockError{ProcessLockError::Kind::kHeld, lock_path, {}});
    }
    return std::unexpected(
        ProcessLockError{ProcessLockError::Kind::kSystem, lock_path, std::strerror(err)});
  }
  return ProcessLock(fd);
}

// The source is left with -1, so its destructor closes nothing.
ProcessLock::ProcessLock(ProcessLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProcessLock& ProcessLock::operator=(ProcessLock&& other) noexcept {
  if (this != &other) {
    // Lets go of the lock held so far before taking over the other's.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ProcessLock::~ProcessLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zelmor::storage
