// A skill's source update reviewed and merged from the keyboard in the real
// window over the real host, a local folder as the source, recorded where a
// screen reader would receive it: the changed files are rows named by what
// they show, whose boxes are no Tab stops and say what they put in, the merge
// button is told as it comes with a file that can be merged and with each other
// file it then merges, the review's note is told, the merge sheet opens on its first
// conflict (a stop named by its header, heard with its three texts), every
// stop of it has a name, each choice says what it puts in and is told as it
// is made, the merged result is an editor left with Ctrl+Tab, each decision
// on a file (Space on its row, the merge accepted, Discard Merge) is told
// once on the review's result line, the focus kept, and each apply
// (the first with nothing ticked) is told once, the focus back on the
// skill's actions button that opened the review.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTest>
#include <filesystem>

#include "accessibility_events.h"
#include "merge_editor.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/components.h"
#include "update_view.h"
#include "window_harness.h"
#include "zevaved_testsupport/helpers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zevaved_testsupport::read_file;
using zevaved_testsupport::write_file;

namespace {

const std::string kHead = "---\nname: notes\ndescription: Keeps meeting notes.\n---\n# Notes\n";
const std::string kTail = "Keep it short.\n";
const std::string kMine = kHead + "Write the date first, in ISO form.\n" + kTail;
const std::string kTheirs = kHead + "Write the date and the place first.\n" + kTail;
const std::string kTheirsLater = kHead + "Write the date, the place and the time first.\n" + kTail;
// "Both": my line, then theirs.
const std::string kMerged =
    kHead + "Write the date first, in ISO form.\nWrite the date, the place and the time first.\n" + kTail;

const QString kNoBaseline =
    QStringLiteral("No original baseline exists. Review every change; nothing is selected automatically.");
const QString kWithBaseline =
    QStringLiteral("Unchanged local files are selected automatically. Conflicts default to keeping your copy.");

}  // namespace

class UpdateMergeWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"UpdateMergeWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }
  fs::path skillFolder() const { return harness.home() / ".agents/skills/notes"; }
  fs::path sourceFolder() const { return harness.home() / "upstream/notes"; }

  template <class T>
  static T* shownWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
  }
  static QWidget* focus() { return QApplication::focusWidget(); }
  static QString focusName() { return focus() ? focus()->objectName() : QStringLiteral("(nothing)"); }
  static QAccessibleInterface* reading(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); }
  static QString nameOf(QWidget* widget) { return reading(widget) ? reading(widget)->text(QAccessible::Name) : QString(); }
  static QString descriptionOf(QWidget* widget) {
    return reading(widget) ? reading(widget)->text(QAccessible::Description) : QString();
  }
  // How often a notification showed with a name that holds `text`.
  static int toldCount(const ruroz_test::AccessibilityEvents& heard, const QString& text) {
    int count = 0;
    for (const auto& event : heard.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && event.name.contains(text))
        ++count;
    return count;
  }
  // How often `line` told `text` (its notification showed, named so).
  static int toldOn(const ruroz_test::AccessibilityEvents& heard, const QWidget* line, const QString& text) {
    int count = 0;
    for (const auto& event : heard.of(QAccessible::ObjectShow, line))
      if (event.role == QAccessible::Notification && event.name == text) ++count;
    return count;
  }
  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    harness.press(QKeySequence(QKeyCombination(modifiers, Qt::Key(key))));
    QCoreApplication::processEvents();
  }
  // The skill's actions button with the focus, then "Review Source Updates…"
  // from its menu; the sheet once shown and active.
  ruroz::UpdateView* openReview() {
    QWidget* actions = nullptr;
    if (!harness.waitFor([&] { return (actions = harness.find("skillActions")) && actions->isVisible(); })) return nullptr;
    actions->activateWindow();
    actions->setFocus(Qt::TabFocusReason);
    if (!harness.waitFor([&] { return focus() == actions; })) return nullptr;
    if (!harness.chooseMenuItem("skillActions", QString::fromUtf8("Review Source Updates\u2026"))) return nullptr;
    ruroz::UpdateView* review = nullptr;
    harness.waitFor([&] { return (review = shownWindow<ruroz::UpdateView>()) && review->isActiveWindow(); });
    return review;
  }
  // The sheet's shown texts a screen reader gathers as the dialog's own
  // (a plain label of three words or more outside its lists and panes that
  // neither names a field nor repeats the title) and speaks again before
  // every line told in the dialog.
  static QStringList gatheredTexts(QWidget* sheet) {
    QStringList gathered;
    for (auto* label : sheet->findChildren<QLabel*>()) {
      if (!label->isVisible() || label->buddy() || label->text() == sheet->windowTitle() ||
          label->text().split(' ', Qt::SkipEmptyParts).size() < 3)
        continue;
      bool apart = false;
      for (QWidget* up = label->parentWidget(); up && up != sheet; up = up->parentWidget())
        apart = apart || qobject_cast<QSplitter*>(up) || qobject_cast<QAbstractScrollArea*>(up);
      if (!apart && reading(label) && reading(label)->role() == QAccessible::StaticText) gathered << label->text();
    }
    return gathered;
  }
  // The sheet's rows as a screen reader reads them.
  static QStringList rowNames(QAbstractItemView* list) {
    QStringList names;
    QAccessibleInterface* read = reading(list);
    for (int i = 0; read && i < read->childCount(); ++i)
      if (QAccessibleInterface* row = read->child(i); row && row->role() == QAccessible::ListItem)
        names << row->text(QAccessible::Name);
    return names;
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.sessionBus = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    write_file(skillFolder() / "SKILL.md", kMine);
    write_file(sourceFolder() / "SKILL.md", kTheirs);
    write_file(sourceFolder() / "NOTES.md", "# Notes about notes\n");
    // A second file changed in both copies.
    write_file(skillFolder() / "TIPS.md", "Tip one.\n");
    write_file(sourceFolder() / "TIPS.md", "Tip two.\n");
  }
  void cleanup() { harness.tearDown(); }

  void reviewAndMergeByEar();
};

