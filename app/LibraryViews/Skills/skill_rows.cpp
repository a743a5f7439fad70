// How the grouped list's rows look: a skill's three lines, a group's header
// and footer, and the indented rows of its copies.
#include <QAbstractItemView>
#include <QApplication>
#include <QHash>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTextLayout>
#include <QToolTip>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

#include "Skills/row_symbols.h"
#include "Skills/skill_list.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

using Kind = SkillListModel::Kind;

// The inset list: a selected row's fill stands 8 in from the sides, its
// content 10 further.
constexpr int kInset = 8;
constexpr int kPadding = 10;
constexpr int kMarkSide = 15;
constexpr int kCircleSide = 13;

QFont sized(Style::Text style, qreal points, QFont::Weight weight = QFont::Normal) {
  QFont font = Style::font(style, weight);
  font.setPointSizeF(points);
  return font;
}

}  // namespace

// The rows' fonts with their metrics, made from the application's font.
struct SkillRowFonts {
  struct Face {
    explicit Face(const QFont& f) : font(f), metrics(f) {}
    QFont font;
    QFontMetrics metrics;
    int height() const { return metrics.height(); }
  };

  explicit SkillRowFonts(const QFont& application)
      : base(application),
        name(Style::font(Style::Text::headline)),
        summary(Style::font(Style::Text::callout)),
        caption(Style::font(Style::Text::caption)),
        copyTitle(Style::font(Style::Text::callout, QFont::Medium)),
        count(Style::font(Style::Text::caption, QFont::Medium)),
        labels(sized(Style::Text::callout, 11)),
        link(sized(Style::Text::callout, 11)),
        summaryAdvances_(advancesOf(summary.font)) {}

  QFont base;  // the application's font these derive from
  Face name, summary, caption, copyTitle, count, labels, link;
  // A skill row's height with one line of summary and with two, once known.
  mutable std::array<int, 2> skillHeights{-1, -1};

  // The width of a summary on one line, its line breaks as spaces. Every
  // row is measured whenever the rows change (a search letter, a batch of
  // texts, a listing), and shaping a text is the dearest part of that: each
  // summary is shaped once for these fonts.
  int summaryAdvance(const QString& text) const {
    if (const auto known = knownAdvance(text)) return *known;
    // Summaries of skills gone stay until the table is larger than any
    // library shown: then it starts again.
    constexpr qsizetype kMostKept = 200000;
    if (summaryAdvances_.size() >= kMostKept) summaryAdvances_.clear();
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const int advance = summary.metrics.horizontalAdvance(line);
    summaryAdvances_.insert(text, advance);
    return advance;
  }
  // The width of a summary measured before; none when it was not.
  std::optional<int> knownAdvance(const QString& text) const {
    if (const auto known = summaryAdvances_.constFind(text); known != summaryAdvances_.cend()) return *known;
    return std::nullopt;
  }

 private:
  // The widths measured in a font, shared by every list the window makes
  // (the list is made again when a search that found nothing is cleared).
  static QHash<QString, int>& advancesOf(const QFont& font) {
    static QHash<QString, QHash<QString, int>> byFont;
    return byFont[font.key()];
  }

  QHash<QString, int>& summaryAdvances_;
};

// --- Marks ----------------------------------------------------------------------------------------

