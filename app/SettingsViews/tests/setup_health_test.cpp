// The Library Setup page against the real host: the findings of a library
// ticked after the check, reviewed and repaired as one change with the
// library listed again and no agent turned on, ticks that discard the review
// and are sent in list order, a repair refused because the folders changed
// after the review, a failed check that keeps the findings, and the page
// without a host. A scripted host gives what a real host cannot on demand:
// answers in the wrong order, the notes of optional and undecidable findings,
// and findings whose repair would change a skill's agents, never ticked.
// Folders whose SKILL.md is a pipe, a socket, a device, a folder or a link to
// nothing are listed on the page from the listing's warnings.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "model_world.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "Sheets/scan_warnings.h"
#include "scripted_host.h"
#include "setup_health_view.h"
#include "widget_parts.h"

using model_world::patience;
using model_world::World;
using ruroz::HostSetupHealthView;
using ruroz::JSONValue;
using ruroz::SetupHealthView;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStale = "Your folders changed after the check, so nothing was repaired. Check again, then repair.";
constexpr auto kGeneral = "Zevaved couldn\u2019t finish that, so nothing was changed. Try again.";

HostSetupHealthView* page(QWidget& view) { return view.findChild<HostSetupHealthView*>("hostSetupHealth"); }

QPushButton* findButton(QWidget& view, const char* name) { return view.findChild<QPushButton*>(name); }

// The finding rows, in the order the page lists them.
QList<QWidget*> findingRows(QWidget& view) {
  QList<QWidget*> rows;
  for (QWidget* row : view.findChildren<QWidget*>("finding"))
    if (row->isVisibleTo(&view)) rows << row;
  return rows;
}

QCheckBox* box(QWidget& view, int index) { return findingRows(view).at(index)->findChild<QCheckBox*>("findingBox"); }

// The texts of the visible labels named `name` below `parent`, in order.
QStringList texts(QWidget& parent, const char* name) {
  QStringList out;
  for (QLabel* label : parent.findChildren<QLabel*>(name))
    if (label->isVisibleTo(&parent)) out << label->text();
  return out;
}

QString shownText(QWidget& view, const char* name) {
  QLabel* label = view.findChild<QLabel*>(name);
  return label && label->isVisibleTo(&view) ? label->text() : QString();
}

bool idle(HostSetupHealthView& p) { return !p.checking() && !p.applying(); }

using ruroz_test::toldBy;

// The page as the settings window holds it, shown and its first check done.
bool shownChecked(SetupHealthView& view) {
  view.resize(780, 640);
  view.show();
  if (!QTest::qWaitForWindowExposed(&view)) return false;
  HostSetupHealthView* p = page(view);
  return p && QTest::qWaitFor([p] { return p->health() && idle(*p); }, patience);
}

QStringList qstrings(const std::vector<std::string>& strings) {
  QStringList out;
  for (const auto& s : strings) out << QString::fromStdString(s);
  return out;
}

}  // namespace

class SetupHealthTest : public QObject {
  Q_OBJECT

  World world;

  // A library whose one skill is Codex's only, and without Claude's skills
  // folder: a single repairable finding that is not optional.
  void noClaudeFolder() {
    World::writeSkill(world.userSkills(), "notes", "Notes", "Takes notes.");
  }

  ruroz::LibraryModel& listedModel() {
    auto& model = world.makeModel();
    world.refreshed();
    return model;
  }

