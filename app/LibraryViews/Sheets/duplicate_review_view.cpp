#include "Sheets/duplicate_review_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "Sheets/duplicate_review_pane.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace fs = std::filesystem;

namespace ruroz {

namespace {

constexpr int kDuplicatePadding = 24;
constexpr int kDuplicateSpacing = 16;
constexpr int kColumnGap = 24;
constexpr int kListMinimumWidth = 180;
constexpr int kDuplicateListWidth = 220;
constexpr auto kDuplicateSeparator = " \u00b7 ";
constexpr auto kDiffering = "circle.lefthalf.filled";
constexpr auto kEqual = "equal.circle";
// The system red of destructive buttons and failures.
constexpr QColor kRed(255, 59, 48);

// One copy's column: its title, the facts line and the folder's path.
QWidget* copyColumn(const QString& title, const QString& detail, const fs::path& folder, const char* name,
                    QWidget* parent) {
  auto* column = new QWidget(parent);
  column->setObjectName(name);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(4);
  stack->addWidget(plainLabel(title, "columnTitle", Style::Text::headline, column));
  auto* facts = plainLabel(detail, "columnDetail", Style::Text::caption, column);
  facts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  stack->addWidget(facts);
  const QString path = QString::fromStdString(folder.string());
  auto* location = plainLabel(path, "columnFolder", Style::Text::caption, column);
  QFont smaller = location->font();
  smaller.setPointSizeF(smaller.pointSizeF() - 1);
  location->setFont(smaller);
  location->setToolTip(plainToolTip(path));
  location->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long path is cut at the column's edge rather than widening it; the
  // tooltip and a selection hold the whole path.
  location->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  Style::setLabelColor(location, Style::Label::secondary);
  stack->addWidget(location);
  stack->addStretch(1);
  return column;
}

std::optional<std::string_view> fileOf(const std::map<std::string, std::string>& files, const std::string& path) {
  const auto found = files.find(path);
  if (found == files.end()) return std::nullopt;
  return std::string_view(found->second);
}

}  // namespace

bool DuplicateReviewView::pluginFilesAreLocal(const SkillOverlap& match, const AgentPlugin& plugin) {
  return plugin.installed && match.included.document.file.string().starts_with(plugin.localPath + "/");
}

QString DuplicateReviewView::pluginDetail(const AgentPlugin& plugin) {
  const QString separator = QString::fromUtf8(kDuplicateSeparator);
  return qtext(rawValue(plugin.agent)) + separator + QString::fromStdString(plugin.version) + separator +
         QString::fromStdString(plugin.scope) + separator + QString::fromUtf8(plugin.enabled ? kEnabled : kDisabled);
}

QString DuplicateReviewView::personalDetail(const std::set<std::string>& agents) {
  // A set of UTF-8 texts is in code point order already.
  QStringList names;
  for (const std::string& agent : agents) names << QString::fromStdString(agent);
  return names.join(QString::fromUtf8(kDuplicateSeparator));
}

QString DuplicateReviewView::countsText(std::size_t differing, std::size_t compared) {
  return QString::number(differing) + QString::fromUtf8(differing == 1 ? kDifferingFile : kDifferingFiles) +
         QString::number(compared) + QString::fromUtf8(compared == 1 ? kFileCompared : kFilesCompared);
}

DuplicateReviewView::DuplicateReviewView(LibraryModel& model, SkillOverlap match, AgentPlugin plugin,
                                         std::function<void()> reviewPlugin, QWidget* parent)
    : QDialog(parent),
      model_(model),
      match_(std::move(match)),
      plugin_(std::move(plugin)),
      reviewPlugin_(std::move(reviewPlugin)),
      // Both folders as they are named, links kept.
      pluginFolder_(match_.included.document.file.parent_path()),
      personalFolder_(match_.local.file.parent_path()) {
  setObjectName("duplicateReview");
  setWindowTitle(QString::fromUtf8(kTitle));
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kDuplicatePadding, kDuplicatePadding, kDuplicatePadding, kDuplicatePadding);
  column->setSpacing(kDuplicateSpacing);
  column->addWidget(
      new DialogHeading(QString::fromUtf8(kTitle), QStringLiteral("square.on.square"), std::nullopt, this));
  column->addWidget(
      plainLabel(shownText(match_.included.name), "reviewName", Style::Text::headline, this));

  auto* copies = new QHBoxLayout;
  copies->setSpacing(kColumnGap);
  copies->addWidget(
      copyColumn(QString::fromUtf8(kPluginCopy), pluginDetail(plugin_), pluginFolder_, "pluginColumn", this), 1,
      Qt::AlignTop);
  copies->addWidget(copyColumn(QString::fromUtf8(kYourCopy), personalDetail(match_.local.agents), personalFolder_,
                               "personalColumn", this),
                    1, Qt::AlignTop);
  column->addLayout(copies);

