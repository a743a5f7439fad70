#include "Detail/markdown_editor.h"

#include <QPainter>
#include <QStringEncoder>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <array>

#include "Detail/line_ends.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

using Role = MarkdownEditor::Role;

struct StyleEntry {
  QRegularExpression pattern;
  Role role;
  bool semibold;
};

// The constructs skill documents use, in the order they are laid on: a later
// entry's colour wins where matches overlap, while a semibold weight set by
// an earlier one stays. Compiled once: every keystroke runs all seven over
// the whole text.
const std::array<StyleEntry, 7>& styleTable() {
  static const std::array<StyleEntry, 7> table = [] {
    std::array<StyleEntry, 7> t{{
        // Headings.
        {QRegularExpression(QStringLiteral(R"((?m)^#{1,6}\s+.*$)")), Role::primary, true},
        // Front-matter fence lines and key prefixes.
        {QRegularExpression(QStringLiteral(R"((?m)^(?:---\s*$|[A-Za-z][A-Za-z0-9_-]*:))")), Role::purple, false},
        // Bold text.
        {QRegularExpression(QStringLiteral(R"(\*\*[^\n*]+\*\*)")), Role::primary, true},
        // Links.
        {QRegularExpression(QStringLiteral(R"(\[[^\]\n]+\]\([^\)\n]+\))")), Role::link, false},
        // List items and quotes, the whole line.
        {QRegularExpression(QStringLiteral(R"((?m)^\s*(?:[-*+]\s|\d+\.\s|>\s).*)")), Role::secondary, false},
        // Inline code.
        {QRegularExpression(QStringLiteral(R"(`[^`\n]+`)")), Role::brown, false},
        // Fenced code blocks.
        {QRegularExpression(QStringLiteral(R"((?ms)^```[^\n]*\n.*?^```[^\n]*$)")), Role::secondary, false},
    }};
    for (auto& entry : t) entry.pattern.optimize();
    return t;
  }();
  return table;
}

// One byte per character while the table is laid on: the role in the low
// bits, the semibold weight in the high one.
constexpr unsigned char kSemibold = 0x80;
constexpr unsigned char kRoleBits = 0x7f;

QColor byAppearance(const QPalette& palette, QColor light, QColor dark) {
  return Style::isDark(palette) ? dark : light;
}

QColor roleColor(Role role, const QPalette& palette) {
  switch (role) {
    case Role::text:
      return palette.color(QPalette::Text);
    case Role::primary:
      return Style::labelColor(Style::Label::primary, palette);
    case Role::purple:
      return byAppearance(palette, QColor(175, 82, 222), QColor(191, 90, 242));
    case Role::link:
      return palette.color(QPalette::Link);
    case Role::secondary:
      return Style::labelColor(Style::Label::secondary, palette);
    case Role::brown:
      return byAppearance(palette, QColor(162, 132, 94), QColor(172, 142, 104));
  }
  return palette.color(QPalette::Text);
}

QFont monospaced(double pointSize) {
  QFont font = Style::monospacedFont();
  font.setPointSizeF(pointSize);
  font.setWeight(QFont::Normal);
  return font;
}

}  // namespace

