// The skill model: availability labels, derived values, the folder-name
// rule, support-folder placement, project roots and shared scopes.
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "qtest_main.h"
#include "ruroz_skill_core/skill.h"

using ruroz::Availability;
using ruroz::Library;
using ruroz::Skill;
namespace fs = std::filesystem;

namespace {

void makeFolder(const fs::path& p) { fs::create_directories(p); }

Skill skillAt(const fs::path& file) {
  Skill s;
  s.file = file;
  s.name = file.parent_path().filename().string();
  return s;
}

}  // namespace

class SkillModelTest : public QObject {
  Q_OBJECT

 private slots:
  void availabilityLabels() {
    auto all = ruroz::allAvailabilities();
    QCOMPARE(all.size(), 7u);
    QCOMPARE(all.front(), Availability::available);
    QCOMPARE(all.back(), Availability::unknown);
    for (auto a : all) QCOMPARE(ruroz::availabilityFrom(ruroz::label(a)), std::optional(a));
    QCOMPARE(ruroz::availabilityFrom("Cached only"), std::optional(Availability::cached));
    for (const char* bad : {"cached", "Cached", "Unknown", ""}) QVERIFY(!ruroz::availabilityFrom(bad));
    QCOMPARE(ruroz::availabilityFromJSON("Other cached version"), std::optional(Availability::older));
    QVERIFY(!ruroz::availabilityFromJSON(ruroz::JSONValue(3)));
    QCOMPARE(Skill{}.availability, Availability::unknown);
  }

  void derivedValues() {
    Skill s = skillAt("/h/.claude/skills/pdf/SKILL.md");
    QCOMPARE(s.source(), std::string());
    s.sources = {"Shared library", "Claude skills"};
    QCOMPARE(s.source(), std::string("Claude skills \u00B7 Shared library"));
    QCOMPARE(s.id(), std::string("/h/.claude/skills/pdf/SKILL.md"));
    QCOMPARE(s.folder(), fs::path("/h/.claude/skills/pdf"));
    Skill other = s;
    other.statusDetail = "x";
    QVERIFY(!(s == other));
  }

