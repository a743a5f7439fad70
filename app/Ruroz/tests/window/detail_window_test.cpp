// A skill's detail page in the real window over the real host: the selected
// skill's instructions are rendered (heading, code block, table, a picture
// from its folder); editing and Ctrl+S write SKILL.md through the host; an
// earlier version comes back from the edit history as an unsaved draft;
// leaving the skill asks about the draft; the actions menu renames the skill
// on disk and removes it from the library. A skill of 20,000 files shows
// them all on its Files tab within moments of their listing, while the
// window keeps answering. A save over a file changed on disk is refused with
// the draft kept, and a SKILL.md that is not UTF-8 is shown with its reason
// and offers no editor; a draft whose front matter does not read and an
// immutable SKILL.md are refused with their cause. A draft of a skill renamed
// or removed outside stays in the editor while the list follows the disk (a
// folder moved outside takes the draft with it, the focus kept and the move
// told), and
// every save of it is refused with that cause; the "Save your changes?"
// prompt about it lets go once answered, and Discard Changes opens the skill
// chosen. An agent's availability
// toggle, pressed from the keyboard, keeps the focus (for a screen reader
// too) and its place in the Tab order, and reads as a check box in its new
// state. A save that a stopped host holds is told in the window within
// seconds, with the draft and the selection kept, and lands once when the
// host runs again.
#include <signal.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "Detail/files_view.h"
#include "Detail/markdown_editor.h"
#include "Detail/markdown_view.h"
#include "Skills/skill_availability.h"
#include "Skills/skill_list.h"
#include "Directory/skill_directory_browser.h"
#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "window_harness.h"
#include "zevaved_testsupport/helpers.h"

#include <xcb/xcb.h>

using ruroz::GroupedSkillList;
using ruroz::MarkdownEditor;
using ruroz::MarkdownView;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruroz_test::textOf;

namespace {

constexpr int kFileFolders = 20;
constexpr int kFilesPerFolder = 1000;

constexpr auto kGuideBody =
    "# Release guide\n"
    "\n"
    "Ship the app in three steps. See [the checklist](checklist.md).\n"
    "\n"
    "```sh\n"
    "make release && ./scripts/publish --channel stable\n"
    "```\n"
    "\n"
    "| Step | Who |\n"
    "| --- | --- |\n"
    "| Build | CI |\n"
    "| Publish | You |\n"
    "\n"
    "> Check the changelog before you publish.\n"
    "\n"
    "![The release flow](flow.png)\n";

// The longest time the event loop went without running a timer due every
// 10 ms, from its start: how long the window could not answer.
class Heartbeat {
 public:
  Heartbeat() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start(10);
  }
  qint64 longestMilliseconds() const { return std::max(longest_, clock_.elapsed() - last_); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

// How long this process's threads stood ready to run while the processors
// ran other programs' work, since it was made: the longest such wait of any
// one thread, in milliseconds (the kernel's count, the second field of each
// /proc/self/task/*/schedstat, in nanoseconds). Taken from a span's time, it
// leaves what the window's own work took, however loaded the machine is.
class ReadyWait {
 public:
  ReadyWait() : start_(read()) {}
  qint64 longestMilliseconds() const {
    std::int64_t longest = 0;
    for (const auto& [thread, waited] : read()) {
      const auto before = start_.find(thread);
      longest = std::max(longest, waited - (before == start_.end() ? 0 : before->second));
    }
    return longest / 1'000'000;
  }

 private:
  static std::map<std::string, std::int64_t> read() {
    std::map<std::string, std::int64_t> waits;
    std::error_code failed;
    for (const auto& task : fs::directory_iterator("/proc/self/task", failed)) {
      std::ifstream stat(task.path() / "schedstat");
      std::int64_t ran = 0;
      std::int64_t waited = 0;
      if (stat >> ran >> waited) waits[task.path().filename().string()] = waited;
    }
    return waits;
  }
  std::map<std::string, std::int64_t> start_;
};

// Presses and lets go of the key `keysym` in the window through the X
// server, as a keyboard does: the event comes back over the app's own
// connection into its queue of window-system events (a key sent straight to a
// widget never waits in that queue). False without an X connection or such
// a key.
bool pressThroughX(QWidget* window, xcb_keysym_t keysym) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !window->windowHandle()) return false;
  xcb_connection_t* connection = x11->connection();
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const auto codes = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, codes), nullptr);
  if (!mapping) return false;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
  std::optional<xcb_keycode_t> code;
  for (int i = 0; i < codes && !code; ++i)
    if (symbols[i * mapping->keysyms_per_keycode] == keysym) code = static_cast<xcb_keycode_t>(setup->min_keycode + i);
  std::free(mapping);
  if (!code) return false;
  const auto target = static_cast<xcb_window_t>(window->windowHandle()->winId());
  for (const std::uint8_t type : {std::uint8_t{XCB_KEY_PRESS}, std::uint8_t{XCB_KEY_RELEASE}}) {
    xcb_key_press_event_t event{};
    event.response_type = type;
    event.detail = *code;
    event.time = XCB_CURRENT_TIME;
    event.root = xcb_setup_roots_iterator(setup).data->root;
    event.event = target;
    event.same_screen = 1;
    xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  }
  xcb_flush(connection);
  return true;
}

constexpr xcb_keysym_t kDownKey = 0xff54;  // XK_Down

}  // namespace

class DetailWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"DetailWindowTest"};

  // The process id of the host the app answers with; 0 for none.
  pid_t hostProcess() const {
    const auto welcome = harness.app().model().accountSync().host()->welcome();
    return welcome && welcome->hostPID > 0 ? static_cast<pid_t>(welcome->hostPID) : 0;
  }
  // A host stopped (as `kill -STOP` does) runs on as this goes, whatever
  // the test found, so that the harness can stop it.
  struct RunsOnAtTheEnd {
    pid_t pid;
    ~RunsOnAtTheEnd() { ::kill(pid, SIGCONT); }
  };

  GroupedSkillList* list() const {
    auto* found = harness.find<GroupedSkillList>("skillList");
    return found && found->isVisible() ? found : nullptr;
  }
  // Clicks the row of a skill as the pointer would; false while it is not listed.
  bool clickSkill(const fs::path& skillMD) {
    GroupedSkillList* view = list();
    if (!view) return false;
    const QModelIndex row = view->rows()->indexOfSkill(skillMD.string());
    if (!row.isValid()) return false;
    view->scrollTo(row);
    harness.clickOn(view->viewport(), view->visualRect(row).center());
    return true;
  }
  MarkdownView* reader() const {
    for (auto* view : harness.app().libraryWindow()->findChildren<MarkdownView*>())
      if (view->isVisible()) return view;
    return nullptr;
  }
  MarkdownEditor* editor() const {
    auto* found = harness.find<MarkdownEditor>("markdownEditor");
    return found && found->isVisible() ? found : nullptr;
  }
  // The Files tab's list once it shows `rows` rows, its first one in view.
  QAbstractItemView* fileRows(int rows) const {
    auto* view = harness.find<QAbstractItemView>("fileList");
    if (!view || !view->isVisible() || !view->model() || view->model()->rowCount() != rows) return nullptr;
    return view->viewport()->rect().intersects(view->visualRect(view->model()->index(0, 0))) ? view : nullptr;
  }
  QString footerStatus() const { return textOf(harness.find("footerStatus")); }
  // Opens the skill's editor and types `text` at the end of it; true once
  // the footer says the draft is unsaved.
  bool typeAtEnd(const fs::path& skillMD, const QString& text) {
    auto& model = harness.app().model();
    if (!harness.waitFor([&] { return clickSkill(skillMD); })) return false;
    if (!harness.waitFor([&] { return model.selection() == skillMD.string(); })) return false;
    if (!harness.click("editMode") || !harness.waitFor([&] { return editor() != nullptr; })) return false;
    editor()->moveCursor(QTextCursor::End);
    return harness.type("markdownEditor", text) && harness.waitFor([&] { return footerStatus() == "Unsaved changes"; });
  }
  std::string onDisk(const fs::path& file) const { return zevaved_testsupport::read_file(file.string()); }
  // Renames the skill to `name` ("library.rename") or removes it
  // ("library.remove") through `zevaved rpc`, as a person at the command
  // line does; empty once done, else why not.
  QString changeOutside(const QString& method, const fs::path& skillMD, const std::string& name) {
    const auto& records = harness.app().model().hostRecords();
    const auto record = records.find(skillMD.string());
    if (record == records.end()) return "no record of " + QString::fromStdString(skillMD.string());
    QProcess command;
    command.start(QCoreApplication::applicationDirPath() + "/zevaved",
                  {"rpc", method,
                   QString::fromStdString("{\"id\":\"" + record->second.id + "\"" +
                                          (method == "library.rename" ? ",\"name\":\"" + name + "\"}" : "}"))});
    if (!command.waitForFinished(30000)) return method + " did not finish";
    if (command.exitCode() != 0) return method + ": " + QString::fromUtf8(command.readAllStandardError());
    return {};
  }
  static QString names(const QList<QWidget*>& widgets) {
    QStringList named;
    for (const QWidget* widget : widgets)
      named << (widget->objectName().isEmpty() ? widget->metaObject()->className() : widget->objectName());
    return named.join(", ");
  }
  // The shown, enabled controls of the library window that Tab reaches, in
  // the order it reaches them.
  QList<QWidget*> tabOrder() const {
    QWidget* window = harness.app().libraryWindow();
    QList<QWidget*> order;
    for (QWidget* next = window->nextInFocusChain(); next && next != window; next = next->nextInFocusChain())
      if (next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)) order << next;
    return order;
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.sessionBus = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanup() { harness.tearDown(); }

  // First: the accessibility it turns on needs the session bus the app
  // first met, a private one that goes with its test.
  void anAvailabilityTogglePressedFromTheKeyboardKeepsTheFocus();
  void readEditRestoreRenameRemove();
  void hostileNamesAndATooLargeDocument();
  void twentyThousandFilesShowWhileTheWindowAnswers();
  void oddFilesAndFoldersAreShownWithWhy();
  void aStoppedHostIsToldWhileTheSaveWaits();
  void refusalsThatNameTheirCause();
  void aBrokenDraftAndAnImmutableSkillMdAreRefusedWithTheirCause();
  void aDraftFollowsItsSkillMovedOutside();
  void aDraftOfASkillRenamedOrRemovedOutside_data();
  void aDraftOfASkillRenamedOrRemovedOutside();
  void thePromptAboutADraftWhoseSkillLeftTheListLetsGo_data();
  void thePromptAboutADraftWhoseSkillLeftTheListLetsGo();
  void aStoppedHostIsToldWhileThePromptsSaveWaits();
  void whatIsDoneWhileThePromptsSaveWaitsIsDroppedAndTold_data();
  void whatIsDoneWhileThePromptsSaveWaitsIsDroppedAndTold();
  void aResultIsToldOnlyByTheActionThatMadeIt();
  void aRefreshIsNotToldOverItsQuestionAboutTheDraft_data();
  void aRefreshIsNotToldOverItsQuestionAboutTheDraft();
  void discoverAfterASavesWaitTellsItsOfflineLineOnce();
  void aSaveThatRenamesTheSkillKeepsItsPageInTabOrder_data();
  void aSaveThatRenamesTheSkillKeepsItsPageInTabOrder();
};

