// Controls of the real window as a screen reader reads them, over the real
// host: the scope chips are one choice of radio buttons; Settings' Theme
// speaks its choice when it takes the focus and tells each new one; About's
// links are one Tab stop each, links with their addresses; the Files table
// names its columns and says that SKILL.md's Edit is unavailable; Ctrl+Tab
// leaves the skill's editor and the supporting-file editor, whose Ctrl+S
// saves.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/components.h"
#include "window_harness.h"
#include "zevaved_testsupport/helpers.h"

namespace fs = std::filesystem;
using zevaved_testsupport::read_file;

class SpokenControlsWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"SpokenControlsWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }
  static QAccessibleInterface* reading(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); }
  static QString textOf(QAccessibleInterface* read) {
    QAccessibleTextInterface* text = read ? read->textInterface() : nullptr;
    return text ? text->text(0, text->characterCount()) : QString();
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.sessionBus = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanup() { harness.tearDown(); }

  void controlsReadAsWhatTheyAre();
};

void SpokenControlsWindowTest::controlsReadAsWhatTheyAre() {
  const fs::path guide = harness.writeSkill(".agents/skills", "release-guide", "Release Guide", "How we ship.");
  fs::create_directories(guide.parent_path() / "scripts");
  std::ofstream(guide.parent_path() / "scripts/check.sh") << "echo check\n";
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));

  // --- The scope chips: one choice --------------------------------------------------------------
  const QStringList chips{"chipAll", "chipMine", "chipGroups", "chipPlugins"};
  QVERIFY(harness.waitFor([&] { return harness.shown("chipMine"); }));
  QAccessibleInterface* mine = reading(harness.find("chipMine"));
  QVERIFY(mine && mine->actionInterface());
  mine->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QVERIFY(harness.waitFor([&] { return harness.find<QAbstractButton>("chipMine")->isChecked(); }));
  for (const QString& chip : chips) {
    QAccessibleInterface* read = reading(harness.find(chip));
    QCOMPARE(read->role(), QAccessible::RadioButton);
    QCOMPARE(bool(read->state().checked), chip == "chipMine");
  }
  harness.click("chipAll");

  // --- The Files table: named columns, an unavailable Edit --------------------------------------
  QVERIFY(harness.waitFor([&] { return harness.clickRow("skillList", QString::fromStdString(guide.string())) ||
                                       model().selection() == guide.string(); }));
  QVERIFY(harness.waitFor([&] { return model().selection() == guide.string(); }));
  QVERIFY(harness.click("filesTab"));
  QAbstractItemView* files = nullptr;
  QVERIFY(harness.waitFor([&] {
    files = harness.find<QAbstractItemView>("fileList");
    return files && files->isVisible() && files->model() && files->model()->rowCount() == 2;
  }));
  QAccessibleInterface* table = reading(files);
  QVERIFY(table && table->tableInterface());
  QCOMPARE(table->tableInterface()->columnDescription(0), QString("File"));
  QCOMPARE(table->tableInterface()->columnDescription(1), QString("Edit"));
  QCOMPARE(table->tableInterface()->columnDescription(2), QString("Reveal"));
  QStringList cells;
  for (int row = 0; row < 2; ++row) cells << table->tableInterface()->cellAt(row, 1)->text(QAccessible::Name);
  QVERIFY2(cells.contains("Edit SKILL.md, unavailable") && cells.contains("Edit scripts/check.sh"),
           qPrintable(cells.join(" | ")));
  harness.shot("files");

  // --- The supporting-file editor: Ctrl+Tab leaves the text, Ctrl+S saves -----------------------
  const int script = files->model()->index(0, 0).data(Qt::DisplayRole).toString() == "scripts/check.sh" ? 0 : 1;
  files->setFocus();
  files->setCurrentIndex(files->model()->index(script, 1));
  harness.pressOn(files, QKeySequence(Qt::Key_Return));
  QPlainTextEdit* text = nullptr;
  QVERIFY(harness.waitFor([&] {
    text = harness.find<QPlainTextEdit>("supportingText");
    return text && text->isVisible() && text->isEnabled();
  }));
  QCOMPARE(text->accessibleDescription(), QString::fromUtf8(ruroz::kTextEditorKeys));
  text->setFocus();
  harness.pressOn(text, QKeySequence(Qt::ControlModifier | Qt::Key_End));
  harness.typeInto(text, "echo saved");
  harness.pressOn(text, QKeySequence(Qt::ControlModifier | Qt::Key_Tab));
  QVERIFY(harness.waitFor([&] { return !text->hasFocus() && text->window()->isAncestorOf(QApplication::focusWidget()); }));
  QVERIFY(!text->toPlainText().contains('\t'));
  harness.shot("supporting-editor");
  harness.pressOn(QApplication::focusWidget(), QKeySequence(Qt::ControlModifier | Qt::Key_S));
  QVERIFY(harness.waitFor([&] { return read_file(guide.parent_path() / "scripts/check.sh") == "echo check\necho saved"; }));
  // Closed once the editor has its answer, which leaves no draft to ask about.
  QVERIFY(harness.waitFor([&] { return ruroz_test::textOf(harness.find("supportingStatus")) != "Unsaved changes"; }));
  harness.click("closeSupporting");
  QVERIFY(harness.waitFor([&] { return !harness.shown("supportingText"); }));

  // --- The skill's editor: Ctrl+Tab leaves it ---------------------------------------------------
  QVERIFY(harness.click("instructionsTab"));
  QVERIFY(harness.click("editMode"));
  QWidget* editor = nullptr;
  QVERIFY(harness.waitFor([&] {
    editor = harness.find("markdownEditor");
    return editor && editor->isVisible();
  }));
  QCOMPARE(editor->accessibleDescription(), QString::fromUtf8(ruroz::kTextEditorKeys));
  editor->activateWindow();
  QVERIFY(harness.waitFor([&] {
    editor->setFocus();
    return editor->hasFocus();
  }));
  harness.pressOn(editor, QKeySequence(Qt::ControlModifier | Qt::Key_Tab));
  QVERIFY(harness.waitFor([&] { return !editor->hasFocus() && QApplication::focusWidget(); }));
  QVERIFY(!qobject_cast<QPlainTextEdit*>(editor)->toPlainText().contains(QLatin1Char('\t')));

  // --- Settings' Theme: its choice is its text, and a new one is told ---------------------------
  harness.app().openSettings();
  QVERIFY(harness.waitFor([&] { return harness.shown("theme"); }));
  auto* theme = harness.find<QComboBox>("theme");
  QAccessibleInterface* box = reading(theme);
  QCOMPARE(box->role(), QAccessible::ComboBox);
  QCOMPARE(textOf(box), theme->currentText());
  theme->activateWindow();
  QVERIFY(harness.waitFor([&] {
    theme->setFocus();
    return theme->hasFocus();
  }));
  const int before = theme->currentIndex();
  {
    ruroz_test::AccessibilityEvents heard;
    harness.pressOn(theme, QKeySequence(before == 0 ? Qt::Key_Down : Qt::Key_Up));
    QVERIFY(harness.waitFor([&] { return theme->currentIndex() != before; }));
    QCOMPARE(textOf(box), theme->currentText());
    QVERIFY2(!heard.of(QAccessible::TextUpdated, theme).empty(), qPrintable(heard.listing()));
    QVERIFY2(!heard.of(QAccessible::TextCaretMoved, theme).empty(), qPrintable(heard.listing()));
  }
  harness.shot("settings-theme");
  theme->window()->close();

  // --- About: a link is one stop, read with its address -----------------------------------------
  harness.app().openAbout();
  QVERIFY(harness.waitFor([&] { return harness.shown("privacyLink"); }));
  QWidget* website = harness.find("websiteLink");
  QWidget* privacy = harness.find("privacyLink");
  for (QWidget* link : {website, privacy}) {
    QAccessibleInterface* read = reading(link);
    QCOMPARE(read->role(), QAccessible::Link);
    QCOMPARE(read->text(QAccessible::Description), link->property("address").toString());
  }
  website->activateWindow();
  QVERIFY(harness.waitFor([&] {
    website->setFocus();
    return website->hasFocus();
  }));
  harness.pressOn(website, QKeySequence(Qt::Key_Tab));
  QVERIFY(harness.waitFor([&] { return privacy->hasFocus(); }));
  harness.shot("about");
}

RUROZ_TEST(SpokenControlsWindowTest)
#include "spoken_controls_window_test.moc"
