#include "collections/collections_view.h"

#include <QFrame>
#include <QApplication>
#include <QGroupBox>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "brand.h"
#include "collections/collection_detail_view.h"
#include "collections/collection_exact_value.h"
#include "collections/collection_recovery_panel.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "ruroz_window_shell/telling.h"

namespace ruroz {

namespace {

using State = CollectionPresentation::Availability;
using Kind = CollectionIntent::Kind;

constexpr std::string_view kTitle = "Community collections";
constexpr std::string_view kPause = "Pause";
constexpr std::string_view kWorking = "Working";
constexpr std::string_view kFooter =
    "Opening a collection never subscribes or installs. Running agents may need a separate reload.";
constexpr std::string_view kLoading = "Loading collections…";
constexpr std::string_view kEmptyTitle = "No collections yet";
constexpr std::string_view kEmptyText = "Collections you can access appear here. Nothing is subscribed automatically.";
constexpr std::string_view kUnavailableTitle = "Collections unavailable";
constexpr std::string_view kUnavailableText =
    "Community collections are not enabled. Your local library remains available.";
constexpr std::string_view kSignedOutTitle = "Sign in to see your collections";
constexpr std::string_view kSignedOutText = "Signing in does not subscribe or approve installation.";
constexpr std::string_view kSignIn = "Sign In";
constexpr std::string_view kOfflineTitle = "Offline · showing last known status";
constexpr std::string_view kPausedTitle = "Collection sync paused";
constexpr std::string_view kStaleText =
    "Local files remain available. Desired releases and report acknowledgements may be out of date.";
constexpr std::string_view kRetryConnection = "Retry Connection";
constexpr std::string_view kResume = "Resume";
constexpr std::string_view kErrorTitle = "Couldn’t complete the request";
constexpr std::string_view kWaitingToSend = "Waiting to send…";
constexpr std::string_view kListErrorNote = "No success is assumed. Review the current status before trying again.";
constexpr std::string_view kRetry = "Retry";
constexpr std::string_view kRowHint = "Show this collection’s details";
constexpr std::string_view kRowDetailsShown = "Its details are shown below";
constexpr std::string_view kListNameUnavailable = "Collection name unavailable";
constexpr std::string_view kCommunityUnavailable = "Community name unavailable";
constexpr std::string_view kListCollectionID = "Collection ID";
constexpr std::string_view kUpdateWaiting = "Update waiting";
constexpr std::string_view kHeldBack = "Release held back by local edits";
constexpr std::string_view kHeldBackTold =
    "A new release of %1 was held back: this computer\u2019s copy has local edits, and they\u2019re kept.";

constexpr std::string_view kStoppedElsewhere =
    "%1 is no longer managed on this computer: it was unsubscribed elsewhere. Its files stay where they are.";

constexpr int kListHeaderPadding = 24;
constexpr int kListFooterPadding = 18;
constexpr int kListContentSpacing = 18;
constexpr int kListContentPadding = 24;
constexpr int kBlockSpacing = 10;
constexpr int kBlockPadding = 8;
constexpr int kRowPadding = 12;
constexpr int kRowTextSpacing = 5;
constexpr int kRowGap = 8;
constexpr qreal kRowRadius = 8;
constexpr int kTitleSymbol = 20;
constexpr int kChevron = 12;
constexpr int kDescriptionLines = 2;

QLabel* textLine(const QString& text, const char* name, QWidget* parent = nullptr) {
  auto* label = plainLabel(text, name, parent);
  label->setWordWrap(true);
  return label;
}

QGroupBox* box(std::string_view title, QVBoxLayout*& column) {
  auto* made = new QGroupBox(qtext(title));
  column = new QVBoxLayout(made);
  column->setContentsMargins(kBlockPadding, kBlockPadding, kBlockPadding, kBlockPadding);
  column->setSpacing(kBlockSpacing);
  return made;
}

// The widgets inside `part` that its drawing made, in the order they were
// made: not the ring the window draws around the focus, nor the boxes of a
// collection's waiting operations, which its details take whole.
QList<QWidget*> piecesOf(QWidget* part) {
  QList<QWidget*> pieces = part->findChildren<QWidget*>();
  pieces.removeIf([](const QWidget* piece) {
    if (piece->objectName() == QLatin1String("focusRing")) return true;
    for (const QWidget* up = piece; up; up = up->parentWidget())
      if (up->objectName() == QLatin1String("pendingOperation")) return true;
    return false;
  });
  return pieces;
}

// Whether `fresh` is made of what `shown` is made of, piece for piece: the
// same kinds of widget under the same names, in the same order. Then only
// their texts and states can differ.
bool sameShape(QWidget* shown, QWidget* fresh) {
  const QList<QWidget*> was = piecesOf(shown);
  const QList<QWidget*> now = piecesOf(fresh);
  if (was.size() != now.size()) return false;
  for (qsizetype i = 0; i < was.size(); ++i)
    if (was[i]->metaObject() != now[i]->metaObject() || was[i]->objectName() != now[i]->objectName()) return false;
  return true;
}

// Gives the pieces of `shown` the texts and states of those of `fresh`, of
// the same shape: each is set only where it differs, so that a screen reader
// hears what changed and nothing of what stayed.
void takeTextsAndStates(QWidget* shown, QWidget* fresh) {
  const QList<QWidget*> was = piecesOf(shown);
  const QList<QWidget*> now = piecesOf(fresh);
  for (qsizetype i = 0; i < was.size(); ++i) {
    QWidget* to = was[i];
    QWidget* from = now[i];
    if (auto* label = qobject_cast<QLabel*>(to); label && label->text() != static_cast<QLabel*>(from)->text())
      label->setText(static_cast<QLabel*>(from)->text());
    if (auto* button = qobject_cast<QAbstractButton*>(to)) {
      auto* other = static_cast<QAbstractButton*>(from);
      if (button->text() != other->text()) button->setText(other->text());
      if (button->isEnabled() != other->isEnabled()) setEnabledKeepingFocus(button, other->isEnabled());
    }
    if (auto* box = qobject_cast<QGroupBox*>(to); box && box->title() != static_cast<QGroupBox*>(from)->title())
      box->setTitle(static_cast<QGroupBox*>(from)->title());
    if (auto* text = qobject_cast<QTextEdit*>(to);
        text && text->toPlainText() != static_cast<QTextEdit*>(from)->toPlainText())
      text->setPlainText(static_cast<QTextEdit*>(from)->toPlainText());
    if (auto* detail = qobject_cast<CollectionDetailView*>(to)) {
      detail->follow(*static_cast<CollectionDetailView*>(from));
      detail->takeOperationsFrom(*static_cast<CollectionDetailView*>(from));
    }
    if (to->accessibleName() != from->accessibleName()) to->setAccessibleName(from->accessibleName());
    if (to->accessibleDescription() != from->accessibleDescription())
      to->setAccessibleDescription(from->accessibleDescription());
    if (to->toolTip() != from->toolTip()) to->setToolTip(from->toolTip());
    for (const char* name : {"collectionId", "groupId", "operationID"})
      if (to->property(name) != from->property(name)) to->setProperty(name, from->property(name));
    if (to->isHidden() != from->isHidden()) to->setVisible(!from->isHidden());
    if (auto* row = qobject_cast<CollectionRow*>(to)) row->update();
  }
}

}  // namespace

bool CollectionRow::updateWaiting(const CollectionSummary& summary, bool showsChrome) {
  const auto& local = summary.local;
  return !showsChrome && local && local->approved && local->appliedReleaseID &&
         local->subscription.desiredReleaseId != *local->appliedReleaseID && !releaseHeldBack(summary);
}

bool CollectionRow::releaseHeldBack(const CollectionSummary& summary) {
  const auto& local = summary.local;
  return local && local->status == "conflict" && local->failureCode == "local_edits" && local->appliedReleaseID &&
         local->subscription.desiredReleaseId != *local->appliedReleaseID;
}

QString CollectionRow::state(const CollectionSummary& summary, bool showsChrome) {
  return updateWaiting(summary, showsChrome) ? qtext(kUpdateWaiting)
         : releaseHeldBack(summary)          ? qtext(kHeldBack)
                                             : qtext(summary.statusLabel());
}

CollectionRow::CollectionRow(const CollectionSummary& summary, bool showsChrome, QWidget* parent)
    : QAbstractButton(parent) {
  // A name of its own, from its collection: the focus on a row comes back to
  // that row when the list is drawn anew.
  setObjectName(QStringLiteral("collectionRow-") + qtext(summary.key.collectionID()));
  setProperty("collectionId", qtext(summary.key.collectionID()));
  setProperty("groupId", qtext(summary.key.groupID()));
  const QString name = qtext(summary.name ? *summary.name : kListNameUnavailable);
  setAccessibleName(name);
  // Heard with its state (the badge, else the local status) before the hint.
  const bool heldBack = releaseHeldBack(summary);
  const QString heard = state(summary, showsChrome);
  setAccessibleDescription(toldTogether({heard, qtext(kRowHint)}));
  setCursor(Qt::PointingHandCursor);
  // The texts inside draw in the window's text roles, which the label colours
  // tint, not in the button's.
  setBackgroundRole(QPalette::Window);
  setForegroundRole(QPalette::WindowText);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRowPadding, kRowPadding, kRowPadding, kRowPadding);
  row->setSpacing(0);
  auto* texts = new QWidget(this);
  auto* column = flushColumn(texts, kRowTextSpacing);
  column->addWidget(plainLabel(name, "collectionName", Style::Text::headline, texts));
  if (showsChrome) {
    auto* community = plainLabel(qtext(summary.communityName ? *summary.communityName : kCommunityUnavailable),
                                 "communityName", texts);
    Style::setLabelColor(community, Style::Label::secondary);
    column->addWidget(community);
    auto* id = new CollectionExactValue(qtext(kListCollectionID), qtext(summary.key.collectionID()), texts);
    id->setObjectName("collectionID");
    column->addWidget(id);
  } else if (!summary.description.empty()) {
    auto* description = textLine(qtext(summary.description), "collectionDescription", texts);
    Style::setLabelColor(description, Style::Label::secondary);
    // At most two lines: a long description is cut at the second.
    description->setMaximumHeight(description->fontMetrics().lineSpacing() * kDescriptionLines);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(description);
  }
  row->addWidget(texts, 1, Qt::AlignTop);
  row->addSpacing(kRowGap);

