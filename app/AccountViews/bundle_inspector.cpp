#include "bundle_inspector.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

#include "bundle_words.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr std::string_view kBytesExecutable = " bytes \u00b7 executable: ";

constexpr int kPickerWidth = 330;
constexpr int kListMinimumWidth = 220;
constexpr int kListIdealWidth = 280;
constexpr int kContentMinimumWidth = 320;
constexpr int kContentPadding = 14;
constexpr int kInspectorMinimumHeight = 280;
constexpr int kCornerRadius = 8;
constexpr int kChangeSpacing = 10;
constexpr int kStandardPadding = 16;
constexpr int kHeaderPadding = 10;
constexpr int kRowPadding = 3;
constexpr int kInspectorRowSpacing = 3;
constexpr int kRowSide = 8;

// The row's second line: "<size> bytes · executable: yes|no".
constexpr int kDetailRole = Qt::UserRole + 1;

// The system's fixed-pitch font at a text style's size.
QFont monospaced(Style::Text style) {
  QFont font = Style::monospacedFont();
  font.setPointSizeF(Style::font(style).pointSizeF());
  return font;
}

// A file's row: its path in monospaced callout type, below it its size and
// executable bit in secondary caption type.
class FileRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : nullptr;
    if (style) style->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);

    const bool selected = option.state & QStyle::State_Selected;
    const QColor primary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor secondary = selected ? primary : Style::labelColor(Style::Label::secondary, option.palette);
    const QFont pathFont = monospaced(Style::Text::callout);
    const QFont detailFont = Style::font(Style::Text::caption);
    const QRect inner = option.rect.adjusted(kRowSide, kRowPadding, -kRowSide, -kRowPadding);
    const int pathHeight = QFontMetrics(pathFont).height();

    painter->save();
    painter->setFont(pathFont);
    painter->setPen(primary);
    const QRect pathRect(inner.left(), inner.top(), inner.width(), pathHeight);
    painter->drawText(
        pathRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(pathFont).elidedText(index.data(Qt::UserRole).toString(), Qt::ElideMiddle, pathRect.width()));
    painter->setFont(detailFont);
    painter->setPen(secondary);
    const QRect detailRect(inner.left(), pathRect.bottom() + 1 + kInspectorRowSpacing, inner.width(),
                           QFontMetrics(detailFont).height());
    painter->drawText(detailRect, Qt::AlignLeft | Qt::AlignVCenter, index.data(kDetailRole).toString());
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QFontMetrics path(monospaced(Style::Text::callout));
    const QFontMetrics detail(Style::font(Style::Text::caption));
    const int width = std::max(path.horizontalAdvance(index.data(Qt::UserRole).toString()),
                               detail.horizontalAdvance(index.data(kDetailRole).toString()));
    (void)option;
    return {width + 2 * kRowSide, kRowPadding + path.height() + kInspectorRowSpacing + detail.height() + kRowPadding};
  }
};

