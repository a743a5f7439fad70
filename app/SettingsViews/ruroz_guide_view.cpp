#include "ruroz_guide_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <string_view>
#include <vector>

#include "brand.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

constexpr std::string_view kGuideTitle = "How Zevaved works";
constexpr std::string_view kSubtitle = "A few ideas to make yourself at home.";
constexpr std::string_view kFooter = "Always available in Help \u2192 How Zevaved works.";
constexpr std::string_view kGuideDone = "Done";

constexpr std::string_view kPersonalTitle = "Personal skills are yours";
constexpr std::string_view kPersonalRead =
    "Select a skill to read its instructions. Use Edit to make changes, then Save.";
constexpr std::string_view kPersonalAgents =
    "The agent buttons choose who can use that copy: Claude, Codex, both, or neither. Turning both off keeps the "
    "files in your library. Restart the agent after changing availability.";
constexpr std::string_view kPluginsTitle = "Plugins own their bundled skills";
constexpr std::string_view kPluginsIntro =
    "A plugin can include skills, tools and other capabilities. It belongs to a particular agent and installation "
    "scope.";
constexpr std::string_view kPluginsLabel = "Plugin \u2192 bundled skills";
constexpr std::string_view kPluginsFollow =
    "Follow \u2018Included in\u2026\u2019 to see its plugin. Plugin updates update the bundle. Choose Make My Own Copy "
    "if you want instructions you can edit independently; that copy does not bring the plugin\u2019s tools or "
    "connections with it.";
constexpr std::string_view kCopiesTitle = "One name can have several copies";
constexpr std::string_view kCopiesIntro =
    "A personal copy and a plugin copy can share a name while having different instructions, versions or agent "
    "access.";
constexpr std::string_view kCopiesLabel = "Expand the group \u00b7 Compare Copies";
constexpr std::string_view kCopiesCompare =
    "Compare before changing anything. Editing or updating one copy does not update the others. Links to the same "
    "underlying file are shown as one copy.";
constexpr std::string_view kKeyCap = "Ctrl+K";
constexpr std::string_view kTipTitle = "Find anything quickly";
constexpr std::string_view kTipText =
    "Quick Access finds your skills. Discover helps you find new ones. Updates lets you review changes before "
    "installing.";

constexpr int kGuidePadding = 28;
constexpr int kGuideSpacing = 22;
constexpr int kHeaderSpacing = 7;
constexpr int kBodyTrailing = 8;
constexpr int kLessonSpacing = 16;
constexpr int kLessonItemSpacing = 10;
constexpr int kBadgeSpacing = 12;
constexpr int kLabelIconSpacing = 6;
constexpr int kTipSpacing = 14;
constexpr int kTipLineSpacing = 4;
constexpr int kTileSide = 48;
constexpr int kTileSymbol = 24;
constexpr qreal kTileRadius = 12;
constexpr qreal kTileOpacity = 0.1;
constexpr int kKeyCapPadding = 10;
constexpr qreal kKeyCapRadius = 9;
constexpr qreal kKeyCapFill = 0.08;
constexpr double kLargeTitle = 26;

QColor byAppearance(const QPalette& palette, QColor light, QColor dark) {
  return Style::isDark(palette) ? dark : light;
}
QColor blue(const QPalette& palette) { return byAppearance(palette, QColor(0, 122, 255), QColor(10, 132, 255)); }
QColor purple(const QPalette& palette) { return byAppearance(palette, QColor(175, 82, 222), QColor(191, 90, 242)); }

// A lesson's symbol in its colour on a tile of the same colour, faint.
class LessonTile final : public QWidget {
 public:
  LessonTile(std::string_view symbol, Style::Tint tint, QWidget* parent)
      : QWidget(parent), symbol_(symbol), tint_(std::move(tint)) {
    setObjectName("lessonTile");
    setFixedSize(kTileSide, kTileSide);
    // Decoration only: it takes no focus, and the lesson's title says what
    // the lesson is about.
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = tint_(palette());
    QColor fill = colour;
    fill.setAlphaF(kTileOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), kTileRadius, kTileRadius);
    const QPixmap mark = Symbols::pixmap(symbol_, kTileSymbol, colour, devicePixelRatioF());
    if (mark.isNull()) return;
    const QPointF corner((width() - kTileSymbol) / 2.0, (height() - kTileSymbol) / 2.0);
    painter.drawPixmap(corner, mark);
  }

 private:
  std::string_view symbol_;
  Style::Tint tint_;
};