  if (updateWaiting(summary, showsChrome)) {
    auto* pill = new StatusPill(qtext(kUpdateWaiting), QStringLiteral("arrow.down.circle"), Brand::attention, this);
    pill->setObjectName("updateWaiting");
    row->addWidget(pill, 0, Qt::AlignTop);
  } else {
    QLabel* status = plainLabel(heard, "collectionStatus", Style::Text::caption, this);
    if (heldBack) {
      // Told once, as it happens, wherever the focus is: no action of the
      // person's placed the release. The line is known to the telling by
      // the collection and the release held back, so that the row drawn
      // anew is no news and a later release held back is. Told once the
      // list drawn anew has settled, the focus moved to its new controls:
      // a screen reader passes over a notification that the focus moving at
      // the same moment interrupts.
      status->setObjectName(QStringLiteral("collectionStatus-%1-%2")
                                .arg(qtext(summary.key.collectionID()),
                                     qtext(summary.local->subscription.desiredReleaseId)));
      notifyOnceSettled(status, qtext(kHeldBackTold).arg(name));
    }
    row->addWidget(status, 0, Qt::AlignTop);
  }
  row->addSpacing(kRowGap);
  auto* chevron = new SymbolView("chevron.right", kChevron, Style::label(Style::Label::tertiary), this);
  chevron->setObjectName("chevron");
  chevron->setFixedSize(kChevron, kChevron);
  row->addWidget(chevron, 0, Qt::AlignTop);