void UpdateMergeWindowTest::reviewAndMergeByEar() {
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  const std::string id = (skillFolder() / "SKILL.md").string();
  QVERIFY(harness.waitFor([&] { return model().hostRecords().contains(id); }, 60s));
  model().select(id);
  QVERIFY(harness.waitFor([&] { return model().selection() == id && harness.shown("skillActions"); }));

  // --- A folder never taken from: no baseline, nothing ticked --------------------------------
  ruroz::UpdateView* review = openReview();
  QVERIFY(review);
  // Its notes are read where they stand, not gathered as its context.
  QVERIFY2(gatheredTexts(review).isEmpty(), qPrintable(gatheredTexts(review).join(" | ")));
  {
    ruroz_test::AccessibilityEvents heard;
    QVERIFY(harness.type("source", QString::fromStdString(sourceFolder().string())));
    key(Qt::Key_Return);
    QVERIFY(harness.waitFor([&] { return !review->loading() && review->review().has_value(); }, 60s));
    QVERIFY2(review->error() == std::nullopt, review->error()->c_str());
    auto* list = harness.find<QAbstractItemView>("fileList");
    // The rows are the answer: the focus goes to them, and the review's
    // note is told.
    QVERIFY2(harness.waitFor([&] { return focus() == list; }), qPrintable(focusName()));
    QCOMPARE(rowNames(list), QStringList({QString::fromUtf8("NOTES.md \u2014 New upstream file"),
                                          QString::fromUtf8("SKILL.md \u2014 Both copies changed"),
                                          QString::fromUtf8("TIPS.md \u2014 Both copies changed")}));
    // Told once the window has settled, as every result is.
    QVERIFY2(harness.waitFor([&] { return toldCount(heard, kNoBaseline) == 1; }, 3s), qPrintable(heard.listing()));
    // The row the focus comes to is heard with it.
    QVERIFY2(harness.waitFor([&] {
      for (const auto& event : heard.of(QAccessible::Focus, list))
        if (event.name == QString::fromUtf8("NOTES.md \u2014 New upstream file")) return true;
      return false;
    }), qPrintable(heard.listing()));
    harness.shot("review-no-baseline");
    QVERIFY2(gatheredTexts(review).isEmpty(), qPrintable(gatheredTexts(review).join(" | ")));
    // Read where it stands, a note says what it shows.
    QWidget* checkedNote = review->findChild<QWidget*>("checkedNote");
    QCOMPARE(nameOf(checkedNote), ruroz_test::textOf(checkedNote));

    // The rows' boxes are no Tab stops: Tab goes from the list on to the
    // dialog's controls, and arrowing stays in the list.
    for (QWidget* box : review->findChildren<QWidget*>("use"))
      QVERIFY2(!(box->focusPolicy() & Qt::TabFocus), qPrintable(nameOf(box)));

    // Down speaks the next row, and the merge button that comes with it.
    heard.clear();
    key(Qt::Key_Down);
    QCOMPARE(review->selected(), std::optional<std::string>("SKILL.md"));
    bool spoken = false;
    for (const auto& event : heard.of(QAccessible::Focus, list))
      spoken = spoken || event.name == QString::fromUtf8("SKILL.md \u2014 Both copies changed");
    QVERIFY2(spoken, qPrintable(heard.listing()));
    const QString mergeAvailable = QString::fromUtf8("Merge Selected File\u2026 is available for SKILL.md.");
    QVERIFY2(harness.waitFor([&] { return toldCount(heard, mergeAvailable) == 1; }, 3s), qPrintable(heard.listing()));
    // On to another file changed in both, and back: each time the file
    // the button now merges is told.
    for (const auto& [move, path] : {std::pair{Qt::Key_Down, "TIPS.md"}, std::pair{Qt::Key_Up, "SKILL.md"}}) {
      heard.clear();
      key(move);
      QCOMPARE(review->selected(), std::optional<std::string>(path));
      const QString mergesThis = QString::fromUtf8("Merge Selected File\u2026 is available for %1.").arg(path);
      QVERIFY2(harness.waitFor([&] { return toldCount(heard, mergesThis) == 1; }, 3s), qPrintable(heard.listing()));
    }

    // Space on the row ticks it (the row reads as checked) and tells what
    // the file takes on the review's result line, the note under the list
    // shown as it is; again unticks it.
    QAccessibleInterface* row = reading(list)->tableInterface()->cellAt(1, 0);
    auto* resultLine = review->findChild<QWidget*>("result");
    QVERIFY(row->state().checkable && !row->state().checked);
    heard.clear();
    key(Qt::Key_Space);
    QVERIFY(review->choices().contains("SKILL.md"));
    QVERIFY(reading(list)->tableInterface()->cellAt(1, 0)->state().checked);
    const QString usesSource = QStringLiteral("SKILL.md uses the source version.");
    QVERIFY2(harness.waitFor([&] { return toldOn(heard, resultLine, usesSource) == 1; }, 3s),
             qPrintable(heard.listing()));
    QCOMPARE(focus(), list);
    key(Qt::Key_Space);
    QVERIFY(review->choices().empty());
    QVERIFY(!reading(list)->tableInterface()->cellAt(1, 0)->state().checked);
    QVERIFY2(harness.waitFor([&] { return toldOn(heard, resultLine, "SKILL.md keeps your copy.") == 1; }, 3s),
             qPrintable(heard.listing()));
    harness.waitFor([] { return false; }, 500ms);
    QCOMPARE(toldOn(heard, resultLine, usesSource), 1);
    QCOMPARE(focus(), list);
    QVERIFY2(heard.of(QAccessible::ObjectShow, review->findChild<QWidget*>("checkedNote")).empty(),
             qPrintable(heard.listing()));
  }
  // Apply Selected Changes with nothing ticked takes the source and changes
  // no file: told once, back on the actions button.
  QVERIFY(review->choices().empty());
  {
    ruroz_test::AccessibilityEvents heard;
    harness.find("primary")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    QVERIFY(harness.waitFor([&] { return !shownWindow<ruroz::UpdateView>(); }, 60s));
    QVERIFY2(harness.waitFor([&] { return toldCount(heard, "No files changed in notes") == 1; }, 10s),
             qPrintable(heard.listing()));
    QVERIFY2(harness.waitFor([&] { return focusName() == "skillActions"; }), qPrintable(focusName()));
    harness.waitFor([] { return false; }, 500ms);
    QCOMPARE(toldCount(heard, "No files changed in notes"), 1);
    QCOMPARE(focusName(), QString("skillActions"));
  }
  QCOMPARE(read_file(skillFolder() / "SKILL.md"), kMine);
  harness.shot("nothing-applied");

  // --- The tracked folder moves on: a conflict to merge ---------------------------------------
  write_file(sourceFolder() / "SKILL.md", kTheirsLater);
  ruroz_test::AccessibilityEvents opening;
  review = openReview();
  QVERIFY(review);
  QVERIFY(harness.waitFor([&] { return !review->loading() && review->review().has_value(); }, 60s));
  QVERIFY2(review->error() == std::nullopt, review->error()->c_str());
  auto* list = harness.find<QAbstractItemView>("fileList");
  // The comparison made as the sheet opens answers as Compare does: the
  // rows take the focus, and the review's note is told once.
  QVERIFY2(harness.waitFor([&] { return focus() == list; }), qPrintable(focusName()));
  QVERIFY2(harness.waitFor([&] { return toldCount(opening, kWithBaseline) == 1; }, 3s), qPrintable(opening.listing()));
  QVERIFY2(rowNames(list).contains(QString::fromUtf8("SKILL.md \u2014 Both copies changed")),
           qPrintable(rowNames(list).join(" | ")));
  if (review->selected() != std::optional<std::string>("SKILL.md")) key(Qt::Key_Down);
  QCOMPARE(review->selected(), std::optional<std::string>("SKILL.md"));

  // "Merge Selected File…": the sheet opens on its first conflict.
  harness.find("mergeSelected")->setFocus(Qt::TabFocusReason);
  key(Qt::Key_Space);
  ruroz::MergeEditor* editor = nullptr;
  QVERIFY(harness.waitFor([&] { return (editor = shownWindow<ruroz::MergeEditor>()) && editor->isActiveWindow(); }));
  QVERIFY(harness.waitFor([&] { return focus() && editor->isAncestorOf(focus()); }));
  QWidget* conflict = focus();
  QVERIFY2(conflict->objectName().startsWith("conflict."), qPrintable(focusName()));
  const QString header = nameOf(conflict);
  QVERIFY2(header.startsWith("Conflict ") && header.endsWith(QString::fromUtf8(" \u00b7 needs a choice")),
           qPrintable(header));
  const QString texts = descriptionOf(conflict);
  QVERIFY2(texts.contains("Base: Write the date and the place first.") &&
               texts.contains("Your copy: Write the date first, in ISO form.") &&
               texts.contains("Upstream: Write the date, the place and the time first."),
           qPrintable(texts));

  // Every stop of the sheet says what it is; each choice what it puts in.
  QStringList faults;
  std::vector<QWidget*> stops{conflict};
  for (int i = 0; i < 30; ++i) {
    // The editor keeps Tab; Ctrl+Tab leaves it.
    if (qobject_cast<QPlainTextEdit*>(focus())) key(Qt::Key_Tab, Qt::ControlModifier);
    else key(Qt::Key_Tab);
    if (!focus() || focus() == conflict || std::ranges::find(stops, focus()) != stops.end()) break;
    stops.push_back(focus());
  }
  for (QWidget* stop : stops)
    if (nameOf(stop).trimmed().isEmpty())
      faults << QStringLiteral("%1 (%2) says nothing").arg(stop->objectName(), stop->metaObject()->className());
  for (const char* choice : {"keepMine", "useUpstream", "both"})
    if (descriptionOf(conflict->findChild<QWidget*>(choice)).isEmpty())
      faults << QStringLiteral("%1 has no description").arg(choice);
  auto* merged = editor->findChild<QPlainTextEdit*>("mergedText");
  if (std::ranges::find(stops, merged) == stops.end()) faults << QStringLiteral("Tab never reaches the result");
  QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
  QCOMPARE(nameOf(merged), QString::fromUtf8("Merged result \u00b7 editable"));
  QCOMPARE(descriptionOf(merged), QString::fromUtf8(ruroz::kTextEditorKeys));

  // "Both", pressed with Space: told once, the focus stays on it.
  QWidget* both = conflict->findChild<QWidget*>("both");
  both->setFocus(Qt::TabFocusReason);
  {
    ruroz_test::AccessibilityEvents heard;
    key(Qt::Key_Space);
    QCOMPARE(editor->unresolved(), 0);
    const QString resolved = QString(header).replace(QString::fromUtf8("needs a choice"), "resolved");
    // The section's state alone: the count stays on its line.
    QVERIFY2(harness.waitFor([&] { return toldCount(heard, resolved) == 1; }, 3s), qPrintable(heard.listing()));
    QCOMPARE(toldCount(heard, resolved + ". 0 unresolved sections."), 0);
    QCOMPARE(focus(), both);
    QCOMPARE(nameOf(conflict), resolved);
  }
  QCOMPARE(editor->text(), kMerged);
  // Tab goes on from the choices into the result, which Ctrl+Tab leaves
  // with its text as it was.
  merged->setFocus(Qt::TabFocusReason);
  key(Qt::Key_Tab, Qt::ControlModifier);
  QVERIFY2(focus() != merged, qPrintable(focusName()));
  QCOMPARE(editor->text(), kMerged);
  harness.shot("merge-resolved");

  // "Use Merged Result": back on "Merge Selected File…", what the file now
  // takes told once on the result line, the merge note shown as it is.
  const QString usesMerged = QStringLiteral("SKILL.md uses the merged result.");
  auto* resultLine = review->findChild<QWidget*>("result");
  {
    ruroz_test::AccessibilityEvents heard;
    harness.find("useMerged")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    QVERIFY(harness.waitFor([&] { return !shownWindow<ruroz::MergeEditor>() && review->isActiveWindow(); }));
    QVERIFY2(harness.waitFor([&] { return focusName() == "mergeSelected"; }), qPrintable(focusName()));
    QVERIFY2(harness.waitFor([&] { return toldOn(heard, resultLine, usesMerged) == 1; }, 3s),
             qPrintable(heard.listing()));
    harness.waitFor([] { return false; }, 500ms);
    QCOMPARE(toldOn(heard, resultLine, usesMerged), 1);
    QCOMPARE(focusName(), QString("mergeSelected"));
    QVERIFY2(heard.of(QAccessible::ObjectShow, review->findChild<QWidget*>("mergeNote")).empty(),
             qPrintable(heard.listing()));
  }
  QCOMPARE(review->merged().at("SKILL.md"), kMerged);
  QVERIFY(rowNames(list).contains(QString::fromUtf8("SKILL.md \u2014 Merged result selected")));
  // Its box says what it puts in.
  QStringList boxes;
  for (QWidget* box : review->findChildren<QWidget*>("use")) boxes << nameOf(box);
  QVERIFY2(boxes.contains("Use merged result for SKILL.md") && !boxes.contains("Use source version for SKILL.md"),
           qPrintable(boxes.join(" | ")));
  harness.shot("review-merged");

  // "Discard Merge" goes with the merge it drops: told once, the focus on
  // "Merge Selected File…" beside it, never passing elsewhere.
  {
    ruroz_test::AccessibilityEvents heard;
    harness.find("discardMerge")->setFocus(Qt::TabFocusReason);
    heard.clear();
    key(Qt::Key_Space);
    const QString discarded = QStringLiteral("Discarded the merged result of SKILL.md. It keeps your copy.");
    QVERIFY2(harness.waitFor([&] { return toldOn(heard, resultLine, discarded) == 1; }, 3s),
             qPrintable(heard.listing()));
    harness.waitFor([] { return false; }, 500ms);
    QCOMPARE(toldOn(heard, resultLine, discarded), 1);
    QCOMPARE(focusName(), QString("mergeSelected"));
    for (const auto& event : heard.events())
      if (event.type == QAccessible::Focus && event.object)
        QVERIFY2(event.object->objectName() == "mergeSelected", qPrintable(heard.listing()));
    QVERIFY(review->merged().empty());
    harness.shot("merge-discarded");
  }
  // The same merge again, for the apply.
  review->mergeAccepted("SKILL.md", kMerged);

  // "Apply Selected Changes": the merged bytes on disk, told once, the
  // focus back on the actions button.
  {
    ruroz_test::AccessibilityEvents heard;
    harness.find("primary")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    QVERIFY(harness.waitFor([&] { return !shownWindow<ruroz::UpdateView>(); }, 60s));
    QVERIFY2(harness.waitFor([&] { return toldCount(heard, "Updated notes") == 1; }, 10s), qPrintable(heard.listing()));
    QVERIFY2(harness.waitFor([&] { return focusName() == "skillActions"; }), qPrintable(focusName()));
    harness.waitFor([] { return false; }, 500ms);
    QCOMPARE(toldCount(heard, "Updated notes"), 1);
    QCOMPARE(focusName(), QString("skillActions"));
  }
  QCOMPARE(read_file(skillFolder() / "SKILL.md"), kMerged);
  harness.shot("merged");
}

RUROZ_TEST(UpdateMergeWindowTest)
#include "update_merge_window_test.moc"
