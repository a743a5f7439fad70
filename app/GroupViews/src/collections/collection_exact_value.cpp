#include "collections/collection_exact_value.h"

#include <QLabel>
#include <QResizeEvent>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr int kLineSpacing = 3;
constexpr int kNarrowestColumns = 12;

QFont valueFont() {
  QFont font = Style::monospacedFont();
  font.setPointSizeF(Style::font(Style::Text::callout).pointSizeF());
  return font;
}

QTextOption wrapAnywhere() {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return option;
}

// Selectable plain text that wraps at any character when a word does not fit
// (ids, digests and compact JSON have no spaces), and takes the height its
// lines need at the width it gets, so it neither widens its window nor is
// cut. A label would only break at spaces.
class ExactText : public QTextEdit {
 public:
  explicit ExactText(QWidget* parent) : QTextEdit(parent) {
    setObjectName("exactValueText");
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    // Drawn on whatever is behind it, as a label is.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFont(valueFont());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  void setValue(const QString& value) {
    if (value == toPlainText()) return;
    // The layouts above measure again only when the height changes: a new
    // value of the same length costs no layout pass.
    const int before = heightForWidth(width());
    setPlainText(value);
    heights_.clear();
    if (heightForWidth(width()) != before) updateGeometry();
  }

  // The font the text is shown in: the fixed one for a value, the text
  // font for a statement.
  void setShownFont(const QFont& shown) {
    if (shown == font()) return;
    setFont(shown);
    heights_.clear();
    updateGeometry();
  }

  bool hasHeightForWidth() const override { return true; }

  int heightForWidth(int width) const override {
    if (const auto known = heights_.constFind(width); known != heights_.cend()) return *known;
    const QFontMetricsF metrics(font());
    qreal height = 0;
    for (const QString& paragraph : toPlainText().split(u'\n')) {
      QTextLayout layout(paragraph, font());
      layout.setTextOption(wrapAnywhere());
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += metrics.lineSpacing();
      }
      layout.endLayout();
    }
    const int needed = static_cast<int>(std::ceil(height)) + 1;
    heights_.insert(width, needed);
    return needed;
  }

  QSize sizeHint() const override {
    // The widest line unwrapped.
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& paragraph : toPlainText().split(u'\n'))
      widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    const int width = static_cast<int>(std::ceil(widest)) + 1;
    return {width, heightForWidth(width)};
  }

  QSize minimumSizeHint() const override {
    const int width = QFontMetrics(font()).horizontalAdvance(QString(kNarrowestColumns, u'0'));
    return {width, heightForWidth(width)};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) updateGeometry();
  }

 private:
  mutable QHash<int, int> heights_;  // by width, for the text shown
};

}  // namespace

WrappingLabel::WrappingLabel(const QString& text, const char* objectName, QWidget* parent) : QLabel(text, parent) {
  setObjectName(objectName);
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
}

int WrappingLabel::heightForWidth(int width) const {
  if (measuredText_ != text() || measuredFont_ != font()) {
    heights_.clear();
    measuredText_ = text();
    measuredFont_ = font();
  }
  if (const auto known = heights_.constFind(width); known != heights_.cend()) return *known;
  const int height = QLabel::heightForWidth(width);
  heights_.insert(width, height);
  return height;
}

CollectionExactValue::CollectionExactValue(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent),
      label_(plainLabel(label, "exactLabel", Style::Text::caption, this)),
      value_(new ExactText(this)) {
  setObjectName("exactValue");
  Style::setLabelColor(label_, Style::Label::secondary);
  // Extra height around the row is the layout's, never the row's.
  label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* column = flushColumn(this, kLineSpacing);
  column->addWidget(label_);
  column->addWidget(value_);
  setValue(value);
}

QString CollectionExactValue::label() const { return label_->text(); }
QString CollectionExactValue::value() const { return value_->toPlainText(); }

void CollectionExactValue::setValue(const QString& value) { display(value, valueFont()); }

void CollectionExactValue::setStatement(const QString& statement) {
  display(statement, Style::font(Style::Text::callout));
}

void CollectionExactValue::display(const QString& value, const QFont& font) {
  auto* text = static_cast<ExactText*>(value_);
  text->setShownFont(font);
  text->setValue(value);
  // Read as one element: the label and the value.
  const QString spoken = label_->text() + QStringLiteral(": ") + value;
  setAccessibleName(spoken);
  // The value's own text, which takes the focus, is read after its name: a
  // name holding the value too would read it twice.
  value_->setAccessibleName(label_->text());
  // The label too: a screen reader reads a sheet's labels as it opens, and
  // a label alone would be heard without its value.
  label_->setAccessibleName(spoken);
}

}  // namespace ruroz
