#include "Detail/markdown_view.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include "Detail/reader_theme.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "zevaved_platform/outside_file.h"

namespace fs = std::filesystem;

namespace ruroz {

namespace {

using Block = ReaderBlock;
using Run = ReaderInline;

constexpr int kReaderColumnWidth = 720;

// The scheme of a link as written, case kept; empty when it has none.
std::string schemeOf(const std::string& destination) {
  const auto colon = destination.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  const std::string scheme = destination.substr(0, colon);
  const bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                     std::all_of(scheme.begin(), scheme.end(),
                                 [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
  return valid ? scheme : std::string{};
}

// ---- Painted pieces -------------------------------------------------------

// Fills the whole widget with a rounded rectangle of `color`.
void fillRounded(QWidget& widget, const QColor& color, qreal radius) {
  QPainter painter(&widget);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(QRectF(widget.rect()), radius, radius);
}

// The rounded fill behind a code block.
class CodeBackground : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& theme = ReaderTheme::shared();
    fillRounded(*this, ReaderTheme::primary(palette(), theme.codeFillOpacity), theme.codeRadius);
  }
};

// The code lines scroll sideways, never wrap; the pane is as tall as the
// lines, plus the scroll bar only while it shows.
class CodeScroll : public QScrollArea {
 public:
  CodeScroll(QLabel* lines, QWidget* parent) : QScrollArea(parent), lines_(lines) {
    setObjectName("readerCodeScroll");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setWidget(lines);
    viewport()->setAutoFillBackground(false);
    lines->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(lines->sizeHint().height());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    const QSize needed = lines_->sizeHint();
    const int bar = needed.width() > width() ? horizontalScrollBar()->sizeHint().height() : 0;
    if (height() != needed.height() + bar) setFixedHeight(needed.height() + bar);
    QScrollArea::resizeEvent(event);
  }

 private:
  QLabel* lines_;
};

class QuoteBar : public QWidget {
 public:
  explicit QuoteBar(QWidget* parent) : QWidget(parent) {
    setObjectName("readerQuoteBar");
    setFixedWidth(ReaderTheme::shared().quoteBarWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& theme = ReaderTheme::shared();
    fillRounded(*this, ReaderTheme::secondary(palette(), theme.quoteBarOpacity), theme.quoteBarRadius);
  }
};

class Rule : public QWidget {
 public:
  explicit Rule(QWidget* parent) : QWidget(parent) {
    setObjectName("readerRule");
    setFixedHeight(ReaderTheme::shared().thematicBreakHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), ReaderTheme::primary(palette(), ReaderTheme::shared().thematicBreakOpacity));
  }
};

// A grid of cell labels; the borders and the odd rows' fills are painted
// under them from the grid's cell rectangles.
class TableGrid : public QWidget {
 public:
  explicit TableGrid(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
    setObjectName("readerTable");
    const int border = ReaderTheme::shared().tableBorderWidth;
    grid_->setContentsMargins(border, border, border, border);
    grid_->setSpacing(border);
  }

  QGridLayout* grid() const { return grid_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& theme = ReaderTheme::shared();
    const int rows = grid_->rowCount(), columns = grid_->columnCount();
    if (rows == 0 || columns == 0) return;
    QPainter painter(this);
    for (int r = 1; r < rows; r += 2) {
      const QRect first = grid_->cellRect(r, 0), last = grid_->cellRect(r, columns - 1);
      painter.fillRect(QRect(first.topLeft(), last.bottomRight()),
                       ReaderTheme::primary(palette(), theme.tableRowFillOpacity));
    }
    // Every boundary is the one-wide gap between cells, and the outer edge.
    const QColor border = ReaderTheme::primary(palette(), theme.tableBorderOpacity);
    const int w = theme.tableBorderWidth;
    painter.fillRect(0, 0, width(), w, border);
    painter.fillRect(0, height() - w, width(), w, border);
    painter.fillRect(0, 0, w, height(), border);
    painter.fillRect(width() - w, 0, w, height(), border);
    for (int r = 1; r < rows; ++r) painter.fillRect(0, grid_->cellRect(r, 0).top() - w, width(), w, border);
    for (int c = 1; c < columns; ++c) painter.fillRect(grid_->cellRect(0, c).left() - w, 0, w, height(), border);
  }