  // The whole rectangle is the button.
  for (QWidget* piece : findChildren<QWidget*>()) piece->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CollectionRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor fill = Brand::surface(palette());
  if (isDown()) fill.setAlphaF(std::min(1.0f, fill.alphaF() * 2));
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), kRowRadius, kRowRadius);
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRowRadius, kRowRadius);
  }
}

CollectionsView::CollectionsView(CollectionPresentation presentation, CollectionSend send, bool showsChrome,
                                 QWidget* parent)
    : QWidget(parent), presentation_(std::move(presentation)), showsChrome_(showsChrome) {
  setObjectName("collectionsView");
  // Every intent of a control here, the sheet's too, passes the outcome
  // first, before the session starts its work.
  send_ = [self = QPointer<CollectionsView>(this), send = std::move(send)](const CollectionIntent& intent) {
    if (!self) return send(intent);
    self->sendFromPerson(intent);
    self->delivering_ = true;
    send(intent);
    if (!self) return;
    self->delivering_ = false;
    // Taken: the session is at work on it now, or did nothing with it.
    if (self->outcome_.running()) self->showResult();
  };
  auto* outer = flushColumn(this, 0);
  if (showsChrome_) {
    auto* header = new QWidget(this);
    header->setObjectName("collectionsHeader");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kListHeaderPadding, kListHeaderPadding, kListHeaderPadding, kListHeaderPadding);
    auto* symbol = new SymbolView("square.stack.3d.up", kTitleSymbol, Style::label(Style::Label::primary), header);
    symbol->setFixedSize(kTitleSymbol, kTitleSymbol);
    row->addWidget(symbol);
    row->addWidget(
        plainLabel(qtext(kTitle), "collectionsTitle", Style::font(Style::Text::title2, QFont::DemiBold), header));
    row->addStretch(1);
    pause_ = button(kPause, "collectionsPause", Kind::pause, header);
    row->addWidget(pause_);
    progress_ = new BusyIndicator(header);
    progress_->setObjectName("collectionsProgress");
    progress_->setAccessibleName(qtext(kWorking));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 8);
    row->addWidget(progress_);
    outer->addWidget(header);
    outer->addWidget(divider(this));
  }
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("collectionsScroll");
  // A Tab stop of its own, heard by what it lists.
  scroll_->setAccessibleName(qtext(kTitle));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* inside = new QWidget;
  inside->setObjectName("collectionsScrolled");
  scrolled_ = flushColumn(inside, 0);
  makeResultLines(scrolled_);
  scroll_->setWidget(inside);
  outer->addWidget(scroll_, 1);
  if (showsChrome_) {
    outer->addWidget(divider(this));
    auto* footer = new QWidget(this);
    auto* padded = new QVBoxLayout(footer);
    padded->setContentsMargins(kListFooterPadding, kListFooterPadding, kListFooterPadding, kListFooterPadding);
    auto* note = textLine(qtext(kFooter), "collectionsFooter", footer);
    note->setFont(Style::font(Style::Text::caption));
    Style::setLabelColor(note, Style::Label::secondary);
    padded->addWidget(note);
    outer->addWidget(footer);
  }
  redraw();
}

