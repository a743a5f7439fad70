#pragma once
// The sheet that makes one of the user's synced cloud skills public: the
// gate, the skill chooser (when no skill is given), the skill's source and
// the draft form with its web address, and the publishing section (status,
// consent, the preview of exactly what becomes public, "Publish", "Make
// Private…", "Refresh Status" and the pending operations). Every action goes
// through the account session; the sheet keeps only form state. Each work
// button ends through the sheet's outcome (AccountOutcome over its
// "sessionMessage" line): its result is shown and told once when the service
// answers, the focus kept on it or handed on. The session's message as it
// stood when the sheet opened is another place's, and is not shown.
//
// Object names:
//   header: "sheetTitle", "done";
//   gate: "gateText" (unavailable or reconnect line), a
//     PublishingPermissionPrompt "permissionPrompt";
//   form: "skillChooser" (QComboBox), "loadSkill", "provenance",
//     "sourceFiles" (CollectionVersionView), "publicTitle" (QLineEdit),
//     "publicSummary", "publicLicense", "sourceCredit" (QPlainTextEdit each),
//     "addressPrefix", "webAddress" (QLineEdit), "addressCaption",
//     "saveDraft", "draftNote";
//   publishing section: "draftStatus", "rights", "unknownFields" (check
//     boxes), "preview", "saveBeforePreview", "publishedAs", "profileLink"
//     (CollectionExactValue), "disclosure" (CollectionFileContentView),
//     "reviewNotice", "disclosed" (check box), "publish", "makePrivate";
//   address lines: "publicAddress" (a link button, or selectable text when the
//     address is not the service's own page), "hiddenSetup", "openSetupEdit",
//     "pendingAddress";
//   "setupLink" (the public-setup link), "refreshStatus", "pendingOperations"
//     (a column of rows named "operation", each with "operationLine",
//     "tryAgain" and "checkStatus");
//   foot: "detachWarning", "cleanupWarning", "sessionMessage", "formError",
//     "progress".
//   containers: the sheet "publicationSheet", its scroll area
//     "publicationScroll", "publicationForm", "skillChooserRow",
//     "sourceFields" (provenance, files and fields), "publishingSection",
//     "reviewBlock", "addressLines"; each operation row carries its id in the
//     property "operationId".
#include <QDialog>
#include <memory>
#include <optional>
#include <string>

#include "collection_presentation.h"
#include "ruroz_app_core/user_prompts.h"
#include "ruroz_native_account/personal_sync_session.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace ruroz {

class CollectionExactValue;
class CollectionFileContentView;
class AccountOutcome;
class CollectionVersionView;
class PublishingPermissionPrompt;

