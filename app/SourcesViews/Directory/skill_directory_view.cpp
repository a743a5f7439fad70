#include "Directory/skill_directory_view.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <variant>

#include "brand.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "wrapping_label.h"

namespace ruroz {
namespace {

constexpr int kDirectorySpacing = 12;
constexpr int kCardSpacing = 6;
constexpr int kCardPadding = 14;
constexpr int kSummaryLines = 3;
constexpr int kSegmentPadding = 28;

constexpr std::string_view kReviewTipStart = "Review every file from ";
constexpr std::string_view kReviewTipEnd = " before adding a copy to your library";
constexpr std::string_view kOpenInStart = "Open in ";
constexpr std::string_view kOpenInEnd = " \u2197";

}  // namespace

QString SkillDirectoryView::reviewTip(const std::string& displayName) {
  return qtext(kReviewTipStart) + qtext(displayName) + qtext(kReviewTipEnd);
}

QString SkillDirectoryView::openInGroup(const std::string& groupName) {
  return qtext(kOpenInStart) + qtext(groupName) + qtext(kOpenInEnd);
}

SkillDirectoryView::SkillDirectoryView(LibraryModel& model, SkillDirectoryBrowser& browser, QWidget* parent)
    : QWidget(parent), model_(model), browser_(&browser) {
  setObjectName(QStringLiteral("skillDirectory"));
  auto* column = flushColumn(this, kDirectorySpacing);

  column->addWidget(wrappingSecondaryLabel(qtext(introText), "directoryIntro", Style::Text::body, this));

  auto* searchRow = flushRow(nullptr, 8);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("directorySearchField"));
  field_->setPlaceholderText(qtext(placeholder));
  field_->setAccessibleName(qtext(searchLabel));
  field_->setClearButtonEnabled(true);
  connect(field_, &QLineEdit::textChanged, this, &SkillDirectoryView::queryEdited);
  // The field stays usable while its search runs.
  connect(field_, &QLineEdit::returnPressed, this,
          [this] { asked(field_, ActionOutcome::WhileWorking::on, &SkillDirectoryView::search); });
  searchRow->addWidget(field_, 1, Qt::AlignVCenter);

  const std::vector<std::pair<QString, const char*>> items = {
      {qtext(everyoneSegment), "everyone"}, {qtext(peopleSegment), "people"}, {qtext(groupsSegment), "groups"}};
  int pickerWidth = 0;
  for (const auto& [text, name] : items) pickerWidth += fontMetrics().horizontalAdvance(text) + kSegmentPadding;
  QWidget* picker = segmentedPicker(qtext(showLabel), items, pickerWidth, segments_, this);
  picker->setObjectName(QStringLiteral("directoryFilter"));
  segments_[0]->setChecked(true);
  const DirectoryFilter filters[] = {DirectoryFilter::everyone, DirectoryFilter::people, DirectoryFilter::groups};
  for (std::size_t i = 0; i < segments_.size(); ++i)
    connect(segments_[i], &QAbstractButton::toggled, this, [this, segment = segments_[i], filter = filters[i]](bool on) {
      if (!on || filter == filter_) return;
      filter_ = filter;
      asked(segment, ActionOutcome::WhileWorking::on, &SkillDirectoryView::search);
    });
  searchRow->addWidget(picker, 0, Qt::AlignVCenter);

  searchButton_ = new QPushButton(qtext(searchButton), this);
  searchButton_->setObjectName(QStringLiteral("directorySearch"));
  searchButton_->setAutoDefault(false);
  // Search stays usable while its search runs: pressed again, it starts the
  // search afresh (the browser drops the older one).
  connect(searchButton_, &QPushButton::clicked, this,
          [this] { asked(searchButton_, ActionOutcome::WhileWorking::on, &SkillDirectoryView::search); });
  searchRow->addWidget(searchButton_, 0, Qt::AlignVCenter);
  column->addLayout(searchRow);

