// Tests of the settings window: its tabs and the shared router both ways, the
// appearance it applies, one settings write per change, and bringing the
// library window forward; then the General and Library tabs over a real host.
#include <sys/inotify.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QUrl>
#include <array>
#include <fstream>
#include <memory>

#include "background_sync_section.h"
#include "management_tabs.h"
#include "model_world.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "screenshot.h"
#include "settings_tabs.h"
#include "settings_view.h"
#include "settings_view_parts.h"

using model_world::World;
using ruroz::AppSettings;
using ruroz::GeneralTab;
using ruroz::LibraryModel;
using ruroz::LibraryTab;
using ruroz::SettingsRouter;
using ruroz::SettingsTab;
using ruroz::SettingsView;
using settings_parts::child;
namespace fs = std::filesystem;

namespace {

// The settings window as the app shows it, with no background service unless
// the test gives one.
std::unique_ptr<SettingsView> shownView(LibraryModel& model, SettingsView::Surroundings surroundings = {
                                                                 .appUpdates = {},
                                                                 .backgroundSync = [] { return std::nullopt; },
                                                             }) {
  auto view = std::make_unique<SettingsView>(model, SettingsRouter::shared(), std::move(surroundings));
  view->show();
  if (!QTest::qWaitForWindowExposed(view.get())) qFatal("the settings window was not shown");
  return view;
}

QWidget* currentPage(const SettingsView& view) { return view.tabs()->currentWidget(); }

// Counts the times a file of one name is put in place inside a folder, as
// the settings are saved: written beside it, then moved over it.
class FileWrites {
 public:
  FileWrites(const fs::path& folder, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
      qFatal("cannot watch %s", folder.c_str());
  }
  ~FileWrites() { ::close(fd_); }
  FileWrites(const FileWrites&) = delete;
  FileWrites& operator=(const FileWrites&) = delete;

  // The writes seen so far.
  int count() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length <= 0) break;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int count_ = 0;
};

}  // namespace

class SettingsViewTest : public QObject {
  Q_OBJECT

  World world;

 private slots:
  void init() {
    world.setUp();
    SettingsRouter::shared().setTab(SettingsTab::general);
  }
  void cleanup() {
    // The appearance belongs to the whole app: later tests start from the platform's.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
      ruroz::Style::applyAppearance(*app, "System");
    world.tearDown();
    SettingsRouter::shared().setTab(SettingsTab::general);
  }

  // The seven tabs in order, each with its label, symbol, page and raw value.
  void tabTable() {
    auto& model = world.makeModel(World::Host::none);
    const auto view = shownView(model);
    struct Row {
      SettingsTab tab;
      const char* raw;
      const char* label;
      const char* symbol;
      const char* page;
    };
    const std::array<Row, 7> rows{{
        {SettingsTab::general, "general", "General", "gearshape", "generalTab"},
        {SettingsTab::library, "library", "Library", "square.stack.3d.up", "libraryTab"},
        {SettingsTab::setup, "setup", "Library Setup", "checkmark.shield", "setupTab"},
        {SettingsTab::sources, "sources", "Sources", "tray.2", "sourcesTab"},
        {SettingsTab::removed, "removed", "Removed", "trash", "removedTab"},
        {SettingsTab::connections, "connections", "Import", "square.and.arrow.down", "connectionsTab"},
        {SettingsTab::updates, "updates", "Updates", "arrow.down.circle", "updatesTab"},
    }};
    QTabWidget* tabs = view->tabs();
    QCOMPARE(tabs->count(), static_cast<int>(rows.size()));
    for (int i = 0; i < tabs->count(); ++i) {
      const Row& row = rows[i];
      QCOMPARE(ruroz::allSettingsTabs[i], row.tab);
      QCOMPARE(ruroz::rawValue(row.tab), std::string_view(row.raw));
      QCOMPARE(ruroz::settingsTab(row.raw), std::optional(row.tab));
      QCOMPARE(tabs->tabText(i), QString::fromUtf8(row.label));
      QCOMPARE(SettingsView::symbol(row.tab), std::string_view(row.symbol));
      QVERIFY2(!tabs->tabIcon(i).isNull(), row.symbol);
      QVERIFY2(!ruroz::Symbols::pixmap(row.symbol, 16, Qt::black).isNull(), row.symbol);
      QCOMPARE(tabs->widget(i)->objectName(), QString::fromLatin1(row.page));
    }
    for (const char* other : {"Library", "general "}) QVERIFY2(!ruroz::settingsTab(other), other);
    QCOMPARE(view->size(), QSize(SettingsView::kWidth, SettingsView::kHeight));
  }

