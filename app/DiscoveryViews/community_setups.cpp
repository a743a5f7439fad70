// The setups screens of the community section, over its browser: the search
// and list of published setups, one setup's page with the GitHub skill
// references it shares, and the review sheet of one reference.
#include <QAbstractButton>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "GitHub/github_import_view.h"
#include "brand.h"
#include "community_discovery_view.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

constexpr int kSetupSpacing = 16;
constexpr int kListSpacing = 12;
constexpr int kCardSpacing = 6;
constexpr int kCardPadding = 14;
constexpr int kReferenceSpacing = 10;
constexpr int kReferencePadding = 16;
constexpr qreal kRadius = 12;
constexpr int kSetupSummaryLines = 3;
constexpr int kSymbolSide = 12;
constexpr int kSheetHeaderSpacing = 5;
// The sheet's own padding is 24: the header sits 26 in.
constexpr int kSheetHeaderInset = 2;
constexpr std::string_view kAllSkills = "All Skills";

// A setup of the list: the whole card is one bordered button; its texts only
// show, the card takes every click.
class SetupCard final : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int width) const override { return layout() ? layout()->totalHeightForWidth(width) : -1; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(shape, isDown() ? palette().color(QPalette::Midlight) : Brand::surface(palette()));
    painter.setPen(QPen(hasFocus() ? Brand::accent(palette()) : palette().color(QPalette::Mid), hasFocus() ? 1.5 : 1));
    painter.drawPath(shape);
  }
};

QPushButton* button(std::string_view title, const char* name, QWidget* parent) {
  auto* made = new QPushButton(qtext(title), parent);
  made->setObjectName(name);
  made->setAutoDefault(false);
  return made;
}

QLabel* wrapping(const QString& text, const char* name, Style::Text style, QWidget* parent) {
  QLabel* label = plainLabel(text, name, style, parent);
  label->setWordWrap(true);
  return label;
}