  area_ = new QStackedWidget(this);
  area_->setObjectName("reviewArea");
  auto* busyPage = new QWidget(area_);
  auto* busyLine = new QVBoxLayout(busyPage);
  auto* busy = new BusyIndicator(busyPage);
  busy->setObjectName("reviewBusy");
  busy->setAccessibleName(QStringLiteral("Comparing the copies"));
  busy->setFixedSize(120, 8);
  busyLine->addWidget(busy, 0, Qt::AlignCenter);
  area_->addWidget(busyPage);

  auto* loaded = new QWidget(area_);
  auto* block = new QVBoxLayout(loaded);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(kDuplicateSpacing);
  counts_ = plainLabel(QString(), "reviewCounts", Style::Text::caption, loaded);
  Style::setLabelColor(counts_, Style::Label::secondary);
  block->addWidget(counts_);
  split_ = new QSplitter(Qt::Horizontal, loaded);
  split_->setObjectName("reviewSplit");
  split_->setChildrenCollapsible(false);
  split_->setFixedHeight(kSplitHeight);
  files_ = new QListWidget(split_);
  files_->setObjectName("reviewFiles");
  files_->setAccessibleName(QStringLiteral("Files"));
  files_->setSelectionMode(QAbstractItemView::SingleSelection);
  files_->setMinimumWidth(kListMinimumWidth);
  pluginPane_ = new ReviewPane(QString::fromUtf8(kPluginPane), "pluginPane", split_);
  personalPane_ = new ReviewPane(QString::fromUtf8(kYourCopy), "personalPane", split_);
  split_->addWidget(files_);
  split_->addWidget(pluginPane_);
  split_->addWidget(personalPane_);
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  split_->setStretchFactor(2, 1);
  const int panes = kWidth - 2 * kDuplicatePadding - kDuplicateListWidth - 2 * split_->handleWidth();
  split_->setSizes({kDuplicateListWidth, panes / 2, panes - panes / 2});
  block->addWidget(split_);
  area_->addWidget(loaded);
  column->addWidget(area_);

  auto* explanation = plainLabel(QString::fromUtf8(kExplanation), "reviewExplanation", Style::Text::caption, this);
  explanation->setWordWrap(true);
  Style::setLabelColor(explanation, Style::Label::secondary);
  column->addWidget(explanation);
  if (!pluginFilesAreLocal(match_, plugin_)) {
    auto* previewOnly = plainLabel(QString::fromUtf8(kPreviewOnly), "previewOnly", Style::Text::caption, this);
    previewOnly->setWordWrap(true);
    Style::setLabelColor(previewOnly, Style::Label::secondary);
    column->addWidget(previewOnly);
  }
  error_ = errorLine("reviewError");
  column->addWidget(error_);

  // Keep Both and Review on the leading side, the removal apart on the
  // trailing side.
  auto* keepBoth = new QPushButton(QString::fromUtf8(kKeepBoth), this);
  keepBoth->setObjectName("keepBoth");
  keepBoth->setShortcut(QKeySequence(Qt::Key_Escape));
  auto* review = new QPushButton(QString::fromUtf8(kReviewPlugin), this);
  review->setObjectName("reviewPluginButton");
  move_ = new QPushButton(QString::fromUtf8(kMoveToRemoved), this);
  move_->setObjectName("moveToRemoved");
  QPalette destructive = move_->palette();
  destructive.setColor(QPalette::Active, QPalette::ButtonText, kRed);
  destructive.setColor(QPalette::Inactive, QPalette::ButtonText, kRed);
  move_->setPalette(destructive);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {keepBoth, review, move_}) button->setAutoDefault(false);
  buttons->addWidget(keepBoth);
  buttons->addWidget(review);
  buttons->addStretch(1);
  buttons->addWidget(move_);
  column->addLayout(buttons);

  connect(keepBoth, &QPushButton::clicked, this, &QDialog::reject);
  connect(review, &QPushButton::clicked, this, [this] {
    // Closed first, so that what the action opens is not under this sheet.
    const auto action = reviewPlugin_;
    accept();
    if (action) action();
  });
  connect(move_, &QPushButton::clicked, this, &DuplicateReviewView::confirmRemoval);
  connect(files_, &QListWidget::itemSelectionChanged, this, [this] {
    const auto selected = files_->selectedItems();
    if (selected.isEmpty())
      path_.reset();
    else
      path_ = selected.front()->data(Qt::UserRole).toString().toStdString();
    showFile();
  });
  updateMove();
}

DuplicateReviewView::~DuplicateReviewView() = default;

void DuplicateReviewView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;  // the window system showing it again, not a new showing
  // Every showing compares afresh, from the skill's own document.
  loading_.cancel();
  comparison_.reset();
  path_ = std::string(kSkillDocument);
  error_->clear();
  error_->hide();
  area_->setCurrentIndex(0);
  updateMove();
  fitHeight();
  loading_ = tasks_.start(load(pluginFolder_, personalFolder_));
}