QPixmap symbolPixmap(std::string_view symbol, int side, const QColor& colour, qreal ratio) {
  const QString key = QStringLiteral("skillrow:%1:%2:%3:%4")
                          .arg(QString::fromUtf8(symbol.data(), qsizetype(symbol.size())))
                          .arg(side)
                          .arg(colour.rgba())
                          .arg(ratio);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  pixmap = Symbols::pixmap(symbol, side, colour, ratio);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

void drawCentred(QPainter* painter, const QRect& frame, const QPixmap& pixmap) {
  if (pixmap.isNull()) return;
  const QSizeF size = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
  painter->drawPixmap(QPointF(frame.x() + (frame.width() - size.width()) / 2,
                              frame.y() + (frame.height() - size.height()) / 2),
                      pixmap);
}

namespace {

// The text of `text` in at most `maxLines` lines of `width`; the last one
// shown ends in an ellipsis when text is left over.
QStringList wrapped(QString text, const SkillRowFonts::Face& face, int width, int maxLines) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  QStringList lines;
  if (text.isEmpty() || width <= 0) return lines;
  QTextLayout layout(text, face.font);
  QTextOption wrapping;
  wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(wrapping);
  layout.beginLayout();
  while (lines.size() < maxLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (lines.size() == maxLines - 1) {
      lines << face.metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return lines;
}

int noteHeight(const SkillRowFonts& f, const QString& note, int width) {
  return f.caption.metrics.boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, note).height();
}

// The width rows are laid out in: the view's, whose rows span it.
int rowWidth(const QStyleOptionViewItem& option) {
  if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) return view->viewport()->width();
  return option.rect.width() > 0 ? option.rect.width() : 320;
}

// --- Geometry -------------------------------------------------------------------------------------

struct Marks {
  std::vector<std::pair<QString, QRect>> badges;  // agent, frame
  QRect unavailable;                              // empty: no circle
  int left = 0;                                   // the leftmost mark's edge
};

// The marks of a skill or copy row at the trailing edge of `line`.
Marks placeMarks(const QModelIndex& index, const QRect& line, int spacing) {
  Marks marks;
  int right = line.right() + 1;
  const QStringList agents = index.data(SkillListModel::agentsRole).toStringList();
  for (qsizetype i = agents.size() - 1; i >= 0; --i) {
    const QRect frame(right - kMarkSide, line.center().y() - kMarkSide / 2, kMarkSide, kMarkSide);
    marks.badges.insert(marks.badges.begin(), {agents[i], frame});
    right = frame.left() - spacing;
  }
  if (!index.data(SkillListModel::unavailableRole).toString().isEmpty()) {
    marks.unavailable = QRect(right - kCircleSide, line.center().y() - kCircleSide / 2, kCircleSide, kCircleSide);
    right = marks.unavailable.left() - spacing;
  }
  marks.left = right + spacing;
  return marks;
}

struct SkillLayout {
  QRect name, summary, detail, ownership;
  Marks marks;
};

// At most two lines: a summary wider than the row takes both. Measuring
// beats laying out the text, since every row is measured on each listing.
int summaryLines(const SkillRowFonts& f, const QString& text, int width) {
  return f.summaryAdvance(text) > width ? 2 : 1;
}

SkillLayout skillLayout(const SkillRowFonts& f, const QRect& row, const QModelIndex& index) {
  SkillLayout l;
  const QRect content = row.adjusted(kInset + kPadding, 8, -(kInset + kPadding), -8);
  const QFontMetrics& summary = f.summary.metrics;
  const int lines = summaryLines(f, index.data(SkillListModel::summaryRole).toString(), content.width());
  l.name = QRect(content.left(), content.top(), content.width(), f.name.height());
  l.summary = QRect(content.left(), l.name.bottom() + 1 + 5, content.width(), lines * summary.lineSpacing());
  l.detail = QRect(content.left(), l.summary.bottom() + 1 + 5, content.width(),
                   std::max(kMarkSide, f.caption.height()));
  l.marks = placeMarks(index, l.detail, 6);
  // The space of at least 4 before the marks, then the line's spacing of 6.
  const int ownershipRight = l.marks.badges.empty() && l.marks.unavailable.isEmpty() ? l.detail.right()
                                                                                     : l.marks.left - 4 - 6;
  l.ownership = QRect(l.detail.left(), l.detail.top(), std::max(0, ownershipRight - l.detail.left() + 1),
                      l.detail.height());
  return l;
}

// The height skillLayout gives the row, without placing its marks: every row
// of the list is measured whenever the rows change.
// `lines`: how many lines its summary takes.
int skillHeight(const SkillRowFonts& f, int lines) {
  // Asked for every row on each layout; the fonts' metrics do not change.
  int& known = f.skillHeights[lines == 1 ? 0 : 1];
  if (known < 0)
    known = 8 + f.name.height() + 5 + lines * f.summary.metrics.lineSpacing() + 5 +
            std::max(kMarkSide, f.caption.height()) + 8;
  return known;
}

struct CopyLayout {
  QRect rule, title, subtitle;
  Marks marks;
};

int copyContentHeight(const SkillRowFonts& f) { return f.copyTitle.height() + 4 + f.caption.height(); }
int copyHeight(const SkillRowFonts& f) { return std::max(42, 7 + copyContentHeight(f) + 7); }

CopyLayout copyLayout(const SkillRowFonts& f, const QRect& row, const QModelIndex& index) {
  CopyLayout l;
  const QRect content = row.adjusted(kInset + kPadding, 0, -(kInset + kPadding), 0);
  l.rule = QRect(content.left() + 13, row.top(), 2, row.height());
  l.marks = placeMarks(index, content, 10);
  const int textLeft = l.rule.right() + 1 + 15;
  const int textRight =
      (l.marks.badges.empty() && l.marks.unavailable.isEmpty() ? content.right() : l.marks.left - 4 - 10);
  const int top = row.top() + (row.height() - copyContentHeight(f)) / 2;
  const int width = std::max(0, textRight - textLeft + 1);
  l.title = QRect(textLeft, top, width, f.copyTitle.height());
  l.subtitle = QRect(textLeft, l.title.bottom() + 1 + 4, width, f.caption.height());
  return l;
}

struct HeaderLayout {
  QRect symbol, name, capsule, labels, chevron;
};

QSize capsuleSize(const SkillRowFonts& f, const QString& text) {
  return {f.count.metrics.horizontalAdvance(text) + 12, f.count.height() + 4};
}

// The capsule's height does not depend on its text, so measuring a header
// shapes no text.
int headerLineHeight(const SkillRowFonts& f) { return std::max(f.name.height(), f.count.height() + 4); }
int headerContentHeight(const SkillRowFonts& f) { return std::max(32, headerLineHeight(f) + 5 + f.labels.height()); }
int headerHeight(const SkillRowFonts& f) { return 11 + headerContentHeight(f) + 11; }

QString countText(const QModelIndex& index) {
  return QString::number(index.data(SkillListModel::copyCountRole).toInt()) + QStringLiteral(" copies");
}

HeaderLayout headerLayout(const SkillRowFonts& f, const QRect& row, const QModelIndex& index) {
  HeaderLayout l;
  const QString count = countText(index);
  const QRect content = row.adjusted(kInset + kPadding, 11, -(kInset + kPadding), -11);
  l.symbol = QRect(content.left(), content.center().y() - 16, 28, 32);
  l.chevron = QRect(content.right() - 10 + 1, content.center().y() - 5, 10, 10);
  const int textLeft = l.symbol.right() + 1 + 10;
  const int textRight = l.chevron.left() - 10 - 1;
  const int block = headerLineHeight(f) + 5 + f.labels.height();
  const int top = content.top() + (content.height() - block) / 2;
  const QSize capsule = capsuleSize(f, count);
  // Rounded up, so that a name that fits is never elided for a fraction.
  const int nameAdvance = int(std::ceil(
      QFontMetricsF(f.name.font).horizontalAdvance(index.data(SkillListModel::nameRole).toString())));
  const int nameWidth = std::min(nameAdvance + 1, std::max(0, textRight - textLeft + 1 - 7 - capsule.width()));
  const int line = headerLineHeight(f);
  l.name = QRect(textLeft, top, nameWidth, line);
  l.capsule = QRect(l.name.right() + 1 + 7, top + (line - capsule.height()) / 2, capsule.width(), capsule.height());
  l.labels = QRect(textLeft, top + line + 5, std::max(0, textRight - textLeft + 1), f.labels.height());
  return l;
}

struct FooterLayout {
  QRect icon, note, link;
};

FooterLayout footerLayout(const SkillRowFonts& f, const QRect& row, const QModelIndex& index) {
  FooterLayout l;
  const QRect content = row.adjusted(kInset + kPadding + 43, 4, -(kInset + kPadding), -12);
  int top = content.top();
  const QString note = index.data(SkillListModel::overlapRole).toString();
  if (!note.isEmpty()) {
    const int iconSide = 11;
    const int textLeft = content.left() + iconSide + 5;
    const int width = std::max(1, content.right() - textLeft + 1);
    const int height = noteHeight(f, note, width);
    l.icon = QRect(content.left(), top + (f.caption.height() - iconSide) / 2, iconSide, iconSide);
    l.note = QRect(textLeft, top, width, height);
    top = l.note.bottom() + 1 + 8;
  }
  const QFontMetrics& link = f.link.metrics;
  l.link = QRect(content.left(), top, link.horizontalAdvance(index.data(Qt::DisplayRole).toString()), link.height());
  return l;
}

int footerHeight(const SkillRowFonts& f, int width, const QModelIndex& index) {
  const FooterLayout l = footerLayout(f, QRect(0, 0, width, 1000), index);
  return l.link.bottom() + 1 + 12;
}

// --- Painting -------------------------------------------------------------------------------------

struct Ink {
  QColor primary, secondary, tertiary, quaternary;
};

Ink inkFor(const QStyleOptionViewItem& option) {
  const bool selected = option.state & QStyle::State_Selected;
  if (!selected)
    return {Style::labelColor(Style::Label::primary, option.palette),
            Style::labelColor(Style::Label::secondary, option.palette),
            Style::labelColor(Style::Label::tertiary, option.palette),
            Style::labelColor(Style::Label::quaternary, option.palette)};
  // On the selection's fill the label colours come from its text colour.
  const QColor on = option.palette.color(QPalette::HighlightedText);
  const auto faded = [&](float opacity) {
    QColor c = on;
    c.setAlphaF(opacity);
    return c;
  };
  return {on, faded(0.8f), faded(0.6f), faded(0.4f)};
}

void drawText(QPainter* painter, const QRect& rect, const SkillRowFonts::Face& face, const QColor& colour,
              const QString& text, Qt::TextElideMode elide) {
  painter->setFont(face.font);
  painter->setPen(colour);
  painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, face.metrics.elidedText(text, elide, rect.width()));
}

