#include "update_checks.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "Plugins/plugin_service.h"
#include "ruroz_app_core/app_place.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/update_snapshot.h"
#include "zevaved_contracts/spread.h"

namespace ruroz {

namespace {

// The host record of a listed skill, if the last listing had one.
const HostLibrary::Record* recordOf(const LibraryModel& model, const Skill& skill) {
  const auto& records = model.hostRecords();
  const auto found = records.find(skill.id());
  return found == records.end() ? nullptr : &found->second;
}

// A row of a skill from its finding in a host check.
InboxEntry findingEntry(const Skill& skill, const HostUpdateFinding& finding, Date checked) {
  InboxEntry entry;
  entry.skill = skill;
  entry.checked = checked;
  entry.cachedChanges = finding.changedFiles;
  entry.cachedConflicts = finding.conflicts;
  entry.fromHost = true;
  if (finding.failure) {
    const AppFailure failure(*finding.failure);
    entry.error = HostLibrary::updateMessage(failure, finding.sourceKind);
    entry.needsReconnect = HostLibrary::needsGitHubReconnect(failure);
  }
  return entry;
}

}  // namespace

UpdateChecks& UpdateChecks::install(LibraryModel& model) {
  auto* checks = new UpdateChecks(model);
  // The checks are the model's child: they live as long as the hooks can be called.
  auto& hooks = model.hooks();
  hooks.loadHostUpdateStatus = [checks](LibraryModel&) { checks->loadHostUpdateStatus(); };
  hooks.checkScheduledSkillUpdates = [checks](LibraryModel&) { checks->checkScheduledSkillUpdates(); };
  hooks.checkSkillUpdates = [checks](LibraryModel&) { checks->checkSkillUpdates(); };
  hooks.refreshHostUpdate = [checks](LibraryModel&, const Skill& skill) { checks->refreshHostUpdate(skill); };
  hooks.persistUpdateResults = [checks](LibraryModel&) { checks->persistUpdateResults(); };
  hooks.hostEntries = [checks](LibraryModel&, const HostUpdateCheck& check, const std::vector<Skill>& candidates) {
    return checks->hostEntries(check, candidates);
  };
  hooks.untrackedSkillCount = [checks](const LibraryModel&) { return checks->untrackedSkillCount(); };
  hooks.saveFeatures = [checks](LibraryModel&) { checks->saveFeatures(); };
  hooks.finishOnboarding = [checks](LibraryModel&) { checks->finishOnboarding(); };
  return *checks;
}

UpdateChecks::UpdateChecks(LibraryModel& model) : QObject(&model), model_(model) { writes_.setMaxThreadCount(1); }

void UpdateChecks::write(std::function<std::optional<std::string>()> save) {
  writes_.start([this, save = std::move(save)] {
    // Said on the GUI thread; dropped if the checks are gone by then.
    if (auto failed = save())
      QMetaObject::invokeMethod(this, [this, failed = std::move(*failed)] { model_.setError(failed); },
                                Qt::QueuedConnection);
  });
}

// --- Full checks -------------------------------------------------------------------------------

void UpdateChecks::checkSkillUpdates() {
  if (model_.checkingUpdates() || model_.updatingPlugin()) return;
  model_.setCheckingUpdates(true);
  model_.updateRefreshRequested() = false;
  // A check whose task ends before start() returns may already have started
  // the next one; the newest handle is the one to keep.
  const std::uint64_t generation = ++checkGeneration_;
  tasks::TaskHandle handle = tasks_.start(runCheck(model_.sharedSkills()));
  if (generation == checkGeneration_) model_.updateTask() = handle;
}

tasks::Task<void> UpdateChecks::runCheck(std::shared_ptr<const std::vector<Skill>> skills) {
  std::vector<std::string> errors;
  PluginService service(model_);
  std::function<void(std::string)> progress = [this](std::string name) { model_.setCheckingName(std::move(name)); };
  auto pluginCall = service.updateChecks(progress);
  PluginService::UpdateChecks plugins = co_await pluginCall;
  errors = plugins.errors;

  std::vector<InboxEntry> rows;
  EngineClient* client = model_.accountSync().host();
  const auto retry = model_.gitHubRetryNotBefore();
  if (!client) {
    // The plugin stage has said that the host could not start.
  } else if (retry && *retry > model_.now()) {
    errors.push_back(rateLimited(*retry));
    rows = model_.updateEntries();
  } else {
    model_.setCheckingName(std::string(kSkillsStage));
    auto call = tasks::onClientThread(
        *client, [client](std::stop_token) { return HostLibrary(*client).checkUpdates(std::nullopt); });
    auto checked = co_await call;
    const bool stopped = co_await tasks::cancelled();
    if (checked) {
      rows = model_.hostEntries(*checked, *skills);
      errors.insert(errors.end(), checked->errors.begin(), checked->errors.end());
    } else if (!stopped) {
      errors.push_back(HostLibrary::updateMessage(checked.error(), std::nullopt));
    }
  }

  model_.setCheckingUpdates(false);
  model_.setCheckingName({});
  const bool cancelled = co_await tasks::cancelled();
  if (!cancelled) {
    const Date now = model_.now();
    model_.setUpdateEntries(std::move(rows));
    model_.savedSkillUpdates().clear();
    model_.setPluginUpdateEntries(std::move(plugins.checks));
    model_.setUpdateCheckErrors(std::move(errors));
    model_.setUpdateResultsDate(now);
    model_.setUpdateResultsStale(model_.updateRefreshRequested());
    model_.sessionUpdateCheck() = now;
    FeaturePreferences features = model_.features();
    features.lastSkillCheck = now;
    model_.setFeatures(std::move(features));
    model_.saveFeatures();
    model_.persistUpdateResults();
  }
  if (model_.updateRefreshRequested()) model_.checkSkillUpdates();
}

void UpdateChecks::checkScheduledSkillUpdates() {
  if (!model_.discoverySummary() || !model_.features().checkSkillsAutomatically || model_.checkingUpdates()) return;
  const auto& last = model_.sessionUpdateCheck();
  if (last && model_.now() - *last <= kScheduleInterval) return;
  model_.checkSkillUpdates();
}

std::string UpdateChecks::rateLimited(Date retryNotBefore) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(retryNotBefore.time_since_epoch()).count();
  const QTime time = QDateTime::fromMSecsSinceEpoch(ms).time();
  return std::string(kRateLimitedPrefix) + QLocale().toString(time, QLocale::ShortFormat).toStdString() + ".";
}

