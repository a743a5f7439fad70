#pragma once
// The sheet of one exact review the session prepared for a collection: what
// approving would do, the exact values, files and notes, the consent tick,
// and one approval at most. Its only output is the intents it sends.
#include <QDialog>
#include <optional>
#include <string>

#include "collection_presentation.h"

namespace ruroz {

class CollectionReviewView : public QDialog {
  Q_OBJECT

 public:
  CollectionReviewView(CollectionActionReview review, bool busy, std::optional<std::string> error, CollectionSend send,
                       QWidget* parent = nullptr);
  // Updates of the same review keep the consent and the submitted state.
  void setState(bool busy, std::optional<std::string> error);
  const CollectionActionReview& review() const { return review_; }

  bool offersApproval() const;
  bool canApprove() const;

 private:
  CollectionActionReview review_;
  bool busy_;
  std::optional<std::string> error_;
  CollectionSend send_;
  bool acknowledged_ = false;
  bool submitted_ = false;
};

}  // namespace ruroz
