// The library's harder paths in the real window over the real host, as a
// person on the keys meets them: "Move Skill Files…" onto the skill's own
// folder and a move the host refuses, the page of a library that cannot
// open, the Files tab after a file came from outside, a new skill at the
// end of a long list, a version of Edit History brought back into the
// editor, a draft whose skill went, the tabs of Settings and the page of
// Recently removed.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "Detail/files_view.h"
#include "Detail/markdown_editor.h"
#include "Skills/skill_list.h"
#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "window_harness.h"
#include "zevaved_testsupport/helpers.h"

using namespace std::chrono_literals;
using ruroz::GroupedSkillList;
using ruroz::MarkdownEditor;
namespace fs = std::filesystem;
using ruroz_test::textOf;

class LibraryPathsWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"LibraryPathsWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }
  GroupedSkillList* list() const {
    auto* found = harness.find<GroupedSkillList>("skillList");
    return found && found->isVisible() ? found : nullptr;
  }
  bool enabled(const QString& name) const {
    QWidget* widget = harness.find(name);
    return widget && widget->isVisible() && widget->isEnabled();
  }
  MarkdownEditor* editor() const {
    auto* found = harness.find<MarkdownEditor>("markdownEditor");
    return found && found->isVisible() ? found : nullptr;
  }
  QString focusName() const {
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("no focus");
  }
  // The texts told as notifications, oldest first.
  static QStringList notified(const ruroz_test::AccessibilityEvents& heard) {
    QStringList told;
    for (const auto& event : heard.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification) told << event.name;
    return told;
  }
  // How often `text` reached a screen reader: told as a notification, read
  // as the description of a control the focus came to, or as the new
  // description of the control that had the focus.
  static int heardTimes(const ruroz_test::AccessibilityEvents& heard, const QString& text) {
    int times = 0;
    QObject* focus = nullptr;
    for (const auto& event : heard.events()) {
      if (event.type == QAccessible::Focus) {
        focus = event.object;
        if (event.description.contains(text)) ++times;
      } else if (event.type == QAccessible::DescriptionChanged && event.object == focus && focus) {
        if (event.description.contains(text)) ++times;
      } else if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification &&
                 event.name.contains(text)) {
        ++times;
      }
    }
    return times;
  }
  // Selects the skill and waits for its page.
  bool open(const fs::path& skillMD) {
    model().select(skillMD.string());
    return harness.waitFor([&] { return model().selected() && model().selected()->id() == skillMD.string(); });
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.sessionBus = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanup() { harness.tearDown(); }

  void aMoveOntoItsOwnFolderIsOffAndARefusalNamesItsCause();
  void aLibraryThatCannotOpenTellsItsCauseOnceAndRefreshRetries();
  void theFilesTabListsAFileAddedOutsideOnRefresh();
  void aNewSkillAtTheEndOfALongListIsShown();
  void restoreToEditorGoesToTheEditorAndNamesAnEarlierName();
  void aDraftWhoseSkillWentIsToldAndItsQuestionDefaultsToCancel();
  void ctrlTabNamesTheSettingsTab();
  void recentlyRemovedOpensWithoutItsRowsDates();
};

