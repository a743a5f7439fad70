#include "cloud_history_view.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>

#include "account_outcome.h"
#include "brand.h"
#include "bundle_inspector.h"
#include "provenance.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/telling.h"
#include "sync_status_box.h"

namespace ruroz {

namespace {

constexpr int kHistoryPadding = 24;
constexpr int kHistorySpacing = 14;
constexpr int kMinimumWidth = 950;
constexpr int kHistoryMinimumHeight = 700;
constexpr int kListMinimum = 170;
constexpr int kListIdeal = 200;
constexpr int kListMaximum = 250;
constexpr int kListSpacing = 10;
constexpr int kListPadding = 8;
constexpr int kButtonPadding = 6;
constexpr int kPaneMinimum = 570;
constexpr int kIDCharacters = 8;

QPushButton* historyButton(const char* text, const char* name, QWidget* parent = nullptr) {
  auto* out = new QPushButton(qtext(text), parent);
  out->setObjectName(name);
  // Return must not press whichever button the sheet made first.
  out->setAutoDefault(false);
  return out;
}

QFont monospacedCaption() {
  QFont font = Style::monospacedFont();
  font.setPointSizeF(Style::font(Style::Text::caption).pointSizeF());
  return font;
}

// Takes a widget off the sheet at once; it is deleted later, as it may be
// the one whose signal is being handled.
void retire(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

// A revision's button: its three lines, left-aligned, as tall as they need.
class RevisionButton : public QPushButton {
 public:
  // `here`: the revision this computer has installed.
  RevisionButton(const SyncRevision& revision, bool here, QWidget* parent = nullptr) : QPushButton(parent) {
    setObjectName("revisionButton");
    setProperty("revisionId", qtext(revision.revisionId));
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // The service's ISO time, shown as the rest of the page shows times.
    const QDateTime moment = QDateTime::fromString(qtext(revision.createdAt), Qt::ISODate);
    const QString created = moment.isValid() ? SyncStatusBox::localMoment(moment) : qtext(revision.createdAt);
    const QString state =
        CloudHistoryView::stateText(revision.state) + (here ? QString(CloudHistoryView::kOnThisComputer) : QString());
    const QString id = CloudHistoryView::shortID(revision.revisionId);
    setAccessibleName(QStringList{created, state, id}.join(QStringLiteral(", ")));

    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(kButtonPadding, kButtonPadding, kButtonPadding, kButtonPadding);
    lines->setSpacing(1);
    auto* createdLine = plainLabel(created, "revisionCreated", Style::font(Style::Text::body), this);
    auto* stateLine = plainLabel(state, "revisionState", Style::font(Style::Text::caption), this);
    auto* idLine = plainLabel(id, "revisionShortId", monospacedCaption(), this);
    for (QLabel* line : {createdLine, stateLine, idLine}) {
      // A label inside a button takes the button's background role, whose
      // text colour is not the window text the labels are drawn with.
      line->setBackgroundRole(QPalette::Window);
      line->setAttribute(Qt::WA_TransparentForMouseEvents);
      line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      lines->addWidget(line);
    }
  }

  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return {0, layout()->minimumSize().height()}; }
};

}  // namespace

QString CloudHistoryView::shortID(const std::string& id) {
  const QList<uint> scalars = qtext(id).toUcs4();
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()),
                           std::min<qsizetype>(scalars.size(), kIDCharacters));
}

QString CloudHistoryView::stateText(const std::string& state) {
  return qtext(state == "conflict" ? kPreservedCandidate : kAcceptedVersion);
}