CollectionsView::~CollectionsView() { closeSheet(); }

void CollectionsView::setPresentation(CollectionPresentation presentation) {
  const CollectionPresentation drawn = std::exchange(presentation_, std::move(presentation));
  tellStoppedElsewhere(drawn);
  if (drawsAnew(drawn)) {
    redraw();
    // Collection sync paused by itself (the service refused a request, and
    // sync waits for Resume): told where the person is, once, as the box
    // says it.
    const bool paused = drawn.availability == State::ready && presentation_.availability == State::paused;
    if (paused && !std::exchange(pausedHere_, false)) {
      pausedNews_ = toldTogether({qtext(kPausedTitle), qtext(kStaleText)});
      tellPaused();
    }
    return;
  }
  // The session's other news, or its work starting or ending: the controls
  // stay, the focus on the one it is on, rather than passing through one made
  // anew with each change (a screen reader would follow every one). The
  // result lines and the review follow the presentation all the same.
  if (drawn.busy != presentation_.busy) showBusy();
  showChrome();
  showResult();
  showReview();
}

void CollectionsView::tellPaused() {
  if (!pausedNews_) return;
  if (auto* box = content_->findChild<QWidget*>(QStringLiteral("collectionsAvailability")))
    notifyOnceSettled(box, *pausedNews_, true);
}

bool CollectionsView::drawsAnew(const CollectionPresentation& drawn) const {
  const CollectionPresentation& now = presentation_;
  return drawn.availability != now.availability || drawn.collections != now.collections ||
         drawn.selected != now.selected || drawn.recovery != now.recovery ||
         drawn.historyAvailable != now.historyAvailable;
}

void CollectionsView::showBusy() {
  // As content() makes them: every control waits while the session works,
  // a recovery panel's own pages aside.
  const bool on = !presentation_.busy;
  for (QAbstractButton* control : content_->findChildren<QAbstractButton*>()) {
    bool inRecovery = false;
    for (QWidget* up = control->parentWidget(); up && up != content_ && !inRecovery; up = up->parentWidget())
      inRecovery = qobject_cast<CollectionRecoveryPanel*>(up) != nullptr;
    if (!inRecovery) setEnabledKeepingFocus(control, on);
  }
  for (auto* panel : content_->findChildren<CollectionRecoveryPanel*>()) panel->setBusy(presentation_.busy);
}