 private:
  QGridLayout* grid_;
};

class ImageCanvas : public QWidget {
 public:
  ImageCanvas(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  QSize sizeHint() const override { return image_.deviceIndependentSize().toSize(); }
  QSize minimumSizeHint() const override { return {1, 1}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const QSizeF size = image_.deviceIndependentSize();
    if (size.width() <= 0) return 0;
    return static_cast<int>(std::min<double>(width, size.width()) * size.height() / size.width());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Scaled to fit the width given, never above its own size, aspect kept.
    const QSizeF size = image_.deviceIndependentSize();
    const double w = std::min<double>(width(), size.width());
    const double h = size.width() > 0 ? w * size.height() / size.width() : 0;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, w, std::min<double>(h, height())), image_);
  }

 private:
  QImage image_;
};

// ---- Building the column --------------------------------------------------

struct Build {
  MarkdownView* view;
  const std::optional<fs::path>& base;
  const ReaderTheme& theme;
  QString linkColor;
};

QString escaped(const std::string& text) { return qtext(text).toHtmlEscaped(); }

void appendHtml(QString& out, const ReaderInlines& runs, double size, const Build& b);

void appendHtml(QString& out, const Run& run, double size, const Build& b) {
  switch (run.kind) {
    case Run::Kind::text:
    case Run::Kind::html:
      out += escaped(run.literal);
      break;
    case Run::Kind::code:
      out += QStringLiteral("<span style=\"font-family:'%1'; font-size:%2pt\">")
                 .arg(b.theme.monospaceFamily())
                 .arg(b.theme.inlineCodeSize(size));
      out += escaped(run.literal);
      out += QLatin1String("</span>");
      break;
    case Run::Kind::softBreak:
      out += QLatin1Char(' ');
      break;
    case Run::Kind::hardBreak:
      out += QLatin1String("<br>");
      break;
    case Run::Kind::emphasis:
      out += QLatin1String("<i>");
      appendHtml(out, run.children, size, b);
      out += QLatin1String("</i>");
      break;
    case Run::Kind::strong:
      out += QLatin1String("<b>");
      appendHtml(out, run.children, size, b);
      out += QLatin1String("</b>");
      break;
    case Run::Kind::strikethrough:
      out += QLatin1String("<s>");
      appendHtml(out, run.children, size, b);
      out += QLatin1String("</s>");
      break;
    case Run::Kind::link:
      out +=
          QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none\">").arg(escaped(run.url), b.linkColor);
      appendHtml(out, run.children, size, b);
      out += QLatin1String("</a>");
      break;
    // An image inside a heading, a cell or a link shows its alternative text.
    case Run::Kind::image:
      out += escaped(run.plainText());
      break;
  }
}

void appendHtml(QString& out, const ReaderInlines& runs, double size, const Build& b) {
  for (const auto& run : runs) appendHtml(out, run, size, b);
}

// The size of rich text in a font, laid out at a width (or unwrapped at
// -1), as a label with no document margin draws it. One measuring document
// serves every label of the GUI thread: a document per label doubled the
// reader's allocations. Each change of font or width lays out whatever the
// document holds, so they are set only when they differ (neighbouring blocks
// mostly share them) and before the text.
QSize measureRichText(const QString& html, const QFont& font, int width) {
  static QTextDocument* const measure = [] {
    auto* document = new QTextDocument;
    document->setDocumentMargin(0);
    return document;
  }();
  if (measure->defaultFont() != font) measure->setDefaultFont(font);
  if (measure->textWidth() != width) measure->setTextWidth(width);
  measure->setHtml(html);
  const QSizeF size = width < 0 ? QSizeF(measure->idealWidth(), measure->size().height()) : measure->size();
  return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

// A label whose text is HTML but which stays plain text until it is first
// painted: a rich-text label builds a document and a text control at once,
// which for a long document was most of the build, while a reader sees a
// screenful. Its text is the HTML throughout, and its accessible name the
// words. Sizes are the subclasses' own, measured, never the label's.
class LazyRichText : public QLabel {
 public:
  LazyRichText(Qt::TextInteractionFlags interaction, QWidget* parent) : QLabel(parent), interaction_(interaction) {
    setTextFormat(Qt::PlainText);
  }

  void showRichText() {
    if (textFormat() == Qt::RichText) return;
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(interaction_);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    showRichText();
    QLabel::paintEvent(event);
  }

 private:
  Qt::TextInteractionFlags interaction_;
};

// Text that flows in the column: its height follows from the width the
// column gives it, measured once per width and kept. QLabel's own size
// guesses lay the whole text out several times at widths of their own.
class FlowingText : public LazyRichText {
 public:
  explicit FlowingText(QWidget* parent) : LazyRichText(Qt::TextBrowserInteraction, parent) {}

  QSize sizeHint() const override { return {kReaderColumnWidth, fontMetrics().height()}; }
  QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }
  int heightForWidth(int width) const override {
    if (width != cachedWidth_) {
      const QMargins m = contentsMargins();
      cachedHeight_ =
          measureRichText(text(), font(), std::max(0, width - m.left() - m.right())).height() + m.top() + m.bottom();
      cachedWidth_ = width;
    }
    return cachedHeight_;
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) cachedWidth_ = -1;
    QLabel::changeEvent(event);
  }

 private:
  mutable int cachedWidth_ = -1;
  mutable int cachedHeight_ = 0;
};

