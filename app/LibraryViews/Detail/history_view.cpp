#include "Detail/history_view.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QStandardItemModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/skill_document.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/locale_dates.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr int kHistoryPadding = 24;
constexpr int kHistorySpacing = 16;
constexpr int kHistoryListWidth = 200;
constexpr int kPreviewWidth = 350;
constexpr double kPreviewPoints = 12;

QDateTime localTime(Date date) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms);
}

const Revision* findRevision(const std::vector<Revision>& revisions, const std::string& id) {
  const auto found = std::ranges::find_if(revisions, [&](const Revision& r) { return r.id() == id; });
  return found == revisions.end() ? nullptr : &*found;
}

}  // namespace

QString HistoryView::rowText(const QDateTime& saved, const QLocale& locale) {
  // The abbreviated date (a short month name), then the time: the locale's
  // long time has the seconds; its time zone is left out, as a
  // row dates an edit on this computer.
  QString time = locale.timeFormat(QLocale::LongFormat);
  static const QRegularExpression zone(QStringLiteral("\\s*(?<!')\\bt+\\b(?!')\\s*"));
  time.replace(zone, QStringLiteral(" "));
  time = time.trimmed();
  if (!time.contains(QLatin1Char('s'))) time = QStringLiteral("HH:mm:ss");
  return locale.toString(saved.date(), abbreviatedDateFormat(locale)) + QLatin1Char(' ') +
         locale.toString(saved.time(), time);
}

HistoryView::HistoryView(LibraryModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("historyView");
  setWindowTitle(QString::fromLatin1(kTitle));
  setFixedSize(kWidth, kHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kHistoryPadding, kHistoryPadding, kHistoryPadding, kHistoryPadding);
  column->setSpacing(kHistorySpacing);
  column->addWidget(new DialogHeading(QString::fromLatin1(kTitle), QStringLiteral("clock.arrow.circlepath")));

  auto* explanation = new QLabel(QString::fromLatin1(kExplanation));
  explanation->setObjectName("historyExplanation");
  explanation->setWordWrap(true);
  Style::setLabelColor(explanation, Style::Label::secondary);
  column->addWidget(explanation);

  body_ = new QStackedWidget;
  body_->setObjectName("historyBody");
  auto* empty = new CenteredEmptyState(QString::fromLatin1(kEmptyTitle), QStringLiteral("clock"),
                                       QString::fromLatin1(kEmptyText));
  empty->setObjectName("noRevisions");
  body_->addWidget(empty);

  auto* split = new QSplitter(Qt::Horizontal);
  split->setObjectName("revisionSplit");
  split->setChildrenCollapsible(false);
  // The shared list view: it tells its current row as the focus comes.
  list_ = new RowListView;
  list_->setObjectName("revisionList");
  list_->setModel(new QStandardItemModel(list_));
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setAccessibleName(QString::fromLatin1(kTitle));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setMinimumWidth(kHistoryListWidth);
  list_->setSpacing(2);
  preview_ = new QPlainTextEdit;
  preview_->setObjectName("revisionPreview");
  preview_->setAccessibleName(QString::fromLatin1(kPreviewName));
  preview_->setReadOnly(true);
  preview_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  preview_->setFont(Style::monospacedFont(kPreviewPoints));
  preview_->setMinimumWidth(kPreviewWidth);
  preview_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  split->addWidget(list_);
  split->addWidget(preview_);
  split->setStretchFactor(1, 1);
  split->setSizes({kHistoryListWidth + 40, kWidth - 2 * kHistoryPadding - kHistoryListWidth - 40});
  body_->addWidget(split);
  column->addWidget(body_, 1);

  auto* done = new QPushButton(QString::fromLatin1(kDone));
  done->setObjectName("doneButton");
  restore_ = new QPushButton(QString::fromLatin1(kRestore));
  restore_->setObjectName("restoreButton");
  column->addWidget(dialogActions({done, restore_}, done, restore_));

  connect(done, &QPushButton::clicked, this, &QDialog::reject);
  connect(restore_, &QPushButton::clicked, this, &HistoryView::restore);
  // The choice is the selected row: the list's current row, where the keys
  // are, is chosen as the keys move it or by Space.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
    if (!chosen.isEmpty()) selected_ = chosen.front().data(Qt::UserRole).toString().toStdString();
    else selected_.reset();
    showChoice();
    updateRestore();
  });
  connect(&model_, &LibraryModel::revisionsChanged, this, &HistoryView::showRevisions);
  connect(&model_, &LibraryModel::selectionChanged, this, &HistoryView::updateRestore);
  connect(&model_, &LibraryModel::skillsChanged, this, &HistoryView::updateRestore);
  showRevisions();
}

void HistoryView::showRevisions() {
  const auto& revisions = model_.revisions();
  body_->setCurrentIndex(revisions.empty() ? 0 : 1);
  const auto kept = selected_;
  {
    const QSignalBlocker quiet(list_->selectionModel());
    auto* rows = static_cast<QStandardItemModel*>(list_->model());
    rows->clear();
    std::optional<int> keptRow;
    for (const Revision& revision : revisions) {
      auto* item = new QStandardItem(rowText(localTime(revision.date)));
      item->setData(QString::fromStdString(revision.id()), Qt::UserRole);
      rows->appendRow(item);
      if (kept && revision.id() == *kept && !keptRow) keptRow = rows->rowCount() - 1;
    }
    // The choice kept, or with nothing chosen the first row as the current
    // one, unchosen, so that the list has a row to tell when the focus comes.
    if (keptRow)
      list_->selectionModel()->setCurrentIndex(rows->index(*keptRow, 0), QItemSelectionModel::ClearAndSelect);
    else if (rows->rowCount() > 0)
      list_->selectionModel()->setCurrentIndex(rows->index(0, 0), QItemSelectionModel::NoUpdate);
  }
  // A choice whose revision left the list is no choice.
  if (!list_->selectionModel()->hasSelection()) selected_.reset();
  showChoice();
  updateRestore();
}

void HistoryView::showChoice() {
  const Revision* revision = selected_ ? findRevision(model_.revisions(), *selected_) : nullptr;
  preview_->setPlainText(revision ? qtext(revision->text) : QString::fromLatin1(kNoChoice));
}

void HistoryView::updateRestore() {
  const auto skill = model_.selected();
  restore_->setEnabled(selected_.has_value() && !(skill && skill->managed));
}

void HistoryView::restore() {
  if (!selected_) return;
  const Revision* revision = findRevision(model_.revisions(), *selected_);
  if (!revision) return;
  // Copied: the guard may save, and a save may replace the revisions.
  const std::string text = revision->text;
  QString said = QString::fromUtf8(kRestored).arg(rowText(localTime(revision->date)));
  if (!model_.permitNavigation()) return;
  // A text from before a rename brings its name back: said with the rest.
  const auto skill = model_.selected();
  const auto parts = SkillDocument::parse(text);
  if (skill && parts && parts->name != skill->name) said += QString::fromUtf8(kRestoredName).arg(qtext(parts->name));
  // Told with the status the restore leaves, once the sheet has gone, from
  // the editor that holds the text.
  model_.tellForSkill(said.toStdString(), LibraryModel::ToldFrom::editor);
  model_.setDraft(text);
  model_.setEditing(true);
  // The editor holding the text takes the focus as the sheet closes.
  if (parentWidget())
    for (auto* editor : parentWidget()->window()->findChildren<QWidget*>(QStringLiteral("markdownEditor")))
      if (editor->isVisible()) focusAfterClosing(this, editor);
  accept();
}

}  // namespace ruroz
