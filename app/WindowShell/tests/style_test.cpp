#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include "qtest_main.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "screenshot.h"

using namespace ruroz;

namespace {

QPalette withWindow(QColor window, QColor text = Qt::black) {
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  return p;
}

QApplication& app() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }

}  // namespace

class StyleTest : public QObject {
  Q_OBJECT

 private slots:
  // A platform style other than Fusion, so that restoring it is seen.
  void initTestCase() { QApplication::setStyle(QStyleFactory::create("Windows")); }
  void init() {
    Style::applyAppearance(app(), "System");
    platformStyle_ = app().style()->name();
    platformWindow_ = QApplication::palette().color(QPalette::Window);
  }
  void cleanup() { Style::applyAppearance(app(), "System"); }

  void fonts_takeTheApplicationFontAtEachStylesSize() {
    const QFont base = QApplication::font();
    struct Case {
      Style::Text style;
      double points;
      QFont::Weight weight;
    };
    const Case cases[] = {
        {Style::Text::title2, 17, base.weight()}, {Style::Text::title3, 15, base.weight()},
        {Style::Text::headline, 13, QFont::DemiBold}, {Style::Text::callout, 12, base.weight()},
        {Style::Text::caption, 10, base.weight()}, {Style::Text::body, base.pointSizeF(), base.weight()},
    };
    for (const auto& c : cases) {
      const QFont font = Style::font(c.style);
      QCOMPARE(font.family(), base.family());
      QCOMPARE(font.pointSizeF(), c.points);
      QCOMPARE(font.weight(), c.weight);
    }
    QCOMPARE(Style::font(Style::Text::title3, QFont::DemiBold).weight(), QFont::DemiBold);
  }

  // Code and paths are drawn in a fixed-pitch family whatever fonts the
  // machine has: a desktop whose "monospace" resolves to a family that is
  // not fixed pitch (Noto Sans Mono beside DejaVu) gets another one.
  void monospacedFont_isFixedPitchAtEverySize() {
    const double desktopSize = QFontDatabase::systemFont(QFontDatabase::FixedFont).pointSizeF();
    struct Case {
      const char* name;
      QFont font;
      double points;
    };
    const Case cases[] = {
        {"the desktop's size", Style::monospacedFont(), desktopSize},
        {"a caption", Style::monospacedFont(Style::font(Style::Text::caption).pointSizeF()), 10},
        {"an editor's size", Style::monospacedFont(13.5), 13.5},
    };
    for (const auto& c : cases) {
      const QFontInfo drawn(c.font);
      QVERIFY2(drawn.fixedPitch(), qPrintable(QString(c.name) + ": " + drawn.family()));
      const QFontMetricsF metrics(c.font);
      QVERIFY2(metrics.horizontalAdvance('i') == metrics.horizontalAdvance('W'), c.name);
      QCOMPARE(c.font.pointSizeF(), c.points);
      QCOMPARE(drawn.family(), QFontInfo(Style::monospacedFont()).family());
    }
  }

  void labelColours_areTheTextColourAtTheirOpacity() {
    const QPalette palette = withWindow(Qt::white, QColor(10, 20, 30));
    struct Case {
      Style::Label label;
      int alpha;
    };
    const Case cases[] = {{Style::Label::primary, 255},
                          {Style::Label::secondary, 140},
                          {Style::Label::tertiary, 77},
                          {Style::Label::quaternary, 46}};
    for (const auto& c : cases) {
      const QColor color = Style::labelColor(c.label, palette);
      QCOMPARE(color.rgb() & 0xffffff, QColor(10, 20, 30).rgb() & 0xffffff);
      QVERIFY2(std::abs(color.alpha() - c.alpha) <= 1, qPrintable(QString::number(color.alpha())));
      QCOMPARE(Style::label(c.label)(palette), color);
    }
  }

  void isDark_isWindowLightnessUnderOneHalf() {
    struct Case {
      QColor window;
      bool dark;
    };
    const Case cases[] = {{Qt::black, true},          {QColor(126, 126, 126), true}, {QColor(128, 128, 128), false},
                          {Qt::white, false},         {QColor(0, 0, 200), true},     {QColor(255, 255, 100), false}};
    for (const auto& c : cases) QCOMPARE(Style::isDark(withWindow(c.window)), c.dark);
  }