// Code lines, never wrapped: as large as the lines unwrapped, measured once.
class CodeText : public LazyRichText {
 public:
  explicit CodeText(QWidget* parent = nullptr) : LazyRichText(Qt::TextSelectableByMouse, parent) {}

  QSize sizeHint() const override {
    if (!cached_) {
      const QMargins m = contentsMargins();
      cached_ = measureRichText(text(), font(), -1).grownBy(m);
    }
    return *cached_;
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) cached_.reset();
    QLabel::changeEvent(event);
  }

 private:
  mutable std::optional<QSize> cached_;
};

// A table cell: as wide as its text on one line when the column has room,
// wrapping below that. The width is measured from the runs' fonts rather than
// by laying the cell's document out without and with wrapping.
class CellText : public FlowingText {
 public:
  CellText(int naturalWidth, QWidget* parent) : FlowingText(parent), naturalWidth_(naturalWidth) {}

  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    return {naturalWidth_ + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
  }
  QSize minimumSizeHint() const override {
    const QMargins m = contentsMargins();
    return {std::min(naturalWidth_, 4 * fontMetrics().averageCharWidth()) + m.left() + m.right(),
            fontMetrics().height() + m.top() + m.bottom()};
  }

 private:
  int naturalWidth_;
};

// ---- Links for assistive technology -------------------------------------

// One link of a text label, as assistive technology sees it: an object of
// its own under the label, so that it lives and dies with the label.
class ReaderLink : public QObject {
 public:
  ReaderLink(QString text, QString url, int index, QLabel* label, MarkdownView* view)
      : QObject(label), text_(std::move(text)), url_(std::move(url)), index_(index), view_(view) {}

  const QString& text() const { return text_; }
  const QString& url() const { return url_; }
  // Which link of the label it is, in reading order.
  int index() const { return index_; }
  QLabel* label() const { return static_cast<QLabel*>(parent()); }
  // Acts on the link as a click on it does.
  void activate() const {
    if (view_ && label()->isEnabled()) view_->activateLink(url_);
  }

 private:
  QString text_;
  QString url_;
  int index_;
  QPointer<MarkdownView> view_;
};

// The links of a label, in reading order.
QList<ReaderLink*> linksOf(const QWidget* label) {
  return label->findChildren<ReaderLink*>(QString(), Qt::FindDirectChildrenOnly);
}

// The label's rectangle of its link number `index` (its anchors in order),
// in the label's coordinates, as its text is laid out at its width; the
// label's contents when the link is not found.
QRect linkRect(const QLabel* label, int index) {
  QTextDocument document;
  document.setDocumentMargin(0);
  document.setDefaultFont(label->font());
  const QRect contents = label->contentsRect();
  document.setTextWidth(label->wordWrap() ? contents.width() : -1);
  document.setHtml(label->text());
  document.documentLayout();  // lays the text out
  QRectF found;
  int seen = -1;
  bool inside = false;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    const QPointF origin = layout->position();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const bool anchor = fragment.charFormat().isAnchor();
      if (anchor && !inside) ++seen;
      inside = anchor;
      if (!anchor || seen != index) continue;
      const int from = fragment.position() - block.position();
      const int to = from + fragment.length();
      for (int line = 0; line < layout->lineCount(); ++line) {
        const QTextLine text = layout->lineAt(line);
        const int start = std::max(from, text.textStart());
        const int end = std::min(to, text.textStart() + text.textLength());
        if (start >= end) continue;
        const qreal left = text.cursorToX(start), right = text.cursorToX(end);
        found |= QRectF(origin.x() + std::min(left, right), origin.y() + text.y(), std::abs(right - left),
                        text.height());
      }
    }
    inside = false;
  }
  if (found.isEmpty()) return contents;
  return found.toAlignedRect().translated(contents.topLeft());
}