// --- Rows from the host -----------------------------------------------------------------------

std::vector<InboxEntry> UpdateChecks::hostEntries(const HostUpdateCheck& check, const std::vector<Skill>& skills) {
  std::optional<Date> latest;
  const Date now = model_.now();
  for (const auto& finding : check.skills) {
    const auto retry = finding.retryNotBefore();
    if (retry && *retry > now && (!latest || *retry > *latest)) latest = retry;
  }
  model_.setGitHubRetryNotBefore(latest);

  std::vector<InboxEntry> rows;
  if (check.skills.empty()) return rows;
  // The personal skills by their records' ids, the first of each id.
  std::unordered_map<std::string_view, const Skill*> byRecord;
  for (const Skill& s : skills)
    if (const auto* record = s.managed ? nullptr : recordOf(model_, s)) byRecord.try_emplace(record->id, &s);
  for (const auto& finding : check.skills) {
    const auto skill = byRecord.find(finding.id);
    if (skill == byRecord.end()) continue;
    rows.push_back(findingEntry(*skill->second, finding, check.checkedAt));
  }
  return rows;
}

void UpdateChecks::loadHostUpdateStatus() {
  EngineClient* client = model_.accountSync().host();
  if (!client) return;
  if (std::ranges::any_of(model_.updateEntries(), [](const InboxEntry& e) { return e.fromHost; })) return;
  tasks_.start(runStatusLoad(client));
}

tasks::Task<void> UpdateChecks::runStatusLoad(EngineClient* client) {
  auto call = tasks::onClientThread(*client, [client](std::stop_token) { return HostLibrary(*client).updateStatus(); });
  auto status = co_await call;
  if (!status || !*status) co_return;
  const auto skills = model_.sharedSkills();
  auto rows = model_.hostEntries(**status, *skills);
  if (model_.checkingUpdates()) co_return;
  model_.setUpdateEntries(std::move(rows));
  model_.setUpdateResultsDate((*status)->checkedAt);
}

void UpdateChecks::refreshHostUpdate(const Skill& skill) {
  EngineClient* client = model_.accountSync().host();
  const auto* record = recordOf(model_, skill);
  if (!client || !record) return;
  tasks_.start(runRefresh(client, skill, *record));
}