void CollectionsView::showChrome() {
  if (pause_) {
    pause_->setVisible(presentation_.availability == State::ready);
    pause_->setEnabled(!presentation_.busy);
  }
  if (progress_) progress_->setVisible(presentation_.busy);
}

void CollectionsView::redraw() {
  showChrome();

  // The old content goes later: this may run inside one of its buttons'
  // clicks. The reader's place in the list stays where it was.
  const int scrolled = scroll_->verticalScrollBar()->value();
  QWidget* old = content_;
  // Told by the box going now, or no longer so.
  if (pausedNews_ && old)
    if (auto* box = old->findChild<QWidget*>(QStringLiteral("collectionsAvailability"));
        (box && box->accessibleName() == *pausedNews_) || presentation_.availability != State::paused)
      pausedNews_.reset();
  QWidget* fresh = content();
  // Drawn anew with the same controls (a round of the host's that moved a
  // status or a release): the controls shown stay and take the new texts,
  // the focus and what a screen reader knows of it where they are, rather
  // than passing to new ones, each heard again.
  if (old && sameShape(old, fresh)) {
    takeTextsAndStates(old, fresh);
    delete fresh;
    orderContentStops();
    showResult();
    showReview();
    return;
  }
  content_ = fresh;
  if (old) {
    delete scrolled_->replaceWidget(old, content_);  // the layout item is ours to free
    content_->setVisible(true);
    // The focus in the old content goes to the control at its place in the
    // new, rather than round the window as the old one hides.
    focusAfreshAt(old, content_);
    old->hide();
    old->deleteLater();
  } else {
    scrolled_->addWidget(content_, 1);
  }
  orderContentStops();
  tellPaused();
  scroll_->widget()->adjustSize();
  scroll_->verticalScrollBar()->setValue(scrolled);
  // The answer's focus is placed while a closing sheet still holds the
  // keys, so that the window comes back to it, not to a stop on the way.
  showResult();
  showReview();
}

void CollectionsView::orderContentStops() {
  // The content is made anew after the rest of the window: its stops come
  // in the Tab order right after the list's place, as they are drawn, before
  // what follows the list.
  QWidget* content = scroll_->widget();
  std::vector<QWidget*> stops;
  for (QWidget* next = content->nextInFocusChain(); next && next != content; next = next->nextInFocusChain())
    if (content->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus)) stops.push_back(next);
  QWidget* last = scroll_;
  for (QWidget* stop : stops) {
    QWidget::setTabOrder(last, stop);
    last = stop;
  }
}

void CollectionsView::makeResultLines(QVBoxLayout* column) {
  resultLines_ = new QWidget;
  resultLines_->setObjectName("collectionsResultLines");
  auto* lines = new QVBoxLayout(resultLines_);
  lines->setContentsMargins(kListContentPadding, kListContentPadding, kListContentPadding, 0);
  lines->setSpacing(kListContentSpacing);
  QVBoxLayout* boxColumn = nullptr;
  errorBox_ = box(kErrorTitle, boxColumn);
  errorBox_->setObjectName("collectionsError");
  errorText_ = textLine(QString(), "collectionsErrorText", errorBox_);
  errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  boxColumn->addWidget(errorText_);
  auto* note = textLine(qtext(kListErrorNote), "collectionsErrorNote", errorBox_);
  Style::setLabelColor(note, Style::Label::secondary);
  boxColumn->addWidget(note);
  auto* retry = retry_ = new QPushButton(qtext(kRetry), errorBox_);
  retry->setObjectName("collectionsRetry");
  retry->setAutoDefault(false);
  connect(retry, &QPushButton::clicked, this, [this] {
    const CollectionSend send = send_;
    send(CollectionIntent::of(Kind::retry));
  });
  boxColumn->addWidget(retry, 0, Qt::AlignLeft);
  errorBox_->hide();
  lines->addWidget(errorBox_);
  news_ = textLine(QString(), "collectionsNews", resultLines_);
  news_->hide();
  lines->addWidget(news_);
  waiting_ = textLine(QString(), "collectionsWaiting", resultLines_);
  Style::setLabelColor(waiting_, Style::Label::secondary);
  waiting_->hide();
  lines->addWidget(waiting_);
  done_ = textLine(QString(), "collectionsDone", resultLines_);
  Style::setLabelColor(done_, Style::Label::secondary);
  done_->hide();
  lines->addWidget(done_);
  column->addWidget(resultLines_);
}

