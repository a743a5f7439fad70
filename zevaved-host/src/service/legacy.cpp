#include "zevaved_host/legacy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include "zevaved_host/io.h"

namespace zevaved_host::legacy {

namespace {

// The older application's locks, relative to the library home, in the order
// they are examined.
constexpr const char* kLockFiles[] = {
    "Library/Application Support/Ruroz/.identity-lock",
    "Library/Application Support/Ruroz/Personal Sync/engine.lock",
    "Library/Application Support/Virovur/.identity-lock",
    "Library/Application Support/Virovur/Personal Sync/engine.lock",
};

// True only when another process holds an exclusive lock on the file. A
// shared probe never disturbs the older application, and two probing hosts
// never block each other.
bool held_exclusively(const std::filesystem::path& path) {
  // O_NOFOLLOW: a link in the last component is not the application's lock.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return false;
  int rc;
  do rc = ::flock(fd.get(), LOCK_SH | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno == EWOULDBLOCK;
  ::flock(fd.get(), LOCK_UN);
  return false;
}

}  // namespace

std::expected<void, service::RpcError> refuse_if_running(const std::filesystem::path& library_home) {
  for (const char* relative : kLockFiles) {
    if (held_exclusively(library_home / relative)) {
      service::RpcError refusal(service::code::LEGACY_APP_RUNNING, std::string(LEGACY_APP_RUNNING_TEXT));
      refusal.retryable = true;
      return std::unexpected(std::move(refusal));
    }
  }
  return {};
}

}  // namespace zevaved_host::legacy
