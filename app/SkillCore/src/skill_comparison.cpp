// Reading two copies of a skill and telling which of their files differ.
#include "ruroz_skill_core/skill_comparison.h"

#include <system_error>

namespace fs = std::filesystem;

namespace ruroz {

namespace {

// The folder with its links resolved as far as they exist, without a
// trailing separator, so that two ways to one folder compare equal.
fs::path resolvedFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(folder, ec);
  if (ec) p = folder.lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

}  // namespace

std::expected<SkillComparison, LibraryError> SkillComparison::read(const fs::path& original, const fs::path& personal) {
  SkillComparison c;
  c.originalFolder = resolvedFolder(original);
  c.personalFolder = resolvedFolder(personal);
  if (c.originalFolder == c.personalFolder) return std::unexpected(LibraryError{std::string(kSameSkillLocation)});
  auto originalFiles = Library::folderContents(c.originalFolder);
  if (!originalFiles) return std::unexpected(originalFiles.error());
  auto personalFiles = Library::folderContents(c.personalFolder);
  if (!personalFiles) return std::unexpected(personalFiles.error());
  if (!originalFiles->contains("SKILL.md") || !personalFiles->contains("SKILL.md"))
    return std::unexpected(LibraryError{std::string(kComparisonNeedsSkillDocument)});
  c.original = std::move(*originalFiles);
  c.personal = std::move(*personalFiles);
  return c;
}

std::vector<std::string> SkillComparison::paths() const {
  std::vector<std::string> out;
  out.reserve(original.size() + personal.size());
  auto a = original.begin(), b = personal.begin();
  while (a != original.end() || b != personal.end()) {
    if (b == personal.end() || (a != original.end() && a->first < b->first)) {
      out.push_back((a++)->first);
    } else {
      if (a != original.end() && a->first == b->first) ++a;
      out.push_back((b++)->first);
    }
  }
  return out;
}

std::vector<std::string> SkillComparison::differences() const {
  std::vector<std::string> out;
  for (const auto& path : paths()) {
    const auto a = original.find(path);
    const auto b = personal.find(path);
    if (a == original.end() || b == personal.end() || a->second != b->second) out.push_back(path);
  }
  return out;
}

}  // namespace ruroz
