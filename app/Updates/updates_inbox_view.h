#pragma once
// The updates inbox: the installed plugins and tracked personal skills whose
// sources have something new, and the checks that failed. From it the user
// starts and stops checks, turns the scheduled check on or off, filters the
// rows, opens a skill's review, confirms a plugin's update and updates the
// ticked skills in one go. Every result lives in the library model; the view
// keeps only the ticked set, the filter and the last outcome.
//
// Embedded, it fills the Updates page; standing alone it is 930 × 700 with
// "Done".
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "ruroz_app_core/app_records.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_window_shell/action_outcome.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QListView;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace ruroz {

class InboxResults;
class LibraryModel;

class UpdatesInboxView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 930;
  static constexpr int kHeight = 700;
  static constexpr int kConfirmationWidth = 540;

  // Object names: "updatesInbox.automatic", "updatesInbox.filter" (the
  // picker, its buttons "updates", "needsAttention", "all"), "updatesInbox.
  // stale", "updatesInbox.progress", "updatesInbox.errors" (the disclosure),
  // "updatesInbox.results" (the list), "updatesInbox.overlay",
  // "updatesInbox.untracked", "updatesInbox.result", "updatesInbox.checkAll",
  // "updatesInbox.stop", "updatesInbox.done", "updatesInbox.updateSelected";
  // the confirmation sheet "updatesInbox.confirm" with "cancel" and "update".
  // Also: "updatesInbox.dates" (the results date caption), the progress
  // rows "checking", "updatingPlugin" and "updatingSkills" inside
  // "updatesInbox.progress", the disclosure's "toggle" and "text", and
  // "updatesInbox.empty" (the results area before any check).
  UpdatesInboxView(LibraryModel& model, bool embedded, std::function<void()> openSettings, QWidget* parent = nullptr);
  ~UpdatesInboxView() override;

  // Updates one plugin and checks that the agent still lists it installed.
  void updatePlugin(const PluginUpdateCheck& update);
  // Brings every ticked skill up to its tracked source, one after another.
  void applyBatchThroughHost(HostLibrary host);

  const std::set<std::string>& batch() const { return batch_; }
  const std::optional<std::string>& result() const { return result_; }

  // The results list and where a row's controls are drawn in its viewport,
  // for a person's click; empty rectangles where the row has no such control.
  QListView* resultsList() const { return results_; }
  InboxResults& rows() const { return *rows_; }
  QRect tickBoxRect(int row) const;
  QRect actionRect(int row) const;     // "Review…", "Set Source…" or "Update for …"
  QRect reconnectRect(int row) const;  // "Reconnect GitHub…"

  static constexpr auto kTitle = "Updates";
  static constexpr auto kSubtitle = "Skills and plugins, together. Review changes before installing.";
  static constexpr auto kAutomatic = "Check automatically";
  static constexpr auto kSchedule =
      "Checks skills and plugin catalogues when Zevaved opens, then every four hours. Nothing is installed "
      "automatically.";
  static constexpr auto kNotChecked = "Not checked yet \u00b7 zero detected updates does not mean up to date.";
  static constexpr auto kResultsFrom = "Results from ";
  static constexpr auto kStale = "Installed plugins changed. Previous results need checking again.";
  static constexpr auto kErrorsTitle = "Some agents could not be checked";
  // The result of Check All: what it found, counted as the filters count.
  static constexpr auto kCheckDone = "Check complete: ";
  static constexpr auto kBatchNote =
      "Batch updates accept only files with an unchanged local baseline. Skills with conflicts must be reviewed "
      "separately. Each updated skill gets its own complete backup.";
  static constexpr auto kNotInstalled = "This plugin is no longer installed. Check All again.";
  static constexpr auto kNotVerified =
      "The agent completed the command but installation could not be verified. Check the owning agent.";

  // Whether a check or one of the two updates runs.
  bool busy() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class RowDelegate;

  void buildResultsArea(QWidget* area);
  // Brings every part of the screen to the model's and the view's state.
  void refresh();
  void refreshResultsArea();
  // The result of the check just ended, in one line: the updates and the
  // skills that need attention it found, and whether some agents went
  // unchecked. The date and the counts stay on the page as they are.
  QString checkResult() const;
  void setBatch(std::set<std::string> batch);
  // Ends the action begun with outcome_ (Check All, Update Selected, a
  // plugin's update, a reviewed update applied): `result` goes on the
  // result line, shown and told once, the focus kept where it was pressed.
  void endAction(std::optional<std::string> result, bool refused = false);
  void toggleTick(int row);
  void activateAction(int row);
  void reconnect();
  void openReview(const InboxEntry& entry);
  void confirmPlugin(const PluginUpdateCheck& check);
  void updateSelected();

  // The actions' tasks run on the model's behalf to their ends, writing to
  // the inbox only while it is there.
  static tasks::Task<void> runPluginUpdate(QPointer<UpdatesInboxView> self, LibraryModel& model,
                                           PluginUpdateCheck update);
  static tasks::Task<void> runBatch(QPointer<UpdatesInboxView> self, LibraryModel& model,
                                    std::vector<InboxEntry> entries, std::map<std::string, HostLibrary::Record> records,
                                    HostLibrary host);

  LibraryModel& model_;
  bool embedded_;
  std::function<void()> openSettings_;

  std::set<std::string> batch_;
  std::optional<std::string> result_;

  InboxResults* rows_ = nullptr;
  QListView* results_ = nullptr;
  RowDelegate* delegate_ = nullptr;
  bool wasChecking_ = false;
  // Check All was pressed for the check under way: its results are told
  // as it ends.
  bool checkAsked_ = false;

  QCheckBox* automatic_ = nullptr;
  QLabel* dates_ = nullptr;
  std::vector<QAbstractButton*> segments_;
  QWidget* stale_ = nullptr;
  QWidget* progress_ = nullptr;
  QWidget* checkingRow_ = nullptr;
  QLabel* checkingLabel_ = nullptr;
  QWidget* pluginRow_ = nullptr;
  QWidget* skillsRow_ = nullptr;
  QWidget* errors_ = nullptr;
  QToolButton* errorsToggle_ = nullptr;
  QLabel* errorsText_ = nullptr;
  QStackedLayout* area_ = nullptr;
  QWidget* emptyHolder_ = nullptr;
  QWidget* listHolder_ = nullptr;
  QWidget* overlayHolder_ = nullptr;
  QString emptyKey_;
  QString overlayKey_;
  QLabel* untracked_ = nullptr;
  QLabel* resultLabel_ = nullptr;
  QPushButton* checkAll_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* done_ = nullptr;
  QPushButton* updateSelected_ = nullptr;
  QPointer<QPushButton> confirmUpdate_;  // the open confirmation sheet's update button
  // How each of the inbox's actions ends.
  ActionOutcome outcome_{this};

  // Last, so that a late reply finds nothing to resume once the view is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
