#pragma once
// The sheet that starts private sync of one local skill, or reviews the
// local edits of a skill that already syncs: where the skill comes from
// (source, author, licence), then "Review Files" asks the session for the
// review. The sheet stays until the review's sheet is about to take over
// from it (giveWay), or closes as the request ends without one. Nothing is
// uploaded here.
#include <QDialog>
#include <optional>
#include <string>

#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/skill_records.h"

class QLineEdit;
class QShowEvent;

namespace ruroz {

class EnrollmentSelection : public QDialog {
  Q_OBJECT

 public:
  static constexpr auto kTitleStart = "Sync ";
  static constexpr auto kIntro =
      "Next you\u2019ll see every file that will sync, before anything is uploaded. If the skill came from someone "
      "else, add where it\u2019s from.";
  static constexpr auto kSourceURL = "Source URL";
  static constexpr auto kAuthor = "Author";
  static constexpr auto kLicense = "License";
  static constexpr auto kOptional = "Optional";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kReviewFiles = "Review Files";
  static constexpr int kWidth = 560;

  // `tracked`: where the library copy was installed from, if known.
  EnrollmentSelection(PersonalSyncSession& account, Skill skill, std::optional<TrackedSource> tracked,
                      QWidget* parent = nullptr);

  // The source address a tracked repository pre-fills: GitHub's "owner/name"
  // becomes its https address; an address with a scheme stands as it is.
  static std::string sourceAddress(const std::string& repository);

  // Whether "Review Files" asked for the review and the sheet waits for it.
  bool waitsForReview() const { return waiting_; }
  // Closes the sheet for the review's sheet, opened next, which takes the
  // focus: none goes back to the page in between.
  void giveWay();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The form as every presentation starts it.
  void reset();
  void reviewFiles();
  // The request ended without a review's sheet: the sheet closes.
  void requestEnded();

  PersonalSyncSession& account_;
  Skill skill_;
  std::optional<TrackedSource> tracked_;
  QLineEdit* source_;
  QLineEdit* author_;
  QLineEdit* license_;
  // The tracked revision, sent with the metadata but never shown.
  std::optional<std::string> upstream_;
  bool waiting_ = false;
};

}  // namespace ruroz
