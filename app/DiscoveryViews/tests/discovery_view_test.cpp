// The Discover pane: its two forms and the Discover place's sections, the
// list's wiring to the catalogue and the filters, the empty states and load
// errors, the lock while something installs, the sheets and the install
// confirmation, and the removal of a preview's folder.
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "GitHub/github_preview.h"
#include "community_discovery_view.h"
#include "discovery_rows.h"
#include "discovery_view.h"
#include "discovery_world.h"
#include "hosted_skills_view.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_window_shell/components.h"
#include "screenshot.h"

using namespace std::chrono_literals;
using discovery_world::DiscoveryWorld;
using sources_world::patience;
using namespace ruroz;
namespace fs = std::filesystem;

namespace {

template <class T = QWidget>
T* child(const QWidget& parent, const char* name) {
  return parent.findChild<T*>(name);
}

QStringList sourceOptions(const DiscoveryView& view) {
  auto* picker = child<QComboBox>(view, "sourcePicker");
  QStringList out;
  for (int i = 0; i < picker->count(); ++i) out << picker->itemText(i);
  return out;
}

void chooseSource(const DiscoveryView& view, const QString& label) {
  auto* picker = child<QComboBox>(view, "sourcePicker");
  const int index = picker->findText(label);
  QVERIFY2(index >= 0, qPrintable(label));
  picker->setCurrentIndex(index);
  emit picker->activated(index);
}

// The title of the empty state over the list; empty when none shows.
QString emptyTitle(const DiscoveryView& view) {
  auto* empty = child(view, "catalogueEmpty");
  if (!empty || !empty->isVisible()) return {};
  return child<QLabel>(*empty, "title")->text();
}

const DiscoveryRows& rows(const DiscoveryView& view) {
  return *static_cast<const DiscoveryRows*>(child<QListView>(view, "catalogueList")->model());
}

QString showMoreText(const DiscoveryView& view) {
  auto* button = child<QPushButton>(view, "showMore");
  return button->isVisible() ? button->text() : QString();
}

bool shown(QWidget& widget) {
  widget.show();
  widget.activateWindow();
  return QTest::qWaitForWindowActive(&widget);
}

bool idle(const DiscoveryView& view) {
  return QTest::qWaitFor([&] { return !view.catalogue().refreshing(); }, patience);
}

// A folder as a preview's copy leaves it in the temporary folder.
fs::path previewFolder() {
  const fs::path folder = fs::path(QDir::tempPath().toStdString()) / "zevaved-github-pane-test";
  fs::create_directories(folder / "skill");
  return folder;
}

}  // namespace

class DiscoveryViewTest : public QObject {
  Q_OBJECT

  DiscoveryWorld world;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;

  // A model without a host whose desktop records what it opens.
  LibraryModel& makeModel() {
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
    auto options = world.options(DiscoveryWorld::Host::none);
    options.desktop = desktop;
    world.model = std::make_unique<LibraryModel>(std::move(options));
    return *world.model;
  }
  static void setInstalling(DiscoveryView& view, bool installing) { view.setInstalling(installing); }
  static DiscoverySelection& state(DiscoveryView& view) { return view.state_; }

 private slots:
  void init() { QVERIFY(world.open()); }
  void cleanup() { world.close(); }