QLabel* changeLabel(const char* name, const std::string& text, const QFont& font, QWidget* parent) {
  auto* label = plainLabel(qtext(text), name, font, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

BundleInspector::BundleInspector(SyncBundle bundle, std::optional<SyncBundle> comparison, QWidget* parent)
    : QWidget(parent), bundle_(std::move(bundle)), comparison_(std::move(comparison)) {
  setObjectName("bundleInspector");
  setMinimumHeight(kInspectorMinimumHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, kCornerRadius / 2);
  layout->setSpacing(0);

  auto* headerRow = new QHBoxLayout;
  headerRow->setContentsMargins(kStandardPadding, kHeaderPadding, kHeaderPadding, kHeaderPadding);
  header_ = new QLabel(this);
  header_->setObjectName("inspectorHeader");
  header_->setFont(Style::font(Style::Text::caption));
  headerRow->addWidget(header_, 0, Qt::AlignVCenter);
  headerRow->addStretch(1);
  picker_ = segmentedPicker(qtext(kCompareVersions),
                            {{qtext(kReviewedFiles), "modeReviewed"},
                             {qtext(kCurrentFiles), "modeCurrent"},
                             {qtext(kChanges), "modeChanges"}},
                            kPickerWidth, modeButtons_, this);
  picker_->setObjectName("modePicker");
  picker_->setToolTip(qtext(kCompareVersions));
  for (std::size_t i = 0; i < modeButtons_.size(); ++i)
    connect(modeButtons_[i], &QAbstractButton::toggled, this, [this, i](bool on) {
      if (on) setMode(static_cast<Mode>(i));
    });
  headerRow->addWidget(picker_, 0, Qt::AlignVCenter);
  layout->addLayout(headerRow);

  body_ = new QStackedWidget(this);
  body_->setObjectName("inspectorBody");

  auto* split = new QSplitter(Qt::Horizontal, body_);
  split->setObjectName("inspectorSplit");
  split->setChildrenCollapsible(false);
  fileList_ = new QListWidget(split);
  fileList_->setObjectName("fileList");
  fileList_->setAccessibleName(QStringLiteral("Files"));
  fileList_->setSelectionMode(QAbstractItemView::SingleSelection);
  fileList_->setItemDelegate(new FileRowDelegate(fileList_));
  fileList_->setUniformItemSizes(true);
  fileList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fileList_->setMinimumWidth(kListMinimumWidth);
  fileList_->setFrameShape(QFrame::NoFrame);
  fileList_->viewport()->setAutoFillBackground(false);
  connect(fileList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (!item) return;
    selected_ = item->data(Qt::UserRole).toString().toStdString();
    showSelection();
  });

  contentText_ = new QPlainTextEdit(split);
  contentText_->setObjectName("contentText");
  contentText_->setAccessibleName(QStringLiteral("File content"));
  contentText_->setReadOnly(true);
  contentText_->setLineWrapMode(QPlainTextEdit::NoWrap);
  contentText_->setFont(monospaced(Style::Text::body));
  contentText_->setMinimumWidth(kContentMinimumWidth);
  contentText_->setFrameShape(QFrame::NoFrame);
  contentText_->viewport()->setAutoFillBackground(false);
  contentText_->document()->setDocumentMargin(kContentPadding);
  split->addWidget(fileList_);
  split->addWidget(contentText_);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({kListIdealWidth, kContentMinimumWidth});
  body_->addWidget(split);

  changeList_ = new QScrollArea(body_);
  changeList_->setObjectName("changeList");
  changeList_->setAccessibleName(qtext(kChanges));
  changeList_->setWidgetResizable(true);
  changeList_->setFrameShape(QFrame::NoFrame);
  changeList_->viewport()->setAutoFillBackground(false);
  body_->addWidget(changeList_);
  layout->addWidget(body_, 1);

  refresh();
}

void BundleInspector::markCurrentAsThisComputers(const QString& mark) {
  QAbstractButton* current = modeButtons_[static_cast<std::size_t>(Mode::current)];
  current->setAccessibleName(qtext(kCurrentFiles) + mark);
  current->setToolTip(current->accessibleName());
}

void BundleInspector::setBundles(SyncBundle bundle, std::optional<SyncBundle> comparison) {
  bundle_ = std::move(bundle);
  comparison_ = std::move(comparison);
  changes_.reset();
  changesShown_ = false;
  listed_.reset();
  contentShown_.reset();
  refresh();
}

void BundleInspector::focusShown() {
  if (body_->currentWidget() == changeList_) {
    changeList_->setFocus(Qt::OtherFocusReason);
    return;
  }
  fileList_->setFocus(Qt::OtherFocusReason);
  // Made current again with the focus in the list, the file is heard as
  // the focus, after the list: a screen reader names only the list as the
  // focus comes to it from elsewhere.
  const int row = std::max(0, fileList_->currentRow());
  if (fileList_->count() == 0) return;
  {
    const QSignalBlocker quiet(fileList_);
    fileList_->setCurrentItem(nullptr);
  }
  fileList_->setCurrentRow(row);
}

void BundleInspector::setMode(Mode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  refresh();
}

void BundleInspector::setSelected(std::optional<std::string> path) {
  selected_ = std::move(path);
  refresh();
}

void BundleInspector::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // Each appearance starts at the reviewed bundle's first file.
  const auto& files = bundle_.manifest.files;
  selected_ = files.empty() ? std::nullopt : std::optional<std::string>(files.front().path);
  refresh();
}