  tooLong_ = plainLabel(qtext(tooLongText), "directoryQueryTooLong", Style::Text::caption, this);
  column->addWidget(tooLong_);

  errorRow_ = new QWidget(this);
  errorRow_->setObjectName(QStringLiteral("directoryError"));
  {
    auto* errorColumn = flushColumn(errorRow_, kDirectorySpacing);
    auto* line = flushRow(nullptr, 6);
    auto* symbol = new SymbolView("info.circle", 14, Style::label(Style::Label::secondary), errorRow_);
    line->addWidget(symbol, 0, Qt::AlignTop);
    errorText_ = wrappingSecondaryLabel(QString(), "directoryErrorText", Style::Text::body, errorRow_);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    line->addWidget(errorText_, 1);
    errorColumn->addLayout(line);
    tryAgain_ = new QPushButton(qtext(tryAgainButton), errorRow_);
    tryAgain_->setObjectName(QStringLiteral("directoryTryAgain"));
    tryAgain_->setAutoDefault(false);
    connect(tryAgain_, &QPushButton::clicked, this,
            [this] { asked(tryAgain_, ActionOutcome::WhileWorking::off, &SkillDirectoryView::tryAgain); });
    errorColumn->addWidget(tryAgain_, 0, Qt::AlignLeft);
  }
  column->addWidget(errorRow_);

  empty_ = new CenteredEmptyState(qtext(emptyTitle), QStringLiteral("magnifyingglass"), qtext(emptyText), this);
  empty_->setObjectName(QStringLiteral("directoryEmpty"));
  column->addWidget(empty_, 1);

  results_ = new QScrollArea(this);
  results_->setObjectName(QStringLiteral("directoryResults"));
  results_->setAccessibleName(qtext(resultsLabel));
  results_->setWidgetResizable(true);
  // No stop of its own: Tab and a page's entry go to its cards' controls.
  results_->setFocusPolicy(Qt::NoFocus);
  results_->setFrameShape(QFrame::NoFrame);
  results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  results_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* list = new QWidget(results_);
  cards_ = flushColumn(list, kDirectorySpacing);
  loadMore_ = new QPushButton(qtext(loadMoreButton), list);
  loadMore_->setObjectName(QStringLiteral("directoryLoadMore"));
  loadMore_->setAutoDefault(false);
  connect(loadMore_, &QPushButton::clicked, this,
          [this] { asked(loadMore_, ActionOutcome::WhileWorking::off, &SkillDirectoryView::loadMore); });
  cards_->addWidget(loadMore_, 0, Qt::AlignLeft);
  cards_->addStretch(1);
  results_->setWidget(list);
  column->addWidget(results_, 1);

  progress_ = new QWidget(this);
  progress_->setObjectName(QStringLiteral("directoryProgress"));
  {
    auto* line = flushRow(progress_, 8);
    auto* bar = new BusyIndicator(progress_);
    bar->setMaximumWidth(120);
    bar->setAccessibleName(qtext(loadingText));
    line->addWidget(bar);
    line->addWidget(plainLabel(qtext(loadingText), "directoryProgressText", progress_));
    line->addStretch(1);
  }
  column->addWidget(progress_);

  for (auto changed : {&SkillDirectoryBrowser::skillsChanged, &SkillDirectoryBrowser::nextCursorChanged,
                       &SkillDirectoryBrowser::loadingChanged, &SkillDirectoryBrowser::searchedChanged,
                       &SkillDirectoryBrowser::errorChanged})
    connect(&browser, changed, this, &SkillDirectoryView::refresh);
  connect(&browser, &SkillDirectoryBrowser::loadSettled, this, &SkillDirectoryView::loadEnded);
  refresh();
}

// Going away is leaving the directory, even without a hide first.
SkillDirectoryView::~SkillDirectoryView() {
  if (browser_) browser_->cancel();
}