  // The plugins pane has no Discover header, no import and its own sources;
  // its closing button reads after the back action and calls it, or closes
  // the sheet the pane is shown in; Escape presses it.
  void twoForms() {
    auto& model = makeModel();
    int backs = 0;
    DiscoveryView plugins(model, true, [&] { ++backs; });
    DiscoveryView skills(model, false);

    QVERIFY(!child(plugins, "discoverHeader"));
    QVERIFY(!child(plugins, "importSkill"));
    QVERIFY(!child(skills, "closePane"));
    QCOMPARE(child<QPushButton>(skills, "importSkill")->toolTip(), QString("Import a skill from GitHub"));
    QCOMPARE(child<QPushButton>(plugins, "sourcesButton")->text(), QString("Marketplaces"));
    QCOMPARE(child<QPushButton>(skills, "sourcesButton")->text(), QString("Sources"));
    QCOMPARE(child<QLabel>(plugins, "catalogueTitle")->text(), QString("Browse Plugins"));
    QCOMPARE(child<QLabel>(skills, "catalogueTitle")->text(), QString("Skills from repositories"));
    QCOMPARE(child<QLabel>(*child(plugins, "detailEmpty"), "title")->text(), QString("Choose a plugin"));
    QCOMPARE(child<QLabel>(*child(skills, "detailEmpty"), "title")->text(), QString("Find your next skill"));
    QCOMPARE(sourceOptions(skills), (QStringList{"Recommended", "All Skills", "Saved Skills"}));
    QCOMPARE(sourceOptions(plugins), (QStringList{"All Sources", "Claude marketplaces", "Codex marketplaces"}));

    // Shown, the plugins pane lists every source at once.
    QVERIFY(shown(plugins));
    QCOMPARE(plugins.list().source, std::string("all"));
    QCOMPARE(child<QComboBox>(plugins, "sourcePicker")->currentText(), QString("All Sources"));
    auto* back = child<QPushButton>(plugins, "closePane");
    QCOMPARE(back->text(), QString("Back to Installed"));
    back->click();
    QTest::keyClick(&plugins, Qt::Key_Escape);
    QCOMPARE(backs, 2);

    QDialog sheet;
    auto* pane = new DiscoveryView(model, true, {}, &sheet);
    flushColumn(&sheet, 0)->addWidget(pane);
    sheet.show();
    sheet.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    QCOMPARE(child<QPushButton>(*pane, "closePane")->text(), QString("Done"));
    QTest::keyClick(pane, Qt::Key_Escape);
    QVERIFY(!sheet.isVisible());
    QCOMPARE(sheet.result(), int(QDialog::Rejected));
    QVERIFY(idle(plugins) && idle(*pane));
  }

  // The sections follow the model: a new community view each time it is
  // chosen, the published releases, and the catalogue, which reloads on
  // showing only in the Discover place and drops the selection's work when
  // it is left. The header's links open the website; the model's search
  // request focuses the search field.
  void sections() {
    auto& model = makeModel();
    model.setPlace(AppPlace::Kind::skills);
    model.setDiscoverSection(DiscoverSection::community);
    DiscoveryView view(model, false);
    QVERIFY(shown(view));
    auto* stack = child<QStackedWidget>(view, "discoverSections");
    QCOMPARE(stack->currentWidget()->objectName(), QString("communitySection"));
    QPointer<CommunityDiscoveryView> first = view.findChild<CommunityDiscoveryView*>();
    QVERIFY(first);

    child<QAbstractButton>(view, "published")->click();
    QCOMPARE(model.discoverSection(), DiscoverSection(DiscoverSection::published));
    QCOMPARE(stack->currentWidget()->objectName(), QString("publishedSection"));
    QVERIFY(view.findChild<HostedSkillsView*>());
    QTRY_VERIFY(first.isNull());
    child<QAbstractButton>(view, "community")->click();
    QVERIFY(view.findChild<CommunityDiscoveryView*>());
    QTRY_VERIFY(!view.findChild<HostedSkillsView*>());

    // Outside the Discover place the catalogue shows without reloading.
    const QUuid before = view.catalogue().generation();
    model.setDiscoverSection(DiscoverSection::repositories);
    QCOMPARE(stack->currentWidget()->objectName(), QString("catalogue"));
    QVERIFY(child<QAbstractButton>(view, "repositories")->isChecked());
    QCOMPARE(view.catalogue().generation(), before);
    model.setPlace(AppPlace::Kind::discover);
    QVERIFY(view.catalogue().generation() != before);
    QVERIFY(idle(view));

    model.setFocusSearch(!model.focusSearch());
    QTRY_VERIFY(child(view, "catalogueSearch")->hasFocus());

    child<QPushButton>(view, "communitySetupsLink")->click();
    child<QPushButton>(view, "editSetupLink")->click();
    const auto environment = MacBuildEnvironment::current();
    QCOMPARE(desktop->opened,
             (std::vector<std::string>{environment.website("community"), environment.website("edit")}));

    const fs::path folder = previewFolder();
    state(view).previewCopy = std::make_shared<PreviewFolder>(folder);
    state(view).loading = true;
    model.setDiscoverSection(DiscoverSection::community);
    QVERIFY(!fs::exists(folder));
    QVERIFY(!view.selection().loading);
  }

