// The local discovery summary.
#include "ruroz_skill_core/library_discovery.h"

#include <QString>
#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace ruroz {

LibraryDiscovery LibraryDiscovery::compute(const Library& library, const ScanResult& scan) {
  LibraryDiscovery d;
  for (const auto& [name, folder] : {std::pair{"Claude", ".claude"}, std::pair{"Codex", ".codex"}}) {
    std::error_code ec;
    Agent agent{name, fs::exists(library.home() / folder, ec), 0};  // a dangling link counts as absent
    agent.availableCopies = std::ranges::count_if(scan.skills, [&](const Skill& s) { return s.agents.contains(name); });
    d.agents.push_back(agent);
  }
  std::set<QString> names;
  for (const auto& s : scan.skills) names.insert(QString::fromStdString(s.name).trimmed().toLower());
  d.skillNames = static_cast<long>(names.size());
  d.copies = static_cast<long>(scan.skills.size());
  d.personalCopies = std::ranges::count_if(scan.skills, [](const Skill& s) { return !s.managed; });
  d.managedCopies = d.copies - d.personalCopies;
  d.sharedCopies = std::ranges::count_if(scan.skills, [](const Skill& s) {
    return !s.managed && s.agents.contains("Claude") && s.agents.contains("Codex");
  });
  std::set<std::string> issues(scan.warnings.begin(), scan.warnings.end());
  for (const auto& root : library.roots()) {
    std::error_code linkError, targetError;
    if (fs::is_symlink(root.url, linkError) && !fs::exists(root.url, targetError) && !targetError)
      issues.insert(root.source + " has a broken folder link: " + root.url.string());
  }
  d.issues.assign(issues.begin(), issues.end());
  return d;
}

LibraryDiscovery LibraryDiscovery::presenting(const std::vector<std::tuple<std::string, bool, long>>& agents,
                                              long skillNames, long copies, long personalCopies, long managedCopies,
                                              long sharedCopies, std::vector<std::string> issues) {
  LibraryDiscovery out{{}, skillNames, copies, personalCopies, managedCopies, sharedCopies, std::move(issues)};
  for (const auto& [name, configured, available] : agents) out.agents.push_back({name, configured, available});
  return out;
}

}  // namespace ruroz
