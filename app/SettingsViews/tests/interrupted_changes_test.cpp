// Library Setup after the real host was killed in the middle of a repair of
// many findings: the repair says that it may have finished, the page shows
// the interrupted change with the paths it touched, and undoing it (asked
// first, counting the paths as listed) puts the folders back as they were,
// reads the library again, the result told once as it shows, the focus kept
// on the button pressed; a recovery that stops at a path changed since says
// so the same way, keeps what is there once asked, then finishes.
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <iterator>
#include <map>

#include "model_world.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "interrupted_changes_section.h"
#include "setup_health_view.h"

using model_world::patience;
using model_world::World;
using ruroz::HostSetupHealthView;
using ruroz::InterruptedChangesSection;
using ruroz::LibraryRecovery;
using ruroz::SetupHealthView;
namespace fs = std::filesystem;

namespace {

constexpr auto kMayHaveFinished =
    "The connection to Zevaved\u2019s helper was interrupted. The change may have finished; Zevaved is checking its "
    "current state rather than repeating it.";

// The folders the agents see: every entry by its kind, a link by its target.
std::map<std::string, std::string> agentTree(const fs::path& library) {
  std::map<std::string, std::string> out;
  for (const char* top : {".agents", ".claude"}) {
    const fs::path root = library / top;
    if (!fs::exists(fs::symlink_status(root))) continue;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string at = fs::relative(it->path(), library).string();
      if (it->is_symlink()) {
        out[at] = "link " + fs::read_symlink(it->path()).string();
        it.disable_recursion_pending();
      } else {
        out[at] = it->is_directory() ? "folder" : "file";
      }
    }
  }
  return out;
}

HostSetupHealthView* thePage(QWidget& view) { return view.findChild<HostSetupHealthView*>("hostSetupHealth"); }
QPushButton* button(QWidget& view, const char* name) { return view.findChild<QPushButton*>(name); }
bool settled(HostSetupHealthView& p) { return !p.checking() && !p.applying(); }

QString lineText(QWidget& view, const char* name) {
  auto* label = view.findChild<QLabel*>(name);
  return label && label->isVisibleTo(&view) ? label->text() : QString();
}

QStringList listed(QWidget& view) {
  QStringList rows;
  auto* list = view.findChild<QListView*>("interruptedList");
  for (int i = 0; list && i < list->model()->rowCount(); ++i) rows << list->model()->index(i, 0).data().toString();
  return rows;
}

// Whether a screen reader was told `line`'s text, as a notification of it.
bool toldAsResult(QWidget& view, const char* name) {
  auto* line = view.findChild<QLabel*>(name);
  QAccessibleInterface* read = line ? QAccessible::queryAccessibleInterface(line) : nullptr;
  return read && line->isVisibleTo(&view) && read->role() == QAccessible::Notification &&
         read->text(QAccessible::Name) == line->text();
}

// Presses the button from the keyboard, as a person does, so that the focus
// is where the person acted.
void pressKey(QPushButton* b) {
  b->setFocus(Qt::TabFocusReason);
  QTest::keyClick(b, Qt::Key_Space);
}

}  // namespace

class InterruptedChangesTest : public QObject {
  Q_OBJECT

  World world;