CloudHistoryView::CloudHistoryView(PersonalSyncSession& account, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), account_(account), prompts_(prompts) {
  setObjectName("cloudHistory");
  setWindowTitle(qtext(kTitle));
  setAccessibleName(qtext(kTitle));
  // Its texts are heard as it opens, not again as it comes back from a
  // confirmation, before the answer.
  toldAsItOpens(this);
  setMinimumSize(kMinimumWidth, kHistoryMinimumHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kHistoryPadding, kHistoryPadding, kHistoryPadding, kHistoryPadding);
  column->setSpacing(kHistorySpacing);

  auto* header = new QHBoxLayout;
  header->addWidget(plainLabel(qtext(kTitle), "historyTitle", Style::font(Style::Text::title2, QFont::DemiBold)));
  header->addStretch(1);
  auto* done = done_ = new QPushButton(qtext(kDone));
  done->setObjectName("doneButton");
  done->setAutoDefault(false);
  // Escape closes the dialog through QDialog's own reject.
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  header->addWidget(done);
  column->addLayout(header);

  auto* intro = plainLabel(qtext(kIntro), "historyIntro", Style::font(Style::Text::body));
  intro->setWordWrap(true);
  Style::setLabelColor(intro, Style::Label::secondary);
  column->addWidget(intro);

  message_ = plainLabel(QString(), "historyMessage", Style::font(Style::Text::body));
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message_->hide();
  Style::setTextColor(message_, Brand::attention);
  column->addWidget(message_);
  // The session's message as the sheet opens is the page's it came from.
  outcome_ = new AccountOutcome(account_, message_, AccountOutcome::Standing::elsewhere);

  auto* split = new QSplitter(Qt::Horizontal);
  split->setObjectName("historySplit");
  split->setChildrenCollapsible(false);

  auto* scroll = new QScrollArea;
  scroll->setObjectName("revisionScroll");
  // The versions are the stops; the area brings the focused one into view.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumWidth(kListMinimum);
  scroll->setMaximumWidth(kListMaximum);
  auto* list = new QWidget;
  list->setObjectName("revisionList");
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(kListPadding, kListPadding, kListPadding, kListPadding);
  listColumn->setSpacing(kListSpacing);
  revisionList_ = new QVBoxLayout;
  revisionList_->setContentsMargins(0, 0, 0, 0);
  revisionList_->setSpacing(kListSpacing);
  listColumn->addLayout(revisionList_);
  loadEarlier_ = historyButton(kLoadEarlier, "loadEarlier", list);
  connect(loadEarlier_, &QPushButton::clicked, this, [this] { account_.loadMoreHistory(); });
  listColumn->addWidget(loadEarlier_);
  revisionsEmpty_ = plainLabel(QString(), "revisionsEmpty", Style::font(Style::Text::body), list);
  revisionsEmpty_->setWordWrap(true);
  Style::setLabelColor(revisionsEmpty_, Style::Label::secondary);
  listColumn->addWidget(revisionsEmpty_);
  listColumn->addStretch(1);
  scroll->setWidget(list);
  split->addWidget(scroll);

  pane_ = new QStackedWidget;
  pane_->setObjectName("historyPane");
  pane_->setMinimumWidth(kPaneMinimum);
  auto* choose = new CenteredEmptyState(qtext(kChooseTitle), QStringLiteral("clock"), qtext(kChooseText));
  choose->setObjectName("chooseVersion");
  pane_->addWidget(choose);
  previewPage_ = new QWidget;
  previewPage_->setObjectName("historyPreview");
  previewColumn_ = new QVBoxLayout(previewPage_);
  // Clear of the splitter's handle, as the list is of its frame.
  previewColumn_->setContentsMargins(kListPadding, 0, 0, 0);
  previewColumn_->setSpacing(kHistorySpacing);
  restore_ = historyButton(kRestore, "restoreButton", previewPage_);
  connect(restore_, &QPushButton::clicked, this, &CloudHistoryView::confirmRestore);
  previewColumn_->addWidget(restore_, 0, Qt::AlignLeft);
  pane_->addWidget(previewPage_);
  split->addWidget(pane_);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({kListIdeal, kMinimumWidth - 2 * kHistoryPadding - kListIdeal});
  column->addWidget(split, 1);

  conflictRows_ = new QVBoxLayout;
  conflictRows_->setContentsMargins(0, 0, 0, 0);
  conflictRows_->setSpacing(kHistorySpacing);
  column->addLayout(conflictRows_);

  auto* combine = plainLabel(qtext(kCombine), "combineNote", Style::font(Style::Text::caption));
  combine->setWordWrap(true);
  Style::setLabelColor(combine, Style::Label::secondary);
  column->addWidget(combine);

  connect(&account_, &PersonalSyncSession::revisionsChanged, this, &CloudHistoryView::showRevisions);
  connect(&account_, &PersonalSyncSession::conflictsChanged, this, &CloudHistoryView::showConflicts);
  connect(&account_, &PersonalSyncSession::messageChanged, this, &CloudHistoryView::showMessage);
  opening_ = account_.busy();
  connect(&account_, &PersonalSyncSession::busyChanged, this, [this] {
    if (!account_.busy()) opening_ = false;
    showListState();
    showEnabled();
  });
  for (auto signal : {&PersonalSyncSession::previewChanged, &PersonalSyncSession::comparisonChanged,
                      &PersonalSyncSession::previewRevisionChanged})
    connect(&account_, signal, this, &CloudHistoryView::schedulePreview);
  // A skill's current revision decides which conflict button a preview
  // enables; its cursors whether earlier pages remain.
  connect(&account_, &PersonalSyncSession::historySkillChanged, this, [this] {
    showListState();
    showEnabled();
  });

  showMessage();
  showRevisions();
  showPreview();
  showConflicts();
}

