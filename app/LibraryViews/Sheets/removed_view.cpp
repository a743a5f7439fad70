#include "Sheets/removed_view.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/telling.h"

namespace ruroz {

namespace {

constexpr int kRemovedPadding = 24;
constexpr int kRemovedSpacing = 16;
constexpr int kRowVertical = 6;
constexpr int kRowSide = 8;

}  // namespace

RemovedView::RemovedView(LibraryModel& model, bool, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("removedView");
  setAccessibleName(qtext(kTitle));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kRemovedPadding, kRemovedPadding, kRemovedPadding, kRemovedPadding);
  column->setSpacing(kRemovedSpacing);
  column->addWidget(new DialogHeading(qtext(kTitle), QStringLiteral("trash")));

  auto* explanation = new QLabel(qtext(kExplanation));
  explanation->setObjectName("removedExplanation");
  explanation->setWordWrap(true);
  explanation->setFont(Style::font(Style::Text::callout));
  Style::setLabelColor(explanation, Style::Label::secondary);
  column->addWidget(explanation);

  body_ = new QStackedWidget;
  body_->setObjectName("removedBody");
  empty_ = new CenteredEmptyState(qtext(kEmptyTitle), QStringLiteral("trash"), qtext(kEmptyText));
  empty_->setObjectName("nothingRemoved");
  // Given the focus when the last row goes, and a Tab stop while it shows:
  // a screen reader then says so, where the page would have no stop at all
  // and Tab would stay silent.
  empty_->setFocusPolicy(Qt::TabFocus);
  empty_->setAccessibleName(qtext(kEmptyTitle));
  empty_->setAccessibleDescription(qtext(kEmptyText));
  body_->addWidget(empty_);
  list_ = new QScrollArea;
  list_->setObjectName("removedList");
  list_->setAccessibleName(qtext(kTitle));
  list_->setWidgetResizable(true);
  // No stop of its own: Tab and a page's entry go to its rows' buttons.
  list_->setFocusPolicy(Qt::NoFocus);
  auto* rows = new QWidget;
  rows->setObjectName("removedRows");
  rows_ = new QVBoxLayout(rows);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  rows_->addStretch(1);
  list_->setWidget(rows);
  body_->addWidget(list_);
  column->addWidget(body_, 1);

  error_ = errorLine("removedError");
  column->addWidget(error_);
  result_ = plainLabel(QString(), "removedResult", Style::Text::caption, this);
  Style::setLabelColor(result_, Style::Label::secondary);
  result_->hide();
  column->addWidget(result_);
}

EngineResult<std::vector<RemovedSkill>> RemovedView::host(const HostLibrary& library) {
  auto removed = library.removed();
  if (!removed) return std::unexpected(removed.error());
  std::vector<RemovedSkill> records;
  records.reserve(removed->size());
  for (const HostLibrary::Removed& item : *removed)
    records.push_back(RemovedSkill::presenting(item.removedID, item.name,
                                               item.folder ? item.folder->string() : std::string(), item.removedAt));
  return records;
}

QString RemovedView::dateText(Date date, const QLocale& locale) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  return locale.toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
}

void RemovedView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from the task bar is no new visit.
  if (!event->spontaneous()) load();
}

void RemovedView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous() && loading_) loading_->cancel();
}

void RemovedView::load() {
  if (loading_) loading_->cancel();
  loading_.reset();
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    showError(std::string(HostUnavailable::text));
    return;
  }
  loading_ = tasks_.start(runLoad(client));
}

tasks::Task<void> RemovedView::runLoad(EngineClient* client) {
  auto call = tasks::onClientThread(*client, [client](std::stop_token) { return host(HostLibrary(*client)); });
  auto loaded = co_await call;
  // A visit that ended, or was replaced by a later one, leaves the list alone.
  const bool stopped = co_await tasks::cancelled();
  if (stopped) co_return;
  if (!loaded) {
    showError(userText(AppFailure(loaded.error())));
    co_return;
  }
  showRecords(std::move(*loaded));
}

void RemovedView::restore(const std::string& removedID) {
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  const auto record = std::ranges::find_if(records_, [&](const RemovedSkill& r) { return r.id == removedID; });
  std::string name = record == records_.end() ? std::string() : record->name;
  // No guard: a second press, on this row or another, sends its own restore.
  tasks_.start(runRestore(client, removedID, std::move(name)));
}