void BundleInspector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(QPalette::Base));
  painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
}

BundleInspector::Mode BundleInspector::shownMode() const { return comparison_ ? mode_ : Mode::reviewed; }

const SyncBundle& BundleInspector::displayed() const { return shownMode() == Mode::current ? *comparison_ : bundle_; }

void BundleInspector::refresh() {
  const Mode shown = shownMode();
  // In Changes mode the header still counts the reviewed bundle.
  header_->setText(qtext(header(displayed())));
  picker_->setVisible(comparison_.has_value());
  for (std::size_t i = 0; i < modeButtons_.size(); ++i) {
    const QSignalBlocker quiet(modeButtons_[i]);
    modeButtons_[i]->setChecked(static_cast<Mode>(i) == mode_);
  }
  if (shown == Mode::changes) {
    fillChanges();
    body_->setCurrentWidget(changeList_);
    return;
  }
  fillList();
  showSelection();
  body_->setCurrentIndex(0);
}

void BundleInspector::fillList() {
  const Mode shown = shownMode();
  if (listed_ == shown) return;
  listed_ = shown;
  const QSignalBlocker quiet(fileList_);
  fileList_->clear();
  for (const auto& entry : displayed().manifest.files) {
    const QString path = qtext(entry.path);
    std::string detail = std::to_string(entry.size);
    detail += kBytesExecutable;
    detail += entry.executable ? kBundleExecutableYes : kBundleExecutableNo;
    auto* item = new QListWidgetItem(path, fileList_);
    item->setData(Qt::UserRole, path);
    item->setData(kDetailRole, qtext(detail));
    item->setData(Qt::AccessibleDescriptionRole, qtext(detail));
    item->setToolTip(plainToolTip(path));
  }
}

void BundleInspector::showSelection() {
  {
    // The selection stays the path it is, also when the list lacks it.
    const QSignalBlocker quiet(fileList_);
    QListWidgetItem* match = nullptr;
    if (selected_) {
      const QString path = qtext(*selected_);
      for (int row = 0; row < fileList_->count() && !match; ++row)
        if (fileList_->item(row)->data(Qt::UserRole).toString() == path) match = fileList_->item(row);
    }
    if (match) {
      fileList_->setCurrentItem(match);
      fileList_->scrollToItem(match);
    } else {
      fileList_->setCurrentItem(nullptr);
      fileList_->clearSelection();
    }
  }
  const std::pair<Mode, std::optional<std::string>> shown{shownMode(), selected_};
  if (contentShown_ == shown) return;
  contentShown_ = shown;
  contentText_->setPlainText(qtext(content(displayed(), selected_)));
}

void BundleInspector::fillChanges() {
  if (changesShown_) return;
  if (!changes_) changes_ = changes(bundle_, *comparison_);
  changesShown_ = true;

  auto* column = new QWidget;
  column->setObjectName("changeColumn");
  column->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(kStandardPadding, kStandardPadding, kStandardPadding, kStandardPadding);
  layout->setSpacing(kChangeSpacing);
  const QFont title = Style::font(Style::Text::body, QFont::DemiBold);
  const QFont body = Style::font(Style::Text::body);
  const QFont lines = monospaced(Style::Text::caption);
  for (const Change& change : *changes_) {
    layout->addWidget(changeLabel("changeTitle", change.title(), title, column));
    if (change.executable) layout->addWidget(changeLabel("changeExecutable", *change.executable, body, column));
    auto* text = changeLabel("changeLines", change.lines, lines, column);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
  }
  layout->addStretch(1);
  // Replacing the column deletes the previous one. The area makes its widget
  // fill its background; the column sits on the panel's own.
  changeList_->setWidget(column);
  column->setAutoFillBackground(false);
}

}  // namespace ruroz
