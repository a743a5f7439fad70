#pragma once
// The sheet of one exact review the session prepared for a collection: what
// approving would do, the exact values, files and notes, the consent tick,
// and one approval at most. Its only output is the intents it sends: the
// close button asks to cancel the review and leaves closing to the presenter;
// Escape and the window's close do nothing while the session is busy.
#include <QDialog>
#include <optional>
#include <string>

#include "collection_presentation.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace ruroz {

class CollectionReviewView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 420;
  static constexpr int kMinimumHeight = 440;
  static constexpr int kIdealWidth = 760;
  static constexpr int kIdealHeight = 700;

  CollectionReviewView(CollectionActionReview review, bool busy, std::optional<std::string> error, CollectionSend send,
                       QWidget* parent = nullptr);
  // Updates of the same review keep the consent and the submitted state.
  void setState(bool busy, std::optional<std::string> error);
  const CollectionActionReview& review() const { return review_; }

  bool offersApproval() const;
  bool canApprove() const;
  bool submitted() const { return submitted_; }

  void reject() override;

 private:
  void approve();
  void showState();

  CollectionActionReview review_;
  bool busy_;
  std::optional<std::string> error_;
  CollectionSend send_;
  bool acknowledged_ = false;
  bool submitted_ = false;

  QCheckBox* consent_ = nullptr;  // only when approval is offered
  QWidget* submittedLine_;
  QPushButton* close_;
  QPushButton* approve_ = nullptr;  // only when approval is offered
  QLabel* errorText_;
  QLabel* errorNote_;
};

}  // namespace ruroz