class ReaderLinkAccessible : public QAccessibleObject, public QAccessibleActionInterface {
 public:
  explicit ReaderLinkAccessible(ReaderLink* link) : QAccessibleObject(link) {}

  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(link()->label()); }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessible::Role role() const override { return QAccessible::Link; }
  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name: return link()->text();
      case QAccessible::Description:
      case QAccessible::Value: return link()->url();
      default: return {};
    }
  }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.linked = true;
    state.focusable = false;
    const QLabel* label = link()->label();
    state.invisible = !label->isVisible();
    state.disabled = !label->isEnabled();
    return state;
  }
  QRect rect() const override {
    const QLabel* label = link()->label();
    const QRect inLabel = linkRect(label, link()->index());
    return QRect(label->mapToGlobal(inLabel.topLeft()), inLabel.size());
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return QAccessibleObject::interface_cast(type);
  }

  QStringList actionNames() const override { return {pressAction()}; }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
  void doAction(const QString& action) override {
    if (action == pressAction()) link()->activate();
  }

 private:
  ReaderLink* link() const { return static_cast<ReaderLink*>(object()); }
};

// A text label of the reader: its words as its name, and its links as its
// children.
class ReaderTextAccessible : public QAccessibleWidget {
 public:
  explicit ReaderTextAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  int childCount() const override { return int(linksOf(widget()).size()); }
  QAccessibleInterface* child(int index) const override {
    const auto links = linksOf(widget());
    return index >= 0 && index < links.size() ? QAccessible::queryAccessibleInterface(links[index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child ? int(linksOf(widget()).indexOf(static_cast<ReaderLink*>(child->object()))) : -1;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return widget()->accessibleName();
    return QAccessibleWidget::text(kind);
  }
};

QString plainOf(const ReaderInlines& runs) {
  std::string text;
  for (const auto& run : runs) text += run.plainText();
  return qtext(text);
}

// The links among the runs, in reading order, each with its words; a link
// inside emphasis counts, a link is not looked into.
void collectLinks(const ReaderInlines& runs, std::vector<std::pair<QString, QString>>& out) {
  for (const auto& run : runs) {
    if (run.kind == Run::Kind::link)
      out.emplace_back(qtext(run.plainText()), qtext(run.url));
    else
      collectLinks(run.children, out);
  }
}

QAccessibleInterface* readerAccessible(const QString&, QObject* object) {
  if (auto* link = dynamic_cast<ReaderLink*>(object)) return new ReaderLinkAccessible(link);
  if (auto* label = dynamic_cast<FlowingText*>(object)) return new ReaderTextAccessible(label);
  return nullptr;
}

QLabel* textLabel(const QString& html, const QString& words, const ReaderInlines& runs, const QFont& font,
                  bool secondary, const Build& b, QWidget* parent, std::optional<int> naturalWidth = std::nullopt) {
  static const bool installed = (QAccessible::installFactory(readerAccessible), true);
  Q_UNUSED(installed);
  FlowingText* label = naturalWidth ? new CellText(*naturalWidth, parent) : new FlowingText(parent);
  std::vector<std::pair<QString, QString>> links;
  collectLinks(runs, links);
  for (std::size_t i = 0; i < links.size(); ++i)
    new ReaderLink(std::move(links[i].first), std::move(links[i].second), int(i), label, b.view);
  label->setObjectName("readerText");
  label->setFont(font);
  label->setWordWrap(true);
  label->setOpenExternalLinks(false);
  label->setText(html);
  label->setAccessibleName(words);
  if (secondary) Style::setLabelColor(label, Style::Label::secondary);
  QObject::connect(label, &QLabel::linkActivated, b.view, &MarkdownView::activateLink);
  return label;
}

QString paragraphHtml(const ReaderInlines& runs, const Build& b) {
  QString html =
      QStringLiteral("<p style=\"margin:0; line-height:%1%\">").arg(100 + b.theme.paragraphLineSpacing * 100);
  appendHtml(html, runs, b.theme.bodySize, b);
  html += QLatin1String("</p>");
  return html;
}

// One block as a widget with its margins; margins of neighbours collapse to
// the larger one, and the column's first top and last bottom are dropped.
struct Placed {
  QWidget* widget;
  int top;
  int bottom;
};

void placeBlocks(QVBoxLayout* layout, const std::vector<Block>& blocks, bool secondary, bool tight, const Build& b);

// An image, or a link around nothing but an image, stands alone.
const Run* standaloneImage(const Run& run) {
  if (run.kind == Run::Kind::image) return &run;
  if (run.kind == Run::Kind::link && run.children.size() == 1 && run.children[0].kind == Run::Kind::image)
    return &run.children[0];
  return nullptr;
}

void paragraph(std::vector<Placed>& out, const Block& block, bool secondary, bool tight, const Build& b,
               QWidget* parent) {
  const int bottom = tight ? 0 : b.theme.paragraph.bottom;
  ReaderInlines pending;
  auto flush = [&] {
    const bool blank = std::all_of(pending.begin(), pending.end(), [](const Run& run) {
      return run.kind == Run::Kind::softBreak || run.kind == Run::Kind::hardBreak ||
             (run.kind == Run::Kind::text && run.literal.find_first_not_of(" \t") == std::string::npos);
    });
    if (!blank)
      out.push_back({textLabel(paragraphHtml(pending, b), plainOf(pending), pending, b.theme.bodyFont(), secondary, b, parent),
                     b.theme.paragraph.top, bottom});
    pending.clear();
  };
  for (const auto& run : block.inlines) {
    if (const Run* image = standaloneImage(run)) {
      flush();
      out.push_back({new LocalReaderImage(b.base, image->url, parent), b.theme.paragraph.top, bottom});
    } else {
      pending.push_back(run);
    }
  }
  flush();
}

QWidget* codeBlock(const Block& block, const Build& b, QWidget* parent) {
  auto* background = new CodeBackground(parent);
  background->setObjectName("readerCode");
  std::string lines = block.literal;
  if (!lines.empty() && lines.back() == '\n') lines.pop_back();
  auto* label = new CodeText;
  label->setObjectName("readerCodeText");
  label->setFont(b.theme.codeBlockFont());
  label->setWordWrap(false);
  const int padding = b.theme.codePadding;
  label->setContentsMargins(padding, padding, padding, padding);
  label->setText(QStringLiteral("<div style=\"white-space:pre; line-height:%1%\">%2</div>")
                     .arg(100 + b.theme.codeLineSpacing * 100)
                     .arg(escaped(lines)));
  label->setAccessibleName(qtext(lines));
  auto* layout = new QVBoxLayout(background);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new CodeScroll(label, background));
  return background;
}

QWidget* quote(const Block& block, const Build& b, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("readerQuote");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(b.theme.quoteSpacing);
  layout->addWidget(new QuoteBar(row));
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  placeBlocks(column, block.children, true, false, b);
  layout->addLayout(column, 1);
  return row;
}

QWidget* list(const Block& block, bool secondary, const Build& b, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("readerList");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(block.tight ? b.theme.listItemSpacing : b.theme.paragraph.bottom);
  int number = block.start;
  for (const auto& item : block.children) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QString marker = item.checked    ? QString(QChar(*item.checked ? 0x2611 : 0x2610))
                           : block.ordered ? QStringLiteral("%1.").arg(number)
                                           : QStringLiteral("\u2022");
    ++number;
    auto* mark = new QLabel(marker, box);
    mark->setObjectName("readerListMarker");
    mark->setFont(b.theme.bodyFont());
    mark->setFixedWidth(b.theme.listIndent);
    mark->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (secondary) Style::setLabelColor(mark, Style::Label::secondary);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    placeBlocks(column, item.children, secondary, block.tight, b);
    row->addLayout(column, 1);
    layout->addLayout(row);
  }
  return box;
}

