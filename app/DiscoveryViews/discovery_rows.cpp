#include "discovery_rows.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include "discovery_list.h"
#include "discovery_view.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/item_buttons.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

QFont headlineFont() { return Style::font(Style::Text::headline); }
QFont captionFont() { return Style::font(Style::Text::caption); }
QFont calloutFont() { return Style::font(Style::Text::callout); }

// The width the row's texts get: the list's viewport less the row's sides.
int textWidth(const QStyleOptionViewItem& option) {
  int width = option.rect.width();
  if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) width = view->viewport()->width();
  if (width <= 0) width = DiscoveryView::kListWidth;
  return std::max(0, width - 2 * DiscoveryRowDelegate::kSide);
}

}  // namespace

DiscoveryRowText discoveryRowText(const DiscoveryEntry& entry, bool pluginsOnly) {
  DiscoveryRowText text;
  if (entry.plugin) {
    const AgentPlugin& plugin = *entry.plugin;
    text.name = shownText(displayName(plugin.name));
    text.kind = qtext(DiscoveryView::kPluginWord);
    text.byline = qtext(DiscoveryView::kMarketplacePrefix) + qtext(plugin.marketplace());
    text.summary = shownText(plugin.summary);
    if (plugin.installed) text.installed = qtext(DiscoveryView::kInstalledPrefix) + qtext(plugin.scope);
  } else if (entry.skill) {
    text.name = shownText(displayName(entry.skill->name));
    text.byline = qtext(entry.skill->author);
    text.summary = shownText(entry.skill->summary);
  }
  if (text.summary.isEmpty())
    text.summary = qtext(pluginsOnly ? DiscoveryView::kOpenPlugin : DiscoveryView::kOpenSkill);
  return text;
}

// --- The list model ---------------------------------------------------------------------------

DiscoveryRows::DiscoveryRows(bool pluginsOnly, QObject* parent)
    : QAbstractListModel(parent), pluginsOnly_(pluginsOnly) {}

void DiscoveryRows::setEntries(std::vector<DiscoveryEntry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

std::optional<int> DiscoveryRows::row(const std::string& id) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].id() == id) return static_cast<int>(i);
  return std::nullopt;
}

int DiscoveryRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant DiscoveryRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const DiscoveryRowText text = this->text(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return text.name;
    case Qt::ToolTipRole:
      return plainToolTip(text.summary);
    case Qt::AccessibleTextRole: {
      QStringList parts{text.name};
      for (const QString& part : {text.kind, text.byline, text.summary, text.installed})
        if (!part.isEmpty()) parts << part;
      return parts.join(QStringLiteral(", "));
    }
    case kIdRole:
      return qtext(entry(index.row()).id());
    default:
      return {};
  }
}

// --- The delegate -----------------------------------------------------------------------------

DiscoveryRowDelegate::DiscoveryRowDelegate(const DiscoveryRows& rows, QObject* parent)
    : QStyledItemDelegate(parent), rows_(rows) {}

QStringList DiscoveryRowDelegate::summaryLines(const QString& summary, int width) {
  const QString text = summary.simplified();
  QStringList lines;
  QTextLayout layout(text, calloutFont());
  layout.beginLayout();
  for (int i = 0; i < 2; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The second line holds the rest, cut short with an ellipsis.
    if (i == 0)
      lines << text.mid(line.textStart(), line.textLength()).trimmed();
    else
      lines << QFontMetrics(calloutFont()).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
  }
  layout.endLayout();
  return lines;
}

QSize DiscoveryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const DiscoveryRowText text = rows_.text(index.row());
  const int head = QFontMetrics(headlineFont()).height();
  const int caption = QFontMetrics(captionFont()).height();
  const int callout = QFontMetrics(calloutFont()).height();
  int height = 2 * kVertical + head + kSpacing + std::max(caption, kSymbol) + kSpacing +
               static_cast<int>(summaryLines(text.summary, textWidth(option)).size()) * callout;
  if (!text.installed.isEmpty()) height += kSpacing + std::max(caption, 12);
  return {0, height};
}

void DiscoveryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  background.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

  painter->save();
  const DiscoveryEntry& entry = rows_.entry(index.row());
  const DiscoveryRowText text = rows_.text(index.row());
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& palette = option.palette;
  const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  QColor secondary = Style::labelColor(Style::Label::secondary, palette);
  if (selected) {
    secondary = primary;
    secondary.setAlphaF(0.75);
  }
  const int left = option.rect.left() + kSide;
  const int width = textWidth(option);
  int top = option.rect.top() + kVertical;
  const qreal ratio = painter->device()->devicePixelRatioF();

  auto draw = [&](const QString& value, const QFont& font, const QColor& colour, int x, int y, int w, int h) {
    painter->setFont(font);
    painter->setPen(colour);
    painter->drawText(QRect(x, y, w, h), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(value, Qt::ElideRight, w));
  };

  // Name, and the kind word at the far end.
  const QFontMetrics head(headlineFont());
  const QFontMetrics caption(captionFont());
  int nameWidth = width;
  if (!text.kind.isEmpty()) {
    const int kindWidth = caption.horizontalAdvance(text.kind);
    draw(text.kind, captionFont(), secondary, left + width - kindWidth, top, kindWidth, head.height());
    nameWidth = std::max(0, width - kindWidth - 4);
  }
  draw(text.name, headlineFont(), primary, left, top, nameWidth, head.height());
  top += head.height() + kSpacing;

  // The agent's badge or the document symbol, then the publisher.
  const int lineHeight = std::max(caption.height(), kSymbol);
  int x = left;
  QPixmap mark = entry.plugin ? AgentBadge::pixmap(entry.plugin->agent, true, primary, ratio)
                              : Symbols::pixmap("doc.text", kSymbol, palette.color(QPalette::Highlight), ratio);
  if (selected && !entry.plugin) mark = Symbols::pixmap("doc.text", kSymbol, primary, ratio);
  if (!mark.isNull()) {
    const QSize size = mark.deviceIndependentSize().toSize();
    painter->drawPixmap(QPoint(x, top + (lineHeight - size.height()) / 2), mark);
    x += size.width() + 8;
  }
  draw(text.byline, captionFont(), secondary, x, top, std::max(0, left + width - x), lineHeight);
  top += lineHeight + kSpacing;

  // The summary in at most two lines.
  const int callout = QFontMetrics(calloutFont()).height();
  for (const QString& line : summaryLines(text.summary, width)) {
    draw(line, calloutFont(), secondary, left, top, width, callout);
    top += callout;
  }

  if (!text.installed.isEmpty()) {
    top += kSpacing;
    const int height = std::max(caption.height(), 12);
    const QPixmap check = Symbols::pixmap("checkmark.circle", 12, secondary, ratio);
    int at = left;
    if (!check.isNull()) {
      painter->drawPixmap(QPoint(at, top + (height - 12) / 2), check);
      at += 12 + 4;
    }
    draw(text.installed, captionFont(), secondary, at, top, std::max(0, left + width - at), height);
  }
  // The row the keys are on, while the list has the focus: on a selected
  // row, filled in the focus colour, the ring takes the selected text's.
  if (option.state & QStyle::State_HasFocus) {
    QPalette ring = palette;
    if (selected) ring.setColor(QPalette::Highlight, palette.color(QPalette::HighlightedText));
    ItemButtons::drawFocusRing(painter, QRectF(option.rect).adjusted(1, 1, -1, -1), 6, ring);
  }
  painter->restore();
}

}  // namespace ruroz