  // A write to the router switches the open window; choosing a tab writes
  // the router; a new window opens on the router's tab, its Sources tab on
  // the marketplaces again.
  void routerBothWays() {
    auto& model = world.makeModel(World::Host::none);
    SettingsRouter& router = SettingsRouter::shared();
    {
      const auto view = shownView(model);
      QCOMPARE(currentPage(*view)->objectName(), QStringLiteral("generalTab"));
      // As "Reconnect GitHub…" in the import sheet does.
      router.setTab(SettingsTab::connections);
      QCOMPARE(currentPage(*view)->objectName(), QStringLiteral("connectionsTab"));

      QTabBar* bar = view->tabs()->tabBar();
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(6).center());
      QCOMPARE(router.tab(), SettingsTab::updates);
      QCOMPARE(currentPage(*view)->objectName(), QStringLiteral("updatesTab"));
      child<ruroz::SourcesTab>(*view, "sourcesTab")->setSegment(QString::fromUtf8(ruroz::SourcesTab::kRepositories));
    }
    const auto again = shownView(model);
    QCOMPARE(currentPage(*again)->objectName(), QStringLiteral("updatesTab"));
    QCOMPARE(child<ruroz::SourcesTab>(*again, "sourcesTab")->segment(),
             QString::fromUtf8(ruroz::SourcesTab::kMarketplaces));
  }

  // "Dark" and "Light" set the app's palette; any other text, the same word
  // in lower case included, follows the platform. The Theme picker shows
  // only its own three choices.
  void appearance() {
    auto& model = world.makeModel(World::Host::none);
    const auto view = shownView(model);
    const bool platformDark = ruroz::Style::isDark(QApplication::palette());
    auto* theme = child<QComboBox>(*view, "theme");
    struct Step {
      const char* appearance;
      bool dark;
      int shown;  // the picker's index
    };
    const Step steps[] = {
        {"Dark", true, 2}, {"dark", platformDark, -1},  {"Light", false, 1},
        {"Dark", true, 2}, {"System", platformDark, 0}, {"", platformDark, -1},
    };
    for (const Step& step : steps) {
      AppSettings settings = model.settings();
      settings.appearance = step.appearance;
      model.setSettings(settings);
      QVERIFY2(ruroz::Style::isDark(QApplication::palette()) == step.dark, step.appearance);
      QVERIFY2(theme->currentIndex() == step.shown, step.appearance);
    }
    // Choosing in the picker stores the choice's text.
    theme->setCurrentIndex(2);
    QCOMPARE(model.settings().appearance, "Dark");
    QVERIFY(ruroz::Style::isDark(QApplication::palette()));
  }

  // One change of the settings is one write of the file; a folder that
  // cannot be written says so and keeps the value chosen.
  void oneWritePerChange() {
    fs::create_directories(world.support());
    auto& model = world.makeModel(World::Host::none);
    const auto view = shownView(model);
    auto* slider = child<QSlider>(*view, "editorSize");
    auto* label = child<QLabel>(*view, "editorSizeLabel");
    QCOMPARE(slider->value(), 13);
    QCOMPARE(label->text(), QString::fromUtf8("Editor font size \u00b7 13"));

    FileWrites writes(world.support(), "Settings.json");
    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(label->text(), QString::fromUtf8("Editor font size \u00b7 14"));
    QCOMPARE(model.settings().editorSize, 14.0);
    QCOMPARE(writes.count(), 1);
    QCOMPARE(AppSettings::load(world.support())->editorSize, 14.0);
    // Settings that are the same again are no change.
    model.setSettings(model.settings());
    QCOMPARE(writes.count(), 1);
    QVERIFY(!model.error());

    fs::remove_all(world.support());
    std::ofstream(world.support()) << "not a folder";
    child<QCheckBox>(*view, "showCached")->click();
    QVERIFY(model.error());
    QVERIFY2(model.error()->find(world.support().string()) != std::string::npos, model.error()->c_str());
    QVERIFY(model.settings().showCached);
    QVERIFY(child<QCheckBox>(*view, "showCached")->isChecked());
  }

  // The first open window named "library" comes forward and becomes the
  // active one; without it nothing changes.
  void focusLibraryWindow() {
    auto& model = world.makeModel(World::Host::none);
    const auto view = shownView(model);
    view->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), view.get());
    // No library window, or only a closed one: nothing changes.
    QWidget closed;
    closed.setObjectName(QStringLiteral("library"));
    closed.setWindowState(Qt::WindowMinimized);
    SettingsView::focusLibraryWindow();
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::activeWindow(), view.get());
    QVERIFY(!closed.isVisible());

    QWidget other;
    other.setObjectName(QStringLiteral("libraryish"));
    other.show();
    QWidget library;
    library.setObjectName(QStringLiteral("library"));
    library.show();
    QVERIFY(QTest::qWaitForWindowExposed(&library));
    view->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), view.get());

    child<QPushButton>(*view, "showWelcome")->click();
    QVERIFY(model.welcomeRequested());
    QTRY_COMPARE(QApplication::activeWindow(), &library);
    QVERIFY(view->isVisible());

    // The guide is a sheet of Settings, not of the library window.
    view->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), view.get());
    child<QPushButton>(*view, "howItWorks")->click();
    QVERIFY(!model.showGuide());
    QDialog* guide = nullptr;
    QTRY_VERIFY((guide = view->findChild<QDialog*>("guide")) && guide->isVisible());
    QCOMPARE(guide->parentWidget()->window(), view.get());
    QVERIFY(view->isVisible());
    guide->reject();
  }
};

