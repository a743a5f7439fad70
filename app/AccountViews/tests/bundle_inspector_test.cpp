#include <QAbstractButton>
#include <QCryptographicHash>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>

#include "bundle_inspector.h"
#include "qtest_main.h"
#include "ruroz_skill_core/qt_text.h"
#include "screenshot.h"

using ruroz::BundleInspector;
using ruroz::SyncBundle;
using Change = BundleInspector::Change;
using Kind = BundleInspector::Change::Kind;

namespace {

struct File {
  std::string path;
  std::string bytes;
  bool executable = false;
};

// A bundle as given, in this order; `contents` below the number of files
// leaves the last entries without content.
SyncBundle bundle(const std::vector<File>& files, std::optional<std::size_t> contents = std::nullopt) {
  SyncBundle out;
  for (const auto& f : files) {
    const QByteArray sha = QCryptographicHash::hash(QByteArray::fromStdString(f.bytes), QCryptographicHash::Sha256);
    out.manifest.files.push_back(
        {f.path, static_cast<std::int64_t>(f.bytes.size()), sha.toHex().toStdString(), f.executable});
    if (out.contents.size() < contents.value_or(files.size())) out.contents.push_back(f.bytes);
  }
  return out;
}

// `count` numbered lines, "line 1" …, joined by line feeds.
std::string lines(int count, const std::string& prefix = "line ") {
  std::string out;
  for (int i = 1; i <= count; ++i) out += (i > 1 ? "\n" : "") + prefix + std::to_string(i);
  return out;
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kNotUtf8 = "\xff\xfe\xfd";

template <typename T>
T* child(QWidget& w, const char* name) {
  auto* found = w.findChild<T*>(name);
  if (!found) qFatal("no %s", name);
  return found;
}

QStringList texts(QWidget& w, const char* name) {
  QStringList out;
  for (auto* label : w.findChildren<QLabel*>(name)) out << label->text();
  return out;
}

}  // namespace

class BundleInspectorTest : public QObject {
  Q_OBJECT

