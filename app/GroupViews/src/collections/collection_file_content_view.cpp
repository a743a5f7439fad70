#include "collections/collection_file_content_view.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "collections/collection_exact_value.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr auto kPreviousPage = "Previous Page";
constexpr auto kNextPage = "Next Page";
constexpr auto kGo = "Go";
constexpr auto kPreviousSpoken = "Previous text page";
constexpr auto kNextSpoken = "Next text page";
constexpr auto kEntrySpoken = "Text page number";
constexpr auto kGoSpoken = "Go to text page";
constexpr int kEntryWidth = 64;
constexpr int kFileContentSpacing = 6;
constexpr int kTextInset = 10;

// Tab, LF and CR are the only control characters a text may hold.
bool allowedControl(unsigned char byte) { return byte == '\t' || byte == '\n' || byte == '\r'; }

bool asciiReadable(unsigned char byte) { return (byte >= 0x20 && byte != 0x7F) || allowedControl(byte); }

// Eight ASCII bytes none of which is below 0x20 or 0x7F: the common case of
// a text, checked a word at a time.
bool plainAsciiWord(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  if (word & highs) return false;
  const std::uint64_t below20 = (word - ones * 0x20) & ~word & highs;
  const std::uint64_t del = word ^ (ones * 0x7F);
  const std::uint64_t isDel = (del - ones) & ~del & highs;
  return (below20 | isDel) == 0;
}

QString decimal(std::size_t n) { return QString::number(static_cast<qulonglong>(n)); }

}  // namespace

