// The library window's content over a real host: what fills the window, the
// appearance and tint, the inspector column and its binding, the error alert,
// the sheets each model field opens and writes back, the toolbar's rule and
// controls, the link banners, the detail column's kept layers and page
// routing, and the refresh after the account page. The catalogue's views are
// plain stand-ins that say what they were made for.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brand.h"
#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_window_shell/app_sidebar.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/content_view.h"
#include "ruroz_window_shell/native_search_field.h"
#include "ruroz_window_shell/style.h"
#include "screenshot.h"

using model_world::World;
using namespace ruroz;
using Sheet = ContentView::Sheet;

namespace {

QLabel* label(const QString& name, const QString& text) {
  auto* shown = new QLabel(text);
  shown->setObjectName(name);
  shown->setAlignment(Qt::AlignCenter);
  return shown;
}

// A catalogue whose pages are labels named after their slot and whose sheets
// are plain dialogs; every sheet made is recorded as "<slot>:<item>".
struct Catalogue {
  std::vector<std::string> made;
  // When set, the Recently removed page is a panel this fills.
  std::function<void(QWidget*)> fill;

  ViewCatalogue views(bool onboarding = true, bool sheets = true) {
    ViewCatalogue v;
    v.skillsPlace = [](LibraryModel&, std::function<void()>) { return label("skillsPage", "Skills"); };
    v.discovery = [](LibraryModel&, std::function<void()>) {
      auto* page = new QWidget;
      page->setObjectName("discoverPage");
      (new QLineEdit(page))->setObjectName("discoverField");
      return page;
    };
    v.updatesInbox = [](LibraryModel&, std::function<void()>) { return label("updatesPage", "Updates inbox"); };
    v.removed = [this](LibraryModel&) -> QWidget* {
      if (!fill) return label("removedPage", "Removed");
      auto* page = new QWidget;
      page->setObjectName("removedPage");
      new QVBoxLayout(page);
      fill(page);
      return page;
    };
    v.plugins = [](LibraryModel&) { return label("pluginsPage", "Plugins"); };
    v.accountSync = [](LibraryModel&, PersonalSyncSession&) { return label("syncPage", "Account"); };
    v.groupPlace = [](LibraryModel&, PersonalSyncSession&, const std::string& id) {
      return label("groupPage", QString::fromStdString(id));
    };
    v.skillInspector = [](LibraryModel&, const Skill& skill) {
      return label("skillInspector", QString::fromStdString(skill.name));
    };
    if (onboarding) v.onboarding = [](LibraryModel&) { return label("onboardingPage", "Welcome"); };
    if (!sheets) return v;
    auto sheet = [this](std::string slot) {
      return [this, slot](LibraryModel&, QWidget* window) { return dialog(slot, "", window); };
    };
    auto item = [this](std::string slot, auto key) {
      return [this, slot, key](LibraryModel&, const auto& value, QWidget* window) {
        return dialog(slot, key(value), window);
      };
    };
    auto skillName = [](const Skill& s) { return s.name; };
    v.quickAccess = sheet("quickAccess");
    v.availability = item("availability", skillName);
    v.update = [this](LibraryModel&, const Skill& skill, QWidget* window, std::function<void()>) {
      return dialog("update", skill.name, window);
    };
    v.supportingFile = item("supportingFile", [](const SupportingFile& f) { return f.url.string(); });
    v.guide = sheet("guide");
    v.pluginDetails = item("pluginDetails", [](const AgentPlugin& p) { return p.name; });
    v.organiseSkill = item("organiseSkill", skillName);
    v.gitHubImport = [this](LibraryModel&, const std::optional<SharedSkillLink>& link, QWidget* window,
                            std::function<void()>) {
      return dialog("gitHubImport", link ? link->folder : "none", window);
    };
    v.hostedRelease = item("hostedRelease", [](const HostedSkillLink& l) { return l.publicationID(); });
    v.newSkill = sheet("newSkill");
    v.personalCopy = item("personalCopy", skillName);
    v.history = sheet("history");
    return v;
  }

  QDialog* dialog(const std::string& slot, const std::string& key, QWidget* window) {
    made.push_back(slot + ":" + key);
    auto* shown = new QDialog(window);
    shown->setObjectName(QString::fromStdString(slot));
    return shown;
  }
};

Skill skill(const std::string& name) {
  Skill s;
  s.file = "/lib/" + name + "/SKILL.md";
  s.name = name;
  s.body = name + " body\n";
  return s;
}

SharedSkillLink sharedLink(std::string folder) {
  return {"https://github.com/acme/skills", std::move(folder), "main"};
}

HostedSkillLink hostedLink() {
  return HostedSkillLink::make("11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222").value();
}

template <class T = QWidget>
T* find(QWidget& root, const char* name) {
  return root.findChild<T*>(name);
}

}  // namespace

