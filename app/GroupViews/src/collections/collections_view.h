#pragma once
// The collections of one group: the service's state for this account, the
// session's last result, one row per collection with the selected one's
// detail below, the recovery panels, and the exact-review sheet while the
// presentation holds a review. A pure view: every action is one intent.
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "collection_presentation.h"
#include "collections/collection_review_view.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ruroz {

// One collection as a flat button over the whole rounded row: its name, a
// line under it, and its status.
class CollectionRow : public QAbstractButton {
  Q_OBJECT

 public:
  CollectionRow(const CollectionSummary& summary, bool showsChrome, QWidget* parent = nullptr);

  // Whether the "Update waiting" pill stands for the summary's status.
  static bool updateWaiting(const CollectionSummary& summary, bool showsChrome);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class CollectionsView : public QWidget {
  Q_OBJECT

 public:
  CollectionsView(CollectionPresentation presentation, CollectionSend send, bool showsChrome,
                  QWidget* parent = nullptr);
  ~CollectionsView() override;
  void setPresentation(CollectionPresentation presentation);
  const CollectionPresentation& presentation() const { return presentation_; }
  // The review sheet on screen, if any.
  CollectionReviewView* reviewSheet() const { return sheet_; }

 private:
  void redraw();
  void orderContentStops();
  QWidget* content();
  QWidget* availabilityBlock();
  QWidget* errorBox();
  // Opens, updates, replaces or closes the sheet to match the review.
  void showReview();
  // Closes the sheet without counting it as the user's dismissal.
  void closeSheet();
  void sheetDismissed(const std::string& id);
  QPushButton* button(std::string_view title, const char* name, CollectionIntent::Kind kind, QWidget* parent);

  CollectionPresentation presentation_;
  CollectionSend send_;
  bool showsChrome_;
  QPointer<CollectionReviewView> sheet_;
  // A review the user closed: not shown again while the presentation keeps it.
  std::optional<std::string> dismissed_;

  QPushButton* pause_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QScrollArea* scroll_;
};

}  // namespace ruroz
