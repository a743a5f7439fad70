#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brand.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/about_view.h"
#include "ruroz_window_shell/host_unavailable_view.h"
#include "screenshot.h"

using namespace ruroz;

namespace {

using ruroz_test::RecordingDesktop;

// A model over an empty library in a private folder, whose desktop records
// what it is asked to open. It never reaches a host.
struct PagesWorld {
  QTemporaryDir folder;
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  std::unique_ptr<LibraryModel> model;

  PagesWorld() {
    const std::filesystem::path root = folder.path().toStdString();
    LibraryModel::Options options;
    options.arguments = {"Ruroz", "--library-home", (root / "library").string()};
    options.home = root / "home";
    options.configFolder = root / "config";
    options.dataFolder = root / "data";
    options.desktop = desktop;
    model = std::make_unique<LibraryModel>(std::move(options));
  }
};

// A window of the library window's least size holding the page, shown and
// active so that its shortcuts answer.
struct PageWindow {
  QWidget window;
  HostUnavailableView* page;
  int retries = 0;

  explicit PageWindow(LibraryModel& model) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    page = new HostUnavailableView(model, [this] { ++retries; }, &window);
    layout->addWidget(page);
    window.resize(980, 640);
  }
  bool showActive() {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
  }
  template <class T>
  T* find(const char* name) const {
    return page->findChild<T*>(name);
  }
};

// Counts the application's quit requests on their way to it.
class QuitCounter : public QObject {
 public:
  int quits = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::Quit) ++quits;
    return false;
  }
};

const std::string kLongFailure =
    "The Zevaved helper stopped answering while your library was loading. It may have been stopped by another "
    "program, or it could not start in time. Nothing in your library was changed.";

QPalette darkWindowPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(40, 40, 40));
  palette.setColor(QPalette::WindowText, QColor(236, 236, 236));
  return palette;
}

// Whether a drawn pixel is blue rather than grey (a link left in the
// platform's link colour).
bool blueish(const QColor& colour) { return colour.blue() > colour.red() + 40; }

}  // namespace

class ShellPagesTest : public QObject {
  Q_OBJECT

