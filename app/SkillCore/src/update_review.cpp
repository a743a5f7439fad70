// The labels of changed files and the guarded reader of a whole skill folder.
#include "ruroz_skill_core/update_review.h"

#include <sys/stat.h>

#include "ruroz_skill_core/skill.h"
#include "zevaved_platform/root.h"

namespace fs = std::filesystem;
namespace zp = zevaved_platform;

namespace ruroz {

std::string_view FileChange::summary() const {
  if (!upstream) return "Removed upstream";
  if (!local) return "New upstream file";
  if (conflict) return "Both copies changed";
  return "Updated upstream";
}

UpdateReview UpdateReview::presenting(std::vector<FileChange> changes, bool hasBaseline) {
  UpdateReview out{.local = {}, .upstream = {}, .changes = std::move(changes), .hasBaseline = hasBaseline};
  auto keep = [](std::map<std::string, std::string>& side, const std::string& path,
                 const std::optional<std::string>& bytes) {
    if (bytes) side.insert_or_assign(path, *bytes);
    else side.erase(path);
  };
  for (const auto& change : out.changes) {
    keep(out.local, change.path, change.local);
    keep(out.upstream, change.path, change.upstream);
  }
  return out;
}

namespace {

// The git folder and the marker entries of an earlier version of the app,
// both only at the top of the folder.
bool skipped(const zp::VisitedFolder& at, std::string_view name) {
  return at.depth() == 0 && (name == ".git" || name.starts_with(".virovur-"));
}

}  // namespace

std::expected<std::map<std::string, std::string>, LibraryError> Library::folderContents(const fs::path& folder) {
  auto root = zp::Root::open(folder);
  if (!root) return std::unexpected(LibraryError{std::string(kFolderUnreadable)});

  std::map<std::string, std::string> files;
  std::uint64_t total = 0;
  std::optional<std::string_view> refused;
  auto refuse = [&](std::string_view message) {
    refused = message;
    return zp::Visit::Stop;
  };
  zp::EntryVisitor visitor([&](const zp::VisitedFolder& at, const zp::ListEntry& entry) -> zp::Result<zp::Visit> {
    if (skipped(at, entry.name)) return zp::Visit::Skip;
    if (S_ISLNK(entry.mode)) return refuse(kFolderHasLinks);
    if (entry.kind.is_directory()) return zp::Visit::Descend;
    if (!entry.kind.is_file()) return zp::Visit::Skip;  // pipes, sockets, devices
    if (files.size() >= kFolderContentsMaxFiles) return refuse(kFolderTooLarge);
    // The read refuses a file larger than what is left of the budget on the
    // size the system reports, before it reads a byte: an oversized (or
    // sparse) file is never held.
    auto content = at.read_file(entry.name, kFolderContentsMaxBytes - total);
    if (!content) {
      // The guarded read reports only its size refusal as Unsupported.
      if (content.error().kind() == zp::Error::Kind::Unsupported) return refuse(kFolderTooLarge);
      return std::unexpected(content.error());
    }
    total += content->bytes.size();
    files.emplace(at.path(entry.name), std::move(content->bytes));
    return zp::Visit::Skip;
  });
  auto walked = root->visit("", visitor);
  if (refused) return std::unexpected(LibraryError{std::string(*refused)});
  if (!walked) return std::unexpected(LibraryError{walked.error().text()});
  return files;
}

}  // namespace ruroz
