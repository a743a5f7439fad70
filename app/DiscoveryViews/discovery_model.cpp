#include "discovery_model.h"

#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "Plugins/plugin_service.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/community/repository_skill_index.h"
#include "ruroz_skill_core/saved_skill_sources.h"

namespace ruroz {

namespace fs = std::filesystem;

namespace {

// What one repository's refresh came to: its fresh index, saved to the
// cache, or the description of what failed.
struct RefreshResult {
  SkillRepository repository;
  std::expected<RepositorySkillIndex, std::string> index;
};

// Fetches the repository's index and writes it to the cache; blocks its
// thread. An index that could not be saved is dropped.
RefreshResult refresh(const SkillRepository& repository, const fs::path& cache, std::stop_token stop) {
  auto fetched = RepositorySkillIndex::fetch(repository, PublicGitHub::Call{.stop = std::move(stop)});
  if (!fetched) return {repository, std::unexpected(fetched.error().message)};
  if (auto saved = fetched->save(repository, cache); !saved)
    return {repository, std::unexpected(saved.error().message)};
  return {repository, std::move(*fetched)};
}

// Refreshes running at once, each on a thread of its own, handing their
// results over in the order they finish. Shared with the threads, so a
// reload that is abandoned leaves them to finish (and write the cache).
class RefreshBatch {
 public:
  void start(SkillRepository repository, fs::path cache, std::stop_token stop) {
    std::thread([self = shared(), repository = std::move(repository), cache = std::move(cache), stop] {
      self->put(refresh(repository, cache, stop));
    }).detach();
  }

  // Blocks until a result not taken yet is there.
  RefreshResult next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !results_.empty(); });
    RefreshResult result = std::move(results_.front());
    results_.pop_front();
    return result;
  }

  static std::shared_ptr<RefreshBatch> make() {
    auto batch = std::shared_ptr<RefreshBatch>(new RefreshBatch);
    batch->self_ = batch;
    return batch;
  }

 private:
  RefreshBatch() = default;
  std::shared_ptr<RefreshBatch> shared() { return self_.lock(); }
  void put(RefreshResult result) {
    {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
    }
    ready_.notify_all();
  }

  std::weak_ptr<RefreshBatch> self_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<RefreshResult> results_;
};

}  // namespace

// What a catalogue reload builds up while it runs.
struct DiscoveryModel::Catalogue {
  std::vector<SkillRepository> enabled;
  std::set<std::string> featuredIDs;
  std::map<std::string, std::vector<DiscoveryEntry>> rowsByRepository;
  std::vector<DiscoveryEntry> savedRows;

  std::vector<DiscoveryEntry> rows(const std::vector<CatalogSkill>& skills, const SkillRepository& repository) const {
    std::vector<DiscoveryEntry> out;
    out.reserve(skills.size());
    for (const auto& skill : skills)
      out.push_back(DiscoveryEntry::forSkill(skill, featuredIDs.contains(skill.id()), repository.repository));
    return out;
  }
};

DiscoveryModel::DiscoveryModel(QObject* parent) : QObject(parent) {}

std::string DiscoveryModel::noSkillsText(const std::string& name) { return name + std::string(kNoSkills); }

std::string DiscoveryModel::skippedText(const std::string& name, std::int64_t skipped) {
  return name + std::string(kSkippedPrefix) + std::to_string(skipped) + std::string(kSkippedSuffix);
}

std::string DiscoveryModel::refreshFailedText(const std::string& name, const std::string& description) {
  return name + ": " + description + std::string(kCachedRemain);
}

tasks::Task<void> DiscoveryModel::reload(LibraryModel& model, bool pluginsOnly, bool force) {
  const QUuid own = QUuid::createUuid();
  generation_ = own;
  setRefreshing(true);
  setErrors({});
  if (pluginsOnly) {
    auto plugins = reloadPlugins(model, own);
    co_await plugins;
  } else {
    auto catalogue = reloadCatalogue(model, force, own);
    co_await catalogue;
  }
}

tasks::Task<void> DiscoveryModel::reloadPlugins(LibraryModel& model, QUuid own) {
  setEntries({});
  const PluginService service(model);
  auto listing = service.listAll();
  PluginService::Listing listed = co_await listing;
  const bool cancelled = co_await tasks::cancelled();
  if (generation_ != own) co_return;
  if (!cancelled) {
    for (auto& error : listed.errors) addError(std::move(error));
    std::vector<DiscoveryEntry> rows;
    rows.reserve(listed.plugins.size());
    for (auto& plugin : listed.plugins) rows.push_back(DiscoveryEntry::forPlugin(std::move(plugin)));
    setEntries(std::move(rows));
  }
  setRefreshing(false);
}