void drawMarks(QPainter* painter, const Marks& marks, const Ink& ink, qreal ratio) {
  for (const auto& [agent, frame] : marks.badges)
    if (const auto tool = agentToolFrom(agent.toStdString()))
      drawCentred(painter, frame, AgentBadge::pixmap(*tool, false, ink.primary, ratio));
  if (!marks.unavailable.isEmpty())
    drawCentred(painter, marks.unavailable, symbolPixmap("circle.dashed", kCircleSide, ink.tertiary, ratio));
}

void drawSeparator(QPainter* painter, const QRect& row, const QColor& colour) {
  painter->fillRect(QRect(row.left() + kInset + kPadding, row.bottom(), row.width() - 2 * (kInset + kPadding), 1),
                    colour);
}

}  // namespace

SkillRowDelegate::SkillRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  measureLater_.setSingleShot(true);
  measureLater_.setInterval(0);
  connect(&measureLater_, &QTimer::timeout, this, &SkillRowDelegate::measureWaiting);
}

SkillRowDelegate::~SkillRowDelegate() = default;

const SkillRowFonts& SkillRowDelegate::fonts() const {
  // Every row is measured on each listing, and a font's first metrics
  // resolve its font engine: the fonts are made again only when the
  // application's font changes.
  if (const QFont application = QApplication::font(); !fonts_ || fonts_->base != application) {
    fonts_ = std::make_unique<SkillRowFonts>(application);
    std::ranges::fill(advanceAt_, kUnmeasured);
  }
  return *fonts_;
}

