// The library discovery summary: counts over the library listing and the
// folder links that lead nowhere. Computed afresh on every call; writes
// nothing.
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../names/text.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_core/names/names.h"

namespace zevaved_core {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kBrokenLink = " has a broken folder link: ";

struct Agent {
  std::string_view key;
  std::string_view folder;
};
constexpr Agent kAgents[] = {{manage::kAgentClaude, ".claude"}, {manage::kAgentCodex, ".codex"}};

// Any kind of entry counts, links followed.
bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A link whose target cannot be reached: dangling, looping or unreadable.
bool broken_link(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return !exists_following_links(path);
}

std::string name_key(std::string_view name) {
  return manage::text::lower(zevaved_contracts::utf8_lossy(manage::text::trim(name)));
}

}  // namespace

std::expected<json::Value, Error> Engine::discovery(const fs::path& home, const std::vector<fs::path>& projects) {
  const manage::Layout layout(home);
  const manage::LibraryListing listing = ZV_TRY(list_library(layout, projects));

  json::Value agents = json::Value::array();
  for (const Agent& agent : kAgents) {
    std::uint64_t available = 0;
    for (const manage::Skill& skill : listing.skills)
      if (skill.agents.contains(std::string(agent.key))) ++available;
    json::Value entry = json::Value::object();
    entry.add("availableCopies", available)
        .add("hasConfiguration", exists_following_links(home / agent.folder))
        .add("name", agent.key);
    agents.push(std::move(entry));
  }

  std::map<std::string, std::uint64_t> copies_by_name;
  std::uint64_t personal = 0;
  std::uint64_t shared = 0;
  for (const manage::Skill& skill : listing.skills) {
    ++copies_by_name[name_key(skill.name)];
    if (skill.managed != manage::kKindNone) continue;
    ++personal;
    if (skill.agents.contains(std::string(manage::kAgentClaude)) &&
        skill.agents.contains(std::string(manage::kAgentCodex)))
      ++shared;
  }
  std::uint64_t duplicates = 0;
  for (const auto& [name, count] : copies_by_name)
    if (count > 1) ++duplicates;

  std::set<std::string> issues(listing.warnings.begin(), listing.warnings.end());
  std::vector<manage::SkillLocation> locations = layout.locations(home);
  for (const fs::path& project : projects)
    for (const manage::ProjectScope& scope : layout.project_roots(project)) {
      locations.push_back({scope.folder / ".agents/skills", scope.label, {}, {}, true});
      locations.push_back({scope.folder / ".claude/skills", scope.label, {}, {}, true});
    }
  for (const manage::SkillLocation& location : locations)
    if (broken_link(location.path))
      issues.insert(location.label + std::string(kBrokenLink) + zevaved_contracts::utf8_lossy(location.path.native()));
  json::Value issue_list = json::Value::array();
  for (const std::string& issue : issues) issue_list.push(issue);

  const std::uint64_t copies = listing.skills.size();
  // Members in ascending byte order of their keys.
  json::Value out = json::Value::object();
  out.add("agents", std::move(agents))
      .add("copies", copies)
      .add("duplicates", duplicates)
      .add("issues", std::move(issue_list))
      .add("managedCopies", copies - personal)
      .add("personalCopies", personal)
      .add("sharedCopies", shared)
      .add("skills", static_cast<std::uint64_t>(copies_by_name.size()));
  return out;
}

}  // namespace zevaved_core
