// Witnesses, scanned folders and the names of the library's enumerations.
#include <algorithm>

#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "library_detail.h"
#include "zevaved_core/library/library.h"

namespace zevaved_core::library {

namespace {

constexpr std::string_view kNonUnicodePath = "non-Unicode path ";
using zevaved_contracts::kSkillMd;

}  // namespace

std::string_view source_text(ExecutableSource source) {
  switch (source) {
    case ExecutableSource::Disk: return "disk";
    case ExecutableSource::Identity: return "identity";
    case ExecutableSource::Path: return "path";
    case ExecutableSource::Default: return "default";
  }
  return "disk";
}

std::string_view state_text(ReportState state) {
  switch (state) {
    case ReportState::Present: return "present";
    case ReportState::Modified: return "modified";
    case ReportState::Renamed: return "renamed";
    case ReportState::Replaced: return "replaced";
    case ReportState::NeedsRebind: return "needs_rebind";
    case ReportState::Missing: return "missing";
    case ReportState::Unadopted: return "unadopted";
  }
  return "present";
}

bool identity_matches(const zevaved_platform::NodeId& live, std::string_view stored) {
  return zevaved_platform::witness_matches(stored, live);
}

std::expected<std::string, Error> utf8_path(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  // display_path replaces exactly the invalid sequences, so an unchanged
  // result means the bytes were valid UTF-8.
  std::string shown = zevaved_platform::display_path(bytes);
  if (shown != bytes) return std::unexpected(Error::unsupported(std::string(kNonUnicodePath) + shown));
  return shown;
}

std::vector<ExecutableFlag> disk_executable_flags(std::span<const zevaved_platform::ScannedFile> files) {
  std::vector<ExecutableFlag> flags;
  flags.reserve(files.size());
  for (const auto& file : files) flags.push_back({file.executable, ExecutableSource::Disk});
  return flags;
}

SkillWitness file_records(const zevaved_platform::NodeId& folder,
                          std::span<const zevaved_platform::ScannedFile> files,
                          std::span<const ExecutableFlag> flags) {
  SkillWitness witness{folder.text(), {}};
  const std::size_t n = std::min(files.size(), flags.size());
  witness.files.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    witness.files.push_back({files[i].path, files[i].identity.text(), flags[i].executable});
  return witness;
}

std::expected<zevaved_contracts::Bundle, Error> scanned_bundle(std::span<const zevaved_platform::ScannedFile> files,
                                                               std::span<const ExecutableFlag> flags) {
  const std::size_t n = std::min(files.size(), flags.size());
  std::vector<zevaved_contracts::BundleFile> bundle_files;
  bundle_files.reserve(n);
  for (std::size_t i = 0; i < n; ++i) bundle_files.push_back({files[i].path, files[i].contents, flags[i].executable});
  auto bundle = zevaved_contracts::Bundle::from_files(std::move(bundle_files));
  if (!bundle) return std::unexpected(Error::invalid_input(bundle.error().text()));
  return std::move(*bundle);
}

std::expected<bool, Error> is_skill_folder(const zevaved_platform::Root& root, std::string_view name) {
  // Only an entry of the root itself can be a skill folder: an empty name or
  // one reaching deeper would make a nested folder look like one.
  if (name.empty() || name.starts_with('.') || name.find('/') != std::string_view::npos) return false;
  std::string rel(name);
  rel += '/';
  rel += kSkillMd;
  auto kind = ZV_TRY(root.kind(rel));
  return kind && kind->is_file();
}

namespace detail {

std::vector<FileReport> file_reports(std::span<const zevaved_platform::ScannedFile> files,
                                     std::span<const ExecutableFlag> flags) {
  std::vector<FileReport> reports;
  const std::size_t n = std::min(files.size(), flags.size());
  reports.reserve(n);
  for (std::size_t i = 0; i < n; ++i) reports.push_back({files[i].path, flags[i].executable, flags[i].source});
  return reports;
}

std::string system_text(int number) { return zevaved_platform::Error::io({}, {}, number).description(); }

}  // namespace detail

}  // namespace zevaved_core::library
