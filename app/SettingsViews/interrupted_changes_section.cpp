#include "interrupted_changes_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <utility>

#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

constexpr int kSectionSpacing = 10;
constexpr int kUndoingWidth = 48;
// The list shows this many lines before it scrolls: a change of hundreds of
// paths keeps the page's other sections in view.
constexpr int kListedLines = 8;
// A path is indented under its change, as `zevaved library recovery` prints it.
constexpr auto kPathLead = "  ";

QString counted(std::size_t n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

}  // namespace

InterruptedChangesSection::InterruptedChangesSection(LibraryModel& model, EngineClient& client, QWidget* parent)
    : QWidget(parent), model_(model), recovery_(model, client, this) {
  setObjectName(QStringLiteral("interruptedChanges"));
  auto* column = flushColumn(this, kSectionSpacing);

  auto* heading = new QWidget(this);
  auto* headingRow = flushRow(heading, 8);
  const int side = QFontMetrics(Style::font(Style::Text::headline)).height();
  auto* icon = new SymbolView("exclamationmark.triangle", side, Brand::attention, heading);
  icon->setFixedSize(side, side);
  headingRow->addWidget(icon, 0, Qt::AlignVCenter);
  headingRow->addWidget(plainLabel(kTitle, "interruptedTitle", Style::Text::headline, heading), 0, Qt::AlignVCenter);
  headingRow->addStretch(1);
  column->addWidget(heading);

  description_ = plainLabel(kDescription, "interruptedDescription", Style::Text::callout, this);
  description_->setWordWrap(true);
  Style::setLabelColor(description_, Style::Label::secondary);
  column->addWidget(description_);

  items_ = new QStandardItemModel(this);
  // Tells its current row (the first, until another is chosen) as it takes
  // the focus, after the list itself.
  list_ = new RowListView(this);
  list_->setObjectName(QStringLiteral("interruptedList"));
  list_->setAccessibleName(qtext(kTitle));
  list_->setModel(items_);
  list_->setFont(Style::monospacedFont());
  fileLineList(list_, [](const QModelIndex& row) { return row.data().toString(); });
  column->addWidget(list_);

  undoing_ = new QWidget(this);
  undoing_->setObjectName(QStringLiteral("undoing"));
  auto* undoingRow = flushRow(undoing_, 8);
  auto* bar = new BusyIndicator(undoing_);
  bar->setFixedSize(kUndoingWidth, 12);
  bar->setAccessibleName(qtext(kUndoing));
  undoingRow->addWidget(bar, 0, Qt::AlignVCenter);
  undoingRow->addWidget(plainLabel(kUndoing, "undoingLabel", undoing_), 0, Qt::AlignVCenter);
  undoingRow->addStretch(1);
  column->addWidget(undoing_);

  error_ = errorLine("recoveryError", this);
  column->addWidget(error_);
  result_ = selectableLine(QString(), "recoveryResult", this);
  // A Tab stop: an undo that leaves nothing to undo hands the focus to it.
  result_->setFocusPolicy(Qt::StrongFocus);
  result_->setFont(Style::font(Style::Text::caption));
  Style::setTextColor(result_, Brand::good);
  result_->hide();
  column->addWidget(result_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  undo_ = new QPushButton(kUndo, this);
  undo_->setObjectName(QStringLiteral("undoInterrupted"));
  connect(undo_, &QPushButton::clicked, this, &InterruptedChangesSection::confirmUndo);
  keep_ = new QPushButton(kKeep, this);
  keep_->setObjectName(QStringLiteral("keepCurrent"));
  connect(keep_, &QPushButton::clicked, this, &InterruptedChangesSection::confirmKeep);
  for (QPushButton* button : {undo_, keep_}) {
    button->setAccessibleName(button->text());
    // What the section explains is on no Tab stop of its own.
    button->setAccessibleDescription(qtext(kDescription));
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addWidget(divider(this));

  connect(&recovery_, &LibraryRecovery::changed, this, &InterruptedChangesSection::render);
  render();
}

void InterruptedChangesSection::confirmUndo() {
  const auto& pending = recovery_.pending();
  if (!pending || pending->empty() || recovery_.working()) return;
  // The paths as the list shows them: each once in its change.
  std::size_t paths = 0;
  for (const auto& change : pending->changes) paths += std::set<std::string>(change.paths.begin(), change.paths.end()).size();
  QString what = counted(pending->changes.size(), "interrupted change", "interrupted changes");
  if (!pending->installs.empty())
    what += QStringLiteral(" and ") + counted(pending->installs.size(), "unfinished install", "unfinished installs");
  what += QStringLiteral(" (") + counted(paths, "path", "paths") + QStringLiteral(", listed on the page)");
  const std::string detail = std::string(kUndoDetailBefore) + what.toStdString() + kUndoDetailAfter;
  const auto answer = model_.options().prompts->alert(kUndoQuestion, detail, {kUndoConfirm, kCancel});
  if (answer.button != 0) return;
  outcome_.begin(undo_);
  undoAsked_ = true;
  recovery_.undo();
}

void InterruptedChangesSection::confirmKeep() {
  const auto& stop = recovery_.stop();
  if (!stop || recovery_.working()) return;
  const std::string detail = std::string(kKeepDetailBefore) + stop->path + kKeepDetailAfter;
  const auto answer = model_.options().prompts->alert(kKeepQuestion, detail, {kKeepConfirm, kCancel});
  if (answer.button != 0) return;
  outcome_.begin(keep_);
  undoAsked_ = false;
  recovery_.keepCurrent();
}

void InterruptedChangesSection::render() {
  setVisible(recovery_.shown());
  const auto& pending = recovery_.pending();
  const bool waitedBefore = listed_ && !listed_->empty();
  if (pending != listed_) {
    listed_ = pending;
    items_->clear();
    if (pending) {
      for (const auto& change : pending->changes) {
        items_->appendRow(new QStandardItem(qtext(change.title)));
        // A path two steps touched (a link taken out and put back) once.
        std::set<std::string> seen;
        for (const auto& path : change.paths)
          if (seen.insert(path).second) items_->appendRow(new QStandardItem(kPathLead + qtext(path)));
      }
      for (const auto& install : pending->installs) {
        items_->appendRow(new QStandardItem(kInstallInto + qtext(install.destination)));
        if (!install.detail.empty()) items_->appendRow(new QStandardItem(kPathLead + qtext(install.detail)));
      }
    }
  }
  const int rows = std::clamp(items_->rowCount(), 1, kListedLines);
  list_->setFixedHeight(rows * list_->sizeHintForRow(0) + 2 * list_->frameWidth() +
                        list_->horizontalScrollBar()->sizeHint().height());
  list_->setVisible(items_->rowCount() > 0);
  // Said of changes still waiting; once they are undone the result says so.
  description_->setVisible(pending && !pending->empty());
  // Changes that come to wait (the helper stopped in the middle of one) are
  // told where they appear, with the way to undo them: the page's own
  // failure says only that the connection was interrupted.
  if (pending && !pending->empty() && !waitedBefore && isVisible()) notifyOnceSettled(description_, qtext(kTold));

  undoing_->setVisible(recovery_.working());
  const QString error = qtext(recovery_.error().value_or(""));
  const QString result = qtext(recovery_.result().value_or(""));
  error_->setText(error);
  error_->setVisible(recovery_.error().has_value());
  result_->setText(result);
  result_->setVisible(recovery_.result().has_value());
  if (outcome_.running() && !recovery_.working()) {
    // Undo or Keep answered: what it did, or the cause it stopped at
    // (a path changed since), told once where it shows, the button that
    // started it keeping the focus. Undo stays greyed while the check after
    // it runs, or for good once nothing is left to undo.
    if (recovery_.error() && !recovery_.result()) {
      outcome_.refuse(error_, error);
    } else if (undoAsked_ && !recovery_.error()) {
      // Everything was undone, and Undo goes grey for good: the focus goes
      // to the result, heard as it takes it (told as well, it would be
      // spoken twice), not left on Undo to read its explanation again.
      result_->setAccessibleName(result);
      outcome_.settle("the result takes the focus, heard as it takes it");
      result_->setFocus(Qt::OtherFocusReason);
    } else {
      outcome_.finish(result_, result);
    }
    answeredError_ = error;
    answeredResult_ = result;
  } else if (!outcome_.running()) {
    // What a check finds is told as it changes: each follows a start that
    // emptied its line, so a new one is told; the check that follows an
    // answer, finding what it told, tells it no second time.
    if (error != std::exchange(answeredError_, error)) notifyAsItChanges(error_, error);
    if (result != std::exchange(answeredResult_, result)) notifyAsItChanges(result_, result);
  }
  // Once a refusal's cause is no longer what a button is heard with (it is
  // pressed again), it is heard with what the section explains again.
  for (QPushButton* button : {undo_, keep_})
    if (button->accessibleDescription().isEmpty()) button->setAccessibleDescription(qtext(kDescription));

  // The pressed button keeps the focus through its work; Keep hands it to
  // Undo as it goes.
  const bool stopped = recovery_.stop().has_value();
  const bool something = pending && !pending->empty();
  setEnabledKeepingFocus(undo_, something && !recovery_.working());
  // Taken by Undo even while it is off: Keep going would hand the focus down
  // the page.
  if (!stopped && window()->focusWidget() == keep_) focusAfresh(this, QStringLiteral("undoInterrupted"));
  keep_->setVisible(stopped);
  setEnabledKeepingFocus(keep_, stopped && !recovery_.working());
  // The page around takes the section's new height at once, not at the next
  // turn of the event loop: a list just hidden leaves no gap.
  layout()->activate();
  for (QWidget* up = parentWidget(); up && up->layout(); up = up->parentWidget()) {
    up->layout()->activate();
    if (up->inherits("QScrollArea")) break;
  }
  // The result told is kept in view beside the button that keeps the focus.
  if (result_->isVisible() && (undo_->hasFocus() || keep_->hasFocus() || result_->hasFocus()))
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
      if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
        scroll->ensureWidgetVisible(result_);
        break;
      }
}

}  // namespace ruroz