std::vector<CollectionFileContentView::Range> CollectionFileContentView::pages(std::string_view bytes) {
  std::vector<Range> ranges;
  const std::size_t count = bytes.size();
  ranges.reserve(count / pageBytes + 1);
  for (std::size_t start = 0; start < count;) {
    std::size_t end = start + pageBytes;
    if (end >= count) {
      end = count;
    } else {
      // Back off a UTF-8 continuation byte, then keep CR with its LF. Valid
      // UTF-8 moves back at most three bytes; the guard keeps a page from
      // ever becoming empty for other input.
      while (end > start + 1 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
      if (end > start + 1 && bytes[end - 1] == '\r' && bytes[end] == '\n') --end;
    }
    ranges.emplace_back(start, end);
    start = end;
  }
  if (ranges.empty()) ranges.emplace_back(0, 0);
  return ranges;
}

bool CollectionFileContentView::showsAsText(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t count = bytes.size();
  std::size_t i = 0;
  while (i < count) {
    if (count - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      if (plainAsciiWord(word)) {
        i += 8;
        continue;
      }
    }
    if (data[i] < 0x80) {
      if (!asciiReadable(data[i])) return false;
      ++i;
      continue;
    }
    // One scalar from at most four bytes, so offsets never overflow ICU's
    // 32-bit lengths whatever the file's size.
    const auto* at = reinterpret_cast<const uint8_t*>(data + i);
    const auto length = static_cast<int32_t>(std::min<std::size_t>(count - i, 4));
    int32_t used = 0;
    UChar32 scalar = 0;
    U8_NEXT(at, used, length, scalar);
    if (scalar < 0) return false;
    const auto category = u_charType(scalar);
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return false;
    i += static_cast<std::size_t>(used);
  }
  return true;
}

std::optional<std::size_t> CollectionFileContentView::requestedPage(const QString& text, std::size_t count) {
  qsizetype i = 0;
  bool negative = false;
  if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
    negative = text[0] == u'-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulated towards the sign, so that the whole signed 64-bit range
  // parses and anything beyond it does not.
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  if (value < 1 || static_cast<std::uint64_t>(value) > count) return std::nullopt;
  return static_cast<std::size_t>(value - 1);
}

CollectionFileContentView::CollectionFileContentView(const CollectionFilePresentation& file, QWidget* parent)
    : QWidget(parent) {
  setObjectName("fileContent");
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("contentText");
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  text_->document()->setDocumentMargin(kTextInset);
  text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  applyFont();

  position_ = new WrappingLabel(QString(), "contentPosition", this);

  previous_ = new QPushButton(QString::fromUtf8(kPreviousPage), this);
  previous_->setObjectName("previousContentPage");
  previous_->setAccessibleName(QString::fromUtf8(kPreviousSpoken));
  next_ = new QPushButton(QString::fromUtf8(kNextPage), this);
  next_->setObjectName("nextContentPage");
  next_->setAccessibleName(QString::fromUtf8(kNextSpoken));
  pageEntry_ = new QLineEdit(this);
  pageEntry_->setObjectName("pageEntry");
  pageEntry_->setAccessibleName(QString::fromUtf8(kEntrySpoken));
  pageEntry_->setFixedWidth(kEntryWidth);
  go_ = new QPushButton(QString::fromUtf8(kGo), this);
  go_->setObjectName("goToPage");
  go_->setAccessibleName(QString::fromUtf8(kGoSpoken));
  connect(previous_, &QPushButton::clicked, this, &CollectionFileContentView::previousPage);
  connect(next_, &QPushButton::clicked, this, &CollectionFileContentView::nextPage);
  connect(go_, &QPushButton::clicked, this, &CollectionFileContentView::goToPage);
  connect(pageEntry_, &QLineEdit::returnPressed, this, &CollectionFileContentView::goToPage);

  auto* buttons = flushRow(nullptr, kFileContentSpacing);
  buttons->addWidget(previous_);
  buttons->addWidget(next_);
  buttons->addWidget(pageEntry_);
  buttons->addWidget(go_);
  buttons->addStretch();

  auto* note = new WrappingLabel(QString::fromUtf8(kNote), "contentNote", this);
  note->setFont(Style::font(Style::Text::caption));
  Style::setLabelColor(note, Style::Label::secondary);

  auto* column = flushColumn(this, kFileContentSpacing);
  column->addWidget(position_);
  column->addLayout(buttons);
  column->addWidget(note);
  column->addWidget(text_, 1);
  setFile(file);
}

bool CollectionFileContentView::event(QEvent* event) {
  // No text size setting of its own on this platform: the text follows the
  // application font's size.
  if (event->type() == QEvent::ApplicationFontChange) applyFont();
  return QWidget::event(event);
}

void CollectionFileContentView::applyFont() {
  QFont font = Style::monospacedFont();
  font.setPointSizeF(QApplication::font().pointSizeF());
  if (text_->font() != font) text_->setFont(font);
}

void CollectionFileContentView::setFile(const CollectionFilePresentation& file) {
  path_ = file.shownPath();
  std::string identity = file.skillID + "/" + file.revisionID + "/" + file.path + "/" + file.installName;
  if (identity_ == identity && bytes_ == file.bytes) return;
  identity_ = std::move(identity);
  bytes_ = file.bytes;
  ranges_.clear();
  if (showsAsText(*bytes_)) ranges_ = pages(*bytes_);
  page_ = 0;
  display();
}

void CollectionFileContentView::display() {
  const std::size_t count = ranges_.size();
  previous_->setEnabled(page_ > 0);
  next_->setEnabled(page_ + 1 < count);
  pageEntry_->setEnabled(count >= 2);
  go_->setEnabled(count >= 2);
  pageEntry_->setText(decimal(page_ + 1));

  if (!bytes_ || ranges_.empty()) {
    position_->setText(QString::fromUtf8(kMetadataOnly));
    text_->setPlainText(QString::fromUtf8(kMetadataOnlyText));
  } else {
    const auto [lo, hi] = ranges_[page_];
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString page = decoder.decode(QByteArrayView(bytes_->data() + lo, static_cast<qsizetype>(hi - lo)));
    text_->setPlainText(decoder.hasError() ? QString::fromUtf8(kUndecodable) : page);
    if (bytes_->empty())
      position_->setText(QString::fromUtf8(kEmptyText));
    else
      position_->setText(QStringLiteral("Text page ") + decimal(page_ + 1) + QStringLiteral(" of ") + decimal(count) +
                         QStringLiteral(" · UTF-8 bytes ") + decimal(lo + 1) + QStringLiteral("–") + decimal(hi) +
                         QStringLiteral(" of ") + decimal(bytes_->size()));
  }
  text_->setAccessibleName(QStringLiteral("Content page of ") + QString::fromStdString(path_) + QStringLiteral(", ") +
                           position_->text());
  text_->moveCursor(QTextCursor::Start);
  text_->ensureCursorVisible();
}

void CollectionFileContentView::previousPage() {
  if (page_ == 0 || page_ - 1 >= ranges_.size()) return;
  --page_;
  display();
}

void CollectionFileContentView::nextPage() {
  if (page_ + 1 >= ranges_.size()) return;
  ++page_;
  display();
}

void CollectionFileContentView::goToPage() {
  const auto requested = requestedPage(pageEntry_->text(), ranges_.size());
  if (!requested) return;
  page_ = *requested;
  display();
}

}  // namespace ruroz
