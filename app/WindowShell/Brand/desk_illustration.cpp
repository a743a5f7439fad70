#include "desk_illustration.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLineF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QVariantAnimation>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "brand.h"

namespace ruroz {

namespace SVGPathParser {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal: an optional sign, digits, and an optional point followed
// by digits. Nothing else may be left over, so "1.5.5" or a number touched
// by a tab is not read as a shorter one.
std::optional<double> decimal(QStringView text) {
  std::string ascii;
  ascii.reserve(text.size());
  for (const QChar c : text) {
    if (c.unicode() > 0x7f) return std::nullopt;
    ascii.push_back(static_cast<char>(c.unicode()));
  }
  std::size_t at = 0;
  if (at < ascii.size() && (ascii[at] == '+' || ascii[at] == '-')) ++at;
  const std::size_t digits = at;
  while (at < ascii.size() && isDigit(ascii[at])) ++at;
  if (at == digits) return std::nullopt;
  if (at < ascii.size() && ascii[at] == '.') {
    const std::size_t fraction = ++at;
    while (at < ascii.size() && isDigit(ascii[at])) ++at;
    if (at == fraction) return std::nullopt;
  }
  if (at != ascii.size()) return std::nullopt;
  // from_chars takes no plus sign; the pattern above already checked the text.
  const char* first = ascii.data() + (ascii[0] == '+' ? 1 : 0);
  const char* last = ascii.data() + ascii.size();
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::fixed);
  // A number too large or too small for a double is dropped like any other
  // unreadable one rather than becoming infinite.
  if (error != std::errc{} || end != last) return std::nullopt;
  return value;
}

char32_t firstCodePoint(QStringView character) {
  if (character.size() >= 2 && character[0].isHighSurrogate() && character[1].isLowSurrogate())
    return QChar::surrogateToUcs4(character[0], character[1]);
  return character[0].unicode();
}

}  // namespace

QList<Token> tokenize(QStringView data) {
  QList<Token> tokens;
  QString number;
  const auto finish = [&] {
    if (number.isEmpty()) return;
    if (const auto value = decimal(number)) tokens << Token::number(*value);
    number.clear();
  };
  const QString text = data.toString();
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  for (qsizetype end = characters.toNextBoundary(); end > start; start = end, end = characters.toNextBoundary()) {
    const QStringView character = QStringView(text).mid(start, end - start);
    if (QChar::isLetter(firstCodePoint(character))) {
      finish();
      tokens << Token::command(character.toString());
    } else if (character == u" " || character == u",") {
      finish();
    } else if (character == u"-") {
      finish();
      number = character.toString();
    } else {
      number += character;
    }
  }
  finish();
  return tokens;
}

namespace {

constexpr double kTurn = 2 * std::numbers::pi;

// A circular arc from `from` to `to`: the radius is the mean of the two
// radii, at least half the chord; the flags choose the centre and the way
// round as in SVG. Angles grow from the x axis towards the y axis.
void addArc(QPainterPath& out, QPointF from, double rx, double ry, bool large, bool sweep, QPointF to) {
  const double hx = (to.x() - from.x()) / 2;
  const double hy = (to.y() - from.y()) / 2;
  const double q = hx * hx + hy * hy;
  if (q == 0) return;
  const double d = std::sqrt(q);
  const double r = std::max((rx + ry) / 2, d);
  double h = std::sqrt(std::max(r * r - d * d, 0.0));
  if (large == sweep) h = -h;
  const double cx = (from.x() + to.x()) / 2 - hy / d * h;
  const double cy = (from.y() + to.y()) / 2 + hx / d * h;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r)) {
    // Coordinates so large that the circle overflows: keep the path going.
    out.lineTo(to);
    return;
  }
  const double start = std::atan2(from.y() - cy, from.x() - cx);
  const double end = std::atan2(to.y() - cy, to.x() - cx);
  double travel = std::fmod(sweep ? end - start : start - end, kTurn);
  if (travel < 0) travel += kTurn;
  // Both ends lie on the circle by construction, so the arc starts at the
  // current point. It is drawn as cubic pieces of at most a quarter turn
  // each, whose control points lie on the tangents, and it ends exactly at
  // `to` (Qt's arcTo misses its end by a little on long arcs).
  const int pieces = std::max(1, static_cast<int>(std::ceil(travel / (kTurn / 4) - 1e-9)));
  const double step = (sweep ? travel : -travel) / pieces;
  const double handle = 4.0 / 3.0 * std::tan(step / 4) * r;
  const auto tangent = [&](double angle) { return QPointF(-std::sin(angle), std::cos(angle)) * handle; };
  QPointF piece = from;
  for (int i = 1; i <= pieces; ++i) {
    const double a0 = start + step * (i - 1);
    const double a1 = start + step * i;
    const QPointF next = i == pieces ? to : QPointF(cx + r * std::cos(a1), cy + r * std::sin(a1));
    out.cubicTo(piece + tangent(a0), next - tangent(a1), next);
    piece = next;
  }
}

}  // namespace