void DetailWindowTest::readEditRestoreRenameRemove() {
  const fs::path guide = harness.writeSkill(".agents/skills", "release-guide", "Release Guide",
                                            "How we ship a release.", kGuideBody);
  QImage flow(240, 120, QImage::Format_RGB32);
  flow.fill(QColor(70, 130, 180));
  QVERIFY(flow.save(QString::fromStdString((guide.parent_path() / "flow.png").string())));
  std::ofstream(guide.parent_path() / "checklist.md") << "- Tag\n- Build\n";
  const fs::path other = harness.writeSkill(".agents/skills", "notes", "Notes", "Things to remember.");

  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();

  // --- Read -----------------------------------------------------------------------------------
  QVERIFY(harness.waitFor([&] { return clickSkill(guide); }));
  QVERIFY(harness.waitFor([&] { return model.selection() == guide.string(); }));
  QVERIFY(harness.waitFor([&] { return reader() && reader()->isRendered(); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("readerHeading") && harness.shown("readerCode") && harness.shown("readerTable"); }));
  // The picture from the skill's folder, not the stand-in label.
  QVERIFY(harness.waitFor([&] {
    auto* image = harness.find<ruroz::LocalReaderImage>("readerImage");
    return image && image->isVisible() && image->hasImage();
  }));
  harness.shot("reader");

  // --- Edit and save with Ctrl+S ----------------------------------------------------------------
  QVERIFY(harness.click("editMode"));
  QVERIFY(harness.waitFor([&] { return editor() != nullptr; }));
  editor()->moveCursor(QTextCursor::End);
  QVERIFY(harness.type("markdownEditor", "First addition."));
  harness.pressOn(editor(), QKeySequence(Qt::Key_Return));
  QVERIFY(harness.waitFor([&] { return footerStatus() == "Unsaved changes"; }));
  const QString counted = textOf(harness.find("footerWords"));
  harness.press(QKeySequence(QStringLiteral("Ctrl+S")));
  QVERIFY(harness.waitFor([&] { return footerStatus() == "Saved"; }));
  // The count the draft had, as "Saved" shows: the saved text's.
  QCOMPARE(textOf(harness.find("footerWords")), counted);
  QVERIFY(harness.waitFor([&] { return onDisk(guide).ends_with("First addition.\n"); }));
  harness.shot("saved");

  // A second save, so that the history holds two earlier texts.
  editor()->moveCursor(QTextCursor::End);
  QVERIFY(harness.type("markdownEditor", "Second addition."));
  harness.pressOn(editor(), QKeySequence(Qt::Key_Return));
  QVERIFY(harness.waitFor([&] { return footerStatus() == "Unsaved changes"; }));
  // The menu command itself: without a window manager the window is not
  // made active again once the first alert closed, and no shortcut reaches it.
  QVERIFY(harness.trigger("saveAction"));
  QVERIFY2(harness.waitFor([&] { return footerStatus() == "Saved" && onDisk(guide).ends_with("Second addition.\n"); }),
           qPrintable(footerStatus() + " | " + QString::fromStdString(onDisk(guide)) + " | " +
                      QString::fromStdString(model.error().value_or("")) + " | " + QString::fromStdString(model.draft())));
  const std::string saved = onDisk(guide);

  // --- Edit history: the first version back into the editor -----------------------------------
  QVERIFY(harness.chooseMenuItem("skillActions", "Edit History\u2026"));
  QVERIFY(harness.waitFor([&] { return harness.shown("historyView"); }));
  auto* versions = harness.find<QAbstractItemView>("revisionList");
  QVERIFY(versions && versions->model()->rowCount() >= 2);
  // The host lists the newest first; the last row is the original text.
  const QModelIndex first = versions->model()->index(versions->model()->rowCount() - 1, 0);
  versions->setCurrentIndex(first);
  QVERIFY(harness.waitFor([&] { return harness.find<QAbstractButton>("restoreButton")->isEnabled(); }));
  harness.shot("history");
  QVERIFY(harness.click("restoreButton"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("historyView"); }));
  QVERIFY(harness.waitFor([&] { return footerStatus() == "Unsaved changes" && editor(); }));
  QVERIFY(editor()->toPlainText().toStdString().find("First addition.") == std::string::npos);
  QCOMPARE(onDisk(guide), saved);
  harness.shot("restored");

  // --- Leaving the draft asks first -------------------------------------------------------------
  harness.answerNextAlert("Discard Changes");
  QVERIFY(clickSkill(other));
  QVERIFY(harness.waitFor([&] { return model.selection() == other.string(); }));
  QCOMPARE(harness.alertAnswers(), 1);
  QCOMPARE(onDisk(guide), saved);
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("skillTitle")) == "Notes"; }));

  // --- Rename ---------------------------------------------------------------------------------
  harness.answerNextAlert("Rename", "Field Notes");
  QVERIFY(harness.chooseMenuItem("skillActions", "Rename\u2026"));
  const fs::path renamed = other.parent_path().parent_path() / "field-notes" / "SKILL.md";
  QVERIFY(harness.waitFor([&] { return fs::exists(renamed) && !fs::exists(other.parent_path()); }));
  QVERIFY(harness.waitFor([&] { return model.selection() == renamed.string(); }));
  // The host names the skill after its new folder.
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("skillTitle")) == "field-notes"; }));
  harness.shot("renamed");

  // --- Remove ---------------------------------------------------------------------------------
  harness.answerNextAlert("Remove Skill");
  QVERIFY(harness.chooseMenuItem("skillActions", "Remove\u2026"));
  QVERIFY(harness.waitFor([&] {
    return !fs::exists(renamed) && list() && !list()->rows()->indexOfSkill(renamed.string()).isValid() &&
           model.selection() != renamed.string();
  }));
  harness.shot("removed");
}

// A name that reorders itself and a description that rings and paints show
// their codes, never their effects, with the folder beside the name; the
// folder's name finds the skill. A SKILL.md too large to cross the protocol
// says so and what the limit is, instead of an empty reader and editor.
void DetailWindowTest::hostileNamesAndATooLargeDocument() {
  // The characters themselves: front matter takes a value as written.
  const fs::path invoice = harness.writeSkill(".agents/skills", "invoice-helper", "safe\u202Egpj.exe",
                                              "Rings \a and paints \x1B[31mred");
  const fs::path notes = harness.writeSkill(".agents/skills", "notes", "Notes", "Things to remember.");
  const fs::path huge = harness.writeSkill(".agents/skills", "huge", "Huge", "Far too long.",
                                           std::string(std::size_t{5} << 20, 'w'));

  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();

  QVERIFY(harness.waitFor([&] { return list() && list()->rows()->indexOfSkill(notes.string()).isValid(); }));
  QVERIFY(harness.type("searchField", "invoice-help"));
  QVERIFY(harness.waitFor([&] {
    return list() && list()->rows()->rowCount() == 1 && list()->rows()->indexOfSkill(invoice.string()).isValid();
  }));
  const QModelIndex row = list()->rows()->indexOfSkill(invoice.string());
  QCOMPARE(row.data(ruroz::SkillListModel::nameRole).toString(), QString("safe\\u{202e}gpj.exe"));
  QCOMPARE(row.data(ruroz::SkillListModel::summaryRole).toString(), QString("Rings \\u{7} and paints \\u{1b}[31mred"));
  QVERIFY(row.data(ruroz::SkillListModel::ownershipRole).toString().endsWith("Folder: invoice-helper"));
  QVERIFY(clickSkill(invoice));
  QVERIFY(harness.waitFor([&] { return model.selection() == invoice.string(); }));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("skillTitle")) == "safe\\u{202e}gpj.exe"; }));
  QCOMPARE(textOf(harness.find("skillFolder")), QString("Folder: invoice-helper"));
  QCOMPARE(textOf(harness.find("skillSummary")), QString("Rings \\u{7} and paints \\u{1b}[31mred"));
  harness.shot("hostile-name");

  harness.find<QLineEdit>("searchField")->clear();
  QVERIFY(harness.waitFor([&] { return clickSkill(huge); }));
  QVERIFY(harness.waitFor([&] { return model.selection() == huge.string() && harness.shown("notShown"); }));
  QVERIFY(!harness.shown("skillFolder"));
  QVERIFY(!harness.find<QAbstractButton>("editMode")->isEnabled());
  QVERIFY(!harness.shown("footerWords"));
  const QString why = textOf(harness.find("notShown")->findChild<QLabel*>("description"));
  QVERIFY2(why.startsWith("This SKILL.md is too large to show or edit here") && why.contains("512 KiB"), qPrintable(why));
  harness.shot("too-large");
}