 private slots:
  // One page follows the model through every state, as the window keeps it.
  void hostUnavailable_showsEachStateWithItsButtons() {
    struct Case {
      bool reinstall;
      bool retrying;
      const char* caption;
      bool tryAgainShown;
      bool tryAgainEnabled;
      bool progressShown;
      bool downloadShown;
      const char* shot;
    };
    const Case cases[] = {
        {false, false, HostUnavailableView::kSafeAndRetrying, true, true, false, false, "host-unavailable"},
        {false, true, HostUnavailableView::kSafeAndRetrying, true, false, true, false, "host-unavailable-retrying"},
        {true, false, HostUnavailableView::kSafe, false, false, false, true, "host-unavailable-reinstall"},
        {true, true, HostUnavailableView::kSafe, false, false, false, true, "host-unavailable-reinstall-retrying"},
        {false, false, HostUnavailableView::kSafeAndRetrying, true, true, false, false, "host-unavailable-again"},
    };
    PagesWorld world;
    world.model->setHostFailure(kLongFailure);
    PageWindow window(*world.model);
    QVERIFY(window.showActive());
    auto* title = window.find<QLabel>("title");
    auto* message = window.find<QLabel>("message");
    auto* caption = window.find<QLabel>("caption");
    auto* quit = window.find<QPushButton>("quit");
    auto* tryAgain = window.find<QPushButton>("tryAgain");
    auto* download = window.find<QPushButton>("download");
    auto* progress = window.find<QProgressBar>("retryProgress");
    QVERIFY(title && message && caption && quit && tryAgain && download && progress);

    for (const auto& c : cases) {
      world.model->setHostNeedsReinstall(c.reinstall);
      world.model->setRetryingHost(c.retrying);
      QCoreApplication::processEvents();
      const QString state = QString("reinstall %1, retrying %2").arg(c.reinstall).arg(c.retrying);
      QVERIFY2(title->text() == "Zevaved can\u2019t open your library right now", qPrintable(state));
      QCOMPARE(message->text(), QString::fromStdString(kLongFailure));
      QCOMPARE(caption->text(), QString(c.caption));
      QVERIFY2(quit->isVisible() && quit->isEnabled(), qPrintable(state));
      QCOMPARE(quit->text(), QString("Quit Zevaved"));
      QCOMPARE(tryAgain->isVisible(), c.tryAgainShown);
      if (c.tryAgainShown) QCOMPARE(tryAgain->isEnabled(), c.tryAgainEnabled);
      QCOMPARE(tryAgain->text(), QString("Try Again"));
      QCOMPARE(progress->isVisible(), c.progressShown);
      QCOMPARE(download->isVisible(), c.downloadShown);
      QCOMPARE(download->text(), QString("Download Zevaved"));
      // The shown one of the two is the prominent button.
      QCOMPARE(c.reinstall ? download->isDefault() : tryAgain->isDefault(), true);
      shot(window.window, "ShellPagesTest", c.shot);
    }

    // The long failure wraps within its width, centred on the page, and can
    // be selected to copy.
    QVERIFY(message->width() <= HostUnavailableView::kMessageWidth);
    QVERIFY(message->width() > HostUnavailableView::kMessageWidth - 80);
    QVERIFY(message->height() >= 2 * message->fontMetrics().lineSpacing());
    QVERIFY(std::abs(message->geometry().center().x() - window.page->rect().center().x()) <= 1);
    QVERIFY(message->alignment() & Qt::AlignHCenter);
    QVERIFY(message->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A new failure text shows at once.
    world.model->setHostFailure("Zevaved stopped.");
    QCOMPARE(message->text(), QString("Zevaved stopped."));
    QVERIFY(message->width() < 200);
  }

  // Return presses the shown prominent button wherever the focus is in the
  // window, and nothing while that button is disabled or the page hidden.
  void hostUnavailable_returnAndClicksReachTheirActions() {
    enum class Act { pressReturn, clickTryAgain, clickDownload };
    struct Case {
      const char* name;
      bool reinstall;
      bool retrying;
      bool pageHidden;
      Act act;
      int retries;
      bool opensDownload;
    };
    const Case cases[] = {
        {"Return tries again", false, false, false, Act::pressReturn, 1, false},
        {"Return while retrying", false, true, false, Act::pressReturn, 0, false},
        {"Return downloads", true, false, false, Act::pressReturn, 0, true},
        {"Return downloads while retrying", true, true, false, Act::pressReturn, 0, true},
        {"Return on a hidden page", false, false, true, Act::pressReturn, 0, false},
        {"Try Again clicked", false, false, false, Act::clickTryAgain, 1, false},
        {"Download Zevaved clicked", true, false, false, Act::clickDownload, 0, true},
    };
    for (const auto& c : cases) {
      PagesWorld world;
      world.model->setHostFailure("The host is not running.");
      world.model->setHostNeedsReinstall(c.reinstall);
      world.model->setRetryingHost(c.retrying);
      PageWindow window(*world.model);
      auto* other = new QPushButton("Elsewhere", &window.window);
      window.window.layout()->addWidget(other);
      QVERIFY2(window.showActive(), c.name);
      if (c.pageHidden) window.page->hide();
      // Focus on a button that is not the prominent one: Return still goes to
      // the prominent one, never to Quit.
      (c.pageHidden ? other : window.find<QPushButton>("quit"))->setFocus();
      switch (c.act) {
        case Act::pressReturn:
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
          break;
        case Act::clickTryAgain:
          QTest::mouseClick(window.find<QPushButton>("tryAgain"), Qt::LeftButton);
          break;
        case Act::clickDownload:
          QTest::mouseClick(window.find<QPushButton>("download"), Qt::LeftButton);
          break;
      }
      QCoreApplication::processEvents();
      QVERIFY2(window.retries == c.retries, c.name);
      const std::vector<std::string> expected =
          c.opensDownload ? std::vector<std::string>{ZEVAVED_DOWNLOAD_URL} : std::vector<std::string>{};
      QVERIFY2(world.desktop->opened == expected, c.name);
    }
    // The configured download page is the one the page opens.
    QCOMPARE(HostUnavailableView::downloadAddress(), QString(ZEVAVED_DOWNLOAD_URL));
    QVERIFY(HostUnavailableView::downloadAddress().startsWith("https://"));
  }

  // "Quit Zevaved" asks the running application to quit, in every state.
  void hostUnavailable_quitEndsTheApplicationInEveryState() {
    // Closing a test's last window must not ask for a second quit, which a
    // later test's wait would receive.
    const bool quitOnLastWindowClosed = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const auto restore = qScopeGuard([&] { QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosed); });
    for (const bool reinstall : {false, true})
      for (const bool retrying : {false, true}) {
        PagesWorld world;
        world.model->setHostFailure("The host is not running.");
        world.model->setHostNeedsReinstall(reinstall);
        world.model->setRetryingHost(retrying);
        PageWindow window(*world.model);
        QVERIFY(window.showActive());
        QuitCounter counter;
        qApp->installEventFilter(&counter);
        QTimer::singleShot(0, window.page, [&] { window.find<QPushButton>("quit")->click(); });
        // A page that failed to quit would leave the loop running: end it.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        guard.start(10000);
        const int code = QCoreApplication::exec();
        qApp->removeEventFilter(&counter);
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        QCOMPARE(code, 0);
        QCOMPARE(counter.quits, 1);
      }
  }