class ContentViewTest : public QObject {
  Q_OBJECT

  World world;
  Catalogue catalogue;
  std::unique_ptr<ContentView> view;

  // A model past onboarding at the Skills place, as the library window
  // starts, whose window tick makes no automatic refreshes under the test.
  LibraryModel& model(bool onboarded = true) {
    auto& m = world.makeModel();
    FeaturePreferences features = m.features();
    features.completedOnboarding = onboarded;
    m.setFeatures(features);
    AppSettings settings = m.settings();
    settings.autoRefresh = false;
    m.setSettings(settings);
    return m;
  }
  ContentView& make(LibraryModel& m, bool onboarding = true, bool sheets = true) {
    view = std::make_unique<ContentView>(m, catalogue.views(onboarding, sheets), [] {});
    view->resize(1200, 760);
    return *view;
  }
  bool showActive() {
    view->show();
    view->activateWindow();
    return QTest::qWaitForWindowActive(view.get());
  }
  QString current() const {
    return view->findChild<QStackedWidget*>("windowContent")->currentWidget()->objectName();
  }

 private slots:
  void init() {
    world.setUp();
    QVERIFY(world.startHost());
    catalogue = {};
  }
  void cleanup() {
    view.reset();
    world.tearDown();
  }

  void contentFollowsTheModel() {
    struct Row {
      const char* name;
      std::function<void(LibraryModel&)> set;
      bool onboardingSlot;
      ContentView::Content content;
      const char* page;
    };
    const std::vector<Row> rows = {
        {"split", [](LibraryModel&) {}, true, ContentView::Content::split, "split"},
        {"host failure", [](LibraryModel& m) { m.setHostFailure("The host stopped."); }, true,
         ContentView::Content::hostFailure, "hostUnavailable"},
        {"host failure before onboarding",
         [](LibraryModel& m) {
           m.setFeatures({});
           m.setHostFailure("The host stopped.");
         },
         true, ContentView::Content::hostFailure, "hostUnavailable"},
        {"onboarding", [](LibraryModel& m) { m.setFeatures({}); }, true, ContentView::Content::onboarding,
         "onboarding"},
        {"welcome", [](LibraryModel& m) { m.setWelcomeRequested(true); }, true, ContentView::Content::onboarding,
         "onboarding"},
        {"no onboarding view", [](LibraryModel& m) { m.setFeatures({}); }, false, ContentView::Content::split,
         "split"},
    };
    for (const Row& row : rows) {
      auto& m = model();
      auto& v = make(m, row.onboardingSlot);
      QWidget* kept = find(v, "discoverPage");
      QVERIFY(kept);
      row.set(m);
      QVERIFY2(v.content() == row.content, row.name);
      QCOMPARE(current(), QString(row.page));
      if (row.content == ContentView::Content::onboarding) QVERIFY(find(v, "onboardingPage"));
      // Back to the split view: the same kept layers, no second onboarding.
      m.setHostFailure(std::nullopt);
      m.setWelcomeRequested(false);
      FeaturePreferences done;
      done.completedOnboarding = true;
      m.setFeatures(done);
      QCOMPARE(current(), QString("split"));
      QCOMPARE(find(v, "discoverPage"), kept);
      QTRY_VERIFY(!find(v, "onboardingPage"));
      view.reset();
      world.model.reset();
    }
  }

  void appearanceAndTint_data() {
    QTest::addColumn<QString>("appearance");
    QTest::addColumn<bool>("dark");
    QTest::newRow("Dark") << "Dark" << true;
    QTest::newRow("dark follows the system") << "dark" << false;
    QTest::newRow("System") << "System" << false;
  }
  void appearanceAndTint() {
    QFETCH(QString, appearance);
    QFETCH(bool, dark);
    auto& m = model();
    auto settings = m.settings();
    settings.appearance = appearance.toStdString();
    m.setSettings(settings);
    auto& v = make(m);
    QCOMPARE(Style::isDark(QApplication::palette()), dark);
    QCOMPARE(v.palette().color(QPalette::Highlight), Brand::accent(v.palette()));

    settings.appearance = "Dark";
    m.setSettings(settings);
    QVERIFY(Style::isDark(QApplication::palette()));
    settings.appearance = appearance.toStdString();
    m.setSettings(settings);
    QCOMPARE(Style::isDark(QApplication::palette()), dark);
    // The tint follows the palette underneath.
    QCOMPARE(v.palette().color(QPalette::Highlight), Brand::accent(v.palette()));

    settings.appearance = "System";
    m.setSettings(settings);
  }

