#include <QAccessible>
#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QVariantAnimation>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

#include "brand.h"
#include "desk_illustration.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "shell_palettes.h"

using namespace ruroz;
using shell_palettes::darkPalette;
using shell_palettes::lightPalette;
using SVGPathParser::Token;

namespace {

// The path's elements as text, "M10 20 L30 40", curves as "C" with their end.
QString describe(const QPainterPath& path) {
  QStringList parts;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const char* kind = e.isMoveTo() ? "M" : e.isLineTo() ? "L" : e.isCurveTo() ? "C" : nullptr;
    if (!kind) continue;  // curve data: the control points
    const QPointF end = e.isCurveTo() ? QPointF(path.elementAt(i + 2)) : QPointF(e);
    parts << kind + QString::number(end.x()) + ' ' + QString::number(end.y());
  }
  return parts.join(' ');
}

qreal distanceToPath(const QPainterPath& path, QPointF point) {
  qreal best = std::numeric_limits<qreal>::max();
  for (int i = 0; i <= 2000; ++i) best = std::min(best, QLineF(path.pointAtPercent(i / 2000.0), point).length());
  return best;
}

bool near(qreal a, qreal b, qreal tolerance) { return std::abs(a - b) <= tolerance; }

bool nearRect(const QRectF& a, const QRectF& b, qreal tolerance) {
  return near(a.left(), b.left(), tolerance) && near(a.top(), b.top(), tolerance) &&
         near(a.right(), b.right(), tolerance) && near(a.bottom(), b.bottom(), tolerance);
}

// Turns the desktop's general UI effects on or off for one test, as the
// reduce-motion setting does.
class EffectsScope {
 public:
  explicit EffectsScope(bool enabled) : before_(QApplication::isEffectEnabled(Qt::UI_General)) {
    QApplication::setEffectEnabled(Qt::UI_General, enabled);
  }
  ~EffectsScope() { QApplication::setEffectEnabled(Qt::UI_General, before_); }

 private:
  bool before_;
};

}  // namespace

class DeskTest : public QObject {
  Q_OBJECT