  std::set<std::string> agentsOf(const std::string& name) {
    for (const auto& skill : world.model->skills())
      if (skill.name == name) return skill.agents;
    return {};
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  void repairsTheReviewedFindingsAndChecksAgain() {
    noClaudeFolder();
    QVERIFY(world.startHost());
    auto& model = listedModel();
    QCOMPARE(agentsOf("Notes"), std::set<std::string>{"Codex"});
    SetupHealthView view(model, nullptr, true);
    QVERIFY(shownChecked(view));
    HostSetupHealthView& p = *page(view);

    QCOMPARE(view.findChildren<QWidget*>("location").size(), qsizetype(p.health()->locations.size()));
    QCOMPARE(findingRows(view).size(), 1);
    QVERIFY(box(view, 0)->isChecked() && box(view, 0)->isEnabled());
    QCOMPARE(box(view, 0)->accessibleName(), "Repair " + texts(*findingRows(view)[0], "findingMessage").value(0));
    QVERIFY(box(view, 0)->text().isEmpty());
    QVERIFY(!view.findChild<QWidget*>("healthy")->isVisibleTo(&view));
    QVERIFY(findButton(view, "reviewRepair")->isVisibleTo(&view) && findButton(view, "reviewRepair")->isEnabled());
    QVERIFY(!findButton(view, "repair")->isVisibleTo(&view));
    QVERIFY(!findButton(view, "showWelcome"));
    shot(view, "SetupHealthTest", "findings-ticked");

    findButton(view, "reviewRepair")->click();
    QVERIFY(QTest::qWaitFor([&] { return p.repair() && idle(p); }, patience));
    QVERIFY(!findButton(view, "reviewRepair")->isVisibleTo(&view));
    QVERIFY(findButton(view, "repair")->isVisibleTo(&view) && findButton(view, "repair")->isEnabled());
    QVERIFY(!p.repair()->actions.empty());
    auto* reviewed = view.findChild<QWidget*>("reviewedRepair");
    QVERIFY(reviewed->isVisibleTo(&view));
    QCOMPARE(texts(*reviewed, "repairAction"), qstrings(p.repair()->actions));
    shot(view, "SetupHealthTest", "reviewed");

    const long listings = world.count("library.list");
    const long checks = world.count("library.setupHealth");
    findButton(view, "repair")->click();
    QVERIFY(QTest::qWaitFor([&] { return world.count("library.setupHealth") > checks && idle(p); }, patience));
    QCOMPARE(shownText(view, "setupResult"), QString("Repaired 1 finding."));
    QVERIFY(p.health()->findings.empty());
    QVERIFY(view.findChild<QWidget*>("healthy")->isVisibleTo(&view));
    QVERIFY(findingRows(view).isEmpty());
    QVERIFY(!view.findChild<QWidget*>("reviewedRepair")->isVisibleTo(&view));
    QVERIFY(findButton(view, "reviewRepair")->isVisibleTo(&view) && !findButton(view, "reviewRepair")->isEnabled());
    QVERIFY(shownText(view, "setupError").isEmpty());
    // The library was listed again; the skill is still Codex's only: making
    // Claude's folder turned no agent on.
    QVERIFY(world.count("library.list") > listings);
    QVERIFY(world.settle());
    QVERIFY(fs::is_directory(world.sandbox.library / ".claude/skills"));
    QCOMPARE(agentsOf("Notes"), std::set<std::string>{"Codex"});
    shot(view, "SetupHealthTest", "repaired-healthy");

    // The result stays through later checks.
    findButton(view, "checkAgain")->click();
    QVERIFY(QTest::qWaitFor([&] { return idle(p); }, patience));
    QCOMPARE(shownText(view, "setupResult"), QString("Repaired 1 finding."));
  }

  // Each button's work ends in one short line of what it did, told once
  // when the host answers, with the findings and the review shown as they
  // are (read where they stand, not told); the focus stays on the button,
  // or goes to the one that takes its place; a refusal is told on the red
  // line and heard on the button. The repair's result stays through the
  // checks after it.
  void eachButtonTellsWhatItDidAlone() {
    noClaudeFolder();
    QVERIFY(world.startHost());
    SetupHealthView view(listedModel(), nullptr, true);
    QVERIFY(shownChecked(view));
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    HostSetupHealthView& p = *page(view);
    struct Step {
      const char* press;
      const char* line;
      QString told;
      const char* focus;
      std::function<void()> before = {};
    };
    const Step steps[] = {
        {"checkAgain", "checkResult", "Check complete. 1 finding.", "checkAgain"},
        {"reviewRepair", "checkResult", "Review ready. Check the reviewed repair, then choose Repair.", "repair"},
        {"repair", "setupResult", "Repaired 1 finding.", "reviewRepair"},
        {"checkAgain", "checkResult", "Check complete. Your library connections are healthy.", "checkAgain"},
        {"checkAgain", "setupError", kGeneral, "checkAgain", [&] { world.stopHost(); }},
    };
    for (const Step& step : steps) {
      if (step.before) step.before();
      QPushButton* pressed = findButton(view, step.press);
      QVERIFY2(QTest::qWaitFor([&] { return pressed->isVisible() && pressed->isEnabled(); }, patience), step.press);
      pressed->setFocus(Qt::TabFocusReason);
      QTest::keyClick(pressed, Qt::Key_Space);
      const QString expected = QStringLiteral("told: ") + step.told;
      const bool told = QTest::qWaitFor([&] { return idle(p) && toldBy(view, step.line) == expected; }, patience);
      QVERIFY2(told, qPrintable(QString(step.press) + ": " + toldBy(view, step.line)));
      QVERIFY2(!toldBy(view, "findings").startsWith("told: "), step.press);
      QVERIFY2(!toldBy(view, "reviewedRepair").startsWith("told: "), step.press);
      QVERIFY2(view.focusWidget() && view.focusWidget()->objectName() == step.focus,
               qPrintable(QString(step.press) + ": the focus is on " +
                          (view.focusWidget() ? view.focusWidget()->objectName() : QString("nothing"))));
      if (QString(step.line) == "setupError") QCOMPARE(pressed->accessibleDescription(), step.told);
    }
    // The repair's result stays through the checks that came after it.
    QCOMPARE(shownText(view, "setupResult"), QString("Repaired 1 finding."));
    shot(view, "SetupHealthTest", "check-refused-told");
  }

  // Tab goes down the page as it is drawn: the findings' boxes, then the
  // buttons below them, after a check and after a review alike.
  void tabFollowsTheDrawing() {
    noClaudeFolder();
    QVERIFY(world.startHost());
    SetupHealthView view(listedModel(), nullptr, true);
    QVERIFY(shownChecked(view));
    HostSetupHealthView& p = *page(view);
    const auto order = [&] {
      QStringList names;
      for (QWidget* next = view.nextInFocusChain(); next && next != &view; next = next->nextInFocusChain())
        if (view.isAncestorOf(next) && next->isVisibleTo(&view) && next->isEnabled() &&
            (next->focusPolicy() & Qt::TabFocus) && !next->objectName().isEmpty())
          names << next->objectName();
      return names;
    };
    const QStringList checked = order();
    QVERIFY2(checked.indexOf("findingBox") >= 0 && checked.indexOf("findingBox") < checked.indexOf("checkAgain") &&
                 checked.indexOf("checkAgain") < checked.indexOf("reviewRepair"),
             qPrintable(checked.join(", ")));
    findButton(view, "reviewRepair")->click();
    QVERIFY(QTest::qWaitFor([&] { return p.repair() && idle(p); }, patience));
    const QStringList reviewed = order();
    QVERIFY2(reviewed.indexOf("findingBox") >= 0 && reviewed.indexOf("findingBox") < reviewed.indexOf("repair"),
             qPrintable(reviewed.join(", ")));
  }

  // A fresh library has two findings, listed in another order than their
  // ids sort in.
  void ticksDiscardTheReviewAndAreSentInListOrder() {
    QVERIFY(world.startHost());
    SetupHealthView view(world.makeModel(), nullptr, true);
    QVERIFY(shownChecked(view));
    HostSetupHealthView& p = *page(view);
    QCOMPARE(findingRows(view).size(), 2);
    std::vector<std::string> listed;
    for (const auto& finding : p.health()->findings) listed.push_back(finding.id);
    QVERIFY(!std::ranges::is_sorted(listed));
    // A check that finds the same keeps the rows, and the focus in them.
    QPointer<QCheckBox> first = box(view, 0);
    findButton(view, "checkAgain")->click();
    QVERIFY(QTest::qWaitFor([&] { return idle(p); }, patience));
    QVERIFY(first && first == box(view, 0));

    findButton(view, "reviewRepair")->click();
    QVERIFY(QTest::qWaitFor([&] { return p.repair() && idle(p); }, patience));
    box(view, 0)->click();
    QVERIFY(!p.repair());
    QVERIFY(!view.findChild<QWidget*>("reviewedRepair")->isVisibleTo(&view));
    QVERIFY(findButton(view, "reviewRepair")->isVisibleTo(&view) && findButton(view, "reviewRepair")->isEnabled());
    QVERIFY(!findButton(view, "repair")->isVisibleTo(&view));
    box(view, 1)->click();
    QVERIFY(!findButton(view, "reviewRepair")->isEnabled());

    // Ticked last first; sent as listed.
    box(view, 1)->click();
    box(view, 0)->click();
    world.relay->clear();
    findButton(view, "reviewRepair")->click();
    QVERIFY(QTest::qWaitFor([&] { return p.repair() && idle(p); }, patience));
    const auto requests = world.relay->requests();
    const auto review =
        std::ranges::find(requests, std::string("review.setupRepair"), &decltype(requests)::value_type::first);
    QVERIFY(review != requests.end());
    std::vector<std::string> sent;
    for (const auto& id : *review->second["findings"].asArray()) sent.push_back(id.string().value_or(""));
    QCOMPARE(sent, listed);
  }

  // Folders whose SKILL.md is no file the listing reads are no skills and
  // no findings: the page lists them from the listing's warnings, each with
  // why, below the connections, and follows a listing that no longer finds
  // them. Tab reaches the list after the findings, before the buttons.
  void foldersWhoseSkillMdIsSpecialAreListed() {
    noClaudeFolder();
    const fs::path skills = world.userSkills();
    struct Case {
      const char* folder;
      std::function<bool(const fs::path& skillMd)> make;
      const char* why;
    };
    const Case cases[] = {
        {"a-pipe", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0600) == 0; },
         "SKILL.md is a special file (a pipe, socket or device) and is not read"},
        {"a-socket",
         [](const fs::path& at) {
           const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
           sockaddr_un address{};
           address.sun_family = AF_UNIX;
           if (fd < 0 || at.string().size() >= sizeof(address.sun_path)) return false;
           std::strcpy(address.sun_path, at.c_str());
           const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
           ::close(fd);
           return bound;
         },
         "SKILL.md is a special file (a pipe, socket or device) and is not read"},
        {"a-device", [](const fs::path& at) { return ::symlink("/dev/null", at.c_str()) == 0; },
         "SKILL.md is a link to a special file (a pipe, socket or device) and is not read"},
        {"a-folder", [](const fs::path& at) { return fs::create_directory(at); }, "SKILL.md is a folder, not a file"},
        {"a-link-to-nothing", [](const fs::path& at) { return ::symlink("nowhere.md", at.c_str()) == 0; },
         "SKILL.md is a link to nothing"},
    };
    QStringList expected;
    for (const auto& c : cases) {
      fs::create_directories(skills / c.folder);
      const bool made = c.make(skills / c.folder / "SKILL.md");
      if (!made && std::string_view(c.folder) == "a-socket") continue;  // a path too long for a socket
      QVERIFY2(made, c.folder);
      expected << QString("/%1: %2").arg(c.folder, c.why);
    }
    QVERIFY(world.startHost());
    auto& model = listedModel();
    SetupHealthView view(model, nullptr, true);
    QVERIFY(shownChecked(view));
    auto* block = view.findChild<ruroz::ScanWarningsBlock*>("scanWarningsBlock");
    QVERIFY(block && block->isVisibleTo(&view));
    QCOMPARE(shownText(*block, "scanWarningsTitle"), QString("Scan warnings"));
    QListView* list = block->list();
    QCOMPARE(list->accessibleName(), QString("Scan warnings"));
    QCOMPARE(list->model()->rowCount(), int(expected.size()));
    QStringList rows;
    for (int r = 0; r < list->model()->rowCount(); ++r) rows << list->model()->index(r, 0).data().toString();
    for (const QString& suffix : expected)
      QVERIFY2(std::ranges::count_if(rows, [&](const QString& row) { return row.endsWith(suffix); }) == 1,
               qPrintable(suffix + " in " + rows.join(" | ")));
    // Every row in view, without scrolling the list itself.
    QVERIFY(list->visualRect(list->model()->index(list->model()->rowCount() - 1, 0)).bottom() <=
            list->viewport()->height());
    // None of them is a skill, and the connections' own finding stays.
    QCOMPARE(model.skills().size(), std::size_t(1));
    QCOMPARE(findingRows(view).size(), 1);
    shot(view, "SetupHealthTest", "special-skill-md");

