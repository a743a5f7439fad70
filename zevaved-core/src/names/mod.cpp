// Skill folder names, slugs and the agents' skill locations.
#include <system_error>

#include "name_rules.h"
#include "paths.h"
#include "text.h"
#include "zevaved_core/names/names.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_core {

bool manage_name_valid(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (name.front() == '.') return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  if (!manage::rules::characters_allowed(name)) return false;
  return !manage::rules::reserved_device_stem(name);
}

}  // namespace zevaved_core

namespace zevaved_core::manage {

namespace fs = std::filesystem;

std::string slug(std::string_view display_name) {
  const std::string lowered = text::lower(zevaved_contracts::utf8_lossy(display_name));
  std::string out;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out.push_back('-');
    out += piece;
    piece.clear();
  };
  std::string_view rest = lowered;
  while (!rest.empty()) {
    const auto d = zevaved_contracts::decode_utf8(rest);  // valid: utf8_lossy made it so
    const std::size_t len = d ? d->length : 1;
    if (d && text::alphanumeric(d->value)) {
      piece.append(rest.substr(0, len));
    } else {
      flush();
    }
    rest.remove_prefix(len);
  }
  flush();
  return out;
}

std::vector<SkillLocation> Layout::locations(const fs::path& base) const {
  const std::vector<std::string> codex{std::string(kAgentCodex)};
  const std::vector<std::string> claude{std::string(kAgentClaude)};
  return {
      {base / ".agents/skills", "Shared library", codex, "none", false},
      {base / ".claude/skills", "Claude skills", claude, "none", false},
      {base / ".codex/skills", "Codex skills", codex, "none", false},
      {base / ".codex/skills/.system", "Codex system", codex, "builtin", false},
      {base / ".claude/plugins/cache", "Claude plugin cache", {}, "plugin", false},
      {base / ".codex/plugins/cache", "Codex plugin cache", {}, "plugin", false},
  };
}

std::string project_label(const fs::path& folder) {
  const auto name = paths::file_name(folder);
  return "Project \u00B7 " + (name ? zevaved_contracts::utf8_lossy(*name) : std::string());
}

std::vector<ProjectScope> Layout::project_roots(const fs::path& start) const {
  std::vector<ProjectScope> out;
  fs::path current = start;
  while (true) {
    if (paths::same(current, home_)) break;
    const auto up = paths::parent(current);
    if (!up) break;
    out.push_back({current, project_label(current)});
    // exists() follows links, so a dangling `.git` link counts as absent.
    std::error_code ec;
    if (fs::exists(current / ".git", ec)) break;
    current = *up;
  }
  return out;
}

}  // namespace zevaved_core::manage
