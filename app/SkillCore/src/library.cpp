// The library's folders: support-folder placement, the roots a scan visits
// and the shared scope of a skill.
#include <QString>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <system_error>

#include "ruroz_skill_core/paths.h"
#include "ruroz_skill_core/skill.h"
#include "unicode_text.h"

namespace fs = std::filesystem;

namespace ruroz {

namespace {

// An item at the path, a dangling link included.
bool itemAt(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}


}  // namespace

Library Library::open(const fs::path& home, std::optional<fs::path> support, std::optional<fs::path> configFolder) {
  Library lib;
  lib.home_ = home;
  if (support) {
    lib.support_ = *support;
    return lib;
  }
  const fs::path base = configFolder.value_or(home / ".config");
  const fs::path current = base / "Ruroz";
  const fs::path earlier = base / "Virovur";
  lib.support_ = current;
  if (itemAt(current) || !itemAt(earlier)) return lib;
  // One move of the whole folder; never over an item that appeared meanwhile.
  if (::renameat2(AT_FDCWD, earlier.c_str(), AT_FDCWD, current.c_str(), RENAME_NOREPLACE) != 0)
    lib.support_ = earlier;
  return lib;
}

std::vector<LibraryRoot> Library::roots() const {
  return {
      {home_ / ".agents/skills", "Shared library", {"Codex"}, false},
      {home_ / ".claude/skills", "Claude skills", {"Claude"}, false},
      {home_ / ".codex/skills", "Codex skills", {"Codex"}, false},
      {home_ / ".codex/skills/.system", "Codex system", {"Codex"}, true},
      {home_ / ".claude/plugins/cache", "Claude plugin cache", {}, true},
      {home_ / ".codex/plugins/cache", "Codex plugin cache", {}, true},
  };
}

std::vector<LibraryRoot> Library::projectRoots(const fs::path& project) const {
  std::vector<LibraryRoot> out;
  const fs::path home = paths::standardized(home_);
  fs::path current = paths::standardized(project);
  while (current != current.root_path() && current != home) {
    const std::string label = "Project \u00B7 " + current.filename().string();
    out.push_back({current / ".agents/skills", label, {"Codex"}, false});
    out.push_back({current / ".claude/skills", label, {"Claude"}, false});
    if (itemAt(current / ".git")) break;
    current = current.parent_path();
  }
  return out;
}

std::optional<fs::path> Library::sharedScope(const Skill& skill, const std::vector<std::string>& projects) const {
  const std::string folder = paths::resolved(skill.folder()).string();
  std::vector<fs::path> candidates{home_};
  for (const auto& p : projects) candidates.emplace_back(p);
  std::stable_sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
    return unicode_text::characters(a.string()) > unicode_text::characters(b.string());
  });
  for (const auto& c : candidates) {
    const std::string prefix = paths::resolved(c / ".agents/skills").string() + "/";
    if (folder.starts_with(prefix)) return c;
  }
  return std::nullopt;
}

}  // namespace ruroz
