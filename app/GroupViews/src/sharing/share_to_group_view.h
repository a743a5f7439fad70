#pragma once
// The sheet that offers one synced skill to a group: pick a group, read
// exactly what it would receive, consent for a public group, send the share.
// Everything but two flags is read from the session on each redraw.
#include <QDialog>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ruroz_app_core/user_prompts.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_window_shell/action_outcome.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ruroz {

class CollectionVersionView;

class ShareToGroupView : public QDialog {
  Q_OBJECT

 public:
  // `desktop` opens the website's list of the user's groups; without one
  // that link is not offered.
  ShareToGroupView(PersonalSyncSession& account, SyncCloudSkill skill, QWidget* parent = nullptr,
                   std::shared_ptr<Desktop> desktop = {});

  bool publicConsent() const { return publicConsent_; }
  bool offered() const { return offered_; }

  // The heading over the reviewed files.
  static std::string filesLabel(const std::string& groupName);
  // What the group's members get, in the review's first line.
  static std::string offerText(const std::string& groupName);

  // Escape and the header button: the review on screen ends with the sheet.
  // Nothing while the session is busy.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The session's review when it is of this skill.
  const NativeShareReview* review() const;
  void redraw();
  void redrawPicker();
  void redrawReview(const NativeShareReview& review);
  void share();
  // The person acted on `control` of this sheet, which starts one operation
  // of the session: its end is the answer (outcome_).
  void begin(QWidget* control);
  // The operation begun here ended: its result on the sheet's line.
  void answered();

  PersonalSyncSession& account_;
  SyncCloudSkill skill_;
  std::shared_ptr<Desktop> desktop_;
  bool publicConsent_ = false;
  bool offered_ = false;
  bool opened_ = false;
  // The identity of the session's review last seen: a change resets consent.
  std::optional<std::string> seenReview_;
  // What the rows were built from; they are rebuilt only when it changes.
  std::string rowsBuiltFrom_;

  QPushButton* close_ = nullptr;
  QWidget* picker_ = nullptr;
  QLabel* empty_ = nullptr;
  QPushButton* myGroups_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QWidget* reviewBody_ = nullptr;
  QLabel* offer_ = nullptr;
  QVBoxLayout* filesLayout_ = nullptr;
  CollectionVersionView* files_ = nullptr;
  std::string filesReview_;
  QCheckBox* consent_ = nullptr;
  QPushButton* another_ = nullptr;
  QPushButton* share_ = nullptr;
  QLabel* message_ = nullptr;
  QProgressBar* progress_ = nullptr;
  // How an action of the sheet ends. The sheet's line shows only what its
  // own operations left: a result of another place is not this sheet's.
  ActionOutcome outcome_{this};
  bool sawBusy_ = false;
  // The session's review and message as the action began.
  std::pair<std::string, std::optional<std::string>> beganWith_;
  bool ownsMessage_ = false;
  // The sheet's own first read of the shares, when it opens.
  bool reading_ = false;
  // The account the sheet was opened for; once it signed out, the sheet
  // says so on its line, told once, until it closes.
  std::optional<std::string> openedFor_;
  bool signedOut_ = false;
};

}  // namespace ruroz