class MarkdownEditor::Gutter : public QWidget {
 public:
  explicit Gutter(MarkdownEditor& editor) : QWidget(&editor), editor_(editor) {
    setObjectName("lineNumbers");
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QSize sizeHint() const override { return {kGutterWidth, 0}; }

 protected:
  void paintEvent(QPaintEvent*) override { editor_.paintGutter(*this); }

 private:
  MarkdownEditor& editor_;
};

MarkdownEditor::MarkdownEditor(std::string text, double fontSize, Write write, QWidget* parent)
    : QPlainTextEdit(parent), write_(std::move(write)), fontSize_(fontSize) {
  setObjectName("markdownEditor");
  setAccessibleName(kAccessibleName);
  ctrlTabLeaves(this);
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The insets belong to the text: the document margin gives 16 on every
  // side, the viewport margins the rest of the 20 above and below and the
  // gutter's column, which they keep outside the text.
  document()->setDocumentMargin(kHorizontalInset);
  setViewportMargins(kGutterWidth, kVerticalInset - kHorizontalInset, 0, kVerticalInset - kHorizontalInset);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  gutter_ = new Gutter(*this);

  useFontSize(fontSize);
  const QString initial = qtext(text);
  crlf_ = endsLinesWithCrlf(initial);
  connect(document(), &QTextDocument::contentsChange, this, &MarkdownEditor::followChange);
  applying_ = true;
  setPlainText(initial);
  applying_ = false;
  connect(this, &QPlainTextEdit::textChanged, this, &MarkdownEditor::textEdited);
  connect(this, &QPlainTextEdit::updateRequest, gutter_, [this] { gutter_->update(); });
  recolour();
}

MarkdownEditor::~MarkdownEditor() = default;

QWidget* MarkdownEditor::gutter() const { return gutter_; }

void MarkdownEditor::followChange(int position, int removed, int added) {
  // The document's own text keeps every character as typed (no-break spaces,
  // line separators); only the breaks between blocks are stored as paragraph
  // separators. Only the changed stretch is read again: a keystroke in a long
  // document then costs no copy of the whole text.
  const int length = document()->characterCount() - 1;  // without the final block's break
  const int before = static_cast<int>(text_.size());
  position = std::clamp(position, 0, before);
  removed = std::clamp(removed, 0, before - position);
  added = std::clamp(added, 0, std::max(0, length - position));
  QTextCursor changed(document());
  changed.setPosition(position);
  changed.setPosition(position + added, QTextCursor::KeepAnchor);
  QString piece = changed.selectedText();
  piece.replace(QChar::ParagraphSeparator, u'\n');
  text_.replace(position, removed, piece);
  if (text_.size() != length) {
    // A change reported past the text's end: read it whole.
    text_ = document()->toRawText();
    text_.replace(QChar::ParagraphSeparator, u'\n');
  }
}

QString MarkdownEditor::wholeText() const {
  if (!crlf_) return text_;
  return QString(text_).replace(u'\n', QStringLiteral("\r\n"));
}

std::string MarkdownEditor::text() const { return utf8(wholeText()); }

std::string MarkdownEditor::utf8(const QString& text) {
  // Sized exactly before it is filled: the binding's copy of a long text is
  // then one allocation, written once.
  size_t size = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < 0x80)
      size += 1;
    else if (c < 0x800)
      size += 2;
    else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
      size += 4;
      ++i;
    } else {
      size += 3;  // a lone surrogate becomes the replacement character
    }
  }
  std::string out;
  out.resize_and_overwrite(size, [&](char* buffer, size_t) {
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    return static_cast<size_t>(encoder.appendToBuffer(buffer, text) - buffer);
  });
  return out;
}

void MarkdownEditor::textEdited() {
  if (!applying_ && write_) write_(text());
  recolour();
  gutter_->update();
}

void MarkdownEditor::apply(const std::string& text, double fontSize) {
  const bool resized = fontSize != fontSize_;
  fontSize_ = fontSize;
  if (resized) useFontSize(fontSize);

  const QString incoming = qtext(text);
  const QString current = wholeText();
  const bool same = current == incoming || current.normalized(QString::NormalizationForm_C) ==
                                               incoming.normalized(QString::NormalizationForm_C);
  if (!same) {
    crlf_ = endsLinesWithCrlf(incoming);
    applying_ = true;
    setPlainText(incoming);  // re-colours through textChanged
    applying_ = false;
    document()->clearUndoRedoStacks();
  } else if (resized) {
    recolour();
  }
  gutter_->update();
}

void MarkdownEditor::useFontSize(double fontSize) { setFont(monospaced(fontSize)); }

std::vector<MarkdownEditor::Span> MarkdownEditor::styleSpans(const QString& text) {
  const auto length = static_cast<size_t>(text.size());
  // Kept between passes: a keystroke in a long document would otherwise ask
  // the allocator for fresh pages of the text's size each time.
  thread_local std::vector<unsigned char> look;
  look.assign(length, 0);
  for (const auto& entry : styleTable()) {
    if (!entry.pattern.isValid()) continue;
    const auto role = static_cast<unsigned char>(entry.role);
    for (auto it = entry.pattern.globalMatch(text); it.hasNext();) {
      const auto match = it.next();
      const auto from = look.begin() + match.capturedStart();
      const auto to = look.begin() + match.capturedEnd();
      if (entry.semibold)
        std::fill(from, to, static_cast<unsigned char>(role | kSemibold));
      else
        for (auto c = from; c != to; ++c) *c = static_cast<unsigned char>((*c & kSemibold) | role);
    }
  }
  std::vector<Span> spans;
  const auto begin = look.cbegin(), end = look.cend();
  for (auto run = std::find_if(begin, end, [](unsigned char l) { return l != 0; }); run != end;) {
    const unsigned char l = *run;
    const auto next = std::find_if(run, end, [l](unsigned char c) { return c != l; });
    spans.push_back({static_cast<int>(run - begin), static_cast<int>(next - run), static_cast<Role>(l & kRoleBits),
                     (l & kSemibold) != 0});
    run = next == end || *next != 0 ? next : std::find_if(next, end, [](unsigned char c) { return c != 0; });
  }
  return spans;
}

