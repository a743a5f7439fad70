// Operations on one recorded skill's folder that install nothing: rebinding
// it to its current content, setting a file's executable flag, reading its
// current bundle, and exporting that bundle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "library_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/library/library.h"

namespace zevaved_core::library {

namespace {

using zevaved_platform::Root;

constexpr std::string_view kUnknownSkill = "unknown skill ";
constexpr std::string_view kRootReplaced = " was replaced; rebind the root first (`roots rebind`)";
constexpr std::string_view kIsNotIn = " is not in ";
constexpr std::string_view kNoRecordedSkills = " has no recorded skills";
constexpr std::string_view kNoLocalIdentity = " has no local identity; `library adopt` it first";
constexpr std::string_view kNotTheRecordedFolder = " is not the folder recorded; see `library scan`";
constexpr std::string_view kNotAFileOf = " is not a file of ";
using detail::kDisappeared;
constexpr std::string_view kCantSyncBefore = "Can't sync: ";
constexpr std::string_view kCantSyncAfter = " isn't supported. Remove it or move the skill.";
constexpr std::string_view kMustNotExist = " (must not exist yet): ";
constexpr std::string_view kParentMissing = ": its parent folder does not exist";
constexpr std::string_view kWriteZero = "a write accepted no bytes";
constexpr std::string_view kOn = "on";
constexpr std::string_view kOff = "off";

constexpr const char* kManifestFile = "manifest.json";
constexpr const char* kFilesFolder = "files";

std::string join(std::string_view folder, std::string_view path) {
  std::string rel(folder);
  rel += '/';
  rel += path;
  return rel;
}

// Closes on every path out of the file writer.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Creates `path` exclusively (0666 less the umask, so never executable),
// writes every byte and flushes it to stable storage.
std::expected<void, Error> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::string shown = zevaved_platform::display_path(path);
  // A NUL byte would silently cut the path short.
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(Error::invalid_input(shown + ": " + detail::system_text(EINVAL)));
  Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (file.fd < 0) return std::unexpected(Error::invalid_input(shown + ": " + detail::system_text(errno)));
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error::internal(shown + ": " + detail::system_text(errno)));
    if (n == 0) return std::unexpected(Error::internal(shown + ": " + std::string(kWriteZero)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  int flushed;
  do {
    flushed = ::fsync(file.fd);
  } while (flushed != 0 && errno == EINTR);
  if (flushed != 0) return std::unexpected(Error::internal(shown + ": " + detail::system_text(errno)));
  return {};
}

// mkdir with 0777 less the umask; the error number on failure.
std::expected<void, int> make_folder(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

}  // namespace zevaved_core::library

namespace zevaved_core {

using library::ExecutableChange;
using library::ReportState;
using library::SkillReport;

std::expected<SkillReport, Error> Engine::rebind_skill(std::string_view local_id) {
  using namespace library;
  ZV_TRY(install::require_no_open_operations(*this));
  std::string name, root_path, root_witness;
  {
    auto stmt = ZV_TRY(db_.prepare(
        "SELECT s.name, r.path, r.identity FROM skills s JOIN roots r USING (root_id) WHERE s.local_id = ?1"));
    ZV_TRY(stmt.bind(1, local_id));
    if (!ZV_TRY(stmt.step()))
      return std::unexpected(Error::invalid_input(std::string(kUnknownSkill) + std::string(local_id)));
    name = stmt.column_text(0);
    root_path = stmt.column_text(1);
    root_witness = stmt.column_text(2);
  }
  auto root = Root::open(root_path);
  if (!root) return std::unexpected(Error::review_stale(root_path + ": " + root.error().text()));
  if (!identity_matches(root->identity(), root_witness))
    return std::unexpected(Error::review_stale(root_path + std::string(kRootReplaced)));
  const auto live = ZV_TRY(root->child_identity(name));
  if (!live) return std::unexpected(Error::review_stale(name + std::string(kIsNotIn) + root_path));
  const auto scanned = ZV_TRY(root->scan(name));
  const auto flags = disk_executable_flags(scanned);
  const std::string hash = ZV_TRY(scanned_bundle(scanned, flags)).hash();
  const SkillWitness witness = file_records(*live, scanned, flags);

  auto txn = ZV_TRY(Transaction::begin(db_));
  ZV_TRY(db_.run("UPDATE skills SET identity = ?2, bundle_hash = ?3, updated_at = ?4 WHERE local_id = ?1", local_id,
                 witness.folder, hash, unix_seconds()));
  ZV_TRY(record_files(txn, local_id, witness.files));
  ZV_TRY(record_identity_event(txn, local_id, event::kSkillRebound, std::nullopt, witness.folder));
  ZV_TRY(txn.commit());

  SkillReport report;
  report.local_id = std::string(local_id);
  report.name = std::move(name);
  report.state = ReportState::Present;
  report.bundle_hash = hash;
  report.recorded_hash = hash;
  report.files = detail::file_reports(scanned, flags);
  return report;
}

std::expected<ExecutableChange, Error> Engine::set_executable(const std::filesystem::path& root_path,
                                                              std::string_view folder, std::string_view path,
                                                              bool executable) {
  using namespace library;
  ZV_TRY(install::require_no_open_operations(*this));
  auto root = ZV_TRY(detail::open_root_as_given(root_path));
  const auto root_id = ZV_TRY(check_root_binding(*this, root));
  if (!root_id)
    return std::unexpected(Error::invalid_input(zevaved_platform::display_path(root.path()) + std::string(kNoRecordedSkills)));
  const auto skills = ZV_TRY(recorded_skills(*this, *root_id));
  const auto skill = std::find_if(skills.begin(), skills.end(), [&](const auto& s) { return s.name == folder; });
  if (skill == skills.end())
    return std::unexpected(Error::invalid_input(std::string(folder) + std::string(kNoLocalIdentity)));
  const auto live = ZV_TRY(root.child_identity(folder));
  if (!live || !identity_matches(*live, skill->identity))
    return std::unexpected(Error::review_stale(std::string(folder) + std::string(kNotTheRecordedFolder)));

  const auto before_files = ZV_TRY(root.scan(folder));
  const std::string before = ZV_TRY(scanned_bundle(before_files, disk_executable_flags(before_files))).hash();
  if (std::none_of(before_files.begin(), before_files.end(), [&](const auto& f) { return f.path == path; }))
    return std::unexpected(Error::invalid_input(std::string(path) + std::string(kNotAFileOf) + std::string(folder)));

  ZV_TRY(root.set_executable(join(folder, path), executable));

  // The logical flag holds even where the file system cannot store the bit.
  const auto after_files = ZV_TRY(root.scan(folder));
  auto flags = disk_executable_flags(after_files);
  for (std::size_t i = 0; i < after_files.size(); ++i)
    if (after_files[i].path == path) flags[i] = {executable, ExecutableSource::Disk};
  const std::string after = ZV_TRY(scanned_bundle(after_files, flags)).hash();

  const auto folder_id = ZV_TRY(root.child_identity(folder));
  if (!folder_id) return std::unexpected(Error::review_stale(std::string(folder) + std::string(kDisappeared)));
  auto txn = ZV_TRY(Transaction::begin(db_));
  ZV_TRY(record_files(txn, skill->local_id, file_records(*folder_id, after_files, flags).files));
  ZV_TRY(record_identity_event(txn, skill->local_id, event::kExecutableSet, path, executable ? kOn : kOff));
  ZV_TRY(txn.commit());
  return ExecutableChange{before, after};
}

std::expected<zevaved_platform::BundleReport, Error> Engine::current_bundle_reporting(
    const std::filesystem::path& root_path, std::string_view folder) {
  using namespace library;
  ZV_TRY(detail::require_plain_folder(folder));
  auto root = ZV_TRY(detail::open_root_as_given(root_path));
  ZV_TRY(check_root_binding(*this, root));
  auto scan = root.scan_all(folder);
  if (!scan) {
    const auto* refusal = scan.error().admission_error();
    if (refusal && refusal->kind() == zevaved_contracts::AdmissionError::Kind::UnsupportedPath) {
      return std::unexpected(Error::invalid_input(
          std::string(kCantSyncBefore) + refusal->detail() + std::string(kCantSyncAfter), Reason::UnsupportedEntry));
    }
    return std::unexpected(Error::from_input(scan.error()));
  }
  auto bundle = ZV_TRY(scanned_bundle(scan->files, disk_executable_flags(scan->files)));
  return zevaved_platform::BundleReport{std::move(bundle), std::move(scan->ignored)};
}

std::expected<zevaved_contracts::Bundle, Error> Engine::export_(const std::filesystem::path& root_path,
                                                                std::string_view folder,
                                                                const std::filesystem::path& to) {
  using namespace library;
  auto bundle = ZV_TRY(current_bundle_reporting(root_path, folder)).bundle;
  if (auto made = make_folder(to); !made) {
    // ENOENT here is about the parent: the folder itself is meant to be new.
    if (made.error() == ENOENT)
      return std::unexpected(Error::invalid_input(zevaved_platform::display_path(to) + std::string(kParentMissing)));
    return std::unexpected(
        Error::invalid_input(zevaved_platform::display_path(to) + std::string(kMustNotExist) + detail::system_text(made.error())));
  }
  const std::filesystem::path files = to / kFilesFolder;
  if (auto made = make_folder(files); !made) return std::unexpected(Error::internal(detail::system_text(made.error())));
  ZV_TRY(write_new_file(to / kManifestFile, bundle.manifest().canonical_bytes()));
  const auto& contents = bundle.contents();
  for (std::size_t i = 0; i < contents.size(); ++i) ZV_TRY(write_new_file(files / std::to_string(i), contents[i]));
  return bundle;
}

}  // namespace zevaved_core