// The width of runs on one line, each in its own font; a little over rather
// than under, so that a cell with room never wraps.
int naturalWidth(const ReaderInlines& runs, const QFont& font, const ReaderTheme& theme) {
  double width = 0;
  for (const auto& run : runs) {
    if (run.kind == Run::Kind::code) {
      QFont code(theme.monospaceFamily());
      code.setPointSizeF(theme.inlineCodeSize(font.pointSizeF()));
      width += QFontMetricsF(code).horizontalAdvance(qtext(run.literal));
    } else {
      QFont styled = font;
      if (run.kind == Run::Kind::strong) styled.setBold(true);
      if (run.kind == Run::Kind::emphasis) styled.setItalic(true);
      width += QFontMetricsF(styled).horizontalAdvance(qtext(run.plainText()));
    }
  }
  return static_cast<int>(std::ceil(width)) + 2;
}

QWidget* table(const Block& block, bool secondary, const Build& b, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* hold = new QHBoxLayout(holder);
  hold->setContentsMargins(0, 0, 0, 0);
  auto* grid = new TableGrid(holder);
  QFont header = b.theme.bodyFont();
  header.setWeight(QFont::DemiBold);
  const int h = b.theme.tableCellHorizontalPadding, v = b.theme.tableCellVerticalPadding;
  for (std::size_t r = 0; r < block.rows.size(); ++r)
    for (std::size_t c = 0; c < block.rows[r].size(); ++c) {
      QString html;
      appendHtml(html, block.rows[r][c], b.theme.bodySize, b);
      const QFont& font = r == 0 ? header : b.theme.bodyFont();
      auto* cell = textLabel(html, plainOf(block.rows[r][c]), block.rows[r][c], font, secondary, b, grid,
                             naturalWidth(block.rows[r][c], font, b.theme));
      cell->setObjectName("readerTableCell");
      cell->setContentsMargins(h, v, h, v);
      const auto alignment = c < block.alignments.size() ? block.alignments[c] : Block::Alignment::none;
      cell->setAlignment((alignment == Block::Alignment::center  ? Qt::AlignHCenter
                          : alignment == Block::Alignment::right ? Qt::AlignRight
                                                                 : Qt::AlignLeft) |
                         Qt::AlignVCenter);
      grid->grid()->addWidget(cell, static_cast<int>(r), static_cast<int>(c));
    }
  hold->addWidget(grid);
  hold->addStretch(1);
  return holder;
}