  // Over a repository of 450 skills, none of them featured: nothing is
  // recommended until a query widens the source; rows come 200 at a time and
  // a new query starts again at 200; a choice of row selects its entry and a
  // filter that hides it drops it; a refresh shows its progress and the
  // error of a repository that could not be read.
  void rowsFollowTheFilters() {
    const auto many = DiscoveryWorld::repository("o/many");
    world.configure({many});
    std::vector<std::string> names;
    for (int i = 0; i < 450; ++i) names.push_back("skill-" + std::to_string(1000 + i));
    world.cacheIndex(many, names, 0s);
    auto& model = makeModel();
    model.setPlace(AppPlace::Kind::discover);
    model.setDiscoverSection(DiscoverSection::repositories);
    DiscoveryView view(model, false);
    QVERIFY(shown(view));
    QTRY_COMPARE_WITH_TIMEOUT(view.catalogue().entries().size(), std::size_t(450), patience);
    QVERIFY(idle(view));
    QCOMPARE(sourceOptions(view), (QStringList{"Recommended", "All Skills", "o/many", "Saved Skills"}));
    QVERIFY(!child(view, "catalogueErrorsGroup")->isVisible());
    QCOMPARE(rows(view).rowCount(), 0);
    QCOMPARE(emptyTitle(view), QString("No matches"));

    auto* search = child<QLineEdit>(view, "catalogueSearch");
    QTest::keyClicks(search, "skill");
    QCOMPARE(child<QComboBox>(view, "sourcePicker")->currentText(), QString("All Skills"));
    QCOMPARE(emptyTitle(view), QString());
    const std::pair<int, QString> pages[] = {
        {200, "Show More (250 remaining)"}, {400, "Show More (50 remaining)"}, {450, QString()}};
    for (const auto& [count, more] : pages) {
      QCOMPARE(rows(view).rowCount(), count);
      QCOMPARE(showMoreText(view), more);
      if (!more.isEmpty()) child<QPushButton>(view, "showMore")->click();
    }
    search->clear();
    QCOMPARE(rows(view).rowCount(), 200);
    QCOMPARE(showMoreText(view), QString("Show More (250 remaining)"));

    const auto text = rows(view).text(5);
    QCOMPARE(text.name, QString("Skill 1005"));
    QCOMPARE(text.kind, QString());
    QCOMPARE(text.byline, QString("o"));
    QCOMPARE(text.summary, QString("About skill-1005"));
    auto* list = child<QListView>(view, "catalogueList");
    list->setCurrentIndex(rows(view).index(5));
    QCOMPARE(view.list().selected, std::optional(rows(view).entry(5).id()));
    QCOMPARE(view.item()->skill->name, std::string("skill-1005"));
    QVERIFY(child(view, "detailScroll")->isVisible());
    view.resize(1100, 720);
    shot(view, "DiscoveryViewTest", "skills");
    QTest::keyClicks(search, "skill-1006");
    QCOMPARE(view.list().selected, std::nullopt);
    QCOMPARE(rows(view).rowCount(), 1);
    QVERIFY(!list->currentIndex().isValid());
    QVERIFY(child(view, "detailEmpty")->isVisible());

    chooseSource(view, "Saved Skills");
    QCOMPARE(emptyTitle(view), QString("No matches"));
    child<QToolButton>(view, "refreshCatalogue")->click();
    QVERIFY(view.catalogue().refreshing());
    QCOMPARE(emptyTitle(view), QString("Loading sources\u2026"));
    QVERIFY(!child(view, "refreshCatalogue")->isEnabled());
    QVERIFY(child(view, "catalogueRefreshing")->isVisible());
    QVERIFY(idle(view));
    QCOMPARE(emptyTitle(view), QString("No matches"));
    QVERIFY(child(view, "refreshCatalogue")->isEnabled());

    // The repository is not on GitHub: its cached rows stay, with the error.
    QCOMPARE(view.catalogue().errors().size(), std::size_t(1));
    auto* errors = child<QToolButton>(view, "catalogueErrors");
    QVERIFY(errors->isVisible());
    QCOMPARE(errors->text(), QString("Some sources couldn\u2019t load (1)"));
    auto* errorText = child<QLabel>(view, "catalogueErrorText");
    QVERIFY(!errorText->isVisible());
    errors->click();
    QVERIFY(errorText->isVisible());
    QCOMPARE(errorText->text(), QString::fromStdString(view.catalogue().errors().front()));
  }

