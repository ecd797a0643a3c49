// A folder mounted read-only over itself while a test runs, as ext4 remounts a disk after
// errors, and writable again when the guard ends. Needs root (read_only() is false without).
#pragma once

#include <sys/mount.h>

#include <string>

namespace zelmor::testing {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& dir) : dir_(dir) {
    bound_ = ::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (bound_) {
      read_only_ =
          ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
  }
  ~ReadOnlyFolder() { writable(); }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool read_only() const { return read_only_; }
  void writable() {
    if (bound_) ::umount2(dir_.c_str(), MNT_DETACH);
    bound_ = read_only_ = false;
  }

 private:
  std::string dir_;
  bool bound_ = false;
  bool read_only_ = false;
};

}  // namespace zelmor::testing