// The skill already in the shared folder: "Move" is off while the folder
// named is its own, and the field says why; a name the host refuses is
// refused with that one cause, told once, the focus kept on Move.
void LibraryPathsWindowTest::aMoveOntoItsOwnFolderIsOffAndARefusalNamesItsCause() {
  const fs::path tidy = harness.writeSkill(".agents/skills", "tidy-notes", "Tidy Notes", "Keeps notes tidy.");
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QVERIFY(harness.waitFor([&] { return open(tidy) && harness.shown("skillActions"); }));
  harness.find("skillActions")->setFocus(Qt::TabFocusReason);
  QVERIFY(harness.chooseMenuItem("skillActions", "Move Skill Files\u2026"));
  QVERIFY(harness.waitFor([&] { return harness.shown("organiseSkill") && harness.shown("organiseHint"); }));
  auto* name = harness.find<QLineEdit>("folderName");
  QCOMPARE(name->text(), QStringLiteral("tidy-notes"));
  QVERIFY(!enabled("move"));
  const QString why = textOf(harness.find("organiseHint"));
  QVERIFY2(why.contains("already"), qPrintable(why));
  QCOMPARE(name->accessibleDescription(), why);
  harness.shot("move-onto-itself");

  // Another name: Move is on and the hint goes; the skill's own again: off.
  name->clear();
  QVERIFY(harness.type("folderName", "CON"));
  QVERIFY(harness.waitFor([&] { return enabled("move") && !harness.shown("organiseHint"); }));
  QVERIFY(name->accessibleDescription().isEmpty());

  // The host refuses the name: its one cause, told once, the focus on Move.
  ruroz_test::AccessibilityEvents heard;
  QVERIFY(harness.click("move"));
  QVERIFY(harness.waitFor([&] { return harness.shown("organiseError") && enabled("move"); }));
  const QString refusal = textOf(harness.find("organiseError"));
  QVERIFY2(refusal.contains("name isn\u2019t usable on every computer"), qPrintable(refusal));
  for (const char* other : {"already there", "inside the skill", "links outside"})
    QVERIFY2(!refusal.contains(other), qPrintable(refusal));
  QVERIFY2(harness.waitFor([&] { return notified(heard).count(refusal) == 1; }), qPrintable(heard.listing()));
  QCOMPARE(focusName(), QStringLiteral("move"));
  QVERIFY(fs::exists(tidy));
  harness.shot("move-refused");

  // Back to its own name: Move off again.
  name->clear();
  QVERIFY(harness.type("folderName", "tidy-notes"));
  QVERIFY(harness.waitFor([&] { return !enabled("move") && harness.shown("organiseHint"); }));
  QVERIFY(harness.click("cancel"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("organiseSkill"); }));
}

// A state database the helper refuses: its cause reaches a screen reader
// once, with the page told as it shows and the focus on Try Again; the
// toolbar's Refresh is off, and Ctrl+R tries again, told as Try Again is.
void LibraryPathsWindowTest::aLibraryThatCannotOpenTellsItsCauseOnceAndRefreshRetries() {
  const fs::path state = harness.home() / ".local/state/zevaved/default";
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all);
  std::ofstream(state / "state.sqlite3", std::ios::binary) << std::string(4096, 'x');
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  ruroz_test::AccessibilityEvents heard;
  QVERIFY(harness.start().isEmpty());
  QVERIFY(harness.waitFor([&] { return harness.page("windowContent") == "hostUnavailable"; }, 60s));
  QWidget* message = harness.find("hostUnavailable")->findChild<QWidget*>("message");
  QVERIFY(harness.waitFor([&] { return textOf(message).contains("damaged"); }, 30s));
  const QString cause = textOf(message);
  QVERIFY2(harness.waitFor([&] { return heardTimes(heard, cause) >= 1; }, 5s), qPrintable(heard.listing()));
  harness.waitFor([] { return false; }, 1500ms);
  QVERIFY2(heardTimes(heard, cause) == 1, qPrintable(heard.listing()));
  QCOMPARE(focusName(), QStringLiteral("tryAgain"));
  // A screen reader reads the focused control's description as it gets to
  // the focus, after the page was told: Try Again holds none while the focus
  // is still where the page put it. It is heard with the page once the
  // person comes back to it.
  QVERIFY2(!harness.find("tryAgain")->accessibleDescription().contains(cause),
           qPrintable(harness.find("tryAgain")->accessibleDescription()));
  harness.find("quit")->setFocus(Qt::TabFocusReason);
  QVERIFY(harness.find("tryAgain")->accessibleDescription().contains(cause));
  harness.find("tryAgain")->setFocus(Qt::TabFocusReason);
  QVERIFY(!harness.find("refreshButton")->isEnabled());
  harness.shot("cannot-open-refresh-off");

  // Ctrl+R: the same try as Try Again, the page told again once.
  heard.clear();
  harness.press(QKeySequence(QStringLiteral("Ctrl+R")));
  QVERIFY2(harness.waitFor([&] { return !model().retryingHost() && heardTimes(heard, cause) == 1; }, 30s),
           qPrintable(heard.listing()));
  harness.waitFor([] { return false; }, 1500ms);
  QVERIFY2(heardTimes(heard, cause) == 1, qPrintable(heard.listing()));
  QCOMPARE(harness.page("windowContent"), QStringLiteral("hostUnavailable"));
  QCOMPARE(focusName(), QStringLiteral("tryAgain"));
}