tasks::Task<void> UpdateChecks::runRefresh(EngineClient* client, Skill skill, HostLibrary::Record record) {
  const std::vector<std::string> ids{record.id};
  auto call = tasks::onClientThread(
      *client, [client, ids](std::stop_token) { return HostLibrary(*client).checkUpdates(std::optional(ids)); });
  auto checked = co_await call;

  InboxEntry row;
  if (checked) {
    const auto finding = std::ranges::find_if(checked->skills, [&](const auto& f) { return f.id == record.id; });
    if (finding == checked->skills.end()) co_return;
    row = findingEntry(skill, *finding, checked->checkedAt);
  } else {
    row.skill = skill;
    row.checked = model_.now();
    row.error = HostLibrary::updateMessage(checked.error(), record.sourceKind);
    row.fromHost = true;
    row.needsReconnect = HostLibrary::needsGitHubReconnect(checked.error());
  }
  auto entries = model_.updateEntries();
  const auto same = std::ranges::find_if(entries, [&](const InboxEntry& e) { return e.skill.id() == skill.id(); });
  if (same != entries.end()) {
    *same = std::move(row);
    model_.setUpdateEntries(std::move(entries));
  }
  model_.persistUpdateResults();
}

// --- Saved results and counts -------------------------------------------------------------------

void UpdateChecks::persistUpdateResults() {
  const auto& date = model_.updateResultsDate();
  if (!date) return;
  UpdateSnapshot snapshot;
  snapshot.checked = *date;
  for (const auto& entry : model_.updateEntries()) {
    snapshot.skills.push_back(
        {entry.skill.id(), entry.checked, entry.cachedChanges, entry.cachedConflicts, entry.error});
  }
  snapshot.plugins = model_.pluginUpdateEntries();
  snapshot.errors = model_.updateCheckErrors();
  snapshot.needsRecheck = model_.updateResultsStale();
  write([snapshot = std::move(snapshot), support = model_.library().support()]() -> std::optional<std::string> {
    if (auto saved = snapshot.save(support); !saved) return std::string(kSaveFailedPrefix) + saved.error().message;
    return std::nullopt;
  });
}

std::int64_t UpdateChecks::untrackedSkillCount() const {
  // Every skill is looked up among the host's records, and the Updates page
  // asks again on each of its refreshes: a large library is counted in
  // parts on a few threads, each part on its own.
  constexpr std::size_t kPart = 4096;
  constexpr std::size_t kCounters = 8;
  const std::vector<Skill>& skills = model_.skills();
  std::vector<std::int64_t> counts(zevaved_contracts::parts_of(skills.size(), kPart), 0);
  zevaved_contracts::spread_parts(skills.size(), kPart, zevaved_contracts::spread_threads(kCounters),
                                  [&](std::size_t part, std::size_t begin, std::size_t end) {
                                    counts[part] = std::count_if(skills.begin() + begin, skills.begin() + end,
                                                                 [&](const Skill& s) {
                                                                   if (s.managed) return false;
                                                                   const auto* record = recordOf(model_, s);
                                                                   return record && !record->source;
                                                                 });
                                  });
  return std::reduce(counts.begin(), counts.end(), std::int64_t(0));
}

// --- Feature preferences ------------------------------------------------------------------------

void UpdateChecks::saveFeatures() {
  // The record keeps its new values whatever happens to the file.
  write([features = model_.features(), support = model_.library().support()]() -> std::optional<std::string> {
    if (auto saved = features.save(support); !saved) return saved.error().message;
    return std::nullopt;
  });
}

void UpdateChecks::finishOnboarding() {
  if (!model_.permitNavigation()) return;
  // Held: the filters set below may list the library again.
  const auto held = model_.sharedSkills();
  const auto& skills = *held;
  model_.setSearch({});
  model_.setAgentFilter(std::string(LibraryModel::allAgents));
  const bool anyAvailable = std::ranges::any_of(skills, [](const Skill& s) { return !s.agents.empty(); });
  model_.setStatusFilter(std::string(anyAvailable ? LibraryModel::availableStatus : LibraryModel::allOnDisk));
  model_.writeCategory(std::string(SkillChip(SkillChip::all).rawValue()));
  model_.setPlace(skills.empty() ? AppPlace(AppPlace::Kind::discover) : AppPlace(AppPlace::Kind::skills));
  if (!skills.empty()) {
    const auto list = model_.filtered();
    if (!list.empty()) {
      const auto personal = std::ranges::find_if(list, [](const Skill& s) { return !s.managed; });
      model_.select(personal != list.end() ? personal->id() : list.front().id());
    }
  }
  FeaturePreferences features = model_.features();
  features.completedOnboarding = true;
  model_.setFeatures(std::move(features));
  model_.saveFeatures();
  model_.setWelcomeRequested(false);
}

}  // namespace ruroz
