#pragma once
// The library model's update checks and feature preferences, given to the
// model as its hooks: full checks of the plugins and the tracked personal
// skills through the host, on demand and on the four-hour schedule; the
// host's stored result at start; one skill checked again after an update;
// the results kept in "Update Results.json"; the preferences written to
// "Features.json"; and the end of the onboarding.
//
// Lives as the model's child; its tasks resume on the GUI thread and write
// only the model's fields.
#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_app_core/app_records.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;

class UpdateChecks : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view kPluginsStage = "plugins";
  static constexpr std::string_view kSkillsStage = "Personal skills";
  static constexpr std::string_view kRateLimitedPrefix =
      "GitHub is limiting requests. Personal skills are checked again after ";
  static constexpr std::string_view kSaveFailedPrefix = "Couldn\u2019t save update results: ";
  // Scheduled checks run when more than this has passed since the last one of this run.
  static constexpr std::chrono::seconds kScheduleInterval{14'400};

  // Makes the checks for `model`, as its child, and gives the model its
  // update and preference hooks.
  static UpdateChecks& install(LibraryModel& model);

  explicit UpdateChecks(LibraryModel& model);

  void checkSkillUpdates();
  void checkScheduledSkillUpdates();
  void loadHostUpdateStatus();
  void refreshHostUpdate(const Skill& skill);
  // The rows of a check's findings, each for the personal (not built-in)
  // skill among `skills` whose record it names.
  std::vector<InboxEntry> hostEntries(const HostUpdateCheck& check, const std::vector<Skill>& skills);
  void persistUpdateResults();
  std::int64_t untrackedSkillCount() const;
  void saveFeatures();
  // Returns once the saves asked for so far are written.
  void waitForWrites() { writes_.waitForDone(); }
  void finishOnboarding();

  // The sentence of a check that skipped the skills while GitHub limits
  // requests: the moment's time of day in the locale's short format.
  static std::string rateLimited(Date retryNotBefore);

 private:
  // `skills` are the library's when the check starts, held, not copied.
  tasks::Task<void> runCheck(std::shared_ptr<const std::vector<Skill>> skills);
  tasks::Task<void> runStatusLoad(EngineClient* client);
  tasks::Task<void> runRefresh(EngineClient* client, Skill skill, HostLibrary::Record record);

  // Runs `save` on the writing thread after the saves asked for before it;
  // the sentence it gives back, if any, becomes the model's error.
  void write(std::function<std::optional<std::string>()> save);

  LibraryModel& model_;
  // Counts started full checks, so that only the newest one's handle is kept.
  std::uint64_t checkGeneration_ = 0;
  // The results and preferences are written on a thread of their own, one
  // save after another: a save waits for the disk to hold the file, which
  // takes a second or more while the host writes a large library's state.
  // Going, it finishes the saves asked for.
  QThreadPool writes_;

  // Last, so that a late reply finds nothing to resume once the checks go.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
