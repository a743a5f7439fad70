#include "setup_health_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "Sheets/scan_warnings.h"
#include "brand.h"
#include "interrupted_changes_section.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

constexpr int kSpacing = 18;
constexpr int kEmbeddedPadding = 20;
constexpr int kUnavailablePadding = 26;
constexpr int kLocationSpacing = 12;
constexpr int kLocationTextSpacing = 5;
constexpr int kFindingSpacing = 10;
constexpr int kFindingTextSpacing = 4;
constexpr int kProgressWidth = 48;

QString repairLabel(const std::string& message) { return QStringLiteral("Repair ") + QString::fromStdString(message); }

// The monospaced font at the size of a text style, less `smaller` points.
QFont monospaced(Style::Text style, qreal smaller = 0) {
  QFont font = Style::monospacedFont();
  font.setPointSizeF(Style::font(style).pointSizeF() - smaller);
  return font;
}

// A selectable wrapping line in a font and colour.
QLabel* textLine(const QString& text, const char* objectName, const QFont& font, QWidget* parent) {
  QLabel* line = selectableLine(text, objectName, parent);
  line->setFont(font);
  return line;
}

// Removes and deletes every item of a layout. Widgets added afterwards are
// shown at once: a layout would show them only once the event loop runs,
// and the page's state is whole as soon as it is set.
void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) delete widget;
    delete item;
  }
}

// An indeterminate progress bar and its label, hidden until shown.
QWidget* progressLine(const QString& text, const char* objectName, QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName(objectName);
  auto* row = flushRow(line, 8);
  auto* bar = new BusyIndicator(line);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(kProgressWidth, 12);
  bar->setAccessibleName(text);
  row->addWidget(bar, 0, Qt::AlignVCenter);
  row->addWidget(plainLabel(text, "progressLabel", line), 0, Qt::AlignVCenter);
  row->addStretch(1);
  line->hide();
  return line;
}

}  // namespace

