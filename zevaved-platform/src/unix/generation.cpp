// Inode generation numbers: the part of a node's witness that changes when a
// file system reuses an inode number. Kept apart from the other wrappers
// because <linux/fs.h> brings many macros of its own.
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstring>

#include "sys.h"

namespace zevaved_platform::sys {

std::optional<std::uint64_t> generation(int fd) {
  // File systems write an int here although the request is declared for a
  // long: read the first four bytes of a zeroed buffer wide enough for both.
  unsigned char buffer[sizeof(long) > 4 ? sizeof(long) : 4] = {};
  if (::ioctl(fd, FS_IOC_GETVERSION, buffer) != 0) return std::nullopt;
  std::uint32_t value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

void add_entry_generation(int dir, const char* name, Meta& meta) {
  meta.id.extra.reset();
  if (!meta.is_dir() && !meta.is_reg()) return;
  // Not the hooked openat: this read is optional and must not shift the
  // fault counts of the lookups around it.
  const int flags = kReadFlags | (meta.is_dir() ? O_DIRECTORY : 0);
  int raw;
  do raw = ::openat(dir, name, flags);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) return;
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != meta.id.device ||
      static_cast<unsigned __int128>(st.st_ino) != meta.id.inode)
    return;
  meta.id.extra = generation(fd.get());
}

}  // namespace zevaved_platform::sys
