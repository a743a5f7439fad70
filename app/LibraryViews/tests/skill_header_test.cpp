// The skill header over the model and a real host: the origin and sync pills
// by the skill and the account's state (followed live, without building the
// header again), the project, version and copies pills, and the actions
// menu's items and what each one does.
#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include "Detail/skill_actions_menu.h"
#include "Detail/skill_header.h"
#include "brand.h"
#include "library_fixture.h"
#include "library_lookups.h"
#include "model_world.h"
#include "qtest_main.h"
#include "screenshot.h"

using library_lookups::listed;
using model_world::World;
using ruroz::LibraryModel;
using ruroz::PersonalSyncSession;
using ruroz::Skill;
using ruroz::SkillActionsMenu;
using ruroz::SkillHeader;
using ruroz::SkillPresentation;
using ruroz::StatusPill;
using ruroz::SyncSkillStatus;
namespace fs = std::filesystem;

namespace {

// What the desktop was asked to do, in order: "open <address>" or
// "reveal <file>".
class DesktopCalls final : public ruroz::Desktop {
 public:
  std::vector<std::string> calls;
  bool openURL(const std::string& address) override {
    calls.push_back("open " + address);
    return true;
  }
  bool reveal(const fs::path& file) override {
    calls.push_back("reveal " + file.string());
    return true;
  }
};

// What one pill item of the header shows, read from its widgets.
struct Shown {
  QString title, symbol, tint, help;
  bool button = false;
};

std::optional<Shown> pillShown(const SkillHeader& header, const char* name) {
  auto* row = header.findChild<QWidget*>("pillRow");
  auto* item = row ? row->findChild<QWidget*>(name) : nullptr;
  if (!item || !item->isVisibleTo(&header)) return std::nullopt;
  auto* pill = qobject_cast<StatusPill*>(item);
  if (!pill) pill = item->findChild<StatusPill*>();
  return Shown{pill->title(), pill->property("symbol").toString(), pill->property("tint").toString(),
               item->toolTip(), qobject_cast<QAbstractButton*>(item) != nullptr};
}

// The pill row's items by object name, left to right.
QStringList items(const SkillHeader& header) {
  QStringList out;
  auto* row = header.findChild<QWidget*>("pillRow");
  for (int i = 0; row && i < row->layout()->count(); ++i)
    if (QWidget* w = row->layout()->itemAt(i)->widget()) out << w->objectName();
  return out;
}

// The menu as it stands once it opened: titles in order, "-" for a separator.
QStringList titles(SkillActionsMenu& button) {
  emit button.menu()->aboutToShow();
  QStringList out;
  for (QAction* action : button.menu()->actions()) out << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return out;
}

QAction* action(SkillActionsMenu& button, const char* name) {
  emit button.menu()->aboutToShow();
  return button.menu()->findChild<QAction*>(name);
}

ruroz::SyncSkillState stateAt(const fs::path& skillMD, SyncSkillStatus status,
                              std::optional<std::string> detail = std::nullopt) {
  return ruroz::SyncSkillState("cloud-1", ruroz::SkillIdentity::fromHost("local-1", skillMD.parent_path().string()),
                               true, ruroz::SyncBase(), std::nullopt, std::nullopt, std::nullopt, status, std::nullopt,
                               std::move(detail));
}

ruroz::SyncEngineStatus statusOf(std::vector<ruroz::SyncSkillState> skills, bool paused = false) {
  return ruroz::SyncEngineStatus(std::nullopt, paused, false, std::move(skills), {}, {}, {}, std::nullopt,
                                 std::nullopt, std::nullopt);
}

SkillPresentation presentation(std::optional<std::string> groupSkillID, std::optional<std::string> groupID,
                               std::optional<std::string> sharedBy, std::optional<QUrl> origin = std::nullopt) {
  SkillPresentation p;
  p.groupSkillID = std::move(groupSkillID);
  p.groupID = std::move(groupID);
  p.sharedBy = std::move(sharedBy);
  p.origin = std::move(origin);
  return p;
}

}  // namespace

class SkillHeaderTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;
  fs::path notes;  // a user skill of the shared library besides the fixture's

  // The fixture listed by the real host with the project's skills; false
  // when the host did not answer.
  bool listedModel() {
    if (!world.startHost()) return false;
    auto& model = world.makeModel();
    auto settings = model.settings();
    settings.projects = {paths.project.string()};
    model.setSettings(std::move(settings));
    model.setProject(paths.project.string());
    return world.refreshed();
  }

  // A model over no host whose desktop records what it is asked.
  LibraryModel& recordingModel(std::shared_ptr<DesktopCalls> desktop) {
    auto options = world.options(World::Host::none);
    options.desktop = std::move(desktop);
    world.model = std::make_unique<LibraryModel>(std::move(options));
    return *world.model;
  }

 private slots:
  void init() {
    world.setUp();
    paths = library_fixture::write(world);
    notes = World::writeSkill(world.userSkills(), "notes", "Notes", "Takes notes while you work.");
  }
  void cleanup() { world.tearDown(); }

  // The first rule that applies names the copy's origin; the header follows
  // the presentations and the group lists as they change.
  void originTable() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    PersonalSyncSession& session = model.accountSync();
    std::optional<Skill> openedPlugin;
    model.setHooks({.openPlugin = [&](LibraryModel&, const Skill& skill) { openedPlugin = skill; }});
    const auto team = [] {
      ruroz::NativeGroup group;
      group.groupId = "g-team";
      group.name = "Team";
      return group;
    }();
    const ruroz::HostedAttribution ada{"Ada Lovelace", "https://example.com/u/ada"};
    struct Case {
      const char* name;
      fs::path file;
      std::optional<SkillPresentation> presentation;
      std::map<std::string, ruroz::GroupEntryOwner> owners;
      std::vector<ruroz::NativeGroup> groups;
      Shown expected;
    };
    const QString groupHelp = QString::fromUtf8(SkillHeader::kGroupHelp);
    const Case cases[] = {
        {"a plugin's copy, though managed", paths.pluginDeploy, std::nullopt, {}, {},
         {"Plugin \u00b7 alpha", "shippingbox", "secondary", "Comes with the alpha plugin and updates with it", true}},
        {"built in", paths.builtIn, std::nullopt, {}, {},
         {"Built in", "lock", "secondary", "Comes with your agent and updates with it"}},
        {"a group's, owner and group known", notes, presentation("e-1", "g-team", "someone"),
         {{"e-1", ruroz::GroupEntryOwner::share("s-1", ada)}}, {team},
         {"Shared by @ada \u00b7 Team", "person.2", "secondary", groupHelp}},
        {"a group's, owned by it, group not listed", notes, presentation("e-1", "g-other", std::nullopt),
         {{"e-1", ruroz::GroupEntryOwner::group()}}, {team},
         {"Owned by group", "person.2", "secondary", groupHelp}},
        {"a group's, no owner entry", notes, presentation("e-1", "g-team", std::nullopt), {}, {team},
         {"From a group \u00b7 Team", "person.2", "secondary", groupHelp}},
        {"a group's, no group id", notes, presentation("e-1", std::nullopt, std::nullopt), {}, {team},
         {"From a group", "person.2", "secondary", groupHelp}},
        {"shared by someone", notes, presentation(std::nullopt, std::nullopt, "@ada"), {}, {},
         {"Shared by @ada", "person.crop.circle", "secondary",
          "A copy of someone\u2019s public skill. You manage its updates."}},
        {"without a presentation", notes, std::nullopt, {}, {},
         {"Yours", "person.crop.circle", "primary", "Your own copy. You manage its updates."}},
    };
    for (const auto& c : cases) {
      // Built first: everything below reaches it as a change.
      SkillHeader header(model, listed(model, c.file), {}, {});
      std::map<std::string, SkillPresentation> presentations;
      if (c.presentation) presentations[c.file.string()] = *c.presentation;
      model.setPresentations(std::move(presentations));
      session.setGroupAttributions(c.owners);
      session.setGroups(c.groups);
      const auto origin = pillShown(header, "originPill");
      QVERIFY2(origin, c.name);
      QCOMPARE(origin->title, c.expected.title);
      QCOMPARE(origin->symbol, c.expected.symbol);
      QCOMPARE(origin->tint, c.expected.tint);
      QCOMPARE(origin->help, c.expected.help);
      QVERIFY2(origin->button == c.expected.button, c.name);
      if (origin->button) {
        auto* button = header.findChild<QAbstractButton*>("originPill");
        QCOMPARE(button->accessibleDescription(), QStringLiteral("Open the plugin"));
        button->click();
        QVERIFY2(openedPlugin && openedPlugin->file == c.file, c.name);
      }
    }
  }

  // The sync pill by the account, the sync status and the skill; a change
  // of the session's state reaches a header already shown.
  void syncTable() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    PersonalSyncSession& session = model.accountSync();
    // A copy the host lists without a stable id: another listing of Notes.
    Skill unnamed = listed(model, notes);
    QVERIFY(unnamed.stableID);
    unnamed.stableID.reset();
    struct Case {
      const char* name;
      fs::path file;
      bool signedIn = true;
      std::vector<ruroz::SyncSkillState> states;
      bool paused = false;
      bool withoutStableID = false;
      std::optional<SkillPresentation> presentation;
      const char* item = nullptr;  // "syncButton", "syncPill" or none
      Shown expected;
    };
    const QString notSyncedHelp = QString::fromUtf8(SkillHeader::kNotSyncedHelp);
    const QString attention = QString::fromUtf8(SkillHeader::kNeedsAttention);
    const Case cases[] = {
        {.name = "signed out", .file = notes, .signedIn = false},
        {.name = "not synced, a user skill with a stable id", .file = notes, .item = "syncButton",
         .expected = {"Sync This Skill\u2026", "icloud.and.arrow.up", "accent", notSyncedHelp, true}},
        {.name = "not synced, no stable id", .file = notes, .withoutStableID = true, .item = "syncPill",
         .expected = {"Not synced", "icloud.slash", "secondary", notSyncedHelp}},
        {.name = "not synced, only in a project", .file = paths.projectOnly, .item = "syncPill",
         .expected = {"Not synced", "icloud.slash", "secondary", notSyncedHelp}},
        {.name = "synced", .file = notes, .states = {stateAt(notes, SyncSkillStatus::installed)}, .item = "syncPill",
         .expected = {"Synced", "checkmark.icloud", "good", "Kept the same on your devices"}},
        {.name = "synced while sync is paused", .file = notes, .states = {stateAt(notes, SyncSkillStatus::installed)},
         .paused = true, .item = "syncPill",
         .expected = {"Sync paused", "checkmark.icloud", "good", "Kept the same on your devices"}},
        {.name = "pending", .file = notes, .states = {stateAt(notes, SyncSkillStatus::pending)}, .item = "syncPill",
         .expected = {"Syncing\u2026", "arrow.triangle.2.circlepath.icloud", "secondary",
                      "Changes are waiting to sync"}},
        {.name = "stopped", .file = notes, .states = {stateAt(notes, SyncSkillStatus::stopped)}, .item = "syncPill",
         .expected = {"Not syncing", "icloud.slash", "secondary", "Sync is off for this skill on this computer"}},
        {.name = "failed with the host's detail", .file = notes,
         .states = {stateAt(notes, SyncSkillStatus::failed, "Upload refused")}, .item = "syncPill",
         .expected = {attention, "exclamationmark.icloud", "attention", "Upload refused"}},
        {.name = "in conflict with an empty detail", .file = notes,
         .states = {stateAt(notes, SyncSkillStatus::conflict, "")}, .item = "syncPill",
         .expected = {attention, "exclamationmark.icloud", "attention", ""}},
        {.name = "needs recovery, no detail", .file = notes,
         .states = {stateAt(notes, SyncSkillStatus::recoveryRequired)}, .item = "syncPill",
         .expected = {attention, "exclamationmark.icloud", "attention", "Open Sync Details to review this skill"}},
        {.name = "another skill's state", .file = notes, .states = {stateAt(paths.deploy, SyncSkillStatus::installed)},
         .item = "syncButton",
         .expected = {"Sync This Skill\u2026", "icloud.and.arrow.up", "accent", notSyncedHelp, true}},
        {.name = "a group's skill", .file = notes, .states = {stateAt(notes, SyncSkillStatus::installed)},
         .presentation = presentation("e-1", "g-1", std::nullopt)},
        {.name = "managed", .file = paths.builtIn},
    };
    const std::vector<Skill> skills = model.skills();
    for (const auto& c : cases) {
      model.setSkills(skills);
      model.setPresentations({});
      session.setIdentity(std::nullopt);
      session.setStatus(std::nullopt);
      SkillHeader header(model, listed(model, c.file), {}, {});
      if (c.withoutStableID) {
        auto changed = skills;
        for (auto& skill : changed)
          if (skill.file == c.file) skill.stableID.reset();
        model.setSkills(std::move(changed));
      }
      if (c.presentation) model.setPresentations({{c.file.string(), *c.presentation}});
      if (c.signedIn) session.setIdentity(ruroz::NativeAccountIdentity{"a-1", "Ada", "active"});
      session.setStatus(statusOf(c.states, c.paused));
      for (const char* name : {"syncButton", "syncPill"}) {
        const auto item = pillShown(header, name);
        QVERIFY2(item.has_value() == (c.item && std::string_view(c.item) == name), c.name);
        if (!item) continue;
        QVERIFY2(item->title == c.expected.title, c.name);
        QVERIFY2(item->symbol == c.expected.symbol, c.name);
        QVERIFY2(item->tint == c.expected.tint, c.name);
        QVERIFY2(item->help == c.expected.help, c.name);
        QVERIFY2(item->button == c.expected.button, c.name);
      }
    }
  }

  // "Sync This Skill…" hands the skill to the Sync place, unless the user
  // stays with an unsaved edit.
  void syncButtonAsksTheGuard() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    model.select(notes.string());
    model.accountSync().setIdentity(ruroz::NativeAccountIdentity{"a-1", "Ada", "active"});
    SkillHeader header(model, listed(model, notes), {}, {});
    auto* sync = header.findChild<QAbstractButton*>("syncButton");
    QVERIFY(sync);

    model.setDraft("edited");
    world.prompts->answer("Cancel");
    sync->click();
    QCOMPARE(world.prompts->alerts.size(), 1u);
    QVERIFY(!model.syncRequest());
    QVERIFY(model.place() == ruroz::AppPlace::Kind::skills);

    model.setDraft(model.baseline());
    sync->click();
    QCOMPARE(model.syncRequest(), std::optional<std::string>(notes.string()));
    QVERIFY(model.place() == ruroz::AppPlace::Kind::sync);
  }

  // The project, version and copies pills, left to right after the origin.
  void projectVersionAndCopies() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    int compared = 0;
    SkillHeader plugin(model, listed(model, paths.pluginDeploy), {listed(model, paths.deploy)}, [&] { ++compared; });
    QCOMPARE(items(plugin), (QStringList{"originPill", "versionPill", "copiesButton"}));
    QCOMPARE(pillShown(plugin, "versionPill")->title, QStringLiteral("Version 1.2.0"));
    QVERIFY(!pillShown(plugin, "versionPill")->symbol.size());
    const auto copies = pillShown(plugin, "copiesButton");
    QCOMPARE(copies->title, QStringLiteral("2 copies"));
    QCOMPARE(copies->symbol, QStringLiteral("square.on.square"));
    QCOMPARE(copies->help, QStringLiteral("This skill is on disk more than once. Compare the copies."));
    auto* button = plugin.findChild<QAbstractButton*>("copiesButton");
    QCOMPARE(button->accessibleName(), QStringLiteral("2 copies on disk, compare"));
    button->click();
    QCOMPARE(compared, 1);

    SkillHeader project(model, listed(model, paths.projectDeploy), {}, {});
    QCOMPARE(items(project), (QStringList{"originPill", "projectPill"}));
    const auto pill = pillShown(project, "projectPill");
    QCOMPARE(pill->title, QStringLiteral("Project"));
    QCOMPARE(pill->symbol, QStringLiteral("folder"));
    QCOMPARE(pill->help, QStringLiteral("Only available in this project"));
  }

  // A name wider than the header: a word too long for the line ends in an
  // ellipsis inside the header, and the whole name is the tooltip; words
  // that fit stay whole and wrap.
  void aLongNameIsElidedNotCut() {
    const std::string word(160, 'w');
    const fs::path long_ = World::writeSkill(world.userSkills(), "long", "Daily " + word + " notes", "Long.");
    QVERIFY(listedModel());
    auto& model = *world.model;
    QWidget frame;
    auto* header = new SkillHeader(model, listed(model, long_), {}, {}, {}, &frame);
    frame.setFixedWidth(420);
    header->setGeometry(0, 0, 420, header->heightForWidth(420) > 0 ? header->heightForWidth(420) : 400);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto* title = header->findChild<QLabel*>("skillTitle");
    QVERIFY(title);
    const QString whole = QString::fromStdString("Daily " + word + " notes");
    QVERIFY(QTest::qWaitFor([&] { return title->text() != whole; }));
    QVERIFY2(title->text().startsWith("Daily ") && title->text().endsWith("\u2026 notes"), qPrintable(title->text()));
    QCOMPARE(title->toolTip(), whole);
    QCOMPARE(title->accessibleName(), whole);
    QVERIFY(title->geometry().right() <= header->width());
    for (const QString& line : title->text().split(' '))
      QVERIFY(title->fontMetrics().horizontalAdvance(line) <= title->contentsRect().width());
  }

  // The menu's items by the kind of skill, built when the menu opens.
  void menuItemsByKind() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    const QString sep = "-";
    const QStringList tail = {"Show in File Manager", "Copy File Path", "Skill Info"};
    const QStringList editable = {"Move Skill Files\u2026", sep, "Edit History\u2026", "Review Source Updates\u2026"};
    Skill both = listed(model, paths.projectOnly);
    both.scopes = {"Project", "User"};
    struct Case {
      const char* name;
      Skill skill;
      std::vector<Skill> copies;
      std::optional<QUrl> origin;
      QStringList expected;
    };
    const Case cases[] = {
        {"a plugin's copy", listed(model, paths.pluginDeploy), {}, std::nullopt,
         QStringList{"Make an Editable Copy\u2026", "View Plugin\u2026", sep} + tail},
        {"built in", listed(model, paths.builtIn), {}, std::nullopt,
         QStringList{"Make an Editable Copy\u2026", sep} + tail},
        {"only in a project", listed(model, paths.projectOnly), {}, std::nullopt,
         QStringList{"Rename\u2026", "Copy to User Library\u2026"} + editable + QStringList{sep} + tail +
             QStringList{sep, "Remove\u2026"}},
        {"in a project and the user library", both, {}, std::nullopt,
         QStringList{"Rename\u2026", "Duplicate\u2026"} + editable + QStringList{sep} + tail +
             QStringList{sep, "Remove\u2026"}},
        {"a user skill with copies and a source", listed(model, paths.deploy), {listed(model, paths.pluginDeploy)},
         QUrl("https://example.com/deploy"),
         QStringList{"Rename\u2026", "Duplicate\u2026"} + editable +
             QStringList{"Compare Copies\u2026", sep, "Show in File Manager", "Copy File Path", "Open Source",
                         "Skill Info", sep, "Remove\u2026"}},
    };
    for (const auto& c : cases) {
      std::map<std::string, SkillPresentation> presentations;
      if (c.origin) presentations[c.skill.id()] = presentation(std::nullopt, std::nullopt, std::nullopt, c.origin);
      model.setPresentations(std::move(presentations));
      SkillActionsMenu button(model, c.skill, c.copies, {});
      QCOMPARE(titles(button), c.expected);
      if (QAction* remove = action(button, "removeAction")) QVERIFY(remove->property("destructive").toBool());
      // Opened again, the menu holds each item once.
      QCOMPARE(titles(button), c.expected);
    }
    SkillActionsMenu button(model, listed(model, paths.deploy), {}, {});
    QCOMPARE(button.toolTip(), QStringLiteral("More actions"));
    QCOMPARE(button.accessibleName(), QStringLiteral("More actions for Deploy"));
    QCOMPARE(button.size(), QSize(30, 30));
    QCOMPARE(button.popupMode(), QToolButton::InstantPopup);
    QCOMPARE(button.property("symbol").toString(), QStringLiteral("ellipsis.circle"));
  }

  // What the items do that reaches past the model: the clipboard and the
  // desktop; and the items that ask the unsaved-edit guard first.
  void menuActions() {
    auto desktop = std::make_shared<DesktopCalls>();
    auto& model = recordingModel(desktop);
    Skill deploy;
    deploy.file = paths.deploy;
    deploy.name = "Deploy";
    deploy.scopes = {"Project"};
    model.setSkills({deploy});
    model.select(deploy.id());
    SkillActionsMenu button(model, deploy, {}, {});

    QGuiApplication::clipboard()->setText("before");
    action(button, "copyPathAction")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(paths.deploy.string()));

    action(button, "revealAction")->trigger();
    // A web source is opened; a local one only shown in its folder.
    for (const QUrl& origin : {QUrl("https://example.com/deploy?tab=1"), QUrl::fromLocalFile("/srv/src/run.sh")}) {
      model.setPresentations(
          {{deploy.id(), presentation(std::nullopt, std::nullopt, std::nullopt, origin)}});
      action(button, "openSourceAction")->trigger();
    }
    QCOMPARE(desktop->calls, (std::vector<std::string>{"reveal " + paths.deploy.string(),
                                                       "open https://example.com/deploy?tab=1",
                                                       "reveal /srv/src/run.sh"}));

    const bool inspector = model.showInspector();
    action(button, "skillInfoAction")->trigger();
    QVERIFY(model.showInspector() != inspector);
    action(button, "skillInfoAction")->trigger();
    QCOMPARE(model.showInspector(), inspector);

    // An unsaved edit: "Cancel" keeps the sheet closed; "Discard Changes" opens it.
    model.setDraft("edited");
    world.prompts->answer("Cancel");
    action(button, "moveFilesAction")->trigger();
    QVERIFY(!model.organiseSkill());
    world.prompts->answer("Cancel");
    action(button, "sourceUpdatesAction")->trigger();
    QVERIFY(!model.updateEditor());
    world.prompts->answer("Discard Changes");
    action(button, "moveFilesAction")->trigger();
    QCOMPARE(model.organiseSkill(), std::optional<Skill>(deploy));
    action(button, "sourceUpdatesAction")->trigger();
    QCOMPARE(model.updateEditor(), std::optional<Skill>(deploy));
    QCOMPARE(world.prompts->alerts.size(), 3u);

    // No host client: the window learns that the app must be reinstalled.
    action(button, "copyToUserAction")->trigger();
    QVERIFY(model.hostNeedsReinstall());
    QVERIFY(desktop->calls.size() == 3);
  }

  void screenshots() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    model.accountSync().setIdentity(ruroz::NativeAccountIdentity{"a-1", "Ada", "active"});
    struct Shot {
      const char* name;
      fs::path file;
      std::vector<Skill> copies;
    };
    const Shot shots[] = {
        {"user", notes, {listed(model, paths.deploy)}},
        {"plugin", paths.pluginDeploy, {listed(model, paths.deploy), listed(model, paths.projectDeploy)}},
    };
    for (const auto& s : shots) {
      QWidget page;
      page.resize(640, 10);
      auto* layout = new QVBoxLayout(&page);
      layout->setContentsMargins(24, 24, 24, 24);
      layout->addWidget(new SkillHeader(model, listed(model, s.file), s.copies, {}));
      page.resize(640, page.sizeHint().height());
      page.show();
      QVERIFY(QTest::qWaitForWindowExposed(&page));
      const QImage image = shot(page, "SkillHeader", s.name);
      QVERIFY(!image.isNull());
      // Every pill has the room its whole title needs.
      for (const auto* pill : page.findChild<QWidget*>("pillRow")->findChildren<StatusPill*>())
        QCOMPARE(pill->shownTitle(), pill->title());
      auto* actions = page.findChild<SkillActionsMenu*>();
      emit actions->menu()->aboutToShow();
      shot(*actions->menu(), "SkillHeader", QString(s.name) + "-menu");
    }
  }
};

RUROZ_TEST(SkillHeaderTest)
#include "skill_header_test.moc"