QPainterPath path(QStringView data) {
  const QList<Token> tokens = tokenize(data);
  qsizetype next = 0;
  const auto isNumber = [&] { return next < tokens.size() && tokens[next].kind == Token::Kind::number; };
  const auto read = [&] { return isNumber() ? tokens[next++].value : 0.0; };
  const auto skipNumbers = [&] {
    while (isNumber()) ++next;
  };

  QPainterPath out;
  QPointF current;
  QPointF subpathStart;
  char command = 'M';
  // Every round consumes a token: a letter, a number read, or the numbers
  // skipped after Z and unknown letters.
  while (next < tokens.size()) {
    if (tokens[next].kind == Token::Kind::command) {
      const QString& letter = tokens[next++].letter;
      command = letter.size() == 1 && letter[0].unicode() < 0x80 ? static_cast<char>(letter[0].unicode()) : '\0';
    }
    switch (command) {
      case 'M': {
        const double x = read();
        current = subpathStart = {x, read()};
        out.moveTo(current);
        command = 'L';
        break;
      }
      case 'L': {
        const double x = read();
        current = {x, read()};
        out.lineTo(current);
        break;
      }
      case 'H':
        current.setX(read());
        out.lineTo(current);
        break;
      case 'V':
        current.setY(read());
        out.lineTo(current);
        break;
      case 'C': {
        const double x1 = read(), y1 = read(), x2 = read(), y2 = read(), x = read();
        current = {x, read()};
        out.cubicTo({x1, y1}, {x2, y2}, current);
        break;
      }
      case 'Q': {
        const double x1 = read(), y1 = read(), x = read();
        current = {x, read()};
        out.quadTo({x1, y1}, current);
        break;
      }
      case 'A': {
        const double rx = read(), ry = read();
        read();  // the rotation: the arcs are circles
        const bool large = read() != 0;
        const bool sweep = read() != 0;
        const double x = read();
        const QPointF to(x, read());
        addArc(out, current, rx, ry, large, sweep, to);
        current = to;
        break;
      }
      case 'Z':
        out.closeSubpath();
        current = subpathStart;
        skipNumbers();
        break;
      default:
        skipNumbers();
        break;
    }
  }
  return out;
}

}  // namespace SVGPathParser

