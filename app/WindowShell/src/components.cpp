#include "ruroz_window_shell/components.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <utility>
#include <cmath>
#include <map>
#include <tuple>

#include "accessible_marks.h"
#include "brand.h"
#include "ruroz_window_shell/item_buttons.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

// The mark images live in this static library's resources, which the linker
// keeps only when something names them.
static void initMarkResources() { Q_INIT_RESOURCE(marks); }

namespace ruroz {
namespace {

constexpr int kMarkSide = 15;
constexpr int kDialogButtonSpacing = 8;

QString agentName(AgentTool agent) {
  const auto name = rawValue(agent);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// The agents' mark images, read once; an agent whose image is missing or
// unreadable has no entry and its badges show no mark.
const std::map<AgentTool, QImage>& marks() {
  static const std::map<AgentTool, QImage> loaded = [] {
    initMarkResources();
    std::map<AgentTool, QImage> images;
    for (AgentTool agent : allAgentTools()) {
      QImage image(agent == AgentTool::claude ? ":/claude-mark" : ":/codex-mark");
      if (!image.isNull()) images.emplace(agent, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    return images;
  }();
  return loaded;
}

// The mark scaled into its 15 × 15 frame; the Codex mark counts only by its
// shape and takes the foreground colour it is drawn with.
class AgentMark : public QWidget {
 public:
  AgentMark(AgentTool agent, QImage image, QWidget* parent) : QWidget(parent), agent_(agent), image_(std::move(image)) {
    setObjectName("agentMark");
    setFixedSize(kMarkSide, kMarkSide);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const qreal ratio = devicePixelRatioF();
    QImage shown = image_.scaled(QSize(kMarkSide, kMarkSide) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (agent_ == AgentTool::codex) {
      QPainter tint(&shown);
      tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint.fillRect(shown.rect(), palette().color(foregroundRole()));
    }
    shown.setDevicePixelRatio(ratio);
    QPainter painter(this);
    const QSizeF drawn = QSizeF(shown.size()) / ratio;
    painter.drawImage(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), shown);
  }

 private:
  AgentTool agent_;
  QImage image_;
};

QLabel* wrappingLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

AgentBadge::AgentBadge(AgentTool agent, bool showName, QWidget* parent) : QWidget(parent), agent_(agent) {
  const QString name = agentName(agent);
  setObjectName("agentBadge");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setToolTip(name);
  setAccessibleName(name);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  if (const auto found = marks().find(agent); found != marks().end())
    row->addWidget(new AgentMark(agent, found->second, this), 0, Qt::AlignVCenter);
  if (showName) {
    auto* label = new QLabel(name, this);
    label->setObjectName("agentName");
    row->addWidget(label, 0, Qt::AlignVCenter);
  }
}

QPushButton* agentToggle(AgentTool agent, const char* objectName, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(objectName);
  button->setCheckable(true);
  button->setChecked(true);
  button->setAutoDefault(false);
  button->setAccessibleName(agentName(agent));
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(12, 4, 12, 4);
  auto* badge = new AgentBadge(agent, true, button);
  badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(badge, 0, Qt::AlignCenter);
  button->setMinimumSize(row->sizeHint());
  return button;
}

QPixmap AgentBadge::pixmap(AgentTool agent, bool showName, const QColor& colour, qreal ratio) {
  static std::map<std::tuple<AgentTool, bool, QRgb, qreal>, QPixmap> made;
  const auto key = std::make_tuple(agent, showName, colour.rgba(), ratio);
  if (const auto found = made.find(key); found != made.end()) return found->second;
  AgentBadge badge(agent, showName);
  QPalette palette = badge.palette();
  palette.setColor(QPalette::WindowText, colour);
  badge.setPalette(palette);
  badge.setAttribute(Qt::WA_DontShowOnScreen);
  badge.ensurePolished();
  badge.adjustSize();
  QPixmap pixmap(badge.size() * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  badge.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
  return made.emplace(key, pixmap).first->second;
}

AgentDestinations::AgentDestinations(std::optional<AgentTool> agent, QWidget* parent) : QWidget(parent) {
  setObjectName("agentDestinations");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFont(Style::font(Style::Text::caption));
  Style::setLabelColor(this, Style::Label::secondary);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(9);
  if (agent) {
    row->addWidget(new AgentBadge(*agent, true, this), 0, Qt::AlignVCenter);
  } else {
    for (AgentTool each : allAgentTools()) row->addWidget(new AgentBadge(each, true, this), 0, Qt::AlignVCenter);
  }
}

CenteredEmptyState::CenteredEmptyState(const QString& title, const QString& systemImage, const QString& description,
                                       QWidget* parent)
    : QWidget(parent), block_(new QWidget(this)) {
  setObjectName("emptyState");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  block_->setObjectName("emptyStateBlock");
  auto* column = new QVBoxLayout(block_);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);

  auto* symbol = new SymbolView(systemImage.toStdString(), 40, Style::label(Style::Label::tertiary), block_);
  symbol->setFixedSize(40, 40);
  column->addWidget(symbol, 0, Qt::AlignHCenter);

  auto* heading = wrappingLabel(title, block_);
  heading->setObjectName("title");
  heading->setTextFormat(Qt::PlainText);
  heading->setAlignment(Qt::AlignHCenter);
  heading->setFont(Style::font(Style::Text::title3, QFont::DemiBold));
  column->addWidget(heading);

  auto* text = wrappingLabel(description, block_);
  text->setObjectName("description");
  text->setAlignment(Qt::AlignHCenter);
  text->setFont(Style::font(Style::Text::callout));
  Style::setLabelColor(text, Style::Label::secondary);
  column->addWidget(text);

  placeBlock();
}

QSize CenteredEmptyState::sizeHint() const {
  const int width = std::min(kMaximumWidth, block_->sizeHint().width());
  return {width, block_->heightForWidth(width)};
}

QSize CenteredEmptyState::minimumSizeHint() const { return {0, 0}; }

bool CenteredEmptyState::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) placeBlock();
  return QWidget::event(event);
}

void CenteredEmptyState::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBlock();
}

// As wide as the page allows up to the maximum, as high as the wrapped texts
// need there, centred both ways.
void CenteredEmptyState::placeBlock() {
  const int width = std::min(kMaximumWidth, this->width());
  const int height = block_->hasHeightForWidth() ? block_->heightForWidth(width) : block_->sizeHint().height();
  block_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

DialogHeading::DialogHeading(const QString& title, const QString& symbol, std::optional<QString> subtitle,
                             QWidget* parent)
    : QWidget(parent) {
  setObjectName("dialogHeading");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* mark = new SymbolView(symbol.toStdString(), 22, Brand::accent, this);
  mark->setFixedSize(36, 36);
  row->addWidget(mark, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(5);
  auto* heading = new QLabel(title, this);
  heading->setObjectName("title");
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(Style::font(Style::Text::title2, QFont::DemiBold));
  column->addWidget(heading);
  if (subtitle) {
    auto* line = wrappingLabel(*subtitle, this);
    line->setObjectName("subtitle");
    line->setTextFormat(Qt::PlainText);
    line->setFont(Style::font(Style::Text::callout));
    Style::setLabelColor(line, Style::Label::secondary);
    column->addWidget(line);
  }
  // The column takes the rest of the width, so the heading spans the sheet
  // and a long subtitle wraps at its edge rather than early.
  row->addLayout(column, 1);
  row->setAlignment(column, Qt::AlignTop);
}

QHBoxLayout* flushRow(QWidget* owner, int spacing) {
  auto* layout = new QHBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

QVBoxLayout* flushColumn(QWidget* owner, int spacing) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

QLabel* plainLabel(const QString& text, const char* objectName, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(objectName);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QString plainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void plainMessageTexts(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  for (auto* label : box.findChildren<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
}

void fileLineList(QListView* list, std::function<QString(const QModelIndex&)> line) {
  list->setUniformItemSizes(true);
  list->setWordWrap(false);
  list->setTextElideMode(Qt::ElideNone);
  list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* copy = new QAction(list);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  list->addAction(copy);
  QObject::connect(copy, &QAction::triggered, list, [list, line = std::move(line)] {
    auto rows = list->selectionModel()->selectedIndexes();
    std::ranges::sort(rows, {}, &QModelIndex::row);
    QStringList texts;
    for (const QModelIndex& row : rows) texts << line(row);
    if (!texts.isEmpty()) QApplication::clipboard()->setText(texts.join(QLatin1Char('\n')));
  });
}

QWidget* sheetTitleRow(const QString& title, const char* titleName, QPushButton* button, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = flushRow(row, 8);
  auto* heading = plainLabel(title, titleName, Style::font(Style::Text::title2, QFont::Bold), row);
  heading->setWordWrap(true);
  layout->addWidget(heading, 1, Qt::AlignVCenter);
  button->setParent(row);
  button->setAutoDefault(false);
  layout->addWidget(button, 0, Qt::AlignVCenter);
  return row;
}

void FaintCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  QColor fill = Style::labelColor(Style::Label::quaternary, palette());
  fill.setAlphaF(fill.alphaF() * 0.35);
  painter.fillPath(shape, fill);
}

QPushButton* linkButton(const QString& title, const char* objectName, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(objectName);
  button->setAccessibleName(title);
  button->setFlat(true);
  button->setAutoDefault(false);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; color: palette(link); }"));
  return button;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName("divider");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QLabel* selectableLine(const QString& text, const char* objectName, QWidget* parent) {
  auto* label = plainLabel(text, objectName, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

QLabel* plainLabel(const QString& text, const char* objectName, Style::Text style, QWidget* parent) {
  return plainLabel(text, objectName, Style::font(style), parent);
}

QLabel* plainLabel(const QString& text, const char* objectName, const QFont& font, QWidget* parent) {
  auto* label = plainLabel(text, objectName, parent);
  label->setFont(font);
  return label;
}

QLabel* errorLine(const char* objectName, QWidget* parent) {
  auto* line = plainLabel(QString(), objectName, Style::Text::caption, parent);
  line->setWordWrap(true);
  line->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette red = line->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  line->setPalette(red);
  line->hide();
  return line;
}

QWidget* dialogActions(const std::vector<QPushButton*>& buttons, QPushButton* dismissing, QPushButton* prominent,
                       QWidget* parent, QWidget* leading, QWidget* trailing) {
  auto* actions = new QWidget(parent);
  actions->setObjectName("dialogActions");
  auto* column = new QVBoxLayout(actions);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(divider(actions));
  column->addSpacing(16);

  auto* row = new QHBoxLayout;
  // Its own spacing: a row inside a layout would take the column's none, and
  // the buttons would touch.
  row->setSpacing(kDialogButtonSpacing);
  if (leading) row->addWidget(leading);
  row->addStretch(1);
  if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
  for (QPushButton* button : buttons) {
    if (!button) continue;
    // Only the prominent button answers Return, even while another has focus.
    button->setAutoDefault(false);
    row->addWidget(button);
  }
  column->addLayout(row);
  dialogKeys(actions, dismissing, prominent);
  return actions;
}

void dialogKeys(QWidget* owner, QPushButton* dismissing, QPushButton* prominent) {
  // A shortcut of its own rather than the button's: a button's shortcut is
  // replaced whenever its text changes.
  if (dismissing) {
    dismissing->setAutoDefault(false);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), owner);
    QObject::connect(escape, &QShortcut::activated, dismissing, [dismissing] {
      if (dismissing->isVisible() && dismissing->isEnabled()) dismissing->animateClick();
    });
  }
  if (prominent) {
    // Only the prominent button answers Return, even while another has focus.
    prominent->setAutoDefault(false);
    prominent->setDefault(true);
  }
}

QWidget* segmentedPicker(const QString& title, const std::vector<std::pair<QString, const char*>>& items, int width,
                         std::vector<QAbstractButton*>& made, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setAccessibleName(title);
  row->setFixedWidth(width);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* group = new QButtonGroup(row);
  group->setExclusive(true);
  for (const auto& [text, name] : items) {
    auto* button = new QToolButton(row);
    shell_detail::markClickingToggle(button, "segment");
    button->setObjectName(name);
    button->setText(text);
    button->setCheckable(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group->addButton(button);
    layout->addWidget(button);
    made.push_back(button);
  }
  oneChoice(std::vector<QAbstractButton*>(made.end() - std::ptrdiff_t(items.size()), made.end()));
  return row;
}

void namePageAfterSegment(QWidget* page, const std::vector<QAbstractButton*>& segments) {
  for (QAbstractButton* segment : segments) {
    // A button's text marks its shortcut letter with "&", a doubled one for the sign itself.
    const auto name = [segment] { return segment->text().replace(QStringLiteral("&&"), QStringLiteral("&")); };
    if (segment->isChecked()) page->setAccessibleName(name());
    QObject::connect(segment, &QAbstractButton::toggled, page, [page, name](bool chosen) {
      if (chosen) page->setAccessibleName(name());
    });
  }
}

BusyIndicator::BusyIndicator(QWidget* parent) : QProgressBar(parent), cycle_(new QVariantAnimation(this)) {
  setRange(0, 0);
  setTextVisible(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  cycle_->setStartValue(0.0);
  cycle_->setEndValue(1.0);
  cycle_->setDuration(kCycleMilliseconds);
  cycle_->setLoopCount(-1);
  connect(cycle_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QSize BusyIndicator::sizeHint() const { return {120, kHeight}; }

QSize BusyIndicator::minimumSizeHint() const { return {3 * kHeight, kHeight}; }

QRectF BusyIndicator::track() const {
  // Centred in a box taller than the bar, at most kHeight high.
  const qreal height = std::min<qreal>(kHeight, this->height());
  return {0, (this->height() - height) / 2, qreal(width()), height};
}

QRectF BusyIndicator::slider() const {
  const QRectF groove = track();
  const qreal length = std::max(groove.width() / 3, 2 * groove.height());
  // From just off the left end to just off the right one; a cycle starts a
  // quarter of the way, so that an indicator just shown shows its bar.
  const qreal phase = std::fmod(cycle_->currentValue().toDouble() + 0.25, 1.0);
  const qreal left = groove.left() - length + phase * (groove.width() + length);
  return QRectF(left, groove.top(), length, groove.height()).intersected(groove);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF groove = track();
  const qreal radius = groove.height() / 2;
  QPainterPath clip;
  clip.addRoundedRect(groove, radius, radius);
  painter.setClipPath(clip);
  painter.fillRect(groove, Brand::surface(palette()));
  painter.setBrush(palette().color(QPalette::Highlight));
  painter.drawRoundedRect(slider(), radius, radius);
}

void BusyIndicator::showEvent(QShowEvent* event) {
  QProgressBar::showEvent(event);
  cycle_->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  QProgressBar::hideEvent(event);
  cycle_->stop();
}

MiddleElidedText::MiddleElidedText(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MiddleElidedText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  setToolTip(plainToolTip(text));
  updateGeometry();
  update();
}

QSize MiddleElidedText::sizeHint() const { return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()}; }

QSize MiddleElidedText::minimumSizeHint() const {
  return {fontMetrics().horizontalAdvance(QStringLiteral("M\u2026M")), fontMetrics().height()};
}

void MiddleElidedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter,
                   fontMetrics().elidedText(text_, Qt::ElideMiddle, width()));
}

}  // namespace ruroz