void MarkdownEditor::recolour() {
  QTextDocument* doc = document();
  const std::vector<Span> spans = styleSpans(text_);

  // The formats of every look, made once per pass from the present palette.
  constexpr int kRoles = 6;
  std::array<QTextCharFormat, kRoles * 2> looks;
  for (int role = 0; role < kRoles; ++role)
    for (int bold = 0; bold < 2; ++bold) {
      QTextCharFormat& format = looks[static_cast<size_t>(role * 2 + bold)];
      if (role != 0) format.setForeground(roleColor(static_cast<Role>(role), palette()));
      if (bold) format.setFontWeight(QFont::DemiBold);
    }

  // Each block gets the part of the spans that lies on it; only blocks whose
  // formats changed are laid out again, so a keystroke re-lays one block.
  QList<QTextLayout::FormatRange> ranges;
  int dirtyFrom = -1, dirtyTo = -1;
  size_t first = 0;
  // Positions are summed along the way: asking each block for its own walks
  // the document's tree every time.
  int next = 0;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    const int start = next;
    next = start + block.length();
    const int end = next - 1;  // without the block's break
    while (first < spans.size() && spans[first].start + spans[first].length <= start) ++first;
    ranges.clear();
    for (size_t k = first; k < spans.size() && spans[k].start < end; ++k) {
      const int from = std::max(spans[k].start, start);
      const int to = std::min(spans[k].start + spans[k].length, end);
      if (from < to)
        ranges.append({from - start, to - from,
                       looks[static_cast<size_t>(static_cast<int>(spans[k].role) * 2 + (spans[k].semibold ? 1 : 0))]});
    }
    QTextLayout* layout = block.layout();
    if (layout->formats() == ranges) continue;
    layout->setFormats(ranges);
    if (dirtyFrom < 0) dirtyFrom = start;
    dirtyTo = next;
  }
  if (dirtyFrom >= 0) doc->markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
  viewport()->update();
}

std::vector<std::pair<int, int>> MarkdownEditor::gutterLines() const {
  // The gutter shares the viewport's vertical extent, so a block's place in
  // the viewport is its place in the gutter. One number per block: a wrapped
  // line is numbered at its first visual line, and the empty block after a
  // final line feed gets its own.
  std::vector<std::pair<int, int>> lines;
  const QPointF offset = contentOffset();
  const int bottom = viewport()->height();
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    const QRectF bounds = blockBoundingGeometry(block).translated(offset);
    if (bounds.top() > bottom) break;
    if (!block.isVisible() || bounds.bottom() < 0) continue;
    qreal top = bounds.top();
    if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0)
      top += layout->position().y() + layout->lineAt(0).y();
    lines.emplace_back(block.blockNumber() + 1, qRound(top) + 2);
  }
  return lines;
}

void MarkdownEditor::paintGutter(QWidget& gutter) {
  QPainter painter(&gutter);
  painter.fillRect(gutter.rect(), palette().color(QPalette::Base));
  const QFont digits = monospaced(10);
  painter.setFont(digits);
  painter.setPen(Style::labelColor(Style::Label::tertiary, palette()));
  const int height = QFontMetrics(digits).height();
  for (const auto& [number, top] : gutterLines())
    painter.drawText(QRect(0, top, kGutterWidth - 10, height), Qt::AlignRight | Qt::AlignTop,
                     QString::number(number));
}

void MarkdownEditor::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect text = viewport()->geometry();
  gutter_->setGeometry(contentsRect().left(), text.top(), kGutterWidth, text.height());
}

void MarkdownEditor::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  // The colours are resolved from the palette when laid on: a new appearance
  // lays them on again.
  if (event->type() == QEvent::PaletteChange && gutter_) {
    recolour();
    gutter_->update();
  }
}

}  // namespace ruroz
