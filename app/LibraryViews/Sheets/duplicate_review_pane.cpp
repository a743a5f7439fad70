#include "Sheets/duplicate_review_pane.h"

#include <QLabel>
#include <QPainter>
#include <QStringDecoder>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "ruroz_skill_core/line_diff.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr int kNumberWidth = 32;
constexpr int kNumberGap = 8;
constexpr int kRowMargin = 2;
constexpr int kPaneMargin = 8;
// The system orange at 15 % behind a marked line.
constexpr QColor kMarkColor(255, 149, 0, 38);

std::optional<QString> decoded(std::string_view bytes) {
  // Stateless, so that a sequence cut off at the end counts as invalid too.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) return std::nullopt;
  return text;
}

bool ascii(const QString& line) {
  return std::ranges::all_of(line, [](QChar c) { return c.unicode() < 0x80; });
}

// Numbers lines so that canonically equivalent lines share a number.
class LineNumbers {
 public:
  std::vector<std::uint32_t> of(const std::vector<QString>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (const QString& line : lines) {
      const QString key = ascii(line) ? line : line.normalized(QString::NormalizationForm_C);
      const auto next = static_cast<std::uint32_t>(numbers_.size());
      out.push_back(numbers_.try_emplace(key, next).first->second);
    }
    return out;
  }

 private:
  std::unordered_map<QString, std::uint32_t> numbers_;
};

// Draws a row as the line number, right-aligned in its column, then the
// line's text at its natural width; every row as wide as the widest one, so
// that the view scrolls sideways to the end of the longest line.
class LineDelegate : public QStyledItemDelegate {
 public:
  LineDelegate(const ReviewLineModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    const QFontMetrics metrics(option.font);
    const auto& lines = model_.lines();
    const int text = lines.empty() ? 0 : metrics.horizontalAdvance(lines[model_.widestRow()]);
    return {2 * kRowMargin + kNumberWidth + kNumberGap + std::max(text, metrics.horizontalAdvance(' ')),
            2 * kRowMargin + metrics.height()};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    const QRect row = option.rect;
    if (index.data(ReviewLineModel::MarkedRole).toBool()) painter->fillRect(row, kMarkColor);
    if (option.state & QStyle::State_Selected) {
      QColor highlight = option.palette.color(QPalette::Highlight);
      highlight.setAlphaF(0.3f);
      painter->fillRect(row, highlight);
    }
    painter->setFont(option.font);
    const QRect inner = row.adjusted(kRowMargin, kRowMargin, -kRowMargin, -kRowMargin);
    painter->setPen(Style::labelColor(Style::Label::secondary, option.palette));
    painter->drawText(QRect(inner.left(), inner.top(), kNumberWidth, inner.height()), Qt::AlignRight | Qt::AlignTop,
                      QString::number(index.data(ReviewLineModel::LineNumberRole).toInt()));
    painter->setPen(option.palette.color(QPalette::Text));
    const QRect text(inner.left() + kNumberWidth + kNumberGap, inner.top(),
                     std::max(0, inner.width() - kNumberWidth - kNumberGap), inner.height());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, index.data().toString());
    painter->restore();
  }

 private:
  const ReviewLineModel& model_;
};

}  // namespace

ReviewLineModel::ReviewLineModel(QObject* parent) : QAbstractListModel(parent) {}

QString ReviewLineModel::displayText(std::optional<std::string_view> data) {
  if (!data) return QString::fromUtf8(kFileNotPresent);
  if (auto text = decoded(*data)) return std::move(*text);
  const std::size_t size = data->size();
  return QString::fromUtf8(kBinaryPrefix) + QString::number(size) + QLatin1Char(' ') +
         QString::fromUtf8(size == 1 ? kByte : kBytes);
}

std::vector<QString> ReviewLineModel::lines(const QString& text, int limit, bool* more) {
  std::vector<QString> out;
  qsizetype start = 0;
  for (;;) {
    if (static_cast<int>(out.size()) == limit) {
      // Any text left is at least one line more.
      if (more) *more = true;
      return out;
    }
    const qsizetype feed = text.indexOf(QLatin1Char('\n'), start);
    if (feed < 0) {
      out.push_back(text.sliced(start));
      if (more) *more = false;
      return out;
    }
    const qsizetype end = feed > start && text[feed - 1] == QLatin1Char('\r') ? feed - 1 : feed;
    out.push_back(text.sliced(start, end - start));
    start = feed + 1;
  }
}