SetupHealthView::SetupHealthView(LibraryModel& model, std::function<void()> showWelcome, bool embedded, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("setupHealth"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  if (EngineClient* client = model.accountSync().host()) {
    column->addWidget(new HostSetupHealthView(model, *client, std::move(showWelcome), embedded, this));
    return;
  }
  column->setContentsMargins(kUnavailablePadding, kUnavailablePadding, kUnavailablePadding, kUnavailablePadding);
  auto* text = plainLabel(qtext(HostUnavailable::text), "hostUnavailable", this);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  Style::setLabelColor(text, Style::Label::secondary);
  // The whole width, so that the sentence wraps only where it must.
  column->addStretch(1);
  column->addWidget(text);
  column->addStretch(1);
}

HostSetupHealthView::HostSetupHealthView(LibraryModel& model, EngineClient& client, std::function<void()> showWelcome,
                                         bool embedded, QWidget* parent)
    : QWidget(parent), model_(model), client_(client), showWelcome_(std::move(showWelcome)), embedded_(embedded) {
  setObjectName(QStringLiteral("hostSetupHealth"));
  auto* column = new QVBoxLayout(this);
  const int padding = embedded_ ? kEmbeddedPadding : 0;
  column->setContentsMargins(padding, padding, padding, padding);
  column->setSpacing(kSpacing);

  auto* title = new QWidget(this);
  auto* titleRow = flushRow(title, 8);
  const QFont titleFont = Style::font(Style::Text::title2, QFont::DemiBold);
  const int side = QFontMetrics(titleFont).height();
  auto* shield = new SymbolView("checkmark.shield", side, Style::label(Style::Label::primary), title);
  shield->setFixedSize(side, side);
  titleRow->addWidget(shield, 0, Qt::AlignVCenter);
  titleRow->addWidget(plainLabel(kTitle, "setupTitle", titleFont, title), 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  column->addWidget(title);

  auto* description = plainLabel(kDescription, "setupDescription", this);
  description->setWordWrap(true);
  Style::setLabelColor(description, Style::Label::secondary);
  column->addWidget(description);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("setupScroll");
  scroll->setAccessibleName(QString::fromUtf8(kTitle));
  // No Tab stop of its own: it would say only its name, as a filler, and
  // every control it holds is a stop that it scrolls into view.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  content->setObjectName("setupContent");
  auto* contentColumn = flushColumn(content, kSpacing);

  // First: while a change waits for recovery, nothing else can be repaired.
  interrupted_ = new InterruptedChangesSection(model_, client_, content);
  contentColumn->addWidget(interrupted_);
  // A recovery changes the agents' folders: they are checked again.
  connect(&interrupted_->recovery(), &LibraryRecovery::acted, this, &HostSetupHealthView::check);

  auto* locations = new QWidget(content);
  locationsColumn_ = flushColumn(locations, kSpacing);
  contentColumn->addWidget(locations);

  findingsBlock_ = new QWidget(content);
  findingsBlock_->setObjectName("findings");
  auto* findingsOuter = flushColumn(findingsBlock_, kSpacing);
  findingsOuter->addWidget(divider(findingsBlock_));
  auto* healthy = new QWidget(findingsBlock_);
  healthy->setObjectName("healthy");
  auto* healthyRow = flushRow(healthy, 6);
  const int healthySide = QFontMetrics(font()).height();
  auto* healthyIcon = new SymbolView("checkmark.circle.fill", healthySide, Brand::good, healthy);
  healthyIcon->setFixedSize(healthySide, healthySide);
  healthyRow->addWidget(healthyIcon, 0, Qt::AlignVCenter);
  healthyRow->addWidget(plainLabel(kHealthy, "healthyLabel", healthy), 0, Qt::AlignVCenter);
  healthyRow->addStretch(1);
  healthy->setAccessibleName(kHealthy);
  healthyLabel_ = healthy;
  findingsOuter->addWidget(healthy);
  auto* findings = new QWidget(findingsBlock_);
  findingsColumn_ = flushColumn(findings, kSpacing);
  findingsOuter->addWidget(findings);
  findingsBlock_->hide();
  contentColumn->addWidget(findingsBlock_);

  reviewBlock_ = new QWidget(content);
  reviewBlock_->setObjectName("reviewedRepair");
  auto* reviewColumn = flushColumn(reviewBlock_, kSpacing);
  reviewColumn->addWidget(divider(reviewBlock_));
  reviewColumn->addWidget(plainLabel(kReviewed, "reviewedTitle", Style::Text::headline, reviewBlock_));
  auto* reviewActions = new QWidget(reviewBlock_);
  reviewActions_ = flushColumn(reviewActions, kFindingTextSpacing);
  reviewColumn->addWidget(reviewActions);
  auto* oneChange = plainLabel(kOneChange, "oneChange", Style::Text::caption, reviewBlock_);
  oneChange->setWordWrap(true);
  Style::setLabelColor(oneChange, Style::Label::secondary);
  reviewColumn->addWidget(oneChange);
  reviewBlock_->hide();
  contentColumn->addWidget(reviewBlock_);
  // What the listing could not read (a SKILL.md that is a pipe, a folder, a
  // link to nothing…) is no finding to repair, but it belongs to the setup.
  contentColumn->addWidget(new ScanWarningsBlock(model_, content));
  contentColumn->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  checkingLine_ = progressLine(kChecking, "checking", this);
  column->addWidget(checkingLine_);
  repairingLine_ = progressLine(kRepairing, "repairing", this);
  column->addWidget(repairingLine_);
  checkResultLine_ = plainLabel(QString(), "checkResult", Style::Text::caption, this);
  checkResultLine_->setWordWrap(true);
  Style::setLabelColor(checkResultLine_, Style::Label::secondary);
  checkResultLine_->hide();
  column->addWidget(checkResultLine_);
  errorLine_ = errorLine("setupError", this);
  column->addWidget(errorLine_);
  resultLine_ = plainLabel(QString(), "setupResult", Style::Text::caption, this);
  resultLine_->setWordWrap(true);
  Style::setTextColor(resultLine_, Brand::good);
  resultLine_->hide();
  column->addWidget(resultLine_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  checkAgain_ = new QPushButton(kCheckAgain, this);
  checkAgain_->setObjectName("checkAgain");
  connect(checkAgain_, &QPushButton::clicked, this, [this] {
    outcome_.begin(checkAgain_);
    check();
    askedCheck_ = checks_;
  });
  buttons->addWidget(checkAgain_);
  if (showWelcome_) {
    showWelcomeButton_ = new QPushButton(kShowWelcome, this);
    showWelcomeButton_->setObjectName("showWelcome");
    connect(showWelcomeButton_, &QPushButton::clicked, this, [this] { showWelcome_(); });
    buttons->addWidget(showWelcomeButton_);
  }
  buttons->addStretch(1);
  reviewRepair_ = new QPushButton(kReviewRepair, this);
  reviewRepair_->setObjectName("reviewRepair");
  connect(reviewRepair_, &QPushButton::clicked, this, [this] {
    outcome_.begin(reviewRepair_);
    // Repair takes its place with the review.
    outcome_.handOnTo(repairButton_);
    review();
    askedReview_ = requests_;
  });
  buttons->addWidget(reviewRepair_);
  repairButton_ = new QPushButton(kRepair, this);
  repairButton_->setObjectName("repair");
  connect(repairButton_, &QPushButton::clicked, this, [this] {
    outcome_.begin(repairButton_);
    // Review Repair comes back in its place with the check after it.
    outcome_.handOnTo(reviewRepair_);
    apply();
    if (!applying_) outcome_.settle();
  });
  buttons->addWidget(repairButton_);
  for (QPushButton* button : {checkAgain_, showWelcomeButton_, reviewRepair_, repairButton_}) {
    if (!button) continue;
    button->setAccessibleName(button->text());
    button->setAutoDefault(false);
  }
  // Drawn as the page's prominent action; outside a dialog this answers no
  // key by itself.
  reviewRepair_->setDefault(true);
  repairButton_->setDefault(true);
  column->addLayout(buttons);

  showState();
}

QString HostSetupHealthView::repairedText(std::size_t count) {
  return QStringLiteral("Repaired %1 finding%2.").arg(count).arg(count == 1 ? "" : "s");
}

QString HostSetupHealthView::checkedText(std::size_t findings) {
  if (findings == 0) return QString::fromUtf8(kCheckComplete) + toldTogether({QString::fromUtf8(kHealthy)});
  return QString::fromUtf8(kCheckComplete) + QStringLiteral("%1 finding%2.").arg(findings).arg(findings == 1 ? "" : "s");
}

void HostSetupHealthView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Every time the page comes on screen; not when its window comes back
  // from being minimised.
  if (!event->spontaneous()) check();
}

void HostSetupHealthView::check() {
  hideCheckResult();
  checking_ = true;
  error_.reset();
  const bool hadReview = repair_.has_value();
  repair_.reset();
  if (hadReview) showReview();
  showState();
  tasks::startOwned(&model_, runCheck(this, client_, ++checks_, ++requests_));
  interrupted_->check();
}

tasks::Task<void> HostSetupHealthView::runCheck(QPointer<HostSetupHealthView> self, EngineClient& client,
                                                std::uint64_t check, std::uint64_t request) {
  EngineClient* host = &client;
  auto call = tasks::onClientThread(client, [host](std::stop_token) { return HostLibrary(*host).setupHealth(); });
  auto reply = co_await call;
  if (self) self->checked(check, request, std::move(reply));
}

void HostSetupHealthView::checked(std::uint64_t check, std::uint64_t request, EngineResult<HostSetupHealth> reply) {
  // Checks may overlap (one starts on every showing): only the latest
  // started one is shown, whatever order the answers come in.
  if (check != checks_) return;
  if (latestRequest(request)) checking_ = false;
  if (!reply) {
    error_ = HostLibrary::setupMessage(AppFailure(reply.error()), HostLibrary::SetupContext::repair);
    // The answer to Check Again, also when a check started since (the page
    // shown again) answered in its place.
    if (askedCheck_) {
      askedCheck_.reset();
      outcome_.refuse(errorLine_, QString::fromStdString(*error_));
    }
    showState();
    return;
  }
  const bool changed = !health_ || *health_ != *reply;
  health_ = std::move(*reply);
  // Ticked for the user: the repairs that are due. A clean-up is the user's
  // to choose, and so is any repair that would change which agents see a
  // skill.
  chosen_.clear();
  for (const auto& finding : health_->findings)
    if (finding.repairable && !finding.optional && !finding.changesAvailability) chosen_.insert(finding.id);
  if (repair_) {
    // A review asked for before this check belongs to what the check replaced.
    repair_.reset();
    showReview();
  }
  if (changed) showHealth();
  showState();
  if (askedCheck_) {
    // What the check did, told where the focus stays; the findings are read
    // where they stand.
    askedCheck_.reset();
    outcome_.finish(checkResultLine_, checkedText(health_->findings.size()));
  }
}

void HostSetupHealthView::review() {
  hideCheckResult();
  std::vector<std::string> ids;
  if (health_)
    for (const auto& finding : health_->findings)
      if (chosen_.contains(finding.id)) ids.push_back(finding.id);
  checking_ = true;
  error_.reset();
  showState();
  tasks::startOwned(&model_, runReview(this, client_, std::move(ids), chosen_, checks_, ++requests_));
}

tasks::Task<void> HostSetupHealthView::runReview(QPointer<HostSetupHealthView> self, EngineClient& client,
                                                 std::vector<std::string> ids, std::set<std::string> asked,
                                                 std::uint64_t check, std::uint64_t request) {
  EngineClient* host = &client;
  auto call = tasks::onClientThread(
      client, [host, ids = std::move(ids)](std::stop_token) { return HostLibrary(*host).reviewSetupRepair(ids); });
  auto reply = co_await call;
  if (self) self->reviewed(std::move(asked), check, request, std::move(reply));
}

void HostSetupHealthView::reviewed(std::set<std::string> asked, std::uint64_t check, std::uint64_t request,
                                   EngineResult<HostSetupRepair> reply) {
  const bool latest = latestRequest(request);
  if (latest) checking_ = false;
  // The review must belong to the findings ticked now: one answered after
  // the ticks changed, or after a newer check or review started, would
  // repair what is no longer chosen.
  const bool askedHere = askedReview_ == request;
  if (askedHere) askedReview_.reset();
  if (!latest || check != checks_ || asked != chosen_) {
    showState();
    // Review Repair is answered by nothing more: the ticks changed, or a
    // check replaced what it reviewed.
    if (askedHere) outcome_.settle();
    return;
  }
  if (!reply) {
    error_ = HostLibrary::setupMessage(AppFailure(reply.error()), HostLibrary::SetupContext::repair);
    if (askedHere) outcome_.refuse(errorLine_, QString::fromStdString(*error_));
    showState();
    return;
  }
  repair_ = std::move(*reply);
  showReview();
  showState();
  // What Repair will do is read where it stands, in the review.
  if (askedHere) outcome_.finish(checkResultLine_, QString::fromUtf8(kReviewReady));
}

void HostSetupHealthView::apply() {
  if (!repair_ || applying_) return;
  hideCheckResult();
  applying_ = true;
  error_.reset();
  result_.reset();
  showState();
  // Owned by the model, not the page: a repair the host applies after the
  // settings window closed still has the library listed again.
  tasks::startOwned(&model_, runApply(this, model_, client_, *repair_));
}

tasks::Task<void> HostSetupHealthView::runApply(QPointer<HostSetupHealthView> self, LibraryModel& model,
                                                EngineClient& client, HostSetupRepair repair) {
  EngineClient* host = &client;
  auto call = tasks::onClientThread(client, [host, repair = std::move(repair)](std::stop_token) {
    return HostLibrary(*host).applySetupRepair(repair);
  });
  auto reply = co_await call;
  if (!reply) {
    // A repair whose answer was lost may have changed folders: the library
    // is read again, as the message says.
    if (reply.error().changeMayHaveFinished()) model.refresh(std::nullopt, false);
    if (self) {
      self->applying_ = false;
      self->check();
      // After the check has started, so that the message stays through it.
      self->error_ = HostLibrary::setupMessage(AppFailure(reply.error()), HostLibrary::SetupContext::repair);
      self->outcome_.refuse(self->errorLine_, QString::fromStdString(*self->error_));
      self->showState();
    }
    co_return;
  }
  if (self) self->result_ = repairedText(reply->size()).toStdString();
  model.refresh(std::nullopt, false);
  if (self) {
    self->applying_ = false;
    self->check();
    // Told once the page has settled after the check it started.
    self->outcome_.finish(self->resultLine_, QString::fromStdString(*self->result_));
  }
}

void HostSetupHealthView::tick(const std::string& id, bool ticked) {
  if (ticked)
    chosen_.insert(id);
  else
    chosen_.erase(id);
  if (repair_) {
    repair_.reset();
    showReview();
    hideCheckResult();
  }
  showState();
}

void HostSetupHealthView::hideCheckResult() {
  checkResultLine_->clear();
  checkResultLine_->hide();
}

void HostSetupHealthView::showHealth() {
  clear(locationsColumn_);
  clear(findingsColumn_);
  boxes_.clear();
  if (!health_) {
    findingsBlock_->hide();
    return;
  }
  QWidget* locations = locationsColumn_->parentWidget();
  for (const auto& location : health_->locations) {
    auto* row = new QWidget(locations);
    row->setObjectName("location");
    auto* layout = flushRow(row, kLocationSpacing);
    const int side = QFontMetrics(Style::font(Style::Text::headline)).height();
    auto* icon = location.healthy ? new SymbolView("checkmark.circle", side, Brand::good, row)
                                  : new SymbolView("exclamationmark.circle", side, Brand::attention, row);
    icon->setFixedSize(side, side);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = flushColumn(nullptr, kLocationTextSpacing);
    texts->addWidget(plainLabel(QString::fromStdString(location.name), "locationName", Style::Text::headline, row));
    texts->addWidget(
        textLine(QString::fromStdString(location.path), "locationPath", monospaced(Style::Text::caption), row));
    auto* detail = plainLabel(QString::fromStdString(location.detail), "locationDetail", Style::Text::callout, row);
    detail->setWordWrap(true);
    Style::setLabelColor(detail, Style::Label::secondary);
    texts->addWidget(detail);
    layout->addLayout(texts, 1);
    locationsColumn_->addWidget(row);
    row->show();
  }

  QWidget* findings = findingsColumn_->parentWidget();
  healthyLabel_->setVisible(health_->findings.empty());
  for (const auto& finding : health_->findings) {
    auto* row = new QWidget(findings);
    row->setObjectName("finding");
    auto* layout = flushRow(row, kFindingSpacing);
    const QString message = QString::fromStdString(finding.message);
    auto* box = new QCheckBox(row);
    box->setObjectName("findingBox");
    box->setAccessibleName(repairLabel(finding.message));
    box->setChecked(chosen_.contains(finding.id));
    connect(box, &QCheckBox::toggled, this, [this, id = finding.id](bool ticked) { tick(id, ticked); });
    layout->addWidget(box, 0, Qt::AlignTop);
    boxes_.push_back({finding.id, finding.repairable, box});

    auto* texts = flushColumn(nullptr, kFindingTextSpacing);
    QLabel* said = textLine(message, "findingMessage", Style::font(Style::Text::callout), row);
    // Its box says it in its name: read where it stands, not again among
    // the page's texts as the focus comes into the page.
    readsWhereItStands(said);
    texts->addWidget(said);
    if (finding.optional) {
      auto* note = textLine(kOptional, "optionalNote", Style::font(Style::Text::caption), row);
      Style::setLabelColor(note, Style::Label::secondary);
      texts->addWidget(note);
    }
    if (!finding.repairable) {
      auto* note = textLine(kNeedsDecision, "decisionNote", Style::font(Style::Text::caption), row);
      Style::setTextColor(note, Brand::attention);
      texts->addWidget(note);
    }
    for (const auto& action : finding.actions) {
      auto* line = textLine(QString::fromStdString(action), "findingAction", monospaced(Style::Text::caption, 1), row);
      Style::setLabelColor(line, Style::Label::secondary);
      texts->addWidget(line);
    }
    layout->addLayout(texts, 1);
    findingsColumn_->addWidget(row);
    row->show();
  }
  findingsBlock_->show();
  tabsFollowTheDrawing();
}

void HostSetupHealthView::showReview() {
  clear(reviewActions_);
  if (!repair_) {
    reviewBlock_->hide();
    return;
  }
  QWidget* actions = reviewActions_->parentWidget();
  for (const auto& action : repair_->actions) {
    QLabel* line = textLine(QString::fromStdString(action), "repairAction", monospaced(Style::Text::caption), actions);
    reviewActions_->addWidget(line);
    line->show();
  }
  reviewBlock_->show();
  tabsFollowTheDrawing();
}

// Rows made after the buttons below them come after the buttons in the Tab
// order; the buttons are moved behind the last of them, so that Tab goes
// down the page as it is drawn: locations, findings, the review, the buttons.
void HostSetupHealthView::tabsFollowTheDrawing() {
  auto* scroll = findChild<QScrollArea*>("setupScroll");
  QWidget* content = scroll ? scroll->widget() : nullptr;
  if (!content) return;
  // The listing's warnings, drawn last, are made before the rows above them.
  auto* warnings = content->findChild<ScanWarningsBlock*>();
  QWidget* warningList = warnings ? warnings->list() : nullptr;
  QWidget* last = nullptr;
  for (QWidget* next = nextInFocusChain(); next && next != this; next = next->nextInFocusChain())
    if (content->isAncestorOf(next) && next != warningList && (next->focusPolicy() & Qt::TabFocus)) last = next;
  if (last && warningList) setTabOrder(last, warningList);
  tabAfter(content, {checkAgain_, showWelcomeButton_, reviewRepair_, repairButton_});
}

void HostSetupHealthView::showState() {
  for (const auto& entry : boxes_) {
    const QSignalBlocker quiet(entry.box);
    entry.box->setChecked(chosen_.contains(entry.id));
    setEnabledKeepingFocus(entry.box, entry.repairable && !applying_);
  }
  checkingLine_->setVisible(checking_);
  repairingLine_->setVisible(applying_);
  // A failure of a check no button asked for (the page shown) is told as it
  // comes; each follows a start that emptied the line. A button's refusal
  // is on the line already, told by the action's end.
  if (const QString error = QString::fromStdString(error_.value_or("")); errorLine_->text() != error) {
    errorLine_->setText(error);
    notifyAsItChanges(errorLine_, error);
  }
  errorLine_->setVisible(error_.has_value());
  // Only Repair's answer sets the result, and tells it.
  resultLine_->setText(QString::fromStdString(result_.value_or("")));
  resultLine_->setVisible(result_.has_value());

  // The pressed button keeps the focus through its work; Review Repair and
  // Repair, at one place, pass it to each other as they take turns.
  const bool busy = checking_ || applying_;
  setEnabledKeepingFocus(checkAgain_, !busy);
  if (showWelcomeButton_) setEnabledKeepingFocus(showWelcomeButton_, !applying_);
  if (repair_)
    takeTurnsKeepingFocus(repairButton_, !busy, reviewRepair_);
  else
    takeTurnsKeepingFocus(reviewRepair_, !chosen_.empty() && !busy, repairButton_);
}

}  // namespace ruroz