RUROZ_TEST(SettingsViewTest)

class GeneralLibraryTest : public QObject {
  Q_OBJECT

  World world;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;

  // A model whose folders open in the recording desktop.
  LibraryModel& makeModel(World::Host host) {
    auto options = world.options(host);
    options.desktop = desktop;
    world.model = std::make_unique<LibraryModel>(std::move(options));
    return *world.model;
  }

  static QStringList listedPaths(const QWidget& tab) {
    QStringList paths;
    for (auto* row : child(tab, "projectRows")->findChildren<QWidget*>("projectRow", Qt::FindDirectChildrenOnly))
      paths << child<ruroz::MiddleElidedText>(*row, "projectPath")->text();
    return paths;
  }

 private slots:
  void init() {
    world.setUp();
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
  }
  void cleanup() {
    world.tearDown();
    desktop.reset();
  }

  // A folder added through a link lists its resolved path once, whether
  // added once or twice, and each time switches the scope and refreshes.
  void addProjectThroughLink() {
    QVERIFY(world.startHost());
    auto& model = makeModel(World::Host::real);
    LibraryTab tab(model);
    tab.resize(SettingsView::kWidth, SettingsView::kHeight);
    tab.show();
    QVERIFY(world.settle());
    const fs::path project = world.sandbox.library / "work/alpha";
    fs::create_directories(project / ".git");
    fs::create_directory_symlink(project, world.sandbox.root / "alpha-link");
    const QString resolved = QString::fromStdString(fs::canonical(project).string());
    QCOMPARE(listedPaths(tab), QStringList());

    for (int time = 1; time <= 2; ++time) {
      world.relay->clear();
      model.setProject("");
      world.prompts->folders.push_back(world.sandbox.root / "alpha-link");
      child<QPushButton>(tab, "addProject")->click();
      QCOMPARE(listedPaths(tab), QStringList{resolved});
      QCOMPARE(QString::fromStdString(model.project()), resolved);
      QVERIFY(world.settle());
      QCOMPARE(world.count("library.list"), 1L);
    }
    auto* row = child(tab, "projectRow");
    QCOMPARE(child<ruroz::MiddleElidedText>(*row, "projectPath")->toolTip(), resolved);
    QCOMPARE(child<QPushButton>(*row, "forgetProject")->toolTip(), QString::fromUtf8(LibraryTab::kForgetTip));
    QVERIFY2(!model.error(), model.error() ? model.error()->c_str() : "");
  }

  // A path stored twice shows two rows; one removal removes both, and rows
  // follow the stored order.
  void pathListedTwice() {
    const std::string alpha = (world.sandbox.root / "alpha").string();
    const std::string beta = (world.sandbox.root / std::string(200, 'b') / "beta").string();
    AppSettings stored;
    stored.projects = {alpha, beta, alpha};
    QVERIFY(stored.save(world.support()));
    auto& model = makeModel(World::Host::none);
    LibraryTab tab(model);
    tab.resize(SettingsView::kWidth, SettingsView::kHeight);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    const QStringList listed{QString::fromStdString(alpha), QString::fromStdString(beta),
                             QString::fromStdString(alpha)};
    QCOMPARE(listedPaths(tab), listed);
    // A long path keeps to the row, its button in view.
    for (auto* button : tab.findChildren<QPushButton*>("forgetProject"))
      QVERIFY(button->geometry().right() < button->parentWidget()->width());
    shot(tab, "GeneralLibraryTest", "library");
    // Section titles read as written, the ampersand included.
    QCOMPARE(QAccessible::queryAccessibleInterface(child(tab, "storageSection"))->text(QAccessible::Name),
             QString::fromUtf8(LibraryTab::kStorage));

    child<QPushButton>(*tab.findChildren<QWidget*>("projectRow").at(2), "forgetProject")->click();
    QCOMPARE(listedPaths(tab), QStringList{QString::fromStdString(beta)});
    QCOMPARE(AppSettings::load(world.support())->projects, std::vector{beta});
  }

