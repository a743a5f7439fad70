#pragma once
// The sheet that makes one of the user's synced cloud skills public: the
// gate, the skill chooser (when no skill is given), the skill's source and
// the draft form with its web address, and the publishing section (status,
// consent, the preview of exactly what becomes public, "Publish", "Make
// Private…", "Refresh Status" and the pending operations). Every action goes
// through the account session; the sheet keeps only form state.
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
#include <QDialog>
#include <memory>
#include <optional>
#include <string>

#include "collection_presentation.h"
#include "ruroz_app_core/user_prompts.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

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

 private:
  struct Form;
  std::unique_ptr<Form> form_;
  PersonalSyncSession& account_;
  std::optional<SyncCloudSkill> skill_;
  std::shared_ptr<UserPrompts> prompts_;
  std::shared_ptr<Desktop> desktop_;
  std::string freshID_;
};

}  // namespace ruroz