  void inspectorColumn() {
    auto& m = model();
    m.setSkills({skill("alpha"), skill("beta")});
    m.setSelection(skill("alpha").id());
    m.setPlace(AppPlace::Kind::discover);
    m.setShowInspector(true);
    // Being made at another place is no move: the flag stays.
    auto& v = make(m);
    QVERIFY(m.showInspector());
    QWidget* inspector = find(v, "inspector");
    QVERIFY(inspector->isHidden());
    QVERIFY(!v.inspectorShown());

    m.setPlace(AppPlace::Kind::skills);
    QVERIFY(v.inspectorShown());
    QVERIFY(!inspector->isHidden());
    QCOMPARE(find<QLabel>(*inspector, "skillInspector")->text(), QString("alpha"));
    m.setSelection(skill("beta").id());
    QTRY_COMPARE(inspector->findChildren<QLabel*>("skillInspector").size(), 1);
    QCOMPARE(find<QLabel>(*inspector, "skillInspector")->text(), QString("beta"));

    // With nothing selected the column explains itself.
    m.setSelection(std::nullopt);
    QTRY_VERIFY(!find(*inspector, "skillInspector"));
    auto* empty = inspector->findChild<CenteredEmptyState*>();
    QVERIFY(empty);
    QVERIFY(empty->findChild<QLabel*>() != nullptr);
    QStringList texts;
    for (auto* text : empty->findChildren<QLabel*>()) texts << text->text();
    QVERIFY(texts.contains(ContentView::kInspectorEmptyTitle));
    QVERIFY(texts.contains(ContentView::kInspectorEmptyText));

    // Leaving Skills closes it; coming back does not reopen it.
    m.setPlace(AppPlace::Kind::updates);
    QVERIFY(!m.showInspector());
    QVERIFY(inspector->isHidden());
    m.setPlace(AppPlace::Kind::skills);
    QVERIFY(!m.showInspector());
    QVERIFY(inspector->isHidden());

    // The binding writes the flag whatever the place, and shows only in the
    // Skills view.
    v.setInspectorShown(true);
    QVERIFY(m.showInspector() && v.inspectorShown());
    m.setWelcomeRequested(true);
    QVERIFY(m.showInspector() && !v.inspectorShown());
    QVERIFY(inspector->isHidden());
  }

  void errorAlert() {
    auto& m = model();
    auto& v = make(m);
    // An error from before the window shows waits for it.
    m.setError("The first thing failed.");
    QVERIFY(!v.alert());
    QVERIFY(showActive());
    QMessageBox* box = v.alert();
    QVERIFY(box);
    QCOMPARE(box->objectName(), QString("errorAlert"));
    // The heading is the box's own text, whole; a title bar would cut it.
    QCOMPARE(box->windowTitle(), QString("Zevaved"));
    QCOMPARE(box->text(), QString(ContentView::kAlertTitle));
    QCOMPARE(box->informativeText(), QString("The first thing failed."));
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->buttons().size(), 1);
    QVERIFY(box->isVisible());

    // A new error replaces the text in the same alert; OK clears it.
    m.setError("The second thing failed in <b>bold</b>.");
    QCOMPARE(v.alert(), box);
    QCOMPARE(box->informativeText(), QString("The second thing failed in <b>bold</b>."));
    for (auto* label : box->findChildren<QLabel*>())
      QVERIFY2(label->textFormat() == Qt::PlainText || label->text().isEmpty(), qPrintable(label->objectName()));
    QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    QVERIFY(!m.error());
    QVERIFY(!v.alert());

    // Closed any other way, it clears the error too.
    m.setError("Again.");
    QVERIFY(v.alert());
    v.alert()->reject();
    QVERIFY(!m.error());

