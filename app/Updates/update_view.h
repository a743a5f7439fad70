#pragma once
// The "Review Source Updates" sheet of one library skill: compares the
// user's copy with its tracked source, or with a folder or GitHub repository
// the user enters, through the host; shows the changed files side by side;
// lets the user keep, take or merge each file; and has the host apply
// exactly that. A failed apply compares again, keeping the decisions of
// every file whose two versions did not change.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "merge_editor.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/update_review.h"
#include "ruroz_window_shell/action_outcome.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class QStackedLayout;

namespace ruroz {

class LibraryModel;
class VersionPane;

class UpdateView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1050;
  static constexpr int kHeight = 680;
  static constexpr auto kTitle = "Review Source Updates";
  static constexpr auto kNotInLibrary = "This skill isn\u2019t in the library any more. Refresh and try again.";
  static constexpr auto kCompareAgain = "Compare again before applying.";
  static constexpr int kInset = 24;
  static constexpr int kSpacing = 16;
  static constexpr int kFormHeight = 250;
  static constexpr int kListMinimum = 210;
  static constexpr int kListIdeal = 240;
  static constexpr int kListMaximum = 280;
  static constexpr int kPanesMinimum = 480;

  // What an earlier review leaves a new comparison: its host review, and the
  // choices and merged texts the user made on it.
  struct CarryOver {
    HostUpdateReview review;
    std::set<std::string> choices;
    MergedFiles merged;
  };

  // Object names: the form's "source", "repository", "folder" and "ref";
  // "progress" (while comparing); "noUpdates" (the empty state); "fileList",
  // whose rows hold the check box "use" (its accessible name "Use source
  // version for <path>") and the label "caption"; "mergeSelected",
  // "discardMerge"; "result" (what a decision on a file did); the panes
  // "yourCopy" and "sourceVersion"; "error", "reconnect"; "cancel" and
  // "primary" (Compare, Apply Selected Changes or Done); the merge sheet
  // "mergeEditor". `initialReview` is never shown: the
  // sheet always compares afresh. `openSettings` opens the settings window.
  UpdateView(LibraryModel& model, Skill skill, std::optional<UpdateReview> initialReview,
             std::function<void()> openSettings, QWidget* parent = nullptr);
  ~UpdateView() override;

  // The source to send, from the form; none: the tracked one.
  std::optional<HostUpdateSource> hostSource() const;
  void compare();
  // Compares through `client`, restoring the decisions of `carry` for the
  // files that did not change since.
  void compareThroughHost(EngineClient* client, std::optional<CarryOver> carry);
  void prefillFromHost();
  // The merge sheet's answer for one file: its merged bytes replace the
  // file's other decisions.
  void mergeAccepted(const std::string& path, std::string bytes);
  // The merge sheet open now, if any.
  MergeEditor* mergeEditor() const { return mergeEditor_; }
  // What a successful apply tells: "Updated <name>", or, when no file was
  // chosen, "No files changed in <name>".
  static QString appliedText(const std::string& name, bool changed);

 signals:
  // A successful apply, right before the sheet closes, with what it tells.
  void applied(const QString& said);

 public:

  // The view's state, for its tests.
  bool loading() const { return loading_; }
  bool applying() const { return applying_; }
  const std::optional<UpdateReview>& review() const { return review_; }
  const std::optional<std::string>& selected() const { return selected_; }
  const std::set<std::string>& choices() const { return choices_; }
  const MergedFiles& merged() const { return merged_; }
  const std::optional<std::string>& error() const { return error_; }
  bool reconnect() const { return reconnect_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 public slots:
  // Dismissal by the window system (the title bar's close, the dialog's own
  // Escape handling): ignored while comparing. Cancel, which Escape
  // presses, always closes.
  void reject() override;

 private:
  const HostLibrary::Record* record() const;
  tasks::Task<void> runCompare(EngineClient* client, HostLibrary::Record record, std::optional<HostUpdateSource> source,
                               std::optional<CarryOver> carry);
  tasks::Task<void> runApply(EngineClient* client, HostUpdateReview review, std::set<std::string> choices,
                             MergedFiles merged, std::optional<std::string> sourceKind, Date now);
  void apply(EngineClient* client, const HostUpdateReview& review);
  void primary();
  void cancel();
  void reconnectGitHub();
  void openMerge();
  const FileChange* change() const;
  bool canMerge() const;
  // Show the state: the page, the review's rows, the panes, the buttons.
  void render();
  void buildReview();
  void updateRows();
  void updatePanes();
  // The comparison made as the sheet opens, begun with outcome_ as Compare
  // is.
  void compareOnOpening();
  // The end of the opening comparison, Compare or Apply begun with
  // outcome_: what the comparison shows, or why it was refused, told once,
  // the focus kept on the control that started it or handed to what took
  // the form's place.
  void endComparison();
  // The row's text as a screen reader reads it: the path and its caption.
  QString rowText(const FileChange& change) const;

  QLineEdit* sourceField_ = nullptr;
  QLineEdit* repositoryField_ = nullptr;
  QLineEdit* folderField_ = nullptr;
  QLineEdit* refField_ = nullptr;
  QWidget* progress_ = nullptr;
  QStackedLayout* pages_ = nullptr;
  QWidget* formPage_ = nullptr;
  QWidget* emptyPage_ = nullptr;
  QWidget* reviewPage_ = nullptr;
  QLabel* baselineNote_ = nullptr;
  QWidget* mergeRow_ = nullptr;
  QPushButton* mergeButton_ = nullptr;
  QPushButton* discardMerge_ = nullptr;
  QLabel* mergeNote_ = nullptr;
  QLabel* checkedNote_ = nullptr;
  QLabel* resultLine_ = nullptr;
  QListWidget* fileList_ = nullptr;
  QSplitter* panes_ = nullptr;
  VersionPane* yourCopy_ = nullptr;
  VersionPane* sourceVersion_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QPushButton* reconnectButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* primaryButton_ = nullptr;
  QPointer<MergeEditor> mergeEditor_;
  std::optional<std::string> panesFor_;

  LibraryModel& model_;
  Skill skill_;
  std::function<void()> openSettings_;

  MergedFiles merged_;
  std::optional<UpdateReview> review_;
  std::optional<std::string> selected_;
  std::set<std::string> choices_;
  std::string source_;
  std::string repository_;
  std::string folder_;
  std::string ref_;
  bool loading_ = false;
  std::optional<std::string> error_;
  std::optional<tasks::TaskHandle> task_;
  std::optional<HostUpdateReview> hostReview_;
  bool applying_ = false;
  bool reconnect_ = false;
  // The file the merge button was last told to merge; none while it is hidden.
  std::optional<std::string> mergeToldFor_;
  // How Compare and Apply end, pressed or started by Return in a field:
  // the review, its empty page or the refusal told once, the focus kept.
  ActionOutcome outcome_{this};
  // How a decision on a file ends (Space on its row or its box clicked, a
  // merge accepted, Discard Merge): what the file now takes shown on the
  // result line and told once, the focus kept on the control. Apart from
  // outcome_, so that a decision made while an apply runs leaves its end
  // to the apply.
  ActionOutcome decided_{this};

  // Last, so that a late reply finds nothing to resume once the sheet is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
