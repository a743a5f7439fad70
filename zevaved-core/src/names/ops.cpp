// File helpers of the skill operations.
#include "zevaved_core/names/ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "paths.h"
#include "text.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/uuid.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/outside_file.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::manage::ops {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotRegularFile = "a special file (a pipe, socket or device), not a regular file";
constexpr std::string_view kLinkToNothing = "a link to nothing";
constexpr std::string_view kLinkToSpecial = "a link to a special file (a pipe, socket or device)";
constexpr std::string_view kLinkNotFollowed = "a link, which is not followed here";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Owns a descriptor for the length of one routine.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int close() {
    if (fd_ < 0) return 0;
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

namespace fault = zevaved_platform::fault;

// The platform layer's fault hooks reach these calls too, so that tests can
// fill the disk under a write; errno 0 injected means a write that accepts
// no byte.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (const int injected = fault::take(fault::Point::Write); injected >= 0) {
      errno = injected ? injected : EIO;
      return false;
    }
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool sync_fd(int fd) {
  if (const int injected = fault::take(fault::Point::Fsync); injected >= 0) {
    errno = injected;
    return false;
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Why an entry that is neither a file nor a folder is not read, from lstat's
// mode and, for a link, stat of its target: nothing is opened. None for a
// link to a file or a folder, which a reading of the folder does not follow.
std::optional<std::string> not_read(const fs::path& path, std::uint32_t mode) {
  if (!S_ISLNK(mode)) return std::string(kNotRegularFile);
  struct stat target;
  if (::stat(path.c_str(), &target) != 0)
    return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? std::string(kLinkToNothing) : errno_text(errno);
  if (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)) return std::nullopt;
  return std::string(kLinkToSpecial);
}

// The lock a writer holds on its temporary while it writes it; a cleaner
// holds it only for the moment of its check. A failure leaves the temporary
// looking like a killed writer's, which only a cleaner holding the folder's
// lock removes, and no writer that takes that lock is then writing.
void hold_temporary(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

}  // namespace

namespace {

// read_file's refusals, in its words.
std::expected<std::string, Error> read_file_result(
    std::expected<std::string, zevaved_platform::OutsideReadError> bytes, bool follow_link) {
  if (bytes) return std::move(*bytes);
  using Refusal = zevaved_platform::OutsideReadError::Kind;
  switch (bytes.error().kind) {
    case Refusal::Special: return std::unexpected(Error::internal(std::string(kNotRegularFile)));
    case Refusal::TooLarge: return std::unexpected(Error::internal(bytes.error().reason()));
    case Refusal::Missing:
    case Refusal::Unreadable: break;
  }
  // A final link refused says what it is, not the system's "too many levels".
  if (!follow_link && bytes.error().os_error == ELOOP) return std::unexpected(Error::internal(std::string(kLinkNotFollowed)));
  return std::unexpected(Error::internal(errno_text(bytes.error().os_error)));
}

zevaved_platform::FinalLink final_link(bool follow_link) {
  return follow_link ? zevaved_platform::FinalLink::Follow : zevaved_platform::FinalLink::Refuse;
}

}  // namespace

std::expected<std::string, Error> read_file(const fs::path& path, bool follow_link) {
  // The one read of a file by its path: without blocking, a regular file
  // only, never past the limit. A pipe put in a file's place would hold the
  // reader until some writer came, and a device such as /dev/zero would
  // never end.
  return read_file_result(zevaved_platform::read_outside_file(path, kReadFileLimit, final_link(follow_link)),
                          follow_link);
}

std::expected<std::string, Error> read_file_at(int folder_fd, const std::string& name, bool follow_link) {
  return read_file_result(
      zevaved_platform::read_outside_file_at(folder_fd, name, kReadFileLimit, final_link(follow_link)), follow_link);
}

void remove_abandoned_temporaries(int folder_fd) {
  const int listed = ::dup(folder_fd);
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (zevaved_platform::is_write_temporary(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const auto& name : names) {
    Fd file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) continue;
    struct stat opened, named;
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // Only a temporary this program marked as its own: a file of the user's
    // that bears such a name is a file of the folder, and stays.
    if (!zevaved_platform::is_marked_write_temporary(file.get())) continue;
    // A writer holds its temporary's lock until the rename: taken here, the
    // writer is gone. It is held through the removal, and the name must
    // still lead to the file checked.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
      continue;
    (void)::unlinkat(folder_fd, name.c_str(), 0);
  }
}

namespace {

// folder_files; with `stop_past_limit`, a walk whose files outgrow
// `keep_contents_up_to` stops there and sets `stopped`.
std::expected<std::vector<FolderFile>, Error> read_folder_files(const fs::path& folder, FolderRead mode,
                                                                std::optional<std::uint64_t> keep_contents_up_to,
                                                                bool stop_past_limit, bool& stopped) {
  namespace pf = zevaved_platform;
  auto root = pf::Root::open(folder);
  if (!root) return std::unexpected(Error::internal(root.error().text()));
  std::vector<FolderFile> files;
  bool keeping = keep_contents_up_to.has_value();
  std::uint64_t kept = 0;
  // Regular files only: links and special files are passed over, or only
  // named when marking.
  const auto relative = [](const pf::VisitedFolder& at, const pf::ListEntry& e) {
    std::string rel = zevaved_contracts::utf8_lossy(at.path(e.name));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return rel;
  };
  pf::EntryVisitor visitor([&](const pf::VisitedFolder& at, const pf::ListEntry& e) -> pf::Result<pf::Visit> {
    if (e.kind.is_directory()) {
      // A subfolder that cannot be listed would end the whole walk; it is
      // named with the reason instead, like a file that cannot be read.
      if (mode == FolderRead::MarkUnreadable && ::access((folder / at.path(e.name)).c_str(), R_OK | X_OK) != 0) {
        files.push_back({relative(at, e), 0, {}, false, errno_text(errno), {}});
        return pf::Visit::Skip;
      }
      return pf::Visit::Descend;
    }
    if (!e.kind.is_file()) {
      // Named with why, so that a view of the folder leaves nothing out.
      if (mode == FolderRead::MarkUnreadable)
        if (auto why = not_read(folder / at.path(e.name), e.mode))
          files.push_back({relative(at, e), 0, {}, false, *why, {}});
      return pf::Visit::Skip;
    }
    // Hashed as it is read, whatever its size: a local reading has no size
    // limit, and its memory never depends on the file's.
    const auto hashed = [&]() -> std::expected<FolderFile, pf::Error> {
      auto digest = ZV_TRY(at.hash_file(e.name, std::numeric_limits<std::uint64_t>::max()));
      return FolderFile{relative(at, e), digest.size, std::move(digest.sha256), digest.executable, {}, {}};
    };
    std::expected<FolderFile, pf::Error> file = [&]() -> std::expected<FolderFile, pf::Error> {
      if (!keeping) return hashed();
      // Kept only within what is left of the limit; a file past it (or one
      // that cannot be read whole) is hashed instead, and then nothing is
      // kept: the bytes already taken go again.
      auto content = at.read_file(e.name, *keep_contents_up_to - kept);
      if (!content && stop_past_limit && content.error().kind() == pf::Error::Kind::Unsupported) {
        stopped = true;
        return FolderFile{};
      }
      if (!content) {
        keeping = false;
        for (auto& earlier : files) earlier.content.reset();
        return hashed();
      }
      const std::uint64_t size = content->bytes.size();
      kept += size;
      return FolderFile{relative(at, e), size, zevaved_contracts::sha256_hex(content->bytes), content->executable,
                        {}, std::move(content->bytes)};
    }();
    if (stopped) return pf::Visit::Stop;
    if (!file && mode == FolderRead::Strict) return std::unexpected(std::move(file.error()));
    if (!file) {
      files.push_back({relative(at, e), 0, {}, false, file.error().text(), {}});
      return pf::Visit::Skip;
    }
    files.push_back(std::move(*file));
    return pf::Visit::Skip;
  });
  if (auto walked = root->visit("", visitor); !walked) return std::unexpected(Error::internal(walked.error().text()));
  std::sort(files.begin(), files.end(),
            [](const FolderFile& a, const FolderFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace

std::expected<std::vector<FolderFile>, Error> folder_files(const fs::path& folder, FolderRead mode,
                                                           std::optional<std::uint64_t> keep_contents_up_to) {
  bool stopped = false;
  return read_folder_files(folder, mode, keep_contents_up_to, false, stopped);
}

std::expected<std::optional<std::vector<FolderFile>>, Error> folder_contents_within(const fs::path& folder,
                                                                                    std::uint64_t limit) {
  bool stopped = false;
  auto files = ZV_TRY(read_folder_files(folder, FolderRead::Strict, limit, true, stopped));
  if (stopped) return std::nullopt;
  return files;
}

std::expected<void, WriteFailure> write_atomic_at(int folder_fd, const fs::path& folder, const std::string& name,
                                                  std::string_view bytes, std::string_view kill_point,
                                                  const BeforeReplace& before_replace) {
  const Fill whole = [bytes](const std::function<bool(std::string_view)>& put) { return put(bytes); };
  return write_atomic_at(folder_fd, folder, name, whole, kill_point, before_replace);
}

std::expected<void, WriteFailure> write_atomic_at(int folder_fd, const fs::path& folder, const std::string& name,
                                                  const Fill& fill, std::string_view kill_point,
                                                  const BeforeReplace& before_replace) {
  const fs::path path = folder / name;
  auto failed = [&](WriteStep step, const fs::path& where, int err) {
    return std::unexpected(
        WriteFailure{step, where, errno_text(err), err, Error::system_call(path.native() + ": " + errno_text(err), err)});
  };
  // Without the system's random source there is no safe temporary name.
  const auto uuid = random_uuid();
  if (!uuid)
    return std::unexpected(WriteFailure{WriteStep::WriteTemporary, folder, uuid.error().message(), 0, uuid.error()});
  const std::string temp_name = std::string(zevaved_platform::kWriteTemporaryPrefix) + *uuid +
                                std::string(zevaved_platform::kWriteTemporarySuffix);
  const fs::path temp = folder / temp_name;

  // Exclusive: a name that exists already (planted, or another writer's) is
  // never opened, written through or truncated.
  Fd fd(::openat(folder_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) return failed(WriteStep::WriteTemporary, temp, errno);
  // Held until the temporary is renamed or removed: it tells a cleaner that
  // this temporary has a writer, and ends with the writer however it ends.
  // The mark, which lasts, tells that the file is this program's temporary
  // and no file of the user's. Where the file system keeps no mark, a killed
  // writer's temporary stays as a file of the folder: nothing is lost.
  hold_temporary(fd.get());
  (void)zevaved_platform::mark_write_temporary(fd.get());
  auto remove_temp = [&] {
    fd.close();
    ::unlinkat(folder_fd, temp_name.c_str(), 0);
  };
  auto fail_and_remove = [&](WriteStep step, int err) {
    remove_temp();
    return failed(step, step == WriteStep::Replace ? path : temp, err);
  };
  const bool filled = fill([&](std::string_view piece) { return write_all(fd.get(), piece); });
  if (!filled || !sync_fd(fd.get())) return fail_and_remove(WriteStep::WriteTemporary, errno);
  struct stat st;
  if (::fstatat(folder_fd, name.c_str(), &st, 0) == 0) {
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail_and_remove(WriteStep::WriteTemporary, errno);
  }
  if (!kill_point.empty()) zevaved_platform::fault::crash_point(kill_point);
  if (before_replace) {
    if (auto refused = before_replace()) {
      remove_temp();
      return std::unexpected(WriteFailure{WriteStep::Replace, path, refused->message(), 0, std::move(*refused)});
    }
  }
  if (::renameat(folder_fd, temp_name.c_str(), folder_fd, name.c_str()) != 0)
    return fail_and_remove(WriteStep::Replace, errno);
  // The new file is in place and was flushed before the rename, so a failed
  // close loses nothing. The folder is flushed so that the rename lasts.
  fd.close();
  if (!sync_fd(folder_fd)) return failed(WriteStep::Replace, path, errno);
  return {};
}

std::expected<void, WriteFailure> write_atomic_steps(const fs::path& path, std::string_view bytes,
                                                    std::string_view kill_point) {
  const auto parent = paths::parent(path);
  const auto name = paths::file_name(path);
  if (!parent || !name)
    return std::unexpected(
        WriteFailure{WriteStep::NoParent, path, {}, 0, Error::invalid_input("no parent folder")});
  if (!parent->empty()) {
    std::error_code ec;
    fs::create_directories(*parent, ec);
    if (ec)
      return std::unexpected(
          WriteFailure{WriteStep::CreateFolder, *parent, ec.message(), ec.value(), Error::system_call(ec.message(), ec.value())});
  }
  // Opened once: every later step is taken in this folder, even should it
  // move meanwhile.
  Fd folder(::open(parent->empty() ? "." : parent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid())
    return std::unexpected(WriteFailure{WriteStep::WriteTemporary, *parent, errno_text(errno), errno,
                                        Error::system_call(path.native() + ": " + errno_text(errno), errno)});
  return write_atomic_at(folder.get(), *parent, *name, bytes, kill_point, {});
}

std::expected<void, Error> write_atomic(const fs::path& path, std::string_view bytes) {
  auto written = write_atomic_steps(path, bytes, {});
  if (!written) return std::unexpected(std::move(written.error().error));
  return {};
}

fs::path resolve_path(const fs::path& path) {
  std::vector<std::string> missing;  // the innermost name first
  fs::path current = path;
  while (true) {
    if (auto real = paths::real_path(current)) {
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) *real /= *it;
      return *real;
    }
    const auto name = paths::file_name(current);
    const auto up = paths::parent(current);
    if (!name || !up) return path;
    missing.push_back(*name);
    current = *up;
  }
}

bool is_link(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::int64_t now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace zevaved_core::manage::ops
