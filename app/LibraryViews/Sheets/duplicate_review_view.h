#pragma once
// Your copy of a skill beside the same-named skill a plugin ships, file by file
// and line by line, with the way to move your copy to Recently Removed once
// both folders are found unchanged since they were compared.
#include <QDialog>
#include <QString>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/plugin_preview.h"
#include "ruroz_skill_core/skill_comparison.h"

class QLabel;
class QListWidget;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace ruroz {

class LibraryModel;
class ReviewPane;

class DuplicateReviewView : public QDialog {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Compare Copies";
  static constexpr auto kPluginCopy = "Plugin copy";
  static constexpr auto kYourCopy = "Your copy";
  static constexpr auto kPluginPane = "Plugin";
  static constexpr auto kEnabled = "Enabled";
  static constexpr auto kDisabled = "Disabled or not installed";
  static constexpr auto kDifferingFiles = " differing files \u00b7 ";
  static constexpr auto kDifferingFile = " differing file \u00b7 ";
  static constexpr auto kFilesCompared = " files compared";
  static constexpr auto kFileCompared = " file compared";
  static constexpr auto kExplanation =
      "Same names do not mean interchangeable skills. Removing your copy affects its agent links. Plugin controls "
      "affect the entire bundle, including its tools and other skills.";
  static constexpr auto kPreviewOnly =
      "Preview only: removal requires comparison with the installed plugin\u2019s local files.";
  static constexpr auto kKeepBoth = "Keep Both";
  static constexpr auto kReviewPlugin = "Review Plugin Availability\u2026";
  static constexpr auto kMoveToRemoved = "Move My Copy to Recently Removed\u2026";
  static constexpr auto kConfirmTitle = "Remove your personal copy?";
  static constexpr auto kConfirmText =
      "The plugin copy stays installed. Your personal copy and supporting files can be restored from Recently "
      "Removed.";
  static constexpr auto kConfirmMove = "Move to Recently Removed";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kOnlyPersonal = "Only a personal copy can be removed here.";
  static constexpr auto kFilesChanged = "Files changed after this review. Close and compare again.";
  static constexpr auto kSkillDocument = "SKILL.md";
  static constexpr int kWidth = 960;
  static constexpr int kSplitHeight = 330;

  DuplicateReviewView(LibraryModel& model, SkillOverlap match, AgentPlugin plugin, std::function<void()> reviewPlugin,
                      QWidget* parent = nullptr);
  ~DuplicateReviewView() override;

  // Whether the plugin copy under review is the installed plugin's own files:
  // its SKILL.md path begins with the plugin's local path and "/", as texts.
  static bool pluginFilesAreLocal(const SkillOverlap& match, const AgentPlugin& plugin);
  // The facts line of each column.
  static QString pluginDetail(const AgentPlugin& plugin);
  static QString personalDetail(const std::set<std::string>& agents);
  static QString countsText(std::size_t differing, std::size_t compared);

  // The comparison as read when the sheet was last shown; none until then
  // and when reading failed.
  const std::optional<SkillComparison>& comparison() const { return comparison_; }
  // Checks the request and starts the removal over `host`.
  void removeThroughHost(HostLibrary host);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  using Contents = std::map<std::string, std::string>;
  using Read = std::expected<SkillComparison, LibraryError>;
  // Both folders read again: unchanged, changed, or the read's failure.
  enum class Recheck { unchanged, changed };
  using RecheckResult = std::expected<Recheck, LibraryError>;

  tasks::Task<void> load(std::filesystem::path pluginFolder, std::filesystem::path personalFolder);
  tasks::Task<void> remove(HostLibrary host, HostLibrary::Record record, SkillComparison reviewed);
  void showComparison();
  void showFile();
  void confirmRemoval();
  void setError(const QString& text);
  void updateMove();
  // The sheet's height for its fixed width.
  void fitHeight();

  LibraryModel& model_;
  SkillOverlap match_;
  AgentPlugin plugin_;
  std::function<void()> reviewPlugin_;
  std::filesystem::path pluginFolder_;
  std::filesystem::path personalFolder_;
  std::optional<SkillComparison> comparison_;
  std::optional<std::string> path_ = std::string(kSkillDocument);

  QStackedWidget* area_;
  QLabel* counts_;
  QListWidget* files_;
  QSplitter* split_;
  ReviewPane* pluginPane_;
  ReviewPane* personalPane_;
  QLabel* error_;
  QPushButton* move_;

  tasks::TaskScope tasks_{this};
  tasks::TaskHandle loading_;
};

}  // namespace ruroz
