#pragma once
// The host lease: an exclusive flock on "host.lock" in the profile's state
// folder, held for the whole life of the host. Whoever holds it is the
// profile's host. The lock file is never written, truncated or deleted.
#include <expected>
#include <filesystem>
#include <optional>

#include "zevaved_host/io.h"

namespace zevaved_host {

class HostLease {
 public:
  static constexpr const char* FILE_NAME = "host.lock";

  // The lease; none when another process holds it; or the failure. Creates
  // the state folder (0700) when it is missing.
  static std::expected<std::optional<HostLease>, IoError> try_acquire(const std::filesystem::path& state_dir);

  // Whether the lease still guards the profile's lock file: false once the
  // file (or the state folder) was removed or replaced. A transient failure to
  // check counts as current, so a host does not stop on it.
  bool is_current() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  HostLease(std::filesystem::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  Fd fd_;
};

}  // namespace zevaved_host