// A file put into the skill's folder from outside is listed on the Files
// tab by the next Refresh, the skill still chosen.
void LibraryPathsWindowTest::theFilesTabListsAFileAddedOutsideOnRefresh() {
  const fs::path tidy = harness.writeSkill(".agents/skills", "tidy-notes", "Tidy Notes", "Keeps notes tidy.");
  QVERIFY(harness.start().isEmpty());
  QVERIFY(harness.waitFor([&] { return open(tidy); }));
  QVERIFY(harness.waitFor([&] { return harness.click("filesTab"); }));
  const auto listed = [&](int rows) {
    auto* files = harness.find<ruroz::FilesView>("filesView");
    return files && files->isVisible() && files->isListed() && files->rows().rowCount() == rows;
  };
  QVERIFY(harness.waitFor([&] { return listed(1); }));
  std::ofstream(tidy.parent_path() / "checklist.md") << "# Checklist\n";
  harness.press(QKeySequence(QStringLiteral("Ctrl+R")));
  QVERIFY2(harness.waitFor([&] { return listed(2); }, 10s),
           qPrintable(QString::number(harness.find<ruroz::FilesView>("filesView")->rows().rowCount())));
  // In byte order, after SKILL.md.
  QCOMPARE(harness.find<ruroz::FilesView>("filesView")->rows().index(1, 0).data().toString(),
           QStringLiteral("checklist.md"));
  harness.shot("files-after-refresh");
}

// A new skill whose row comes in the middle of a list of two hundred, the
// list scrolled to its top: its row takes the focus in view.
void LibraryPathsWindowTest::aNewSkillAtTheEndOfALongListIsShown() {
  for (int n = 0; n < 200; ++n) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "skill-%03d", n);
    harness.writeSkill(".agents/skills", folder, folder, "Skill number " + std::to_string(n) + ".");
  }
  QVERIFY(harness.start().isEmpty());
  QVERIFY(harness.waitFor([&] { return list() && list()->rows()->rowCount() == 200 && !model().scanning(); }, 60s));
  list()->scrollToTop();
  harness.press(QKeySequence(QStringLiteral("Ctrl+N")));
  QVERIFY(harness.waitFor([&] { return harness.shown("newSkillView"); }));
  QVERIFY(harness.type("newSkillName", "skill-150 notes"));
  QVERIFY(harness.type("newSkillDescription", "Keeps the last notes."));
  QVERIFY(harness.waitFor([&] { return enabled("createSkillButton"); }));
  QVERIFY(harness.click("createSkillButton"));
  const fs::path created = harness.home() / ".agents/skills/skill-150-notes/SKILL.md";
  QVERIFY2(harness.waitFor([&] {
    return list() && QApplication::focusWidget() == list() && model().selection() == created.string() &&
           list()->currentIndex().data(ruroz::SkillListModel::idRole).toString() == QString::fromStdString(created.string());
  }),
           qPrintable(QString::fromStdString(model().selection().value_or("none")) + " focus " + focusName()));
  QVERIFY2(harness.waitFor([&] { return list()->viewport()->rect().contains(list()->visualRect(list()->currentIndex())); }, 3s),
           qPrintable(QStringLiteral("row at %1, viewport %2 high")
                          .arg(list()->visualRect(list()->currentIndex()).top())
                          .arg(list()->viewport()->height())));
  harness.shot("new-skill-in-view");
}