void placeBlocks(QVBoxLayout* layout, const std::vector<Block>& blocks, bool secondary, bool tight, const Build& b) {
  QWidget* parent = layout->parentWidget();
  std::vector<Placed> placed;
  const auto& theme = b.theme;
  for (const auto& block : blocks) {
    switch (block.kind) {
      case Block::Kind::heading: {
        QString html;
        appendHtml(html, block.inlines, theme.headings[block.level - 1].size, b);
        auto* label = textLabel(html, plainOf(block.inlines), block.inlines, theme.headingFont(block.level), secondary, b, parent);
        label->setObjectName("readerHeading");
        label->setProperty("level", block.level);
        const auto& style = theme.headings[block.level - 1];
        placed.push_back({label, style.marginTop, style.marginBottom});
        break;
      }
      case Block::Kind::paragraph:
        paragraph(placed, block, secondary, tight, b, parent);
        break;
      case Block::Kind::codeBlock:
        placed.push_back({codeBlock(block, b, parent), theme.block.top, theme.block.bottom});
        break;
      case Block::Kind::quote:
        placed.push_back({quote(block, b, parent), theme.block.top, theme.block.bottom});
        break;
      case Block::Kind::list:
        placed.push_back({list(block, secondary, b, parent), 0, tight ? 0 : theme.paragraph.bottom});
        break;
      case Block::Kind::item:
        break;
      case Block::Kind::table:
        placed.push_back({table(block, secondary, b, parent), theme.block.top, theme.block.bottom});
        break;
      case Block::Kind::thematicBreak:
        placed.push_back({new Rule(parent), theme.thematicBreak.top, theme.thematicBreak.bottom});
        break;
      case Block::Kind::html: {
        std::string literal = block.literal;
        while (!literal.empty() && literal.back() == '\n') literal.pop_back();
        auto* label = textLabel(escaped(literal).replace('\n', QLatin1String("<br>")), qtext(literal), {}, theme.bodyFont(),
                                secondary, b, parent);
        placed.push_back({label, theme.paragraph.top, tight ? 0 : theme.paragraph.bottom});
        break;
      }
    }
  }
  for (std::size_t n = 0; n < placed.size(); ++n) {
    if (n > 0) layout->addSpacing(std::max(placed[n - 1].bottom, placed[n].top));
    layout->addWidget(placed[n].widget);
  }
}

}  // namespace

// ---- MarkdownView ---------------------------------------------------------

MarkdownView::MarkdownView(std::string text, std::optional<fs::path> baseURL, bool stripsMetadata, QWidget* parent,
                           std::shared_ptr<Desktop> desktop)
    : QScrollArea(parent), desktop_(std::move(desktop)) {
  setObjectName("markdownView");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setInputs(std::move(text), std::move(baseURL), stripsMetadata);
}

