#include "version_pane.h"

#include <QAbstractListModel>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStringDecoder>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_map>

#include "brand.h"
#include "ruroz_skill_core/line_diff.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr int kRowInsetVertical = 2;
constexpr int kRowInsetHorizontal = 5;
constexpr int kRowSpacing = 8;
constexpr int kTitleMargin = 16;
constexpr int kColumnSpacing = 8;
constexpr double kTintOpacity = 0.1;
constexpr int kMarkedRole = Qt::UserRole + 1;

QFont lineFont() {
  QFont font = Style::monospacedFont();
  font.setPointSize(VersionPane::kFontSize);
  return font;
}

// The lines of one side; a row's text is made only when the list asks for
// it, so a long file costs nothing until it scrolls into view.
class LineModel final : public QAbstractListModel {
 public:
  LineModel(std::vector<std::string> lines, std::vector<bool> marked, QObject* parent)
      : QAbstractListModel(parent), lines_(std::move(lines)), marked_(std::move(marked)) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (role == Qt::DisplayRole) return qtext(lines_[row]);
    if (role == Qt::ToolTipRole) return plainToolTip(qtext(lines_[row]));
    if (role == kMarkedRole) return bool(marked_[row]);
    return {};
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  std::vector<bool> marked_;
};

// One row: the number right-aligned in its column, then the text, unwrapped,
// over the tint of a line the other side does not have.
class LineDelegate final : public QStyledItemDelegate {
 public:
  LineDelegate(QColor tint, int textWidth, QObject* parent)
      : QStyledItemDelegate(parent), tint_(tint), textWidth_(textWidth) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    QRect row = option.rect;
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
      row.setRight(std::max(row.right(), view->viewport()->width() - 1));
    if (index.data(kMarkedRole).toBool()) painter->fillRect(row, tint_);
    if (option.state & QStyle::State_Selected) {
      QColor highlight = option.palette.color(QPalette::Highlight);
      highlight.setAlphaF(0.25f);
      painter->fillRect(row, highlight);
    }
    painter->setFont(lineFont());
    const QRect inner = row.adjusted(kRowInsetHorizontal, kRowInsetVertical, -kRowInsetHorizontal, -kRowInsetVertical);
    const QRect number(inner.left(), inner.top(), VersionPane::kNumberWidth, inner.height());
    painter->setPen(Style::labelColor(Style::Label::secondary, option.palette));
    painter->drawText(number, Qt::AlignRight | Qt::AlignTop, QString::number(index.row() + 1));
    QRect text = inner;
    text.setLeft(number.right() + 1 + kRowSpacing);
    painter->setPen(option.palette.color(QPalette::Text));
    const QString line = index.data(Qt::DisplayRole).toString();
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextExpandTabs,
                      line.isEmpty() ? QStringLiteral(" ") : line);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    const QFontMetrics metrics(lineFont());
    return {2 * kRowInsetHorizontal + VersionPane::kNumberWidth + kRowSpacing + textWidth_,
            metrics.height() + 2 * kRowInsetVertical};
  }

 private:
  QColor tint_;
  int textWidth_;
};

}  // namespace

VersionPane::VersionPane(const QString& title, const std::optional<std::string>& bytes,
                         const std::optional<std::string>& other, QWidget* parent)
    : QWidget(parent), list_(new RowListView(this)) {
  auto* column = flushColumn(this, kColumnSpacing);
  auto* heading = plainLabel(title, "title", Style::Text::headline, this);
  heading->setContentsMargins(kTitleMargin, 0, kTitleMargin, 0);
  column->addWidget(heading);

  const std::optional<QString> otherText = other ? utf8(*other) : std::nullopt;
  std::vector<std::string> paneLines = lines(shownText(bytes));
  std::vector<bool> marked = inserted(paneLines, lines(otherText ? otherText->toStdString() : std::string()));

  // Every row shares one size: wide enough for the widest line.
  const QFontMetrics metrics(lineFont());
  int textWidth = metrics.horizontalAdvance(QLatin1Char(' '));
  for (const auto& line : paneLines) textWidth = std::max(textWidth, metrics.horizontalAdvance(qtext(line)));

  QColor tint = title == QLatin1String(kYourCopy) ? QColor(Qt::red) : Brand::good(palette());
  tint.setAlphaF(static_cast<float>(kTintOpacity));

  list_->setObjectName("lines");
  list_->setAccessibleName(title);
  list_->setModel(new LineModel(std::move(paneLines), std::move(marked), list_));
  list_->setItemDelegate(new LineDelegate(tint, textWidth, list_));
  list_->setSpacing(0);
  fileLineList(list_, [](const QModelIndex& row) { return row.data().toString(); });
  column->addWidget(list_, 1);
}

std::optional<QString> VersionPane::utf8(std::string_view bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) return std::nullopt;
  return text;
}

std::string VersionPane::shownText(const std::optional<std::string>& bytes) {
  if (!bytes) return kMissing;
  if (const auto text = utf8(*bytes)) return text->toStdString();
  const std::size_t size = bytes->size();
  return kBinaryPrefix + std::to_string(size) + " " + (size == 1 ? kByte : kBytes);
}

std::vector<std::string> VersionPane::lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() < static_cast<std::size_t>(kMaximumLines)) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<bool> VersionPane::inserted(const std::vector<std::string>& pane, const std::vector<std::string>& other) {
  // Equal lines share a number, so the difference compares numbers.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  const auto number = [&](const std::vector<std::string>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (const auto& line : lines)
      out.push_back(numbers.try_emplace(line, static_cast<std::uint32_t>(numbers.size())).first->second);
    return out;
  };
  const auto from = number(other);
  const auto to = number(pane);
  return shortestEditScript(from, to).inserted;
}

}  // namespace ruroz
