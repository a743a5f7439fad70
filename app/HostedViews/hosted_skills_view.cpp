#include "hosted_skills_view.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "brand.h"
#include "hosted_publication_view.h"
#include "hosted_release_view.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_skill_core/community/community_records.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr std::string_view kTitle = "Published releases";
constexpr std::string_view kSkillsPublishMySkill = "Publish My Skill\u2026";
constexpr std::string_view kIntroduction =
    "Skills people have published on Zevaved. Opening one shows you everything in it first. Nothing is installed "
    "until you choose to.";
constexpr std::string_view kUnavailableTitle = "Hosted skills unavailable";
constexpr std::string_view kUnavailableText =
    "This build\u2019s hosted service is disabled. Your local library remains available.";
constexpr std::string_view kEmptyTitle = "Nothing published yet";
constexpr std::string_view kEmptyText =
    "When people publish skills on Zevaved, they appear here to review before you add them.";
constexpr std::string_view kRefresh = "Refresh";
constexpr std::string_view kLoadMore = "Load More";
constexpr std::string_view kExactRelease = "Exact release: ";
constexpr std::string_view kPublisherSeparator = " \u00b7 ";
constexpr std::string_view kPausedLead = "Public skills are busy right now. Try again after ";
// Browsing public skills leaves nothing waiting to sync, so the shared text
// for an unreachable service (whose changes "will sync later") is not used.
constexpr std::string_view kUnreachable = HostedReleaseView::unreachableText;

constexpr int kPadding = 24;
constexpr int kSpacing = 18;
constexpr int kRowPadding = 6;
constexpr int kRowSpacing = 5;

QFont monospacedCaption() {
  QFont font = Style::monospacedFont();
  font.setPointSizeF(Style::font(Style::Text::caption).pointSizeF());
  return font;
}

QPushButton* button(std::string_view text, const char* name, QWidget* parent) {
  auto* made = new QPushButton(qtext(text), parent);
  made->setObjectName(name);
  made->setAutoDefault(false);
  return made;
}

// The fonts of a row's four lines and their heights, made once for a page of
// rows.
struct RowFonts {
  std::array<QFont, 4> fonts{Style::font(Style::Text::headline), Style::font(Style::Text::body),
                             Style::font(Style::Text::caption), monospacedCaption()};
  std::array<int, 4> heights{};
  RowFonts() {
    for (std::size_t n = 0; n < fonts.size(); ++n) heights[n] = QFontMetrics(fonts[n]).height();
  }
};

// One release as a flat button covering the row: its title, summary,
// publisher and licence, and exact release id, one under another. The
// lines are drawn by the row itself, each on one line and elided at the
// row's width, so that a list of a thousand rows costs a widget a row and
// no text layout until a row is seen.
class ReleaseRow : public QPushButton {
 public:
  ReleaseRow(const HostedRelease& release, const RowFonts& fonts, QWidget* parent = nullptr)
      : QPushButton(parent), fonts_(fonts) {
    setObjectName("release");
    setFlat(true);
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lines_ = {shownText(release.title), shownText(release.summary),
              qtext(release.publisher.displayName + std::string(kPublisherSeparator) + release.license),
              qtext(std::string(kExactRelease) + release.releaseId)};
    setProperty("lines", lines_);
    setAccessibleName(lines_[0]);
    setAccessibleDescription(QStringList(lines_.begin() + 1, lines_.end()).join(QLatin1Char('\n')));
    // Elided lines are read whole in the tooltip.
    setToolTip(plainToolTip(lines_.join(QLatin1Char('\n'))));
    height_ = 2 * kRowPadding - kRowSpacing;
    for (qsizetype n = 0; n < lines_.size(); ++n)
      if (!lines_[n].isEmpty()) height_ += fonts_.heights[n] + kRowSpacing;
  }

  QSize sizeHint() const override { return {0, height_}; }
  QSize minimumSizeHint() const override { return {0, height_}; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPushButton::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const int width = this->width() - 2 * kRowPadding;
    int top = kRowPadding;
    for (qsizetype n = 0; n < lines_.size(); ++n) {
      if (lines_[n].isEmpty()) continue;
      const QFont& lineFont = fonts_.fonts[n];
      const QFontMetrics metrics(lineFont);
      painter.setFont(lineFont);
      painter.drawText(QRect(kRowPadding, top, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       metrics.elidedText(lines_[n], Qt::ElideRight, width));
      top += metrics.height() + kRowSpacing;
    }
    // A hairline parts the row from the next.
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(kRowPadding, height() - 1, this->width() - kRowPadding, height() - 1);
  }

 private:
  RowFonts fonts_;
  QStringList lines_;
  int height_;
};

// The text of a failed page request.
std::string failureText(const AppFailure& failure) {
  if (const auto* engine = std::get_if<EngineError>(&failure)) {
    const std::string code = engine->code();
    if (code == "transport_unavailable" || code == "unavailable" || code == "offline") return std::string(kUnreachable);
  }
  return userText(failure);
}

}  // namespace