  // While something installs, the window keeps its place and the pane's
  // controls are locked, a pane shown as a sheet stays open, and a pane that
  // goes lets the window move again.
  void installingLocksThePane() {
    auto& model = makeModel();
    model.setDiscoverSection(DiscoverSection::repositories);
    auto view = std::make_unique<DiscoveryView>(model, false);
    QVERIFY(shown(*view));
    QVERIFY(idle(*view));
    const char* controls[] = {"discoverSection", "sourcesButton", "importSkill",
                              "filterRow",       "catalogueList", "refreshCatalogue"};
    setInstalling(*view, true);
    QVERIFY(model.discoveryInstalling());
    for (const char* name : controls) QVERIFY2(!child(*view, name)->isEnabled(), name);
    setInstalling(*view, false);
    QVERIFY(!model.discoveryInstalling());
    for (const char* name : controls) QVERIFY2(child(*view, name)->isEnabled(), name);
    setInstalling(*view, true);
    view.reset();
    QVERIFY(!model.discoveryInstalling());

    QDialog sheet;
    auto* pane = new DiscoveryView(model, true, {}, &sheet);
    flushColumn(&sheet, 0)->addWidget(pane);
    sheet.show();
    sheet.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    setInstalling(*pane, true);
    QVERIFY(!child(*pane, "closePane")->isEnabled());
    sheet.close();
    QTest::keyClick(pane, Qt::Key_Escape);
    QVERIFY(sheet.isVisible());
    setInstalling(*pane, false);
    QTest::keyClick(pane, Qt::Key_Escape);
    QVERIFY(!sheet.isVisible());
    QVERIFY(idle(*pane));
  }

  // Each sheet opens over the pane, and closing it reloads the catalogue.
  void sheetsReloadWhenClosed() {
    auto& model = makeModel();
    model.setPlace(AppPlace::Kind::discover);
    model.setDiscoverSection(DiscoverSection::repositories);
    struct Case {
      bool pluginsOnly;
      void (DiscoveryView::*open)();
      const char* sheet;
    };
    const Case cases[] = {{false, &DiscoveryView::showSources, "skillSourcesSheet"},
                          {false, &DiscoveryView::showImport, "gitHubImport"},
                          {true, &DiscoveryView::showSources, "marketplaceSourcesSheet"},
                          {true, &DiscoveryView::showInstalled, "installedPluginsSheet"}};
    for (const Case& c : cases) {
      DiscoveryView view(model, c.pluginsOnly);
      QVERIFY(shown(view));
      QVERIFY(idle(view));
      const QUuid before = view.catalogue().generation();
      (view.*c.open)();
      QPointer<QDialog> sheet = view.presented();
      QVERIFY2(sheet && sheet->isVisible(), c.sheet);
      QCOMPARE(sheet->objectName(), QString(c.sheet));
      QCOMPARE(view.catalogue().generation(), before);
      sheet->reject();
      QVERIFY2(view.catalogue().generation() != before, c.sheet);
      QVERIFY(!view.presented());
      QTRY_VERIFY(sheet.isNull());
      QVERIFY(idle(view));
    }
  }

  // Over two installed plugins: the rows, the confirmation's texts with and
  // without overlaps and once the selection moved away, the accepted GitHub
  // bundle, the duplicate review that inspects again on closing and leads to
  // the installed plugins, and the model's request to open a plugin.
  void pluginSheetsAndConfirmation() {
    world.close();
    QVERIFY(world.open(false));
    const auto folder = world.sandbox.library / "plug/fmt";
    sources_world::claudeLists(world, {sources_world::claudeInstalled("fmt@tools", "user", folder),
                                       sources_world::claudeInstalled("fmt@tools", "project", folder),
                                       sources_world::claudeInstalled("lint@tools", "project", folder)});
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    QVERIFY(world.refreshed());
    DiscoveryView view(model, true);
    QVERIFY(shown(view));
    QTRY_COMPARE_WITH_TIMEOUT(view.catalogue().entries().size(), std::size_t(3), patience);
    QVERIFY(idle(view));
    QVERIFY(sourceOptions(view).contains("Claude \u00b7 tools"));

    // One row for both installs of fmt, showing the user-scope one.
    QCOMPARE(rows(view).rowCount(), 2);
    const auto text = rows(view).text(0);
    QCOMPARE(text.name, QString("Fmt"));
    QCOMPARE(text.kind, QString("Plugin"));
    QCOMPARE(text.byline, QString("Marketplace: tools"));
    QCOMPARE(text.installed, QString("Installed \u00b7 user"));
    if (view.catalogue().entries().front().plugin->summary.empty())
      QCOMPARE(text.summary, QString::fromUtf8(DiscoveryView::kOpenPlugin.data()));
    view.setSelected("plugin:Claude:fmt@tools:project");
    QCOMPARE(child<QListView>(view, "catalogueList")->currentIndex().row(), 0);
    const auto settled = [&] {
      return QTest::qWaitFor([&] { return view.task().finished() && !view.selection().loading; }, patience);
    };
    QVERIFY(settled());

    view.confirmInstall();
    QPointer<QDialog> dialog = view.presented();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->objectName(), QString("installConfirmation"));
    QCOMPARE(child<QLabel>(*dialog, "confirmationTitle")->text(), QString("Install plugin?"));
    auto* message = child<QLabel>(*dialog, "confirmationMessage");
    auto* install = child<QPushButton>(*dialog, "confirmInstall");
    const QString sentence =
        "Install fmt@tools for Claude, at user level. Plugins can include tools, hooks, and executable code. Only "
        "install publishers you trust. Other agents are not changed.";
    QCOMPARE(message->text(), sentence);
    QCOMPARE(install->text(), QString("Install in Claude"));
    view.resize(1100, 720);
    shot(view, "DiscoveryViewTest", "plugins");
    shot(*dialog, "DiscoveryViewTest", "confirmation");