    QStringList order;
    for (QWidget* next = view.nextInFocusChain(); next && next != &view; next = next->nextInFocusChain())
      if (view.isAncestorOf(next) && next->isVisibleTo(&view) && (next->focusPolicy() & Qt::TabFocus) &&
          !next->objectName().isEmpty())
        order << next->objectName();
    QVERIFY2(order.indexOf("findingBox") < order.indexOf("scanWarningList") &&
                 order.indexOf("scanWarningList") < order.indexOf("checkAgain"),
             qPrintable(order.join(", ")));

    // Put right outside, they go with the next listing.
    for (const auto& c : cases) fs::remove_all(skills / c.folder);
    model.refresh(std::nullopt, false);
    QVERIFY(QTest::qWaitFor([&] { return model.warnings().empty(); }, patience));
    QVERIFY(!block->isVisibleTo(&view));
  }

  void repairAfterTheFoldersChangedIsRefusedAndChecksAgain() {
    noClaudeFolder();
    QVERIFY(world.startHost());
    SetupHealthView view(world.makeModel(), nullptr, true);
    QVERIFY(shownChecked(view));
    HostSetupHealthView& p = *page(view);
    findButton(view, "reviewRepair")->click();
    QVERIFY(QTest::qWaitFor([&] { return p.repair() && idle(p); }, patience));

    World::writeSkill(world.sandbox.library / ".codex/skills", "plan", "Plan", "Plans.");
    const long checks = world.count("library.setupHealth");
    findButton(view, "repair")->click();
    QVERIFY(QTest::qWaitFor([&] { return world.count("library.setupHealth") > checks && idle(p); }, patience));
    QCOMPARE(shownText(view, "setupError"), QString(kStale));
    QVERIFY(shownText(view, "setupResult").isEmpty());
    // The new check shows the folders as they are now.
    QCOMPARE(findingRows(view).size(), 2);
    QVERIFY(!p.repair() && findButton(view, "reviewRepair")->isVisibleTo(&view));
    shot(view, "SetupHealthTest", "stale-error");
  }

  void failedCheckKeepsTheFindings() {
    QVERIFY(world.startHost());
    SetupHealthView view(world.makeModel(), nullptr, true);
    QVERIFY(shownChecked(view));
    HostSetupHealthView& p = *page(view);
    const auto before = *p.health();
    box(view, 0)->click();
    const auto chosen = p.chosen();

    world.stopHost();
    findButton(view, "checkAgain")->click();
    QVERIFY(QTest::qWaitFor([&] { return idle(p); }, patience));
    QCOMPARE(shownText(view, "setupError"), QString(kGeneral));
    QVERIFY(*p.health() == before);
    QVERIFY(p.chosen() == chosen);
    QCOMPARE(findingRows(view).size(), qsizetype(before.findings.size()));
    QVERIFY(!box(view, 0)->isChecked());
    shot(view, "SetupHealthTest", "check-failed");
  }

  void withoutAHostOnlyTheText() {
    SetupHealthView view(
        world.makeModel(World::Host::none), [] {}, true);
    view.resize(780, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!page(view));
    QVERIFY(view.findChildren<QPushButton*>().isEmpty());
    QCOMPARE(shownText(view, "hostUnavailable"), QString::fromUtf8(ruroz::HostUnavailable::text.data()));
    shot(view, "SetupHealthTest", "no-host");
  }

  void repairedTextCountsFindings() {
    QCOMPARE(HostSetupHealthView::repairedText(0), QString("Repaired 0 findings."));
    QCOMPARE(HostSetupHealthView::repairedText(1), QString("Repaired 1 finding."));
    QCOMPARE(HostSetupHealthView::repairedText(2), QString("Repaired 2 findings."));
  }
};

