#include "hosted_skills_view.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTime>
#include <QVBoxLayout>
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
constexpr std::string_view kPublishMySkill = "Publish My Skill\u2026";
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

constexpr int kPadding = 24;
constexpr int kSpacing = 18;
constexpr int kRowPadding = 6;
constexpr int kRowSpacing = 5;

QFont monospacedCaption() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(Style::font(Style::Text::caption).pointSizeF());
  return font;
}

QPushButton* button(std::string_view text, const char* name, QWidget* parent) {
  auto* made = new QPushButton(qtext(text), parent);
  made->setObjectName(name);
  made->setAutoDefault(false);
  return made;
}

// One release as a flat button covering the row: its title, summary,
// publisher and licence, and exact release id, one under another.
class ReleaseRow : public QPushButton {
 public:
  ReleaseRow(const HostedRelease& release, const QFont& exactFont, QWidget* parent = nullptr) : QPushButton(parent) {
    setObjectName("release");
    setFlat(true);
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(qtext(release.title));
    setAccessibleDescription(qtext(release.summary));

    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(kRowPadding, kRowPadding, kRowPadding, kRowPadding);
    lines->setSpacing(kRowSpacing);
    auto* title = plainLabel(qtext(release.title), "rowTitle", Style::Text::headline, this);
    auto* summary = plainLabel(qtext(release.summary), "rowSummary", Style::Text::body, this);
    auto* publisher =
        plainLabel(qtext(release.publisher.displayName + std::string(kPublisherSeparator) + release.license),
                   "rowPublisher", Style::Text::caption, this);
    auto* exact = plainLabel(qtext(std::string(kExactRelease) + release.releaseId), "rowExactRelease", exactFont, this);
    for (QLabel* line : {title, summary, publisher, exact}) {
      // A label inside a button takes the button's background role, whose
      // text colour is not the window text the labels are drawn with.
      line->setBackgroundRole(QPalette::Window);
      line->setAttribute(Qt::WA_TransparentForMouseEvents);
      lines->addWidget(line);
    }
    // Outside texts of any length wrap inside the row rather than widen it.
    title->setWordWrap(true);
    summary->setWordWrap(true);
    summary->setVisible(!release.summary.empty());
  }

  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return {0, layout()->minimumSize().height()}; }

 protected:
  // A hairline under each row parts it from the next without a widget of
  // its own.
  void paintEvent(QPaintEvent* event) override {
    QPushButton::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(kRowPadding, height() - 1, width() - kRowPadding, height() - 1);
  }
};

}  // namespace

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
  auto* publish = button(kPublishMySkill, "publishMySkill", this);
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

  progress_ = new QProgressBar(content_);
  progress_->setObjectName("progress");
  progress_->setAccessibleName(QStringLiteral("Loading"));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  body->addWidget(progress_);

  emptyState_ = new CenteredEmptyState(qtext(kEmptyTitle), QStringLiteral("globe"), qtext(kEmptyText), content_);
  emptyState_->setObjectName("emptyState");
  body->addWidget(emptyState_, 1);

  releases_ = new QScrollArea(content_);
  releases_->setObjectName("releases");
  releases_->setWidgetResizable(true);
  releases_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget;
  list->setObjectName("releaseRows");
  auto* listColumn = flushColumn(list, 0);
  rows_ = flushColumn(nullptr, 0);
  listColumn->addLayout(rows_);
  listColumn->addStretch(1);
  releases_->setWidget(list);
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
    refused = userText(reply.error());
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
  const QFont exactFont = monospacedCaption();
  QWidget* list = releases_->widget();
  for (std::size_t index = first; index < items_.size(); ++index) {
    auto* row = new ReleaseRow(items_[index], exactFont, list);
    connect(row, &QPushButton::clicked, this, [this, index] { openRelease(index); });
    rows_->addWidget(row);
    rowWidgets_.push_back(row);
  }
}

void HostedSkillsView::clearRows() {
  for (QWidget* row : rowWidgets_) {
    // Gone from the list at once, deleted once the event being handled
    // (which may have come from a row) has ended.
    row->hide();
    row->setParent(nullptr);
    row->deleteLater();
  }
  rowWidgets_.clear();
}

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