  void slugs() {
    const std::pair<const char*, const char*> cases[] = {
        {"My Skill!", "my-skill"},
        {"  PDF -- tools ", "pdf-tools"},
        {"Caf\u00E9 Notes", "caf\u00E9-notes"},
        {"Cafe\u0301 x", "cafe\u0301-x"},  // a combining mark stays in its piece
        {"\u00C5ngstr\u00F6m_2\u00B2", "\u00E5ngstr\u00F6m-2\u00B2"},
        {"\xF0\x90\x90\x80-x", "\xF0\x90\x90\xA8-x"},  // letters beyond the basic plane
        {"!!! --- ???", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) QCOMPARE(Library::slug(in), std::string(out));
  }

  void rootsAreSixWhetherOrNot() {
    auto lib = Library::open("/nowhere/home", fs::path("/nowhere/support"));
    auto roots = lib.roots();
    QCOMPARE(roots.size(), 6u);
    QCOMPARE(roots[0].url, fs::path("/nowhere/home/.agents/skills"));
    QCOMPARE(roots[0].agents, std::set<std::string>{"Codex"});
    QVERIFY(roots[3].managed && roots[4].agents.empty() && !roots[1].managed);
    QCOMPARE(lib.support(), fs::path("/nowhere/support"));
  }

  void supportFolderPlacement() {
    struct Case {
      const char* name;
      bool current, earlier, danglingCurrent, readOnlyParent;
      const char* expected;  // "Ruroz" or "Virovur"
      bool earlierKept;
    };
    const Case cases[] = {
        {"neither", false, false, false, false, "Ruroz", false},
        {"both", true, true, false, false, "Ruroz", true},
        {"only earlier", false, true, false, false, "Ruroz", false},
        {"dangling current", false, true, true, false, "Ruroz", true},
        {"move refused", false, true, false, true, "Virovur", true},
    };
    for (const auto& c : cases) {
      if (c.readOnlyParent && ::geteuid() == 0) continue;  // root writes anyway
      QTemporaryDir dir;
      const fs::path home = dir.path().toStdString();
      const fs::path config = home / ".config";
      makeFolder(config);
      if (c.current) makeFolder(config / "Ruroz");
      if (c.danglingCurrent) fs::create_symlink(home / "gone", config / "Ruroz");
      if (c.earlier) {
        makeFolder(config / "Virovur");
        std::ofstream(config / "Virovur/Settings.json") << "{}";
      }
      if (c.readOnlyParent) ::chmod(config.c_str(), 0555);
      auto lib = Library::open(home);
      if (c.readOnlyParent) ::chmod(config.c_str(), 0755);
      QVERIFY2(lib.support() == config / c.expected, c.name);
      QVERIFY2(fs::exists(config / "Virovur") == c.earlierKept, c.name);
      if (c.earlier && !c.earlierKept) QVERIFY2(fs::exists(config / "Ruroz/Settings.json"), c.name);
    }
    QTemporaryDir dir;
    const fs::path xdg = dir.path().toStdString();
    QCOMPARE(Library::open("/home/u", std::nullopt, xdg).support(), xdg / "Ruroz");
  }

  void projectRoots() {
    QTemporaryDir dir;
    const fs::path home = dir.path().toStdString();
    makeFolder(home / "repo/.git");
    makeFolder(home / "repo/a/b");
    makeFolder(home / "plain/x");
    const auto lib = Library::open(home, home / "support");
    auto folders = [&](const fs::path& p) {
      std::vector<std::string> out;
      for (const auto& r : lib.projectRoots(p)) out.push_back(fs::relative(r.url, home).string());
      return out;
    };
    QCOMPARE(folders(home / "repo/a/b/"),
             (std::vector<std::string>{"repo/a/b/.agents/skills", "repo/a/b/.claude/skills", "repo/a/.agents/skills",
                                       "repo/a/.claude/skills", "repo/.agents/skills", "repo/.claude/skills"}));
    QCOMPARE(folders(home / "plain/x/.."), (std::vector<std::string>{"plain/.agents/skills", "plain/.claude/skills"}));
    QVERIFY(lib.projectRoots(home).empty());
    auto roots = lib.projectRoots(home / "plain");
    QCOMPARE(roots[0].source, std::string("Project \u00B7 plain"));
    QCOMPARE(roots[1].agents, std::set<std::string>{"Claude"});
    // Outside home the walk ends at "/".
    QVERIFY(Library::open(home / "elsewhere", home / "s").projectRoots("/").empty());
  }

  void sharedScopes() {
    QTemporaryDir dir;
    const fs::path home = dir.path().toStdString();
    makeFolder(home / "real-shared/linked");
    makeFolder(home / ".agents");
    fs::create_symlink(home / "real-shared", home / ".agents/skills");
    makeFolder(home / "work/api/.agents/skills/x");
    makeFolder(home / "work/.agents/skills/y");
    makeFolder(home / ".agents/skills-old/x");
    // Projects inside another scope's shared folder: the home's (through its
    // link) and the "work" project's, which is listed before it.
    makeFolder(home / "real-shared/team/.agents/skills/z");
    makeFolder(home / "work/.agents/skills/inner/.agents/skills/q");
    const auto lib = Library::open(home, home / "support");
    const std::vector<std::string> projects{(home / "work").string(), (home / "work/api").string(),
                                            (home / "work/.agents/skills/inner").string(),
                                            (home / ".agents/skills/team").string()};
    struct Case {
      fs::path file;
      std::optional<fs::path> scope;
    };
    const Case cases[] = {
        {home / ".agents/skills/linked/SKILL.md", home},
        {home / "real-shared/linked/SKILL.md", home},
        {home / "work/api/.agents/skills/x/SKILL.md", home / "work/api"},
        {home / "work/.agents/skills/y/SKILL.md", home / "work"},
        {home / ".agents/skills/team/.agents/skills/z/SKILL.md", home / ".agents/skills/team"},
        {home / "work/.agents/skills/inner/.agents/skills/q/SKILL.md", home / "work/.agents/skills/inner"},
        {home / ".claude/skills/x/SKILL.md", std::nullopt},
        {home / ".agents/skills-old/x/SKILL.md", std::nullopt},
        {home / ".agents/skills/SKILL.md", std::nullopt},
    };
    for (const auto& c : cases) QCOMPARE(lib.sharedScope(skillAt(c.file), projects), c.scope);
    QCOMPARE(lib.sharedScope(skillAt(home / "work/api/.agents/skills/x/SKILL.md"), {}), std::nullopt);
  }
};

RUROZ_TEST(SkillModelTest)
#include "skill_model_test.moc"