 private slots:
  // The change list of a pair: which paths show, in which order, with which
  // executable line and line changes.
  void changeList() {
    struct Case {
      const char* name;
      SyncBundle reviewed;
      SyncBundle current;
      std::vector<Change> expected;
    };
    const std::string fiveThousand = lines(5'000);
    const std::string others = lines(5'000, "other ");
    const Case cases[] = {
        {"identical bundles show nothing",
         bundle({{"SKILL.md", "a\nb"}, {"run.sh", "x", true}}),
         bundle({{"SKILL.md", "a\nb"}, {"run.sh", "x", true}}),
         {}},
        {"the executable bit alone",
         bundle({{"run.sh", "echo\n", true}}),
         bundle({{"run.sh", "echo\n", false}}),
         {{"run.sh", Kind::changed, "Executable: no \u2192 yes", ""}}},
        // A missing side is empty text, which is one empty line.
        {"an added plain file reads no before and no after",
         bundle({{"a.md", "one\ntwo"}}),
         bundle({}),
         {{"a.md", Kind::added, "Executable: no \u2192 no", "\u2212 1: \n+ 1: one\n+ 2: two"}}},
        {"a removed script",
         bundle({}),
         bundle({{"run.sh", "x", true}}),
         {{"run.sh", Kind::removed, "Executable: yes \u2192 no", "\u2212 1: x\n+ 1: "}}},
        {"removals from the highest line down, then insertions",
         bundle({{"f", "b\nd\ne"}}),
         bundle({{"f", "a\nb\nc\nd"}}),
         {{"f", Kind::changed, std::nullopt, "\u2212 3: c\n\u2212 1: a\n+ 3: e"}}},
        {"the first line lost and one gained at the end",
         bundle({{"f", "2\n3\n4"}}),
         bundle({{"f", "1\n2\n3"}}),
         {{"f", Kind::changed, std::nullopt, "\u2212 1: 1\n+ 3: 4"}}},
        {"a final line feed is an empty last line",
         bundle({{"f", "a\n"}}),
         bundle({{"f", "a"}}),
         {{"f", Kind::changed, std::nullopt, "+ 2: "}}},
        {"only line feeds split lines",
         bundle({{"f", "a\r\nb"}}),
         bundle({{"f", "a\nb"}}),
         {{"f", Kind::changed, std::nullopt, "\u2212 1: a\n+ 1: a\r"}}},
        {"UTF-8 against binary",
         bundle({{"f", "text"}}),
         bundle({{"f", kNotUtf8}}),
         {{"f", Kind::changed, std::nullopt, BundleInspector::kBinaryChanged}}},
        {"an added binary file",
         bundle({{"f", kNotUtf8}}),
         bundle({}),
         {{"f", Kind::added, "Executable: no \u2192 no", BundleInspector::kBinaryChanged}}},
        {"5,000 and 5,000 lines are diffed",
         bundle({{"f", fiveThousand.substr(fiveThousand.find('\n') + 1) + "\nlast"}}),
         bundle({{"f", fiveThousand}}),
         {{"f", Kind::changed, std::nullopt, "\u2212 1: line 1\n+ 5000: last"}}},
        {"5,000 and 5,001 lines are not",
         bundle({{"f", fiveThousand + "\nlast"}}),
         bundle({{"f", fiveThousand}}),
         {{"f", Kind::changed, std::nullopt, BundleInspector::kLargeChanged}}},
        {"5,000 wholly different lines on each side", bundle({{"f", others}}), bundle({{"f", fiveThousand}}), {}},
        {"paths in Unicode scalar order, unchanged ones left out",
         bundle({{"\u00e9.md", "e"}, {"b", "same"}, {"a/x", "new"}, {"Z", "z"}}),
         bundle({{"b", "same"}, {"\U0001F600", "smile"}, {"a/x", "old"}, {"\uFF21", "wide"}}),
         {{"Z", Kind::added, "Executable: no \u2192 no", "\u2212 1: \n+ 1: z"},
          {"a/x", Kind::changed, std::nullopt, "\u2212 1: old\n+ 1: new"},
          {"\u00e9.md", Kind::added, "Executable: no \u2192 no", "\u2212 1: \n+ 1: e"},
          {"\uFF21", Kind::removed, "Executable: no \u2192 no", "\u2212 1: wide\n+ 1: "},
          {"\U0001F600", Kind::removed, "Executable: no \u2192 no", "\u2212 1: smile\n+ 1: "}}},
        {"an entry without content counts as absent",
         bundle({{"a", "1"}, {"b", "2"}}, 1),
         bundle({{"a", "1"}, {"b", "2"}}),
         {{"b", Kind::removed, "Executable: no \u2192 no", "\u2212 1: 2\n+ 1: "}}},
        {"the first entry of a path is the one read", bundle({{"a", "1"}, {"a", "2"}}), bundle({{"a", "1"}}), {}},
    };
    for (const Case& c : cases) {
      auto got = BundleInspector::changes(c.reviewed, c.current);
      // The wholly different file: every old line removed, every new one
      // inserted, 10,000 entries.
      if (std::string_view(c.name).starts_with("5,000 wholly")) {
        QCOMPARE(got.size(), std::size_t{1});
        QCOMPARE(std::count(got[0].lines.begin(), got[0].lines.end(), '\n'), std::ptrdiff_t{9'999});
        QVERIFY(got[0].lines.starts_with("\u2212 5000: line 5000\n\u2212 4999: line 4999\n"));
        QVERIFY(got[0].lines.ends_with("\n+ 4999: other 4999\n+ 5000: other 5000"));
        continue;
      }
      QVERIFY2(got == c.expected, c.name);
      for (const Change& change : got)
        QVERIFY2(BundleInspector::lineChanges(change.path, c.reviewed, c.current) == change.lines, c.name);
    }
    QCOMPARE(Change({"a", Kind::removed, {}, {}}).title(), std::string("a \u00b7 removed"));
    QCOMPARE(Change({"a", Kind::added, {}, {}}).title(), std::string("a \u00b7 added"));
    QCOMPARE(Change({"a", Kind::changed, {}, {}}).title(), std::string("a \u00b7 changed"));
  }

  // The header and the content pane's text for a displayed set.
  void headerAndContent() {
    const SyncBundle files = bundle({{"SKILL.md", "# Title\nbody"},
                                     {"empty", ""},
                                     {"tiny.bin", "\xff"},
                                     {"blob.bin", repeat(kNotUtf8, 20)},
                                     {"lost", "never read"}},
                                    4);
    struct Case {
      const char* name;
      std::optional<std::string> selected;
      std::string expected;
    };
    const std::string binary = std::string(BundleInspector::kBinaryFile) + "\n\n";
    const Case cases[] = {
        {"text, complete", "SKILL.md", "# Title\nbody"},
        {"a zero-byte file is empty text", "empty", ""},
        {"padded base64", "tiny.bin", binary + "/w=="},
        {"base64 in lines of 64", "blob.bin", binary + repeat("//79", 16) + "\r\n" + repeat("//79", 4)},
        {"no selection", std::nullopt, BundleInspector::kChooseFile},
        {"an unknown path", "other", BundleInspector::kChooseFile},
        {"an entry without content", "lost", BundleInspector::kChooseFile},
    };
    for (const Case& c : cases) QVERIFY2(BundleInspector::content(files, c.selected) == c.expected, c.name);
    QCOMPARE(BundleInspector::content(bundle({}), std::string("SKILL.md")), std::string(BundleInspector::kChooseFile));
    // The manifest's sizes, not the contents' lengths.
    QCOMPARE(BundleInspector::header(files), std::string("5 files \u00b7 83 bytes"));
    QCOMPARE(BundleInspector::header(bundle({})), std::string("0 files \u00b7 0 bytes"));
  }

  // Without a current bundle: no picker, the reviewed files whatever the mode.
  void withoutComparison() {
    BundleInspector inspector(bundle({{"SKILL.md", "# Deploy"}, {"run.sh", "echo", true}}));
    inspector.setMode(BundleInspector::Mode::changes);
    inspector.resize(720, 360);
    inspector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&inspector));
    QVERIFY(!child<QWidget>(inspector, "modePicker")->isVisible());
    QCOMPARE(child<QStackedWidget>(inspector, "inspectorBody")->currentIndex(), 0);
    auto* list = child<QListWidget>(inspector, "fileList");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("SKILL.md"));
    QCOMPARE(child<QPlainTextEdit>(inspector, "contentText")->toPlainText(), QStringLiteral("# Deploy"));
    QCOMPARE(child<QLabel>(inspector, "inspectorHeader")->text(), QStringLiteral("2 files \u00b7 12 bytes"));
    QVERIFY(inspector.selected() == std::optional<std::string>("SKILL.md"));

    // A later preview of the same files shows its own content.
    inspector.setBundles(bundle({{"SKILL.md", "# Deploy, again"}}), std::nullopt);
    QCOMPARE(child<QPlainTextEdit>(inspector, "contentText")->toPlainText(), QStringLiteral("# Deploy, again"));
    QCOMPARE(list->count(), 1);

    inspector.setBundles(bundle({}), std::nullopt);
    inspector.hide();
    inspector.show();
    QCOMPARE(child<QLabel>(inspector, "inspectorHeader")->text(), QStringLiteral("0 files \u00b7 0 bytes"));
    QCOMPARE(list->count(), 0);
    QCOMPARE(child<QPlainTextEdit>(inspector, "contentText")->toPlainText(),
             ruroz::qtext(BundleInspector::kChooseFile));
    QVERIFY(!inspector.selected());
    shot(inspector, "BundleInspectorTest", "empty");
  }

  // The selection is kept by path across modes and new bundles; each
  // appearance starts again at the reviewed bundle's first file.
  void modesAndSelection() {
    const SyncBundle reviewed = bundle({{"SKILL.md", "---\nname: Deploy\n---\nShip it.\nTwice."},
                                        {"scripts/run.sh", "#!/bin/sh\nmake release\n", true},
                                        {"logo.png", "\x89PNG\r\n\x1a\n\xff\xff"}});
    const SyncBundle current = bundle({{"SKILL.md", "---\nname: Deploy\n---\nShip it.\nOnce."},
                                       {"scripts/run.sh", "#!/bin/sh\nmake release\n", false},
                                       {"notes.md", "old notes"}});
    BundleInspector inspector(reviewed, current);
    inspector.resize(760, 380);
    inspector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&inspector));
    auto* picker = child<QWidget>(inspector, "modePicker");
    QVERIFY(picker->isVisible());
    QCOMPARE(picker->width(), 330);
    auto* list = child<QListWidget>(inspector, "fileList");
    auto* text = child<QPlainTextEdit>(inspector, "contentText");
    auto* body = child<QStackedWidget>(inspector, "inspectorBody");
    auto* header = child<QLabel>(inspector, "inspectorHeader");
    QVERIFY(child<QAbstractButton>(inspector, "modeReviewed")->isChecked());
    QCOMPARE(text->toPlainText(), QStringLiteral("---\nname: Deploy\n---\nShip it.\nTwice."));