void CollectionsView::sendFromPerson(const CollectionIntent& intent) {
  // The control the person acted on: the focused one of this view (a menu
  // gives the focus back to its button).
  QWidget* control = window()->focusWidget();
  const bool here = control && isAncestorOf(control);
  pausedHere_ = intent.kind == Kind::pause;
  // The person goes on: news told of changes made elsewhere is old now.
  if (!news_->isHidden() && intent.kind != Kind::cancelReview) {
    news_->hide();
    news_->setText(QString());
  }
  switch (intent.kind) {
    case Kind::select:
      if (!here) return;
      outcome_.begin(control, ActionOutcome::WhileWorking::on);
      acting_ = Acting::selecting;
      break;
    case Kind::reviewStop:
    case Kind::reviewUnsubscribe:
      // Stopped from here, its stop is this person's answer, not news.
      if (intent.key) stoppedHere_.insert(intent.key->groupID() + "/" + intent.key->collectionID());
      [[fallthrough]];
    case Kind::reviewRelease:
    case Kind::reviewSubscription:
    case Kind::reviewInstallation:
    case Kind::reviewPersonalCopy:
    case Kind::reviewRecovery:
      if (!here) return;
      // The action goes on through the review: it ends once the review was
      // approved or closed, with the session's answer.
      outcome_.begin(control, ActionOutcome::WhileWorking::on);
      acting_ = Acting::reviewing;
      approved_ = false;
      actedOn_ = intent.key;
      break;
    case Kind::approve:
      // A review shown without a control of this view's: told the same.
      if (acting_ != Acting::reviewing || !outcome_.running()) {
        if (!here && !(control = QApplication::focusWidget())) return;
        outcome_.begin(control, ActionOutcome::WhileWorking::on);
        acting_ = Acting::reviewing;
        actedOn_.reset();
      }
      if (presentation_.review && presentation_.review->key) actedOn_ = presentation_.review->key;
      approved_ = true;
      break;
    default:
      return;
  }
  sawBusy_ = false;
}

void CollectionsView::tellStoppedElsewhere(const CollectionPresentation& drawn) {
  // This computer's own unsubscribe, seen waiting to be sent in a round.
  for (const CollectionSummary& now : presentation_.collections)
    if (std::ranges::any_of(now.operations,
                            [](const GroupOperationStatus& operation) { return operation.kind() == "unsubscribe"; }))
      stoppedHere_.insert(now.key.groupID() + "/" + now.key.collectionID());
  // A person's action here ends with its own answer.
  if (outcome_.running()) return;
  QStringList told;
  for (const CollectionSummary& now : presentation_.collections) {
    if (!now.local || now.local->status != "stopped") continue;
    const auto before = std::ranges::find(drawn.collections, now.key, &CollectionSummary::key);
    if (before == drawn.collections.end() || !before->local || before->local->status == "stopped") continue;
    if (stoppedHere_.erase(now.key.groupID() + "/" + now.key.collectionID())) continue;
    if (stillMember_ && !stillMember_(now.key.groupID())) continue;
    told << qtext(kStoppedElsewhere).arg(qtext(now.name ? *now.name : kListNameUnavailable));
  }
  if (told.isEmpty()) return;
  const QString text = toldTogether(told);
  notifyAsItChanges(news_, text, true);
  news_->setText(text);
  news_->show();
  resultLines_->show();
}