RUROZ_TEST(SetupHealthTest)

namespace {

struct Action {
  std::string kind;
  std::string description;
};

struct Finding {
  std::string id;
  bool repairable = true;
  bool optional = false;
  std::vector<Action> actions = {};
};

JSONValue healthReply(const std::vector<Finding>& findings) {
  JSONValue::Array list;
  for (const auto& f : findings) {
    JSONValue::Array actions;
    for (const auto& a : f.actions)
      actions.push_back(JSONValue::object({{"action", a.kind}, {"description", a.description}}));
    list.push_back(JSONValue::object({{"id", f.id},
                                      {"kind", "missingLink"},
                                      {"message", "Finding " + f.id + "."},
                                      {"path", "/library/" + f.id},
                                      {"repairable", f.repairable},
                                      {"optional", f.optional},
                                      {"actions", JSONValue(std::move(actions))}}));
  }
  JSONValue::Array locations{JSONValue::object(
      {{"name", "Shared library"}, {"path", "/library/.agents/skills"}, {"detail", "Folder"}, {"healthy", true}})};
  return JSONValue::object({{"locations", JSONValue(std::move(locations))},
                            {"findings", JSONValue(std::move(list))},
                            {"healthy", findings.empty()}});
}

JSONValue reviewReply(const std::string& action) {
  JSONValue::Array actions{JSONValue::object({{"description", action}})};
  return JSONValue::object({{"kind", "setupRepair"},
                            {"reviewToken", "token"},
                            {"expiresAt", std::int64_t{4102444800}},
                            {"actions", JSONValue(std::move(actions))}});
}

JSONValue result(JSONValue value) { return JSONValue::object({{"result", std::move(value)}}); }

// Holds a host thread until the test lets it go (or a minute passes).
void waitFor(const std::atomic<bool>& released) {
  for (int i = 0; i < 6000 && !released; ++i) std::this_thread::sleep_for(10ms);
}

}  // namespace

