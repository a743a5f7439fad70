// Every place, settings tab, sheet and the welcome of the real app, read as assistive
// technology reads it: the accessible tree of each shown window is walked,
// and every shown control a person can act on must have a name, as must
// every widget the focus stops on (a screen reader calls an unnamed scroll
// area a bare pane), every button an action and every checkable control its toggle action; no stack of pages
// reads as a layered pane. One failure lists every offender with its path
// and role; a shot is saved per place. Signed in on the cloud stand-in, the
// same for the account page, History & Conflicts, the group's pages and
// sheets, Share to Group and the publication sheet.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMetaEnum>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "qtest_main.h"
#include "discovery_view.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_window_shell/settings_router.h"
#include "synced_skill.h"
#include "team_group.h"
#include "window_harness.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "zevaved_testsupport/github_standin.h"

using namespace std::chrono_literals;
using ruroz::AppPlace;
using ruroz::SettingsTab;

namespace {

QString roleName(QAccessible::Role role) {
  const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
  return key ? QString::fromLatin1(key) : QString::number(int(role), 16);
}

// The controls a person acts on, each of which a screen reader must name.
bool interactive(QAccessible::Role role) {
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::Link:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::ListItem:
    case QAccessible::PageTab:
      return true;
    default:
      return false;
  }
}

bool isButton(QAccessible::Role role) {
  return role == QAccessible::PushButton || role == QAccessible::ButtonMenu || role == QAccessible::ButtonDropDown;
}

// The offenders under `node`: "path (Role): what is missing", shown nodes
// only (a hidden node's subtree is skipped).
void walk(QAccessibleInterface* node, const QString& path, QStringList& offenders, int depth = 0) {
  if (!node || !node->isValid() || depth > 80) return;
  const QAccessible::State state = node->state();
  if (state.invisible) return;
  const QAccessible::Role role = node->role();
  const QString name = node->text(QAccessible::Name).trimmed();
  QObject* object = node->object();
  const QString step = object && !object->objectName().isEmpty() ? object->objectName()
                       : !name.isEmpty()                           ? QStringLiteral("\"%1\"").arg(name.left(30))
                                                                   : roleName(role);
  const QString here = path + QLatin1Char('/') + step;
  QStringList missing;
  if (interactive(role) && name.isEmpty()) missing << QStringLiteral("no name");
  // Tab stops on every enabled widget that takes the focus by it (a scroll
  // area too, which scrolls by the arrows, or a label with links), unless it
  // was kept out of the focus chain or hands the focus on to another; there
  // it must say what it is.
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && !state.disabled &&
      missing.isEmpty() && name.isEmpty())
    missing << QStringLiteral("focusable without a name");
  // A screen reader speaks this role's bare word each time the focus enters
  // one, whatever page it shows.
  if (role == QAccessible::LayeredPane) missing << QStringLiteral("spoken as a layered pane");
  QAccessibleActionInterface* actions = node->actionInterface();
  const QStringList names = actions ? actions->actionNames() : QStringList();
  // A disabled button offers no action until it is enabled.
  if (isButton(role) && !state.disabled && names.isEmpty()) missing << QStringLiteral("no action");
  if (state.checkable && !state.disabled && !names.contains(QAccessibleActionInterface::toggleAction()) &&
      !names.contains(QAccessibleActionInterface::pressAction()))
    missing << QStringLiteral("no toggle action");
  if (!missing.isEmpty()) offenders << QStringLiteral("%1 (%2): %3").arg(here, roleName(role), missing.join(", "));
  for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), here, offenders, depth + 1);
}

}  // namespace

class AccessibilityWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"AccessibilityWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }

  // Walks every shown window after the view settled, and saves a shot.
  void audit(const QString& place, QStringList& offenders) {
    harness.waitFor([] { return false; }, 600ms);
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible() || window->windowType() == Qt::ToolTip) continue;
      const QString root = place + QLatin1Char(':') +
                           (window->objectName().isEmpty() ? window->metaObject()->className() : window->objectName());
      walk(QAccessible::queryAccessibleInterface(window), root, offenders);
    }
    harness.shot(place);
  }

 private slots:
  void init() {
    if (QByteArray(QTest::currentTestFunction()) == "everySignedInPageAndSheetIsNamed") {
      // Team Alpha with its collection Core, field-guide in the library, and
      // hosted publishing offered besides groups.
      const QString failed = harness.setUp({.cloud = true});
      QVERIFY2(failed.isEmpty(), qPrintable(failed));
      const std::string put = team_group::put(harness);
      QVERIFY2(put.empty(), put.c_str());
      harness.cloud().set_configuration(
          R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups","hosted_publication"],)"
          R"("limits":{},"agentSkillsBaseline":null})");
      return;
    }
    const QString failed = harness.setUp({.gitHub = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    ruroz::SettingsRouter::shared().setTab(SettingsTab::general);
    harness.writeSkill(".agents/skills", "tidy-notes", "tidy-notes", "Keeps meeting notes tidy.",
                       "# Tidy notes\n\nSee [the guide](https://example.com/guide).\n");
    harness.writeSkill(".claude/skills", "review-pr", "review-pr", "Reviews a pull request.");
    // A built-in skill repository with one skill, to open in Discover.
    harness.gitHub().add_repository("anthropics", "skills");
    harness.gitHub().commit("anthropics", "skills", "HEAD",
                            {zevaved_testsupport::GitHubEntry::file(
                                "skills/pdf/SKILL.md", "---\nname: pdf\ndescription: Reads PDF documents.\n---\n# PDF\n")});
  }
  void cleanup() { harness.tearDown(); }

  void everyRowDialogAndFirstFocusIsNamed();
  void everySignedInPageAndSheetIsNamed();

  void everyControlIsNamedAndActs() {
    const QString failed = harness.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY(harness.waitFor([&] { return model().skills().size() == 2; }, 60s));
    QStringList offenders;

    // The walk finds a button drawn as an icon alone, which nothing names,
    // a scroll area the focus stops on without a name, and a field with a
    // placeholder alone (which is no name); not one kept out of the focus
    // chain, a named field, nor a stack of pages made anywhere in the app.
    {
      QWidget probe;
      probe.setObjectName("probe");
      auto* column = new QVBoxLayout(&probe);
      auto* bare = new QToolButton(&probe);
      bare->setObjectName("bare");
      bare->setIcon(QIcon::fromTheme("edit-copy"));
      column->addWidget(bare);
      auto* pane = new QScrollArea(&probe);
      pane->setObjectName("pane");
      column->addWidget(pane);
      auto* filler = new QScrollArea(&probe);
      filler->setObjectName("filler");
      filler->setFocusPolicy(Qt::NoFocus);
      column->addWidget(filler);
      auto* search = new QLineEdit(&probe);
      search->setObjectName("search");
      search->setPlaceholderText("Search skills");
      column->addWidget(search);
      auto* named = new QLineEdit(&probe);
      named->setObjectName("named");
      named->setPlaceholderText("Search skills");
      named->setAccessibleName("Search skills");
      column->addWidget(named);
      auto* pages = new QStackedWidget(&probe);
      pages->setObjectName("pages");
      pages->addWidget(new QWidget(pages));
      column->addWidget(pages);
      probe.show();
      QVERIFY(QTest::qWaitForWindowExposed(&probe));
      QStringList found;
      walk(QAccessible::queryAccessibleInterface(&probe), "probe", found);
      QCOMPARE(found, (QStringList{"probe/probe/bare (Button): no name",
                                   "probe/probe/pane (Client): focusable without a name",
                                   "probe/probe/search (EditableText): no name"}));
    }
    int visited = 0;
    const auto count = [&](QAccessibleInterface* root) {
      const std::function<void(QAccessibleInterface*)> each = [&](QAccessibleInterface* node) {
        if (!node || node->state().invisible) return;
        visited += interactive(node->role()) ? 1 : 0;
        for (int i = 0; i < node->childCount(); ++i) each(node->child(i));
      };
      each(root);
    };

    // The library, with a skill open on its instructions, then its files.
    model().select(model().skills().front().id());
    QVERIFY(harness.waitFor([&] { return harness.shown("skillActions"); }));
    audit("library", offenders);
    count(QAccessible::queryAccessibleInterface(harness.app().libraryWindow()));
    qInfo("%d controls in the library window", visited);
    QVERIFY(visited > 20);
    // A toggle's action does what a click does: the Files segment, chosen
    // through assistive technology, shows the files.
    QAccessibleInterface* files = QAccessible::queryAccessibleInterface(harness.find("filesTab"));
    QVERIFY(files && files->actionInterface());
    QVERIFY(!files->state().checked);
    files->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(harness.waitFor([&] { return files->state().checked && harness.shown("filesView"); }));
    audit("library-files", offenders);

    for (const auto section : ruroz::DiscoverSection::allCases()) {
      model().setPlace(AppPlace::Kind::discover);
      model().setDiscoverSection(section);
      audit(QStringLiteral("discover-%1").arg(QString::fromUtf8(section.rawValue().data(), section.rawValue().size())),
            offenders);
    }
    // A repository's skill, open on its preview.
    model().setDiscoverSection(ruroz::DiscoverSection::repositories);
    auto* discover = harness.find<ruroz::DiscoveryView>("discoverPane");
    QVERIFY(discover && harness.waitFor([&] { return !discover->catalogue().refreshing(); }, 60s));
    QVERIFY(harness.waitFor([&] {
      return harness.clickRow("catalogueList", QStringLiteral("skill:https://github.com/anthropics/skills/skills/pdf"));
    }));
    QVERIFY2(harness.waitFor([&] { return discover->selection().preview && !discover->selection().loading; }, 60s),
             discover->selection().error.value_or("no error").c_str());
    audit("discover-repository-skill", offenders);
    for (const auto& [kind, name] : {std::pair{AppPlace::Kind::updates, "updates"},
                                     std::pair{AppPlace::Kind::plugins, "plugins"},
                                     std::pair{AppPlace::Kind::removed, "removed"},
                                     std::pair{AppPlace::Kind::sync, "account"}}) {
      model().setPlace(kind);
      audit(name, offenders);
    }

    // The sheets that open without the network.
    model().setPlace(AppPlace::Kind::skills);
    model().setShowNew(true);
    QVERIFY(harness.waitFor([&] { return harness.shown("newSkillView") || QApplication::activeModalWidget(); }));
    audit("new-skill", offenders);
    model().setShowNew(false);
    QVERIFY(harness.waitFor([] { return !QApplication::activeModalWidget(); }));
    model().setShowGitHub(true);
    QVERIFY(harness.waitFor([] { return QApplication::activeModalWidget() != nullptr; }));
    audit("github-import", offenders);
    model().setShowGitHub(false);
    QVERIFY(harness.waitFor([] { return !QApplication::activeModalWidget(); }));

    // The About window, with its links.
    harness.app().openAbout();
    QVERIFY(harness.waitFor([&] { return harness.shown("privacyLink"); }));
    audit("about", offenders);
    harness.find("about")->window()->close();

    // Every settings tab.
    harness.app().openSettings();
    QVERIFY(harness.waitFor([&] { return harness.shown("settingsView"); }));
    for (SettingsTab tab : ruroz::allSettingsTabs) {
      ruroz::SettingsRouter::shared().setTab(tab);
      audit(QStringLiteral("settings-%1").arg(QString::fromUtf8(ruroz::rawValue(tab).data(), ruroz::rawValue(tab).size())),
            offenders);
    }

    // The skill repositories of the Sources tab, with the field to add one.
    ruroz::SettingsRouter::shared().setTab(SettingsTab::sources);
    QVERIFY(harness.waitFor([&] { return harness.click("repositoriesSegment") && harness.shown("repositoryField"); }));
    audit("settings-sources-repositories", offenders);

    // The welcome, shown again from the General tab over the library.
    ruroz::SettingsRouter::shared().setTab(SettingsTab::general);
    QVERIFY(harness.waitFor([&] { return harness.click("showWelcome"); }));
    QVERIFY(harness.waitFor([&] { return harness.shown("onboardingView") && harness.shown("agentCard"); }, 60s));
    audit("welcome", offenders);

    offenders.removeDuplicates();
    // The failure message is cut short past a length; the log holds them all.
    for (const QString& offender : offenders) qInfo("%s", qPrintable(offender));
    QVERIFY2(offenders.isEmpty(), qPrintable(QStringLiteral("%1 unnamed or inert controls:\n").arg(offenders.size()) +
                                             offenders.join(QLatin1Char('\n'))));
  }
};

namespace {

bool itemRole(QAccessible::Role role) {
  return role == QAccessible::ListItem || role == QAccessible::TreeItem || role == QAccessible::Cell ||
         role == QAccessible::Row;
}

// What a screen reader says where the person lands, which must be a name:
// each shown window (a dialog too), every row of every shown list, tree and
// table (Up and Down speak them), and the control the focus is on.
void namesWhereThePersonLands(const QString& place, QStringList& offenders) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->windowType() == Qt::ToolTip || window->windowType() == Qt::Popup) continue;
    const QString root = place + QLatin1Char(':') +
                         (window->objectName().isEmpty() ? window->metaObject()->className() : window->objectName());
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(window);
    if (!read || read->text(QAccessible::Name).trimmed().isEmpty()) offenders << root + QStringLiteral(": a window without a name");
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
      if (!view->isVisible()) continue;
      QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
      if (!list) continue;
      for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* row = list->child(i);
        if (!row || !itemRole(row->role()) || row->state().invisible) continue;
        if (row->text(QAccessible::Name).trimmed().isEmpty())
          offenders << QStringLiteral("%1/%2: row %3 (%4) without a name")
                           .arg(root, view->objectName().isEmpty() ? view->metaObject()->className() : view->objectName())
                           .arg(i)
                           .arg(roleName(row->role()));
      }
    }
  }
  QWidget* focus = QApplication::focusWidget();
  if (!focus || qobject_cast<QAbstractItemView*>(focus)) return;
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(focus);
  if (!read || read->text(QAccessible::Name).trimmed().isEmpty())
    offenders << QStringLiteral("%1: the focus is on %2 (%3), which has no name")
                     .arg(place, focus->objectName().isEmpty() ? focus->metaObject()->className() : focus->objectName(),
                          read ? roleName(read->role()) : QStringLiteral("no interface"));
}

}  // namespace