void CollectionsView::showResult() {
  if (presentation_.busy) sawBusy_ = true;
  retry_->setEnabled(!presentation_.busy);
  const QString error = presentation_.error ? qtext(*presentation_.error) : QString();
  const QString waiting = presentation_.waiting ? qtext(kWaitingToSend) : QString();
  // The action's end: the session idle again, its review (if it made one)
  // approved or closed.
  bool ended = false;
  if (outcome_.running() && !presentation_.busy && !delivering_) {
    if (acting_ == Acting::selecting)
      ended = true;
    else if (acting_ == Acting::reviewing)
      ended = !presentation_.review && (sawBusy_ || approved_ || !error.isEmpty());
  }
  if (outcome_.running() && !ended) {
    // Shown as it stands, told with the answer.
    done_->hide();
    errorText_->setText(error);
    errorBox_->setVisible(!error.isEmpty());
    // A request waiting is told with the answer, its line showing then: a
    // screen reader hears no line already showing become the answer.
    waiting_->hide();
    resultLines_->setVisible(!error.isEmpty() || !news_->isHidden());
    return;
  }
  acting_ = Acting::none;
  // An approval whose work ran and left nothing waiting (the host's own
  // round sent its request meanwhile, or it needed none): its answer is
  // what it did, the collection as its row now says.
  const bool ending = outcome_.running();
  const bool approval = std::exchange(approved_, false) && ending && sawBusy_;
  const QString done = approval && error.isEmpty() && waiting.isEmpty() ? doneText() : QString();
  actedOn_.reset();
  // The answer stays until the next action, or a request waits again.
  done_->setVisible(!done.isEmpty() || (!ending && !done_->isHidden() && error.isEmpty() && waiting.isEmpty()));
  resultLines_->setVisible(!error.isEmpty() || !waiting.isEmpty() || !done_->isHidden() || !news_->isHidden());
  errorBox_->setVisible(!error.isEmpty());
  if (!error.isEmpty()) {
    // A refusal: the failure is the result, and no request waits.
    waiting_->hide();
    outcome_.refuse(errorText_, error);
    return;
  }
  errorText_->setText(QString());
  if (!done.isEmpty()) {
    waiting_->hide();
    outcome_.finish(done_, done);
    return;
  }
  // Recorded here, the request waiting for the next sync round; or done,
  // the collection's own status saying so: the line goes.
  outcome_.finish(waiting_, waiting);
}

QString CollectionsView::doneText() const {
  if (!actedOn_) return {};
  const auto summary = std::ranges::find(presentation_.collections, *actedOn_, &CollectionSummary::key);
  if (summary == presentation_.collections.end()) return {};
  return toldTogether(
      {qtext(summary->name ? *summary->name : kListNameUnavailable), CollectionRow::state(*summary, showsChrome_)});
}

QWidget* CollectionsView::content() {
  auto* stack = new QWidget;
  stack->setObjectName("collectionsContent");
  auto* column = new QVBoxLayout(stack);
  column->setContentsMargins(kListContentPadding, kListContentPadding, kListContentPadding, kListContentPadding);
  column->setSpacing(kListContentSpacing);
  if (QWidget* block = availabilityBlock()) column->addWidget(block);
  if (presentation_.availability == State::ready && presentation_.collections.empty()) {
    auto* empty = new CenteredEmptyState(qtext(kEmptyTitle), "square.stack", qtext(kEmptyText));
    empty->setObjectName("collectionsEmpty");
    column->addWidget(empty);
  }
  for (const CollectionSummary& summary : presentation_.collections) {
    auto* row = new CollectionRow(summary, showsChrome_);
    row->setEnabled(!presentation_.busy);
    const GroupCollectionKey key = summary.key;
    // Chosen, its details show below it: heard so as the focus comes back
    // to it, drawn anew, in place of the hint that it shows them.
    if (presentation_.selected && *presentation_.selected == key)
      row->setAccessibleDescription(row->accessibleDescription().replace(qtext(kRowHint), qtext(kRowDetailsShown)));
    connect(row, &QAbstractButton::clicked, this, [this, key] {
      const CollectionSend send = send_;
      send(CollectionIntent::of(Kind::select, key));
    });
    column->addWidget(row);
  }
  const auto& collections = presentation_.collections;
  const auto selected = std::find_if(collections.begin(), collections.end(), [&](const CollectionSummary& summary) {
    return presentation_.selected && summary.key == *presentation_.selected;
  });
  if (selected != collections.end())
    column->addWidget(new CollectionDetailView(*selected, presentation_.busy, presentation_.historyAvailable, send_));
  for (const CollectionRecoveryPresentation& recovery : presentation_.recovery)
    column->addWidget(new CollectionRecoveryPanel(recovery, presentation_.busy, send_));
  column->addStretch(1);
  return stack;
}

