// The comparison of two copies of a skill: the summary, the files marked as
// changed, what each side shows of a file, the errors of unreadable or
// identical folders, and that a quick second choice never shows the result
// of the first.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <fstream>
#include <memory>
#include <semaphore>

#include "Skills/compare_skill_copies.h"
#include "model_world.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "zevaved_testsupport/helpers.h"

using ruroz::CompareSkillCopiesView;
using ruroz::Skill;
using zevaved_testsupport::write_file;
namespace fs = std::filesystem;

namespace {

Skill copyAt(const fs::path& skillMD, std::set<std::string> scopes = {"User"},
             std::set<std::string> agents = {"Codex"}) {
  Skill skill;
  skill.file = skillMD;
  skill.name = "Deploy";
  skill.scopes = std::move(scopes);
  skill.agents = std::move(agents);
  return skill;
}

// The page the comparison area shows: "comparison", "compareError" or "busyPage".
QString page(const CompareSkillCopiesView& view) {
  return view.findChild<QStackedWidget*>("compareArea")->currentWidget()->objectName();
}

bool settled(const CompareSkillCopiesView& view) {
  return QTest::qWaitFor([&] { return page(view) != QStringLiteral("busyPage"); }, model_world::patience);
}

QString text(const CompareSkillCopiesView& view, const char* name) { return view.findChild<QLabel*>(name)->text(); }

QString side(const CompareSkillCopiesView& view, const char* column) {
  return view.findChild<QWidget*>(column)->findChild<QPlainTextEdit*>("content")->toPlainText();
}

QStringList choices(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

void chooseFile(CompareSkillCopiesView& view, const QString& path) {
  auto* files = view.findChild<QComboBox*>("compareFile");
  files->setCurrentIndex(files->findData(path));
}

}  // namespace

class CompareCopiesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> dir;
  fs::path root;