tasks::Task<void> DuplicateReviewView::load(fs::path pluginFolder, fs::path personalFolder) {
  auto reading = tasks::onWorkerThread(
      [pluginFolder, personalFolder](std::stop_token) { return SkillComparison::read(pluginFolder, personalFolder); });
  Read read = co_await reading;
  const bool stopped = co_await tasks::cancelled();
  if (stopped) co_return;
  // A failure leaves the progress indicator and the removal off.
  if (!read) {
    setError(QString::fromStdString(read.error().message));
    co_return;
  }
  comparison_ = std::move(*read);
  showComparison();
}

void DuplicateReviewView::showComparison() {
  const auto paths = comparison_->paths();
  const auto differences = comparison_->differences();
  counts_->setText(countsText(differences.size(), paths.size()));
  {
    const QSignalBlocker quiet(files_);
    files_->clear();
    for (const std::string& path : paths) {
      const bool differs = std::ranges::binary_search(differences, path);
      auto* item = new QListWidgetItem(Symbols::icon(differs ? kDiffering : kEqual), QString::fromStdString(path));
      item->setData(Qt::UserRole, QString::fromStdString(path));
      item->setData(Qt::AccessibleDescriptionRole, differs ? QStringLiteral("Differs") : QStringLiteral("Same"));
      files_->addItem(item);
      if (path_ && path == *path_) {
        files_->setCurrentItem(item);
        item->setSelected(true);
      }
    }
  }
  if (files_->selectedItems().isEmpty()) path_.reset();
  showFile();
  area_->setCurrentIndex(1);
  updateMove();
  fitHeight();
}

void DuplicateReviewView::showFile() {
  const bool shown = comparison_ && path_;
  pluginPane_->setVisible(shown);
  personalPane_->setVisible(shown);
  if (!shown) return;
  const auto original = fileOf(comparison_->original, *path_);
  const auto personal = fileOf(comparison_->personal, *path_);
  ReviewPane::setFiles(*pluginPane_, original, *personalPane_, personal);
}

void DuplicateReviewView::updateMove() { move_->setEnabled(comparison_ && pluginFilesAreLocal(match_, plugin_)); }

void DuplicateReviewView::setError(const QString& text) {
  error_->setText(text);
  error_->show();
  fitHeight();
}

void DuplicateReviewView::fitHeight() {
  // The wrapping texts need their height at the sheet's width, which the
  // layout's minimum size does not tell.
  layout()->activate();
  resize(kWidth, std::max(minimumSizeHint().height(), layout()->totalHeightForWidth(kWidth)));
}

void DuplicateReviewView::confirmRemoval() {
  const auto answer = model_.options().prompts->alert(kConfirmTitle, kConfirmText, {kConfirmMove, kCancel});
  if (answer.button != 0) return;
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  removeThroughHost(HostLibrary(*client));
}

void DuplicateReviewView::removeThroughHost(HostLibrary host) {
  if (!comparison_) {
    setError(QString::fromUtf8(kOnlyPersonal));
    return;
  }
  const auto record = model_.hostRecords().find(match_.local.file.string());
  if (record == model_.hostRecords().end() || record->second.managed != "none") {
    setError(QString::fromUtf8(kOnlyPersonal));
    return;
  }
  // No busy state: every confirmed removal checks and calls on its own.
  tasks_.start(remove(host, record->second, *comparison_));
}

tasks::Task<void> DuplicateReviewView::remove(HostLibrary host, HostLibrary::Record record, SkillComparison reviewed) {
  // Both folders must hold exactly what was compared, byte for byte: what
  // the user looked at is what goes.
  auto rereading = tasks::onWorkerThread([pluginFolder = pluginFolder_, personalFolder = personalFolder_,
                                          reviewed = std::move(reviewed)](std::stop_token) -> RecheckResult {
    auto original = Library::folderContents(pluginFolder);
    if (!original) return std::unexpected(original.error());
    if (*original != reviewed.original) return Recheck::changed;
    auto personal = Library::folderContents(personalFolder);
    if (!personal) return std::unexpected(personal.error());
    if (*personal != reviewed.personal) return Recheck::changed;
    return Recheck::unchanged;
  });
  RecheckResult recheck = co_await rereading;
  if (!recheck) {
    setError(QString::fromStdString(recheck.error().message));
    co_return;
  }
  if (*recheck == Recheck::changed) {
    setError(QString::fromUtf8(kFilesChanged));
    co_return;
  }
  auto call = tasks::onClientThread(host.client(), [host, record](std::stop_token) { return host.remove(record); });
  auto removed = co_await call;
  if (!removed) {
    setError(QString::fromStdString(userText(removed.error())));
    co_return;
  }
  model_.refresh(std::nullopt, false);
  accept();
}

}  // namespace ruroz
