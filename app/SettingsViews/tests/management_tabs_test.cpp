// The Sources, Import and Updates tabs of the settings window: a fresh source
// page on every switch of the segment; the import buttons with the
// unsaved-edit guard refusing and allowing; the automatic-check box saving
// the feature preferences on each change of the user's; the release page
// refused unless it is an HTTPS address with a host; the version line; and
// "Review Updates…" on and off the updates place.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "Sources/marketplace_sources_view.h"
#include "Sources/skill_sources_view.h"
#include "connections_view.h"
#include "management_tabs.h"
#include "model_world.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_skill_core/build_environment.h"
#include "screenshot.h"
#include "settings_view.h"
#include "settings_view_parts.h"

using model_world::World;
using ruroz::AppPlace;
using ruroz::ImportTab;
using ruroz::JSONValue;
using ruroz::LibraryModel;
using ruroz::SourcesTab;
using ruroz::UpdatesTab;
using settings_parts::child;
namespace fs = std::filesystem;

namespace {

const std::string kInvalidRelease = "Enter a valid HTTPS release-page URL in Settings.";

// A draft that differs from its baseline, so that leaving asks the user.
void editUnsaved(LibraryModel& model) {
  model.setBaseline("Saved.\n");
  model.setDraft("Edited.\n");
}

}  // namespace

class ManagementTabsTest : public QObject {
  Q_OBJECT

  World world;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;
  int focused = 0;

  LibraryModel& makeModel(World::Host host = World::Host::none) {
    auto options = world.options(host);
    options.desktop = desktop;
    world.model = std::make_unique<LibraryModel>(std::move(options));
    return *world.model;
  }
  std::function<void()> focus() {
    return [this] { ++focused; };
  }

 private slots:
  void init() {
    world.setUp();
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
    focused = 0;
  }
  void cleanup() {
    ruroz::SettingsRouter::shared().setTab(ruroz::SettingsTab::general);
    world.tearDown();
  }

  void sourcesSwitchGivesFreshPages() {
    LibraryModel& model = makeModel();
    SourcesTab tab(model);
    auto* marketplaces = child<QToolButton>(tab, "marketplacesSegment");
    auto* repositories = child<QToolButton>(tab, "repositoriesSegment");
    QCOMPARE(tab.segment(), QStringLiteral("Plugin marketplaces"));
    QVERIFY(marketplaces->isChecked() && !repositories->isChecked());
    QPointer<QWidget> first = qobject_cast<ruroz::MarketplaceSourcesView*>(tab.page());
    QVERIFY(first);
    QCOMPARE(child<QWidget>(tab, "sourcesPicker")->accessibleName(), QStringLiteral("Sources"));

    // Choosing the shown segment again keeps the page and its state.
    marketplaces->click();
    QCOMPARE(tab.page(), first.data());

    repositories->click();
    QCOMPARE(tab.segment(), QStringLiteral("Skill repositories"));
    QVERIFY(!first);
    QPointer<QWidget> second = qobject_cast<ruroz::SkillSourcesView*>(tab.page());
    QVERIFY(second);
    QVERIFY(repositories->isChecked() && !marketplaces->isChecked());

    marketplaces->click();
    QVERIFY(!second);
    QVERIFY(qobject_cast<ruroz::MarketplaceSourcesView*>(tab.page()));
    QCOMPARE(tab.findChildren<ruroz::MarketplaceSourcesView*>().size(), 1);
    QCOMPARE(tab.findChildren<ruroz::SkillSourcesView*>().size(), 0);

    // Only the exact text shows the repositories; any other text the
    // marketplaces, with no segment checked.
    tab.setSegment("Skill repositories");
    QPointer<QWidget> third = qobject_cast<ruroz::SkillSourcesView*>(tab.page());
    QVERIFY(third);
    tab.setSegment("skill repositories");
    QVERIFY(!third);
    QVERIFY(qobject_cast<ruroz::MarketplaceSourcesView*>(tab.page()));
    QVERIFY(!marketplaces->isChecked() && !repositories->isChecked());
  }

