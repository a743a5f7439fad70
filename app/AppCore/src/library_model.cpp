// The model's start-up, its account session and the operations later pages
// hand it.
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <cstdlib>

#include "ruroz_app_core/library_model.h"
#include "ruroz_engine_client/qt_adapter.h"

namespace fs = std::filesystem;

namespace ruroz {

namespace {

// An absolute folder from an environment variable, or the fallback.
fs::path folderFrom(const char* variable, const fs::path& fallback) {
  const char* value = std::getenv(variable);
  if (value && fs::path(value).is_absolute()) return value;
  return fallback;
}

// Errors of the start-up, a blank line apart.
void addError(std::optional<std::string>& error, const std::string& text) {
  error = error ? *error + "\n\n" + text : text;
}

}  // namespace

// The first "--library-home" decides: the argument after it, made absolute
// against the working folder (an empty one is that folder), or none when it
// is the last argument. ".." stays as written: dropping it by text would
// name another folder when the part before it is a link.
std::optional<fs::path> LibraryModel::explicitHome(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != libraryHomeArgument) continue;
    if (i + 1 == arguments.size()) return std::nullopt;
    const fs::path given = arguments[i + 1];
    std::error_code ec;
    fs::path home = given.empty() ? fs::current_path(ec) : fs::absolute(given, ec);
    return ec ? given : home;
  }
  return std::nullopt;
}

LibraryModel::Options LibraryModel::Options::production() {
  Options options;
  for (const QString& argument : QCoreApplication::arguments()) options.arguments.push_back(argument.toStdString());
  // The home the account session's host profile is made for.
  options.home = QDir::homePath().toStdString();
  options.configFolder = folderFrom("XDG_CONFIG_HOME", options.home / ".config");
  options.dataFolder = folderFrom("XDG_DATA_HOME", options.home / ".local/share");
  return options;
}

LibraryModel::LibraryModel(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (!options_.sessionFactory) options_.sessionFactory = PersonalSyncSession::production;
  if (!options_.prompts) options_.prompts = unansweredPrompts();
  if (!options_.desktop) options_.desktop = systemDesktop();
  if (!options_.clock) options_.clock = [] { return std::chrono::system_clock::now(); };

  const MacBuildEnvironment environment(MacBuildEnvironment::production);
  const auto home = explicitHome(options_.arguments);
  library_ = environment.library(options_.home, home, options_.configFolder, options_.dataFolder);
  separateLibraryNotice_ = environment.separateLibraryNotice(home);

  // Preferences: a missing file gives the defaults silently; a damaged one
  // is kept aside and said.
  std::optional<std::string> startupError;
  if (auto features = FeaturePreferences::load(library_.support()))
    features_ = std::move(*features);
  else
    addError(startupError, features.error().message);

  if (auto snapshot = UpdateSnapshot::load(library_.support()); !snapshot) {
    updateCheckErrors_ = {std::string(updateResultsUnreadable)};
  } else if (*snapshot) {
    updateResultsDate_ = (*snapshot)->checked;
    updateResultsStale_ = (*snapshot)->needsRecheck;
    savedSkillUpdates_ = std::move((*snapshot)->skills);
    pluginUpdateEntries_ = std::move((*snapshot)->plugins);
    updateCheckErrors_ = std::move((*snapshot)->errors);
  }

  if (auto settings = AppSettings::load(library_.support())) {
    settings_ = std::move(*settings);
    statusFilter_ = std::string(settings_.showCached ? allOnDisk : availableStatus);
  } else {
    addError(startupError, std::string(settingsUnreadable) + settings.error().message);
  }
  error_ = std::move(startupError);
}

LibraryModel::~LibraryModel() {
  if (answeringObserver_ && accountSync_ && accountSync_->host())
    accountSync_->host()->removeObserver(*answeringObserver_);
}

PersonalSyncSession& LibraryModel::accountSync() {
  if (!accountSync_) {
    accountSync_ = options_.sessionFactory(library_);
    // Every call the window waits on goes through this client, whichever
    // view made it: one word in the window covers them all.
    if (EngineClient* client = accountSync_->host()) {
      answeringObserver_ = client->observeAnswering([this](bool answering) {
        deliverTo(this, [this, answering] { setHostNotAnswering(!answering); });
      });
      setHostNotAnswering(!client->answering());
    }
  }
  return *accountSync_;
}

Date LibraryModel::now() const { return options_.clock(); }

void LibraryModel::loadHostUpdateStatus() {
  if (hooks_.loadHostUpdateStatus) hooks_.loadHostUpdateStatus(*this);
}

void LibraryModel::checkScheduledSkillUpdates() {
  if (hooks_.checkScheduledSkillUpdates) hooks_.checkScheduledSkillUpdates(*this);
}

void LibraryModel::openPlugin(const Skill& skill) {
  if (hooks_.openPlugin) hooks_.openPlugin(*this, skill);
}

void LibraryModel::checkSkillUpdates() {
  if (hooks_.checkSkillUpdates) hooks_.checkSkillUpdates(*this);
}

void LibraryModel::refreshHostUpdate(const Skill& skill) {
  if (hooks_.refreshHostUpdate) hooks_.refreshHostUpdate(*this, skill);
}

void LibraryModel::persistUpdateResults() {
  if (hooks_.persistUpdateResults) hooks_.persistUpdateResults(*this);
}

std::vector<InboxEntry> LibraryModel::hostEntries(const HostUpdateCheck& check, const std::vector<Skill>& candidates) {
  if (!hooks_.hostEntries) return {};
  return hooks_.hostEntries(*this, check, candidates);
}

std::int64_t LibraryModel::untrackedSkillCount() const {
  return hooks_.untrackedSkillCount ? hooks_.untrackedSkillCount(*this) : 0;
}

void LibraryModel::saveFeatures() {
  if (hooks_.saveFeatures) hooks_.saveFeatures(*this);
}

void LibraryModel::finishOnboarding() {
  if (hooks_.finishOnboarding) hooks_.finishOnboarding(*this);
}

}  // namespace ruroz