 private slots:
  void tokenize_splitsLettersNumbersAndSeparators() {
    const auto M = Token::command("M");
    const auto L = Token::command("L");
    const auto n = Token::number;
    struct Case {
      const char* name;
      QString data;
      QList<Token> tokens;
    };
    const Case cases[] = {
        {"spaces", "M10 20 30 40", {M, n(10), n(20), n(30), n(40)}},
        {"commas and a minus sign start numbers", "M0,0L10-5", {M, n(0), n(0), L, n(10), n(-5)}},
        {"fractions and a plus sign", "M1.25 +3 -0.5", {M, n(1.25), n(3), n(-0.5)}},
        {"no exponent: e is a letter", "1e5", {n(1), Token::command("e"), n(5)}},
        {"two points spoil the number", "1.5.5 7", {n(7)}},
        {"a lone minus sign is dropped", "--5", {n(-5)}},
        {"a tab is no separator", "M1\t2 3", {M, n(3)}},
        {"a line break is no separator", "4\n5,6", {n(6)}},
        {"any letter is a command", QString::fromUtf8("1Ω2"), {n(1), Token::command(QString::fromUtf8("Ω")), n(2)}},
        {"a letter with its accent is one character", QString::fromUtf8("1e\u03012"),
         {n(1), Token::command(QString::fromUtf8("e\u0301")), n(2)}},
        {"an accent on a digit spoils the number", QString::fromUtf8("5\u0301 6"), {n(6)}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) QVERIFY2(SVGPathParser::tokenize(c.data) == c.tokens, c.name);
  }

  void path_drawsTheCommandsAndNeverFails() {
    struct Case {
      const char* name;
      QString data;
      QString elements;
    };
    const Case cases[] = {
        {"pairs after M are lines", "M10 20 30 40", "M10 20 L30 40"},
        {"missing numbers count as 0", "M10 20L", "M10 20 L0 0"},
        {"repeated command reads again", "M1 2 3 4 5", "M1 2 L3 4 L5 0"},
        {"numbers after Z are skipped", "M0 0H10V10Z 5 6", "M0 0 L10 0 L10 10 L0 0"},
        {"minus sign separates", "M0,0L10-5", "M0 0 L10 -5"},
        {"arc to the current point draws nothing", "M3 4A5 5 0 0 1 3 4", "M3 4"},
        {"lines start at the origin", "L7 8", "M0 0 L7 8"},
        {"curves", "M0 0C1 1 2 2 3 0Q4 4 5 0", "M0 0 C3 0 C5 0"},
        {"other letters skip their numbers", "M0 0 l5 5 h3 S1 2 3 4 T9 9 L3 4", "M0 0 L3 4"},
        {"letters alone", "zzz e E", ""},
        {"only numbers", "1 2 3", "M1 2 L3 0"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) QVERIFY2(describe(SVGPathParser::path(c.data)) == c.elements, c.name);
    QVERIFY(SVGPathParser::path(u"").isEmpty());
  }

  // Half circles on the chord from (0, 0) to (20, 0): the radius is raised to
  // half the chord; the sweep flag picks the side. A larger radius with the
  // large-arc flag takes the long way round.
  void path_drawsArcsAsCircles() {
    struct Case {
      const char* name;
      QString data;
      QPointF through;
      QRectF bounds;
      QPointF end;
    };
    const Case cases[] = {
        {"sweep 1 passes above", "M0 0A5 5 0 0 1 20 0", {10, -10}, {0, -10, 20, 10}, {20, 0}},
        {"sweep 0 passes below", "M0 0A5 5 0 0 0 20 0", {10, 10}, {0, 0, 20, 10}, {20, 0}},
        {"large arc", "M0 0A10 10 0 1 1 10 0", {5, -18.660254}, {-5, -18.660254, 20, 18.660254}, {10, 0}},
        {"small arc of the same circle", "M0 0A10 10 0 0 1 10 0", {5, -1.339746}, {0, -1.339746, 10, 1.339746},
         {10, 0}},
        {"rounded corner", "M1304 220A16 16 0 0 1 1320 236", {1315.313708, 224.686292}, {1304, 220, 16, 16},
         {1320, 236}},
    };
    for (const auto& c : cases) {
      const QPainterPath arc = SVGPathParser::path(c.data);
      QVERIFY2(distanceToPath(arc, c.through) < 0.05, c.name);
      QVERIFY2(nearRect(arc.boundingRect(), c.bounds, 0.01), c.name);
      QVERIFY2(QLineF(arc.currentPosition(), c.end).length() < 1e-9, c.name);
    }
  }

  void keyboard_rowsWidenTowardsTheFront() {
    for (const auto& widths : DeskStrokes::keyRows) QCOMPARE(std::accumulate(widths.begin(), widths.end(), 0.0), 15.0);
    const auto& rows = DeskStrokes::keyboard();
    // Each key's outer edge lies 0.1 key units inside the row's 15 units;
    // the bounds are those of the wider, front edge.
    struct Case {
      int row;
      int keys;
      QPointF firstCorner;
      QRectF bounds;
    };
    const Case cases[] = {
        {0, 15, {929.182, 690.84}, QRectF(QPointF(925.188, 690.84), QPointF(1176.812, 698.32))},
        {1, 14, {923.736, 701.04}, QRectF(QPointF(919.742, 701.04), QPointF(1182.258, 708.52))},
        {4, 8, {907.397, 731.64}, QRectF(QPointF(903.403, 731.64), QPointF(1198.597, 739.12))},
    };
    for (const auto& c : cases) {
      const QPainterPath row = SVGPathParser::path(rows[c.row]);
      QVERIFY(nearRect(row.boundingRect(), c.bounds, 0.001));
      QVERIFY(QLineF(row.elementAt(0), c.firstCorner).length() < 0.001);
      QCOMPARE(rows[c.row].count('M'), c.keys);
      QCOMPARE(rows[c.row].count('Z'), c.keys);
    }
    for (const QString& row : rows)
      for (const QChar ch : row) QVERIFY2(QString("0123456789. MLZ").contains(ch), qPrintable(row));

    // The first key of the front row, read back to exactly the computed
    // corners.
    const auto x = [](double u, double v) { return (80 * v + 258) * (u / 15 - 0.5) * 0.92 + 1051; };
    const double vt = 0.13 + 0.15 * 4, vb = vt + 0.11;
    const QList<double> corners{x(0.1, vt), 68 * vt + 682, x(1.15, vt), 68 * vt + 682,
                                x(1.15, vb), 68 * vb + 682, x(0.1, vb),  68 * vb + 682};
    const QList<Token> tokens = SVGPathParser::tokenize(rows[4]);
    QList<double> read;
    for (qsizetype i = 0; read.size() < corners.size(); ++i)
      if (tokens[i].kind == Token::Kind::number) read << tokens[i].value;
    for (qsizetype i = 0; i < corners.size(); ++i) QVERIFY(read[i] == corners[i]);
  }

  void strokes_areParsedOnceAndKept() {
    const QList<QPainterPath>& strokes = DeskStrokes::all();
    QCOMPARE(strokes.size(), 49);
    QCOMPARE(&DeskStrokes::all(), &strokes);
    for (const QPainterPath& stroke : strokes) QVERIFY(stroke.length() > 0);
    QCOMPARE(describe(strokes[2]), QString("M850 540 L1320 540"));
    QVERIFY(nearRect(strokes[0].boundingRect(), {850, 220, 470, 350}, 0.01));
    QVERIFY(nearRect(strokes[44].boundingRect(), SVGPathParser::path(DeskStrokes::keyboard()[0]).boundingRect(), 0));
  }

  // Stroke i starts at 0.85 · i / 49 and takes 0.15 of the progress.
  void shape_drawsTheStrokesOneAfterTheOther() {
    const DeskShape half{0.5};
    const QList<QPainterPath>& strokes = DeskStrokes::all();
    for (int i = 0; i <= 20; ++i) QCOMPARE(half.strokeFraction(i), 1.0);
    QVERIFY(near(half.strokeFraction(21), 0.9048, 0.0001));
    QVERIFY(near(half.strokeFraction(28), 0.0952, 0.0001));
    for (int i = 29; i < 49; ++i) QCOMPARE(half.strokeFraction(i), 0.0);
    QCOMPARE(DeskShape{1}.strokeFraction(48), 1.0);
    QCOMPARE(DeskShape{0}.strokeFraction(0), 0.0);

    // Trimming keeps the first part of the length, across subpaths and
    // along curves.
    struct Case {
      const char* name;
      QPainterPath stroke;
      qreal fraction;
      QPointF end;
    };
    const Case cases[] = {
        {"line", strokes[21], 0.9, {1264.6, 837}},
        {"second of three subpaths", strokes[36], 0.5, {911, 802}},
        {"rounded frame, to the end of its second corner", strokes[0], 0.5, {1304, 570}},
    };
    for (const auto& c : cases) {
      const QPainterPath part = DeskShape::trimmed(c.stroke, c.fraction);
      QVERIFY2(near(part.length(), c.fraction * c.stroke.length(), 0.01 * c.stroke.length()), c.name);
      QVERIFY2(QLineF(part.currentPosition(), c.end).length() < 1, c.name);
    }
    QVERIFY(DeskShape::trimmed(strokes[0], 0).isEmpty());

    // In the view box itself nothing moves, so the drawing at 0.5 is the sum
    // of the trimmed strokes.
    qreal expected = 0;
    for (int i = 0; i < 49; ++i) expected += half.strokeFraction(i) * strokes[i].length();
    QVERIFY(near(half.path(DeskShape::viewBox).length(), expected, 0.002 * expected));
    QVERIFY(DeskShape{0}.path(DeskShape::viewBox).isEmpty());
  }

  void shape_fitsAndCentresTheViewBox() {
    struct Case {
      const char* name;
      QRectF rect;
      QRectF viewBox;
    };
    const Case cases[] = {
        {"tall: scale 1, 377.5 free above and below", {0, 0, 790, 1510}, {0, 377.5, 790, 755}},
        {"wide: scale 0.5, centred across", {0, 0, 1000, 377.5}, {302.5, 0, 395, 377.5}},
        {"offset rectangle at scale 2", {10, 20, 1580, 1510}, {10, 20, 1580, 1510}},
    };
    const QRectF drawn = DeskShape{1}.path(DeskShape::viewBox).boundingRect();
    for (const auto& c : cases) {
      const QTransform fit = DeskShape::fit(c.rect);
      QVERIFY2(nearRect(fit.mapRect(DeskShape::viewBox), c.viewBox, 1e-9), c.name);
      QVERIFY2(nearRect(DeskShape{1}.path(c.rect).boundingRect(), fit.mapRect(drawn), 1e-6), c.name);
    }
  }

  void view_withoutAnimationIsCompleteAtOnce() {
    struct Case {
      const char* name;
      bool animated;
      bool effects;
      bool reduceMotion;
    };
    const Case cases[] = {
        {"not animated", false, true, false},
        {"reduce motion", true, false, true},
    };
    for (const auto& c : cases) {
      EffectsScope effects(c.effects);
      DeskIllustration view(c.animated);
      view.resize(395, 378);
      view.show();
      QVERIFY(QTest::qWaitForWindowExposed(&view));
      QCOMPARE(view.reduceMotion(), c.reduceMotion);
      QCOMPARE(view.shownProgress(), 1.0);
      QCOMPARE(view.findChild<QVariantAnimation*>("drawing")->state(), QAbstractAnimation::Stopped);
    }
  }

  void view_drawsItselfOnceWhenAnimated() {
    EffectsScope effects(true);
    DeskIllustration view(true);
    view.setPalette(lightPalette());
    view.resize(395, 378);
    QCOMPARE(view.shownProgress(), 0.0);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* drawing = view.findChild<QVariantAnimation*>("drawing");
    QCOMPARE(drawing->state(), QAbstractAnimation::Running);
    QCOMPARE(drawing->duration(), 3200);
    QCOMPARE(drawing->easingCurve().type(), QEasingCurve::InOutQuad);
    drawing->setCurrentTime(1600);
    QVERIFY(near(view.shownProgress(), 0.5, 1e-9));
    shot(view, "DeskTest", "halfway");
    QTRY_COMPARE_WITH_TIMEOUT(view.progress(), 1.0, 5000);
    QCOMPARE(drawing->state(), QAbstractAnimation::Stopped);
    view.hide();
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(drawing->state(), QAbstractAnimation::Stopped);
    QCOMPARE(view.progress(), 1.0);
  }

  void view_fitsItsAspectAndStaysOutOfTheWay() {
    DeskIllustration view(false);
    QVERIFY(view.hasHeightForWidth());
    QCOMPARE(view.heightForWidth(790), 755);
    QCOMPARE(view.heightForWidth(395), 378);
    QCOMPARE(view.focusPolicy(), Qt::NoFocus);
    // Shown, so that only the view's own accessible description can hide it.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(accessible);
    QVERIFY(accessible->state().invisible);
    QCOMPARE(accessible->role(), QAccessible::Graphic);
  }

  // Ink at 0.55 opacity on the window, measured across the straight line
  // below the monitor (stroke 2, y 540).
  void view_drawsInInk_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<QSize>("size");
    QTest::newRow("light-395") << lightPalette() << QSize(395, 378);
    QTest::newRow("dark-395") << darkPalette() << QSize(395, 378);
    QTest::newRow("light-790") << lightPalette() << QSize(790, 755);
    QTest::newRow("dark-790") << darkPalette() << QSize(790, 755);
  }
  void view_drawsInInk() {
    QFETCH(QPalette, palette);
    QFETCH(QSize, size);
    DeskIllustration view(false);
    view.setPalette(palette);
    view.setAutoFillBackground(true);
    view.resize(size);
    const QImage image = shot(view, "DeskTest", QString("complete-") + QTest::currentDataTag());
    const QColor window = palette.color(QPalette::Window);
    const QColor ink = Brand::ink(palette);
    const QPoint onLine = DeskShape::fit(QRectF(view.rect())).map(QPointF(1000, 540)).toPoint();
    const auto towardsInk = [&](const QColor& c) {
      return (c.redF() - window.redF()) / (ink.redF() - window.redF());
    };
    // Across the line the ink adds up to its width, 1.1, at 0.55 opacity,
    // however the line falls on the pixels.
    qreal across = 0;
    for (int dy = -3; dy <= 3; ++dy) across += towardsInk(image.pixelColor(onLine + QPoint(0, dy)));
    QVERIFY2(near(across, 1.1 * 0.55, 0.08), qPrintable(QString::number(across)));
    const QColor empty = image.pixelColor(2, 2);
    QCOMPARE(empty, window);
  }
};

RUROZ_TEST(DeskTest)
#include "desk_test.moc"