    // Cleared elsewhere, the alert goes.
    m.setError("Once more.");
    QPointer<QMessageBox> open = v.alert();
    m.setError(std::nullopt);
    QVERIFY(!v.alert());
    QTRY_VERIFY(!open || !open->isVisible());
  }

  void sheetsOpenAndWriteBack() {
    struct Row {
      Sheet sheet;
      std::function<void(LibraryModel&)> set;
      std::function<bool(const LibraryModel&)> isSet;
      std::string made;
    };
    SupportingFile file{"/lib/alpha/notes.md", skill("alpha")};
    AgentPlugin plugin;
    plugin.name = "tools";
    const std::vector<Row> rows = {
        {Sheet::quickAccess, [](LibraryModel& m) { m.setShowQuickAccess(true); },
         [](const LibraryModel& m) { return m.showQuickAccess(); }, "quickAccess:"},
        {Sheet::availability, [](LibraryModel& m) { m.setAvailabilityEditor(skill("alpha")); },
         [](const LibraryModel& m) { return m.availabilityEditor().has_value(); }, "availability:alpha"},
        {Sheet::update, [](LibraryModel& m) { m.setUpdateEditor(skill("beta")); },
         [](const LibraryModel& m) { return m.updateEditor().has_value(); }, "update:beta"},
        {Sheet::supportingFile, [file](LibraryModel& m) { m.setSupportingEditor(file); },
         [](const LibraryModel& m) { return m.supportingEditor().has_value(); }, "supportingFile:/lib/alpha/notes.md"},
        {Sheet::guide, [](LibraryModel& m) { m.setShowGuide(true); },
         [](const LibraryModel& m) { return m.showGuide(); }, "guide:"},
        {Sheet::pluginDetails, [plugin](LibraryModel& m) { m.setPluginDetails(plugin); },
         [](const LibraryModel& m) { return m.pluginDetails().has_value(); }, "pluginDetails:tools"},
        {Sheet::organiseSkill, [](LibraryModel& m) { m.setOrganiseSkill(skill("gamma")); },
         [](const LibraryModel& m) { return m.organiseSkill().has_value(); }, "organiseSkill:gamma"},
        {Sheet::gitHub, [](LibraryModel& m) { m.setShowGitHub(true); },
         [](const LibraryModel& m) { return m.showGitHub(); }, "gitHubImport:none"},
        {Sheet::sharedSkill, [](LibraryModel& m) { m.setSharedSkill(sharedLink("skills/lint")); },
         [](const LibraryModel& m) { return m.sharedSkill().has_value(); }, "gitHubImport:skills/lint"},
        {Sheet::hostedSkill, [](LibraryModel& m) { m.setHostedSkill(hostedLink()); },
         [](const LibraryModel& m) { return m.hostedSkill().has_value(); },
         "hostedRelease:11111111-1111-4111-8111-111111111111"},
        {Sheet::newSkill, [](LibraryModel& m) { m.setShowNew(true); },
         [](const LibraryModel& m) { return m.showNew(); }, "newSkill:"},
        {Sheet::personalCopy, [](LibraryModel& m) { m.setForkEditor(skill("delta")); },
         [](const LibraryModel& m) { return m.forkEditor().has_value(); }, "personalCopy:delta"},
        {Sheet::history, [](LibraryModel& m) { m.setShowHistory(true); },
         [](const LibraryModel& m) { return m.showHistory(); }, "history:"},
    };
    QCOMPARE(rows.size(), ContentView::sheetCount);
    auto& m = model();
    auto& v = make(m);
    QVERIFY(showActive());
    for (const Row& row : rows) {
      const QByteArray name = QByteArray::fromStdString(row.made);
      catalogue.made.clear();
      row.set(m);
      QDialog* sheet = v.sheet(row.sheet);
      QVERIFY2(sheet, name);
      QCOMPARE(catalogue.made, std::vector<std::string>{row.made});
      QCOMPARE(sheet->parentWidget(), static_cast<QWidget*>(&v));
      QCOMPARE(sheet->windowModality(), Qt::WindowModal);
      QVERIFY2(sheet->isVisible(), name);
      QVERIFY2(Sheets::attached(&v), name);
      // Set again while open: still the one sheet.
      row.set(m);
      QCOMPARE(catalogue.made.size(), std::size_t{1});

      // Closed by the user: the field is written back.
      sheet->reject();
      QVERIFY2(!row.isSet(m), name);
      QVERIFY2(!v.sheet(row.sheet), name);

      // Cleared elsewhere: the sheet closes, and nothing opens it again.
      row.set(m);
      QPointer<QDialog> open = v.sheet(row.sheet);
      QVERIFY2(open, name);
      QVERIFY2(open != sheet, name);
      m.setShowQuickAccess(false);
      m.setAvailabilityEditor(std::nullopt);
      m.setUpdateEditor(std::nullopt);
      m.setSupportingEditor(std::nullopt);
      m.setShowGuide(false);
      m.setPluginDetails(std::nullopt);
      m.setOrganiseSkill(std::nullopt);
      m.setShowGitHub(false);
      m.setSharedSkill(std::nullopt);
      m.setHostedSkill(std::nullopt);
      m.setShowNew(false);
      m.setForkEditor(std::nullopt);
      m.setShowHistory(false);
      QVERIFY2(!v.sheet(row.sheet), name);
      QTRY_VERIFY2(!open || !open->isVisible(), name);
      QVERIFY2(!Sheets::attached(&v), name);
    }

    // Another item while open replaces the sheet.
    m.setAvailabilityEditor(skill("alpha"));
    QDialog* first = v.sheet(Sheet::availability);
    m.setAvailabilityEditor(skill("beta"));
    QVERIFY(v.sheet(Sheet::availability) != first);
    QCOMPARE(catalogue.made.back(), std::string("availability:beta"));
    QVERIFY(m.availabilityEditor());
  }

  void emptySheetSlotsWriteBackAtOnce() {
    auto& m = model();
    auto& v = make(m, true, false);
    m.setShowGuide(true);
    QVERIFY(m.showGuide());  // nothing opens before the window shows
    QVERIFY(showActive());
    QVERIFY(!m.showGuide());
    QVERIFY(world.settle());  // the window's first load
    m.setSkills({skill("alpha")});
    m.pendingQuickAction() = std::pair{skill("alpha").id(), QuickAction::open};
    m.setShowQuickAccess(true);
    QVERIFY(!m.showQuickAccess());
    QVERIFY(!m.pendingQuickAction());  // finishQuickAccess ran
    m.setShowGuide(true);
    QVERIFY(!m.showGuide());
    m.setSharedSkill(sharedLink(""));
    QVERIFY(!m.sharedSkill());
    m.setForkEditor(skill("alpha"));
    QVERIFY(!m.forkEditor());
    for (std::size_t i = 0; i < ContentView::sheetCount; ++i) QVERIFY(!v.sheet(static_cast<Sheet>(i)));
  }

  void closingQuickAccessFinishesIt() {
    auto& m = model();
    auto& v = make(m);
    QVERIFY(showActive());
    QVERIFY(world.settle());  // the window's first load
    m.setSkills({skill("alpha"), skill("beta")});
    m.setShowQuickAccess(true);
    // The palette chose a skill and closed itself.
    m.pendingQuickAction() = std::pair{skill("beta").id(), QuickAction::open};
    v.sheet(Sheet::quickAccess)->accept();
    QVERIFY(!m.showQuickAccess());
    QVERIFY(!m.pendingQuickAction());
    QCOMPARE(m.selection(), std::optional<std::string>(skill("beta").id()));
  }

  void toolbarRule() {
    struct Row {
      const char* name;
      AppPlace place;
      bool onboarded;
      bool welcome;
      bool hostFailure;
      bool items;
    };
    const std::vector<Row> rows = {
        {"skills", AppPlace::Kind::skills, true, false, false, true},
        {"skills, host failure", AppPlace::Kind::skills, true, false, true, true},
        {"skills, before onboarding", AppPlace::Kind::skills, false, false, false, false},
        {"skills, welcome", AppPlace::Kind::skills, true, true, false, false},
        {"discover", AppPlace::Kind::discover, true, false, false, false},
        {"updates", AppPlace::Kind::updates, true, false, false, false},
        {"sync, host failure", AppPlace::Kind::sync, true, false, true, false},
        {"group", AppPlace::group("g1"), true, false, false, false},
    };
    auto& m = model();
    auto& v = make(m);
    for (const Row& row : rows) {
      FeaturePreferences features;
      features.completedOnboarding = row.onboarded;
      m.setFeatures(features);
      m.setWelcomeRequested(row.welcome);
      m.setHostFailure(row.hostFailure ? std::optional<std::string>("Stopped.") : std::nullopt);
      m.setPlace(row.place);
      m.setShowInspector(true);
      QVERIFY2(v.toolbar()->isHidden() == !row.items, row.name);
      QVERIFY2(v.skillsViewActive() == row.items, row.name);
      // The inspector binding follows the same rule, host failure or not.
      QVERIFY2(v.inspectorShown() == row.items, row.name);
    }
    // Without an onboarding view the split view shows, and with it the
    // toolbar, before onboarding is done or while the welcome is asked for.
    auto& plain = make(m, false);
    m.setPlace(AppPlace::Kind::skills);
    m.setHostFailure(std::nullopt);
    for (const auto& [onboarded, welcome] : {std::pair{false, false}, std::pair{true, true}}) {
      FeaturePreferences features;
      features.completedOnboarding = onboarded;
      m.setFeatures(features);
      m.setWelcomeRequested(welcome);
      QCOMPARE(plain.content(), ContentView::Content::split);
      QVERIFY(plain.skillsViewActive() && !plain.toolbar()->isHidden());
    }
  }

  void toolbarControls() {
    auto& m = model();
    auto& v = make(m);
    struct Control {
      const char* name;
      const char* help;
      const char* symbol;
    };
    for (const Control& c : {Control{"refreshButton", ContentView::kRefreshHelp, "arrow.clockwise"},
                             Control{"quickAccessButton", ContentView::kQuickAccessHelp, "command"},
                             Control{"addSkillButton", ContentView::kAddSkillHelp, "plus"},
                             Control{"skillInfoButton", ContentView::kSkillInfoHelp, "sidebar.right"}}) {
      auto* button = find<QToolButton>(*v.toolbar(), c.name);
      QVERIFY2(button, c.name);
      QCOMPARE(button->toolTip(), QString(c.help));
      QCOMPARE(button->property("symbol").toString(), QString(c.symbol));
    }
    auto* refresh = find<QToolButton>(v, "refreshButton");
    auto* info = find<QToolButton>(v, "skillInfoButton");

    // Disabled states.
    QVERIFY(!info->isEnabled());
    m.setSkills({skill("alpha")});
    m.setSelection(skill("alpha").id());
    QVERIFY(info->isEnabled());
    m.setScanning(true);
    QVERIFY(!refresh->isEnabled());
    m.setScanning(false);
    QVERIFY(refresh->isEnabled());

    // Skill Info toggles the flag.
    info->click();
    QVERIFY(m.showInspector());
    info->click();
    QVERIFY(!m.showInspector());

    // Refresh is the user's refresh: it shows the scan.
    refresh->click();
    QVERIFY(m.scanning());
    QVERIFY(world.settle());

    // The search field edits the search, and shows it when it changes elsewhere.
    auto* search = v.searchField();
    QCOMPARE(search->width(), ContentView::kSearchWidth);
    QTest::keyClicks(search, "lint");
    QCOMPARE(m.search(), std::string("lint"));
    m.setSearch("docs");
    QCOMPARE(search->text(), QString("docs"));

    // The Add menu: New Skill and GitHub ask the guard; Import Folder goes
    // straight to the import, which asks it itself.
    auto* menu = find<QToolButton>(v, "addSkillButton")->menu();
    QVERIFY(menu);
    auto action = [&](const char* name) { return menu->findChild<QAction*>(name); };
    QCOMPARE(action("newSkillAction")->property("symbol").toString(), QString("square.and.pencil"));
    QCOMPARE(action("importFolderAction")->property("symbol").toString(), QString("folder.badge.plus"));
    QCOMPARE(action("importGitHubAction")->property("symbol").toString(), QString("arrow.down.circle"));
    m.setDiscoveryInstalling(true);  // the guard refuses
    action("newSkillAction")->trigger();
    action("importGitHubAction")->trigger();
    QVERIFY(!m.showNew() && !m.showGitHub());
    m.setDiscoveryInstalling(false);
    action("newSkillAction")->trigger();
    action("importGitHubAction")->trigger();
    QVERIFY(m.showNew() && m.showGitHub());
    action("importFolderAction")->trigger();
    QCOMPARE(world.prompts->folderRequests.size(), std::size_t{1});
  }

  void focusRequestReachesTheSearchField() {
    auto& m = model();
    auto& v = make(m);
    QVERIFY(showActive());
    find(v, "quickAccessButton")->setFocus();
    QTRY_VERIFY(!v.searchField()->hasFocus());
    m.setFocusSearch(!m.focusSearch());
    QTRY_VERIFY(v.searchField()->hasFocus());
  }

  void sheetAttachedBlocksQuickAccessAndReview() {
    auto& m = model();
    auto& v = make(m);
    QVERIFY(showActive());
    auto* quick = find<QToolButton>(v, "quickAccessButton");
    quick->click();
    QVERIFY(m.showQuickAccess());
    v.sheet(Sheet::quickAccess)->reject();
    QVERIFY(!m.showQuickAccess());

    m.setShowGuide(true);
    QTRY_VERIFY(Sheets::keyWindowHasSheet());
    quick->click();
    QVERIFY(!m.showQuickAccess());
    m.setPendingSharedSkill(sharedLink("skills/lint"));
    find<QPushButton>(*find(v, "sharedBanner"), "reviewSkill")->click();
    QVERIFY(m.pendingSharedSkill());
    QVERIFY(!m.sharedSkill());
  }

  void banners() {
    auto& m = model();
    auto& v = make(m);
    QVERIFY(showActive());
    QWidget* hosted = find(v, "hostedBanner");
    QWidget* shared = find(v, "sharedBanner");
    QVERIFY(hosted->isHidden() && shared->isHidden());

    m.setPendingHostedSkill(hostedLink());
    m.setPendingSharedSkill(sharedLink(""));
    QVERIFY(!hosted->isHidden() && !shared->isHidden());
    QVERIFY(hosted->y() < shared->y());
    QCOMPARE(find(*hosted, "hostedTitle")->property("text").toString(), QString(ContentView::kHostedBanner));
    QCOMPARE(find(*shared, "sharedTitle")->property("text").toString(), QString(ContentView::kSharedBanner));
    QCOMPARE(find(*shared, "sharedCaption")->accessibleName(),
             QString("https://github.com/acme/skills \u00B7 Repository root"));
    m.setPendingSharedSkill(sharedLink("skills/lint"));
    QCOMPARE(find(*shared, "sharedCaption")->accessibleName(), QString("https://github.com/acme/skills \u00B7 skills/lint"));
    // The banners sit above the content, not over it.
    QVERIFY(shared->mapTo(&v, QPoint(0, shared->height())).y() <= find(v, "windowContent")->y());

    // Refused by the guard: the banner stays.
    m.setDiscoveryInstalling(true);
    find<QPushButton>(*shared, "reviewSkill")->click();
    QVERIFY(m.pendingSharedSkill() && !m.sharedSkill());
    m.setDiscoveryInstalling(false);

    shot(v, "ContentViewTest", "split-with-banners");

    // Reviewing one hands its link over and leaves the other.
    find<QPushButton>(*shared, "reviewSkill")->click();
    QCOMPARE(m.sharedSkill(), std::optional(sharedLink("skills/lint")));
    QVERIFY(!m.pendingSharedSkill());
    QVERIFY(shared->isHidden() && !hosted->isHidden());
    QCOMPARE(catalogue.made.back(), std::string("gitHubImport:skills/lint"));
    v.sheet(Sheet::sharedSkill)->reject();

    // Dismiss drops the link and opens nothing.
    find<QPushButton>(*hosted, "dismiss")->click();
    QVERIFY(!m.pendingHostedSkill() && !m.hostedSkill());
    QVERIFY(hosted->isHidden());
    m.setPendingHostedSkill(hostedLink());
    find<QPushButton>(*hosted, "reviewSkill")->click();
    QCOMPARE(m.hostedSkill(), std::optional(hostedLink()));
    QVERIFY(v.sheet(Sheet::hostedSkill));
  }

  void detailRouting() {
    auto& m = model();
    auto& v = make(m);
    QWidget* skillsLayer = find(v, "skillsLayer");
    QWidget* discoverLayer = find(v, "discoverLayer");
    QWidget* pageLayer = find(v, "pageLayer");
    QVERIFY(!skillsLayer->isHidden() && discoverLayer->isHidden() && pageLayer->isHidden());
    QVERIFY(!v.page());

    m.setPlace(AppPlace::Kind::discover);
    QVERIFY(skillsLayer->isHidden() && !discoverLayer->isHidden());
    auto* field = find<QLineEdit>(v, "discoverField");
    field->setText("typed before leaving");

    struct Row {
      AppPlace place;
      const char* title;  // the sub-page's; none: the page itself
      const char* page;
    };
    for (const Row& row : {Row{AppPlace::Kind::updates, ContentView::kUpdatesTitle, "updatesPage"},
                           Row{AppPlace::Kind::removed, ContentView::kRemovedTitle, "removedPage"},
                           Row{AppPlace::Kind::plugins, ContentView::kPluginsTitle, "pluginsPage"},
                           Row{AppPlace::Kind::sync, nullptr, "syncPage"},
                           Row{AppPlace::group("g1"), nullptr, "groupPage"}}) {
      m.setPlace(row.place);
      QVERIFY2(v.page(), row.page);
      QVERIFY2(skillsLayer->isHidden() && discoverLayer->isHidden() && !pageLayer->isHidden(), row.page);
      QCOMPARE(pageLayer->minimumWidth(), ContentView::kPageMinimumWidth);
      if (row.title) {
        auto* sub = qobject_cast<SubPage*>(v.page());
        QVERIFY2(sub, row.page);
        QCOMPARE(sub->accessibleName(), QString(row.title));
        QVERIFY2(find(*sub, row.page), row.page);
      } else {
        QCOMPARE(v.page()->objectName(), QString(row.page));
      }
    }
    // Another group gets a page of its own.
    QPointer<QWidget> first = v.page();
    m.setPlace(AppPlace::group("g2"));
    QVERIFY(v.page() != first);
    QCOMPARE(qobject_cast<QLabel*>(v.page())->text(), QString("g2"));
    QTRY_VERIFY(!first);

    // The Discover page kept what was typed in it.
    m.setPlace(AppPlace::Kind::discover);
    QCOMPARE(find<QLineEdit>(v, "discoverField"), field);
    QCOMPARE(field->text(), QString("typed before leaving"));
    QVERIFY(!v.page() && pageLayer->isHidden());
    QCOMPARE(pageLayer->minimumWidth(), 0);
  }

  void leavingTheAccountPageRefreshesOnce() {
    auto& m = model();
    make(m);
    int refreshes = 0;
    connect(&m, &LibraryModel::scanningChanged, this, [&] { refreshes += m.scanning() ? 1 : 0; });
    m.setPlace(AppPlace::Kind::skills);
    m.setPlace(AppPlace::Kind::discover);
    QCOMPARE(refreshes, 0);
    m.setPlace(AppPlace::Kind::sync);
    QCOMPARE(refreshes, 0);
    m.setPlace(AppPlace::group("g1"));
    QCOMPARE(refreshes, 1);
    QVERIFY(world.settle());
    m.setPlace(AppPlace::Kind::skills);
    QCOMPARE(refreshes, 1);
    disconnect(&m, &LibraryModel::scanningChanged, this, nullptr);
  }

  // A page a command opens takes the focus on its first control even when it
  // fills after it shows: a placeholder that gives way to rows, or controls
  // that come a while later. The way back takes it only when nothing else
  // comes.
  void aPageThatFillsLateTakesTheFocusPastTheWayBack() {
    struct Row {
      const char* name;
      // Fills the page: at once, and later.
      std::function<void(QWidget*)> fill;
      const char* focused;
    };
    const auto button = [](QWidget* page, const char* name) {
      auto* made = new QPushButton(QString::fromLatin1(name), page);
      made->setObjectName(name);
      page->layout()->addWidget(made);
      return made;
    };
    const std::vector<Row> rows = {
        {"controls that come later",
         [&](QWidget* page) { QTimer::singleShot(400, page, [=] { button(page, "restoreRow"); }); }, "restoreRow"},
        {"a placeholder that gives way to rows",
         [&](QWidget* page) {
           QPushButton* placeholder = button(page, "nothingYet");
           QTimer::singleShot(400, page, [=] {
             delete placeholder;
             button(page, "restoreRow");
           });
         },
         "restoreRow"},
        {"nothing but the way back", [](QWidget*) {}, "backButton"},
    };
    for (const Row& row : rows) {
      catalogue.fill = row.fill;
      auto& m = model();
      make(m);
      QVERIFY(showActive());
      view->searchField()->setFocus();
      m.setPlace(AppPlace::Kind::removed);
      QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
                                QString(row.focused), 5000);
      // It stays there.
      QTest::qWait(3500);
      QVERIFY2(QApplication::focusWidget() && QApplication::focusWidget()->objectName() == row.focused, row.name);
      view.reset();
      world.model.reset();
    }
    catalogue.fill = {};
  }

  void screenshots() {
    auto& m = model();
    auto& v = make(m);
    QVERIFY(showActive());
    m.setShowInspector(true);
    QWidget* inspector = find(v, "inspector");
    QTRY_VERIFY(inspector->isVisible() && inspector->geometry().right() < find(v, "split")->width());
    QVERIFY(inspector->width() >= ContentView::kInspectorMinimum);
    QVERIFY(inspector->width() <= ContentView::kInspectorMaximum);
    QTRY_VERIFY(inspector->findChild<CenteredEmptyState*>());
    shot(v, "ContentViewTest", "inspector-empty");
    m.setHostFailure("Zevaved’s helper stopped answering.");
    QTRY_VERIFY(find(v, "hostUnavailable")->isVisible());
    shot(v, "ContentViewTest", "host-failure");
  }
};

RUROZ_TEST(ContentViewTest)
#include "content_view_test.moc"