void ReviewLineModel::setFile(std::optional<std::string_view> data, std::optional<std::string_view> other) {
  bool limited = false;
  auto shown = lines(displayText(data), kMaxLines, &limited);
  const std::optional<QString> otherText = other ? decoded(*other) : std::nullopt;
  const std::vector<QString> otherLines = lines(otherText.value_or(QString()), kMaxLines);
  LineNumbers numbers;
  const auto from = numbers.of(otherLines);
  const auto to = numbers.of(shown);
  auto marked = shortestEditScript(from, to).inserted;
  show(std::move(shown), limited, std::move(marked));
}

void ReviewLineModel::setFiles(ReviewLineModel& first, std::optional<std::string_view> a, ReviewLineModel& second,
                               std::optional<std::string_view> b) {
  std::optional<QString> textA = a ? decoded(*a) : std::nullopt;
  std::optional<QString> textB = b ? decoded(*b) : std::nullopt;
  if (!textA || !textB) {
    // A side without text shows something else than it compares.
    first.setFile(a, b);
    second.setFile(b, a);
    return;
  }
  // Each side shows what it compares: the script from B to A inserts A's
  // marked lines, and its removals are B's lines that A lacks, which is
  // what a shortest script from A to B inserts.
  bool limitedA = false, limitedB = false;
  auto linesA = lines(*textA, kMaxLines, &limitedA);
  auto linesB = lines(*textB, kMaxLines, &limitedB);
  textA.reset();
  textB.reset();
  LineNumbers numbers;
  const auto numbersA = numbers.of(linesA);
  const auto numbersB = numbers.of(linesB);
  EditScript script = shortestEditScript(numbersB, numbersA);
  first.show(std::move(linesA), limitedA, std::move(script.inserted));
  second.show(std::move(linesB), limitedB, std::move(script.removed));
}

void ReviewLineModel::show(std::vector<QString> lines, bool limited, std::vector<bool> marked) {
  beginResetModel();
  lines_ = std::move(lines);
  limited_ = limited;
  marked_ = std::move(marked);
  const auto widest =
      std::ranges::max_element(lines_, [](const QString& a, const QString& b) { return a.size() < b.size(); });
  widest_ = widest == lines_.end() ? 0 : static_cast<int>(widest - lines_.begin());
  endResetModel();
}

int ReviewLineModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant ReviewLineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto row = static_cast<std::size_t>(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return lines_[row].isEmpty() ? QStringLiteral(" ") : lines_[row];
    case LineNumberRole:
      return index.row() + 1;
    case MarkedRole:
      return bool(marked_[row]);
    case Qt::BackgroundRole:
      return marked_[row] ? QVariant(kMarkColor) : QVariant();
    default:
      return {};
  }
}

ReviewPane::ReviewPane(const QString& title, const char* listName, QWidget* parent) : QWidget(parent), model_(this) {
  setMinimumWidth(kMinimumWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPaneMargin, kPaneMargin, kPaneMargin, kPaneMargin);
  column->setSpacing(8);
  auto* heading = new QLabel(title, this);
  heading->setObjectName("paneTitle");
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(Style::font(Style::Text::headline));
  column->addWidget(heading);

  list_ = new RowListView(this);
  list_->setObjectName(listName);
  list_->setAccessibleName(title);
  list_->setModel(&model_);
  list_->setItemDelegate(new LineDelegate(model_, list_));
  list_->setFont(Style::monospacedFont(kLinePoints));
  list_->setSpacing(1);
  // Every row has the widest row's size: the view asks one size, not one per
  // line, and builds only the rows it draws. Selected lines are copied as the
  // file has them.
  fileLineList(list_, [this](const QModelIndex& row) { return model_.lines()[static_cast<std::size_t>(row.row())]; });
  column->addWidget(list_, 1);

  note_ = new QLabel(QString::fromUtf8(kLimitNote), this);
  note_->setObjectName("previewLimited");
  note_->setTextFormat(Qt::PlainText);
  note_->setFont(Style::font(Style::Text::caption));
  note_->setWordWrap(true);
  note_->hide();
  column->addWidget(note_);
}

void ReviewPane::setFile(std::optional<std::string_view> data, std::optional<std::string_view> other) {
  model_.setFile(data, other);
  shown();
}

void ReviewPane::setFiles(ReviewPane& first, std::optional<std::string_view> a, ReviewPane& second,
                          std::optional<std::string_view> b) {
  ReviewLineModel::setFiles(first.model_, a, second.model_, b);
  first.shown();
  second.shown();
}

void ReviewPane::shown() {
  list_->scrollToTop();
  note_->setVisible(model_.limited());
}

}  // namespace ruroz