// The Files tab of a skill of 20,000 files in 20 folders shows its rows
// within moments of the listing; the search answers while they come, the
// keys move through them, and another skill opens at once after.
void DetailWindowTest::twentyThousandFilesShowWhileTheWindowAnswers() {
  const fs::path many = harness.writeSkill(".agents/skills", "many-files", "many-files", "A skill of many files.");
  for (int folder = 0; folder < kFileFolders; ++folder) {
    const fs::path part = many.parent_path() / QString::asprintf("part-%02d", folder).toStdString();
    fs::create_directories(part);
    for (int n = 0; n < kFilesPerFolder; ++n)
      std::ofstream(part / QString::asprintf("file-%04d.txt", n).toStdString()) << "Line " << n << "\n";
  }
  const int rows = kFileFolders * kFilesPerFolder + 1;  // and SKILL.md
  const fs::path notes = harness.writeSkill(".agents/skills", "notes", "notes", "Things to remember.");
  // What the listing alone takes on this computer, off the window's thread.
  QElapsedTimer listing;
  const ReadyWait listingWaited;
  listing.start();
  QCOMPARE(ruroz::FilesView::list(many.parent_path()).size(), std::size_t(rows));
  const qint64 listingTakes = listing.elapsed() - listingWaited.longestMilliseconds();

  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QVERIFY(harness.waitFor([&] { return clickSkill(many); }));
  QVERIFY(harness.waitFor([&] { return model.selection() == many.string() && harness.shown("filesTab"); }));

  const Heartbeat heartbeat;
  QElapsedTimer sincePress;
  const ReadyWait showingWaited;
  sincePress.start();
  QVERIFY(harness.click("filesTab"));
  // The search answers while the files are listed and shown.
  QVERIFY(harness.type("searchField", "many"));
  QVERIFY(harness.waitFor([&] { return list() && list()->rows()->rowCount() == 1; }, 2s));
  QCOMPARE(model.selection(), std::optional(many.string()));
  const qint64 searched = sincePress.elapsed();
  QVERIFY(harness.waitFor([&] { return fileRows(rows) != nullptr; }, 60s));
  // Both spans are judged by the time their own work had: a build beside
  // the tests slows the one and not the other.
  const qint64 shownWall = sincePress.elapsed();
  const qint64 waited = showingWaited.longestMilliseconds();
  const qint64 shown = shownWall - waited;
  QAbstractItemView* files = fileRows(rows);
  QCOMPARE(files->model()->index(0, 0).data().toString(), QString("SKILL.md"));
  QCOMPARE(files->model()->index(rows - 1, 0).data().toString(), QString("part-19/file-0999.txt"));
  // Scrolled to its end and back, as a person would look through it.
  files->scrollToBottom();
  QTest::qWait(300);
  files->scrollToTop();
  QTest::qWait(100);
  const qint64 stall = heartbeat.longestMilliseconds();
  harness.shot("twenty-thousand-files");
  // Tab from the Files segment into the list, the arrows to a row's "Edit".
  harness.find("filesTab")->setFocus(Qt::TabFocusReason);
  for (const auto key : {Qt::Key_Tab, Qt::Key_Down, Qt::Key_Down, Qt::Key_Right}) harness.press(QKeySequence(key));
  QVERIFY(harness.waitFor(
      [&] { return files->hasFocus() && files->currentIndex() == files->model()->index(2, 1); }, 2s));
  harness.shot("twenty-thousand-files-keys");
  qInfo("%d files: listing %lld ms alone; the search answered after %lld ms, rows shown after %lld ms (%lld ms "
        "waiting for a processor), longest stall %lld ms",
        rows, listingTakes, searched, shownWall, waited, stall);
  QVERIFY2(shown < listingTakes + 2000, qPrintable(QString::number(shown)));
  QVERIFY2(stall < 500, qPrintable(QString::number(stall)));

  // Another skill opens at once.
  harness.find<QLineEdit>("searchField")->clear();
  QElapsedTimer sinceClick;
  sinceClick.start();
  QVERIFY(harness.waitFor([&] { return clickSkill(notes); }));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("skillTitle")) == "notes"; }, 2s));
  qInfo("another skill shown after %lld ms", sinceClick.elapsed());
}