tasks::Task<void> DiscoveryModel::reloadCatalogue(LibraryModel& model, bool force, QUuid own) {
  // Nothing waits until the refreshes start: the catalogue is shown from the
  // caches before any network access.
  const fs::path support = model.library().support();
  const fs::path cache = RepositorySkillIndex::cacheHome(LibraryModel::explicitHome(model.options().arguments));
  auto sources = RepositorySources::load(support);
  if (!sources) {
    addError(sources.error().message);
    setRefreshing(false);
    co_return;
  }
  setRepositorySources(*sources);

  Catalogue catalogue;
  for (const auto& repository : *sources)
    if (repository.enabled) catalogue.enabled.push_back(repository);
  for (const auto& skill : SkillCatalog::featured()) catalogue.featuredIDs.insert(skill.id());

  std::vector<SkillRepository> toRefresh;
  const Date now = model.now();
  for (const auto& repository : catalogue.enabled) {
    // An index that does not read is no cache: it is fetched again.
    const auto cached = RepositorySkillIndex::cached(repository, cache);
    std::vector<CatalogSkill> skills;
    if (cached) {
      skills = cached->skills;
    } else {
      for (const auto& skill : SkillCatalog::featured())
        if (skill.repository == repository.repository) skills.push_back(skill);
    }
    catalogue.rowsByRepository[repository.repository] = catalogue.rows(skills, repository);
    if (force || !cached || !cached->isFresh(now)) toRefresh.push_back(repository);
  }

  auto saved = SavedSkillSources::load(support);
  if (!saved) {
    addError(saved.error().message);
    setRefreshing(false);
    co_return;
  }
  for (auto& skill : *saved) catalogue.savedRows.push_back(DiscoveryEntry::forSkill(std::move(skill), false, {}));

  const bool cancelledBefore = co_await tasks::cancelled();
  if (current(own, cancelledBefore)) publish(catalogue);

  if (!toRefresh.empty()) {
    const std::stop_token stop = co_await tasks::stopToken();
    auto batch = RefreshBatch::make();
    for (const auto& repository : toRefresh) batch->start(repository, cache, stop);
    for (std::size_t taken = 0; taken < toRefresh.size(); ++taken) {
      auto waiting = tasks::onWorkerThread([batch](std::stop_token) { return batch->next(); });
      RefreshResult result = co_await waiting;
      const bool cancelled = co_await tasks::cancelled();
      if (!current(own, cancelled)) continue;
      const std::string name = result.repository.name();
      if (!result.index) {
        // The rows shown so far stay: the stale cache, the featured rows or none.
        addError(refreshFailedText(name, result.index.error()));
        continue;
      }
      const RepositorySkillIndex& index = *result.index;
      catalogue.rowsByRepository[result.repository.repository] = catalogue.rows(index.skills, result.repository);
      if (index.skills.empty()) addError(noSkillsText(name));
      if (index.skipped > 0) addError(skippedText(name, index.skipped));
      publish(catalogue);
    }
  }
  if (generation_ == own) setRefreshing(false);
}

void DiscoveryModel::publish(const Catalogue& catalogue) {
  // The first row of an id wins: a saved skill that a repository also lists
  // stays at the repository's place, and the first of several repositories
  // listing one skill keeps it.
  std::vector<DiscoveryEntry> kept;
  std::set<std::string> seen;
  const auto keep = [&](const std::vector<DiscoveryEntry>& rows) {
    for (const auto& row : rows)
      if (seen.insert(row.id()).second) kept.push_back(row);
  };
  for (const auto& repository : catalogue.enabled)
    if (auto rows = catalogue.rowsByRepository.find(repository.repository); rows != catalogue.rowsByRepository.end())
      keep(rows->second);
  keep(catalogue.savedRows);
  setEntries(std::move(kept));
}

// --- Fields ---------------------------------------------------------------------------------

void DiscoveryModel::setEntries(std::vector<DiscoveryEntry> value) {
  if (value == entries_) return;
  entries_ = std::move(value);
  emit entriesChanged();
}

void DiscoveryModel::setErrors(std::vector<std::string> value) {
  if (value == errors_) return;
  errors_ = std::move(value);
  emit errorsChanged();
}

void DiscoveryModel::addError(std::string text) {
  errors_.push_back(std::move(text));
  emit errorsChanged();
}

void DiscoveryModel::setRefreshing(bool value) {
  if (value == refreshing_) return;
  refreshing_ = value;
  emit refreshingChanged();
}

void DiscoveryModel::setRepositorySources(std::vector<SkillRepository> value) {
  if (value == repositorySources_) return;
  repositorySources_ = std::move(value);
  emit repositorySourcesChanged();
}

}  // namespace ruroz