  void importButtonsAskTheGuardAndFocus_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<bool>("shown");
    QTest::newRow("new skill, refused") << "newSkill" << true << false;
    QTest::newRow("new skill, allowed") << "newSkill" << false << true;
    QTest::newRow("GitHub, refused") << "importGitHub" << true << false;
    QTest::newRow("GitHub, allowed") << "importGitHub" << false << true;
  }
  void importButtonsAskTheGuardAndFocus() {
    QFETCH(QString, button);
    QFETCH(bool, unsaved);
    QFETCH(bool, shown);
    LibraryModel& model = makeModel();
    ImportTab tab(model, focus());
    if (unsaved) {
      editUnsaved(model);
      world.prompts->answer("Cancel");
    }
    child<QPushButton>(tab, button.toLatin1().constData())->click();
    QCOMPARE(world.prompts->alerts.size(), unsaved ? 1u : 0u);
    const bool newSkill = button == "newSkill";
    QCOMPARE(model.showNew(), newSkill && shown);
    QCOMPARE(model.showGitHub(), !newSkill && shown);
    QCOMPARE(focused, 1);
  }

  void importFolderAsksForTheFolderWithoutFocus() {
    LibraryModel& model = makeModel();
    ImportTab tab(model, focus());
    QVERIFY(tab.findChild<ruroz::ConnectionsView*>());
    child<QPushButton>(tab, "importFolder")->click();
    QCOMPARE(world.prompts->folderRequests.size(), 1u);
    QCOMPARE(focused, 0);
    QVERIFY(!model.showNew() && !model.showGitHub());
    QVERIFY(!model.error());
  }

  void automaticCheckSavesEachChange() {
    LibraryModel& model = makeModel();
    const fs::path support = model.library().support();
    int saves = 0;
    // The feature preferences written as the app writes them.
    model.hooks().saveFeatures = [&saves](LibraryModel& m) {
      ++saves;
      QVERIFY(m.features().save(m.library().support()).has_value());
    };
    UpdatesTab tab(model, focus(), {});
    auto* box = child<QCheckBox>(tab, "checkAutomatically");
    QVERIFY(box->isChecked());
    QCOMPARE(saves, 0);

    box->click();
    QCOMPARE(saves, 1);
    QVERIFY(!model.features().checkSkillsAutomatically);
    // The file is written off the window's thread.
    const auto storedChecks = [&](bool automatically) {
      const auto stored = ruroz::FeaturePreferences::load(support);
      return stored && stored->checkSkillsAutomatically == automatically;
    };
    QTRY_VERIFY(storedChecks(false));

    fs::remove(support / "Features.json");
    box->click();
    QCOMPARE(saves, 2);
    QTRY_VERIFY(fs::exists(support / "Features.json") && storedChecks(true));

    // A change made elsewhere is shown, not saved again.
    auto features = model.features();
    features.checkSkillsAutomatically = false;
    model.setFeatures(features);
    QVERIFY(!box->isChecked());
    QCOMPARE(saves, 2);
  }

  void releasePageOpensOnlyHTTPS_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("opens");
    QTest::newRow("upper-case scheme") << "HTTPS://example.com/r" << false;
    QTest::newRow("unencrypted") << "http://example.com/r" << false;
    QTest::newRow("one space") << " " << false;
    QTest::newRow("no host") << "https:///r" << false;
    QTest::newRow("https") << "https://example.com/r" << true;
  }
  void releasePageOpensOnlyHTTPS() {
    QFETCH(QString, typed);
    QFETCH(bool, opens);
    LibraryModel& model = makeModel();
    UpdatesTab tab(model, focus(), {});
    auto* field = child<QLineEdit>(tab, "releaseURL");
    auto* open = child<QPushButton>(tab, "openReleasePage");
    QCOMPARE(field->placeholderText(), QStringLiteral("Release page (optional HTTPS URL)"));
    QVERIFY(!open->isEnabled());

    QTest::keyClicks(field, typed);
    QCOMPARE(QString::fromStdString(model.settings().releaseURL), typed);
    QVERIFY(open->isEnabled());
    open->click();
    if (opens) {
      QCOMPARE(desktop->opened, std::vector<std::string>{typed.toStdString()});
      QVERIFY(!model.error());
    } else {
      QVERIFY(desktop->opened.empty());
      QCOMPARE(model.error(), kInvalidRelease);
    }
    QCOMPARE(field->text(), typed);

    // The field follows the record; emptied, the button is off again.
    auto settings = model.settings();
    settings.releaseURL.clear();
    model.setSettings(settings);
    QVERIFY(field->text().isEmpty());
    QVERIFY(!open->isEnabled());
  }

  void versionLine_data() {
    QTest::addColumn<JSONValue>("info");
    QTest::addColumn<QString>("line");
    QTest::newRow("short version") << JSONValue(JSONValue::Object{{"CFBundleShortVersionString", "1.2.3"},
                                                                  {"CFBundleVersion", "42"}})
                                   << "Version 1.2.3 \u00b7 Private beta";
    QTest::newRow("none") << JSONValue(JSONValue::Object{{"CFBundleVersion", "42"}})
                          << "Version Development \u00b7 Private beta";
    QTest::newRow("a number") << JSONValue(JSONValue::Object{{"CFBundleShortVersionString", 2}})
                              << "Version Development \u00b7 Private beta";
  }
  void versionLine() {
    QFETCH(JSONValue, info);
    QFETCH(QString, line);
    QCOMPARE(UpdatesTab::versionLine(info), line);
  }

  void reviewUpdatesMovesUnlessThereOrRefused_data() {
    QTest::addColumn<bool>("onUpdates");
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<bool>("moved");
    QTest::newRow("allowed") << false << false << true;
    QTest::newRow("guard refused") << false << true << false;
    QTest::newRow("already there, unsaved edits") << true << true << false;
  }
  void reviewUpdatesMovesUnlessThereOrRefused() {
    QFETCH(bool, onUpdates);
    QFETCH(bool, unsaved);
    QFETCH(bool, moved);
    LibraryModel& model = makeModel();
    const AppPlace updates(AppPlace::Kind::updates);
    const AppPlace start = onUpdates ? updates : AppPlace(AppPlace::Kind::skills);
    model.setPlace(start);
    if (unsaved) {
      editUnsaved(model);
      world.prompts->answer("Cancel");
    }
    UpdatesTab tab(model, focus(), {});
    int placeChanges = 0;
    connect(&model, &LibraryModel::placeChanged, this, [&] { ++placeChanges; });
    child<QPushButton>(tab, "reviewUpdates")->click();
    QVERIFY(model.place() == (moved ? updates : start));
    QCOMPARE(placeChanges, moved ? 1 : 0);
    // Already there, the guard is not even asked.
    QCOMPARE(world.prompts->alerts.size(), unsaved && !onUpdates ? 1u : 0u);
    QCOMPARE(focused, 1);
  }

  void tabsInTheSettingsWindow() {
    QVERIFY(world.startHost());
    LibraryModel& model = makeModel(World::Host::real);
    QPointer<QWidget> block;
    ruroz::SettingsView::Surroundings surroundings;
    surroundings.backgroundSync = [] { return std::nullopt; };
    // A stand-in for the app's update block, which lives with the app.
    surroundings.appUpdates = [&block] {
      auto* made = new QWidget;
      made->setObjectName("appUpdateBlock");
      auto* rows = new QVBoxLayout(made);
      rows->setContentsMargins(0, 0, 0, 0);
      rows->addWidget(new QCheckBox("Automatically check for app updates"));
      rows->addWidget(new QPushButton("Check for App Updates\u2026"), 0, Qt::AlignLeft);
      block = made;
      return made;
    };
    ruroz::SettingsView view(model, ruroz::SettingsRouter::shared(), surroundings);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    auto* updates = child<QWidget>(view, "updatesTab");
    QVERIFY(block && updates->findChild<QWidget*>("appUpdatesSection")->isAncestorOf(block));
    QCOMPARE(child<QLabel>(*updates, "version")->text(),
             UpdatesTab::versionLine(ruroz::MacBuildEnvironment::buildInfo()));

    const std::pair<ruroz::SettingsTab, const char*> shots[] = {{ruroz::SettingsTab::sources, "sources"},
                                                                {ruroz::SettingsTab::connections, "import"},
                                                                {ruroz::SettingsTab::updates, "updates"}};
    for (const auto& [tab, name] : shots) {
      ruroz::SettingsRouter::shared().setTab(tab);
      QTest::qWait(300);
      QCOMPARE(view.size(), QSize(780, 640));
      shot(view, "ManagementTabsTest", name);
    }
    ruroz::SettingsRouter::shared().setTab(ruroz::SettingsTab::sources);
    child<QToolButton>(view, "repositoriesSegment")->click();
    QTest::qWait(300);
    shot(view, "ManagementTabsTest", "sources-repositories");
  }

  // Without the app's update block the tab leaves its section out.
  void noAppUpdateBlock() {
    LibraryModel& model = makeModel();
    UpdatesTab tab(model, focus(), {});
    QVERIFY(!tab.findChild<QWidget*>("appUpdatesSection"));
    QVERIFY(tab.findChild<QWidget*>("skillUpdatesSection") && tab.findChild<QWidget*>("releasesSection"));
  }
};

RUROZ_TEST(ManagementTabsTest)
#include "management_tabs_test.moc"