// A supporting file whose name is not UTF-8, a pipe, a link to a device and
// a link to nothing show in the Files tab, escaped, with why they cannot be
// edited, and can still be revealed; a folder whose SKILL.md is a pipe, or a
// link to a private file, is no skill, and the warnings say why.
void DetailWindowTest::oddFilesAndFoldersAreShownWithWhy() {
  const fs::path notes = harness.writeSkill(".agents/skills", "notes", "notes", "Things to remember.");
  std::ofstream(notes.parent_path() / "caf\xE9.md") << "Latin-1 in its name.\n";
  QCOMPARE(::mkfifo((notes.parent_path() / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", notes.parent_path() / "null");
  fs::create_symlink(notes.parent_path() / "nowhere.md", notes.parent_path() / "gone.md");
  const fs::path skills = fs::canonical(notes.parent_path().parent_path());
  fs::create_directories(skills / "pipe");
  QCOMPARE(::mkfifo((skills / "pipe/SKILL.md").c_str(), 0600), 0);
  std::ofstream(harness.home() / "private.txt") << "---\nname: private\ndescription: d\n---\n";
  fs::create_directories(skills / "planted");
  fs::create_symlink(harness.home() / "private.txt", skills / "planted/SKILL.md");

  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QVERIFY(harness.waitFor([&] { return model.warnings().size() == 2; }));
  QCOMPARE(model.skills().size(), std::size_t(1));
  QCOMPARE(model.warnings(),
           (std::vector<std::string>{
               (skills / "pipe").string() + ": SKILL.md is a special file (a pipe, socket or device) and is not read",
               (skills / "planted").string() + ": SKILL.md is a link to a file not named SKILL.md and is not followed"}));
  QVERIFY(harness.shown("warningsPill"));

  QVERIFY(harness.waitFor([&] { return clickSkill(notes); }));
  QVERIFY(harness.waitFor([&] { return model.selection() == notes.string() && harness.shown("filesTab"); }));
  QVERIFY(harness.click("filesTab"));
  QVERIFY(harness.waitFor([&] { return fileRows(5) != nullptr; }));
  QAbstractItemView* files = fileRows(5);
  QCOMPARE(files->model()->index(0, 0).data().toString(), QString("SKILL.md"));
  const struct {
    int row;
    const char* name;
    const char* why;
  } odd[] = {
      {1, "caf\uFFFD.md", ruroz::FilesView::kNameNotUtf8},
      {2, "gone.md", ruroz::FilesView::kLinkToNothing},
      {3, "null", ruroz::FilesView::kLinkToSpecial},
      {4, "pipe", ruroz::FilesView::kSpecialFile},
  };
  for (const auto& o : odd) {
    const QString why = QString::fromUtf8(o.why);
    QCOMPARE(files->model()->index(o.row, 0).data().toString(), QString::fromUtf8(o.name) + " \u2014 " + why);
    QVERIFY2(!(files->model()->index(o.row, 1).flags() & Qt::ItemIsEnabled), o.name);
    QCOMPARE(files->model()->index(o.row, 1).data(Qt::ToolTipRole).toString(), why);
    QVERIFY2(files->model()->index(o.row, 2).flags() & Qt::ItemIsEnabled, o.name);
  }
  harness.shot("odd-files");

  QVERIFY(harness.click("warningsPill"));
  QAbstractItemView* warnings = nullptr;
  QVERIFY(harness.waitFor([&] {
    warnings = harness.find<QAbstractItemView>("scanWarningList");
    return warnings && warnings->isVisible();
  }));
  // Each warning whole, one row each.
  QCOMPARE(warnings->model()->rowCount(), 2);
  for (int row = 0; row < 2; ++row)
    QCOMPARE(warnings->model()->index(row, 0).data().toString(), QString::fromStdString(model.warnings()[row]));
  harness.shot("warnings");
  QVERIFY(harness.click("scanWarningsDone"));
  QVERIFY(harness.waitFor([&] { return !harness.find("scanWarnings"); }));
}

// A line added outside to the SKILL.md being edited: the notice shows, and
// Ctrl+S is refused in the window's alert with the host's words, heading
// whole, while the draft stays in the editor and the outside line on disk.
// A SKILL.md that is not UTF-8 shows why in place of the reader and offers
// no editor. A save into a folder that refuses writes names the folder.
void DetailWindowTest::refusalsThatNameTheirCause() {
  const fs::path guide = harness.writeSkill(".agents/skills", "guide", "Guide", "How we work.", "Loaded.\n");
  const fs::path latin = guide.parent_path().parent_path() / "latin" / "SKILL.md";
  const std::string latinBytes = "---\nname: Latin\ndescription: Old.\n---\nCaf\xe9 cr\xe8me.\n";
  zevaved_testsupport::write_file(latin, latinBytes);

  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();

  QVERIFY(typeAtEnd(guide, "Typed here."));
  const QString draft = editor()->toPlainText();
  const std::string outside = onDisk(guide) + "Added outside.\n";
  zevaved_testsupport::write_file(guide, outside);
  QVERIFY(harness.waitFor([&] { return harness.shown("noticeText"); }));

  harness.press(QKeySequence(QStringLiteral("Ctrl+S")));
  QMessageBox* alert = nullptr;
  QVERIFY(harness.waitFor([&] {
    alert = harness.find<QMessageBox>("errorAlert");
    return alert && alert->isVisible();
  }));
  QCOMPARE(alert->informativeText(),
           QString("this skill changed on disk; your draft is kept. Copy it, then Refresh (Ctrl+R) and choose Discard "
                   "Changes to load the new text before saving again"));
  QCOMPARE(alert->text(), QString("Couldn\u2019t complete that action:"));
  QCOMPARE(alert->windowTitle(), QString("Zevaved"));
  QCOMPARE(editor()->toPlainText(), draft);
  QCOMPARE(onDisk(guide), outside);
  harness.shot("stale-save-refused");
  harness.clickOn(alert->buttons().front());
  QVERIFY(harness.waitFor([&] { return !model.error(); }));
  QCOMPARE(footerStatus(), QString("Unsaved changes"));

  harness.answerNextAlert("Discard Changes");
  QVERIFY(clickSkill(latin));
  QVERIFY(harness.waitFor([&] { return model.selection() == latin.string() && harness.shown("notShown"); }));
  QCOMPARE(textOf(harness.find("notShown")->findChild<QLabel*>("description")),
           QString("This SKILL.md can\u2019t be shown or edited here: SKILL.md must be UTF-8. Use another editor to "
                   "fix it."));
  QVERIFY(!harness.find<QAbstractButton>("editMode")->isEnabled());
  QVERIFY(!editor());
  QVERIFY(!harness.shown("noticeText"));
  QCOMPARE(onDisk(guide), outside);
  QCOMPARE(onDisk(latin), latinBytes);
  harness.shot("not-utf8");

  // The guide's folder made unwritable, the superuser's too: File > Save
  // names it.
  QVERIFY(clickSkill(guide));
  QVERIFY(harness.waitFor([&] { return model.selection() == guide.string() && !harness.shown("noticeText"); }));
  zevaved_testsupport::UnwritableFolder locked(guide.parent_path());
  if (!locked.locked()) QSKIP("this file system lets the folder be written");
  QVERIFY(harness.click("editMode"));
  QVERIFY(harness.waitFor([&] { return editor() != nullptr; }));
  editor()->moveCursor(QTextCursor::End);
  QVERIFY(harness.type("markdownEditor", "Typed again."));
  QVERIFY(harness.waitFor([&] { return footerStatus() == "Unsaved changes"; }));
  // The menu command itself: without a window manager the window is not
  // made active again once the first alert closed, and no shortcut reaches it.
  QVERIFY(harness.trigger("saveAction"));
  QVERIFY2(harness.waitFor([&] {
    alert = harness.find<QMessageBox>("errorAlert");
    return alert && alert->isVisible();
  }),
           qPrintable(footerStatus() + " | " + QString::fromStdString(model.error().value_or("no error")) + " | " +
                      QString::fromStdString(onDisk(guide))));
  QCOMPARE(alert->informativeText(),
           QString::fromStdString("Zevaved can\u2019t write to " + guide.parent_path().string() +
                                  ": the folder is read-only or locked. Nothing was saved and your draft is kept; "
                                  "make the folder writable, then save again."));
  QVERIFY(editor()->toPlainText().endsWith("Typed again."));
  QCOMPARE(onDisk(guide), outside);
  harness.shot("unwritable-folder");
  harness.clickOn(alert->buttons().front());
  QVERIFY(harness.waitFor([&] { return !model.error(); }));
}

// A character typed before the first "---", SKILL.md swapped for a link,
// and a SKILL.md made immutable (the superuser's chattr +i) in a folder that
// takes writes: each save is refused in an alert that names the file and
// what is wrong, never "try again"; the draft stays in the editor and the
// file keeps its text.
void DetailWindowTest::aBrokenDraftAndAnImmutableSkillMdAreRefusedWithTheirCause() {
  const fs::path guide = harness.writeSkill(".agents/skills", "guide", "Guide", "How we work.", "Loaded.\n");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  const std::string before = onDisk(guide);

  QVERIFY(harness.waitFor([&] { return clickSkill(guide); }));
  QVERIFY(harness.waitFor([&] { return model.selection() == guide.string(); }));
  QVERIFY(harness.click("editMode"));
  QVERIFY(harness.waitFor([&] { return editor() != nullptr; }));
  editor()->moveCursor(QTextCursor::Start);
  QVERIFY(harness.type("markdownEditor", "x"));
  QVERIFY(harness.waitFor([&] { return footerStatus() == "Unsaved changes"; }));
  const QString broken = editor()->toPlainText();
  QVERIFY(broken.startsWith("x---"));

  QMessageBox* alert = nullptr;
  const auto alertShown = [&] {
    alert = harness.find<QMessageBox>("errorAlert");
    return alert && alert->isVisible();
  };
  harness.press(QKeySequence(QStringLiteral("Ctrl+S")));
  QVERIFY2(harness.waitFor(alertShown), qPrintable(QString::fromStdString(model.error().value_or("no error"))));
  QCOMPARE(alert->informativeText(),
           QString::fromStdString("Zevaved can\u2019t save " + guide.string() +
                                  ": SKILL.md needs front matter between --- lines with non-empty name and "
                                  "description. Nothing was saved and your draft is kept."));
  QCOMPARE(editor()->toPlainText(), broken);
  QCOMPARE(onDisk(guide), before);
  harness.shot("front-matter-refused");
  harness.clickOn(alert->buttons().front());
  QVERIFY(harness.waitFor([&] { return !model.error(); }));

  // The draft mended, SKILL.md swapped for a link to a SKILL.md elsewhere
  // (the listing then finds the skill there): the save is refused as that
  // link, and nothing is written through it.
  editor()->moveCursor(QTextCursor::Start);
  editor()->textCursor().deleteChar();
  editor()->moveCursor(QTextCursor::End);
  QVERIFY(harness.type("markdownEditor", "Typed here."));
  QVERIFY(harness.waitFor([&] { return editor()->toPlainText().startsWith("---"); }));
  const fs::path elsewhere = guide.parent_path().parent_path().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::rename(guide, elsewhere / "SKILL.md");
  fs::create_symlink(elsewhere / "SKILL.md", guide);
  QVERIFY(harness.trigger("saveAction"));
  const bool linkRefused = harness.waitFor(alertShown);
  const std::string throughLink = onDisk(elsewhere / "SKILL.md");
  if (linkRefused) harness.shot("skill-md-swapped-for-a-link");
  fs::remove(guide);
  fs::rename(elsewhere / "SKILL.md", guide);
  QVERIFY2(linkRefused, qPrintable(QString::fromStdString(model.error().value_or("no error"))));
  QCOMPARE(alert->informativeText(),
           QString::fromStdString("Zevaved can\u2019t save " + guide.string() +
                                  ": this SKILL.md is a link; edit the file it points to. Nothing was saved and "
                                  "your draft is kept."));
  QCOMPARE(throughLink, before);
  QVERIFY(editor()->toPlainText().endsWith("Typed here."));
  harness.clickOn(alert->buttons().front());
  QVERIFY(harness.waitFor([&] { return !model.error(); }));
  // The listing may have seen the link meanwhile (the skill listed where it
  // pointed); the next ones list it where it was again.
  harness.waitFor([] { return false; }, std::chrono::milliseconds(1500));
  const auto listedAt = [&](const fs::path& file) {
    return std::ranges::any_of(model.skills(), [&](const auto& s) { return s.id() == file.string(); });
  };
  QVERIFY(harness.waitFor([&] { return listedAt(guide) && !listedAt(elsewhere / "SKILL.md"); }));

  // The file made immutable: File > Save names the file.
  zevaved_testsupport::UnwritableFolder locked(guide);
  if (!locked.locked()) QSKIP("only the superuser can make a file immutable");
  // The menu command itself: without a window manager the window is not
  // made active again once the first alert closed, and no shortcut reaches it.
  QVERIFY(harness.trigger("saveAction"));
  QVERIFY2(harness.waitFor(alertShown), qPrintable(QString::fromStdString(model.error().value_or("no error"))));
  QCOMPARE(alert->informativeText(),
           QString::fromStdString("Zevaved can\u2019t write to " + guide.string() +
                                  ": the file is read-only or locked. Nothing was saved and your draft is kept; make "
                                  "the file writable, then save again."));
  QVERIFY(editor()->toPlainText().endsWith("Typed here."));
  QCOMPARE(onDisk(guide), before);
  harness.shot("immutable-skill-md");
  harness.clickOn(alert->buttons().front());
  QVERIFY(harness.waitFor([&] { return !model.error(); }));
  QCOMPARE(footerStatus(), QString("Unsaved changes"));
}

void DetailWindowTest::anAvailabilityTogglePressedFromTheKeyboardKeepsTheFocus() {
  const fs::path deploy = harness.writeSkill(".agents/skills", "deploy", "Deploy", "Ships the build.");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QVERIFY(harness.waitFor([&] { return clickSkill(deploy); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("agentButtonCodex") && harness.shown("agentButtonClaude"); }));
  const QPointer<ruroz::AgentToggle> claude = harness.find<ruroz::AgentToggle>("agentButtonClaude");
  const QPointer<ruroz::AgentToggle> codex = harness.find<ruroz::AgentToggle>("agentButtonCodex");
  // The Tab order around the toggles: the control before them, the two,
  // and the one after them (the rest of the window may still be filling).
  const auto aroundToggles = [&] {
    const QList<QWidget*> order = tabOrder();
    const qsizetype at = order.indexOf(claude.data());
    return at < 1 ? QList<QWidget*>() : order.mid(at - 1, 4);
  };
  const QList<QWidget*> order = aroundToggles();
  QCOMPARE(order.size(), 4);
  QCOMPARE(order[2], static_cast<QWidget*>(codex.data()));

  // Codex switched and switched back with Space, as a keyboard user does;
  // a screen reader is told of no other focus meanwhile (the skills listed
  // again must not claim it).
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  const bool claudeOn = claude->isOn(), codexOn = codex->isOn();
  for (const bool on : {!codexOn, codexOn}) {
    codex->setFocus(Qt::TabFocusReason);
    ruroz_test::AccessibilityEvents heard;
    harness.pressOn(codex, QKeySequence(Qt::Key_Space));
    QVERIFY(harness.waitFor([&] { return !model.changingAvailability() && codex && codex->isOn() == on; }));
    harness.waitFor([] { return false; }, std::chrono::milliseconds(500));
    for (const auto& event : heard.events())
      QVERIFY2(event.type != QAccessible::Focus || event.object.data() == codex.data(), qPrintable(heard.listing()));
    QVERIFY2(!model.error(), model.error().value_or("").c_str());
    harness.shot(on == codexOn ? "codex-back" : "codex-switched");
    QVERIFY(codex && claude);
    QCOMPARE(codex->window()->focusWidget(), static_cast<QWidget*>(codex.data()));
    QVERIFY2(aroundToggles() == order, qPrintable(names(tabOrder()) + "\n instead of\n" + names(order)));
    // A screen reader reads each toggle as a check box in its state.
    for (ruroz::AgentToggle* toggle : {claude.data(), codex.data()}) {
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(toggle);
      QCOMPARE(read->role(), QAccessible::CheckBox);
      QVERIFY(read->state().checkable);
      QCOMPARE(bool(read->state().checked), toggle == claude ? claudeOn : on);
      QCOMPARE(read->text(QAccessible::Description), toggle->toolTip());
    }
  }

  // An edit: "Unsaved changes" is told as the first key makes it, wherever
  // the focus is; Save, pressed from the keys, keeps the focus as it turns
  // off, and "Saved" is told.
  QVERIFY(harness.click("editMode"));
  QVERIFY(harness.waitFor([&] { return editor() != nullptr; }));
  ruroz_test::AccessibilityEvents heard;
  auto told = [&](const char* name) {
    const auto shown = heard.of(QAccessible::ObjectShow, harness.find(name));
    return shown.empty() ? QString() : shown.back().name;
  };
  editor()->moveCursor(QTextCursor::End);
  QVERIFY(harness.type("markdownEditor", "More."));
  QVERIFY(harness.waitFor([&] { return footerStatus() == "Unsaved changes"; }));
  QVERIFY2(harness.waitFor([&] { return told("footerStatus") == "Unsaved changes"; }), qPrintable(heard.listing()));
  QWidget* save = harness.find("saveButton");
  QVERIFY(harness.waitFor([&] { return save->isVisible() && save->isEnabled(); }));
  save->setFocus(Qt::TabFocusReason);
  harness.pressOn(save, QKeySequence(Qt::Key_Space));
  QVERIFY(harness.waitFor([&] { return footerStatus() == "Saved" && onDisk(deploy).ends_with("More."); }));
  // Told once the window has settled, as every result is.
  QVERIFY2(harness.waitFor([&] { return told("footerStatus") == "Saved"; }), qPrintable(heard.listing()));
  QCOMPARE(save->window()->focusWidget(), save);
  QVERIFY(!save->isEnabled());
  harness.shot("saved-from-the-keys");
}

// The skill open in Edit has its folder moved outside twice (`mv`). Each
// time the focus stays in the editor, where the next letters go; the move
// is told; and Ctrl+S saves the draft into the folder the listing now
// finds. Removed for good, the skill's draft stays, each save is refused
// under a title that ends with a colon, and Copy Draft puts the text on the
// clipboard.
void DetailWindowTest::aDraftFollowsItsSkillMovedOutside() {
  const fs::path review =
      harness.writeSkill(".agents/skills", "code-review", "code-review", "Reviews code.", "Loaded.\n");
  harness.writeSkill(".agents/skills", "notes", "notes", "Things to remember.");
  const fs::path skills = review.parent_path().parent_path();
  QVERIFY(harness.start().isEmpty());
  auto& model = harness.app().model();
  const auto listed = [&](const fs::path& skillMD) {
    return list() && list()->rows()->indexOfSkill(skillMD.string()).isValid();
  };
  // Types where the focus is, as a keyboard does.
  const auto typeHere = [this](const QString& text) { harness.typeInto(QApplication::focusWidget(), text); };
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));

  QVERIFY(harness.waitFor([&] { return listed(review); }));
  QVERIFY(clickSkill(review));
  QVERIFY(harness.waitFor([&] { return model.selection() == review.string(); }));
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
    // The save before answered first: the move is no part of it.
    harness.waitForAnswer();
    fs::rename(at.parent_path(), moved.parent_path());
    QVERIFY2(harness.waitFor([&] { return listed(moved) && !listed(at); }), name);
    const QString said = QString::fromStdString("This skill\u2019s folder moved to " + moved.parent_path().string() +
                                                (unsaved ? ". Your draft goes with it." : "."));
    const auto toldMove = [&] {
      const auto shown = heard.of(QAccessible::ObjectShow, harness.find("footerResult"));
      return !shown.empty() && shown.back().name == said;
    };
    QVERIFY2(harness.waitFor(toldMove),
             qPrintable(heard.listing()));
    QVERIFY2(focusMoves.isEmpty(), qPrintable(focusMoves.join(", ")));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(editor()));
    QCOMPARE(model.selection(), std::optional<std::string>(moved.string()));
    harness.shot(QString("followed-to-") + name);

    // The next letters go into the draft, which saves where the skill is now.
    typeHere(QString(" Then ") + name + ".");
    QVERIFY(editor()->toPlainText().endsWith(QString(" Then ") + name + "."));
    harness.press(QKeySequence(QStringLiteral("Ctrl+S")));
    QVERIFY2(harness.waitFor([&] { return footerStatus() == "Saved"; }),
             qPrintable(footerStatus() + " | " + QString::fromStdString(model.error().value_or(""))));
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
  harness.clickOn(alert->buttons().front());
  QVERIFY(harness.waitFor([&] { return !model.error(); }));
  QApplication::clipboard()->clear();
  QVERIFY(harness.click("copyDraftButton"));
  QVERIFY(harness.waitFor([&] { return QApplication::clipboard()->text() == draft; }));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("footerResult")) == "Copied your draft."; }));
  QVERIFY(!fs::exists(at.parent_path()));
  harness.shot("gone-draft-copied");
}