  void about_showsVersionBuildAndTexts() {
    struct Case {
      const char* name;
      JSONValue info;
      const char* version;
      const char* shot;
    };
    const Case cases[] = {
        {"version and build",
         JSONValue(JSONValue::Object{{"CFBundleShortVersionString", "1.4.0"}, {"CFBundleVersion", "212"}}),
         "Version 1.4.0 (212)", "about-with-build"},
        {"version only", JSONValue(JSONValue::Object{{"CFBundleShortVersionString", "1.4.0"}}), "Version 1.4.0",
         "about-without-build"},
        {"neither", JSONValue(JSONValue::Object{}), "Version Development", nullptr},
        {"build only", JSONValue(JSONValue::Object{{"CFBundleVersion", "212"}}), "Version Development (212)",
         nullptr},
        {"entries of other types", JSONValue(JSONValue::Object{{"CFBundleShortVersionString", 2}}),
         "Version Development", nullptr},
    };
    const MacBuildEnvironment production(MacBuildEnvironment::production);
    for (const auto& c : cases) {
      PagesWorld world;
      AboutView about(*world.model, c.info);
      about.adjustSize();
      about.show();
      QVERIFY(QTest::qWaitForWindowExposed(&about));
      auto text = [&](const char* name) {
        auto* label = about.findChild<QLabel*>(name);
        return label ? label->text() : QString("(missing %1)").arg(name);
      };
      QVERIFY2(text("version") == c.version, qPrintable(QString("%1: %2").arg(c.name, text("version"))));
      QCOMPARE(text("description"),
               QString("How\u2019s your AI agent setup going? Keep your skills together, in sync and shared with the "
                       "people you work with."));
      QCOMPARE(text("previousName"), QString("Previously Ruroz. Your library and settings carry over."));
      QCOMPARE(about.findChild<QAbstractButton*>("websiteLink")->accessibleName(), QString::fromStdString(production.host()));
      QCOMPARE(about.findChild<QAbstractButton*>("privacyLink")->accessibleName(), QString("Privacy"));
      QCOMPARE(about.width(), 380);
      auto* tile = about.findChild<AppIconTile*>();
      QVERIFY(tile && tile->width() >= 88);
      QVERIFY(about.findChild<BrandWordmark*>());
      // The description wraps, centred, within its own narrower width.
      auto* description = about.findChild<QLabel*>("description");
      QVERIFY(description->width() <= AboutView::kDescriptionWidth);
      QVERIFY(description->height() >= 2 * description->fontMetrics().lineSpacing());
      QVERIFY(std::abs(description->geometry().center().x() - about.rect().center().x()) <= 1);
      // Nothing is cut: the view is as high as its content asks.
      QVERIFY(about.height() >= about.sizeHint().height());
      if (c.shot) shot(about, "ShellPagesTest", c.shot);
    }
  }

  // Each link opens its page in the browser and is drawn in the brand's
  // accent, not the platform's link blue, in either appearance.
  void about_linksOpenTheirPagesInTheAccent() {
    const MacBuildEnvironment production(MacBuildEnvironment::production);
    struct Case {
      const char* name;
      std::string address;
    };
    const Case cases[] = {{"websiteLink", production.origin() + "/"},
                          {"privacyLink", production.origin() + "/privacy"}};
    for (const bool dark : {false, true}) {
      PagesWorld world;
      AboutView about(*world.model, JSONValue(JSONValue::Object{{"CFBundleShortVersionString", "1.4.0"}}));
      if (dark) about.setPalette(darkWindowPalette());
      about.adjustSize();
      about.show();
      QVERIFY(QTest::qWaitForWindowExposed(&about));
      if (dark) shot(about, "ShellPagesTest", "about-dark");
      for (const auto& c : cases) {
        auto* link = about.findChild<QAbstractButton*>(c.name);
        QVERIFY2(link, c.name);
        QCOMPARE(link->palette().color(QPalette::Link), Brand::accent(about.palette()));
        const QImage drawn = link->grab().toImage();
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y)
          for (int x = 0; x < drawn.width(); ++x) {
            const QColor seen = drawn.pixelColor(x, y);
            QVERIFY2(!blueish(seen), c.name);
            if (std::abs(seen.lightness() - about.palette().color(QPalette::Window).lightness()) > 40) ++inked;
          }
        QVERIFY2(inked > 0, c.name);
        world.desktop->opened.clear();
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        QVERIFY2(world.desktop->opened == std::vector<std::string>{c.address}, c.name);
      }
    }
  }
};

RUROZ_TEST(ShellPagesTest)
#include "shell_pages_test.moc"