QString SkillDirectoryView::query() const { return field_->text(); }

// QString counts UTF-16 code units, which is what the limit counts.
bool SkillDirectoryView::queryTooLong() const {
  return static_cast<std::size_t>(field_->text().size()) > maximumQueryUnits;
}

void SkillDirectoryView::search() {
  if (queryTooLong() || !browser_) return;
  browser_->search(field_->text().trimmed().toStdString(), filter_);
}

void SkillDirectoryView::loadMore() {
  if (browser_) browser_->loadMore();
}

void SkillDirectoryView::asked(QWidget* control, ActionOutcome::WhileWorking whileWorking,
                               void (SkillDirectoryView::*load)()) {
  // Begun first, so that a button turned off by the load keeps the focus.
  outcome_.begin(control, whileWorking);
  (this->*load)();
  if (!browser_ || !browser_->loading()) outcome_.settle();
}

void SkillDirectoryView::loadEnded() {
  // A load dropped for a newer one is answered by the newer one's end.
  if (!outcome_.running() || !browser_ || browser_->loading()) return;
  if (const auto& error = browser_->error())
    outcome_.refuse(errorText_, qtext(*error));
  else
    // What was found is read where it stands.
    outcome_.settle();
}

void SkillDirectoryView::tryAgain() {
  if (!browser_) return;
  if (browser_->nextCursor())
    browser_->loadMore();
  else
    search();
}

void SkillDirectoryView::queryEdited() {
  const bool tooLong = queryTooLong();
  tooLong_->setVisible(tooLong);
  searchButton_->setEnabled(!tooLong);
}

void SkillDirectoryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // A return to the directory starts from a fresh field and filter, as a
  // newly made view would; the browser keeps its last results.
  {
    const QSignalBlocker quiet(field_);
    field_->clear();
  }
  for (QAbstractButton* segment : segments_) {
    const QSignalBlocker quiet(segment);
    segment->setChecked(segment == segments_[0]);
  }
  filter_ = DirectoryFilter::everyone;
  queryEdited();
  if (browser_ && !browser_->searched()) browser_->search(std::string(), DirectoryFilter::everyone);
}

void SkillDirectoryView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  if (browser_) browser_->cancel();
  // A load cancelled so answers nothing.
  outcome_.settle();
}

void SkillDirectoryView::refresh() {
  if (!browser_) return;
  const SkillDirectoryBrowser& b = *browser_;
  queryEdited();
  // "Try Again" stays where it was pressed while its load runs, so that the
  // focus stays on it and the answer is heard there.
  QWidget* focus = window()->focusWidget();
  const bool focusedRow = focus && errorRow_->isVisible() && errorRow_->isAncestorOf(focus) && b.loading();
  if (b.error() || !focusedRow) errorText_->setText(b.error() ? qtext(*b.error()) : QString());
  // A failure of a load the person asked for is told by its end, where
  // they acted; one of a load no one asked for (the page's first) as it
  // comes.
  if (!outcome_.running())
    notifyAsItChanges(errorText_, b.error() ? errorText_->text() : QString(), wasLoading_ && b.error());
  wasLoading_ = b.loading();
  errorRow_->setVisible(b.error().has_value() || focusedRow);
  tryAgain_->setEnabled(!b.loading());
  const bool nothingFound = b.searched() && b.skills().empty() && !b.error() && !b.loading();
  empty_->setVisible(nothingFound);
  results_->setVisible(!nothingFound);
  syncCards();
  loadMore_->setVisible(b.nextCursor().has_value());
  loadMore_->setEnabled(!b.loading());
  progress_->setVisible(b.loading());
}