void SkillRowDelegate::measureWaiting() {
  const SkillRowFonts& f = fonts();
  qsizetype measured = 0;
  // The rows' skills that wait, in their order: each width is kept where
  // the next layout finds it, reading no text.
  if (const auto skills = advancesFor_.lock(); skills && skills->size() == advanceAt_.size()) {
    for (; waitingFrom_ < advanceAt_.size() && measured < kMeasuredPerTurn; ++waitingFrom_) {
      if (advanceAt_[waitingFrom_] != kWaiting) continue;
      const QString summary = shownText((*skills)[waitingFrom_].summary);
      if (const auto known = f.knownAdvance(summary)) {
        advanceAt_[waitingFrom_] = *known;
        continue;
      }
      advanceAt_[waitingFrom_] = f.summaryAdvance(summary);
      ++measured;
    }
  } else {
    waitingFrom_ = advanceAt_.size();
  }
  for (auto next = waiting_.begin(); next != waiting_.end() && measured < kMeasuredPerTurn;) {
    if (!f.knownAdvance(*next)) {
      f.summaryAdvance(*next);
      ++measured;
    }
    next = waiting_.erase(next);
  }
  if (!waiting_.isEmpty() || waitingFrom_ < advanceAt_.size()) {
    measureLater_.start();
    return;
  }
  // Every row's height is known: the view lays its rows out again.
  std::ranges::replace(advanceAt_, kWaiting, kUnmeasured);
  emit sizeHintChanged(QModelIndex());
}