class SetupHealthOrderingTest : public QObject {
  Q_OBJECT

  World world;
  std::unique_ptr<scripted_host::ScriptedHost> scripted;  // outlives the model's client
  std::atomic<bool> released{false};
  std::atomic<int> asked{0};
  std::atomic<bool> answered{false};

  ruroz::LibraryModel& scriptedModel(scripted_host::ScriptedHost::Answer answer) {
    scripted = std::make_unique<scripted_host::ScriptedHost>(std::move(answer));
    return world.makeModel(scripted->newClient());
  }

 private slots:
  void init() {
    world.setUp();
    released = false;
    asked = 0;
    answered = false;
  }
  void cleanup() {
    released = true;
    world.tearDown();
    scripted.reset();
  }

  // The check started on the first showing answers after the one started on
  // the second: the newer one's findings stay.
  void olderCheckAnsweredLastIsDropped() {
    auto& model = scriptedModel([this](const std::string& method, const JSONValue&) {
      if (method != "library.setupHealth") return JSONValue();
      if (++asked == 1) {
        waitFor(released);
        answered = true;
        return result(healthReply({{"old"}}));
      }
      return result(healthReply({{"new"}}));
    });
    SetupHealthView view(model, nullptr, true);
    view.resize(780, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    HostSetupHealthView& p = *page(view);
    QVERIFY(QTest::qWaitFor([&] { return asked == 1; }, patience));
    view.hide();
    view.show();
    QVERIFY(QTest::qWaitFor([&] { return p.health() && idle(p); }, patience));
    QCOMPARE(p.health()->findings.at(0).id, std::string("new"));

    released = true;
    QVERIFY(QTest::qWaitFor([&] { return answered.load(); }, patience));
    QTest::qWait(300);
    QCOMPARE(p.health()->findings.at(0).id, std::string("new"));
    QCOMPARE(texts(*findingRows(view).at(0), "findingMessage"), QStringList{"Finding new."});
    QVERIFY(p.chosen() == std::set<std::string>{"new"});
    QVERIFY(idle(p));
  }

  // A review asked for two findings and answered after one was unticked is
  // dropped, and the page stops checking.
  void reviewAnsweredAfterATickChangedIsDropped() {
    auto& model = scriptedModel([this](const std::string& method, const JSONValue&) {
      if (method == "library.setupHealth") return result(healthReply({{"first"}, {"second"}}));
      if (method != "review.setupRepair") return JSONValue();
      waitFor(released);
      answered = true;
      return result(reviewReply("Link both"));
    });
    SetupHealthView view(model, nullptr, true);
    QVERIFY(shownChecked(view));
    HostSetupHealthView& p = *page(view);
    findButton(view, "reviewRepair")->click();
    QVERIFY(p.checking());
    QVERIFY(box(view, 1)->isEnabled());
    box(view, 1)->click();

    released = true;
    QVERIFY(QTest::qWaitFor([&] { return answered && idle(p); }, patience));
    QVERIFY(!p.repair());
    QVERIFY(!view.findChild<QWidget*>("reviewedRepair")->isVisibleTo(&view));
    QVERIFY(findButton(view, "reviewRepair")->isVisibleTo(&view) && findButton(view, "reviewRepair")->isEnabled());
    QVERIFY(!findButton(view, "repair")->isVisibleTo(&view));
    QVERIFY(p.chosen() == std::set<std::string>{"first"});
  }

  // A repair the host answers after the page is gone (the settings window
  // closed meanwhile) still has the library listed again.
  void repairOutlivesThePage() {
    auto& model = scriptedModel([this](const std::string& method, const JSONValue&) {
      if (method == "library.setupHealth") return result(healthReply({{"first"}}));
      if (method == "review.setupRepair") return result(reviewReply("Link first"));
      if (method != "operation.apply") return JSONValue();
      ++asked;
      waitFor(released);
      return result(JSONValue::object({{"repaired", JSONValue::array({"first"})}}));
    });
    const auto listings = [this] { return std::ranges::count(scripted->methods(), std::string("library.list")); };
    auto view = std::make_unique<SetupHealthView>(model, nullptr, true);
    QVERIFY(shownChecked(*view));
    HostSetupHealthView& p = *page(*view);
    findButton(*view, "reviewRepair")->click();
    QVERIFY(QTest::qWaitFor([&] { return p.repair() && idle(p); }, patience));
    findButton(*view, "repair")->click();
    QVERIFY(QTest::qWaitFor([&] { return asked == 1; }, patience));

    const auto before = listings();
    view.reset();
    released = true;
    QVERIFY(QTest::qWaitFor([&] { return listings() > before; }, patience));
  }

  // What each kind of finding shows, and whether it is ticked and tickable:
  // only the due repairs that leave every skill's agents as they are come
  // ticked.
  void notesFollowTheFinding() {
    auto& model = scriptedModel([](const std::string& method, const JSONValue&) {
      if (method != "library.setupHealth") return JSONValue();
      return result(healthReply({{"plain", true, false, {{"directory", "Create folder: /a"}}},
                                 {"linking", true, false, {{"link", "Link a → b"}}},
                                 {"choosing", true, false, {{"directory", "Create folder: /c"}, {"availability", "Keep c available to Codex"}}},
                                 {"optional", true, true, {{"move", "Move c"}, {"link", "Link c → d"}}},
                                 {"undecided", false, false},
                                 {"both", false, true}}));
    });
    int welcomes = 0;
    SetupHealthView view(
        model, [&] { ++welcomes; }, true);
    QVERIFY(shownChecked(view));
    const QString optional = HostSetupHealthView::kOptional;
    const QString decision = HostSetupHealthView::kNeedsDecision;
    struct Case {
      QStringList notes;
      QStringList actions;
      bool ticked;
      bool enabled;
    };
    const Case cases[] = {
        {{}, {"Create folder: /a"}, true, true},
        {{}, {"Link a → b"}, false, true},
        {{}, {"Create folder: /c", "Keep c available to Codex"}, false, true},
        {{optional}, {"Move c", "Link c → d"}, false, true},
        {{decision}, {}, false, false},
        {{optional, decision}, {}, false, false},
    };
    const auto rows = findingRows(view);
    QCOMPARE(rows.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < rows.size(); ++i) {
      const Case& c = cases[i];
      QStringList notes;
      for (QLabel* label : rows[i]->findChildren<QLabel*>())
        if (label->objectName() == "optionalNote" || label->objectName() == "decisionNote") notes << label->text();
      QCOMPARE(notes, c.notes);
      QCOMPARE(texts(*rows[i], "findingAction"), c.actions);
      QCOMPARE(box(view, i)->isChecked(), c.ticked);
      QCOMPARE(box(view, i)->isEnabled(), c.enabled);
    }
    // An optional finding, or one that links a skill, can be ticked by hand.
    box(view, 1)->click();
    box(view, 3)->click();
    QVERIFY(page(view)->chosen() == (std::set<std::string>{"plain", "linking", "optional"}));
    shot(view, "SetupHealthOrderingTest", "notes");

    QVERIFY(findButton(view, "showWelcome")->isEnabled());
    findButton(view, "showWelcome")->click();
    QCOMPARE(welcomes, 1);
  }
};

RUROZ_TEST(SetupHealthOrderingTest)
#include "setup_health_test.moc"
