#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QStyle>
#include <QStyleFactory>
#include <memory>
#include <QTest>
#include <QtMath>

#include "brand.h"
#include "qtest_main.h"
#include "ruroz_window_shell/style.h"
#include "screenshot.h"
#include "shell_palettes.h"

using namespace ruroz;
using shell_palettes::darkPalette;
using shell_palettes::lightPalette;

namespace {

// High contrast light: pure white window, black text.
QPalette highContrastLight() {
  QPalette p;
  p.setColor(QPalette::Window, Qt::white);
  p.setColor(QPalette::WindowText, Qt::black);
  return p;
}

bool nearColour(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace

class BrandTest : public QObject {
  Q_OBJECT

 private slots:
  void colours_followThePalettesAppearance() {
    struct Case {
      const char* name;
      QPalette palette;
      QColor accent, ink, surface;
    };
    const Case cases[] = {
        {"light", lightPalette(), QColor(32, 32, 32), QColor(32, 32, 32), QColor(0, 0, 0, 14)},
        {"dark", darkPalette(), QColor(115, 115, 115), QColor(239, 239, 239), QColor(255, 255, 255, 20)},
        {"high-contrast light", highContrastLight(), QColor(32, 32, 32), QColor(32, 32, 32), QColor(0, 0, 0, 14)},
    };
    for (const auto& c : cases) {
      QCOMPARE_EQ(Brand::accent(c.palette), c.accent);
      QCOMPARE_EQ(Brand::ink(c.palette), c.ink);
      QCOMPARE_EQ(Brand::surface(c.palette), c.surface);
    }
    QVERIFY(Brand::attention(lightPalette()) != Brand::attention(darkPalette()));
    QVERIFY(Brand::good(lightPalette()) != Brand::good(darkPalette()));
  }

  // The design square is scaled to the shorter side and centred: in 128 × 64
  // at scale 1 it spans x 32 to 96, so the mark's own extent (design x 5 to
  // 56.5, y 5 to 59) lands 32 further right.
  void markShape_fitsAndCentresTheDesignSquare() {
    struct Case {
      const char* name;
      QRectF rect;
      QRectF bounds;
    };
    const Case cases[] = {
        {"wide 128 x 64", {0, 0, 128, 64}, {37, 5, 51.5, 54}},
        {"tall 64 x 128", {0, 0, 64, 128}, {5, 37, 51.5, 54}},
        {"square 128 at scale 2", {0, 0, 128, 128}, {10, 10, 103, 108}},
        {"offset square", {100, 50, 64, 64}, {105, 55, 51.5, 54}},
    };
    for (const auto& c : cases) {
      const QRectF got = BrandMarkShape::path(c.rect).boundingRect();
      QVERIFY2(std::abs(got.left() - c.bounds.left()) < 0.01 && std::abs(got.top() - c.bounds.top()) < 0.01 &&
                   std::abs(got.right() - c.bounds.right()) < 0.01 &&
                   std::abs(got.bottom() - c.bounds.bottom()) < 0.01,
               c.name);
    }
  }

  void markShape_isOneWindingPathWithFlatCapsAndMitredJoins() {
    const QPainterPath mark = BrandMarkShape::path({0, 0, 128, 64});
    QCOMPARE(mark.fillRule(), Qt::WindingFill);
    struct Case {
      const char* name;
      QPointF designPoint;
      bool inside;
    };
    const Case cases[] = {
        {"upper bar", {32, 14}, true},
        {"lower bar", {32, 50}, true},
        {"left bar", {14, 32}, true},
        {"dot", {50, 32}, true},
        {"diagonal stroke middle", {18, 18}, true},
        {"lower left stroke middle", {18, 46}, true},
        {"corner stroke middle", {47, 10}, true},
        {"empty centre", {32, 32}, false},
        {"mitred outer corner of the polyline", {56.2, 6.8}, true},
        {"beyond a flat cap", {25.5, 25.5}, false},
        {"before a flat cap", {10.5, 10.5}, false},
    };
    for (const auto& c : cases)
      QVERIFY2(mark.contains(c.designPoint + QPointF(32, 0)) == c.inside, c.name);
  }

  void wordmark_scalesWithItsSize() {
    BrandWordmark mark(24);
    mark.resize(mark.sizeHint());
    QCOMPARE(mark.accessibleName(), QString("zevaved"));
    QVERIFY(qFuzzyCompare(mark.markRect().width(), 32.4));
    QVERIFY(qFuzzyCompare(mark.markRect().height(), 32.4));
    QVERIFY(std::abs(mark.wordRect().left() - mark.markRect().right() - 9.6) < 1e-9);
    QCOMPARE(mark.wordFont().letterSpacingType(), QFont::AbsoluteSpacing);
    // Fonts keep letter spacing in 64ths of a pixel.
    QVERIFY(std::abs(mark.wordFont().letterSpacing() + 1.08) <= 1.0 / 64);
    QCOMPARE(mark.wordFont().weight(), QFont::ExtraBold);
    QVERIFY(std::abs(mark.markRect().center().y() - mark.wordRect().center().y()) < 1e-9);
    QVERIFY(mark.sizeHint().width() >= mark.wordRect().right());
    // The ink is chosen from the palette the word mark is drawn with.
    const QPoint upperBar = mark.markRect().center().toPoint() + QPoint(0, -12);
    QVERIFY(nearColour(shot(mark, "BrandTest", "wordmark-24").pixelColor(upperBar), QColor(32, 32, 32), 8));
    mark.setPalette(darkPalette());
    QVERIFY(nearColour(shot(mark, "BrandTest", "wordmark-24-dark").pixelColor(upperBar), QColor(239, 239, 239), 8));
  }

  void iconTile_scalesWithItsSize() {
    QWidget host;
    host.setAttribute(Qt::WA_TranslucentBackground);
    auto* tile = new AppIconTile(88, &host);
    auto* layout = new QHBoxLayout(&host);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(tile);
    host.resize(112, 112);
    QCOMPARE(tile->size(), QSize(88, 88));
    QVERIFY(qFuzzyCompare(tile->cornerRadius(), 19.8));
    QVERIFY(qFuzzyCompare(tile->markInset(), 16.72));
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(tile->graphicsEffect());
    QVERIFY(shadow);
    QVERIFY(qFuzzyCompare(shadow->blurRadius(), 5.28));
    QCOMPARE(shadow->offset(), QPointF(0, 2.64));
    QCOMPARE(shadow->color(), QColor(0, 0, 0, 51));

    shot(host, "BrandTest", "icon-tile-88");
    const QImage image = tile->grab().toImage();
    // Inside the mark's upper bar, the gradient's top and bottom, and the
    // rounded corner that leaves the tile's square.
    QVERIFY(nearColour(image.pixelColor(44, 28), QColor(244, 244, 242), 3));
    QVERIFY(nearColour(image.pixelColor(70, 4), QColor(47, 47, 47), 4));
    QVERIFY(nearColour(image.pixelColor(70, 84), QColor(23, 23, 23), 4));
    QVERIFY(image.pixelColor(1, 1).alpha() < 128);
  }

  void statusPill_padsTitleAndOptionalSymbol() {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* plain = new StatusPill("Synced", std::nullopt, Brand::good, &row);
    auto* symbol = new StatusPill("Synced", QString("checkmark.circle.fill"), Brand::good, &row);
    auto* unknown = new StatusPill("Synced", QString("no.such.symbol"), Style::fixed(QColor(200, 0, 0)), &row);
    layout->addWidget(plain);
    layout->addWidget(symbol);
    layout->addWidget(unknown);
    row.resize(row.sizeHint() + QSize(300, 0));
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    for (StatusPill* pill : {plain, symbol, unknown}) QCOMPARE(pill->size(), pill->sizeHint());

    const QFontMetrics metrics(Style::font(Style::Text::caption, QFont::Medium));
    const int synced = qCeil(QFontMetricsF(Style::font(Style::Text::caption, QFont::Medium)).horizontalAdvance("Synced"));
    QCOMPARE(plain->sizeHint(), QSize(8 + synced + 8, 3 + metrics.height() + 3));
    QCOMPARE(plain->property("symbol"), QVariant());
    QCOMPARE(symbol->property("symbol").toString(), QString("checkmark.circle.fill"));
    QCOMPARE(symbol->sizeHint().width(), plain->sizeHint().width() + metrics.ascent() + 4);
    QCOMPARE(symbol->sizeHint().height(), plain->sizeHint().height());

    shot(row, "BrandTest", "status-pills");
    // At the width it asks for a pill shows its whole title, whatever
    // fraction of a pixel the title's advance ends in; narrower, it elides.
    for (const char* title : {"1 update", "3 updates", "Checking\u2026", "With updates", "12 scan warnings"}) {
      StatusPill pill(QString::fromUtf8(title), QString("arrow.down.circle"), Brand::accent);
      pill.resize(pill.sizeHint());
      QCOMPARE(pill.shownTitle(), QString::fromUtf8(title));
      pill.resize(pill.sizeHint() - QSize(12, 0));
      QVERIFY(pill.shownTitle().endsWith(QChar(0x2026)) && pill.shownTitle() != pill.title());
    }
    // The capsule's round ends leave the corners to the window behind; the
    // title is drawn in the tint even when the symbol is unknown.
    for (StatusPill* pill : {plain, symbol, unknown}) {
      const QImage image = pill->grab().toImage();
      const QColor tint = pill == unknown ? QColor(200, 0, 0) : Brand::good(pill->palette());
      QVERIFY(image.pixelColor(0, 0) == row.palette().color(QPalette::Window));
      QVERIFY(image.pixelColor(image.width() / 2, 1).lightness() < image.pixelColor(0, 0).lightness());
      int tinted = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          QColor seen = image.pixelColor(x, y);
          tinted += seen.alpha() > 60 && nearColour(QColor(seen.red(), seen.green(), seen.blue()), tint, 40) ? 1 : 0;
        }
      QVERIFY(tinted > 10);
    }
  }
};

RUROZ_TEST(BrandTest)
#include "brand_test.moc"
