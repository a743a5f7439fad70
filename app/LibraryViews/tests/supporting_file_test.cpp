// The supporting-file editor over the model of a real host: which files load
// and which are refused with what text (size, links, encoding, a skill
// reached through a linked folder), a managed skill's file read only, when a
// draft counts as changed, the ways a changed sheet can and cannot be
// closed, and saving through the host, accepted and refused as stale, one
// save at a time.
#include <QAccessible>
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "Sheets/supporting_file_editor.h"
#include "library_fixture.h"
#include "library_lookups.h"
#include "widget_parts.h"
#include "model_world.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/outside_kinds.h"

using library_lookups::button;
using library_lookups::listed;
using model_world::patience;
using model_world::World;
using ruroz::LibraryModel;
using ruroz::Skill;
using ruroz::SupportingFile;
using ruroz::SupportingFileEditor;
using zevaved_testsupport::read_file;
using zevaved_testsupport::write_file;
namespace fs = std::filesystem;

namespace {

QString labelOf(const QWidget& view, const char* name) { return view.findChild<QLabel*>(name)->text(); }
QPlainTextEdit* editor(const QWidget& view) { return view.findChild<QPlainTextEdit*>("supportingText"); }
// A button's text as shown: "&&" draws one "&".
QString shownText(const QPushButton* button) { return button->text().replace("&&", "&"); }
bool errorShown(const QWidget& view) { return view.findChild<QLabel*>("supportingError")->isVisibleTo(&view); }

using ruroz_test::toldBy;

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void supportingFileShot(QWidget& widget, const char* name) {
  QCoreApplication::processEvents();
  shot(widget, "SupportingFileTest", name);
}

// A text of `size` bytes in lines of 100: the editor lays out one line of
// megabytes very slowly, and such a file is no more telling.
std::string sized(std::size_t size) {
  std::string text(size, 'a');
  for (std::size_t i = 99; i < size; i += 100) text[i] = '\n';
  return text;
}

}  // namespace

class SupportingFileTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;
  LibraryModel* model = nullptr;
  fs::path folder;  // the editable Deploy's folder

  // The sheet for the file, shown and its load ended (read or refused).
  std::unique_ptr<SupportingFileEditor> opened(const Skill& skill, const fs::path& file) {
    auto view = std::make_unique<SupportingFileEditor>(*model, SupportingFile{file, skill});
    view->show();
    const bool ended = QTest::qWaitFor([&] { return view->isLoaded() || errorShown(*view); }, patience);
    if (!ended) qWarning("the load of %s never ended", file.c_str());
    return view;
  }

  // Whether the controls say clean and loaded.
  static bool clean(const SupportingFileEditor& view) {
    return !view.isDirty() && labelOf(view, "supportingStatus") == q(SupportingFileEditor::kBackedUp) &&
           shownText(button(view, "closeSupporting")) == q(SupportingFileEditor::kDone) &&
           !button(view, "saveSupporting")->isEnabled();
  }
  static bool dirty(const SupportingFileEditor& view) {
    return view.isDirty() && labelOf(view, "supportingStatus") == q(SupportingFileEditor::kUnsaved) &&
           shownText(button(view, "closeSupporting")) == q(SupportingFileEditor::kDiscardAndClose) &&
           button(view, "saveSupporting")->isEnabled();
  }

 private slots:
  void initTestCase() {
    world.setUp();
    paths = library_fixture::write(world);
    folder = paths.deploy.parent_path();
    QVERIFY(world.startHost());
    model = &world.makeModel();
    QVERIFY(world.refreshed(paths.deploy.string()));
    QVERIFY(model->hostRecords().contains(paths.deploy.string()));
  }
  void cleanupTestCase() { world.tearDown(); }

  // What loads and what is refused, with the refusal's text; a refused file
  // leaves the editor and "Save" disabled.
  void loadsOrRefuses() {
    const fs::path elsewhere = world.sandbox.root / "elsewhere";
    write_file(folder / "notes.md", "Notes.\n");
    write_file(folder / "docs/almost.txt", sized(1'999'999));
    write_file(folder / "docs/limit.txt", sized(2'000'000));
    write_file(folder / "latin1.txt", "caf\xe9\n");
    write_file(elsewhere / "secret.md", "Secret.\n");
    fs::create_symlink("notes.md", folder / "inside.md");
    fs::create_symlink(elsewhere / "secret.md", folder / "outside.md");
    // A skill folder reached through a linked folder: its files are inside
    // once both sides are resolved.
    const fs::path real = world.sandbox.root / "real-skills";
    const fs::path linkedSkill = World::writeSkill(real, "guide", "Guide", "Guides.");
    write_file(real / "guide/steps.md", "Steps.\n");
    fs::create_directory_symlink(real, world.sandbox.root / "linked-skills");
    Skill throughLink = listed(*model, paths.deploy);
    throughLink.file = world.sandbox.root / "linked-skills/guide/SKILL.md";
    QVERIFY(fs::exists(linkedSkill));

    const Skill deploy = listed(*model, paths.deploy);
    struct Case {
      const char* name;
      Skill skill;
      fs::path file;
      std::optional<std::string> text;   // loaded with this text
      std::optional<std::string> error;  // or refused with this one
    };
    const std::string notUtf8 =
        std::string(SupportingFileEditor::kCouldNotOpen) + "latin1.txt" + std::string(SupportingFileEditor::kNotUtf8);
    const std::string missing = std::string(SupportingFileEditor::kCouldNotOpen) + "gone.md" +
                                std::string(SupportingFileEditor::kOpenFailed) + "No such file or directory.";
    const Case cases[] = {
        {"plain file", deploy, folder / "notes.md", "Notes.\n", {}},
        {"one byte under the limit", deploy, folder / "docs/almost.txt", sized(1'999'999), {}},
        {"at the limit", deploy, folder / "docs/limit.txt", {}, std::string(SupportingFileEditor::kTooLarge)},
        {"link inside the folder", deploy, folder / "inside.md", "Notes.\n", {}},
        {"link leaving the folder", deploy, folder / "outside.md", {}, std::string(SupportingFileEditor::kOutsideLink)},
        {"skill through a linked folder",
         throughLink,
         world.sandbox.root / "linked-skills/guide/steps.md",
         "Steps.\n",
         {}},
        {"not UTF-8", deploy, folder / "latin1.txt", {}, notUtf8},
        {"missing file", deploy, folder / "gone.md", {}, missing},
    };
    for (const auto& c : cases) {
      auto view = opened(c.skill, c.file);
      QVERIFY2(view->isLoaded() == c.text.has_value(), c.name);
      QVERIFY2(errorShown(*view) == c.error.has_value(), c.name);
      if (c.text) {
        QVERIFY2(editor(*view)->toPlainText() == q(*c.text), c.name);
        QVERIFY2(editor(*view)->isEnabled(), c.name);
      } else {
        QCOMPARE(labelOf(*view, "supportingError"), q(*c.error));
        QVERIFY2(!editor(*view)->isEnabled(), c.name);
        QCOMPARE(view->findChild<QLabel*>("supportingError")->palette().color(QPalette::WindowText), QColor(Qt::red));
      }
      QVERIFY2(clean(*view), c.name);
      QVERIFY2(!model->auxiliaryDirty(), c.name);
    }
    auto view = opened(deploy, folder / "outside.md");
    supportingFileShot(*view, "refused");
  }

  // A supporting file planted as each kind of the shared table is loaded
  // only as a regular file under the size limit, and refused with why
  // otherwise; each load is bounded, so that one that opened the pipe (the
  // window's thread would wait for a writer) fails here. A link that leads
  // out of the folder is refused as such before anything is opened.
  void loadsOnlyARegularFileUnderTheLimit() {
    const fs::path at = folder / "planted.md";
    const auto couldNot = [](const std::string& why) {
      return std::string(SupportingFileEditor::kCouldNotOpen) + "planted.md" +
             std::string(SupportingFileEditor::kOpenFailed) + why + ".";
    };
    const std::string special = couldNot("a special file (a pipe, socket or device), not read");
    const std::string outside(SupportingFileEditor::kOutsideLink);
    const std::map<std::string, std::string> expected{
        {"a pipe", special},
        {"a link to /dev/zero", outside},
        {"a folder", couldNot("Is a directory")},
        {"a link to nothing", couldNot("No such file or directory")},
        {"an unreadable file", ::geteuid() == 0 ? outside : couldNot("Permission denied")},
        {"a file over the limit", std::string(SupportingFileEditor::kTooLarge)},
    };
    for (const zevaved_testsupport::OutsideKind& kind :
         zevaved_testsupport::outside_kinds(SupportingFileEditor::kSizeLimit - 1)) {
      kind.plant(at);
      auto loaded = zevaved_testsupport::unless_held_by(at, [&] { return SupportingFileEditor::load(at, folder); });
      QVERIFY2(loaded, (kind.name + ": the load waited on the pipe").c_str());
      QVERIFY2(!*loaded, (kind.name + ": loaded").c_str());
      QCOMPARE(q(loaded->error()), q(expected.at(kind.name)));
      zevaved_testsupport::unplant(at);
    }
  }

  void sheetShowsNameAndPlace() {
    write_file(folder / "docs/guide.md", "# Guide\n\nRead me.\n");
    auto view = opened(listed(*model, paths.deploy), folder / "docs/guide.md");
    QCOMPARE(view->size(), QSize(SupportingFileEditor::kWidth, SupportingFileEditor::kHeight));
    QCOMPARE(labelOf(*view, "supportingTitle"), QString("guide.md"));
    QCOMPARE(labelOf(*view, "supportingLocation"), QString("docs/guide.md"));
    QCOMPARE(editor(*view)->font().pointSizeF(), model->settings().editorSize);
    QVERIFY(clean(*view));
    supportingFileShot(*view, "clean");
  }

  void managedSkillIsReadOnly() {
    const fs::path file = paths.pluginDeploy.parent_path() / "reference.md";
    write_file(file, "Reference.\n");
    const Skill plugin = listed(*model, paths.pluginDeploy);
    QVERIFY(plugin.managed);
    auto view = opened(plugin, file);
    QVERIFY(view->isLoaded());
    QCOMPARE(editor(*view)->toPlainText(), QString("Reference.\n"));
    QVERIFY(!editor(*view)->isEnabled());
    QVERIFY(!button(*view, "saveSupporting")->isEnabled());
    QCOMPARE(labelOf(*view, "supportingStatus"), q(SupportingFileEditor::kManaged));
    supportingFileShot(*view, "managed");
  }

  // Edits that end at the loaded text, or at a canonically equivalent
  // spelling of it, leave the file clean; the model's flag follows.
  void backToTheLoadedTextIsClean() {
    write_file(folder / "cafe.md", "caf\u00e9\n");  // precomposed
    auto view = opened(listed(*model, paths.deploy), folder / "cafe.md");
    QVERIFY(clean(*view));
    QTest::keyClicks(editor(*view), "x");
    QVERIFY(dirty(*view));
    QVERIFY(model->auxiliaryDirty());
    supportingFileShot(*view, "dirty");
    QTest::keyClick(editor(*view), Qt::Key_Backspace);
    QVERIFY(clean(*view));
    QVERIFY(!model->auxiliaryDirty());
    editor(*view)->setPlainText(QString::fromUtf8("cafe\u0301\n"));  // decomposed
    QVERIFY(clean(*view));
    QVERIFY(!model->auxiliaryDirty());
  }

  // A changed sheet stays until its close button is answered with "Discard".
  void closingAChangedSheet() {
    write_file(folder / "close.md", "Close me.\n");
    auto view = opened(listed(*model, paths.deploy), folder / "close.md");
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClicks(editor(*view), "Mine ");
    QVERIFY(dirty(*view));
    const QString draft = editor(*view)->toPlainText();

    world.prompts->alerts.clear();
    world.prompts->answer(std::string(SupportingFileEditor::kKeepEditing));
    button(*view, "closeSupporting")->click();
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));
    QCOMPARE(world.prompts->alerts[0].message, std::string(SupportingFileEditor::kDiscardQuestion));
    QVERIFY(
        (world.prompts->alerts[0].buttons == std::vector<std::string>{std::string(SupportingFileEditor::kKeepEditing),
                                                                      std::string(SupportingFileEditor::kDiscard)}));
    // Escape asks the same question (here closed without an answer); the
    // window's close and reject() do nothing at all.
    editor(*view)->setFocus();
    QTest::keyClick(editor(*view), Qt::Key_Escape);  // the button clicks after its press shows
    QTRY_COMPARE(world.prompts->alerts.size(), std::size_t(2));
    view->reject();
    QCloseEvent closing;
    QCoreApplication::sendEvent(view.get(), &closing);
    QVERIFY(view->isVisible());
    QCOMPARE(editor(*view)->toPlainText(), draft);
    QVERIFY(model->auxiliaryDirty());

    world.prompts->answer(std::string(SupportingFileEditor::kDiscard));
    button(*view, "closeSupporting")->click();
    QVERIFY(!view->isVisible());
    QVERIFY(!model->auxiliaryDirty());
    QCOMPARE(read_file(folder / "close.md"), std::string("Close me.\n"));

    // Clean, Escape closes it without asking.
    auto again = opened(listed(*model, paths.deploy), folder / "close.md");
    again->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(again.get()));
    QTest::keyClick(editor(*again), Qt::Key_Escape);
    QTRY_VERIFY(!again->isVisible());
    QCOMPARE(world.prompts->alerts.size(), std::size_t(3));
  }

  // A save goes through the host with the file's own line ends and
  // characters, makes the sheet clean and lists nothing again.
  void saveWritesTheFile() {
    const std::string original = "one\r\ntwo\u00a0three\r\n";
    write_file(folder / "crlf.md", original);
    auto view = opened(listed(*model, paths.deploy), folder / "crlf.md");
    QVERIFY(clean(*view));
    QTest::keyClicks(editor(*view), "zero ");
    QVERIFY(dirty(*view));
    world.relay->clear();
    button(*view, "saveSupporting")->click();
    QVERIFY(QTest::qWaitFor([&] { return !view->isDirty(); }, patience));
    QVERIFY(clean(*view));
    QVERIFY(!errorShown(*view));
    QVERIFY(!model->auxiliaryDirty());
    QCOMPARE(read_file(folder / "crlf.md"), "zero " + original);
    QCOMPARE(world.count("library.saveFile"), 1L);
    QCOMPARE(world.count("library.list"), 0L);

    // The next save is checked against the text just saved.
    QTest::keyClicks(editor(*view), "0");
    button(*view, "saveSupporting")->click();
    QVERIFY(QTest::qWaitFor([&] { return !view->isDirty(); }, patience));
    QVERIFY(!errorShown(*view));
    QCOMPARE(read_file(folder / "crlf.md"), "zero 0" + original);
  }

  // A file changed on disk after the load is refused by the host: the draft
  // stays, still unsaved, with the host's words in red.
  void staleSaveKeepsTheDraft() {
    write_file(folder / "stale.md", "Loaded.\n");
    auto view = opened(listed(*model, paths.deploy), folder / "stale.md");
    QTest::keyClicks(editor(*view), "Mine ");
    write_file(folder / "stale.md", "Changed elsewhere.\n");
    button(*view, "saveSupporting")->click();
    QVERIFY(QTest::qWaitFor([&] { return errorShown(*view); }, patience));
    QCOMPARE(labelOf(*view, "supportingError"),
             QString("this file changed on disk; your draft is kept. Copy it, then choose Discard & Close and open the "
                     "file again to load the new text before saving"));
    QCOMPARE(editor(*view)->toPlainText(), QString("Mine Loaded.\n"));
    QVERIFY(dirty(*view));
    QVERIFY(model->auxiliaryDirty());
    QCOMPARE(read_file(folder / "stale.md"), std::string("Changed elsewhere.\n"));
    supportingFileShot(*view, "stale");
    world.prompts->answer(std::string(SupportingFileEditor::kDiscard));
    button(*view, "closeSupporting")->click();
  }

  // Ctrl+S twice, and a click on Save, while the host holds the first save:
  // one save goes out, Save stays off while it runs, the sheet ends saved
  // with nothing in red, and what was typed meanwhile stays unsaved.
  void oneSaveAtATime() {
    using namespace std::chrono_literals;
    write_file(folder / "twice.md", "Loaded.\n");
    auto view = opened(listed(*model, paths.deploy), folder / "twice.md");
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClicks(editor(*view), "Mine ");
    auto held = std::make_shared<std::atomic<bool>>(true);
    world.relay->setBeforeRequest([held](const std::string& method) {
      while (method == "library.saveFile" && *held) std::this_thread::sleep_for(5ms);
    });
    // Let go however the test ends, so that the relay can stop.
    const std::unique_ptr<void, std::function<void(void*)>> release(held.get(), [&, held](void*) {
      *held = false;
      world.relay->setBeforeRequest({});
    });
    world.relay->clear();
    QTest::keyClick(editor(*view), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(QTest::qWaitFor([&] { return world.count("library.saveFile") == 1; }, patience));
    QVERIFY(!button(*view, "saveSupporting")->isEnabled());
    QTest::keyClick(editor(*view), Qt::Key_S, Qt::ControlModifier);
    button(*view, "saveSupporting")->click();
    QTest::keyClicks(editor(*view), "x");
    QVERIFY(!button(*view, "saveSupporting")->isEnabled());
    QTest::qWait(100);
    *held = false;
    // Saved: the text sent is the baseline, the letter typed since is not.
    QVERIFY(QTest::qWaitFor([&] { return read_file(folder / "twice.md") == "Mine Loaded.\n"; }, patience));
    QVERIFY(QTest::qWaitFor([&] { return button(*view, "saveSupporting")->isEnabled(); }, patience));
    QTest::qWait(200);
    QCOMPARE(world.count("library.saveFile"), 1L);
    QVERIFY(!errorShown(*view));
    QVERIFY(dirty(*view));
    QCOMPARE(read_file(folder / "twice.md"), std::string("Mine Loaded.\n"));

    // The letter typed meanwhile saves against the text just saved.
    QTest::keyClick(editor(*view), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(QTest::qWaitFor([&] { return !view->isDirty(); }, patience));
    QVERIFY(clean(*view));
    QVERIFY(!errorShown(*view));
    QCOMPARE(world.count("library.saveFile"), 2L);
    QCOMPARE(read_file(folder / "twice.md"), std::string("Mine xLoaded.\n"));
  }

  // A save ends as every work button does: what it did ("Saved.") alone on
  // its own line, told once, with the status beside the buttons shown and
  // read as it is; the focus stays where the person acted (Save, or the text for
  // Ctrl+S); a refusal is told on the red line and heard on Save until the
  // next save. The next edit takes "Saved." away: it no longer holds.
  void aSaveTellsWhatItDidAlone() {
    struct Case {
      const char* how;
      bool key;
      bool stale;
    };
    const Case cases[] = {{"Save", false, false}, {"Ctrl+S", true, false}, {"Save, refused", false, true}};
    for (const Case& c : cases) {
      write_file(folder / "told.md", "Loaded.\n");
      auto view = opened(listed(*model, paths.deploy), folder / "told.md");
      view->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(view.get()));
      QTest::keyClicks(editor(*view), "Mine ");
      if (c.stale) write_file(folder / "told.md", "Changed elsewhere.\n");
      QPushButton* save = button(*view, "saveSupporting");
      QWidget* acted = c.key ? static_cast<QWidget*>(editor(*view)) : save;
      acted->setFocus(Qt::TabFocusReason);
      if (c.key)
        QTest::keyClick(acted, Qt::Key_S, Qt::ControlModifier);
      else
        QTest::keyClick(acted, Qt::Key_Space);
      const char* line = c.stale ? "supportingError" : "supportingSaved";
      // Told once the sheet has settled.
      QVERIFY2(QTest::qWaitFor([&] { 
        const QString told = toldBy(*view, line);
        return told.startsWith("told: ") && told.size() > QString("told: ").size();
      }, patience),
               qPrintable(QString(c.how) + ": " + toldBy(*view, line)));
      QCOMPARE(toldBy(*view, line), c.stale ? "told: " + labelOf(*view, "supportingError") : QString("told: Saved."));
      // The status is read as it stands, telling nothing of the save.
      QCOMPARE(QAccessible::queryAccessibleInterface(view->findChild<QWidget*>("supportingStatus"))
                   ->text(QAccessible::Name),
               labelOf(*view, "supportingStatus"));
      QCOMPARE(labelOf(*view, "supportingStatus"),
               q(c.stale ? SupportingFileEditor::kUnsaved : SupportingFileEditor::kBackedUp));
      QVERIFY2(view->focusWidget() == acted, c.how);
      if (c.stale) {
        QCOMPARE(toldBy(*view, "supportingSaved"), QString("nothing shown"));
        QCOMPARE(save->accessibleDescription(), labelOf(*view, "supportingError"));
        supportingFileShot(*view, "refused-told");
        world.prompts->answer(std::string(SupportingFileEditor::kDiscard));
        button(*view, "closeSupporting")->click();
        continue;
      }
      QVERIFY(save->accessibleDescription().isEmpty());
      if (!c.key) supportingFileShot(*view, "saved-told");
      QTest::keyClicks(editor(*view), "x");
      QCOMPARE(toldBy(*view, "supportingSaved"), QString("nothing shown"));
      world.prompts->answer(std::string(SupportingFileEditor::kDiscard));
      button(*view, "closeSupporting")->click();
    }
  }

  // A refusal's red line stays while the draft is unsaved and goes once a
  // later save of the same sheet goes through.
  void aRefusalGoesOnceTheFileIsSaved() {
    write_file(folder / "again.md", "Loaded.\n");
    auto view = opened(listed(*model, paths.deploy), folder / "again.md");
    QTest::keyClicks(editor(*view), "Mine ");
    write_file(folder / "again.md", "Changed elsewhere.\n");
    button(*view, "saveSupporting")->click();
    QVERIFY(QTest::qWaitFor([&] { return errorShown(*view); }, patience));
    QVERIFY(dirty(*view));
    // The other program puts the loaded text back: the next save is taken.
    write_file(folder / "again.md", "Loaded.\n");
    button(*view, "saveSupporting")->click();
    QVERIFY(QTest::qWaitFor([&] { return !view->isDirty(); }, patience));
    QVERIFY(clean(*view));
    QVERIFY(!errorShown(*view));
    QCOMPARE(read_file(folder / "again.md"), std::string("Mine Loaded.\n"));
    supportingFileShot(*view, "saved-after-refusal");
  }

  // A folder of the skill that refuses writes, the superuser's too: the
  // refusal names it, the draft stays unsaved and the file keeps its text.
  void saveIntoAnUnwritableFolderNamesIt() {
    const fs::path locked = folder / "locked";
    write_file(locked / "notes.md", "Loaded.\n");
    auto view = opened(listed(*model, paths.deploy), locked / "notes.md");
    QTest::keyClicks(editor(*view), "Mine ");
    {
      zevaved_testsupport::UnwritableFolder unwritable(locked);
      if (!unwritable.locked()) QSKIP("this file system lets the folder be written");
      button(*view, "saveSupporting")->click();
      QVERIFY(QTest::qWaitFor([&] { return errorShown(*view); }, patience));
    }
    QCOMPARE(labelOf(*view, "supportingError"),
             q("Zevaved can\u2019t write to " + locked.string() +
               ": the folder is read-only or locked. Nothing was saved and your draft is kept; make the folder "
               "writable, then save again."));
    QVERIFY(dirty(*view));
    QCOMPARE(read_file(locked / "notes.md"), std::string("Loaded.\n"));
    world.prompts->answer(std::string(SupportingFileEditor::kDiscard));
    button(*view, "closeSupporting")->click();
  }

  // The skill's folder renamed outside, or its SKILL.md swapped for a link,
  // after the sheet loaded and before any listing: the refusal says so in
  // the host's words, the draft stays unsaved and nothing is written.
  void aSaveOfASkillThatWentOrWasSwappedSaysWhy() {
    const fs::path moved = folder.parent_path() / "deploy-moved";
    const fs::path elsewhere = world.sandbox.root / "swapped";
    struct Case {
      const char* what;
      std::function<void()> swap, back;
      std::string error;
    };
    const Case cases[] = {
        {"folder renamed", [&] { fs::rename(folder, moved); }, [&] { fs::rename(moved, folder); },
         "the skill moved or was removed: No such file or directory; your draft is kept"},
        {"SKILL.md a link",
         [&] {
           fs::create_directories(elsewhere);
           fs::rename(paths.deploy, elsewhere / "SKILL.md");
           fs::create_symlink(elsewhere / "SKILL.md", paths.deploy);
         },
         [&] {
           fs::remove(paths.deploy);
           fs::rename(elsewhere / "SKILL.md", paths.deploy);
         },
         "Zevaved can\u2019t save " + (folder / "went.md").string() +
             ": this SKILL.md is a link; edit the file it points to. Nothing was saved and your draft is kept."},
    };
    write_file(folder / "went.md", "Loaded.\n");
    for (const auto& c : cases) {
      auto view = opened(listed(*model, paths.deploy), folder / "went.md");
      QTest::keyClicks(editor(*view), "Mine ");
      c.swap();
      button(*view, "saveSupporting")->click();
      const bool refused = QTest::qWaitFor([&] { return errorShown(*view); }, patience);
      const QString said = labelOf(*view, "supportingError");
      c.back();
      QVERIFY2(refused, c.what);
      QVERIFY2(said == q(c.error), qPrintable(QString(c.what) + ": " + said));
      QVERIFY(dirty(*view));
      QCOMPARE(read_file(folder / "went.md"), std::string("Loaded.\n"));
      if (&c == cases) supportingFileShot(*view, "moved-or-removed");
      world.prompts->answer(std::string(SupportingFileEditor::kDiscard));
      button(*view, "closeSupporting")->click();
    }
  }

  // A skill the host did not list has no record: "Save" sends nothing.
  void noRecordSendsNothing() {
    Skill unlisted = listed(*model, paths.deploy);
    const fs::path other = World::writeSkill(world.sandbox.root / "unlisted", "other", "Other", "Not listed.");
    unlisted.file = other;
    write_file(other.parent_path() / "notes.md", "Notes.\n");
    auto view = opened(unlisted, other.parent_path() / "notes.md");
    QTest::keyClicks(editor(*view), "x");
    world.relay->clear();
    button(*view, "saveSupporting")->click();
    QTest::qWait(200);
    QCOMPARE(world.count("library.saveFile"), 0L);
    QVERIFY(dirty(*view));
    QVERIFY(!errorShown(*view));
    world.prompts->answer(std::string(SupportingFileEditor::kDiscard));
    button(*view, "closeSupporting")->click();
  }

  // Last: it replaces the model with one that has no host client. "Save"
  // then reports the missing host as the window's failure and keeps the draft.
  void noHostClientIsTheWindowsFailure() {
    const Skill deploy = listed(*model, paths.deploy);
    model = &world.makeModel(World::Host::none);
    write_file(folder / "offline.md", "Offline.\n");
    auto view = opened(deploy, folder / "offline.md");
    QTest::keyClicks(editor(*view), "x");
    QVERIFY(!model->hostFailure());
    button(*view, "saveSupporting")->click();
    QVERIFY(model->hostFailure());
    QVERIFY(dirty(*view));
    QVERIFY(!errorShown(*view));
    QCOMPARE(read_file(folder / "offline.md"), std::string("Offline.\n"));
    world.prompts->answer(std::string(SupportingFileEditor::kDiscard));
    button(*view, "closeSupporting")->click();
  }
};

RUROZ_TEST(SupportingFileTest)
#include "supporting_file_test.moc"