namespace DeskStrokes {
namespace {

constexpr std::array<const char16_t*, 44> kFixed{
    u"M866 220H1304A16 16 0 0 1 1320 236V554A16 16 0 0 1 1304 570H866A16 16 0 0 1 850 554V236A16 16 0 0 1 866 220Z",
    u"M876 240H1294A6 6 0 0 1 1300 246V528H870V246A6 6 0 0 1 876 240Z",
    u"M850 540H1320",
    u"M1088 554A3 3 0 1 1 1082 554A3 3 0 1 1 1088 554Z",
    u"M1048 570V610L1014 632H1156L1122 610V570",
    u"M1014 632V638H1156V632",
    u"M930 284H1360A10 10 0 0 1 1370 294V494A10 10 0 0 1 1360 504H930A10 10 0 0 1 920 494V294A10 10 0 0 1 930 284Z",
    u"M920 316H1370",
    u"M941 300A3 3 0 1 1 935 300A3 3 0 1 1 941 300Z",
    u"M955 300A3 3 0 1 1 949 300A3 3 0 1 1 955 300Z",
    u"M969 300A3 3 0 1 1 963 300A3 3 0 1 1 969 300Z",
    u"M943 340L954 351L943 362",
    u"M966 362H998",
    u"M943 386H1110",
    u"M943 404H1050",
    u"M943 422H1140",
    u"M922 682H1180L1220 750H882L922 682Z",
    u"M882 750V757H1220V750",
    u"M922 686H1180",
    u"M1242 776H1348L1370 823H1220L1242 776Z",
    u"M1220 823V851H1370V823",
    u"M1234 837H1268",
    u"M1278 837H1298",
    u"M1354 837H1356",
    u"M650 730H780A8 8 0 0 1 788 738V818A8 8 0 0 1 780 826H650A8 8 0 0 1 642 818V738A8 8 0 0 1 650 730Z",
    u"M642 760H788",
    u"M658 745H684",
    u"M771 745A3 3 0 1 1 765 745A3 3 0 1 1 771 745Z",
    u"M788 790H810A20 20 0 0 0 830 770V660A20 20 0 0 1 850 640H990",
    u"M1300 776C1270 748 1363 754 1380 725C1404 684 1388 656 1376 645",
    u"M756 676Q817 659 866 652",
    u"M670 850Q1015 854 1405 850",
    u"M671 858Q1015 862 1405 858",
    u"M1380 859L1382 952",
    u"M871 782H956L979 827H848L871 782Z",
    u"M848 827V833H979V827",
    u"M879 793H949M875 802H954M870 811H933",
    u"M993 788L1010 819",
    u"M1256 650C1256 640 1273 633 1294 633C1315 633 1332 640 1332 650C1332 660 1315 667 1294 667C1273 667 1256 660 "
    u"1256 650Z",
    u"M1256 650L1262 704C1264 722 1324 722 1326 704L1332 650",
    u"M1332 665C1370 653 1374 701 1328 700",
    u"M1331 675C1355 666 1357 689 1330 690",
    u"M1280 618C1268 603 1294 596 1283 580",
    u"M1302 614C1294 601 1318 593 1309 573",
};

// The shortest plain decimal that reads back as the same double.
QString plain(double value) {
  char text[400];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  Q_ASSERT(error == std::errc{});
  return QString::fromLatin1(text, end - text);
}

QString row(std::span<const double> keys, int index) {
  const double vt = 0.13 + 0.15 * index;
  const double vb = vt + 0.11;
  const auto y = [](double v) { return 68 * v + 682; };
  const auto x = [](double u, double v) { return (80 * v + 258) * (u / 15 - 0.5) * 0.92 + 1051; };
  const auto point = [&](double u, double v) { return plain(x(u, v)) + ' ' + plain(y(v)); };
  QStringList outlines;
  double c = 0;
  for (const double w : keys) {
    // A gap of 0.2 units between neighbouring keys.
    const double left = c + 0.1;
    const double right = c + w - 0.1;
    outlines << "M" + point(left, vt) + "L" + point(right, vt) + "L" + point(right, vb) + "L" + point(left, vb) + "Z";
    c += w;
  }
  return outlines.join(' ');
}

}  // namespace

const std::array<QString, 5>& keyboard() {
  static const std::array<QString, 5> rows = [] {
    std::array<QString, 5> built;
    for (int i = 0; i < 5; ++i) built[i] = row(keyRows[i], i);
    return built;
  }();
  return rows;
}

const QList<QPainterPath>& all() {
  static const QList<QPainterPath> strokes = [] {
    QList<QPainterPath> built;
    for (const char16_t* data : kFixed) built << SVGPathParser::path(QStringView(data));
    for (const QString& data : keyboard()) built << SVGPathParser::path(data);
    return built;
  }();
  return strokes;
}

}  // namespace DeskStrokes

qreal DeskShape::strokeFraction(qsizetype index) const {
  const auto count = static_cast<qreal>(DeskStrokes::all().size());
  return std::clamp((progress - 0.85 * static_cast<qreal>(index) / count) / 0.15, 0.0, 1.0);
}

