#pragma once
// The Discover pane's catalogue: either the agents' installed plugins or the
// skills of the user's enabled skill repositories followed by the saved
// skills. A catalogue reload shows every repository's cached index (or, with
// none, its featured rows) at once, then refreshes each missing, stale or
// forced index from GitHub on a thread of its own, all at once, and replaces
// that repository's rows as each result arrives. Lives on the GUI thread;
// one per pane.
//
// A newer reload always wins: each reload takes a fresh `generation`, and
// every write after a wait first checks that it is still the latest and that
// its task was not cancelled. A superseded reload's refreshes still run to
// their end and still write the cache.
//
// Start a reload on the pane's own scope:
//   scope_.start(model_.reload(libraryModel, pluginsOnly, force));
// Cancelling that handle cancels the refreshes under way; `refreshing` is
// still put down when the reload is the latest.
#include <QObject>
#include <QUuid>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery_entry.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_skill_core/community/skill_repository.h"

namespace ruroz {

class LibraryModel;

class DiscoveryModel : public QObject {
  Q_OBJECT

 public:
  // Endings of the per-repository problem texts, after "<owner>/<name>".
  static constexpr std::string_view kNoSkills = ": no readable SKILL.md files found.";
  static constexpr std::string_view kSkippedPrefix = ": skipped ";
  static constexpr std::string_view kSkippedSuffix = " unreadable skill descriptions.";
  static constexpr std::string_view kCachedRemain = " Cached results remain available.";

  explicit DiscoveryModel(QObject* parent = nullptr);

  // The rows in display order; catalogue rows never share an id.
  const std::vector<DiscoveryEntry>& entries() const { return entries_; }
  // Problems of the latest reload, in the order they happened.
  const std::vector<std::string>& errors() const { return errors_; }
  // A reload is running.
  bool refreshing() const { return refreshing_; }
  // The configured skill repositories as last loaded, enabled or not.
  const std::vector<SkillRepository>& repositorySources() const { return repositorySources_; }
  // Identity of the latest reload.
  const QUuid& generation() const { return generation_; }

  // Loads the plugins of both agents (`pluginsOnly`) or the skill catalogue,
  // refreshing every enabled repository from GitHub with `force`. Ends when
  // the reload is complete, refreshes included; never fails (problems go to
  // `errors`). The model and `model` must outlive the task.
  tasks::Task<void> reload(LibraryModel& model, bool pluginsOnly, bool force);

  // "<name>: no readable SKILL.md files found." and the like.
  static std::string noSkillsText(const std::string& name);
  static std::string skippedText(const std::string& name, std::int64_t skipped);
  static std::string refreshFailedText(const std::string& name, const std::string& description);

 signals:
  void entriesChanged();
  void errorsChanged();
  void refreshingChanged();
  void repositorySourcesChanged();

 private:
  struct Catalogue;
  tasks::Task<void> reloadPlugins(LibraryModel& model, QUuid own);
  tasks::Task<void> reloadCatalogue(LibraryModel& model, bool force, QUuid own);
  // Whether a write after a wait may still change the model.
  bool current(const QUuid& own, bool cancelled) const { return generation_ == own && !cancelled; }
  void publish(const Catalogue& catalogue);

  void setEntries(std::vector<DiscoveryEntry> value);
  void setErrors(std::vector<std::string> value);
  void addError(std::string text);
  void setRefreshing(bool value);
  void setRepositorySources(std::vector<SkillRepository> value);

  std::vector<DiscoveryEntry> entries_;
  std::vector<std::string> errors_;
  bool refreshing_ = false;
  std::vector<SkillRepository> repositorySources_;
  QUuid generation_ = QUuid::createUuid();
};

}  // namespace ruroz