  // Shared skills whose links in Claude's folder lead nowhere: a finding
  // each, whose repair takes the old link out and puts a new one in.
  void brokenLinks(int count) {
    const fs::path claude = world.sandbox.library / ".claude/skills";
    fs::create_directories(claude);
    for (int i = 0; i < count; ++i) {
      const std::string name = "skill-" + std::to_string(i);
      World::writeSkill(world.userSkills(), name, name, "d");
      fs::create_symlink((world.userSkills() / (name + "-old")).string(), claude / name);
    }
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  void aRepairKilledHalfWayIsShownAndUndone() {
    brokenLinks(4);
    const auto before = agentTree(world.sandbox.library);
    world.sandbox.extraVariables["ZEVAVED_TEST_CRASH_AT"] = "acted:3";
    QVERIFY(world.startHost());
    world.sandbox.extraVariables.erase("ZEVAVED_TEST_CRASH_AT");
    auto& model = world.makeModel();
    QVERIFY(world.refreshed());
    SetupHealthView view(model, nullptr, true);
    view.resize(780, 720);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    HostSetupHealthView& p = *thePage(view);
    QVERIFY(QTest::qWaitFor([&] { return p.health() && settled(p); }, patience));
    // Nothing is interrupted yet: the section is not there.
    QVERIFY(!view.findChild<QWidget*>("interruptedChanges")->isVisibleTo(&view));
    for (auto* box : view.findChildren<QCheckBox*>("findingBox"))
      if (!box->isChecked()) box->click();
    button(view, "reviewRepair")->click();
    QVERIFY(QTest::qWaitFor([&] { return p.repair() && settled(p); }, patience));
    const long listings = world.count("library.list");
    button(view, "repair")->click();
    QVERIFY(QTest::qWaitFor([&] { return !p.applying() && p.error(); }, patience));
    QCOMPARE(*p.error(), std::string(kMayHaveFinished));
    QVERIFY(agentTree(world.sandbox.library) != before);
    shot(view, "InterruptedChangesTest", "repair-interrupted");

    // The helper comes back; the page's next check finds the change.
    QVERIFY(world.startHost());
    QVERIFY(QTest::qWaitFor([&] { return settled(p) && button(view, "checkAgain")->isEnabled(); }, patience));
    button(view, "checkAgain")->click();
    auto* section = view.findChild<InterruptedChangesSection*>("interruptedChanges");
    QVERIFY(QTest::qWaitFor([&] { return section->isVisibleTo(&view) && !section->recovery().checking(); },
                            patience));
    const auto pending = *section->recovery().pending();
    QCOMPARE(pending.changes.size(), std::size_t{1});
    QStringList expected{QString::fromStdString(pending.changes[0].title)};
    for (const auto& path : pending.changes[0].paths)
      if (!expected.contains("  " + QString::fromStdString(path))) expected << "  " + QString::fromStdString(path);
    QCOMPARE(listed(view), expected);
    QVERIFY(expected.size() > 2 && expected.join("\n").contains(".claude/skills/skill-0"));
    QVERIFY(button(view, "undoInterrupted")->isEnabled());
    QVERIFY(!button(view, "keepCurrent")->isVisibleTo(&view));
    shot(view, "InterruptedChangesTest", "interrupted-listed");

    // Cancelled, nothing happens; confirmed, the change is undone.
    world.prompts->answer("Cancel");
    pressKey(button(view, "undoInterrupted"));
    QCOMPARE(world.prompts->alerts.size(), std::size_t{1});
    QCOMPARE(world.prompts->alerts.back().message, std::string(InterruptedChangesSection::kUndoQuestion));
    QCOMPARE(world.prompts->alerts.back().buttons,
             (std::vector<std::string>{InterruptedChangesSection::kUndoConfirm, InterruptedChangesSection::kCancel}));
    QVERIFY(!section->recovery().working() && !section->recovery().result());
    // The question counts the paths as the list shows them.
    const auto paths = std::to_string(expected.size() - 1);
    QVERIFY2(world.prompts->alerts.back().informative.find("(" + paths + " paths, listed on the page)") !=
                 std::string::npos,
             world.prompts->alerts.back().informative.c_str());
    world.prompts->answer(InterruptedChangesSection::kUndoConfirm);
    pressKey(button(view, "undoInterrupted"));
    QVERIFY(QTest::qWaitFor([&] { return section->recovery().result() && !section->recovery().checking(); },
                            patience));
    QVERIFY(lineText(view, "recoveryResult").startsWith(QString::fromUtf8(LibraryRecovery::kFinished)));
    QVERIFY(lineText(view, "recoveryError").isEmpty());
    QVERIFY(agentTree(world.sandbox.library) == before);
    QVERIFY(section->recovery().pending()->empty());
    QVERIFY(!view.findChild<QListView*>("interruptedList")->isVisibleTo(&view));
    // The library was read again, and the page checked it again.
    QVERIFY(QTest::qWaitFor([&] { return world.count("library.list") > listings && settled(p); }, patience));
    // Undo greys for good; the focus goes to its result, a stop heard with
    // it, which names the change as the list did.
    QVERIFY(!button(view, "undoInterrupted")->isEnabled());
    auto* result = view.findChild<QLabel*>("recoveryResult");
    QCOMPARE(view.focusWidget(), result);
    QVERIFY(result->focusPolicy() & Qt::TabFocus);
    QCOMPARE(QAccessible::queryAccessibleInterface(result)->text(QAccessible::Name), result->text());
    QVERIFY2(result->text().contains(QString::fromStdString(pending.changes[0].title) + " undone") &&
                 !result->text().contains(QString::fromStdString(pending.changes[0].journalID)),
             qPrintable(result->text()));
    shot(view, "InterruptedChangesTest", "interrupted-undone");
  }

  // A skill folder the repair moved into the shared library, and a folder
  // the user made at its old place since: recovery stops there; kept aside
  // (asked first), the undo finishes.
  void aStoppedRecoveryKeepsWhatIsThereOnceAsked() {
    fs::create_directories(world.userSkills());
    const fs::path copy = world.sandbox.library / ".claude/skills/mine";
    World::writeSkill(copy.parent_path(), "mine", "mine", "d");
    const auto before = agentTree(world.sandbox.library);
    world.sandbox.extraVariables["ZEVAVED_TEST_CRASH_AT"] = "acted:1";
    QVERIFY(world.startHost());
    world.sandbox.extraVariables.erase("ZEVAVED_TEST_CRASH_AT");
    auto& model = world.makeModel();
    QVERIFY(world.refreshed());
    SetupHealthView view(model, nullptr, true);
    view.resize(780, 720);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    HostSetupHealthView& p = *thePage(view);
    QVERIFY(QTest::qWaitFor([&] { return p.health() && settled(p); }, patience));
    for (auto* box : view.findChildren<QCheckBox*>("findingBox"))
      if (!box->isChecked()) box->click();
    button(view, "reviewRepair")->click();
    QVERIFY(QTest::qWaitFor([&] { return p.repair() && settled(p); }, patience));
    button(view, "repair")->click();
    QVERIFY(QTest::qWaitFor([&] { return !p.applying() && p.error(); }, patience));
    World::writeSkill(copy.parent_path(), "mine", "new", "made since");

    QVERIFY(world.startHost());
    QVERIFY(QTest::qWaitFor([&] { return settled(p) && button(view, "checkAgain")->isEnabled(); }, patience));
    button(view, "checkAgain")->click();
    auto* section = view.findChild<InterruptedChangesSection*>("interruptedChanges");
    QVERIFY(QTest::qWaitFor([&] { return section->isVisibleTo(&view) && !section->recovery().checking(); },
                            patience));
    world.prompts->answer(InterruptedChangesSection::kUndoConfirm);
    pressKey(button(view, "undoInterrupted"));
    QVERIFY(QTest::qWaitFor([&] { return section->recovery().error() && !section->recovery().checking(); },
                            patience));
    QCOMPARE(lineText(view, "recoveryError").toStdString(), std::string(LibraryRecovery::kStoppedBefore) +
                                                               copy.string() +
                                                               std::string(LibraryRecovery::kStoppedAfter));
    QVERIFY(button(view, "keepCurrent")->isVisibleTo(&view) && button(view, "keepCurrent")->isEnabled());
    QCOMPARE(view.focusWidget(), button(view, "undoInterrupted"));
    // The cause is told, and is what Undo is heard with.
    QVERIFY(QTest::qWaitFor([&] { return toldAsResult(view, "recoveryError"); }, patience));
    QCOMPARE(button(view, "undoInterrupted")->accessibleDescription(), lineText(view, "recoveryError"));
    shot(view, "InterruptedChangesTest", "recovery-stopped");

    // Asked again without a keep, it stops at the same folder and leaves it.
    const QString stopped = lineText(view, "recoveryError");
    world.prompts->answer(InterruptedChangesSection::kUndoConfirm);
    pressKey(button(view, "undoInterrupted"));
    QVERIFY(QTest::qWaitFor([&] {
      return section->recovery().error() && !section->recovery().working() && !section->recovery().checking();
    }, patience));
    QCOMPARE(lineText(view, "recoveryError"), stopped);
    std::ifstream mine(copy / "SKILL.md");
    QVERIFY(std::string(std::istreambuf_iterator<char>(mine), {}).find("made since") != std::string::npos);
    QVERIFY(button(view, "keepCurrent")->isVisibleTo(&view));

    world.prompts->answer(InterruptedChangesSection::kKeepConfirm);
    pressKey(button(view, "keepCurrent"));
    QCOMPARE(world.prompts->alerts.back().message, std::string(InterruptedChangesSection::kKeepQuestion));
    QVERIFY(world.prompts->alerts.back().informative.find(copy.string()) != std::string::npos);
    QVERIFY(QTest::qWaitFor([&] { return section->recovery().result() && !section->recovery().checking(); },
                            patience));
    const QString kept = lineText(view, "recoveryResult");
    QVERIFY2(kept.startsWith(QString::fromUtf8(LibraryRecovery::kKeptBefore) + QString::fromStdString(copy.string())),
             qPrintable(kept));
    QVERIFY(!button(view, "keepCurrent")->isVisibleTo(&view));
    // The focus went from Keep, which went, to Undo beside it.
    QCOMPARE(view.focusWidget(), button(view, "undoInterrupted"));
    QVERIFY(QTest::qWaitFor([&] { return toldAsResult(view, "recoveryResult"); }, patience));
    shot(view, "InterruptedChangesTest", "recovery-kept");

    world.prompts->answer(InterruptedChangesSection::kUndoConfirm);
    pressKey(button(view, "undoInterrupted"));
    QVERIFY(QTest::qWaitFor([&] {
      return section->recovery().result() && !section->recovery().working() && !section->recovery().checking() &&
             section->recovery().pending()->empty();
    }, patience));
    // All is as it was, but for what was kept: in the library home's kept
    // folder, where every profile of the home finds it.
    auto after = agentTree(world.sandbox.library);
    QCOMPARE(std::erase_if(after, [](const auto& entry) { return entry.first.starts_with(".agents/zevaved-kept"); }) > 0,
             true);
    QVERIFY(after == before);
    // What was kept is told by the folder the user knows.
    const QString finished = lineText(view, "recoveryResult");
    QVERIFY2(finished.contains("what was there was kept in ") &&
                 finished.contains("(was " + QString::fromStdString(copy.string()) + ")"),
             qPrintable(finished));
    shot(view, "InterruptedChangesTest", "recovery-finished");
  }
};

RUROZ_TEST(InterruptedChangesTest)
#include "interrupted_changes_test.moc"
