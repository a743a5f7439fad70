#include "Sheets/scan_warnings.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr int kSheetPadding = 24;
constexpr int kSheetSpacing = 16;
constexpr int kBlockSpacing = 8;

// Draws each warning as it fits the row (ScanWarningsModel::fittedLine): a
// long path gives way in its middle, never the reason after it. The row is
// as wide as the list, which so never scrolls sideways; the whole warning is
// the row's tool tip, what a screen reader reads and what Ctrl+C copies.
class FittedWarningDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {1, QStyledItemDelegate::sizeHint(option, index).height()};
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QStyle* style = option->widget ? option->widget->style() : QApplication::style();
    // The room the style leaves the text inside the row.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option->widget) + 1;
    option->text = ScanWarningsModel::fittedLine(option->text, option->fontMetrics, option->rect.width() - 2 * margin);
    option->textElideMode = Qt::ElideNone;
  }
};

// The list of warnings: one line a row, built as the rows come into view;
// the focus starts on the first row, without selecting it, and a screen
// reader is told that row after the list as the list takes the focus.
QListView* warningList(ScanWarningsModel* rows, QWidget* parent) {
  auto* list = new RowListView(parent);
  list->setObjectName("scanWarningList");
  list->setAccessibleName(qtext(ScanWarningsSheet::kTitle));
  list->setModel(rows);
  fileLineList(list, [](const QModelIndex& row) { return row.data().toString(); });
  list->setItemDelegate(new FittedWarningDelegate(list));
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setFont(Style::font(Style::Text::callout));
  return list;
}

// The most of `screen` (none: the primary one) the sheet may take.
QSize roomOn(const QScreen* screen) {
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return ScanWarningsSheet::kPreferred;
  return screen->availableGeometry().size() * ScanWarningsSheet::kScreenShare;
}

// "Scan warnings" and the line under it.
void titleAndText(QVBoxLayout* column, QWidget* owner, const QFont& titleFont, Style::Text textStyle) {
  column->addWidget(plainLabel(qtext(ScanWarningsSheet::kTitle), "scanWarningsTitle", titleFont, owner));
  auto* text = plainLabel(qtext(ScanWarningsSheet::kText), "scanWarningsText", textStyle, owner);
  text->setWordWrap(true);
  Style::setLabelColor(text, Style::Label::secondary);
  column->addWidget(text);
}

}  // namespace

// --- ScanWarningsModel --------------------------------------------------------------------------

ScanWarningsModel::ScanWarningsModel(LibraryModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model), shown_(model.warnings()) {
  connect(&model_, &LibraryModel::warningsChanged, this, &ScanWarningsModel::follow);
}

void ScanWarningsModel::follow() {
  if (model_.warnings() == shown_) return;
  beginResetModel();
  shown_ = model_.warnings();
  endResetModel();
}

int ScanWarningsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant ScanWarningsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const std::string& warning = shown_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return shownText(warning);
    case Qt::ToolTipRole:
      return plainToolTip(shownText(warning));
    default:
      return {};
  }
}

QString ScanWarningsModel::fittedLine(const QString& warning, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(warning) <= width) return warning;
  static const QString separator = QStringLiteral(": ");
  const qsizetype split =
      warning.startsWith(QLatin1Char('/')) || warning.startsWith(QStringLiteral("~/")) ? warning.indexOf(separator) : -1;
  if (split <= 0) return metrics.elidedText(warning, Qt::ElideRight, width);
  const QString reason = warning.mid(split);  // with its ": "
  const int room = width - metrics.horizontalAdvance(reason);
  // Too narrow for the reason with a trace of the path: cut at the end.
  if (room < metrics.horizontalAdvance(QStringLiteral("/\u2026/"))) return metrics.elidedText(warning, Qt::ElideRight, width);
  return metrics.elidedText(warning.left(split), Qt::ElideMiddle, room) + reason;
}

// --- ScanWarningsSheet --------------------------------------------------------------------------

ScanWarningsSheet::ScanWarningsSheet(LibraryModel& model, QWidget* parent) : QDialog(parent) {
  setObjectName("scanWarnings");
  setWindowTitle(qtext(kTitle));
  setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kSheetPadding, kSheetPadding, kSheetPadding, kSheetPadding);
  column->setSpacing(kSheetSpacing);
  titleAndText(column, this, Style::font(Style::Text::title2, QFont::Bold), Style::Text::body);
  list_ = warningList(new ScanWarningsModel(model, this), this);
  column->addWidget(list_, 1);
  auto* done = new QPushButton(qtext(kDone), this);
  done->setObjectName("scanWarningsDone");
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  column->addWidget(dialogActions({done}, done, done, this));
  const QScreen* screen = parent ? parent->screen() : nullptr;
  resize(fitted(screen));
  // However many rows, it never grows past the screen: the list scrolls.
  setMaximumSize(roomOn(screen));
}

QSize ScanWarningsSheet::fitted(const QScreen* screen) { return kPreferred.boundedTo(roomOn(screen)); }

void ScanWarningsSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  list_->setFocus(Qt::OtherFocusReason);
  if (list_->model()->rowCount() > 0)
    list_->selectionModel()->setCurrentIndex(list_->model()->index(0, 0), QItemSelectionModel::NoUpdate);
}

// --- ScanWarningsBlock --------------------------------------------------------------------------

ScanWarningsBlock::ScanWarningsBlock(LibraryModel& model, QWidget* parent) : QWidget(parent) {
  setObjectName("scanWarningsBlock");
  auto* column = flushColumn(this, kBlockSpacing);
  column->addWidget(divider(this));
  titleAndText(column, this, Style::font(Style::Text::headline), Style::Text::caption);
  auto* rows = new ScanWarningsModel(model, this);
  list_ = warningList(rows, this);
  column->addWidget(list_);
  connect(rows, &QAbstractItemModel::modelReset, this, &ScanWarningsBlock::follow);
  follow();
}

void ScanWarningsBlock::follow() {
  const int count = list_->model()->rowCount();
  setVisible(count > 0);
  if (count == 0) return;
  // Rows share one height: the first row's is every row's.
  const int row = std::max(list_->sizeHintForRow(0), list_->fontMetrics().height());
  const int frame = 2 * list_->frameWidth();
  // A line is fitted to the list's width: no scroll bar comes under it.
  list_->setFixedHeight(std::min(count, kVisibleRows) * row + frame);
}

}  // namespace ruroz