    list->setCurrentRow(1);
    QVERIFY(inspector.selected() == std::optional<std::string>("scripts/run.sh"));
    QCOMPARE(text->toPlainText(), QStringLiteral("#!/bin/sh\nmake release\n"));
    shot(inspector, "BundleInspectorTest", "reviewed");

    child<QAbstractButton>(inspector, "modeCurrent")->click();
    QCOMPARE(header->text(), QStringLiteral("3 files \u00b7 67 bytes"));
    QCOMPARE(list->item(2)->data(Qt::UserRole).toString(), QStringLiteral("notes.md"));
    QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("scripts/run.sh"));
    list->setCurrentRow(2);
    QCOMPARE(text->toPlainText(), QStringLiteral("old notes"));

    child<QAbstractButton>(inspector, "modeReviewed")->click();
    QCOMPARE(list->count(), 3);
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(text->toPlainText(), ruroz::qtext(BundleInspector::kChooseFile));
    list->setCurrentRow(2);
    QVERIFY(text->toPlainText().startsWith(ruroz::qtext(BundleInspector::kBinaryFile)));

    child<QAbstractButton>(inspector, "modeChanges")->click();
    QVERIFY(inspector.mode() == BundleInspector::Mode::changes);
    QCOMPARE(body->currentWidget(), child<QScrollArea>(inspector, "changeList"));
    QCOMPARE(header->text(), QStringLiteral("3 files \u00b7 69 bytes"));
    const QStringList titles{"SKILL.md \u00b7 changed", "logo.png \u00b7 added", "notes.md \u00b7 removed",
                             "scripts/run.sh \u00b7 changed"};
    QCOMPARE(texts(inspector, "changeTitle"), titles);
    QCOMPARE(texts(inspector, "changeExecutable"),
             QStringList({"Executable: no \u2192 no", "Executable: no \u2192 no", "Executable: no \u2192 yes"}));
    QCOMPARE(texts(inspector, "changeLines"),
             QStringList({"\u2212 5: Once.\n+ 5: Twice.", ruroz::qtext(BundleInspector::kBinaryChanged),
                          "\u2212 1: old notes\n+ 1: ", ""}));
    QVERIFY(inspector.findChild<QLabel*>("changeLines")->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCoreApplication::processEvents();
    shot(inspector, "BundleInspectorTest", "changes");

    // The change list is made once per pair of bundles.
    QWidget* column = child<QScrollArea>(inspector, "changeList")->widget();
    child<QAbstractButton>(inspector, "modeReviewed")->click();
    child<QAbstractButton>(inspector, "modeChanges")->click();
    inspector.repaint();
    QCOMPARE(child<QScrollArea>(inspector, "changeList")->widget(), column);

    // New bundles keep the mode and the selection.
    inspector.setBundles(current, current);
    QVERIFY(inspector.mode() == BundleInspector::Mode::changes);
    QCOMPARE(texts(inspector, "changeTitle"), QStringList());
    QVERIFY(inspector.selected() == std::optional<std::string>("logo.png"));
    inspector.setBundles(reviewed, std::nullopt);
    QCOMPARE(body->currentIndex(), 0);
    QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("logo.png"));

    inspector.hide();
    inspector.setBundles(reviewed, current);
    inspector.show();
    QVERIFY(inspector.selected() == std::optional<std::string>("SKILL.md"));
    QCOMPARE(body->currentWidget(), child<QScrollArea>(inspector, "changeList"));
  }
};

RUROZ_TEST(BundleInspectorTest)
#include "bundle_inspector_test.moc"
