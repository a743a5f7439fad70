#pragma once
// What the catalogue model's tests share: the sources world (a private
// library, the GitHub stand-in, the agents' stand-in tools) with the app's own
// GitHub readers pointed at the same stand-in, skill repositories published on
// it, the user's repository list, cached indexes and saved skills written
// straight to disk, and the model's rows in a short form to compare.
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "discovery_entry.h"
#include "discovery_model.h"
#include "ruroz_skill_core/community/repository_skill_index.h"
#include "ruroz_skill_core/saved_skill_sources.h"
#include "sources_world.h"
#include "test_environment.h"

namespace discovery_world {

namespace fs = std::filesystem;
using zevaved_testsupport::GitHubEntry;

// A SKILL.md with this name and a description.
inline std::string skillDocument(const std::string& name) {
  return "---\nname: " + name + "\ndescription: About " + name + "\n---\nBody\n";
}

class DiscoveryWorld : public sources_world::SourcesWorld {
 public:
  bool open(bool withCodex = true) {
    if (!setUpWorld(withCodex)) return false;
    set("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    set("ZEVAVED_GITHUB_API_URL", github->api_origin());
    set("ZEVAVED_GITHUB_RAW_URL", github->raw_origin());
    return true;
  }
  void close() {
    tearDownWorld();
    environment_.restore();
  }

  static ruroz::SkillRepository repository(const std::string& name, bool enabled = true) {
    return ruroz::SkillRepository::from(name, enabled).value();
  }

  // "owner/name" on the stand-in holding one SKILL.md per (folder, name) on
  // its default branch, and `extra` entries; the commit.
  std::string publish(const std::string& ownerName, const std::vector<std::pair<std::string, std::string>>& skills,
                      std::vector<GitHubEntry> extra = {}) {
    const auto slash = ownerName.find('/');
    const std::string owner = ownerName.substr(0, slash), name = ownerName.substr(slash + 1);
    if (!published_.contains(ownerName)) github->add_repository(owner, name);
    published_.insert(ownerName);
    for (const auto& [folder, skill] : skills)
      extra.push_back(GitHubEntry::file(folder + "/SKILL.md", skillDocument(skill)));
    if (extra.empty()) extra.push_back(GitHubEntry::file("README.md", "Nothing here.\n"));
    return github->commit(owner, name, "main", std::move(extra));
  }

  // The user's repository list, in this order.
  void configure(const std::vector<ruroz::SkillRepository>& list) {
    QVERIFY(ruroz::RepositorySources::save(list, support()));
  }
  void saveSkills(const std::vector<ruroz::CatalogSkill>& skills) {
    QVERIFY(ruroz::SavedSkillSources::save(skills, support()));
  }

  // The app's cache folder for the sandbox's library.
  fs::path cache() const { return ruroz::RepositorySkillIndex::cacheHome(sandbox.library); }

  // A cached index of these skill names, fetched `age` before the model's clock.
  void cacheIndex(const ruroz::SkillRepository& source, const std::vector<std::string>& names, std::chrono::seconds age,
                  std::int64_t skipped = 0) {
    ruroz::RepositorySkillIndex index;
    index.fetchedAt = clock - age;
    index.skipped = skipped;
    for (const auto& name : names) index.skills.push_back(skill(source, "cached/" + name, name));
    QVERIFY(index.save(source, cache()));
  }
  std::vector<std::string> cachedNames(const ruroz::SkillRepository& source) const {
    std::vector<std::string> out;
    if (auto index = ruroz::RepositorySkillIndex::cached(source, cache()))
      for (const auto& s : index->skills) out.push_back(s.name);
    return out;
  }

  static ruroz::CatalogSkill skill(const ruroz::SkillRepository& source, const std::string& folder,
                                   const std::string& name) {
    return ruroz::CatalogSkill{name, "About " + name, source.repository, folder, "", "o", std::nullopt, std::nullopt};
  }

  // The repositories ("owner/name") whose index the app asked the stand-in for.
  std::vector<std::string> fetched() const {
    std::vector<std::string> out;
    for (const auto& request : github->api_requests()) {
      const std::string prefix = "/repos/";
      if (!request.path.starts_with(prefix)) continue;
      const auto rest = request.path.substr(prefix.size());
      const auto second = rest.find('/', rest.find('/') + 1);
      out.push_back(rest.substr(0, second));
    }
    return out;
  }

 private:
  void set(const std::string& name, const std::string& value) { environment_.set(name, value); }
  ruroz_test::EnvironmentChanges environment_;
  std::set<std::string> published_;
};

// A row in short: "<name> @<source>", the repository without GitHub's web
// prefix, with " *" for a featured skill; a plugin row by its id.
inline std::string row(const ruroz::DiscoveryEntry& entry) {
  if (entry.plugin) return entry.id();
  std::string source = entry.source();
  if (source.starts_with(ruroz::SkillRepository::webPrefix()))
    source.erase(0, ruroz::SkillRepository::webPrefix().size());
  return entry.skill->name + " @" + source + (entry.starter ? " *" : "");
}
inline std::vector<std::string> rows(const ruroz::DiscoveryModel& model) {
  std::vector<std::string> out;
  for (const auto& entry : model.entries()) out.push_back(row(entry));
  return out;
}

// Every list of rows the model published, from the moment it is made.
class Publications {
 public:
  explicit Publications(const ruroz::DiscoveryModel& model) {
    QObject::connect(&model, &ruroz::DiscoveryModel::entriesChanged, &guard_,
                     [this, &model] { seen.push_back(rows(model)); });
  }
  std::vector<std::vector<std::string>> seen;

 private:
  QObject guard_;
};

}  // namespace discovery_world