// The list's rows one under another at its full width. Rows are only ever
// added at the end or all taken away, so each is placed once when it comes
// (and again only when the width changes): a new page never lays out the
// rows already listed.
class ReleaseRows : public QWidget {
 public:
  explicit ReleaseRows(QScrollArea* area) : area_(area) {
    setObjectName("releaseRows");
    // Growing by a page repaints only the new rows, not the ones in view.
    setAttribute(Qt::WA_StaticContents);
  }

  // Places a page of rows below the others, then grows once for all.
  void append(const std::vector<QWidget*>& page) {
    for (QWidget* row : page) {
      const int rowHeight = row->sizeHint().height();
      row->setGeometry(0, height_, width(), rowHeight);
      row->show();
      rows_.push_back(row);
      height_ += rowHeight;
    }
    grown();
  }

  void clear() {
    for (QWidget* row : rows_) {
      // Gone from the list at once, deleted once the event being handled
      // (which may have come from a row) has ended.
      row->hide();
      row->setParent(nullptr);
      row->deleteLater();
    }
    rows_.clear();
    height_ = 0;
    grown();
  }

  QSize sizeHint() const override { return {0, height_}; }
  QSize minimumSizeHint() const override { return {0, height_}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (event->size().width() == event->oldSize().width()) return;
    for (QWidget* row : rows_) row->resize(width(), row->height());
  }

 private:
  // The scroll area sizes this to at least its rows' height.
  void grown() {
    setMinimumHeight(height_);
    QCoreApplication::postEvent(area_, new QEvent(QEvent::LayoutRequest));
  }

  QScrollArea* area_;
  std::vector<QWidget*> rows_;
  int height_ = 0;
};

std::string HostedDiscoveryPaused::description() const {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(until.time_since_epoch()).count();
  const QTime local = QDateTime::fromMSecsSinceEpoch(milliseconds).time();
  return std::string(kPausedLead) + QLocale().toString(local, QLocale::ShortFormat).toStdString() + ".";
}

HostedSkillsView::HostedSkillsView(LibraryModel& model, bool embedded, QWidget* parent)
    : QWidget(parent), model_(model), embedded_(embedded) {
  setObjectName("hostedSkills");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);

  auto* header = flushRow(nullptr, kSpacing);
  header->addWidget(plainLabel(qtext(kTitle), "heading", Style::font(Style::Text::title2, QFont::Bold), this));
  header->addStretch(1);
  auto* publish = button(kSkillsPublishMySkill, "publishMySkill", this);
  connect(publish, &QPushButton::clicked, this, &HostedSkillsView::openPublication);
  header->addWidget(publish);
  column->addLayout(header);

  auto* introduction = plainLabel(qtext(kIntroduction), "introduction", this);
  introduction->setWordWrap(true);
  Style::setLabelColor(introduction, Style::Label::secondary);
  column->addWidget(introduction);

  // The service's absence in this build is fixed for the app's life: the
  // view is built for one case or the other.
  if (!serviceEnabled()) {
    auto* unavailable = new CenteredEmptyState(qtext(kUnavailableTitle), QStringLiteral("network.slash"),
                                               qtext(kUnavailableText), this);
    unavailable->setObjectName("unavailable");
    unavailable_ = unavailable;
    column->addWidget(unavailable, 1);
    return;
  }

  content_ = new QWidget(this);
  auto* body = flushColumn(content_, kSpacing);
  errorLine_ = plainLabel(QString(), "listError", content_);
  errorLine_->setWordWrap(true);
  errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Style::setTextColor(errorLine_, Brand::attention);
  body->addWidget(errorLine_);

  progress_ = new BusyIndicator(content_);
  progress_->setObjectName("progress");
  progress_->setAccessibleName(QStringLiteral("Loading"));
  body->addWidget(progress_);

  emptyState_ = new CenteredEmptyState(qtext(kEmptyTitle), QStringLiteral("globe"), qtext(kEmptyText), content_);
  emptyState_->setObjectName("emptyState");
  body->addWidget(emptyState_, 1);

  releases_ = new QScrollArea(content_);
  releases_->setObjectName("releases");
  releases_->setAccessibleName(qtext(kTitle));
  releases_->setWidgetResizable(true);
  releases_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_ = new ReleaseRows(releases_);
  releases_->setWidget(rows_);
  body->addWidget(releases_, 1);

  auto* footer = flushRow(nullptr, 8);
  refresh_ = button(kRefresh, "refresh", content_);
  connect(refresh_, &QPushButton::clicked, this, [this] { load(true); });
  footer->addWidget(refresh_);
  loadMore_ = button(kLoadMore, "loadMore", content_);
  connect(loadMore_, &QPushButton::clicked, this, [this] { load(false); });
  footer->addWidget(loadMore_);
  footer->addStretch(1);
  body->addLayout(footer);

  column->addWidget(content_, 1);
  showState();
}