// A skill renamed or removed by the command line, or its folder removed
// from outside, while the window holds a draft of it. Once the listing has seen it the
// list shows what is on disk (the renamed skill and not the old one beside
// it; no removed one), and the editor keeps the draft under the notice.
// Ctrl+S, the Save button and Save in the "Save your changes?" prompt are
// each refused with the cause, never as a helper that could not start, and
// no folder comes back; the draft goes only when it is discarded.
void DetailWindowTest::aDraftOfASkillRenamedOrRemovedOutside_data() {
  QTest::addColumn<QString>("method");  // of `zevaved rpc`; none: the folder removed outside
  QTest::newRow("renamed by the command line") << "library.rename";
  QTest::newRow("removed by the command line") << "library.remove";
  QTest::newRow("removed from outside") << "";
}

void DetailWindowTest::aDraftOfASkillRenamedOrRemovedOutside() {
  QFETCH(QString, method);
  const bool renamed = method == "library.rename";
  const fs::path guide = harness.writeSkill(".agents/skills", "guide", "guide", "How we work.", "Loaded.\n");
  const fs::path notes = harness.writeSkill(".agents/skills", "notes", "notes", "Things to remember.");
  const fs::path handbook = guide.parent_path().parent_path() / "handbook" / "SKILL.md";
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();

  QVERIFY(typeAtEnd(guide, "Typed here."));
  const QString draft = editor()->toPlainText();

  if (!method.isEmpty()) {
    const QString refused = changeOutside(method, guide, "handbook");
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
    QVERIFY(fs::exists(handbook) == renamed);
  } else {
    fs::remove_all(guide.parent_path());
  }
  GroupedSkillList* shown = nullptr;
  QVERIFY(harness.waitFor([&] {
    shown = list();
    return shown && !shown->rows()->indexOfSkill(guide.string()).isValid() &&
           shown->rows()->indexOfSkill(handbook.string()).isValid() == renamed;
  }));
  QVERIFY(harness.waitFor([&] { return harness.shown("noticeText"); }));
  QCOMPARE(model.skills().size(), std::size_t(renamed ? 2 : 1));
  QCOMPARE(editor()->toPlainText(), draft);
  QCOMPARE(footerStatus(), QString("Unsaved changes"));
  harness.shot(renamed             ? "renamed-under-a-draft"
               : method.isEmpty() ? "removed-under-a-draft"
                                  : "removed-by-the-command-line-under-a-draft");

  const QString helperFailed = QString::fromUtf8(ruroz::HostUnavailable::text.data(),
                                                 qsizetype(ruroz::HostUnavailable::text.size()));
  const QString refusal =
      QString::fromStdString("the skill moved or was removed: " + guide.parent_path().string() +
                             " is no longer in your library; your draft is kept");
  const auto refused = [&](const char* how, const std::function<void()>& save) {
    save();
    QMessageBox* alert = nullptr;
    const bool shownAlert = harness.waitFor([&] {
      alert = harness.find<QMessageBox>("errorAlert");
      return alert && alert->isVisible();
    });
    if (!shownAlert) return QString(how) + ": no alert; " + footerStatus();
    const QString said = alert->informativeText();
    harness.shot(QString("refused-") + how);
    harness.clickOn(alert->buttons().front());
    if (!harness.waitFor([&] { return !model.error(); })) return QString(how) + ": the alert stays";
    if (said == helperFailed || said != refusal) return QString(how) + " said: " + said;
    if (fs::exists(guide.parent_path())) return QString(how) + ": the folder came back";
    if (!editor() || editor()->toPlainText() != draft) return QString(how) + ": the draft went";
    if (model.selection() != guide.string()) return QString(how) + ": another skill was opened";
    return QString();
  };
  QString wrong = refused("ctrl-s", [&] { harness.press(QKeySequence(QStringLiteral("Ctrl+S"))); });
  QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  wrong = refused("save-button", [&] { harness.click("saveButton"); });
  QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  wrong = refused("save-from-the-prompt", [&] {
    harness.answerNextAlert("Save");
    clickSkill(notes);
  });
  QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  if (renamed) QCOMPARE(onDisk(handbook).find("Typed here."), std::string::npos);

  // Discarded, the draft goes and the list is left as the disk has it.
  harness.answerNextAlert("Discard Changes");
  QVERIFY(clickSkill(notes));
  QVERIFY(harness.waitFor([&] { return model.selection() == notes.string() && !harness.shown("noticeText"); }));
  QCOMPARE(model.skills().size(), std::size_t(renamed ? 2 : 1));
  QVERIFY(!list()->rows()->indexOfSkill(guide.string()).isValid());
  QVERIFY(!fs::exists(guide.parent_path()));
}