void MarkdownView::setInputs(std::string text, std::optional<fs::path> baseURL, bool stripsMetadata) {
  if (started_ && text == text_ && baseURL == baseURL_ && stripsMetadata == stripsMetadata_) return;
  const bool newText = !started_ || text != text_;
  const bool newBase = started_ && baseURL != baseURL_;
  started_ = true;
  text_ = std::move(text);
  baseURL_ = std::move(baseURL);
  stripsMetadata_ = stripsMetadata;
  if (newText) {
    rendered_ = false;
    showBusy();
    startParse();
  } else if (newBase && rendered_) {
    // Links and images resolve against the new folder; the parse stays.
    build();
  }
}

void MarkdownView::startParse() {
  const std::uint64_t generation = ++*generation_;
  QPointer<MarkdownView> self(this);
  QObject* receiver = QCoreApplication::instance();
  QThreadPool::globalInstance()->start(
      [self, receiver, generation, latest = generation_, text = text_, strips = stripsMetadata_] {
        const std::string source = strips ? Library::metadata(text).content : text;
        if (latest->load() != generation) return;
        auto parsed = ReaderContentCache::shared().content(source);
        QMetaObject::invokeMethod(
            receiver,
            [self, generation, parsed = std::move(parsed)]() mutable {
              if (self) self->apply(generation, std::move(parsed));
            },
            Qt::QueuedConnection);
      });
}

void MarkdownView::apply(std::uint64_t generation, std::shared_ptr<const ParsedReaderContent> parsed) {
  if (generation != generation_->load()) return;
  parsed_ = std::move(parsed);
  build();
  rendered_ = true;
  emit rendered();
}

void MarkdownView::showBusy() {
  auto* page = new QWidget;
  page->setObjectName("readerBusyPage");
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(28, 28, 28, 28);
  auto* busy = new BusyIndicator(page);
  busy->setObjectName("readerBusy");
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedWidth(120);
  busy->setAccessibleName(tr("Loading"));
  layout->addWidget(busy, 0, Qt::AlignHCenter | Qt::AlignTop);
  setWidget(page);
}

void MarkdownView::build() {
  const auto& theme = ReaderTheme::shared();
  auto* page = new QWidget;
  page->setObjectName("readerPage");
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(32, 28, 32, 28);
  outer->setSpacing(0);
  auto* column = new QWidget(page);
  column->setObjectName("readerColumn");
  column->setMaximumWidth(kReaderColumnWidth);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const Build b{this, baseURL_, theme, ReaderTheme::link(palette()).name(QColor::HexRgb)};
  if (parsed_) placeBlocks(layout, parsed_->blocks, false, false, b);
  layout->addStretch(1);
  // The column takes all the width up to its maximum; what is left is
  // shared by the two stretches, so a wide window centres it.
  outer->addStretch(1);
  outer->addWidget(column, 10000);
  outer->addStretch(1);
  setWidget(page);
}

MarkdownView::LinkDecision MarkdownView::decideLink(const std::string& destination,
                                                    const std::optional<fs::path>& base) {
  const std::string scheme = schemeOf(destination);
  if (scheme == "https" || scheme == "http") return {LinkAction::openURL, destination, {}};
  if (auto file = localFile(destination, base)) return {LinkAction::reveal, {}, *file};
  return {};
}

namespace {

// The file a destination names as written, links not followed: relative to
// `base`, a path, or a file address; nothing for any other address.
std::optional<fs::path> writtenLocalPath(const std::string& destination, const std::optional<fs::path>& base) {
  if (!base || destination.empty()) return std::nullopt;
  const std::string scheme = schemeOf(destination);
  fs::path path;
  if (scheme == "file") {
    const QUrl url(qtext(destination));
    if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
    path = url.toLocalFile().toStdString();
  } else if (scheme.empty()) {
    // Relative to the folder, as a browser resolves it: the query and the
    // fragment are not part of the file, and escapes are decoded.
    const std::string plain = destination.substr(0, destination.find_first_of("?#"));
    if (plain.empty()) return std::nullopt;
    const std::string decoded = QUrl::fromPercentEncoding(QByteArray::fromStdString(plain)).toStdString();
    path = decoded.starts_with('/') ? fs::path(decoded) : *base / decoded;
  } else {
    return std::nullopt;
  }
  return path;
}

// Whether the path, written inside `base`, is a link to a pipe, a socket or
// a device elsewhere (/dev/urandom): never read, but named for what it is.
// Asked of the file's kind alone, which no open of it waits for.
bool writtenLinksToSpecial(const fs::path& written, const fs::path& base) {
  const std::string inside = base.lexically_normal().string();
  const std::string path = written.lexically_normal().string();
  if (!path.starts_with(inside.ends_with('/') ? inside : inside + "/")) return false;
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(written, error))) return false;
  const fs::file_status target = fs::status(written, error);
  if (error) return false;
  return fs::is_fifo(target) || fs::is_socket(target) || fs::is_character_file(target) || fs::is_block_file(target);
}

}  // namespace