// A version saved under an earlier name, brought back from Edit History:
// the editor holding it takes the focus, and what is told names the name
// it brings back.
void LibraryPathsWindowTest::restoreToEditorGoesToTheEditorAndNamesAnEarlierName() {
  const fs::path notes = harness.writeSkill(".agents/skills", "field-notes", "Field Notes", "Keeps field notes.");
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QVERIFY(harness.waitFor([&] { return open(notes); }));
  QVERIFY(harness.waitFor([&] { return harness.click("editMode") && editor(); }));
  // Renamed in its text and saved: the history holds the text of the old
  // name.
  const std::string renamed = "---\nname: Trail Notes\ndescription: Keeps field notes.\n---\nBody.\n";
  editor()->setPlainText(QString::fromStdString(renamed));
  QVERIFY(harness.waitFor([&] { return model().draft() == renamed; }));
  QVERIFY(harness.trigger("saveAction"));
  QVERIFY(harness.waitFor([&] { return zevaved_testsupport::read_file(notes.string()) == renamed && !model().savingEditor(); }));
  QVERIFY(harness.waitFor([&] { return model().selected() && model().selected()->name == "Trail Notes"; }));
  // The save told before the next press.
  harness.waitFor([] { return false; }, 1500ms);

  QVERIFY(harness.chooseMenuItem("skillActions", "Edit History\u2026"));
  QVERIFY(harness.waitFor([&] { return harness.shown("historyView"); }));
  auto* versions = harness.find<QAbstractItemView>("revisionList");
  QVERIFY(harness.waitFor([&] { return versions->model()->rowCount() >= 1; }));
  versions->setFocus(Qt::TabFocusReason);
  versions->setCurrentIndex(versions->model()->index(versions->model()->rowCount() - 1, 0));
  QVERIFY(harness.waitFor([&] { return enabled("restoreButton"); }));
  ruroz_test::AccessibilityEvents heard;
  QVERIFY(harness.click("restoreButton"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("historyView"); }));
  QVERIFY(harness.waitFor([&] { return editor() && editor()->toPlainText().contains("name: Field Notes"); }));
  QVERIFY2(harness.waitFor([&] { return QApplication::focusWidget() == editor(); }), qPrintable(focusName()));
  QVERIFY2(harness.waitFor([&] {
    const QStringList told = notified(heard);
    return !told.isEmpty() && told.back().startsWith("The text saved") && told.back().contains("Field Notes");
  }),
           qPrintable(heard.listing()));
  harness.shot("restored-earlier-name");
}

// A draft whose skill's folder went outside: the going is told, Copy Draft
// is heard with it, and the question Refresh asks names Copy Draft and has
// Cancel for its default, not Save, which can't work.
void LibraryPathsWindowTest::aDraftWhoseSkillWentIsToldAndItsQuestionDefaultsToCancel() {
  const fs::path notes = harness.writeSkill(".agents/skills", "field-notes", "Field Notes", "Keeps field notes.");
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QVERIFY(harness.waitFor([&] { return open(notes); }));
  QVERIFY(harness.waitFor([&] { return harness.click("editMode") && editor(); }));
  editor()->moveCursor(QTextCursor::End);
  QVERIFY(harness.type("markdownEditor", "A draft."));
  QVERIFY(harness.waitFor([&] { return model().draft() != model().baseline(); }));
  ruroz_test::AccessibilityEvents heard;
  fs::remove_all(notes.parent_path());
  QVERIFY(harness.waitFor([&] { return harness.shown("copyDraftButton") && model().selectionGone(); }, 60s));
  const QString notice = textOf(harness.find("noticeText"));
  QVERIFY2(notice.contains("no longer in your library"), qPrintable(notice));
  QVERIFY2(harness.waitFor([&] { return notified(heard).count(notice) == 1; }), qPrintable(heard.listing()));
  QCOMPARE(harness.find("copyDraftButton")->accessibleDescription(), notice);
  harness.shot("draft-of-a-gone-skill");

  // Refresh: the question about the draft, answered with Cancel.
  QStringList buttons;
  QString informative;
  QString defaultButton;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* alert = qobject_cast<QMessageBox*>(top); alert && alert->isVisible() && buttons.isEmpty()) {
        for (QAbstractButton* button : alert->buttons()) buttons << button->text().remove('&');
        informative = alert->informativeText();
        defaultButton = alert->defaultButton() ? alert->defaultButton()->text().remove('&') : QString();
      }
  });
  look.start(20);
  harness.answerNextAlert("Cancel");
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                  "the question about the draft, cancelled, leaves everything as it was");
  QVERIFY(harness.trigger("refreshAction"));
  QVERIFY(harness.waitFor([&] { return harness.alertAnswers() == 1; }));
  look.stop();
  QVERIFY2(!buttons.isEmpty(), "no question");
  QCOMPARE(defaultButton, QStringLiteral("Cancel"));
  QVERIFY2(informative.contains("Copy Draft"), qPrintable(informative));
  // Cancelled: the draft stays.
  QVERIFY(editor() && editor()->toPlainText().endsWith("A draft."));
}