  // The storage button opens the host profile's "library" state folder, or
  // the state folder when it has none; without a host it says so.
  void showStorage() {
    {
      auto& model = makeModel(World::Host::none);
      LibraryTab tab(model);
      child<QPushButton>(tab, "showStorage")->click();
      QCOMPARE(model.error(), std::optional<std::string>(ruroz::HostUnavailable::text));
      QVERIFY(desktop->opened.empty());
      world.model.reset();
    }
    QVERIFY(world.startHost());
    auto& model = makeModel(World::Host::real);
    QVERIFY(model.accountSync().host());
    const fs::path state = model.accountSync().host()->configuration().profile.stateDirectory;
    LibraryTab tab(model);
    // The host keeps nothing there until a skill has history.
    QVERIFY(!fs::exists(state / "library"));
    child<QPushButton>(tab, "showStorage")->click();
    fs::create_directories(state / "library");
    child<QPushButton>(tab, "showStorage")->click();
    const std::vector<std::string> opened{
        QUrl::fromLocalFile(QString::fromStdString(state.string())).toString().toStdString(),
        QUrl::fromLocalFile(QString::fromStdString((state / "library").string())).toString().toStdString()};
    QCOMPARE(desktop->opened, opened);
    QVERIFY(!model.error());
  }

  // The General tab: the sync section only with a service, the slider's
  // label for sizes a hand-edited file may hold, and controls that follow
  // the settings.
  void generalTab() {
    QVERIFY2(!ruroz::BackgroundSyncService::forApp(), "the test program has a zevaved beside it");
    auto& model = makeModel(World::Host::none);
    {
      GeneralTab tab(model, std::nullopt, {});
      QVERIFY(!tab.findChild<QWidget*>("backgroundSync"));
      QVERIFY(tab.findChild<QWidget*>("appearanceSection"));
      QVERIFY(tab.findChild<QWidget*>("gettingStartedSection"));
    }
    {
      // The window asks its surroundings; the app's own finds none here.
      SettingsView view(model, SettingsRouter::shared());
      QVERIFY(!view.findChild<QWidget*>("backgroundSync"));
    }
    {
      fs::create_directories(world.sandbox.root / "app");
      ruroz::BackgroundSyncService service(world.sandbox.root / "app/zevaved", "default", {});
      SettingsView::Surroundings surroundings{.appUpdates = {}, .backgroundSync = [service] { return service; }};
      const auto view = shownView(model, surroundings);
      auto* form = child(*view, "generalTab")->findChild<QWidget*>("formContent");
      QVERIFY(form);
      QStringList sections;
      for (auto* box : form->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly))
        sections << box->objectName();
      QCOMPARE(sections, (QStringList{"appearanceSection", "backgroundSync", "gettingStartedSection"}));
      shot(*view, "GeneralLibraryTest", "general");
    }

    struct Size {
      double stored;
      int shown;
      int slider;
    };
    const Size sizes[] = {
        {13, 13, 13},
        {14.9, 14, 14},
        {-0.5, 0, 11},
        {25, 25, 20},
        {1e300, 20, 20},
        {-1e300, 11, 11},
        {std::numeric_limits<double>::infinity(), 20, 20},
        {std::numeric_limits<double>::quiet_NaN(), 13, 13},
    };
    GeneralTab tab(model, std::nullopt, {});
    auto* slider = child<QSlider>(tab, "editorSize");
    for (const Size& size : sizes) {
      AppSettings settings = model.settings();
      settings.editorSize = size.stored;
      model.setSettings(settings);
      const QString name = QString::number(size.stored);
      QVERIFY2(child<QLabel>(tab, "editorSizeLabel")->text() ==
                   QString::fromUtf8("Editor font size \u00b7 ") + QString::number(size.shown),
               qPrintable(name));
      QVERIFY2(slider->value() == size.slider, qPrintable(name));
      // Showing the stored size moves no setting.
      QVERIFY2(model.settings().editorSize == size.stored || std::isnan(size.stored), qPrintable(name));
    }
  }
};

RUROZ_TEST(GeneralLibraryTest)
#include "settings_view_test.moc"
