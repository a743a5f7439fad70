#include "collections/collection_review_view.h"

namespace ruroz {

CollectionReviewView::CollectionReviewView(CollectionActionReview review, bool busy, std::optional<std::string> error,
                                           CollectionSend send, QWidget* parent)
    : QDialog(parent), review_(std::move(review)), busy_(busy), error_(std::move(error)), send_(std::move(send)) {}
void CollectionReviewView::setState(bool busy, std::optional<std::string> error) {
  busy_ = busy;
  error_ = std::move(error);
}
bool CollectionReviewView::offersApproval() const { return false; }
bool CollectionReviewView::canApprove() const { return false; }

}  // namespace ruroz