std::optional<fs::path> MarkdownView::localFile(const std::string& destination, const std::optional<fs::path>& base) {
  const auto written = writtenLocalPath(destination, base);
  if (!written) return std::nullopt;
  const fs::path& path = *written;
  std::error_code error;
  const fs::path folder = fs::canonical(*base, error);
  if (error) return std::nullopt;
  const fs::path file = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  const std::string prefix = folder.string() == "/" ? "/" : folder.string() + "/";
  if (!file.string().starts_with(prefix) || file.string().size() == prefix.size()) return std::nullopt;
  return file;
}

void MarkdownView::activateLink(const QString& destination) {
  const LinkDecision decision = decideLink(destination.toStdString(), baseURL_);
  if (!desktop_) return;
  switch (decision.action) {
    case LinkAction::openURL:
      desktop_->openURL(decision.address);
      break;
    case LinkAction::reveal:
      desktop_->reveal(decision.file);
      break;
    case LinkAction::nothing:
      break;
  }
}

// ---- LocalReaderImage -----------------------------------------------------

LocalReaderImage::LocalReaderImage(std::optional<fs::path> root, std::string url, QWidget* parent)
    : QWidget(parent), url_(std::move(url)) {
  setObjectName("readerImage");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  placeholder_ = new QWidget(this);
  placeholder_->setObjectName("externalImage");
  auto* row = new QHBoxLayout(placeholder_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const QFont caption = Style::font(Style::Text::caption);
  row->addWidget(
      new SymbolView("photo", QFontMetrics(caption).height(), Style::label(Style::Label::secondary), placeholder_));
  auto* text = new QLabel(QString::fromUtf8(kExternalText), placeholder_);
  text->setObjectName("externalImageText");
  placeholderText_ = text;
  text->setFont(caption);
  Style::setLabelColor(text, Style::Label::secondary);
  row->addWidget(text);
  row->addStretch(1);
  layout->addWidget(placeholder_);

  QPointer<LocalReaderImage> self(this);
  QObject* receiver = QCoreApplication::instance();
  QThreadPool::globalInstance()->start([self, receiver, root = std::move(root), url = url_] {
    QImage image;
    const auto bytes = readLocal(url, root);
    if (bytes) image.loadFromData(*bytes);
    const bool special = !bytes && bytes.error() == Unread::special;
    QMetaObject::invokeMethod(
        receiver,
        [self, image = std::move(image), special]() mutable {
          if (self) self->setImage(std::move(image), special);
        },
        Qt::QueuedConnection);
  });
}

std::expected<QByteArray, LocalReaderImage::Unread> LocalReaderImage::readLocal(const std::string& url,
                                                                                const std::optional<fs::path>& root) {
  const auto file = MarkdownView::localFile(url, root);
  if (!file) {
    const auto written = writtenLocalPath(url, root);
    return std::unexpected(written && writtenLinksToSpecial(*written, *root) ? Unread::special : Unread::notLocal);
  }
  // Read the platform's one way: a pipe or a device in the image's place is
  // not read, nor a file that is or grows larger than the limit.
  auto bytes = zevaved_platform::read_outside_file(*file, static_cast<std::uint64_t>(kMaxBytes));
  if (!bytes)
    return std::unexpected(bytes.error().kind == zevaved_platform::OutsideReadError::Kind::Special ? Unread::special
                                                                                                  : Unread::notLocal);
  return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

void LocalReaderImage::setImage(QImage image, bool special) {
  loaded_ = true;
  if (special) placeholderText_->setText(QString::fromUtf8(kSpecialText));
  if (!image.isNull()) {
    image_ = std::move(image);
    canvas_ = new ImageCanvas(image_, this);
    canvas_->setObjectName("readerImageCanvas");
    layout()->addWidget(canvas_);
    placeholder_->hide();
  }
  emit loaded();
}

}  // namespace ruroz