tasks::Task<void> RemovedView::runRestore(EngineClient* client, std::string removedID, std::string name) {
  auto call = tasks::onClientThread(
      *client, [client, removedID](std::stop_token) { return HostLibrary(*client).restore(removedID); });
  auto restored = co_await call;
  if (!restored) {
    showError(userText(AppFailure(restored.error())));
    co_return;
  }
  auto reload = tasks::onClientThread(*client, [client](std::stop_token) { return host(HostLibrary(*client)); });
  auto loaded = co_await reload;
  if (!loaded) {
    // The skill is back, but the old list stays and the library waits for
    // the next refresh: nothing here says what the host holds now.
    showError(userText(AppFailure(loaded.error())));
    co_return;
  }
  showRecords(std::move(*loaded));
  // Told from where the rows put the focus (the row now at that place, or
  // the empty page), after what the focus there says.
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
    outcome_.begin(focus, ActionOutcome::WhileWorking::on);
  outcome_.finish(result_, qtext(kRestored) + qtext(name) + QStringLiteral("."));
  std::optional<std::string> select;
  if (*restored) select = (**restored / "SKILL.md").string();
  model_.refresh(std::move(select), false);
}

void RemovedView::showRecords(std::vector<RemovedSkill> records) {
  records_ = std::move(records);
  // A row's button with the focus goes with its row: the focus moves on to
  // the button now at that place, so that it stays on the page instead of
  // going to the window's next control.
  int focusedRow = -1;
  // The empty page shown while the rows were read gives the focus to the
  // first of them.
  if (empty_->hasFocus() && !records_.empty()) focusedRow = 0;
  for (int i = 0; i + 1 < rows_->count(); ++i)
    if (QWidget* shown = rows_->itemAt(i)->widget(); shown && shown->isAncestorOf(QApplication::focusWidget()))
      focusedRow = i;
  // The rows go; the closing stretch stays last.
  while (rows_->count() > 1) {
    QLayoutItem* item = rows_->takeAt(0);
    if (QWidget* gone = item->widget()) {
      gone->setParent(nullptr);
      gone->deleteLater();
    }
    delete item;
  }
  for (const RemovedSkill& record : records_) {
    const QString removedAt = dateText(record.date);
    auto* row = new QWidget;
    row->setObjectName("removedRow");
    row->setProperty("removedId", qtext(record.id));
    // A screen reader names the row after its skill, and finds its button.
    row->setAccessibleName(qtext(record.name));
    row->setAccessibleDescription(removedAt);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kRowSide, kRowVertical, kRowSide, kRowVertical);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(qtext(record.name), "removedName", Style::Text::headline, row));
    auto* date = plainLabel(removedAt, "removedDate", Style::Text::caption, row);
    Style::setLabelColor(date, Style::Label::secondary);
    // Read where it stands: the button that takes the focus tells it, and
    // gathered among the page's texts as well it would be heard twice.
    readsWhereItStands(date);
    texts->addWidget(date);
    line->addLayout(texts, 1);

    auto* button = new QPushButton(qtext(kRestore), row);
    button->setObjectName("restoreButton");
    button->setAccessibleName(qtext(kRestore) + QLatin1Char(' ') + qtext(record.name));
    // The focus lands on the button alone: it carries the date the row shows.
    button->setAccessibleDescription(removedAt);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; color: palette(link); }"));
    const std::string id = record.id;
    connect(button, &QPushButton::clicked, this, [this, id] { restore(id); });
    line->addWidget(button, 0, Qt::AlignVCenter);

    rows_->insertWidget(rows_->count() - 1, row);
  }
  body_->setCurrentIndex(records_.empty() ? 0 : 1);
  if (focusedRow < 0) return;
  if (records_.empty()) {
    empty_->setFocus(Qt::OtherFocusReason);
    return;
  }
  const int place = std::min(focusedRow, int(records_.size()) - 1);
  rows_->itemAt(place)->widget()->findChild<QPushButton*>("restoreButton")->setFocus(Qt::OtherFocusReason);
}

void RemovedView::showError(const std::string& text) {
  error_->setText(qtext(text));
  error_->show();
}

}  // namespace ruroz