void SkillDirectoryView::syncCards() {
  const auto& skills = browser_->skills();
  const bool extends = shownKeys_.size() <= skills.size() &&
                       std::equal(shownKeys_.begin(), shownKeys_.end(), skills.begin(),
                                  [](const std::string& key, const DirectorySkill& skill) { return key == skill.key; });
  if (!extends) {
    for (QWidget* old : cardWidgets_) {
      cards_->removeWidget(old);
      old->hide();
      old->deleteLater();  // a click inside it may still be on the stack
    }
    cardWidgets_.clear();
    shownKeys_.clear();
  }
  QWidget* list = results_->widget();
  for (std::size_t i = shownKeys_.size(); i < skills.size(); ++i) {
    QWidget* made = card(skills[i], list);
    cards_->insertWidget(static_cast<int>(cardWidgets_.size()), made);
    made->show();  // a widget added under a shown parent starts hidden
    cardWidgets_.push_back(made);
    shownKeys_.push_back(skills[i].key);
  }
}

QWidget* SkillDirectoryView::card(const DirectorySkill& skill, QWidget* parent) {
  auto* card = new FaintCard(parent);
  card->setObjectName(QStringLiteral("directoryCard"));
  card->setProperty("skillKey", qtext(skill.key));
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = flushColumn(card, kCardSpacing);
  column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);

  QLabel* title = plainLabel(qtext(skill.title), "directoryCardTitle", Style::Text::headline, card);
  title->setWordWrap(true);
  column->addWidget(title);
  column->addWidget(wrappingSecondaryLabel(qtext(skill.attribution()), "directoryCardAttribution", Style::Text::caption, card));
  if (!skill.summary.empty()) {
    QLabel* summary = wrappingSecondaryLabel(shownText(skill.summary), "directoryCardSummary", Style::Text::callout, card);
    summary->setMaximumHeight(summary->fontMetrics().lineSpacing() * kSummaryLines);
    summary->setToolTip(plainToolTip(shownText(skill.summary)));
    column->addWidget(summary);
  }

  auto* actions = flushRow(nullptr, 10);
  if (const auto* person = std::get_if<DirectorySkill::Person>(&skill.owner)) {
    auto* review = new QPushButton(qtext(reviewButton), card);
    review->setObjectName(QStringLiteral("directoryReview"));
    review->setAutoDefault(false);
    review->setToolTip(plainToolTip(reviewTip(person->displayName)));
    QPalette prominent = review->palette();
    prominent.setColor(QPalette::Button, Brand::accent(palette()));
    prominent.setColor(QPalette::ButtonText, Qt::white);
    review->setPalette(prominent);
    connect(review, &QPushButton::clicked, this, [this, release = person->release] { model_.setHostedSkill(release); });
    actions->addWidget(review, 0, Qt::AlignVCenter);
    QPushButton* page = linkButton(qtext(openPageLink), "directoryOpenPage", card);
    connect(page, &QPushButton::clicked, this, [this, url = skill.url] { openAddress(url); });
    actions->addWidget(page, 0, Qt::AlignVCenter);
  } else {
    const auto& group = std::get<DirectorySkill::Group>(skill.owner);
    QPushButton* open = linkButton(openInGroup(group.name), "directoryOpenInGroup", card);
    connect(open, &QPushButton::clicked, this, [this, url = skill.url] { openAddress(url); });
    actions->addWidget(open, 0, Qt::AlignVCenter);
    QPushButton* page = linkButton(qtext(groupPageLink), "directoryGroupPage", card);
    connect(page, &QPushButton::clicked, this, [this, url = group.url] { openAddress(url); });
    actions->addWidget(page, 0, Qt::AlignVCenter);
    QLabel* note = wrappingSecondaryLabel(qtext(groupNote), "directoryGroupNote", Style::Text::caption, card);
    actions->addWidget(note, 1, Qt::AlignVCenter);
  }
  if (std::holds_alternative<DirectorySkill::Person>(skill.owner)) actions->addStretch(1);
  column->addLayout(actions);
  return card;
}

void SkillDirectoryView::openAddress(const std::string& address) { model_.options().desktop->openURL(address); }

}  // namespace ruroz