// The host stopped (as `kill -STOP` does) while a save waits for it: the
// window says within seconds that the helper is not responding, keeps the
// draft, the selection and the unsaved state, and sends nothing again; once
// the host runs on, the save lands once and the word goes.
void DetailWindowTest::aStoppedHostIsToldWhileTheSaveWaits() {
  const fs::path guide = harness.writeSkill(".agents/skills", "guide", "Guide", "How we work.", "Loaded.\n");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();

  QVERIFY(typeAtEnd(guide, "Typed while the helper slept."));
  const QString draft = editor()->toPlainText();
  const std::string before = onDisk(guide);

  const pid_t pid = hostProcess();
  QVERIFY(pid > 0);
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  ruroz_test::AccessibilityEvents heard;
  QWidget* focused = QApplication::focusWidget();
  QCOMPARE(::kill(pid, SIGSTOP), 0);
  // Run on again whatever the test finds, so that the harness can stop it.
  const RunsOnAtTheEnd resume{pid};
  harness.press(QKeySequence(QStringLiteral("Ctrl+S")));
  QVERIFY(harness.waitFor([&] { return harness.shown("hostNotAnsweringBanner"); }, 15s));
  QCOMPARE(textOf(harness.find("hostNotAnsweringText")),
           QString("Zevaved\u2019s background helper isn\u2019t responding. Your skills on this computer and your "
                   "edits are safe; Zevaved keeps waiting and carries on as soon as it answers."));
  QCOMPARE(model.selection(), std::optional<std::string>(guide.string()));
  QVERIFY(editor());
  QCOMPARE(editor()->toPlainText(), draft);
  QCOMPARE(footerStatus(), QString("Unsaved changes"));
  QVERIFY(!model.error());
  QCOMPARE(onDisk(guide), before);
  // Told to a screen reader as it appears, the focus left where it was.
  QWidget* banner = harness.find("hostNotAnsweringBanner");
  QCOMPARE(QAccessible::queryAccessibleInterface(banner)->role(), QAccessible::Notification);
  const auto told = heard.of(QAccessible::ObjectShow, banner);
  QVERIFY2(!told.empty() && told.back().name == textOf(harness.find("hostNotAnsweringText")),
           qPrintable(heard.listing()));
  QCOMPARE(QApplication::focusWidget(), focused);
  harness.shot("host-not-answering");

  QCOMPARE(::kill(pid, SIGCONT), 0);
  QVERIFY2(harness.waitFor([&] { return footerStatus() == "Saved" && !harness.shown("hostNotAnsweringBanner"); }),
           qPrintable(footerStatus() + " | " + QString::fromStdString(model.error().value_or(""))));
  const std::string saved = onDisk(guide);
  QVERIFY(saved.ends_with("Typed while the helper slept.\n") || saved.ends_with("Typed while the helper slept."));
  QCOMPARE(saved.find("Typed while"), saved.rfind("Typed while"));
  QVERIFY(!model.error());
  QCOMPARE(model.selection(), std::optional<std::string>(guide.string()));
  harness.shot("host-answers-again");
}

// The "Save your changes?" prompt about a draft whose skill has left the
// list (renamed or removed by the command line) lets go once answered,
// whether another skill was clicked or the list's empty space was clicked
// and Down pressed: Cancel and Escape, and Save refused for the skill gone,
// each leave the skill open in the editor with the draft, and no prompt
// follows as the list takes the focus back; Discard Changes opens the row
// the user chose, and it stays open.
void DetailWindowTest::thePromptAboutADraftWhoseSkillLeftTheListLetsGo_data() {
  QTest::addColumn<QString>("method");  // of `zevaved rpc`
  QTest::addColumn<bool>("byKeys");     // the list's empty space clicked, then Down; else a skill clicked
  QTest::addColumn<QString>("answer");  // the prompt's button, or "Escape"
  QTest::newRow("renamed, clicked away, Cancel") << "library.rename" << false << "Cancel";
  QTest::newRow("renamed, clicked away, Escape") << "library.rename" << false << "Escape";
  QTest::newRow("renamed, clicked away, Save") << "library.rename" << false << "Save";
  QTest::newRow("renamed, clicked away, Discard") << "library.rename" << false << "Discard Changes";
  QTest::newRow("renamed, Down, Cancel") << "library.rename" << true << "Cancel";
  QTest::newRow("removed, clicked away, Cancel") << "library.remove" << false << "Cancel";
  QTest::newRow("removed, clicked away, Discard") << "library.remove" << false << "Discard Changes";
  QTest::newRow("removed, Down, Escape") << "library.remove" << true << "Escape";
  QTest::newRow("removed, Down, Save") << "library.remove" << true << "Save";
  QTest::newRow("removed, Down, Discard") << "library.remove" << true << "Discard Changes";
}

void DetailWindowTest::thePromptAboutADraftWhoseSkillLeftTheListLetsGo() {
  QFETCH(QString, method);
  QFETCH(bool, byKeys);
  QFETCH(QString, answer);
  // Atlas is listed first, so that the row clicked is not the first one.
  const fs::path atlas = harness.writeSkill(".agents/skills", "atlas", "atlas", "Maps.");
  const fs::path guide = harness.writeSkill(".agents/skills", "guide", "guide", "How we work.", "Loaded.\n");
  const fs::path notes = harness.writeSkill(".agents/skills", "notes", "notes", "Things to remember.");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();

  QVERIFY(typeAtEnd(guide, "Typed here."));
  const QString draft = editor()->toPlainText();
  const QString refused = changeOutside(method, guide, "handbook");
  QVERIFY2(refused.isEmpty(), qPrintable(refused));
  QVERIFY(harness.waitFor([&] { return list() && !list()->rows()->indexOfSkill(guide.string()).isValid(); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("noticeText"); }));
  QCOMPARE(list()->rows()->indexOfSkill(atlas.string()).row(), 0);

  // Every prompt that shows is counted: the first gets the answer, any later
  // one Discard Changes, so that a prompt that keeps coming back ends. Once
  // no alert shows, the library window is made active again, as a window
  // manager does when a dialog goes (none runs under Xvfb): the focus comes
  // back to where it was.
  int prompts = 0;
  int asked = 1;  // how many prompts the user's moves should bring
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    bool alerted = false;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (box && box->isVisible()) alerted = true;
      if (!box || !box->isVisible() || box->text() != "Save your changes?" || box->property("answered").toBool())
        continue;
      box->setProperty("answered", true);
      const QString button = ++prompts <= asked ? answer : QString("Discard Changes");
      if (button == "Escape") {
        harness.pressOn(box, QKeySequence(Qt::Key_Escape));
        continue;
      }
      for (QAbstractButton* pressed : box->buttons())
        // The alert's answer: part of the press that asked it, as the harness's own.
        if (pressed->text() == button) pressed->click();
    }
    QMainWindow* window = harness.app().libraryWindow();
    if (!alerted && !window->isActiveWindow()) window->activateWindow();
  });
  watch.start(50);

  const fs::path chosen = byKeys ? atlas : notes;
  if (byKeys) {
    GroupedSkillList* view = list();
    const QRect last = view->visualRect(view->rows()->index(view->rows()->rowCount() - 1));
    QVERIFY(last.bottom() + 20 < view->viewport()->height());
    harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                    "a click below the last row chooses no row");
    harness.clickOn(view->viewport(), QPoint(last.center().x(), last.bottom() + 10));
    QVERIFY(!view->currentIndex().isValid());
    harness.pressOn(view, QKeySequence(Qt::Key_Down));
  } else {
    // Cancelled, the question leaves everything as it was, as checked below.
    if (answer == "Cancel" || answer == "Escape")
      harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                      "the question about the draft, cancelled, leaves everything as it was");
    QVERIFY(clickSkill(notes));
  }
  QVERIFY(harness.waitFor([&] { return prompts >= 1; }));
  if (answer == "Save") {
    QMessageBox* alert = nullptr;
    QVERIFY(harness.waitFor([&] {
      alert = harness.find<QMessageBox>("errorAlert");
      return alert && alert->isVisible();
    }));
    QCOMPARE(alert->informativeText(),
             QString::fromStdString("the skill moved or was removed: " + guide.parent_path().string() +
                                    " is no longer in your library; your draft is kept"));
    harness.clickOn(alert->buttons().front());
    QVERIFY(harness.waitFor([&] { return !model.error(); }));
  }
  // The time a prompt took to come back.
  QTest::qWait(1500);
  harness.shot("after-" + QString(QTest::currentDataTag()).toLower().replace(", ", "-").replace(' ', '-'));
  watch.stop();
  QCOMPARE(prompts, 1);
  if (answer == "Discard Changes") {
    QCOMPARE(model.selection(), std::optional<std::string>(chosen.string()));
    QVERIFY(!harness.shown("noticeText"));
    QCOMPARE(list()->currentIndex(), list()->rows()->indexOfSkill(chosen.string()));
    return;
  }
  QCOMPARE(model.selection(), std::optional<std::string>(guide.string()));
  QVERIFY(editor());
  QCOMPARE(editor()->toPlainText(), draft);
  QCOMPARE(footerStatus(), QString("Unsaved changes"));
  QVERIFY(harness.shown("noticeText"));
  QVERIFY(!model.error());
  // Back where the user acted, with no row taken for the skill open.
  QCOMPARE(QApplication::focusWidget(), list());
  QVERIFY(!list()->currentIndex().isValid());
  QVERIFY(!fs::exists(guide.parent_path()));

  // Asked again, the prompt comes once more, and Discard Changes opens the
  // skill clicked.
  answer = "Discard Changes";
  asked = 2;
  watch.start(50);
  QVERIFY(clickSkill(notes));
  QVERIFY(harness.waitFor([&] { return model.selection() == notes.string(); }));
  QTest::qWait(1500);
  watch.stop();
  QCOMPARE(prompts, 2);
  QCOMPARE(model.selection(), std::optional<std::string>(notes.string()));
  QCOMPARE(list()->currentIndex(), list()->rows()->indexOfSkill(notes.string()));
  QVERIFY(!harness.shown("noticeText"));
}