QTransform DeskShape::fit(const QRectF& rect) {
  const qreal s = std::min(rect.width() / viewBox.width(), rect.height() / viewBox.height());
  const QPointF middle = rect.center();
  return QTransform(s, 0, 0, s, middle.x() - viewBox.center().x() * s, middle.y() - viewBox.center().y() * s);
}

QPainterPath DeskShape::trimmed(const QPainterPath& stroke, qreal fraction, const QTransform& transform) {
  if (fraction >= 1) return transform.map(stroke);
  if (fraction <= 0) return {};
  // Curves are flattened after mapping, so that they stay smooth at any scale.
  const QList<QPolygonF> polylines = stroke.toSubpathPolygons(transform);
  qreal total = 0;
  for (const QPolygonF& line : polylines)
    for (qsizetype i = 1; i < line.size(); ++i) total += QLineF(line[i - 1], line[i]).length();
  qreal left = fraction * total;
  QPainterPath out;
  for (const QPolygonF& line : polylines) {
    if (left <= 0) break;
    if (line.isEmpty()) continue;
    out.moveTo(line.first());
    for (qsizetype i = 1; i < line.size(); ++i) {
      const QLineF segment(line[i - 1], line[i]);
      const qreal length = segment.length();
      if (length < left) {
        out.lineTo(segment.p2());
        left -= length;
      } else {
        out.lineTo(segment.pointAt(left / length));
        return out;
      }
    }
  }
  return out;
}

QPainterPath DeskShape::path(const QRectF& rect) const {
  const QTransform transform = fit(rect);
  const QList<QPainterPath>& strokes = DeskStrokes::all();
  QPainterPath out;
  for (qsizetype i = 0; i < strokes.size(); ++i) {
    const qreal fraction = strokeFraction(i);
    if (fraction > 0) out.addPath(trimmed(strokes[i], fraction, transform));
  }
  return out;
}

namespace {

// Screen readers skip the drawing: it carries nothing to read.
class HiddenAccessible : public QAccessibleWidget {
 public:
  explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
  QAccessible::State state() const override {
    QAccessible::State hidden = QAccessibleWidget::state();
    hidden.invisible = true;
    hidden.focusable = false;
    return hidden;
  }
};

QAccessibleInterface* hideDesk(const QString&, QObject* object) {
  if (auto* desk = qobject_cast<DeskIllustration*>(object)) return new HiddenAccessible(desk);
  return nullptr;
}

}  // namespace

DeskIllustration::DeskIllustration(bool animated, QWidget* parent)
    : QWidget(parent),
      animated_(animated),
      // Qt's general UI effects are where the desktop's choice to animate
      // reaches a Qt application; with them off, motion is reduced.
      reduceMotion_(!QApplication::isEffectEnabled(Qt::UI_General)),
      drawing_(new QVariantAnimation(this)) {
  static const bool factoryInstalled = (QAccessible::installFactory(hideDesk), true);
  Q_UNUSED(factoryInstalled);
  setObjectName("deskIllustration");
  setFocusPolicy(Qt::NoFocus);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  drawing_->setObjectName("drawing");
  drawing_->setStartValue(0.0);
  drawing_->setEndValue(1.0);
  drawing_->setDuration(kDuration);
  drawing_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(drawing_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toReal();
    update();
  });
}

qreal DeskIllustration::shownProgress() const { return animated_ && !reduceMotion_ ? progress_ : 1; }

int DeskIllustration::heightForWidth(int width) const {
  return qRound(width * DeskShape::viewBox.height() / DeskShape::viewBox.width());
}

QSize DeskIllustration::sizeHint() const { return {316, heightForWidth(316)}; }

void DeskIllustration::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Once only: the progress stays at 1 after the first run, and a run that is
  // under way simply continues.
  if (animated_ && !reduceMotion_ && progress_ < 1 && drawing_->state() == QAbstractAnimation::Stopped)
    drawing_->start();
}

void DeskIllustration::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(0.55);
  QPen pen(Brand::ink(palette()), 1.1);
  // The line keeps its width whatever size the drawing is shown at.
  pen.setCosmetic(true);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(DeskShape{shownProgress()}.path(QRectF(rect())));
}

}  // namespace ruroz
