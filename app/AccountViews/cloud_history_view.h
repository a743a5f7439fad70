#pragma once
// The "History & Conflicts" sheet of one cloud skill: the session's loaded
// revisions, any one previewed against the current version, a restore of
// the previewed revision queued as a new version, and the skill's open
// conflicts settled by taking the preserved candidate or keeping the current
// version. Every change needs the right revision previewed and a confirmed
// question, and ends through the sheet's outcome: its result told once when
// the service answers, the focus kept on the button or handed to its
// neighbour as the conflict's row goes. The sheet loads nothing itself: its owner opens the history in
// the session before showing it and clears it when the sheet closes.
#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_app_core/user_prompts.h"
#include "ruroz_native_account/personal_sync_session.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace ruroz {

class AccountOutcome;
class BundleInspector;

class CloudHistoryView : public QDialog {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "History & Conflicts";
  static constexpr auto kDone = "Done";
  static constexpr auto kIntro =
      "Choose a version to download and verify its exact files. Restoring creates a new version; installation is a "
      "separate verified step.";
  static constexpr auto kLoadEarlier = "Load Earlier Versions";
  static constexpr auto kLoading = "Loading versions\u2026";
  static constexpr auto kNoVersions = "No versions available.";
  static constexpr auto kPreservedCandidate = "Preserved candidate";
  static constexpr auto kAcceptedVersion = "Accepted version";
  static constexpr auto kRestore = "Restore Reviewed Version\u2026";
  static constexpr auto kChooseTitle = "Choose a version";
  static constexpr auto kChooseText = "Preview its files and compare with the current cloud version.";
  static constexpr auto kUseCandidate = "Use Reviewed Candidate\u2026";
  static constexpr auto kKeepCurrent = "Keep Reviewed Current\u2026";
  static constexpr auto kCombine =
      "To combine versions, edit your local skill in the library, then choose Review Local Edits. Use Pending & "
      "recovery to keep a separate personal copy.";
  static constexpr auto kRestoreQuestion = "Restore this reviewed version?";
  static constexpr auto kRestoreAction = "Queue Restored Version";
  static constexpr auto kRestoreText =
      "Creates a new cloud version from the exact revision you reviewed. Existing history is preserved.";
  static constexpr auto kCandidateQuestion = "Use this reviewed candidate?";
  static constexpr auto kCandidateAction = "Use Candidate";
  static constexpr auto kCurrentQuestion = "Keep current and dismiss this conflict?";
  static constexpr auto kCurrentAction = "Keep Current";
  static constexpr auto kCurrentText =
      "Your local preserved copies remain. The cloud conflict is explicitly dismissed.";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kRetainedUntil = "Retained until ";
  // After a version's state: the one installed here.
  static constexpr auto kOnThisComputer = " \u00b7 On this computer";
  // The ends of a conflict's settling.
  static constexpr auto kCandidateUsed =
      "The reviewed candidate is queued as the current version. It is sent with the next sync.";
  static constexpr auto kCurrentKept =
      "Keeping the current version is queued. The conflict is dismissed with the next sync.";

  // The confirmations go through `prompts`, which must outlive the sheet.
  CloudHistoryView(PersonalSyncSession& account, UserPrompts& prompts, QWidget* parent = nullptr);

  // The first 8 characters of an identifier; a shorter one whole.
  static QString shortID(const std::string& id);
  // "Preserved candidate" for a revision kept as a conflict's candidate,
  // otherwise "Accepted version".
  static QString stateText(const std::string& state);

 private:
  void showRevisions();
  void showListState();
  void showMessage();
  // The right pane follows the preview, its comparison and the previewed
  // revision; the three change together, so one update after them does.
  void schedulePreview();
  void showPreview();
  void showConflicts();
  // The person pressed the version's `button`: its files are fetched.
  void preview(QPushButton* button, const SyncRevision& revision);
  // The focus, on the version's button, goes on to its files shown.
  void focusPreviewOf(const std::string& revisionID);
  void showEnabled();
  // The previewed revision is the skill's current one (both absent count
  // as the same).
  bool currentPreviewed() const;
  bool candidatePreviewed(const SyncConflict& conflict) const;

  void confirmRestore();
  void confirmCandidate(const SyncConflict& conflict);
  void confirmCurrent(const SyncConflict& conflict);
  // Whether the user chose the alert's action button.
  bool confirmed(const char* question, const char* informative, const char* action);
  // The conflict's "Use Reviewed Candidate…" or "Keep Reviewed Current…".
  QPushButton* conflictButton(const SyncConflict& conflict, bool candidate) const;

  struct ConflictRow {
    SyncConflict conflict;
    QPushButton* useCandidate;
    QPushButton* keepCurrent;
  };

  PersonalSyncSession& account_;
  UserPrompts& prompts_;
  // The sheet's result line ("historyMessage"): its changes end on it.
  AccountOutcome* outcome_ = nullptr;
  bool previewPending_ = false;
  // The history's load that opened the sheet still runs.
  bool opening_ = false;
  std::vector<QPushButton*> revisionButtons_;
  std::vector<ConflictRow> conflicts_;

  QLabel* message_;
  QVBoxLayout* revisionList_;  // the revisions' buttons
  QPushButton* done_ = nullptr;
  QPushButton* loadEarlier_;
  QLabel* revisionsEmpty_;
  QStackedWidget* pane_;
  QWidget* previewPage_;
  QVBoxLayout* previewColumn_;
  QWidget* provenance_ = nullptr;
  // Made at the first preview and kept, so that its mode and selection stay
  // across previews.
  BundleInspector* inspector_ = nullptr;
  QPushButton* restore_;
  QVBoxLayout* conflictRows_;
};

}  // namespace ruroz