std::vector<SkillRowDelegate::HitArea> SkillRowDelegate::hitAreas(const QStyleOptionViewItem& option,
                                                                  const QModelIndex& index) const {
  std::vector<HitArea> areas;
  const auto markAreas = [&](const Marks& marks) {
    const QStringList tips = index.data(SkillListModel::badgeTipsRole).toStringList();
    for (std::size_t i = 0; i < marks.badges.size(); ++i)
      areas.push_back({Area::badge, marks.badges[i].second, i < std::size_t(tips.size()) ? tips[qsizetype(i)] : ""});
    if (!marks.unavailable.isEmpty())
      areas.push_back({Area::unavailable, marks.unavailable, index.data(SkillListModel::unavailableRole).toString()});
  };
  switch (Kind(index.data(SkillListModel::kindRole).toInt())) {
    case Kind::skill: markAreas(skillLayout(fonts(), option.rect, index).marks); break;
    case Kind::copy: markAreas(copyLayout(fonts(), option.rect, index).marks); break;
    case Kind::header: areas.push_back({Area::header, option.rect, index.data(Qt::ToolTipRole).toString()}); break;
    case Kind::footer: {
      const FooterLayout l = footerLayout(fonts(), option.rect, index);
      if (!l.note.isEmpty())
        areas.push_back({Area::note, l.icon.united(l.note), index.data(SkillListModel::noteToolTipRole).toString()});
      areas.push_back({Area::compare, l.link, {}});
      break;
    }
  }
  return areas;
}

std::optional<std::size_t> SkillRowDelegate::measuredPlace(const QModelIndex& index) const {
  const auto* rows = qobject_cast<const SkillListModel*>(index.model());
  if (!rows || !rows->skills()) return std::nullopt;
  // Widths found for other skills than the rows show now say nothing of
  // the skills at the same places.
  const auto& skills = rows->skills();
  if (skills != advancesFor_.lock()) {
    advanceAt_.assign(skills->size(), kUnmeasured);
    advancesFor_ = skills;
    waitingFrom_ = 0;
  }
  return placeIn(*skills, rows->skillAt(index));
}

