// The library side as a screen-reader user meets it, keys only, in the real
// window over the real host, recorded where a screen reader would receive
// it: a draft whose skill's folder is moved outside follows its skill, the
// focus staying in the editor and the move told, and saves into the folder
// the listing now finds; a draft whose skill is gone keeps a way on.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>

#include "Detail/markdown_editor.h"
#include "Skills/skill_list.h"
#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "window_harness.h"
#include "zevaved_testsupport/helpers.h"

namespace fs = std::filesystem;
using ruroz::GroupedSkillList;
using ruroz::MarkdownEditor;
using ruroz_test::textOf;

class LibraryTellingWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"LibraryTellingWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }
  GroupedSkillList* list() const {
    auto* found = harness.find<GroupedSkillList>("skillList");
    return found && found->isVisible() ? found : nullptr;
  }
  bool listed(const fs::path& skillMD) const {
    return list() && list()->rows()->indexOfSkill(skillMD.string()).isValid();
  }
  // Clicks the row of a skill as the pointer would; false while it is not listed.
  bool clickSkill(const fs::path& skillMD) {
    GroupedSkillList* view = list();
    if (!view) return false;
    const QModelIndex row = view->rows()->indexOfSkill(skillMD.string());
    if (!row.isValid()) return false;
    view->scrollTo(row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
    return true;
  }
  MarkdownEditor* editor() const {
    auto* found = harness.find<MarkdownEditor>("markdownEditor");
    return found && found->isVisible() ? found : nullptr;
  }
  QString footerStatus() const { return textOf(harness.find("footerStatus")); }
  std::string onDisk(const fs::path& file) const { return zevaved_testsupport::read_file(file.string()); }
  // Types where the focus is, as a keyboard does.
  static void typeHere(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
  // What was told last of the object of this name, as a notification.
  static QString toldLast(const ruroz_test::AccessibilityEvents& heard, QWidget* line) {
    const auto shown = heard.of(QAccessible::ObjectShow, line);
    return shown.empty() ? QString() : shown.back().name;
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.sessionBus = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanup() { harness.tearDown(); }

  void aDraftFollowsItsSkillMovedOutside();
};

// The skill open in Edit has its folder moved outside twice (`mv`). Each
// time the focus stays in the editor, where the next letters go; the move
// is told; and Ctrl+S saves the draft into the folder the listing now
// finds. Removed for good, the skill's draft stays, each save is refused
// under a title that ends with a colon, and Copy Draft puts the text on the
// clipboard.
void LibraryTellingWindowTest::aDraftFollowsItsSkillMovedOutside() {
  const fs::path review =
      harness.writeSkill(".agents/skills", "code-review", "code-review", "Reviews code.", "Loaded.\n");
  harness.writeSkill(".agents/skills", "notes", "notes", "Things to remember.");
  const fs::path skills = review.parent_path().parent_path();
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));

  QVERIFY(harness.waitFor([&] { return listed(review); }));
  QVERIFY(clickSkill(review));
  QVERIFY(harness.waitFor([&] { return model().selection() == review.string(); }));
  QVERIFY(harness.click("editMode"));
  QVERIFY(harness.waitFor([&] { return editor() != nullptr; }));
  editor()->setFocus(Qt::OtherFocusReason);
  editor()->moveCursor(QTextCursor::End);
  typeHere("First.");
  QVERIFY(harness.waitFor([&] { return footerStatus() == "Unsaved changes"; }));

  // Every move of the focus from here on, to catch one the app makes by itself.
  QStringList focusMoves;
  auto watch = std::make_unique<QObject>();
  connect(qApp, &QApplication::focusChanged, watch.get(), [&](QWidget*, QWidget* now) {
    focusMoves << (now ? now->objectName() + "/" + now->metaObject()->className() : QStringLiteral("nothing"));
  });

  fs::path at = review;
  for (const char* name : {"code-review-moved", "code-review-again"}) {
    ruroz_test::AccessibilityEvents heard;
    const fs::path moved = skills / name / "SKILL.md";
    const bool unsaved = footerStatus() == "Unsaved changes";
    fs::rename(at.parent_path(), moved.parent_path());
    QVERIFY2(harness.waitFor([&] { return listed(moved) && !listed(at); }), name);
    const QString said = QString::fromStdString("This skill\u2019s folder moved to " + moved.parent_path().string() +
                                                (unsaved ? ". Your draft goes with it." : "."));
    QVERIFY2(harness.waitFor([&] { return toldLast(heard, harness.find("footerResult")) == said; }),
             qPrintable(heard.listing()));
    QVERIFY2(focusMoves.isEmpty(), qPrintable(focusMoves.join(", ")));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(editor()));
    QCOMPARE(model().selection(), std::optional<std::string>(moved.string()));
    harness.shot(QString("followed-to-") + name);

    // The next letters go into the draft, which saves where the skill is now.
    typeHere(QString(" Then ") + name + ".");
    QVERIFY(editor()->toPlainText().endsWith(QString(" Then ") + name + "."));
    harness.press(QKeySequence(QStringLiteral("Ctrl+S")));
    QVERIFY2(harness.waitFor([&] { return footerStatus() == "Saved"; }),
             qPrintable(footerStatus() + " | " + QString::fromStdString(model().error().value_or(""))));
    QVERIFY(onDisk(moved).ends_with(std::string(" Then ") + name + "."));
    QVERIFY(!fs::exists(at.parent_path()));
    QVERIFY2(focusMoves.isEmpty(), qPrintable(focusMoves.join(", ")));
    at = moved;
  }
  watch.reset();

  // Gone for good: the draft stays, and Copy Draft takes it away.
  typeHere(" Last.");
  QVERIFY(harness.waitFor([&] { return footerStatus() == "Unsaved changes"; }));
  const QString draft = editor()->toPlainText();
  fs::remove_all(at.parent_path());
  QVERIFY(harness.waitFor([&] { return !listed(at) && harness.shown("copyDraftButton"); }));
  QCOMPARE(editor()->toPlainText(), draft);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(editor()));
  harness.press(QKeySequence(QStringLiteral("Ctrl+S")));
  QMessageBox* alert = nullptr;
  QVERIFY(harness.waitFor([&] {
    alert = harness.find<QMessageBox>("errorAlert");
    return alert && alert->isVisible();
  }));
  QCOMPARE(alert->text(), QString("Couldn\u2019t complete that action:"));
  harness.shot("gone-save-refused");
  QTest::mouseClick(alert->buttons().front(), Qt::LeftButton);
  QVERIFY(harness.waitFor([&] { return !model().error(); }));
  QApplication::clipboard()->clear();
  QVERIFY(harness.click("copyDraftButton"));
  QVERIFY(harness.waitFor([&] { return QApplication::clipboard()->text() == draft; }));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("footerResult")) == "Copied your draft."; }));
  QVERIFY(!fs::exists(at.parent_path()));
  harness.shot("gone-draft-copied");
}

RUROZ_TEST(LibraryTellingWindowTest)
#include "library_telling_window_test.moc"
