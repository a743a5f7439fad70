#pragma once
// Two tabs of the account page: "Cloud library", every skill of the account's
// private cloud library with its state on this computer and its actions, and
// "Add from this computer", the local skills that can be enrolled. Both are
// views over the session and the library: rows keyed by cloud skill id (or
// skill file) are added, changed or removed as the status changes; nothing
// is rebuilt whole unless the kept rows change their order.
#include <QRect>
#include <QString>
#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "account_page_actions.h"
#include "ruroz_window_shell/account_shell.h"
#include "ruroz_native_account/personal_sync_session.h"

class QLabel;
class QListView;
class QModelIndex;
class QVBoxLayout;

namespace ruroz {

class LibraryModel;
class CenteredEmptyState;
class ItemButtons;

// The library's skill folders and the synced skills' folders with their
// symbolic links resolved, as the session compares them (`syncState`,
// `matches`). Each library folder is resolved once per list of skills and
// each synced folder once until the list changes, so that a status refresh
// looks skills up by folder instead of resolving every pair again.
class SyncedFolders {
 public:
  // Resolves the folders of `skills` unless they are the list resolved last.
  void index(const std::shared_ptr<const std::vector<Skill>>& skills);
  // Whether a skill of the list is in the state's local folder.
  bool hasLocalSkill(const SyncSkillState& state);
  // The resolved folder of the skill at `place` in the list.
  const std::optional<std::string>& folder(std::size_t place) const { return folders_[place]; }
  // The resolved folders of the states that have a local folder.
  std::unordered_set<std::string> linked(const std::vector<SyncSkillState>& states);

 private:
  const std::optional<std::string>& synced(const std::string& path);

  std::shared_ptr<const std::vector<Skill>> skills_;
  std::vector<std::optional<std::string>> folders_;
  std::unordered_set<std::string> listed_;  // the resolved folders
  std::unordered_map<std::string, std::optional<std::string>> synced_;
};

class CloudSkillsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kEmptyTitle = "Your cloud library is empty";
  static constexpr auto kEmptyText =
      "Choose Add from this computer to sync a skill. Nothing is uploaded just by signing in.";
  // Shown instead while the review of an earlier sign-in holds the library back.
  static constexpr auto kAwaitingReviewTitle = "Your cloud library waits for a review";
  static constexpr auto kAwaitingReviewText =
      "This computer kept work from an earlier sign-in. Choose Keep Earlier Changes and Continue above; your cloud "
      "library shows here after that.";
  static constexpr auto kAvailable = "Available";
  static constexpr auto kVersion = "Version ";
  static constexpr auto kNotHere = " \u00b7 Not on this computer";
  static constexpr auto kCloudRevision = "Cloud revision ";
  static constexpr auto kOnThisComputer = " \u00b7 on this computer ";
  static constexpr auto kReviewInstallation = "Review Installation\u2026";
  static constexpr auto kReviewCloudVersion = "Review Cloud Version\u2026";
  static constexpr auto kHistory = "History & Conflicts\u2026";
  static constexpr auto kOptions = "Options";
  static constexpr auto kStopSync = "Stop Sync on This Computer";
  // Its end (%1: the skill's name).
  static constexpr auto kStoppedHere = "Stopped syncing %1 on this computer. It stays installed here.";
  static constexpr auto kReviewLocalEdits = "Review Local Edits\u2026";
  static constexpr auto kApproveOwner = "Approve Same Local Owner after Rename";
  static constexpr auto kDelete = "Delete from Cloud Library\u2026";
  static constexpr auto kRecoveryNotice =
      "Review required. Preserved files and copies remain available. Automatic changes have stopped.";
  // Shown under a row while its skill's versions need review; the sidebar
  // tells a new conflict wherever the person is, so the row only shows it.
  static constexpr auto kConflictNotice = ConflictNews::kNotice;
  // The status texts of `label`.
  static constexpr auto kPending = "Pending";
  static constexpr auto kInstalled = "Installed";
  static constexpr auto kAvailableToInstall = "Available to install";
  static constexpr auto kStopped = "Sync stopped";
  static constexpr auto kRemovedLocally = "Removed from this computer";
  static constexpr auto kCloudDeleted = "Deleted from cloud";
  static constexpr auto kConflict = "Versions need review";
  static constexpr auto kFailed = "Couldn\u2019t complete";
  static constexpr auto kRecoveryRequired = "Recovery needs review";
  static constexpr auto kFooter = "After installing, turn the skill on for Claude or Codex in your library.";

