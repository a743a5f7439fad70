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

  // The locked folder's descriptor, for changes made relative to it: they
  // land in the folder the lock guards, never in one made again at its path.
  int fd() const { return fd_; }
  // Whether the path the lock was taken at still names the locked folder. A
  // writer that does not take the lock (a plain `mv`, a file manager) may
  // move the folder away while it is held; a write checks this right before
  // it replaces a file, and is refused when the folder went.
  Result<bool> still_at_path() const;

 private:
  FolderLock(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}
  int fd_ = -1;
  std::filesystem::path folder_;
};

}  // namespace zevaved_platform
