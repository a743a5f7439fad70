#pragma once
// An exclusive advisory lock on one folder, so that a check of the folder's
// files and the change it allows are one step against every other process
// that takes the same lock: another profile's host managing the same
// library home has its own state lock, but meets this one. The lock is the
// folder's own (flock on a descriptor of the folder): nothing is written to
// hold it, and it ends with the object or the process, however that ends.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "zevaved_platform/root.h"

namespace zevaved_platform {

class FolderLock {
 public:
  // Takes the lock on `folder`, a folder itself (a final link is not
  // followed), waiting up to `wait` while another holds it: none when the
  // wait ran out. A failure to open or lock the folder is an Io error of
  // the operation "lock" (ENOENT when it went). Once taken, the path still
  // names the locked folder: one renamed or replaced meanwhile is locked
  // again at the path.
  static Result<std::optional<FolderLock>> take(const std::filesystem::path& folder,
                                                std::chrono::milliseconds wait);

  // Who holds the lock on `folder`, as the system lists its locks: the
  // process and the name of its program (its executable's file name, else
  // its command name); none when that cannot be told (no lock listed, or a
  // list this process may not read).
  struct Holder {
    int pid = 0;
    std::string program;
  };
  static std::optional<Holder> holder(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zevaved_platform