    // An accepted bundle with overlaps: the warning comes first.
    PluginInspection inspection;
    inspection.overlaps.push_back(SkillOverlap{});
    view.acceptRemote(inspection, "o/bundle");
    QCOMPARE(message->text(),
             "Your shared library contains same-name skills from this bundle. Review the overlap "
             "before installing.\n\n" +
                 sentence);
    QCOMPARE(view.selection().remoteInspection->origin, std::string("o/bundle"));
    QCOMPARE(view.selection().overlaps.size(), std::size_t(1));
    QCOMPARE(view.selection().document, std::nullopt);
    inspection.preview.documents.push_back(PluginDocument{"/bundle/README.md", "Read me", "README.md"});
    view.acceptRemote(inspection, "o/bundle");
    QCOMPARE(view.selection().document, std::optional<std::string>("/bundle/README.md"));

    view.setSelected(std::nullopt);
    QVERIFY(!message->isVisible());
    QVERIFY(!install->isVisible());
    QVERIFY(child(*dialog, "cancel")->isVisible());
    child<QPushButton>(*dialog, "cancel")->click();
    QTRY_VERIFY(dialog.isNull());

    // Without a selected plugin there is no bundle or duplicate to review.
    view.showRemote();
    view.showDuplicate(SkillOverlap{});
    QVERIFY(!view.presented());

    view.setSelected("plugin:Claude:fmt@tools:user");
    QVERIFY(settled());
    view.showRemote();
    QCOMPARE(view.presented()->objectName(), QString("remoteBundle"));
    view.presented()->reject();
    QTRY_VERIFY(!view.presented());

    view.acceptRemote(inspection, "o/bundle");
    view.showDuplicate(SkillOverlap{});
    QPointer<QDialog> review = view.presented();
    QCOMPARE(review->objectName(), QString("duplicateReview"));
    child<QPushButton>(*review, "reviewPluginButton")->click();
    // Closing it inspected the plugin anew, and its request opened the
    // installed plugins.
    QVERIFY(!view.selection().remoteInspection);
    QCOMPARE(view.presented()->objectName(), QString("installedPluginsSheet"));
    view.presented()->reject();
    QVERIFY(settled());

    model.setDiscoveryTarget(PluginSource{"Claude", "tools", "lint"});
    // The installed plugins' close reloads the catalogue: the plugin is
    // selected once its row is back.
    QTRY_COMPARE_WITH_TIMEOUT(view.list().selected, std::optional<std::string>("plugin:Claude:lint@tools:project"),
                              patience);
    QVERIFY(settled());
  }

  // A pane that goes removes the folder of its preview.
  void destroyingRemovesThePreview() {
    auto& model = makeModel();
    const fs::path folder = previewFolder();
    auto view = std::make_unique<DiscoveryView>(model, false);
    state(*view).previewCopy = std::make_shared<PreviewFolder>(folder);
    view.reset();
    QVERIFY(!fs::exists(folder));
  }
};

RUROZ_TEST(DiscoveryViewTest)
#include "discovery_view_test.moc"