// Save in the "Save your changes?" prompt while the host is stopped (as
// `kill -STOP` does): the window goes on answering all the while (its event
// loop never stops for long), says within seconds that the helper is not
// responding, as a save from the editor does, and keeps the draft and the
// skill open; once the host runs on, the save lands once.
void DetailWindowTest::aStoppedHostIsToldWhileThePromptsSaveWaits() {
  const fs::path guide = harness.writeSkill(".agents/skills", "guide", "Guide", "How we work.", "Loaded.\n");
  const fs::path notes = harness.writeSkill(".agents/skills", "notes", "Notes", "Things to remember.");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();

  QVERIFY(typeAtEnd(guide, "Typed while the helper slept."));
  const QString draft = editor()->toPlainText();
  const std::string before = onDisk(guide);

  const pid_t pid = hostProcess();
  QVERIFY(pid > 0);
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  ruroz_test::AccessibilityEvents heard;
  QCOMPARE(::kill(pid, SIGSTOP), 0);
  const RunsOnAtTheEnd resume{pid};
  const Heartbeat beat;
  const int answers = harness.alertAnswers();
  harness.answerNextAlert("Save");
  // The save the question asked for tells that it waits, then that it
  // landed, on the footer's status: the test checks the wait's telling.
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                  "the prompt's save tells its wait and then its result on the same line");
  QVERIFY(clickSkill(notes));
  QVERIFY(harness.waitFor([&] { return harness.shown("hostNotAnsweringBanner"); }, 15s));
  QVERIFY2(beat.longestMilliseconds() < 2000,
           qPrintable(QString("the window did not answer for %1 ms").arg(beat.longestMilliseconds())));
  QCOMPARE(harness.alertAnswers(), answers + 1);
  QCOMPARE(model.selection(), std::optional<std::string>(guide.string()));
  QVERIFY(editor());
  QCOMPARE(editor()->toPlainText(), draft);
  QCOMPARE(footerStatus(), QString("Unsaved changes"));
  QVERIFY(!model.error());
  QCOMPARE(onDisk(guide), before);
  QWidget* banner = harness.find("hostNotAnsweringBanner");
  const auto told = heard.of(QAccessible::ObjectShow, banner);
  QVERIFY2(!told.empty() && told.back().name == textOf(harness.find("hostNotAnsweringText")),
           qPrintable(heard.listing()));
  harness.shot("prompt-save-host-not-answering");

  QCOMPARE(::kill(pid, SIGCONT), 0);
  QVERIFY2(harness.waitFor([&] { return footerStatus() == "Saved" && !harness.shown("hostNotAnsweringBanner"); }),
           qPrintable(footerStatus() + " | " + QString::fromStdString(model.error().value_or(""))));
  const std::string saved = onDisk(guide);
  QVERIFY(saved.find("Typed while the helper slept.") != std::string::npos);
  QCOMPARE(saved.find("Typed while"), saved.rfind("Typed while"));
  QVERIFY(!model.error());
  QCOMPARE(model.selection(), std::optional<std::string>(guide.string()));
  harness.shot("prompt-save-host-answers-again");
}

// While the "Save your changes?" prompt's Save waits on a stopped host, the
// page says that clicks and keys are ignored (and a screen reader hears it),
// and a key pressed meanwhile (Down in the list, to another skill) is
// dropped, not carried out once the wait ends: no second prompt comes. A
// prompt or alert about the save goes once the save lands: the wait that
// runs out says the save is still out, and that alert goes with "Saved"; a
// prompt asked anew while the save is out goes too, and the skill clicked
// opens, the edits saved.
void DetailWindowTest::whatIsDoneWhileThePromptsSaveWaitsIsDroppedAndTold_data() {
  QTest::addColumn<bool>("waitRunsOut");  // the guard's wait ends before the banner shows
  QTest::newRow("until the helper is told not responding") << false;
  QTest::newRow("until the wait runs out") << true;
}

void DetailWindowTest::whatIsDoneWhileThePromptsSaveWaitsIsDroppedAndTold() {
  QFETCH(bool, waitRunsOut);
  const fs::path guide = harness.writeSkill(".agents/skills", "guide", "Guide", "How we work.", "Loaded.\n");
  const fs::path notes = harness.writeSkill(".agents/skills", "notes", "Notes", "Things to remember.");
  const fs::path plans = harness.writeSkill(".agents/skills", "plans", "Plans", "What comes next.");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  if (waitRunsOut) qputenv("ZEVAVED_TEST_SAVE_WAIT_MS", "1500");
  struct Unset {
    ~Unset() { qunsetenv("ZEVAVED_TEST_SAVE_WAIT_MS"); }
  } unset;

  QVERIFY(typeAtEnd(guide, "Typed while the helper slept."));
  const pid_t pid = hostProcess();
  QVERIFY(pid > 0);
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  ruroz_test::AccessibilityEvents heard;
  QCOMPARE(::kill(pid, SIGSTOP), 0);
  const RunsOnAtTheEnd resume{pid};

  // The first prompt is answered Save. One the test asks for (a click while
  // the save is out) is seen, and the host let go on: the prompt is to go
  // as the save lands. Any other (a key carried out after the wait) is
  // counted. A prompt still up a few seconds on is Cancelled, so that the
  // test goes on to fail rather than wait. Once no alert shows, the library
  // window is made active again, as a window manager does when a dialog
  // goes (none runs under Xvfb).
  int prompts = 0;
  bool promptWanted = false;
  QPointer<QMessageBox> wanted;
  bool pressed = false;
  QString statusWhileWaiting;
  QMainWindow* window = harness.app().libraryWindow();
  QTimer watch;
  QElapsedTimer promptUp;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    bool alerted = false;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (!box || !box->isVisible()) continue;
      alerted = true;
      if (box->text() != "Save your changes?") continue;
      if (!box->property("counted").toBool()) {
        box->setProperty("counted", true);
        ++prompts;
        promptUp.start();
        if (prompts == 1) {
          for (QAbstractButton* button : box->buttons())
            // The alert's answer: part of the press that asked it, as the harness's own.
            if (button->text() == "Save") button->click();
        } else if (promptWanted && !wanted) {
          wanted = box;
          harness.shot("asked-again-while-the-save-is-out");
          ::kill(pid, SIGCONT);
        }
      } else if (promptUp.isValid() && promptUp.elapsed() > 5000) {
        promptUp.invalidate();
        for (QAbstractButton* button : box->buttons())
          // The alert's answer: part of the press that asked it, as the harness's own.
          if (button->text() == "Cancel") button->click();
      }
    }
    if (!alerted && !window->isActiveWindow()) window->activateWindow();
    // Down, pressed once while the guard waits for its save, once the
    // footer says so (it does after a moment: a quick save says nothing of
    // a wait).
    if (model.awaitingGuardSave() && !pressed && window->isActiveWindow() && QApplication::focusWidget() == list() &&
        footerStatus() == QString::fromStdString(std::string(ruroz::LibraryModel::savingSetsInputAside))) {
      statusWhileWaiting = footerStatus();
      harness.shot(waitRunsOut ? "waiting-for-a-save-that-runs-out" : "waiting-for-a-stopped-host");
      pressed = pressThroughX(window, kDownKey);
    }
  });
  watch.start(50);

  QVERIFY(clickSkill(notes));
  if (waitRunsOut) {
    QMessageBox* alert = nullptr;
    QVERIFY(harness.waitFor([&] {
      alert = harness.find<QMessageBox>("errorAlert");
      return alert && alert->isVisible();
    }));
    QCOMPARE(alert->informativeText(), QString::fromStdString(std::string(ruroz::LibraryModel::stillSaving)));
  } else {
    QVERIFY(harness.waitFor([&] { return harness.shown("hostNotAnsweringBanner"); }, 15s));
  }
  QVERIFY2(pressed, "Down was not pressed while the save was waited for");
  QCOMPARE(statusWhileWaiting, QString::fromStdString(std::string(ruroz::LibraryModel::savingSetsInputAside)));
  const auto told = heard.of(QAccessible::ObjectShow, harness.find("footerStatus"));
  QVERIFY2(std::ranges::any_of(told, [&](const auto& event) { return event.name == statusWhileWaiting; }),
           qPrintable(heard.listing()));
  // A key carried out after the wait would come now.
  QTest::qWait(1000);
  harness.shot(waitRunsOut ? "wait-ran-out" : "wait-ended-host-not-answering");
  QCOMPARE(prompts, 1);
  QCOMPARE(model.selection(), std::optional<std::string>(guide.string()));
  QCOMPARE(footerStatus(), QString("Unsaved changes"));

  if (waitRunsOut) {
    // The save lands: its alert goes, with nothing pressed.
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QVERIFY2(harness.waitFor([&] { return footerStatus() == "Saved"; }), qPrintable(footerStatus()));
    QVERIFY(harness.waitFor([&] {
      auto* alert = harness.find<QMessageBox>("errorAlert");
      return !alert || !alert->isVisible();
    }));
    QVERIFY(!model.error());
    QCOMPARE(model.selection(), std::optional<std::string>(guide.string()));
  } else {
    // Asked again while the save is out, the prompt stays until the save
    // lands, then goes, and the skill clicked opens.
    promptWanted = true;
    QTimer::singleShot(0, [&] { clickSkill(plans); });
    QVERIFY2(harness.waitFor([&] { return model.selection() == plans.string(); }),
             qPrintable(footerStatus() + " | " + QString::fromStdString(model.error().value_or(""))));
    QCOMPARE(prompts, 2);
    QVERIFY(!wanted || !wanted->isVisible());
    QVERIFY(!model.error());
    QCOMPARE(footerStatus(), QString("Saved"));
  }
  QTest::qWait(500);
  watch.stop();
  harness.shot(waitRunsOut ? "saved-alert-gone" : "saved-prompt-gone");
  const std::string saved = onDisk(guide);
  QVERIFY(saved.find("Typed while the helper slept.") != std::string::npos);
  QCOMPARE(saved.find("Typed while"), saved.rfind("Typed while"));
  QVERIFY(!harness.shown("hostNotAnsweringBanner"));
}

