#pragma once
// The collections of one group: the service's state for this account, the
// session's last result, one row per collection with the selected one's
// detail below, the recovery panels, and the exact-review sheet while the
// presentation holds a review. A pure view: every action is one intent.
#include <QPointer>
#include <QWidget>

#include "collection_presentation.h"
#include "collections/collection_review_view.h"

namespace ruroz {

class CollectionsView : public QWidget {
  Q_OBJECT

 public:
  CollectionsView(CollectionPresentation presentation, CollectionSend send, bool showsChrome,
                  QWidget* parent = nullptr);
  void setPresentation(CollectionPresentation presentation);
  const CollectionPresentation& presentation() const { return presentation_; }
  // The review sheet on screen, if any.
  CollectionReviewView* reviewSheet() const { return sheet_; }

 private:
  CollectionPresentation presentation_;
  CollectionSend send_;
  bool showsChrome_;
  QPointer<CollectionReviewView> sheet_;
};

}  // namespace ruroz
