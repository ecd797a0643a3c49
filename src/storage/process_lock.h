// One process per database file: an exclusive lock on a companion file beside it, held for as
// long as the lock object lives.
//
// The lock is flock(2) on "<database file>-lock", not on the database file itself: SQLite
// locks the database with POSIX record locks, which the kernel drops for the whole process as
// soon as any descriptor of that file is closed, so a second descriptor of our own on it
// would put SQLite's locking at risk. flock locks belong to their open file description: a
// second open of the file, in this process or another, cannot take the lock while it is held,
// and the kernel lets the lock go when the process ends, however it ends.
#pragma once

#include <expected>
#include <string>

namespace zelmor::storage {

struct ProcessLockError {
  enum class Kind {
    kHeld,    // another process (or another open of this file) holds the lock
    kSystem,  // the lock file cannot be opened or locked
  };
  Kind kind = Kind::kSystem;
  std::string path;    // the lock file
  std::string detail;  // the system's error text (kSystem)
};

class ProcessLock {
 public:
  // Opens or creates (mode 0600) the lock file at `lock_path` and takes its exclusive lock
  // without waiting.
  static std::expected<ProcessLock, ProcessLockError> acquire(const std::string& lock_path);

  // The lock file beside the database file `db_file`.
  static std::string path_for(const std::string& db_file) { return db_file + "-lock"; }

  ProcessLock(ProcessLock&& other) noexcept;
  ProcessLock& operator=(ProcessLock&& other) noexcept;
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  // Lets the lock go (closing the file); the file itself stays.
  ~ProcessLock();

 private:
  explicit ProcessLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zelmor::storage