QLabel* secondary(const QString& text, const char* name, Style::Text style, QWidget* parent) {
  QLabel* label = wrapping(text, name, style, parent);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

QLabel* selectable(QLabel* label) {
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// A symbol before a wrapping text, both in the tint.
QWidget* symbolLabel(const char* symbol, const QString& text, const char* name, Style::Text style, Style::Tint tint,
                     QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* line = flushRow(row, 6);
  line->addWidget(new SymbolView(symbol, kSymbolSide, tint, row), 0, Qt::AlignVCenter);
  QLabel* label = wrapping(text, "text", style, row);
  if (tint) Style::setTextColor(label, tint);
  line->addWidget(label, 1, Qt::AlignVCenter);
  row->setAccessibleName(text);
  return row;
}

// An indeterminate progress bar with its text.
QWidget* progressRow(std::string_view text, const char* name, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* line = flushRow(row, 8);
  auto* bar = new BusyIndicator(row);
  bar->setMaximumWidth(120);
  bar->setAccessibleName(qtext(text));
  line->addWidget(bar);
  line->addWidget(plainLabel(qtext(text), "text", row));
  line->addStretch(1);
  return row;
}

void makeProminent(QPushButton* button, const QPalette& from) {
  QPalette prominent = button->palette();
  prominent.setColor(QPalette::Button, Brand::accent(from));
  prominent.setColor(QPalette::ButtonText, Qt::white);
  button->setPalette(prominent);
}

// Hides a widget now and deletes it later: a click inside it may still be on
// the stack.
void retire(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->deleteLater();
}

QScrollArea* scrollArea(const char* name, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setObjectName(name);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return area;
}

}  // namespace

QWidget* CommunityDiscoveryView::setups(QWidget* parent) {
  auto* screens = new QWidget(parent);
  screens->setObjectName("setupsBrowser");
  auto* column = flushColumn(screens, kSetupSpacing);
  column->addWidget(symbolLabel("testtube.2", qtext(kTestService), "testServiceLabel", Style::Text::caption,
                                &Brand::attention, screens));
  list_ = setupList(screens);
  column->addWidget(list_, 1);

  pageHolder_ = new QWidget(screens);
  pageHolder_->setObjectName("setupPageHolder");
  auto* pageColumn = flushColumn(pageHolder_, kSetupSpacing);
  QPushButton* back = button(kBackToSetups, "backToSetups", pageHolder_);
  Symbols::setSymbol(back, "chevron.left");
  // The browser forgets the selection and stops its loads; the list
  // returns with its earlier results.
  connect(back, &QPushButton::clicked, this, [this] { browser_->cancel(); });
  pageColumn->addWidget(back, 0, Qt::AlignLeft);
  column->addWidget(pageHolder_, 1);

  CommunityBrowser* b = browser_.get();
  for (auto changed :
       {&CommunityBrowser::setupsChanged, &CommunityBrowser::loadingChanged, &CommunityBrowser::errorChanged,
        &CommunityBrowser::nextCursorChanged, &CommunityBrowser::truncatedChanged, &CommunityBrowser::searchedChanged})
    connect(b, changed, this, &CommunityDiscoveryView::refreshSetups);
  for (auto changed : {&CommunityBrowser::selectedChanged, &CommunityBrowser::detailChanged,
                       &CommunityBrowser::loadingDetailChanged, &CommunityBrowser::detailErrorChanged})
    connect(b, changed, this, &CommunityDiscoveryView::refreshPage);
  // The library's copies under each reference follow the library.
  connect(&model_, &LibraryModel::skillsChanged, this, &CommunityDiscoveryView::refreshReferences);
  connect(&model_, &LibraryModel::presentationsChanged, this, &CommunityDiscoveryView::refreshReferences);
  refreshSetups();
  refreshPage();
  return screens;
}

QWidget* CommunityDiscoveryView::setupList(QWidget* parent) {
  auto* list = new QWidget(parent);
  list->setObjectName("setupListPane");
  auto* column = flushColumn(list, kListSpacing);

  auto* searchRow = flushRow(nullptr, 8);
  searchField_ = new QLineEdit(list);
  searchField_->setObjectName("setupSearchField");
  searchField_->setPlaceholderText(qtext(kSetupPlaceholder));
  searchField_->setAccessibleName(qtext(kSetupSearchLabel));
  searchField_->setClearButtonEnabled(true);
  connect(searchField_, &QLineEdit::textChanged, this, &CommunityDiscoveryView::refreshSetups);
  connect(searchField_, &QLineEdit::returnPressed, this, &CommunityDiscoveryView::search);
  searchRow->addWidget(searchField_, 1, Qt::AlignVCenter);
  searchButton_ = button(kSearch, "setupSearch", list);
  connect(searchButton_, &QPushButton::clicked, this, &CommunityDiscoveryView::search);
  searchRow->addWidget(searchButton_, 0, Qt::AlignVCenter);
  column->addLayout(searchRow);

  tooLong_ = plainLabel(qtext(kTooLong), "setupQueryTooLong", Style::Text::caption, list);
  column->addWidget(tooLong_);
  progress_ = progressRow(kLoadingSetups, "setupsProgress", list);
  column->addWidget(progress_);

  errorRow_ = new QWidget(list);
  errorRow_->setObjectName("setupsError");
  {
    auto* errorColumn = flushColumn(errorRow_, kListSpacing);
    auto* line = flushRow(nullptr, 6);
    line->addWidget(new SymbolView("info.circle", 14, Style::label(Style::Label::secondary), errorRow_), 0,
                    Qt::AlignTop);
    errorText_ = selectable(secondary(QString(), "setupsErrorText", Style::Text::body, errorRow_));
    line->addWidget(errorText_, 1);
    errorColumn->addLayout(line);
    tryAgain_ = button(kTryAgain, "setupsTryAgain", errorRow_);
    connect(tryAgain_, &QPushButton::clicked, this, &CommunityDiscoveryView::tryAgain);
    errorColumn->addWidget(tryAgain_, 0, Qt::AlignLeft);
  }
  column->addWidget(errorRow_);

  empty_ = new CenteredEmptyState(qtext(kNoSetupsTitle), QStringLiteral("magnifyingglass"), qtext(kNoSetupsText), list);
  empty_->setObjectName("setupsEmpty");
  column->addWidget(empty_, 1);

  results_ = scrollArea("setupList", list);
  auto* cards = new QWidget(results_);
  cards_ = flushColumn(cards, kListSpacing);
  loadMore_ = button(kLoadMoreSetups, "loadMoreSetups", cards);
  connect(loadMore_, &QPushButton::clicked, this, [this] { browser_->loadMore(); });
  cards_->addWidget(loadMore_, 0, Qt::AlignLeft);
  truncated_ = secondary(qtext(kSetupsTruncated), "setupsTruncated", Style::Text::caption, cards);
  cards_->addWidget(truncated_);
  cards_->addStretch(1);
  results_->setWidget(cards);
  column->addWidget(results_, 1);
  return list;
}

// Counted as the user sees characters, as the service counts them.
bool CommunityDiscoveryView::queryTooLong() const {
  return record_rules::characters(searchField_->text().toStdString()) > kMaximumQueryCharacters;
}

// A blank field searches with "", the full listing.
void CommunityDiscoveryView::search() {
  if (!browser_ || queryTooLong()) return;
  browser_->search(searchField_->text().trimmed().toStdString());
}

// A failed next page is asked for again; a failed first page repeats the
// last search's text, whatever the field holds now.
void CommunityDiscoveryView::tryAgain() {
  if (browser_->nextCursor())
    browser_->loadMore();
  else
    browser_->search(browser_->query());
}

// A completed search is kept across visits; a first search that was
// cancelled before it completed starts again.
void CommunityDiscoveryView::segmentShown() {
  if (browser_ && !browser_->searched()) browser_->search(std::string());
}

void CommunityDiscoveryView::segmentHidden() {
  if (browser_) browser_->cancel();
}

void CommunityDiscoveryView::refreshSetups() {
  if (!browser_ || !list_) return;
  const CommunityBrowser& b = *browser_;
  const bool tooLong = queryTooLong();
  tooLong_->setVisible(tooLong);
  searchButton_->setEnabled(!tooLong);
  progress_->setVisible(b.loading());
  errorRow_->setVisible(b.error().has_value());
  errorText_->setText(b.error() ? qtext(*b.error()) : QString());
  tryAgain_->setEnabled(!b.loading());
  const bool nothingFound = b.searched() && b.setups().empty() && !b.error();
  empty_->setVisible(nothingFound);
  results_->setVisible(!nothingFound);
  syncSetupCards();
  loadMore_->setVisible(b.nextCursor().has_value());
  loadMore_->setEnabled(!b.loading());
  truncated_->setVisible(b.truncated());
}

// Cards are added for new setups and rebuilt only when the list no longer
// starts with the ones shown.
void CommunityDiscoveryView::syncSetupCards() {
  const auto& setups = browser_->setups();
  const bool extends =
      shownHandles_.size() <= setups.size() &&
      std::equal(shownHandles_.begin(), shownHandles_.end(), setups.begin(),
                 [](const std::string& handle, const CommunitySetup& s) { return handle == s.handle; });
  if (!extends) {
    for (QWidget* old : cardWidgets_) {
      cards_->removeWidget(old);
      retire(old);
    }
    cardWidgets_.clear();
    shownHandles_.clear();
  }
  QWidget* list = results_->widget();
  for (std::size_t i = shownHandles_.size(); i < setups.size(); ++i) {
    QWidget* made = setupCard(setups[i], list);
    cards_->insertWidget(static_cast<int>(cardWidgets_.size()), made);
    made->show();  // a widget added under a shown parent starts hidden
    cardWidgets_.push_back(made);
    shownHandles_.push_back(setups[i].handle);
  }
}

QWidget* CommunityDiscoveryView::setupCard(const CommunitySetup& setup, QWidget* parent) {
  auto* card = new SetupCard(parent);
  card->setObjectName("setupCard");
  card->setProperty("handle", qtext(setup.handle));
  card->setAccessibleName(qtext(setup.displayName));
  card->setAccessibleDescription(qtext(kOpensReferences));
  card->setCursor(Qt::PointingHandCursor);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = flushColumn(card, kCardSpacing);
  column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
  column->addWidget(wrapping(qtext(setup.displayName), "setupCardTitle", Style::Text::headline, card));
  column->addWidget(
      secondary(QStringLiteral("@") + qtext(setup.handle), "setupCardHandle", Style::Text::caption, card));
  QLabel* summary = secondary(shownText(setup.summary), "setupCardSummary", Style::Text::callout, card);
  summary->setMaximumHeight(summary->fontMetrics().lineSpacing() * kSetupSummaryLines);
  summary->setToolTip(plainToolTip(shownText(setup.summary)));
  summary->setVisible(!setup.summary.empty());
  column->addWidget(summary);
  column->addWidget(symbolLabel("arrow.right", qtext(kExplore), "setupCardExplore", Style::Text::caption, {}, card));
  for (QWidget* child : card->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(card, &QAbstractButton::clicked, this, [this, setup] { browser_->select(setup); });
  return card;
}

void CommunityDiscoveryView::refreshPage() {
  if (!browser_ || !pageHolder_) return;
  const auto& selected = browser_->selected();
  list_->setVisible(!selected);
  pageHolder_->setVisible(selected.has_value());
  if (selected != pageSetup_) {
    if (page_) pageHolder_->layout()->removeWidget(page_);
    retire(page_);
    page_ = nullptr;
    references_ = nullptr;
    pageColumn_ = nullptr;
    pageSetup_ = selected;
    if (selected) {
      page_ = setupDetail(*selected, pageHolder_);
      pageHolder_->layout()->addWidget(page_);
      page_->show();  // a widget added under a shown parent starts hidden
    }
  }
  refreshReferences();
}

QWidget* CommunityDiscoveryView::setupDetail(const CommunitySetup& setup, QWidget* parent) {
  QScrollArea* area = scrollArea("setupPage", parent);
  auto* content = new QWidget(area);
  pageColumn_ = flushColumn(content, kSetupSpacing);
  QLabel* title = selectable(wrapping(qtext(setup.displayName), "setupTitle", Style::Text::title2, content));
  title->setFont(Style::font(Style::Text::title2, QFont::Bold));
  pageColumn_->addWidget(title);
  pageColumn_->addWidget(wrapping(qtext(byline(setup)), "setupByline", Style::Text::caption, content));
  pageColumn_->addWidget(selectableLine(shownText(setup.summary), "setupSummary", content));
  QPushButton* read = linkButton(qtext(kReadSetup), "setupLink", content);
  connect(read, &QPushButton::clicked, this, [this, url = setup.revisionURL] { openAddress(url); });
  pageColumn_->addWidget(read, 0, Qt::AlignLeft);
  pageColumn_->addWidget(secondary(qtext(kSetupNote), "setupNote", Style::Text::callout, content));
  pageColumn_->addStretch(1);
  area->setWidget(content);
  return area;
}

void CommunityDiscoveryView::refreshReferences() {
  if (!browser_ || !pageColumn_ || !pageSetup_) return;
  const CommunityBrowser& b = *browser_;
  QWidget* content = pageColumn_->parentWidget();
  if (references_) {
    pageColumn_->removeWidget(references_);
    retire(references_);
  }
  references_ = new QWidget(content);
  references_->setObjectName("references");
  auto* column = flushColumn(references_, kSetupSpacing);
  if (b.loadingDetail()) column->addWidget(progressRow(kReadingReferences, "referencesProgress", references_));
  if (b.detailError()) {
    QLabel* error = errorLine("referencesError", references_);
    error->setFont(Style::font(Style::Text::body));
    error->setText(qtext(*b.detailError()));
    error->show();
    column->addWidget(error);
    QPushButton* retry = button(kRetryReferences, "retryReferences", references_);
    connect(retry, &QPushButton::clicked, this, [this, setup = *pageSetup_] { browser_->select(setup); });
    column->addWidget(retry, 0, Qt::AlignLeft);
  }
  if (const auto& detail = b.detail()) {
    if (detail->references.empty()) {
      auto* none = new QWidget(references_);
      none->setObjectName("noReferences");
      auto* noneColumn = flushColumn(none, kCardSpacing);
      noneColumn->addWidget(symbolLabel("doc.text.magnifyingglass", qtext(kNoReferences), "noReferencesTitle",
                                        Style::Text::headline, {}, none));
      noneColumn->addWidget(secondary(qtext(kNoReferencesText), "noReferencesText", Style::Text::body, none));
      column->addWidget(none);
    }
    for (const CommunityReference& reference : detail->references)
      column->addWidget(referenceCard(reference, *pageSetup_, references_));
    if (detail->truncated)
      column->addWidget(
          secondary(qtext(kReferencesTruncated), "referencesTruncated", Style::Text::caption, references_));
  }
  // Below the setup's texts, above the closing stretch.
  pageColumn_->insertWidget(pageColumn_->count() - 1, references_);
  references_->show();
}

QWidget* CommunityDiscoveryView::referenceCard(const CommunityReference& reference, const CommunitySetup& setup,
                                               QWidget* parent) {
  auto* card = new FaintCard(parent);
  card->setObjectName("referenceCard");
  card->setProperty("referenceID", qtext(reference.id()));
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = flushColumn(card, kReferenceSpacing);
  column->setContentsMargins(kReferencePadding, kReferencePadding, kReferencePadding, kReferencePadding);
  column->addWidget(
      selectable(wrapping(qtext(referenceTitle(reference)), "referenceTitle", Style::Text::headline, card)));
  column->addWidget(selectable(
      wrapping(qtext(kUpstream) + qtext(reference.repository), "referenceRepository", Style::Text::caption, card)));
  column->addWidget(
      selectable(wrapping(qtext(kLinkedRef) + qtext(reference.ref), "referenceRef", Style::Text::caption, card)));
  column->addWidget(secondary(qtext(kRefNote), "referenceNote", Style::Text::caption, card));
  QPushButton* upstream = linkButton(qtext(kReadUpstream), "referenceLink", card);
  connect(upstream, &QPushButton::clicked, this, [this, url = reference.publisherURL()] { openAddress(url); });
  column->addWidget(upstream, 0, Qt::AlignLeft);
  QPushButton* review = button(kReviewFiles, "reviewReference", card);
  makeProminent(review, palette());
  connect(review, &QPushButton::clicked, this, [this, reference, setup] { startReview(reference, setup); });
  column->addWidget(review, 0, Qt::AlignLeft);
  for (const Skill& copy : installed(reference)) {
    column->addWidget(
        symbolLabel("folder", qtext(kTrackedCopy) + shownText(copy.name), "libraryCopy", Style::Text::caption, {}, card));
    QPushButton* manage = button(kManageCopy, "manageCopy", card);
    connect(manage, &QPushButton::clicked, this, [this, copy] { showCopy(copy); });
    column->addWidget(manage, 0, Qt::AlignLeft);
  }
  column->addWidget(secondary(qtext(kAddingNote), "addingNote", Style::Text::caption, card));
  return card;
}

// A reference the shared skill link rules refuse opens nothing.
void CommunityDiscoveryView::startReview(const CommunityReference& reference, const CommunitySetup& setup) {
  auto shared = reference.handoff();
  if (!shared) return;
  review_ = CommunityReview{setup, std::move(*shared)};
  openReview();
}

// The import sheet in its shared-link mode, with whose setup the link came
// from above it. Every review gets a sheet of its own.
void CommunityDiscoveryView::openReview() {
  if (QDialog* old = reviewSheet_) {
    reviewSheet_ = nullptr;
    old->done(QDialog::Rejected);
  }
  const CommunityReview& review = *review_;
  auto* sheet = new GitHubImportView(model_, review.link, {}, window());
  sheet->setObjectName("communityReview");

  auto* header = new QWidget(sheet);
  header->setObjectName("reviewHeader");
  auto* column = flushColumn(header, kSheetHeaderSpacing);
  column->setContentsMargins(kSheetHeaderInset, 0, kSheetHeaderInset, 0);
  column->addWidget(wrapping(qtext(sharedBy(review.setup)), "reviewSharedBy", Style::Text::headline, header));
  QPushButton* published =
      linkButton(qtext(kPublishedRevision) + QString::number(review.setup.revision), "reviewSetupLink", header);
  connect(published, &QPushButton::clicked, this, [this, url = review.setup.revisionURL] { openAddress(url); });
  column->addWidget(published, 0, Qt::AlignLeft);
  column->addWidget(secondary(qtext(kReviewNote), "reviewNote", Style::Text::caption, header));
  if (auto* sheetColumn = qobject_cast<QVBoxLayout*>(sheet->layout())) sheetColumn->insertWidget(0, header);

  connect(sheet, &QDialog::finished, this, [this, sheet, id = review.id] {
    if (review_ && review_->id == id) review_.reset();
    if (reviewSheet_ == sheet) reviewSheet_ = nullptr;
  });
  connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
  reviewSheet_ = sheet;
  sheet->open();
}

// The filters are reset first; the move and the selection then each pass
// the model's unsaved-edit guard on their own.
void CommunityDiscoveryView::showCopy(const Skill& skill) {
  const std::string path = skill.file.string();
  model_.setStatusFilter(std::string(LibraryModel::allOnDisk));
  model_.setAgentFilter(std::string(LibraryModel::allAgents));
  model_.setSearch(std::string());
  model_.setProject(std::string());
  model_.navigate(std::string(kAllSkills));
  model_.select(path);
}

}  // namespace ruroz