// What the actions around a skill's draft tell: Discard Changes in "Save
// your changes?" writes nothing and says nothing of a save; Save there says
// "Saved" through a line that is still there when a screen reader reads it
// (the page of the skill left goes); Create Skill and Copy File Path say
// what they did and no status after it.
void DetailWindowTest::aResultIsToldOnlyByTheActionThatMadeIt() {
  const fs::path guide = harness.writeSkill(".agents/skills", "guide", "guide", "How we work.", "Loaded.\n");
  const fs::path notes = harness.writeSkill(".agents/skills", "notes", "notes", "Things to remember.");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  auto& model = harness.app().model();
  // The notifications told, each with whether its line is still there.
  const auto notified = [](const ruroz_test::AccessibilityEvents& heard) {
    QStringList told;
    for (const auto& event : heard.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification)
        told << (event.object ? event.name : event.name + QStringLiteral(" (its line gone)"));
    return told;
  };
  const auto settle = [&] { harness.waitFor([] { return false; }, 1500ms); };

  // Discarded: nothing written, nothing said of a save.
  const std::string before = onDisk(guide);
  QVERIFY(typeAtEnd(guide, "Discarded."));
  {
    ruroz_test::AccessibilityEvents heard;
    harness.answerNextAlert("Discard Changes");
    QVERIFY(clickSkill(notes));
    QVERIFY(harness.waitFor([&] { return model.selection() == notes.string(); }));
    settle();
    QCOMPARE(onDisk(guide), before);
    QVERIFY2(notified(heard).isEmpty(), qPrintable(notified(heard).join(" | ")));
  }

  // Saved from the prompt: "Saved", from a line still there.
  QVERIFY(typeAtEnd(guide, "Kept."));
  {
    ruroz_test::AccessibilityEvents heard;
    harness.answerNextAlert("Save");
    QVERIFY(clickSkill(notes));
    QVERIFY(harness.waitFor([&] { return model.selection() == notes.string(); }));
    QVERIFY(harness.waitFor([&] { return onDisk(guide).ends_with("Kept."); }));
    settle();
    QCOMPARE(notified(heard), QStringList{"Saved"});
  }

  // Copy File Path: what it did, and no status after it.
  {
    ruroz_test::AccessibilityEvents heard;
    QVERIFY(harness.chooseMenuItem("skillActions", "Copy File Path"));
    settle();
    QCOMPARE(notified(heard), QStringList{"Copied the path of SKILL.md"});
  }

  // Create Skill: no "Saved" after it.
  {
    ruroz_test::AccessibilityEvents heard;
    harness.press(QKeySequence(QStringLiteral("Ctrl+N")));
    QVERIFY(harness.waitFor([&] { return harness.shown("newSkillView"); }));
    QVERIFY(harness.type("newSkillName", "Release Notes"));
    QVERIFY(harness.type("newSkillDescription", "Writes the notes of a release."));
    QVERIFY(harness.waitFor([&] { return harness.click("createSkillButton"); }));
    QVERIFY(harness.waitFor([&] { return !harness.shown("newSkillView") && model.selection() &&
                                         model.selection()->ends_with("release-notes/SKILL.md"); }));
    settle();
    for (const QString& told : notified(heard)) QVERIFY2(!told.contains("Saved"), qPrintable(notified(heard).join(" | ")));
  }
  harness.shot("told-by-their-actions");
}

// Ctrl+R with a draft open asks "Save your changes?" first. A listing of the
// window's own that ends while the question is open is not the refresh's
// answer, and nothing of it is told over the question; Cancel drops the
// refresh, Discard Changes lets it run, its result told once the question
// has gone.
void DetailWindowTest::aRefreshIsNotToldOverItsQuestionAboutTheDraft_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<bool>("refreshed");  // the refresh runs and is told
  QTest::newRow("Cancel") << "Cancel" << false;
  QTest::newRow("Discard Changes") << "Discard Changes" << true;
}

void DetailWindowTest::aRefreshIsNotToldOverItsQuestionAboutTheDraft() {
  QFETCH(QString, answer);
  QFETCH(bool, refreshed);
  const fs::path guide = harness.writeSkill(".agents/skills", "guide", "guide", "How we work.", "Loaded.\n");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QVERIFY(typeAtEnd(guide, "Typed here."));
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  ruroz_test::AccessibilityEvents heard;
  QWidget* footer = harness.find("footer");
  const auto toldOnFooter = [&] {
    QStringList told;
    for (const auto& event : heard.of(QAccessible::ObjectShow, footer))
      if (event.role == QAccessible::Notification) told << event.name;
    return told;
  };

  // The question, once it shows: a listing of the window's own runs and
  // ends under it, then the question is answered.
  QStringList toldWhileAsked{"(never asked)"};
  QElapsedTimer asked;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (!box || !box->isVisible() || box->text() != "Save your changes?") continue;
      if (!asked.isValid()) {
        asked.start();
        model.refresh(std::nullopt, true);
      } else if (asked.elapsed() > 2500 && !model.scanning()) {
        toldWhileAsked = toldOnFooter();
        for (QAbstractButton* button : box->buttons())
          // The alert's answer: part of the press that asked it, as the harness's own.
          if (button->text() == answer) button->click();
      }
    }
  });
  watch.start(50);
  // Cancelled in its question, the refresh does nothing, as the test checks.
  if (!refreshed)
    harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                    "Cancel in \"Save your changes?\" leaves the draft and the list as they were");
  harness.press(QKeySequence(QStringLiteral("Ctrl+R")));
  QVERIFY(harness.waitFor([&] { return asked.isValid() && toldWhileAsked != QStringList{"(never asked)"}; }));
  QVERIFY2(toldWhileAsked.isEmpty(), qPrintable(toldWhileAsked.join(" | ")));
  harness.waitFor([] { return false; }, 2000ms);
  watch.stop();
  harness.shot("refresh-" + answer.toLower().replace(' ', '-'));
  QCOMPARE(toldOnFooter(), refreshed ? QStringList{"1 skill in your library"} : QStringList{});
  QCOMPARE(model.draft() == model.baseline(), refreshed);
}

// Ctrl+2 with a draft open, Save in "Save your changes?", and the save waits
// on a stopped host until it runs on: Discover then shows, offline (no
// service here), and its offline line is told once.
void DetailWindowTest::discoverAfterASavesWaitTellsItsOfflineLineOnce() {
  const fs::path guide = harness.writeSkill(".agents/skills", "guide", "guide", "How we work.", "Loaded.\n");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QVERIFY(typeAtEnd(guide, "Typed while the helper slept."));
  const pid_t pid = hostProcess();
  QVERIFY(pid > 0);
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  ruroz_test::AccessibilityEvents heard;
  QCOMPARE(::kill(pid, SIGSTOP), 0);
  const RunsOnAtTheEnd resume{pid};
  // The host runs on once the guard has waited a while for its save.
  QTimer runOn;
  runOn.setSingleShot(true);
  QObject::connect(&runOn, &QTimer::timeout, [&] { ::kill(pid, SIGCONT); });
  QObject::connect(&model, &ruroz::LibraryModel::awaitingGuardSaveChanged, &runOn, [&] {
    if (model.awaitingGuardSave()) runOn.start(2000);
  });
  harness.answerNextAlert("Save");
  harness.press(QKeySequence(QStringLiteral("Ctrl+2")));
  const QString offline = QString::fromUtf8(ruroz::SkillDirectoryBrowser::offlineText.data(),
                                            qsizetype(ruroz::SkillDirectoryBrowser::offlineText.size()));
  QVERIFY2(harness.waitFor([&] { return harness.texts("directoryErrorText").contains(offline); }, 60s),
           qPrintable(footerStatus() + " | " + harness.texts("directoryErrorText").join(", ")));
  QVERIFY(onDisk(guide).find("Typed while the helper slept.") != std::string::npos);
  harness.waitFor([] { return false; }, 3000ms);
  harness.shot("discover-offline-after-a-saves-wait");
  QStringList told;
  for (const auto& event : heard.events())
    if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && event.name.contains(offline))
      told << (event.object ? event.object->objectName() : QStringLiteral("(gone)"));
  QVERIFY2(told.size() == 1, qPrintable(told.join(" | ") + "\n" + heard.listing()));
}

// A save that gives the skill another name in its front matter draws its
// header again with that name (and with its copies, when another skill has
// it): the header's stops take the old ones' place in the window's Tab
// order, the page's stops in the order shown and together, so Shift+Tab
// goes back from "Toggle Markdown preview" through the mode to the header.
void DetailWindowTest::aSaveThatRenamesTheSkillKeepsItsPageInTabOrder_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("a name of its own") << "Trail Notes";
  QTest::newRow("the name another skill has") << "bravo";
}

void DetailWindowTest::aSaveThatRenamesTheSkillKeepsItsPageInTabOrder() {
  QFETCH(QString, name);
  const fs::path alpha = harness.writeSkill(".agents/skills", "alpha", "alpha", "Does the alpha thing.");
  harness.writeSkill(".agents/skills", "bravo", "bravo", "Does the bravo thing.");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  // The page's stops in the order Tab reaches them, and whether they come
  // one after another; Save (off once saved) and the copies' button (shown
  // for a name another skill has) aside.
  const auto pageStops = [&](bool& together) {
    QWidget* page = harness.find("skillDetail");
    const QList<QWidget*> order = tabOrder();
    QStringList stops;
    qsizetype first = -1, last = -1, inPage = 0;
    for (qsizetype at = 0; at < order.size(); ++at) {
      if (!page || !page->isAncestorOf(order[at])) continue;
      if (first < 0) first = at;
      last = at;
      ++inPage;
      if (order[at]->objectName() != "saveButton" && order[at]->objectName() != "copiesButton")
        stops << (order[at]->objectName().isEmpty() ? order[at]->metaObject()->className() : order[at]->objectName());
    }
    together = inPage > 0 && last - first + 1 == inPage;
    return stops;
  };
  QVERIFY(typeAtEnd(alpha, "More."));
  bool together = false;
  const QStringList before = pageStops(together);
  QVERIFY2(together && before.contains("skillActions") && before.indexOf("previewToggle") > before.indexOf("editMode"),
           qPrintable(before.join(", ")));

  // The name in the front matter changed, and saved.
  QTextCursor line(editor()->document()->findBlockByNumber(1));
  line.select(QTextCursor::LineUnderCursor);
  QCOMPARE(line.selectedText(), QString("name: alpha"));
  editor()->setTextCursor(line);
  QVERIFY(harness.typeInto(editor(), "name: " + name));
  QVERIFY(harness.trigger("saveAction"));
  QVERIFY(harness.waitFor([&] {
    return footerStatus() == "Saved" && textOf(harness.find("skillTitle")) == name;
  }));
  const bool copies = name == "bravo";
  QVERIFY(harness.waitFor([&] { return harness.shown("copiesButton") == copies; }));
  harness.shot(copies ? "saved-under-a-copys-name" : "saved-under-another-name");
  const QStringList after = pageStops(together);
  QVERIFY2(together && after == before, qPrintable(after.join(", ") + "\n instead of\n" + before.join(", ")));

  // Shift+Tab from the preview's toggle goes back through the page.
  QWidget* toggle = harness.find("previewToggle");
  QVERIFY(toggle && toggle->isVisible());
  toggle->setFocus(Qt::TabFocusReason);
  QStringList went;
  for (const char* expected : {"editMode", "instructionsTab"}) {
    harness.press(QKeySequence(Qt::SHIFT | Qt::Key_Backtab));
    QWidget* now = QApplication::focusWidget();
    went << (now ? now->objectName() : QString("nothing"));
    QVERIFY2(now && now->objectName() == expected, qPrintable(went.join(", ")));
  }
}

RUROZ_TEST(DetailWindowTest)
#include "detail_window_test.moc"