void AccessibilityWindowTest::everyRowDialogAndFirstFocusIsNamed() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QVERIFY(harness.waitFor([&] { return model().skills().size() == 2; }, 60s));
  QStringList offenders;
  const auto settle = [&] { harness.waitFor([] { return false; }, 600ms); };

  // The check finds a dialog without a title, a row without a text and a
  // focused control without a name; not a named row.
  {
    QDialog probe;
    probe.setObjectName("probe");
    auto* column = new QVBoxLayout(&probe);
    auto* rows = new QListWidget(&probe);
    rows->setObjectName("rows");
    rows->setAccessibleName("Rows");
    new QListWidgetItem(QStringLiteral("named"), rows);
    new QListWidgetItem(QString(), rows);
    column->addWidget(rows);
    auto* bare = new QToolButton(&probe);
    bare->setObjectName("bare");
    column->addWidget(bare);
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));
    probe.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&probe));
    bare->setFocus();
    QVERIFY(harness.waitFor([&] { return QApplication::focusWidget() == bare; }));
    QStringList found;
    namesWhereThePersonLands("probe", found);
    found = found.filter(QStringLiteral("probe:probe"));
    QCOMPARE(found, (QStringList{"probe:probe: a window without a name",
                                 "probe:probe/rows: row 1 (ListItem) without a name"}));
    QStringList focus;
    namesWhereThePersonLands("probe", focus);
    QVERIFY2(focus.contains("probe: the focus is on bare (Button), which has no name"), qPrintable(focus.join('\n')));
  }

  // The places, opened by their commands, which put the focus in them. The
  // probe's window gone, the library window is made the active one again,
  // as a window manager does (none runs here): else the commands reach none.
  QWidget* library = harness.app().libraryWindow();
  library->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(library));
  const std::pair<const char*, QKeySequence> places[] = {
      {"skills", QKeySequence(QStringLiteral("Ctrl+1"))},
      {"discover", QKeySequence(QStringLiteral("Ctrl+2"))},
      {"updates", QKeySequence(QStringLiteral("Ctrl+Shift+U"))},
      {"skills-again", QKeySequence(QStringLiteral("Ctrl+1"))},
  };
  for (const auto& [name, keys] : places) {
    if (harness.app().model().place() == ruroz::AppPlace(ruroz::AppPlace::Kind::skills) &&
        keys == QKeySequence(QStringLiteral("Ctrl+1")))
      harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                      "the window is at Skills already, where Ctrl+1 leaves it");
    harness.press(keys);
    settle();
    namesWhereThePersonLands(QString::fromLatin1(name), offenders);
    harness.shot(QStringLiteral("lands-%1").arg(QString::fromLatin1(name)));
  }
  for (const auto section : ruroz::DiscoverSection::allCases()) {
    model().setPlace(AppPlace::Kind::discover);
    model().setDiscoverSection(section);
    settle();
    namesWhereThePersonLands(
        QStringLiteral("discover-%1").arg(QString::fromUtf8(section.rawValue().data(), section.rawValue().size())),
        offenders);
  }
  for (const auto& [kind, name] : {std::pair{AppPlace::Kind::removed, "removed"},
                                   std::pair{AppPlace::Kind::plugins, "plugins"},
                                   std::pair{AppPlace::Kind::sync, "account"}}) {
    model().setPlace(kind);
    settle();
    namesWhereThePersonLands(QString::fromLatin1(name), offenders);
  }

  // The sheets, each with the focus where it opens.
  model().setPlace(AppPlace::Kind::skills);
  model().select(model().skills().front().id());
  QVERIFY(harness.waitFor([&] { return harness.shown("skillActions"); }));
  const std::pair<const char*, std::function<void(bool)>> sheets[] = {
      {"new-skill", [&](bool on) { model().setShowNew(on); }},
      {"github-import", [&](bool on) { model().setShowGitHub(on); }},
      {"history", [&](bool on) { model().setShowHistory(on); }},
      {"quick-access", [&](bool on) { model().setShowQuickAccess(on); }},
  };
  for (const auto& [name, show] : sheets) {
    show(true);
    if (!harness.waitFor([] { return QApplication::activeModalWidget() != nullptr; }, 10s)) {
      offenders << QString::fromLatin1(name) + QStringLiteral(": did not open");
      continue;
    }
    settle();
    namesWhereThePersonLands(QString::fromLatin1(name), offenders);
    harness.shot(QStringLiteral("lands-%1").arg(QString::fromLatin1(name)));
    show(false);
    harness.waitFor([] { return !QApplication::activeModalWidget(); });
  }

  // Every settings tab.
  harness.app().openSettings();
  QVERIFY(harness.waitFor([&] { return harness.shown("settingsView"); }));
  for (SettingsTab tab : ruroz::allSettingsTabs) {
    ruroz::SettingsRouter::shared().setTab(tab);
    settle();
    namesWhereThePersonLands(
        QStringLiteral("settings-%1").arg(QString::fromUtf8(ruroz::rawValue(tab).data(), ruroz::rawValue(tab).size())),
        offenders);
  }

  offenders.removeDuplicates();
  for (const QString& offender : offenders) qInfo("%s", qPrintable(offender));
  QVERIFY2(offenders.isEmpty(), qPrintable(QStringLiteral("%1 unnamed:\n").arg(offenders.size()) +
                                           offenders.join(QLatin1Char('\n'))));
}