void SkillRowDelegate::follow(const std::shared_ptr<const std::vector<Skill>>& skills,
                              const std::vector<std::pair<const Skill*, const Skill*>>& moved) {
  const auto from = advancesFor_.lock();
  if (!from || !skills || from == skills) return;
  std::vector<int> next(skills->size(), kUnmeasured);
  // A listing's last step brings the same skills at the same places: the
  // rows a search hides keep their widths too.
  if (from->size() == skills->size() && advanceAt_.size() == skills->size())
    for (std::size_t i = 0; i < next.size(); ++i)
      if ((*from)[i].summary == (*skills)[i].summary) next[i] = advanceAt_[i];
  for (const auto& [shown, now] : moved) {
    const auto was = placeIn(*from, shown);
    const auto is = placeIn(*skills, now);
    if (was && is && *was < advanceAt_.size()) next[*is] = advanceAt_[*was];
  }
  advanceAt_ = std::move(next);
  advancesFor_ = skills;
  waitingFrom_ = 0;
  if (std::ranges::find(advanceAt_, kWaiting) != advanceAt_.end() && !measureLater_.isActive()) measureLater_.start();
}

QSize SkillRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int width = rowWidth(option);
  // The rows span the view; a narrow hint keeps a horizontal scroll bar away.
  constexpr int kHintWidth = 120;
  const SkillRowFonts& f = fonts();
  switch (Kind(index.data(SkillListModel::kindRole).toInt())) {
    case Kind::skill: {
      // A summary never measured counts as two lines (the row never cuts
      // it) once this turn of the event loop has measured its share; the
      // rest are measured on later turns, and the rows laid out again.
      const int room = width - 2 * (kInset + kPadding);
      const auto height = [&](int advance) { return QSize(kHintWidth, skillHeight(f, advance > room ? 2 : 1)); };
      const QSize provisional(kHintWidth, skillHeight(f, 2));
      // A skill of the rows' skills measured before is found by where it
      // is: laying out thousands of rows (each letter typed in the search)
      // then reads no text.
      const auto place = measuredPlace(index);
      if (place)
        if (const int kept = advanceAt_[*place]; kept != kUnmeasured)
          return kept == kWaiting ? provisional : height(kept);
      // A row of the rows' skills past this turn's share waits without its
      // text being read: the waiting ones are measured by place later.
      if (place && measuredThisTurn_ >= kMeasuredPerTurn) {
        advanceAt_[*place] = kWaiting;
        waitingFrom_ = std::min(waitingFrom_, *place);
        if (!measureLater_.isActive()) measureLater_.start();
        return provisional;
      }
      const QString summary = index.data(SkillListModel::summaryRole).toString();
      const auto remembered = [&](int advance) {
        if (place) advanceAt_[*place] = advance;
        return height(advance);
      };
      if (const auto known = f.knownAdvance(summary)) return remembered(*known);
      if (measuredThisTurn_ == 0) QTimer::singleShot(0, this, [this] { measuredThisTurn_ = 0; });
      if (measuredThisTurn_ < kMeasuredPerTurn) {
        ++measuredThisTurn_;
        return remembered(f.summaryAdvance(summary));
      }
      waiting_.insert(summary);
      if (!measureLater_.isActive()) measureLater_.start();
      return provisional;
    }
    case Kind::copy: return {kHintWidth, copyHeight(f)};
    case Kind::header: return {kHintWidth, headerHeight(f)};
    case Kind::footer: return {kHintWidth, footerHeight(f, width, index)};
  }
  return {kHintWidth, 40};
}

void SkillRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect row = option.rect;
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    QPainterPath fill;
    fill.addRoundedRect(QRectF(row.adjusted(kInset, 1, -kInset, -1)), 6, 6);
    const auto group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    painter->fillPath(fill, option.palette.color(group, QPalette::Highlight));
  }
  const Ink ink = inkFor(option);
  const SkillRowFonts& f = fonts();
  const QColor separator = Style::labelColor(Style::Label::quaternary, option.palette);

  switch (Kind(index.data(SkillListModel::kindRole).toInt())) {
    case Kind::skill: {
      const SkillLayout l = skillLayout(f, row, index);
      drawText(painter, l.name, f.name, ink.primary, index.data(SkillListModel::nameRole).toString(),
               Qt::ElideRight);
      painter->setFont(f.summary.font);
      painter->setPen(ink.secondary);
      const QStringList lines =
          wrapped(index.data(SkillListModel::summaryRole).toString(), f.summary, l.summary.width(), 2);
      const int spacing = f.summary.metrics.lineSpacing();
      for (qsizetype i = 0; i < lines.size(); ++i)
        painter->drawText(QRect(l.summary.left(), l.summary.top() + int(i) * spacing, l.summary.width(), spacing),
                          Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
      drawText(painter, l.ownership, f.caption, ink.secondary,
               index.data(SkillListModel::ownershipRole).toString(), Qt::ElideMiddle);
      drawMarks(painter, l.marks, ink, ratio);
      if (!selected) drawSeparator(painter, row, separator);
      break;
    }
    case Kind::copy: {
      const CopyLayout l = copyLayout(f, row, index);
      QColor rule = ink.primary;
      rule.setAlphaF(rule.alphaF() * 0.12f);
      QPainterPath bar;
      bar.addRoundedRect(QRectF(l.rule), 1, 1);
      painter->fillPath(bar, rule);
      drawText(painter, l.title, f.copyTitle, ink.primary, index.data(SkillListModel::copyTitleRole).toString(),
               Qt::ElideRight);
      drawText(painter, l.subtitle, f.caption, ink.secondary,
               index.data(SkillListModel::copySubtitleRole).toString(), Qt::ElideRight);
      drawMarks(painter, l.marks, ink, ratio);
      break;
    }
    case Kind::header: {
      const HeaderLayout l = headerLayout(f, row, index);
      const bool open = index.data(SkillListModel::expandedRole).toBool();
      drawCentred(painter, l.symbol, symbolPixmap("square.stack.3d.up", 15, ink.secondary, ratio));
      drawText(painter, l.name, f.name, ink.primary, index.data(SkillListModel::nameRole).toString(),
               Qt::ElideRight);
      QColor capsule = ink.quaternary;
      capsule.setAlphaF(capsule.alphaF() * 0.6f);
      QPainterPath pill;
      pill.addRoundedRect(QRectF(l.capsule), l.capsule.height() / 2.0, l.capsule.height() / 2.0);
      painter->fillPath(pill, capsule);
      painter->setFont(f.count.font);
      painter->setPen(ink.secondary);
      painter->drawText(l.capsule, Qt::AlignCenter, countText(index));
      drawText(painter, l.labels, f.labels, ink.secondary,
               index.data(SkillListModel::sourceLabelsRole).toString(), Qt::ElideRight);
      const QPixmap chevron = symbolPixmap("chevron.right", 10, ink.tertiary, ratio);
      painter->save();
      painter->translate(QRectF(l.chevron).center());
      if (open) painter->rotate(90);
      drawCentred(painter, QRect(-5, -5, 10, 10), chevron);
      painter->restore();
      if (!open) drawSeparator(painter, row, separator);
      break;
    }
    case Kind::footer: {
      const FooterLayout l = footerLayout(f, row, index);
      const QString note = index.data(SkillListModel::overlapRole).toString();
      if (!note.isEmpty()) {
        drawCentred(painter, l.icon, symbolPixmap("info.circle", l.icon.width(), ink.secondary, ratio));
        painter->setFont(f.caption.font);
        painter->setPen(ink.secondary);
        painter->drawText(l.note, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, note);
      }
      painter->setFont(f.link.font);
      painter->setPen(option.palette.color(QPalette::Link));
      painter->drawText(l.link, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
      drawSeparator(painter, row, separator);
      break;
    }
  }
  painter->restore();
}

bool SkillRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  if (!event || !view || event->type() != QEvent::ToolTip)
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  for (const auto& area : hitAreas(option, index))
    if (area.rect.contains(event->pos()) && !area.toolTip.isEmpty()) {
      QToolTip::showText(event->globalPos(), plainToolTip(area.toolTip), view->viewport(), area.rect);
      return true;
    }
  QToolTip::hideText();
  event->ignore();
  return true;
}

}  // namespace ruroz