void CloudHistoryView::showMessage() {
  const auto& message = account_.message();
  // The sheet's are the answers to what is done in it and to the history's
  // load that opened it: a message of the session's own work meanwhile (a
  // sync that finds the service out of reach) is the page's, which tells
  // it, and told here too it would be heard twice.
  if (message && !outcome_->running() && !opening_) return;
  outcome_->show(message ? qtext(*message) : QString());
}

void CloudHistoryView::showRevisions() {
  for (QPushButton* old : revisionButtons_) retire(old);
  revisionButtons_.clear();
  // The revision whose files this computer has: the one of the bundle its
  // folder holds (its own edit, kept as a conflict's candidate, say), else
  // the one last installed here, when known.
  const auto& revisions = account_.revisions();
  std::optional<std::string> installed;
  auto held = revisions.end();
  if (account_.historySkill() && account_.status())
    for (const SyncSkillState& state : account_.status()->skills())
      if (state.cloudID() == account_.historySkill()->skillId) {
        installed = state.installedRevisionID;
        held = std::ranges::find_if(revisions, [&](const SyncRevision& revision) {
          return state.localHash && revision.bundleHash == *state.localHash;
        });
      }
  for (auto revision = revisions.begin(); revision != revisions.end(); ++revision) {
    const bool here = held != revisions.end() ? revision == held : installed == revision->revisionId;
    auto* revisionButton = new RevisionButton(*revision, here);
    connect(revisionButton, &QPushButton::clicked, this,
            [this, revisionButton, revision = *revision] { preview(revisionButton, revision); });
    revisionList_->addWidget(revisionButton);
    revisionButtons_.push_back(revisionButton);
  }
  // Made after the rest of the sheet, the versions come in the Tab order
  // right after Done, as they are drawn, before Load Earlier.
  QWidget* last = done_;
  for (QPushButton* each : revisionButtons_) {
    QWidget::setTabOrder(last, each);
    last = each;
  }
  QWidget::setTabOrder(last, loadEarlier_);
  showListState();
  showEnabled();
}

void CloudHistoryView::showListState() {
  loadEarlier_->setVisible(account_.hasMoreHistory());
  revisionsEmpty_->setText(qtext(account_.busy() ? kLoading : kNoVersions));
  revisionsEmpty_->setVisible(account_.revisions().empty());
}

void CloudHistoryView::schedulePreview() {
  if (previewPending_) return;
  previewPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        previewPending_ = false;
        showPreview();
      },
      Qt::QueuedConnection);
}

void CloudHistoryView::showPreview() {
  const auto& preview = account_.preview();
  const auto& revision = account_.previewRevision();
  if (!preview || !revision) {
    pane_->setCurrentIndex(0);
    showEnabled();
    return;
  }
  if (provenance_) retire(provenance_);
  provenance_ = provenance(revision->metadata);
  previewColumn_->insertWidget(0, provenance_);
  if (!inspector_) {
    inspector_ = new BundleInspector(*preview, account_.comparison());
    previewColumn_->insertWidget(1, inspector_, 1);
  } else if (inspector_->bundle() != *preview || inspector_->comparison() != account_.comparison()) {
    inspector_->setBundles(*preview, account_.comparison());
  }
  pane_->setCurrentIndex(1);
  showEnabled();
}

void CloudHistoryView::preview(QPushButton* button, const SyncRevision& revision) {
  // A failure (the service out of reach) is told on the sheet's line, the
  // focus kept on the version. Its files are the answer: once they show,
  // the focus goes on to them from the button it was kept on, after the
  // outcome has given it back there.
  outcome_->begin(button, [this, id = revision.revisionId] {
    QMetaObject::invokeMethod(this, [this, id] { focusPreviewOf(id); }, Qt::QueuedConnection);
    return QString();
  });
  account_.previewRevision(revision);
}

void CloudHistoryView::focusPreviewOf(const std::string& revisionID) {
  if (previewPending_) {
    previewPending_ = false;
    showPreview();
  }
  const auto& revision = account_.previewRevision();
  if (!inspector_ || !revision || revision->revisionId != revisionID || pane_->currentWidget() != previewPage_) return;
  QWidget* focus = QApplication::focusWidget();
  if (focus && focus->objectName() == QLatin1String("revisionButton") &&
      focus->property("revisionId").toString().toStdString() == revisionID && isAncestorOf(focus))
    inspector_->focusShown();
}