  // Only the exact names "Dark" and "Light" change the look; anything else
  // is the platform's own.
  void appearance_setsFusionPalettesAndRestoresThePlatform() {
    struct Case {
      const char* appearance;
      bool fusion;
      std::optional<bool> dark;  // none: the platform's palette
    };
    const Case cases[] = {{"Dark", true, true}, {"Light", true, false}, {"dark", false, std::nullopt},
                          {"Dark", true, true}, {"System", false, std::nullopt}};
    QCOMPARE(platformStyle_.toLower(), QString("windows"));
    for (const auto& c : cases) {
      Style::applyAppearance(app(), c.appearance);
      if (c.fusion) {
        QCOMPARE(app().style()->name().toLower(), QString("fusion"));
        QCOMPARE(Style::isDark(QApplication::palette()), *c.dark);
      } else {
        QCOMPARE(app().style()->name(), platformStyle_);
        QCOMPARE(QApplication::palette().color(QPalette::Window), platformWindow_);
      }
    }
  }

  void labelColour_followsAnAppearanceChange() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel("Secondary", &window);
    layout->addWidget(label);
    Style::setLabelColor(label, Style::Label::tertiary);
    Style::setLabelColor(label, Style::Label::secondary);  // a second call changes the label, not the count
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const char* appearance : {"Dark", "Light", "Dark"}) {
      Style::applyAppearance(app(), appearance);
      QCoreApplication::processEvents();  // widgets take a new application palette from posted events
      QCOMPARE(window.palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::WindowText));
      QCOMPARE(label->palette().color(QPalette::WindowText),
               Style::labelColor(Style::Label::secondary, window.palette()));
    }
    QCOMPARE(label->findChildren<QObject*>("labelTint").size(), 1);
  }

  void symbols_coverTheViewsNamesWithAnImage() {
    const char* names[] = {
        "arrow.clockwise", "arrow.down.circle", "arrow.right", "arrow.triangle.2.circlepath",
        "arrow.triangle.2.circlepath.icloud",
        "arrow.up.right.square", "checkmark.circle", "checkmark.circle.fill", "checkmark.icloud",
        "checkmark.seal", "checkmark.shield", "chevron.left", "chevron.right", "chevron.up.chevron.down", "circle", "circle.dashed",
        "circle.lefthalf.filled", "equal.circle", "link",
        "clock", "clock.arrow.circlepath", "cloud", "cloud.slash", "command", "doc", "doc.on.doc", "doc.text",
        "doc.text.fill", "doc.text.magnifyingglass",
        "ellipsis.circle", "exclamationmark.circle", "exclamationmark.circle.fill", "exclamationmark.icloud", "exclamationmark.shield",
        "exclamationmark.triangle",
        "folder", "folder.badge.gearshape", "folder.badge.plus", "gearshape", "globe", "hourglass",
        "icloud.and.arrow.up", "icloud.slash", "info.circle", "laptopcomputer.and.iphone",
        "line.3.horizontal.decrease.circle",
        "line.3.horizontal.decrease.circle.fill", "lock", "magnifyingglass", "minus", "minus.circle", "pause.circle",
        "pencil", "person.2", "person.crop.circle", "person.crop.circle.badge.checkmark",
        "person.crop.circle.badge.plus", "person.crop.circle.fill",
        "person.text.rectangle", "photo", "plus", "plus.square.on.square", "rectangle.split.2x1",
        "rectangle.split.2x1.fill", "shippingbox", "sidebar.left", "sidebar.right", "sparkles",
        "square.and.arrow.down", "square.and.pencil", "square.on.square", "square.split.2x1", "square.stack.3d.up",
        "sun.max", "terminal", "testtube.2", "trash", "tray.2", "wifi.slash",
    };
    QImage sheet(40 * 10, 40 * ((std::size(names) + 9) / 10), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int index = 0;
    for (const char* name : names) {
      painter.drawPixmap(40 * (index % 10) + 4, 40 * (index / 10) + 4, Symbols::pixmap(name, 32, Qt::black));
      ++index;
    }
    painter.end();
    QDir().mkpath(QCoreApplication::applicationDirPath() + "/screenshots/StyleTest");
    sheet.save(QCoreApplication::applicationDirPath() + "/screenshots/StyleTest/all-symbols.png");
    // The theme's chevrons stand only for the chevrons: an arrow or a badge
    // drawn as one reads as a disclosure mark.
    const QStringList chevrons{"go-down", "go-up", "pan-down", "pan-up", "pan-start", "pan-end", "go-previous"};
    for (const char* name : names) {
      QVERIFY2(!Symbols::themeName(name).isEmpty(), name);
      QVERIFY2(!Symbols::icon(name).isNull(), name);
      // Drawn from the icon theme the app installs with, never the widget
      // style's stand-in.
      const QString theme = Symbols::themeName(name);
      QVERIFY2(QIcon::hasThemeIcon(theme + "-symbolic") || QIcon::hasThemeIcon(theme), name);
      if (!QString(name).startsWith("chevron.")) QVERIFY2(!chevrons.contains(theme), name);
      const QPixmap drawn = Symbols::pixmap(name, 22, QColor(200, 0, 0));
      QCOMPARE(drawn.size(), QSize(22, 22));
      // A silhouette: every visible pixel has the colour it was given.
      const QImage image = drawn.toImage();
      int visible = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          const QColor seen = image.pixelColor(x, y);
          if (seen.alpha() < 128) continue;
          ++visible;
          QVERIFY2(seen.red() > 190 && seen.green() < 10 && seen.blue() < 10, name);
        }
      QVERIFY2(visible > 0, name);
      // A shape, not a block: an icon the silhouette fills whole says nothing.
      QVERIFY2(visible < image.width() * image.height() * 9 / 10, name);
    }
  }

  void symbols_unknownNameGivesNothing() {
    QVERIFY(Symbols::icon("no.such.symbol").isNull());
    QVERIFY(Symbols::themeName("no.such.symbol").isEmpty());
    QVERIFY(Symbols::pixmap("no.such.symbol", 22, Qt::red).isNull());
    QPushButton button("Refresh");
    Symbols::setSymbol(&button, "no.such.symbol");
    QVERIFY(button.icon().isNull());
    QCOMPARE(button.property("symbol").toString(), QString("no.such.symbol"));
  }

  void symbols_onAWidgetNameTheSymbol() {
    QWidget row;
    auto* layout = new QVBoxLayout(&row);
    auto* button = new QPushButton("Refresh", &row);
    Symbols::setSymbol(button, "arrow.clockwise");
    auto* view = new SymbolView("exclamationmark.triangle", 40, Style::fixed(QColor(255, 149, 0)), &row);
    auto* unknown = new SymbolView("no.such.symbol", 40, Style::fixed(QColor(255, 149, 0)), &row);
    layout->addWidget(button);
    layout->addWidget(view);
    layout->addWidget(unknown);
    QAction action("Refresh");
    Symbols::setSymbol(&action, "arrow.clockwise");
    row.resize(row.sizeHint());

    QCOMPARE(button->property("symbol").toString(), QString("arrow.clockwise"));
    QVERIFY(!button->icon().isNull());
    QCOMPARE(action.property("symbol").toString(), QString("arrow.clockwise"));
    QVERIFY(!action.icon().isNull());
    QCOMPARE(view->symbol(), QString("exclamationmark.triangle"));
    QCOMPARE(view->sizeHint(), QSize(40, 40));

    shot(row, "StyleTest", "symbols");
    auto drawnPixels = [](QWidget* widget) {
      const QImage image = widget->grab().toImage();
      int count = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == QColor(255, 149, 0) ? 1 : 0;
      return count;
    };
    QVERIFY(drawnPixels(view) > 40);
    QCOMPARE(drawnPixels(unknown), 0);
  }

 private:
  QString platformStyle_;
  QColor platformWindow_;
};

RUROZ_TEST(StyleTest)
#include "style_test.moc"