// Ctrl+Tab from a control inside a tab of Settings: the tab it goes to is
// heard by its name.
void LibraryPathsWindowTest::ctrlTabNamesTheSettingsTab() {
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QWidget* settings = nullptr;
  QVERIFY(harness.waitFor([&] { return harness.trigger("settingsAction") && (settings = harness.app().settingsWindow()); }));
  QVERIFY(harness.waitFor([&] { return settings->isVisible(); }));
  auto* tabs = settings->findChild<QTabWidget*>("settingsTabs");
  QVERIFY(tabs);
  QVERIFY(harness.chooseSettingsTab(tabs->tabText(2)));
  settings->activateWindow();
  QVERIFY(harness.waitFor([&] { return settings->isActiveWindow(); }));
  // Into the page, on its first control.
  QWidget* first = tabs->currentWidget()->nextInFocusChain();
  while (first && !(first->focusPolicy() & Qt::TabFocus && first->isVisible() && first->isEnabled()))
    first = first->nextInFocusChain();
  QVERIFY(first);
  first->setFocus(Qt::TabFocusReason);
  QVERIFY(harness.waitFor([&] {
    QWidget* focus = QApplication::focusWidget();
    return focus && tabs->currentWidget()->isAncestorOf(focus);
  }));
  for (int step = 0; step < 2; ++step) {
    ruroz_test::AccessibilityEvents heard;
    const int before = tabs->currentIndex();
    QVERIFY(harness.pressOn(QApplication::focusWidget(), QKeySequence(Qt::CTRL | Qt::Key_Tab)));
    QVERIFY(harness.waitFor([&] { return tabs->currentIndex() == before + 1; }));
    harness.waitFor([] { return false; }, 500ms);
    // Where the focus ends: the tab itself, or a control inside the page,
    // which a screen reader says with the page's name as it comes in.
    const QString name = tabs->tabText(tabs->currentIndex());
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    bool named = focus == tabs->tabBar();
    for (QWidget* up = focus; up && !named && up != settings; up = up->parentWidget()) {
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(up);
      named = read && read->role() == QAccessible::Grouping && read->text(QAccessible::Name) == name;
    }
    QVERIFY2(named, qPrintable(name + ": the focus on " + focus->objectName() + "\n" + heard.listing()));
  }
  harness.shot("settings-ctrl-tab");
}

// The page of Recently removed, come to from elsewhere, reads its heading
// and what it is for; each row's date is heard with its Restore alone.
void LibraryPathsWindowTest::recentlyRemovedOpensWithoutItsRowsDates() {
  const fs::path notes = harness.writeSkill(".agents/skills", "field-notes", "Field Notes", "Keeps field notes.");
  harness.writeSkill(".agents/skills", "trail-notes", "Trail Notes", "Keeps trail notes.");
  QVERIFY(harness.start().isEmpty());
  QVERIFY(harness.waitFor([&] { return open(notes); }));
  harness.answerNextAlert("Remove Skill");
  QVERIFY(harness.waitFor([&] { return harness.chooseMenuItem("skillActions", "Remove\u2026"); }));
  QVERIFY(harness.waitFor([&] { return !fs::exists(notes); }));
  harness.waitFor([] { return false; }, 1000ms);
  QVERIFY(harness.trigger("removedAction"));
  QVERIFY(harness.waitFor([&] { return harness.shown("removedView") && harness.shown("removedDate"); }));
  QWidget* restore = harness.find("restoreButton");
  QVERIFY(harness.waitFor([&] { return restore && restore->isVisible(); }));
  restore->setFocus(Qt::TabFocusReason);
  const QString date = textOf(harness.find("removedDate"));
  QCOMPARE(restore->accessibleDescription(), date);
  const QStringList around = ruroz_test::AccessibilityEvents::readAround(restore);
  QVERIFY2(!around.isEmpty(), "the page reads nothing as the focus comes in");
  for (const QString& text : around) QVERIFY2(!text.contains(date), qPrintable(around.join(" | ")));
  harness.shot("recently-removed-opening");
}

RUROZ_TEST(LibraryPathsWindowTest)
#include "library_paths_window_test.moc"