class HostedPublicationView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 800;
  static constexpr int kMinimumHeight = 720;

  // `skill` fixes the skill to publish; none lets the user choose one of the
  // active cloud skills. Confirmations go through `prompts`, addresses
  // through `desktop`.
  HostedPublicationView(PersonalSyncSession& account, std::optional<SyncCloudSkill> skill,
                        std::shared_ptr<UserPrompts> prompts, std::shared_ptr<Desktop> desktop,
                        QWidget* parent = nullptr);
  ~HostedPublicationView() override;

  // The chosen skill: the given one, else the active cloud skill of that id.
  std::optional<SyncCloudSkill> chosen() const;
  // The web address the service holds for the loaded draft.
  std::optional<std::string> savedSlug() const;
  // Whether the form and the loaded source are exactly what the draft holds.
  bool matchesSavedDraft(const HostedDraft& draft) const;
  // Checks the form and saves the draft; a refused form sets the error line.
  void save();
  // The publication id a first draft is saved under; renewed per choice.
  const std::string& freshID() const { return freshID_; }

  // The preview's disclosure document as a file the file viewer shows.
  static CollectionFilePresentation disclosureFile(const HostedPublicationReview& review);

  // Escape, "Done" and the title bar's close: nothing while the session is
  // busy.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // --- Building (once) ------------------------------------------------------
  QWidget* buildChooser(QWidget* parent);
  QWidget* buildSource(QWidget* parent);
  QWidget* buildPublishing(QWidget* parent);
  // The setup link, "Refresh Status" and the pending operations.
  void buildPendingParts(QWidget* parent, QVBoxLayout* column);
  QWidget* buildFoot(QWidget* parent);

  // --- Reacting to the session and the form ---------------------------------
  void redraw();
  void redrawChooser();
  void redrawSource();
  void redrawPublishing();
  void redrawAddress();
  void redrawOperations();
  void redrawFoot();
  // The rules that fill and link the fields when a value changes.
  void sourceChanged();
  void draftChanged();
  void addressChanged();
  void grantChanged();
  // Signed out while the sheet shows: the sheet says it needs a sign-in,
  // and no earlier result stays on it.
  void identityChanged();
  void tellSignedOut();
  void busyChanged();
  void chooserChanged(int index);
  void setTitle(const std::string& title);
  void setSlug(const std::string& slug);
  // Shows the form's values in the fields that differ (the field being
  // typed in already holds its value): at once, or once the form shows and
  // an answer moving the focus into it has done so.
  void showValues();
  void showWaitingValues();
  // preparePublication for the chosen skill when the grant allows; while
  // the session is busy, once it is idle again.
  void prepare();
  void confirmWithdraw();
  void previewPublication();
  void publishPublication();
  void openAddress(const std::string& address);

  PersonalSyncSession& account_;
  std::optional<SyncCloudSkill> skill_;
  std::shared_ptr<UserPrompts> prompts_;
  std::shared_ptr<Desktop> desktop_;
  std::string freshID_;

  // The form.
  std::string skillID_;
  std::string title_;
  std::string summary_;
  std::string license_;
  std::string credit_;
  std::string slug_;
  bool slugEdited_ = false;
  bool rights_ = false;
  bool unknown_ = false;
  bool disclosed_ = false;
  bool withdraw_ = false;
  std::optional<std::string> error_;

  // What the change rules last saw of the session.
  bool opened_ = false;
  bool prepareWhenIdle_ = false;
  bool seenGrant_ = false;
  bool valuesWaiting_ = false;
  QTimer* valuesWait_ = nullptr;
  bool signedIn_ = false;
  std::optional<std::string> seenSourceRevision_;
  std::optional<HostedDraft> seenDraft_;
  std::optional<HostedAddress> seenAddress_;
  // What the rebuilt parts were last built from.
  std::string chooserBuiltFrom_;
  std::string sourceBuiltFrom_;
  std::string reviewBuiltFrom_;
  std::string addressBuiltFrom_;
  std::string operationsBuiltFrom_;
  std::optional<bool> captionValid_;

  // Header.
  QPushButton* done_ = nullptr;
  // Gate.
  QLabel* gate_ = nullptr;
  PublishingPermissionPrompt* prompt_ = nullptr;
  QWidget* form_ = nullptr;
  // Chooser.
  QWidget* chooserRow_ = nullptr;
  QComboBox* chooser_ = nullptr;
  // Source and fields.
  QPushButton* load_ = nullptr;
  QWidget* source_ = nullptr;
  QVBoxLayout* provenanceHolder_ = nullptr;
  QWidget* provenance_ = nullptr;
  CollectionVersionView* files_ = nullptr;
  QLineEdit* titleField_ = nullptr;
  QPlainTextEdit* summaryField_ = nullptr;
  QPlainTextEdit* licenseField_ = nullptr;
  QPlainTextEdit* creditField_ = nullptr;
  QLineEdit* slugField_ = nullptr;
  QLabel* addressPrefix_ = nullptr;
  QLabel* addressCaption_ = nullptr;
  QPushButton* saveDraft_ = nullptr;
  // Publishing section.
  QWidget* publishing_ = nullptr;
  QLabel* draftStatus_ = nullptr;
  QCheckBox* rightsBox_ = nullptr;
  QCheckBox* unknownBox_ = nullptr;
  QPushButton* preview_ = nullptr;
  QLabel* saveBeforePreview_ = nullptr;
  QWidget* reviewBlock_ = nullptr;
  CollectionExactValue* publishedAs_ = nullptr;
  CollectionExactValue* profileLink_ = nullptr;
  CollectionFileContentView* disclosure_ = nullptr;
  QCheckBox* disclosedBox_ = nullptr;
  QPushButton* publish_ = nullptr;
  QPushButton* makePrivate_ = nullptr;
  // Address lines, the setup link, refreshing, the pending operations.
  QWidget* address_ = nullptr;
  QVBoxLayout* addressLines_ = nullptr;
  QPushButton* setupLink_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QWidget* operations_ = nullptr;
  QVBoxLayout* operationRows_ = nullptr;
  // Foot.
  QLabel* detachWarning_ = nullptr;
  QLabel* cleanupWarning_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* formError_ = nullptr;
  QProgressBar* progress_ = nullptr;
  AccountOutcome* outcome_ = nullptr;
};

}  // namespace ruroz