void CloudHistoryView::showConflicts() {
  while (QLayoutItem* item = conflictRows_->takeAt(0)) {
    if (QWidget* row = item->widget()) retire(row);
    delete item;
  }
  conflicts_.clear();
  for (const SyncConflict& conflict : account_.unresolvedConflicts()) {
    auto* row = new QWidget;
    row->setObjectName("conflictRow");
    row->setProperty("conflictId", qtext(conflict.conflictId));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString title = qtext(kPreservedCandidate) + QLatin1Char(' ') + shortID(conflict.candidateRevisionId);
    texts->addWidget(plainLabel(title, "candidateTitle", Style::font(Style::Text::callout, QFont::DemiBold), row));
    // A moment the service gives is shown in the locale's own words, as the
    // revisions' times are; a date alone is shown as it is.
    const QDateTime until = QDateTime::fromString(qtext(conflict.retainUntil), Qt::ISODate);
    const bool moment = until.isValid() && conflict.retainUntil.find('T') != std::string::npos;
    const QString shownUntil = moment ? SyncStatusBox::localMoment(until) : qtext(conflict.retainUntil);
    auto* retain = plainLabel(qtext(kRetainedUntil) + shownUntil, "retainUntil",
                              Style::font(Style::Text::caption), row);
    Style::setLabelColor(retain, Style::Label::secondary);
    texts->addWidget(retain);
    line->addLayout(texts);
    line->addStretch(1);
    auto* use = historyButton(kUseCandidate, "useCandidate", row);
    use->setAccessibleName(qtext(kUseCandidate) + QLatin1Char(' ') + title);
    connect(use, &QPushButton::clicked, this, [this, conflict] { confirmCandidate(conflict); });
    line->addWidget(use);
    auto* keep = historyButton(kKeepCurrent, "keepCurrent", row);
    keep->setAccessibleName(qtext(kKeepCurrent) + QLatin1Char(' ') + title);
    connect(keep, &QPushButton::clicked, this, [this, conflict] { confirmCurrent(conflict); });
    line->addWidget(keep);
    conflictRows_->addWidget(row);
    conflicts_.push_back({conflict, use, keep});
  }
  showListState();
  showEnabled();
}

bool CloudHistoryView::currentPreviewed() const {
  const auto& revision = account_.previewRevision();
  const auto& skill = account_.historySkill();
  const auto previewed = revision ? std::optional(revision->revisionId) : std::nullopt;
  const auto current = skill ? std::optional(skill->currentRevisionId) : std::nullopt;
  return previewed == current;
}

bool CloudHistoryView::candidatePreviewed(const SyncConflict& conflict) const {
  const auto& revision = account_.previewRevision();
  return revision && revision->revisionId == conflict.candidateRevisionId;
}

void CloudHistoryView::showEnabled() {
  // Each kept the focus while it waits: turned off under it, Qt would throw
  // it on round the sheet to Done, unheard.
  const bool idle = !account_.busy();
  for (QPushButton* revisionButton : revisionButtons_) setEnabledKeepingFocus(revisionButton, idle);
  setEnabledKeepingFocus(loadEarlier_, idle);
  setEnabledKeepingFocus(restore_, idle);
  const bool previewed = idle && account_.preview().has_value();
  for (const ConflictRow& row : conflicts_) {
    setEnabledKeepingFocus(row.useCandidate, previewed && candidatePreviewed(row.conflict));
    setEnabledKeepingFocus(row.keepCurrent, previewed && currentPreviewed());
  }
}

bool CloudHistoryView::confirmed(const char* question, const char* informative, const char* action) {
  const AlertAnswer answer = prompts_.alert(question, informative, {action, kCancel});
  return answer.button == 0;
}

void CloudHistoryView::confirmRestore() {
  if (!confirmed(kRestoreQuestion, kRestoreText, kRestoreAction)) return;
  outcome_->begin(restore_, {}, [](const std::string& message) {
    return message == PersonalSyncSession::restoreQueuedText;
  });
  account_.restorePreview();
}

void CloudHistoryView::confirmCandidate(const SyncConflict& conflict) {
  if (!confirmed(kCandidateQuestion, "", kCandidateAction)) return;
  // The row goes with the conflict: the focus to its neighbour.
  if (auto* button = conflictButton(conflict, true))
    outcome_->begin(button, [] { return QString::fromUtf8(kCandidateUsed); });
  account_.chooseCandidate(conflict);
}

void CloudHistoryView::confirmCurrent(const SyncConflict& conflict) {
  if (!confirmed(kCurrentQuestion, kCurrentText, kCurrentAction)) return;
  if (auto* button = conflictButton(conflict, false))
    outcome_->begin(button, [] { return QString::fromUtf8(kCurrentKept); });
  account_.keepCurrent(conflict);
}

QPushButton* CloudHistoryView::conflictButton(const SyncConflict& conflict, bool candidate) const {
  for (const ConflictRow& row : conflicts_)
    if (row.conflict.conflictId == conflict.conflictId) return candidate ? row.useCandidate : row.keepCurrent;
  return nullptr;
}

}  // namespace ruroz