// Signed in: each page and sheet, reached in turn as a person reaches it,
// is walked for unnamed or inert controls and for where the person lands.
void AccessibilityWindowTest::everySignedInPageAndSheetIsNamed() {
  QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  failed = harness.signIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  ruroz::PersonalSyncSession& session = model().accountSync();
  const auto idle = [&] { return !session.busy(); };
  const std::filesystem::path skillFile = harness.home() / ".agents/skills/field-guide/SKILL.md";
  ruroz::SyncMetadata metadata;
  metadata.displayName = "Field Guide";
  metadata.description = "Guides field work.";
  metadata.provenance.license = "MIT";
  failed = synced_skill::sync(harness, skillFile, metadata);
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  harness.waitForAnswer();

  const QString groupRow = QStringLiteral("collectionRow-") + team_group::kCollection;
  const auto shownAndIdle = [&](const QString& name) {
    return harness.waitFor([&] { return idle() && harness.shown(name); }, 60s);
  };
  // One place: how it is reached from the place before, and how it is left
  // for the next (nothing: the next is reached from it).
  struct Place {
    const char* name;
    std::function<bool()> reach;
    std::function<bool()> leave;
  };
  const std::vector<Place> places{
      {"account-cloud",
       [&] {
         model().setPlace(AppPlace::Kind::sync);
         return shownAndIdle("tabCloud") && harness.click("tabCloud") && shownAndIdle("cloudSkill");
       },
       {}},
      {"history-and-conflicts",
       [&] {
         auto* history = harness.find("cloudSkill")->findChild<QAbstractButton*>("openHistory");
         return history && harness.waitFor([&] { return history->isEnabled(); }, 60s) && harness.clickOn(history) &&
                shownAndIdle("cloudHistory");
       },
       {}},
      // A version chosen: its files and Restore.
      {"history-version",
       [&] {
         QAbstractButton* version = nullptr;
         return harness.waitFor(
                    [&] {
                      version = harness.find("cloudHistory")->findChild<QAbstractButton*>("revisionButton");
                      return idle() && version && version->isVisible() && version->isEnabled();
                    },
                    60s) &&
                harness.clickOn(version) && shownAndIdle("historyPreview") && shownAndIdle("restoreButton");
       },
       [&] { return harness.click("doneButton") && harness.waitFor([&] { return !harness.shown("cloudHistory"); }); }},
      {"account-local", [&] { return harness.click("tabLocal") && shownAndIdle("localList"); }, {}},
      {"account-pending",
       [&] {
         return harness.click("tabPending") &&
                harness.waitFor([&] { return idle() && (harness.shown("pendingNone") || harness.shown("checkRecovery")); },
                                60s);
       },
       {}},
      {"group",
       [&] {
         model().setPlace(AppPlace::group(team_group::kGroup));
         return shownAndIdle("groupPage") && shownAndIdle(groupRow);
       },
       {}},
      {"collection", [&] { return harness.click(groupRow) && shownAndIdle("reviewSubscription"); }, {}},
      {"subscription-review",
       [&] { return harness.click("reviewSubscription") && shownAndIdle("collectionReview"); },
       // Approved and sent: the collection is this computer's to place.
       [&] {
         return harness.click("consent") && harness.click("approveReview") &&
                harness.waitFor([&] { return idle() && !harness.shown("collectionReview"); }, 60s) &&
                harness.waitFor([&] { return harness.trigger("sendPending"); }) &&
                harness.waitFor([&] { return idle() && !harness.shown("collectionsWaiting"); }, 60s);
       }},
      {"installation-input",
       [&] { return harness.waitFor([&] { return idle() && harness.trigger("manageInstallation"); }, 60s) &&
                    shownAndIdle("collectionInput"); },
       [&] {
         const std::filesystem::path parent = harness.home() / "Team";
         std::filesystem::create_directories(parent);
         harness.answerNextFolder(parent);
         return harness.click("chooseParent") &&
                harness.waitFor([&] { return harness.find("reviewExactFiles")->isEnabled(); }) &&
                harness.click("reviewExactFiles");
       }},
      {"installation-review",
       [&] { return harness.waitFor([&] { return idle() && harness.shown("collectionReview") && !harness.shown("collectionInput"); }, 60s); },
       [&] { return harness.click("closeReview") &&
                    harness.waitFor([&] { return idle() && !harness.shown("collectionReview"); }, 60s); }},
      {"share-to-group",
       [&] {
         return synced_skill::select(harness, skillFile) && shownAndIdle("shareToGroup") &&
                harness.click("shareToGroup") && shownAndIdle("reviewShare");
       },
       {}},
      {"share-review", [&] { return harness.click("reviewShare") && shownAndIdle("shareButton"); },
       [&] { return harness.click("cancelShare") && harness.waitFor([&] { return !harness.shown("shareSheet"); }); }},
      {"publication-permission",
       [&] {
         return shownAndIdle("visibilityPicker") && harness.waitFor(
                                                        [&] {
                                                          if (!harness.shown("publicationSheet") && idle())
                                                            emit harness.find<QComboBox>("visibilityPicker")->activated(1);
                                                          return harness.shown("publicationSheet");
                                                        },
                                                        60s) &&
                harness.waitFor([&] { return idle() && harness.shown("allowPublishing"); }, 60s);
       },
       {}},
      {"publication-form",
       [&] {
         return harness.click("allowPublishing") &&
                harness.waitFor([&] { return idle() && harness.shown("publicTitle") && harness.shown("saveDraft"); }, 60s);
       },
       {}},
  };
  QStringList offenders;
  for (const Place& place : places) {
    const QString name = QString::fromLatin1(place.name);
    if (!place.reach()) {
      harness.shot(name + QStringLiteral("-not-reached"));
      offenders << name + QStringLiteral(": not reached; the places after it were not walked");
      break;
    }
    audit(name, offenders);
    namesWhereThePersonLands(name, offenders);
    if (place.leave && !place.leave()) {
      offenders << name + QStringLiteral(": could not be left; the places after it were not walked");
      break;
    }
  }

  offenders.removeDuplicates();
  for (const QString& offender : offenders) qInfo("%s", qPrintable(offender));
  QVERIFY2(offenders.isEmpty(), qPrintable(QStringLiteral("%1 unnamed, inert or not reached:\n").arg(offenders.size()) +
                                           offenders.join(QLatin1Char('\n'))));
}

RUROZ_TEST(AccessibilityWindowTest)
#include "accessibility_window_test.moc"