  CloudSkillsView(PersonalSyncSession& account, LibraryModel& library, AccountPageActions actions,
                  QWidget* parent = nullptr);
  ~CloudSkillsView() override;

  // The text of a sync status.
  static QString label(SyncSkillStatus status);

  // The rows, made as the library is listed (after the rest of the window),
  // come in the Tab order right after the Tab stops of `drawnBefore` (the
  // page's tab picker), as they are drawn.
  void followInTabOrder(QWidget* drawnBefore);

 private:
  struct Row;
  // What a row shows of its skill's state; a row whose inputs are unchanged
  // is left alone.
  struct Shown {
    std::optional<SyncSkillStatus> status;
    std::optional<std::string> installed;
    bool bound = false;
    std::optional<std::string> failure;
    bool localFound = false;
    bool operator==(const Shown&) const = default;
  };

  void refresh();
  void updateEnabled(Row& row) const;
  // What a screen reader hears of the row: the skill's name and texts, and
  // the skill each of its buttons acts on.
  void heard(Row& row, const SyncCloudSkill& skill, const Shown& shown);
  void orderTabStops();
  Row& makeRow(const SyncCloudSkill& skill);
  void fill(Row& row, const SyncCloudSkill& skill, const Shown& shown);
  std::optional<SyncSkillState> stateOf(const std::string& skillID) const;
  const SyncCloudSkill* skillOf(const std::string& skillID) const;

  PersonalSyncSession& account_;
  LibraryModel& library_;
  AccountPageActions actions_;
  SyncedFolders folders_;
  CenteredEmptyState* empty_;
  CenteredEmptyState* awaitingReview_;
  QWidget* list_;
  QVBoxLayout* rowsLayout_;
  std::unordered_map<std::string, std::unique_ptr<Row>> rows_;
  std::vector<std::string> order_;
  QPointer<QWidget> drawnBefore_;
  bool busy_ = false;
  bool paused_ = false;
};

// The "Add from this computer" tab: the local skills that can be enrolled,
// a row each in one list (a library may hold tens of thousands), drawn by a
// delegate: the name over the summary and, at the trailing edge, "Sync…"
// (pressed by a click, or by Return or Space on the current row) or "Already
// linked".
class LocalSkillsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kIntro =
      "Nothing is selected automatically. Review every file before adding a whole skill folder.";
  static constexpr auto kNone = "No skills to add yet. Create or import a skill in your library first.";
  static constexpr auto kSync = "Sync\u2026";
  static constexpr auto kLinked = "Already linked";
  // What a row holds beside its name (Qt::DisplayRole) and, for a screen
  // reader, "Sync <name>…" or "<name>, Already linked"
  // (Qt::AccessibleTextRole) with the summary as its description.
  static constexpr int fileRole = Qt::UserRole;          // the skill's SKILL.md path
  static constexpr int summaryRole = Qt::UserRole + 1;   // as shown
  static constexpr int linkedRole = Qt::UserRole + 2;    // whether a synced skill is in its folder
  static constexpr int trailingRole = Qt::UserRole + 3;  // kSync or kLinked

  LocalSkillsView(PersonalSyncSession& account, LibraryModel& library, AccountPageActions actions,
                  QWidget* parent = nullptr);
  ~LocalSkillsView() override;

  // The rows ("localList").
  QListView* rowsView() const;
  // Where a row's "Sync…" is drawn in the list's viewport; empty for a linked
  // row.
  QRect syncRect(int row) const;

 private:
  class Rows;
  class RowDelegate;
  class RowsView;

  void refresh();
  // Shows which rows are linked; nothing to do when the synced folders are
  // those shown.
  void relink(bool always);
  void updateEnabled();
  void enroll(const QModelIndex& index);

  PersonalSyncSession& account_;
  LibraryModel& library_;
  AccountPageActions actions_;
  SyncedFolders folders_;
  std::unordered_set<std::string> linked_;  // the synced folders the rows show
  QLabel* none_;
  Rows* rows_;
  RowsView* view_;
  RowDelegate* delegate_;
  ItemButtons* buttons_;
};

}  // namespace ruroz
