// A repair of many findings in the real app, its helper killed half way
// through: Library Setup says the change may have finished (not that nothing
// changed), shows the interrupted change with the paths it touched once the
// helper is back, told there with the way to undo it, and undoes it from
// the keys after asking; the list tells its first row as it takes the focus,
// the section's explanation is read with Undo, the library window follows the
// folders back, and the focus goes from the button pressed to the result,
// heard once and in view. A rename killed half way, its renamed SKILL.md then
// edited by the user: however often Undo is pressed it stops at that file and
// leaves the edit there, until "Keep What’s There Now…" keeps it; the undo
// then finishes and says where the edit was kept. Each outcome is told once.
#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QMainWindow>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_app_core/library_recovery.h"
#include "ruroz_window_shell/settings_router.h"
#include "interrupted_changes_section.h"
#include "window_harness.h"
#include "zevaved_testsupport/helpers.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ruroz::SettingsTab;
using zevaved_testsupport::read_file;
using zevaved_testsupport::write_file;

namespace {

constexpr auto kMayHaveFinished =
    "The connection to Zevaved\u2019s helper was interrupted. The change may have finished; Zevaved is checking its "
    "current state rather than repeating it.";

}  // namespace

class RecoveryWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"RecoveryWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }

  bool chooseTab(const QString& label) { return harness.chooseSettingsTab(label); }

  // The notifications told, their texts in order.
  static QStringList toldLines(const ruroz_test::AccessibilityEvents& heard) {
    QStringList told;
    for (const auto& event : heard.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && !event.name.isEmpty())
        told << event.name;
    return told;
  }

  // What the result line was heard with: its text told as news, or its name
  // spoken as the focus came to it, in order.
  static QStringList heardResults(const ruroz_test::AccessibilityEvents& heard) {
    QStringList said;
    for (const auto& event : heard.events()) {
      auto* at = qobject_cast<QWidget*>(event.object.data());
      const bool told = event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification;
      const bool focusedOn = event.type == QAccessible::Focus && at && at->objectName() == "recoveryResult";
      if ((told || focusedOn) && !event.name.isEmpty()) said << event.name;
    }
    return said;
  }

  // The agents the library window lists for the skill of this name.
  std::set<std::string> agentsOf(const std::string& name) const {
    for (const auto& skill : model().skills())
      if (skill.name == name) return skill.agents;
    return {};
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.sessionBus = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    ruroz::SettingsRouter::shared().setTab(SettingsTab::general);
    // Shared skills whose links in Claude's folder lead nowhere: four
    // findings, each repaired in two steps.
    fs::create_directories(harness.home() / ".claude/skills");
    for (int i = 0; i < 4; ++i) {
      const std::string name = "skill-" + std::to_string(i);
      harness.writeSkill(".agents/skills", name, name, "Does " + name + ".");
      fs::create_symlink((harness.home() / ".agents/skills" / (name + "-old")).string(),
                         harness.home() / ".claude/skills" / name);
    }
  }
  void cleanup() {
    qunsetenv("ZEVAVED_TEST_CRASH_AT");
    harness.tearDown();
  }

  void anInterruptedRepairIsUndoneFromLibrarySetup() {
    // The helper the app starts kills itself after the repair's third step;
    // the one it starts next does not.
    qputenv("ZEVAVED_TEST_CRASH_AT", "acted:3");
    const QString failed = harness.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY(harness.hostPID());
    qunsetenv("ZEVAVED_TEST_CRASH_AT");
    QVERIFY(harness.waitFor([&] { return model().skills().size() == 4; }, 60s));
    QCOMPARE(agentsOf("skill-0").count("Claude"), std::size_t{0});

    harness.press(QKeySequence(QStringLiteral("Ctrl+,")));
    QVERIFY(harness.waitFor([&] { return harness.shown("settingsView"); }));
    QWidget* settings = harness.app().settingsWindow();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    QVERIFY(chooseTab("Library Setup"));
    QVERIFY(harness.waitFor([&] { return harness.shown("finding"); }, 60s));
    QVERIFY(!harness.shown("interruptedChanges"));
    for (auto* box : settings->findChildren<QAbstractButton*>("findingBox"))
      if (!box->isChecked()) harness.clickOn(box);
    auto press = [&](const char* name) {
      auto* control = harness.find(name);
      control->setFocus(Qt::TabFocusReason);
      harness.pressOn(control, QKeySequence(Qt::Key_Space));
    };
    auto focused = [&] { return settings->focusWidget() ? settings->focusWidget()->objectName() : QString(); };
    QVERIFY(harness.waitFor([&] { return harness.find("reviewRepair")->isEnabled(); }, 60s));
    const QString notOn = ruroz_test::AccessibilityEvents::turnOn();
    QVERIFY2(notOn.isEmpty(), qPrintable(notOn));
    ruroz_test::AccessibilityEvents interrupting;
    press("reviewRepair");
    QVERIFY(harness.waitFor([&] { return harness.shown("reviewedRepair") && harness.find("repair")->isEnabled(); }, 60s));
    // The repair the helper died in tells its failure, and the interrupted
    // changes it left tell themselves where they appear, with the way to
    // undo them; this test counts both tellings below.
    harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                    "the interrupted changes are told where they appear, beside the repair's failure");
    harness.shot("repair-reviewed");
    press("repair");
    QVERIFY2(harness.waitFor([&] { return harness.texts("setupError").contains(kMayHaveFinished); }, 60s),
             qPrintable(harness.texts("setupError").join(", ")));
    harness.shot("repair-interrupted");

    // The page's check after the failure starts the helper again, which
    // reports the change; the library window shows what the repair had done.
    QVERIFY(harness.waitFor([&] { return harness.shown("interruptedChanges") && harness.shown("interruptedList"); },
                            60s));
    QVERIFY(harness.waitFor([&] { return agentsOf("skill-0").count("Claude") == 1; }, 60s));
    auto* list = harness.find<QListView>("interruptedList");
    QStringList rows;
    for (int i = 0; i < list->model()->rowCount(); ++i) rows << list->model()->index(i, 0).data().toString();
    QVERIFY2(rows.size() >= 3 && rows.join("\n").contains(".claude/skills/skill-0"), qPrintable(rows.join("\n")));
    harness.shot("interrupted-listed");
    // Through the failure and the check after it, the focus stayed in
    // Library Setup on a named control (the greyed button pressed, or the
    // one at its place), never going by itself to the tab row.
    QWidget* setup = harness.find("hostSetupHealth");
    QWidget* kept = settings->focusWidget();
    QVERIFY2(kept && kept->isVisible() && !kept->objectName().isEmpty() && setup->isAncestorOf(kept),
             qPrintable(focused()));
    for (const auto& event : interrupting.events()) {
      auto* at = qobject_cast<QWidget*>(event.object.data());
      if (event.type == QAccessible::Focus && at) QVERIFY2(setup->isAncestorOf(at), qPrintable(interrupting.listing()));
    }
    // Made active again (another window was, a moment), the window keeps
    // the focus there, though that control is off.
    QMainWindow* library = harness.app().libraryWindow();
    library->activateWindow();
    QVERIFY(harness.waitFor([&] { return library->isActiveWindow(); }));
    settings->activateWindow();
    QVERIFY(harness.waitFor([&] { return settings->isActiveWindow(); }));
    QVERIFY2(harness.waitFor([&] { return QApplication::focusWidget() == kept; }, 3s),
             qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString("nothing")));
    // Told where it appeared, with the way to undo it, once.
    const QString told = QString::fromUtf8(ruroz::InterruptedChangesSection::kTold);
    const auto toldAppearing = [&] {
      QStringList notified;
      for (const auto& event : interrupting.events())
        if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification) notified << event.name;
      return notified;
    };
    harness.waitFor([&] { return toldAppearing().contains(told); }, 5s);
    harness.waitFor([] { return false; }, 1s);
    QVERIFY2(toldAppearing().count(told) == 1, qPrintable(toldAppearing().join("\n")));
    QCOMPARE(QAccessible::queryAccessibleInterface(harness.find("undoInterrupted"))->text(QAccessible::Description),
             QString::fromUtf8(ruroz::InterruptedChangesSection::kDescription));
    // Tabbed into, the list tells its first row after itself.
    {
      ruroz_test::AccessibilityEvents entering;
      list->setFocus(Qt::TabFocusReason);
      QVERIFY(harness.waitFor([&] {
        return !entering.events().empty() && entering.events().back().type == QAccessible::Focus &&
               entering.events().back().name == rows[0];
      }, 3s));
      QCOMPARE(list->currentIndex().row(), 0);
    }

    // Undone from the keys, after asking: the result is told once, the focus
    // stays on Undo, and the library window follows the folders back.
    ruroz_test::AccessibilityEvents heard;
    const int answered = harness.alertAnswers();
    harness.answerNextAlert("Undo Changes");
    press("undoInterrupted");
    QVERIFY(harness.waitFor([&] { return harness.alertAnswers() > answered; }));
    QVERIFY(harness.waitFor([&] { return harness.shown("recoveryResult"); }, 60s));
    const QString result = harness.texts("recoveryResult").value(0);
    QVERIFY2(result.startsWith(QString::fromUtf8(ruroz::LibraryRecovery::kFinished)), qPrintable(result));
    QVERIFY(harness.waitFor([&] { return agentsOf("skill-0").count("Claude") == 0; }, 60s));
    QVERIFY(fs::read_symlink(harness.home() / ".claude/skills/skill-0") ==
            harness.home() / ".agents/skills/skill-0-old");
    QVERIFY(harness.waitFor([&] { return !harness.shown("interruptedList"); }, 60s));
    // The page checked the folders again: the repair's message made way.
    QVERIFY(harness.waitFor([&] { return !harness.shown("setupError") && harness.find("checkAgain")->isEnabled(); },
                            60s));
    // Undo, greyed now, hands the focus to its result line, which is heard
    // once and is in view beside it.
    QCOMPARE(focused(), QString("recoveryResult"));
    QWidget* resultLine = harness.find("recoveryResult");
    QVERIFY2(harness.waitFor([&] { return heardResults(heard) == QStringList{result}; }, 3s),
             qPrintable(heard.listing()));
    auto* scroll = harness.find<QScrollArea>("setupScroll");
    const QRect inView = scroll->viewport()->rect();
    const QRect line(resultLine->mapTo(scroll->viewport(), QPoint(0, 0)), resultLine->size());
    QVERIFY2(inView.intersects(line), qPrintable(QString("%1,%2 in %3 high").arg(line.top()).arg(line.bottom()).arg(inView.height())));
    // The focus went to the question (gone since), back to the button and on
    // to the result, nowhere else.
    for (const auto& event : heard.events()) {
      if (event.type != QAccessible::Focus) continue;
      auto* at = qobject_cast<QWidget*>(event.object.data());
      const bool question = event.name == "Undo Changes" || event.name == "Cancel";
      const bool ours = at && (at->objectName() == "undoInterrupted" || at->objectName() == "recoveryResult");
      QVERIFY2(question || ours, qPrintable(heard.listing()));
    }
    harness.shot("interrupted-undone");
  }

  void aSecondUndoStopsAtTheUsersEditUntilItIsKept() {
    // The helper the app starts kills itself after the rename's second step
    // (the folder moved, its SKILL.md rewritten); the next one does not.
    qputenv("ZEVAVED_TEST_CRASH_AT", "acted:2");
    const QString failed = harness.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    qunsetenv("ZEVAVED_TEST_CRASH_AT");
    QVERIFY(harness.waitFor([&] { return model().skills().size() == 4; }, 60s));
    const fs::path shared = harness.home() / ".agents/skills";
    const std::string original = read_file(shared / "skill-0/SKILL.md");
    for (const auto& skill : model().skills())
      if (skill.name == "skill-0") model().select(skill.id());
    harness.answerNextAlert("Rename", "Renamed");
    QVERIFY(harness.waitFor([&] { return harness.chooseMenuItem("skillActions", "Rename\u2026"); }));
    const fs::path edited = shared / "renamed/SKILL.md";
    QVERIFY(harness.waitFor([&] { return fs::exists(edited) && !fs::exists(shared / "skill-0"); }, 60s));
    QVERIFY(harness.waitFor([&] { return model().error().has_value(); }, 60s));
    QVERIFY2(read_file(edited) != original, "the rename stopped before it rewrote SKILL.md");
    harness.shot("rename-interrupted");
    const int answered = harness.alertAnswers();
    harness.answerNextAlert("OK");
    QVERIFY(harness.waitFor([&] { return harness.alertAnswers() > answered && !QApplication::activeModalWidget(); }));
    // The user writes in the renamed skill, as an editor outside the app does.
    const std::string mine = read_file(edited) + "The user's own line.\n";
    write_file(edited, mine);

    // Without a window manager no window comes back active as the alert
    // goes: the user's click on the library window does that.
    QWidget* library = harness.app().libraryWindow();
    library->activateWindow();
    QVERIFY(harness.waitFor([&] { return library->isActiveWindow(); }));
    harness.press(QKeySequence(QStringLiteral("Ctrl+,")));
    QVERIFY(harness.waitFor([&] { return harness.shown("settingsView"); }));
    QWidget* settings = harness.app().settingsWindow();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    QVERIFY(chooseTab("Library Setup"));
    QVERIFY(harness.waitFor([&] { return harness.shown("interruptedChanges") && harness.shown("interruptedList"); },
                            60s));
    harness.shot("rename-listed");

    const QString notOn = ruroz_test::AccessibilityEvents::turnOn();
    QVERIFY2(notOn.isEmpty(), qPrintable(notOn));
    auto focused = [&] { return settings->focusWidget() ? settings->focusWidget()->objectName() : QString(); };
    // Space on the control, after its question is answered with `answer`;
    // true once the section's work is over.
    auto pressAnswering = [&](const char* name, const QString& answer) {
      const int answered = harness.alertAnswers();
      harness.answerNextAlert(answer);
      auto* control = harness.find(name);
      control->setFocus(Qt::TabFocusReason);
      harness.pressOn(control, QKeySequence(Qt::Key_Space));
      if (!harness.waitFor([&] { return harness.alertAnswers() > answered; })) return false;
      if (!harness.waitFor([&] { return !harness.shown("undoing"); }, 60s)) return false;
      // What the outcome tells has had time to come.
      harness.waitFor([] { return false; }, 800ms);
      return true;
    };

    // Twice: the undo stops at the edited file, overwrites nothing and says
    // so, once each time; Keep is offered and the focus stays on Undo.
    const QString stopped = QString::fromUtf8(ruroz::LibraryRecovery::kStoppedBefore) +
                            QString::fromStdString(edited.string()) +
                            QString::fromUtf8(ruroz::LibraryRecovery::kStoppedAfter);
    for (int attempt = 1; attempt <= 2; ++attempt) {
      ruroz_test::AccessibilityEvents heard;
      QVERIFY(pressAnswering("undoInterrupted", "Undo Changes"));
      QVERIFY(harness.waitFor([&] { return harness.shown("recoveryError") || harness.shown("recoveryResult"); }, 60s));
      QVERIFY2(!harness.shown("recoveryResult"),
               qPrintable("the undo went on over the user's edit: " + harness.texts("recoveryResult").join("")));
      QCOMPARE(harness.texts("recoveryError").value(0), stopped);
      QCOMPARE(read_file(edited), mine);
      QVERIFY(harness.shown("keepCurrent") && harness.shown("interruptedList"));
      QCOMPARE(focused(), QString("undoInterrupted"));
      QVERIFY2(harness.waitFor([&] { return toldLines(heard) == QStringList{stopped}; }, 3s), qPrintable(heard.listing()));
      harness.shot(QStringLiteral("undo-stopped-%1").arg(attempt));
    }

    // Kept: the keep says where, and Undo takes the focus as Keep goes.
    {
      ruroz_test::AccessibilityEvents heard;
      QVERIFY(pressAnswering("keepCurrent", "Keep a Copy"));
      QVERIFY(harness.waitFor([&] { return harness.shown("recoveryResult") && !harness.shown("keepCurrent"); }, 60s));
      const QString kept = harness.texts("recoveryResult").value(0);
      QVERIFY2(kept.startsWith(QString::fromUtf8(ruroz::LibraryRecovery::kKeptBefore) +
                               QString::fromStdString(edited.string()) +
                               QString::fromUtf8(ruroz::LibraryRecovery::kKeptIn)),
               qPrintable(kept));
      QCOMPARE(focused(), QString("undoInterrupted"));
      QVERIFY2(harness.waitFor([&] { return toldLines(heard) == QStringList{kept}; }, 3s), qPrintable(heard.listing()));
      harness.shot("edit-kept");
    }

    // Undone: the rename is gone, the result names where the edit was kept,
    // and the edit is there; nothing of the killed write is left behind.
    ruroz_test::AccessibilityEvents heard;
    QVERIFY(pressAnswering("undoInterrupted", "Undo Changes"));
    QVERIFY(harness.waitFor([&] { return harness.shown("recoveryResult"); }, 60s));
    const QString result = harness.texts("recoveryResult").value(0);
    QVERIFY2(result.startsWith(QString::fromUtf8(ruroz::LibraryRecovery::kFinished)), qPrintable(result));
    QVERIFY(!harness.shown("recoveryError"));
    QVERIFY(fs::exists(shared / "skill-0/SKILL.md") && !fs::exists(shared / "renamed"));
    const QString wasThere = "; what was there was kept in ";
    const QString was = " (was " + QString::fromStdString(edited.string()) + ")";
    const QStringList lines = result.split('\n');
    QVERIFY2(lines.size() == 2 && lines[1].contains(wasThere) && lines[1].endsWith(was), qPrintable(result));
    const QString keptAt = lines[1].section(wasThere, 1).chopped(was.size());
    QCOMPARE(read_file(keptAt.toStdString()), mine);
    for (const auto& entry : fs::recursive_directory_iterator(shared)) {
      const std::string name = entry.path().filename().string();
      QVERIFY2(!(name.starts_with(".zevaved-") && name.ends_with(".tmp")), entry.path().c_str());
    }
    QVERIFY(harness.waitFor([&] { return !harness.shown("interruptedList") && !harness.shown("keepCurrent"); }, 60s));
    // Undo greyed with nothing left to undo hands the focus to its result
    // line, heard once.
    QCOMPARE(focused(), QString("recoveryResult"));
    QVERIFY2(harness.waitFor([&] { return heardResults(heard) == QStringList{result}; }, 3s),
             qPrintable(heard.listing()));
    harness.shot("rename-undone");
  }
};

RUROZ_TEST(RecoveryWindowTest)
#include "recovery_window_test.moc"
