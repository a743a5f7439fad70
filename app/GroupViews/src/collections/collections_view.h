#pragma once
// The collections of one group: the service's state for this account, the
// session's last result, one row per collection with the selected one's
// detail below, the recovery panels, and the exact-review sheet while the
// presentation holds a review. A pure view: every action is one intent.
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "collection_presentation.h"
#include "collections/collection_review_view.h"
#include "ruroz_window_shell/action_outcome.h"

class QGroupBox;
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
  // Whether the release the subscription wants was not placed because this
  // computer's copy has local edits (kept).
  static bool releaseHeldBack(const CollectionSummary& summary);
  // The state a row is heard with: the pill, else the held-back release,
  // else the local status.
  static QString state(const CollectionSummary& summary, bool showsChrome);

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
  // Whether the account is still a member of a group: a collection stopped
  // because it is not is told with the membership, not here. Without it,
  // every collection stopped elsewhere is told here.
  void setStillMember(std::function<bool(const std::string& groupID)> stillMember) {
    stillMember_ = std::move(stillMember);
  }

 private:
  void redraw();
  // Whether the content drawn from `presentation_` would differ from the
  // one drawn from `drawn`, its work's state aside.
  bool drawsAnew(const CollectionPresentation& drawn) const;
  // The content's controls wait while the session works, in place.
  void showBusy();
  // The header's Pause and its progress.
  void showChrome();
  void orderContentStops();
  QWidget* content();
  QWidget* availabilityBlock();
  // The session's last result, above the collections: a failure with its
  // Retry, or a request waiting to be sent. Made once, so that what they
  // tell is not lost as the collections are drawn anew.
  void makeResultLines(QVBoxLayout* column);
  void showResult();
  // A collection that this computer had placed, stopped by a change made
  // elsewhere (another device of the account unsubscribed): told once,
  // wherever the focus is, as a notice above the collections.
  void tellStoppedElsewhere(const CollectionPresentation& drawn);
  // A person's intent from a control of this view (or its review sheet):
  // the action it starts is ended through outcome_.
  void sendFromPerson(const CollectionIntent& intent);
  // Opens, updates, replaces or closes the sheet to match the review.
  void showReview();
  // Closes the sheet without counting it as the user's dismissal.
  void closeSheet();
  void sheetDismissed(const std::string& id);
  QPushButton* button(std::string_view title, const char* name, CollectionIntent::Kind kind, QWidget* parent);

  CollectionPresentation presentation_;
  CollectionSend send_;
  bool showsChrome_;
  // How the action begun from a control here ends: a review opened, then
  // approved or closed, or a collection's details shown.
  ActionOutcome outcome_{this};
  enum class Acting { none, selecting, reviewing };
  Acting acting_ = Acting::none;
  // The review was approved (its answer is the action's result), and the
  // session was seen at work since the action began.
  bool approved_ = false;
  bool sawBusy_ = false;
  // An intent of the person's is on its way into the session: what the
  // session draws meanwhile (an approved review cleared before its work
  // starts) is no answer yet. The answer is looked for once it was taken.
  bool delivering_ = false;
  // The collection the review is of, when it names one.
  std::optional<GroupCollectionKey> actedOn_;
  // An approval's answer once nothing waits of its request: the
  // collection's row as it now stands.
  QString doneText() const;
  // The person's own Pause was the last thing sent from here: the paused
  // state that follows is its answer, not news.
  bool pausedHere_ = false;
  // The paused state to tell, until its box (made anew with each drawing)
  // has told it.
  std::optional<QString> pausedNews_;
  void tellPaused();
  QWidget* resultLines_ = nullptr;
  QGroupBox* errorBox_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* retry_ = nullptr;
  QLabel* waiting_ = nullptr;
  QLabel* done_ = nullptr;
  QLabel* news_ = nullptr;
  // Collections this computer stopped or unsubscribed from (a person's
  // review of it, or its request seen waiting): their stop is no news.
  std::set<std::string> stoppedHere_;
  std::function<bool(const std::string&)> stillMember_;
  QPointer<CollectionReviewView> sheet_;
  // A review the user closed: not shown again while the presentation keeps it.
  std::optional<std::string> dismissed_;

  QPushButton* pause_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QScrollArea* scroll_;
  // Inside the scroll area: the result lines, then the content drawn anew.
  QVBoxLayout* scrolled_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace ruroz