// The Quick Access keys on a faint rounded cap.
class KeyCap final : public QLabel {
 public:
  explicit KeyCap(const QString& keys, QWidget* parent) : QLabel(keys, parent) {
    setObjectName("keyCap");
    setTextFormat(Qt::PlainText);
    QFont font = Style::monospacedFont();
    font.setPointSizeF(Style::font(Style::Text::title3).pointSizeF());
    font.setWeight(QFont::Medium);
    setFont(font);
    setContentsMargins(kKeyCapPadding, kKeyCapPadding, kKeyCapPadding, kKeyCapPadding);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(kKeyCapFill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), kKeyCapRadius, kKeyCapRadius);
    painter.end();
    QLabel::paintEvent(event);
  }
};

// A content text of a lesson: callout, secondary, wrapped at the column's
// width and never cut.
QLabel* lessonText(std::string_view text, QWidget* parent) {
  auto* label = plainLabel(qtext(text), "lessonText", Style::font(Style::Text::callout), parent);
  label->setWordWrap(true);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

// A symbol before a short text, both in the secondary colour, at callout
// size with medium weight.
QWidget* symbolLabel(std::string_view symbol, std::string_view text, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("lessonLabel");
  row->setFont(Style::font(Style::Text::callout, QFont::Medium));
  Style::setLabelColor(row, Style::Label::secondary);
  auto* layout = flushRow(row, kLabelIconSpacing);
  const int side = QFontMetrics(row->font()).height();
  auto* icon = new SymbolView(symbol, side, Style::label(Style::Label::secondary), row);
  icon->setFixedSize(side, side);
  layout->addWidget(icon, 0, Qt::AlignVCenter);
  auto* label = plainLabel(qtext(text), "lessonLabelText", row);
  layout->addWidget(label, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return row;
}

QWidget* agentBadges(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("lessonAgents");
  row->setFont(Style::font(Style::Text::callout, QFont::Medium));
  Style::setLabelColor(row, Style::Label::secondary);
  auto* layout = flushRow(row, kBadgeSpacing);
  layout->addWidget(new AgentBadge(AgentTool::claude, true, row));
  layout->addWidget(new AgentBadge(AgentTool::codex, true, row));
  layout->addStretch(1);
  return row;
}

// What a screen reader hears of a lesson's item: a label's text, or the
// texts of the labels in it (an agent's badge, a symbol's label).
QString spokenText(QWidget* item) {
  if (auto* label = qobject_cast<QLabel*>(item)) return label->text();
  QStringList texts;
  for (auto* label : item->findChildren<QLabel*>()) texts << label->text();
  texts.removeAll(QString());
  return texts.join(QStringLiteral(", "));
}

// A stop of Tab heard as its title with its texts, which are no stops of
// their own; the scrolling body brings it into view.
void heardAsStop(QWidget* block, const QString& title, const QStringList& texts) {
  block->setFocusPolicy(Qt::TabFocus);
  block->setAccessibleName(title);
  block->setAccessibleDescription(toldTogether(texts));
}

// One lesson: the tile, then the title and the content items in a column
// that takes the rest of the width.
QWidget* lesson(std::string_view symbol, std::string_view title, Style::Tint tint, const std::vector<QWidget*>& content,
                QWidget* parent) {
  auto* block = new QWidget(parent);
  block->setObjectName("lesson");
  auto* row = flushRow(block, kLessonSpacing);
  row->addWidget(new LessonTile(symbol, std::move(tint), block), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kLessonItemSpacing);
  column->addWidget(plainLabel(qtext(title), "lessonTitle", Style::Text::headline, block));
  QStringList texts;
  for (QWidget* item : content) {
    item->setParent(block);
    column->addWidget(item);
    texts << spokenText(item);
  }
  heardAsStop(block, qtext(title), texts);
  row->addLayout(column, 1);
  row->setAlignment(column, Qt::AlignTop);
  return block;
}

}  // namespace

RurozGuideView::RurozGuideView(QWidget* parent) : QDialog(parent) {
  setObjectName("guide");
  setWindowTitle(qtext(kGuideTitle));
  setFixedSize(kWidth, kHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kGuidePadding, kGuidePadding, kGuidePadding, kGuidePadding);
  column->setSpacing(kGuideSpacing);

  auto* header = new QVBoxLayout;
  header->setSpacing(kHeaderSpacing);
  QFont large = QApplication::font();
  large.setPointSizeF(kLargeTitle);
  large.setWeight(QFont::Bold);
  auto* title = plainLabel(qtext(kGuideTitle), "guideTitle", large, this);
  title->setAccessibleName(qtext(kGuideTitle));
  // The guide opens on its heading, then its subtitle, each a stop heard
  // with its text, before the lessons.
  title->setFocusPolicy(Qt::TabFocus);
  header->addWidget(title);
  auto* subtitle = plainLabel(qtext(kSubtitle), "guideSubtitle", this);
  subtitle->setFocusPolicy(Qt::TabFocus);
  subtitle->setWordWrap(true);
  Style::setLabelColor(subtitle, Style::Label::secondary);
  header->addWidget(subtitle);
  column->addLayout(header);

  // Only the lessons scroll; the header and the footer stay in place.
  auto* body = new QScrollArea(this);
  body->setObjectName("guideBody");
  // No silent stop of its own: Tab goes through the lessons.
  body->setFocusPolicy(Qt::NoFocus);
  body->setFrameShape(QFrame::NoFrame);
  body->setWidgetResizable(true);
  body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget;
  content->setObjectName("guideContent");
  content->setAutoFillBackground(false);
  auto* items = new QVBoxLayout(content);
  items->setContentsMargins(0, 0, kBodyTrailing, 0);
  items->setSpacing(kGuideSpacing);
  items->addWidget(lesson(
      "person.crop.circle", kPersonalTitle, blue,
      {lessonText(kPersonalRead, content), agentBadges(content), lessonText(kPersonalAgents, content)}, content));
  items->addWidget(
      lesson("shippingbox", kPluginsTitle, Brand::attention,
             {lessonText(kPluginsIntro, content), symbolLabel("arrow.turn.down.right", kPluginsLabel, content),
              lessonText(kPluginsFollow, content)},
             content));
  items->addWidget(lesson("square.stack.3d.up", kCopiesTitle, purple,
                          {lessonText(kCopiesIntro, content), symbolLabel("chevron.down", kCopiesLabel, content),
                           lessonText(kCopiesCompare, content)},
                          content));
  items->addWidget(divider(content));

  auto* tip = new QWidget(content);
  tip->setObjectName("quickAccessTip");
  tip->setFont(Style::font(Style::Text::callout));
  auto* tipRow = flushRow(tip, kTipSpacing);
  tipRow->addWidget(new KeyCap(qtext(kKeyCap), tip), 0, Qt::AlignTop);
  auto* tipLines = new QVBoxLayout;
  tipLines->setContentsMargins(0, 0, 0, 0);
  tipLines->setSpacing(kTipLineSpacing);
  tipLines->addWidget(plainLabel(qtext(kTipTitle), "tipTitle", Style::Text::headline, tip));
  auto* tipText = plainLabel(qtext(kTipText), "tipText", tip);
  tipText->setWordWrap(true);
  Style::setLabelColor(tipText, Style::Label::secondary);
  tipLines->addWidget(tipText);
  tipRow->addLayout(tipLines, 1);
  heardAsStop(tip, qtext(kTipTitle), {qtext(kKeyCap), qtext(kTipText)});
  tipRow->setAlignment(tipLines, Qt::AlignTop);
  items->addWidget(tip);
  items->addStretch(1);
  body->setWidget(content);
  // The scroll area's own background would show as a panel; the lessons sit
  // on the dialog.
  body->viewport()->setAutoFillBackground(false);
  column->addWidget(body, 1);

  auto* footer = plainLabel(qtext(kFooter), "guideFooter", Style::Text::caption, this);
  Style::setLabelColor(footer, Style::Label::secondary);
  auto* done = new QPushButton(qtext(kGuideDone), this);
  done->setObjectName("done");
  column->addWidget(dialogActions({done}, done, done, this, footer));
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

void RurozGuideView::openAsSheet(QWidget* over, QPointer<QDialog>& open) {
  if (open) return;
  auto* guide = new RurozGuideView(over->window());
  guide->setWindowModality(Qt::WindowModal);
  connect(guide, &QDialog::finished, guide, &QObject::deleteLater);
  open = guide;
  focusReturnsToOpener(guide);
  guide->open();
}

}  // namespace ruroz