  // A copy whose folder holds the given files (relative path → bytes).
  fs::path folder(const std::string& name, const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) write_file(root / name / path, bytes);
    return root / name / "SKILL.md";
  }

 private slots:
  void init() {
    dir = std::make_unique<QTemporaryDir>();
    root = fs::path(dir->path().toStdString());
  }
  void cleanup() { QThreadPool::globalInstance()->waitForDone(model_world::patience); }

  void summaryAndFiles() {
    const std::map<std::string, std::string> base{{"SKILL.md", "# Deploy\n"}, {"run.sh", "echo hi\n"}};
    struct Case {
      const char* name;
      std::map<std::string, std::string> other;
      QString summary;
      QStringList files;
      QString shown;  // a file chosen after the result came
      QString left, right;
    };
    const Case cases[] = {
        {"all equal", base, "All skill files match.", {"SKILL.md", "run.sh"}, "run.sh", "echo hi\n", "echo hi\n"},
        {"an extra file",
         {{"SKILL.md", "# Deploy\n"}, {"run.sh", "echo hi\n"}, {"notes.md", "Notes\n"}},
         "1 file differs.",
         {"SKILL.md", "notes.md \u00b7 changed", "run.sh"},
         "notes.md",
         "File absent",
         "Notes\n"},
        {"a file missing here",
         {{"SKILL.md", "# Deploy\n"}},
         "1 file differs.",
         {"SKILL.md", "run.sh \u00b7 changed"},
         "run.sh",
         "echo hi\n",
         "File absent"},
        {"three differ, one not UTF-8",
         {{"SKILL.md", "# Deploy v2\n"}, {"run.sh", "echo \xff\n"}, {"cut.txt", "caf\xc3"}},
         "3 files differ.",
         {"SKILL.md \u00b7 changed", "cut.txt \u00b7 changed", "run.sh \u00b7 changed"},
         "run.sh",
         "echo hi\n",
         "Binary file"},
    };
    const Skill skill = copyAt(folder("mine", base));
    int index = 0;
    for (const auto& c : cases) {
      const Skill other = copyAt(folder("other" + std::to_string(index++), c.other), {"Project"});
      CompareSkillCopiesView view(skill, {other});
      QVERIFY2(settled(view), c.name);
      QCOMPARE(page(view), QStringLiteral("comparison"));
      QCOMPARE(text(view, "compareSummary"), c.summary);
      auto* files = view.findChild<QComboBox*>("compareFile");
      QCOMPARE(choices(files), c.files);
      QCOMPARE(files->currentData().toString(), QStringLiteral("SKILL.md"));
      QCOMPARE(side(view, "leftColumn"), QStringLiteral("# Deploy\n"));
      chooseFile(view, c.shown);
      QCOMPARE(side(view, "leftColumn"), c.left);
      QCOMPARE(side(view, "rightColumn"), c.right);
      QCOMPARE(view.findChild<QWidget*>("rightColumn")->findChild<QLabel*>("heading")->text(),
               QStringLiteral("Yours \u00b7 Project"));
      QCOMPARE(view.findChild<QWidget*>("rightColumn")->findChild<QLabel*>("folder")->text(),
               QString::fromStdString(other.folder().string()));
    }
  }

  // A side's text: the file as UTF-8, or why it shows none.
  void shownText() {
    struct Case {
      std::optional<std::string> bytes;
      QString shown;
    };
    const Case cases[] = {
        {std::nullopt, "File absent"},
        {"", ""},
        {"caf\xc3\xa9\n", "caf\u00e9\n"},
        {"echo \xff\n", "Binary file"},
        {"caf\xc3", "Binary file"},  // cut off inside a character
    };
    for (const auto& c : cases) QCOMPARE(CompareSkillCopiesView::shownText(c.bytes), c.shown);
  }

  void sheetAndChoices() {
    const Skill skill = copyAt(folder("mine", {{"SKILL.md", "a"}}));
    const Skill active = copyAt(folder("project", {{"SKILL.md", "b"}}), {"Project"});
    const Skill inactive = copyAt(folder("user", {{"SKILL.md", "a"}}), {"User"}, {});
    CompareSkillCopiesView view(skill, {active, inactive});
    QCOMPARE(view.size(), QSize(900, 620));
    QCOMPARE(view.windowModality(), Qt::WindowModal);
    QCOMPARE(view.findChild<QLabel*>("title")->text(), QStringLiteral("Compare Copies of Deploy"));
    QCOMPARE(text(view, "note"),
             QStringLiteral("These are separate installations. Comparing does not change either copy."));
    auto* with = view.findChild<QComboBox*>("compareWith");
    QCOMPARE(choices(with), (QStringList{"Yours \u00b7 Project \u00b7 " + QString::fromStdString(active.folder()),
                                         "Yours \u00b7 Inactive \u00b7 " + QString::fromStdString(inactive.folder())}));
    QVERIFY(settled(view));
    QCOMPARE(text(view, "compareSummary"), QStringLiteral("1 file differs."));

    // Another copy starts again at SKILL.md, whichever file was shown.
    write_file(inactive.folder() / "extra.md", "x");
    chooseFile(view, "SKILL.md");
    with->setCurrentIndex(1);
    QCOMPARE(page(view), QStringLiteral("busyPage"));
    QVERIFY(settled(view));
    QCOMPARE(text(view, "compareSummary"), QStringLiteral("1 file differs."));
    chooseFile(view, "extra.md");
    with->setCurrentIndex(0);
    QVERIFY(settled(view));
    QCOMPARE(view.findChild<QComboBox*>("compareFile")->currentData().toString(), QStringLiteral("SKILL.md"));

    view.show();
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    bool done = false;
    connect(&view, &QDialog::accepted, this, [&] { done = true; });
    QTest::keyClick(&view, Qt::Key_Escape);
    QTRY_VERIFY(done);
    QVERIFY(!view.isVisible());
    QVERIFY(!view.isVisible());
  }

  // The first copy's read finishes last: its result never shows.
  void quickSecondChoiceWins() {
    const Skill skill = copyAt(folder("mine", {{"SKILL.md", "a"}}));
    const Skill first = copyAt(folder("first", {{"SKILL.md", "a"}}));
    const Skill second = copyAt(folder("second", {{"SKILL.md", "b"}, {"more.md", "c"}}));
    auto firstGate = std::make_shared<std::counting_semaphore<4>>(0);
    auto secondGate = std::make_shared<std::counting_semaphore<4>>(0);
    // Whatever happens below, no read stays blocked past the test.
    const auto open = qScopeGuard([=] {
      firstGate->release();
      secondGate->release();
    });
    const fs::path firstFolder = first.folder();
    CompareSkillCopiesView::Reader reader = [=](const fs::path& original, const fs::path& personal) {
      (personal == firstFolder ? firstGate : secondGate)->acquire();
      return ruroz::SkillComparison::read(original, personal);
    };
    CompareSkillCopiesView view(skill, {first, second}, nullptr, reader);
    QCOMPARE(page(view), QStringLiteral("busyPage"));
    view.findChild<QComboBox*>("compareWith")->setCurrentIndex(1);
    QCOMPARE(page(view), QStringLiteral("busyPage"));
    secondGate->release();
    QVERIFY(settled(view));
    QCOMPARE(text(view, "compareSummary"), QStringLiteral("2 files differ."));
    firstGate->release();
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    QCOMPARE(text(view, "compareSummary"), QStringLiteral("2 files differ."));
    QCOMPARE(view.findChild<QWidget*>("rightColumn")->findChild<QLabel*>("folder")->text(),
             QString::fromStdString(second.folder().string()));
  }

  // Errors show in red in place of the comparison; the picker still works.
  void errorsInRed() {
    const Skill skill = copyAt(folder("mine", {{"SKILL.md", "a"}}));
    const Skill good = copyAt(folder("good", {{"SKILL.md", "a"}}));
    fs::create_directory_symlink(skill.folder(), root / "alias");
    struct Case {
      const char* name;
      Skill copy;
      QString error;
    };
    const Case cases[] = {
        {"one folder twice", copyAt(root / "alias/SKILL.md"), "These locations point to the same skill."},
        {"no SKILL.md", copyAt(folder("bare", {{"README.md", "r"}})), "Both copies must contain SKILL.md."},
    };
    for (const auto& c : cases) {
      CompareSkillCopiesView view(skill, {c.copy, good});
      QVERIFY2(settled(view), c.name);
      QCOMPARE(page(view), QStringLiteral("compareError"));
      const auto* error = view.findChild<QLabel*>("compareError");
      QCOMPARE(error->text(), c.error);
      QCOMPARE(error->palette().color(QPalette::WindowText), QColor(Qt::red));
      view.findChild<QComboBox*>("compareWith")->setCurrentIndex(1);
      QVERIFY2(settled(view), c.name);
      QCOMPARE(text(view, "compareSummary"), QStringLiteral("All skill files match."));
    }
  }

  void noCopiesKeepsWaiting() {
    CompareSkillCopiesView view(copyAt(folder("mine", {{"SKILL.md", "a"}})), {});
    QTest::qWait(50);
    QCOMPARE(page(view), QStringLiteral("busyPage"));
    QCOMPARE(view.findChild<QComboBox*>("compareWith")->count(), 0);
  }

  void screenshot() {
    const Skill skill = copyAt(
        folder("mine", {{"SKILL.md", "---\nname: Deploy\ndescription: Ships the app.\n---\nRun `make deploy`.\n"}}));
    Skill plugin = copyAt(folder(".claude/plugins/cache/acme/alpha/1.2.0/skills/deploy",
                                 {{"SKILL.md", "---\nname: Deploy\ndescription: Ships with Alpha.\n---\nRun it.\n"},
                                  {"scripts/deploy.sh", "#!/bin/sh\nmake deploy\n"}}),
                          {"User"}, {"Claude"});
    plugin.managed = true;
    CompareSkillCopiesView view(skill, {plugin});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(settled(view));
    shot(view, "CompareCopiesTest", "plugin-copy");
    chooseFile(view, "scripts/deploy.sh");
    shot(view, "CompareCopiesTest", "absent-file");
  }
};

RUROZ_TEST(CompareCopiesTest)
#include "compare_copies_test.moc"
