// One process per database file, whatever name it is opened by: an exclusive flock(2) on the
// database file itself, held for as long as the lock object lives. A lock on a companion file
// named after the path would let a second process in through a hard link or another path to
// the same file; a lock on the file is a lock on its identity (device and inode).
//
// flock locks belong to their open file description and live apart from the POSIX record
// locks SQLite takes on the same file: neither kind touches the other, and a second open of
// the file, in this process or another, cannot take the lock while it is held. The kernel
// lets it go when the process ends, however it ends. One care: closing any descriptor of the
// file drops this process's record locks on it, so the lock object must be let go only after
// the connection has closed (or while it holds no lock, between transactions).
#pragma once

#include <expected>
#include <string>

namespace zelmor::storage {

struct ProcessLockError {
  enum class Kind {
    kHeld,    // another process (or another open of this file) holds the lock
    kSystem,  // the file cannot be opened or locked
  };
  Kind kind = Kind::kSystem;
  std::string path;    // the database file
  std::string detail;  // the system's error text (kSystem)
};

class ProcessLock {
 public:
  // Opens the existing database file `db_file` and takes its exclusive lock without waiting.
  static std::expected<ProcessLock, ProcessLockError> acquire(const std::string& db_file);

  ProcessLock(ProcessLock&& other) noexcept;
  ProcessLock& operator=(ProcessLock&& other) noexcept;
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  // Lets the lock go (closing the descriptor).
  ~ProcessLock();

 private:
  explicit ProcessLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zelmor::storage
