// Two copies of a skill read whole: their paths, the ones that differ, and
// the refusals.
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "qtest_main.h"
#include "ruroz_skill_core/skill_comparison.h"
#include "ruroz_skill_core/update_review.h"

using ruroz::SkillComparison;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Paths = std::vector<std::string>;

namespace {

void fill(const fs::path& folder, const Files& files) {
  fs::create_directories(folder);
  for (const auto& [path, bytes] : files) {
    fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary) << bytes;
  }
}

}  // namespace

class SkillComparisonTest : public QObject {
  Q_OBJECT

 private slots:
  void comparesTwoCopies() {
    const Files skill = {{"SKILL.md", "---\nname: s\n---\nBody\n"}, {"docs/a.md", "a\n"}, {"b.sh", "echo\n"}};
    Files personalOnly = skill;
    personalOnly.emplace("notes.md", "mine");
    Files lineEnds = skill;
    lineEnds["docs/a.md"] = "a\r\n";
    Files nestedDocument = {{"docs/SKILL.md", "x"}};
    const struct {
      const char* name;
      Files original, personal;
      Paths paths, differences;
      std::string_view error;
    } cases[] = {
        {"identical", skill, skill, {"SKILL.md", "b.sh", "docs/a.md"}, {}, {}},
        {"only personal", skill, personalOnly, {"SKILL.md", "b.sh", "docs/a.md", "notes.md"}, {"notes.md"}, {}},
        {"only original", personalOnly, skill, {"SKILL.md", "b.sh", "docs/a.md", "notes.md"}, {"notes.md"}, {}},
        {"line endings", skill, lineEnds, {"SKILL.md", "b.sh", "docs/a.md"}, {"docs/a.md"}, {}},
        {"nested document", skill, nestedDocument, {}, {}, ruroz::kComparisonNeedsSkillDocument},
        {"no document", {}, skill, {}, {}, ruroz::kComparisonNeedsSkillDocument},
    };
    for (const auto& c : cases) {
      QTemporaryDir dir;
      const fs::path root = dir.path().toStdString();
      fill(root / "original", c.original);
      fill(root / "personal", c.personal);
      auto compared = SkillComparison::read(root / "original", root / "personal");
      if (!c.error.empty()) {
        QVERIFY2(!compared, c.name);
        QCOMPARE(compared.error().message, std::string(c.error));
        continue;
      }
      QVERIFY2(compared, c.name);
      QCOMPARE(compared->original, c.original);
      QCOMPARE(compared->personal, c.personal);
      QCOMPARE(compared->paths(), c.paths);
      QCOMPARE(compared->differences(), c.differences);
      QCOMPARE(compared->originalFolder, fs::canonical(root / "original"));
    }
  }

  void refusals() {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    fill(root / "skill", {{"SKILL.md", "x"}});
    // A link inside would fail the read: the same-folder refusal comes first.
    fs::create_symlink("SKILL.md", root / "skill/link.md");
    fs::create_directory_symlink(root / "skill", root / "alias");
    auto same = SkillComparison::read(root / "skill", root / "alias/");
    QVERIFY(!same);
    QCOMPARE(same.error().message, std::string(ruroz::kSameSkillLocation));

    // The reader's errors pass unchanged.
    fill(root / "plain", {{"SKILL.md", "x"}});
    auto linked = SkillComparison::read(root / "plain", root / "skill");
    QVERIFY(!linked);
    QCOMPARE(linked.error().message, std::string(ruroz::kFolderHasLinks));
    auto missing = SkillComparison::read(root / "missing", root / "plain");
    QVERIFY(!missing);
    QCOMPARE(missing.error().message, std::string(ruroz::kFolderUnreadable));
  }

  void memberwise() {
    const SkillComparison c{"/a", "/b", {{"SKILL.md", "1"}, {"x", "2"}}, {{"SKILL.md", "1"}, {"y", "3"}}};
    QCOMPARE(c.paths(), (Paths{"SKILL.md", "x", "y"}));
    QCOMPARE(c.differences(), (Paths{"x", "y"}));
  }
};

RUROZ_TEST(SkillComparisonTest)
#include "skill_comparison_test.moc"