QWidget* CollectionsView::availabilityBlock() {
  QWidget* block = nullptr;
  QVBoxLayout* column = nullptr;
  auto stateBox = [&](std::string_view title, std::string_view text, std::string_view action, const char* name,
                      Kind kind) {
    auto* made = box(title, column);
    column->addWidget(textLine(qtext(text), "availabilityText", made));
    column->addWidget(button(action, name, kind, made), 0, Qt::AlignLeft);
    return made;
  };
  switch (presentation_.availability) {
    case State::ready:
      return nullptr;
    case State::loading: {
      block = new QWidget;
      auto* row = flushRow(block, 8);
      row->addStretch(1);
      auto* progress = new BusyIndicator(block);
      progress->setObjectName("collectionsLoading");
      progress->setRange(0, 0);
      progress->setTextVisible(false);
      progress->setFixedSize(48, 8);
      row->addWidget(progress);
      row->addWidget(plainLabel(qtext(kLoading), "loadingText", block));
      row->addStretch(1);
      break;
    }
    case State::empty:
    case State::unavailable: {
      const bool empty = presentation_.availability == State::empty;
      block = new QWidget;
      auto* holder = flushColumn(block, 0);
      auto* state =
          empty ? new CenteredEmptyState(qtext(kEmptyTitle), "square.stack", qtext(kEmptyText), block)
                : new CenteredEmptyState(qtext(kUnavailableTitle), "cloud.slash", qtext(kUnavailableText), block);
      state->setObjectName(empty ? "collectionsEmpty" : "collectionsUnavailable");
      holder->addWidget(state);
      break;
    }
    case State::signedOut:
      block = stateBox(kSignedOutTitle, kSignedOutText, kSignIn, "collectionsSignIn", Kind::signIn);
      break;
    case State::offline:
      block = stateBox(kOfflineTitle, kStaleText, kRetryConnection, "retryConnection", Kind::retry);
      break;
    case State::paused:
      block = stateBox(kPausedTitle, kStaleText, kResume, "collectionsResume", Kind::resume);
      break;
  }
  block->setObjectName("collectionsAvailability");
  return block;
}

QPushButton* CollectionsView::button(std::string_view title, const char* name, Kind kind, QWidget* parent) {
  auto* made = new QPushButton(qtext(title), parent);
  made->setObjectName(name);
  made->setAutoDefault(false);
  made->setEnabled(!presentation_.busy);
  connect(made, &QPushButton::clicked, this, [this, kind] {
    const CollectionSend send = send_;
    send(CollectionIntent::of(kind));
  });
  return made;
}

void CollectionsView::showReview() {
  const auto& review = presentation_.review;
  if (!review) {
    dismissed_.reset();
    // Approved, the sheet stays, working, until the answer: the window
    // then comes back where the answer put the focus, not to its first
    // control as the page is drawn anew meanwhile.
    if (sheet_ && presentation_.busy && outcome_.running()) {
      sheet_->setState(true, presentation_.error);
      return;
    }
    closeSheet();
    return;
  }
  if (sheet_ && sheet_->review().id == review->id) {
    sheet_->setState(presentation_.busy, presentation_.error);
    return;
  }
  closeSheet();
  if (dismissed_ == review->id) return;
  dismissed_.reset();
  // A new review starts with its own consent and submitted state.
  sheet_ = new CollectionReviewView(*review, presentation_.busy, presentation_.error, send_, window());
  sheet_->setWindowModality(Qt::WindowModal);
  const std::string id = review->id;
  connect(sheet_, &QDialog::rejected, this, [this, id] { sheetDismissed(id); });
  // Escape or Cancel: back to the control that opened the review, also
  // when the window comes back active while the cancelling turns it off.
  focusReturnsToOpener(sheet_);
  sheet_->open();
}

void CollectionsView::closeSheet() {
  if (!sheet_) return;
  CollectionReviewView* sheet = sheet_;
  sheet_ = nullptr;
  disconnect(sheet, nullptr, this, nullptr);
  const bool active = sheet->isActiveWindow();
  // Later: this may run inside one of the sheet's own buttons.
  sheet->hide();
  sheet->deleteLater();
  // The window under it is the active one again as it goes, its focus where
  // the answer put it: a window system may make no window active (without a
  // window manager), and a screen reader then hears nothing, not the focus
  // and not the result told.
  if (active && window()->isVisible()) window()->activateWindow();
}

void CollectionsView::sheetDismissed(const std::string& id) {
  // Closed by the window or Escape, not by the sheet's buttons: that closes
  // the review, once.
  closeSheet();
  if (!presentation_.review || presentation_.review->id != id || dismissed_ == id) return;
  dismissed_ = id;
  const CollectionSend send = send_;
  send(CollectionIntent::of(Kind::cancelReview, id));
}

}  // namespace ruroz