HostedSkillsView::~HostedSkillsView() { task_.cancel(); }

bool HostedSkillsView::serviceEnabled() const { return model_.accountSync().configuration().enabled(); }

void HostedSkillsView::load(bool reset) {
  if (!content_) return;  // nothing is ever asked of a service this build lacks
  task_.cancel();
  loading_ = true;
  error_.reset();
  std::optional<std::string> requested;
  if (reset) {
    items_.clear();
    cursor_.reset();
    visited_.clear();
    clearRows();
  } else {
    requested = cursor_;
  }
  showState();
  task_ = scope_.start(fetch(std::move(requested)));
}

tasks::Task<void> HostedSkillsView::fetch(std::optional<std::string> cursor) {
  PersonalSyncSession& account = model_.accountSync();
  auto request = account.discoverPublic(cursor);
  AppResult<PersonalSyncSession::PublicPage> reply = co_await request;
  // A load that replaced this one, or the view going, owns the state now:
  // nothing of this reply is written, not even its failure.
  const bool stopped = co_await tasks::cancelled();
  if (stopped) co_return;

  std::optional<std::string> refused;
  if (!reply)
    refused = failureText(reply.error());
  else
    refused = accept(std::move(*reply), cursor);
  if (refused) error_ = std::move(refused);
  loading_ = false;
  showState();
}

std::optional<std::string> HostedSkillsView::accept(PersonalSyncSession::PublicPage page,
                                                    const std::optional<std::string>& requested) {
  // A paused reply's releases are dropped even when it carries some.
  if (page.retryNotBefore) return HostedDiscoveryPaused{*page.retryNotBefore}.description();
  if (items_.size() + page.items.size() > kMaximumReleases) return CommunityError::tooLarge().errorDescription();
  // A host that hands out a cursor again would page forever.
  if (page.next && (visited_.contains(*page.next) || page.next == requested))
    return CommunityError::tooLarge().errorDescription();
  if (requested) visited_.insert(*requested);
  std::unordered_set<std::string> listed;
  listed.reserve(items_.size());
  for (const HostedRelease& release : items_) listed.insert(release.publicationId);
  // A publication appears once across pages; one page is taken as the host
  // sent it.
  for (const HostedRelease& release : page.items)
    if (listed.contains(release.publicationId)) return CommunityError::invalidResponse().errorDescription();

  const std::size_t first = items_.size();
  items_.insert(items_.end(), std::make_move_iterator(page.items.begin()), std::make_move_iterator(page.items.end()));
  cursor_ = std::move(page.next);
  appendRows(first);
  return std::nullopt;
}

void HostedSkillsView::appendRows(std::size_t first) {
  const RowFonts fonts;
  std::vector<QWidget*> page;
  page.reserve(items_.size() - first);
  for (std::size_t index = first; index < items_.size(); ++index) {
    auto* row = new ReleaseRow(items_[index], fonts, rows_);
    connect(row, &QPushButton::clicked, this, [this, index] { openRelease(index); });
    page.push_back(row);
  }
  rows_->append(page);
}

void HostedSkillsView::clearRows() { rows_->clear(); }

void HostedSkillsView::showState() {
  if (!content_) return;
  errorLine_->setText(error_ ? qtext(*error_) : QString());
  errorLine_->setVisible(error_.has_value());
  progress_->setVisible(loading_);
  const bool empty = items_.empty() && !loading_ && !error_;
  emptyState_->setVisible(empty);
  releases_->setVisible(!empty);
  refresh_->setEnabled(!loading_);
  loadMore_->setVisible(cursor_.has_value());
  loadMore_->setEnabled(!loading_);
}

void HostedSkillsView::openRelease(std::size_t index) {
  if (index >= items_.size() || releaseSheet_ || publicationSheet_) return;
  present(new HostedReleaseView(model_, items_[index].link(), window()), releaseSheet_);
}

void HostedSkillsView::openPublication() {
  if (releaseSheet_ || publicationSheet_) return;
  const LibraryModel::Options& options = model_.options();
  present(new HostedPublicationView(model_.accountSync(), std::nullopt, options.prompts, options.desktop, window()),
          publicationSheet_);
}

void HostedSkillsView::present(QDialog* sheet, QPointer<QDialog>& slot) {
  slot = sheet;
  connect(sheet, &QDialog::finished, this, [&slot, sheet] {
    if (slot == sheet) slot = nullptr;
  });
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
}

void HostedSkillsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from the taskbar is not the list appearing again.
  if (!event->spontaneous() && content_) load(true);
}

void HostedSkillsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) task_.cancel();
}

}  // namespace ruroz
