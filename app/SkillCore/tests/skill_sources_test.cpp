// The user's skill repositories (normalising what is typed, the stored list)
// and the built-in catalogue, and GitHub's tree listing as read.
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <set>

#include "qtest_main.h"
#include "ruroz_skill_core/community/github_import.h"
#include "ruroz_skill_core/community/skill_repository.h"
#include "test_files.h"

using ruroz::JSONValue;
using ruroz::SkillRepository;
namespace fs = std::filesystem;

class SkillSourcesTest : public QObject {
  Q_OBJECT

 private slots:
  void normalising() {
    const std::string canonical = "https://github.com/owner/repo";
    const std::string E1(SkillRepository::kEnterRepository), E2(SkillRepository::kInvalidRepository);
    struct Case {
      const char* typed;
      std::string expected;  // the canonical text, or the error
    };
    const Case cases[] = {
        {"owner/repo", canonical},
        {"https://github.com/owner/repo", canonical},
        {"https://github.com/owner/repo.git", canonical},
        {"https://github.com/owner/repo/", canonical},
        {"  owner/repo \n", canonical},
        {"Owner/Repo", canonical},
        {"https://github.com:443/owner/repo", canonical},
        {"owner/répo", "https://github.com/owner/répo"},
        {"https://github.com/owner/repo?tab=readme", E1},
        {"https://github.com/owner/repo#readme", E1},
        {"https://me@github.com/owner/repo", E1},
        {"http://github.com/owner/repo", E1},
        {"https://gitlab.com/owner/repo", E1},
        {"owner", E1},
        {"owner/repo/extra", E1},
        {"https://github.com/owner/repo/tree/main/skills", E1},
        {"", E1},
        {"owner/my repo", E1},
        {"https://github.com/owner/my%20repo", E2},
        {"owner/.", E2},
        {"../repo", E2},
        {"owner/re+po", E2},
    };
    for (const auto& c : cases) {
      auto made = SkillRepository::from(c.typed, false);
      const std::string got = made ? made->repository : made.error().message;
      QVERIFY2(got == c.expected, (std::string(c.typed) + " gave " + got).c_str());
      if (made) QVERIFY(!made->enabled);
    }
    const auto r = SkillRepository::from("owner/repo", true).value();
    QCOMPARE(r.name(), std::string("owner/repo"));
    QCOMPARE(r.id(), canonical);
    QCOMPARE(SkillRepository::read(r.toJSONValue()), r);
    const auto written = JSONValue::object({{"repository", canonical}, {"enabled", true}});
    QCOMPARE(r.toJSONValue(), written);
    // Stored values are read as they are, not normalised.
    QCOMPARE(SkillRepository::read(JSONValue::parse(R"({"repository":"Owner/X","enabled":false})").value()),
             (SkillRepository{"Owner/X", false}));
    QVERIFY(!SkillRepository::read(JSONValue::parse(R"({"repository":"o/r"})").value()));
  }

  void storedList() {
    QTemporaryDir dir;
    const fs::path support = fs::path(dir.path().toStdString()) / "support";
    const auto& defaults = ruroz::RepositorySources::defaults();
    QCOMPARE(defaults.size(), 4u);
    for (const auto& d : defaults) QVERIFY(d.enabled && SkillRepository::from(d.name(), true)->repository == d.repository);
    QCOMPARE(ruroz::RepositorySources::load(support).value(), defaults);
    QVERIFY(!fs::exists(support));

    QVERIFY(ruroz::RepositorySources::save({}, support));
    QCOMPARE(ruroz_test::read_file(support / "SkillRepositories.json"), std::string("[]"));
    QVERIFY(ruroz::RepositorySources::load(support).value().empty());
    const std::vector<SkillRepository> two{{"https://github.com/a/b", false}, {"https://github.com/c/d", true}};
    QVERIFY(ruroz::RepositorySources::save(two, support));
    QCOMPARE(ruroz::RepositorySources::load(support).value(), two);

    // A damaged file is kept aside and raised; nothing is lost or replaced by the defaults.
    {
      std::ofstream(support / "SkillRepositories.json") << R"([{"repository":"https://github.com/a/b"}])";
    }
    auto damaged = ruroz::RepositorySources::load(support);
    QVERIFY(!damaged);
    QVERIFY(damaged.error().message.starts_with("SkillRepositories.json could not be read"));
    const auto names = ruroz_test::entries(support);
    QCOMPARE(names.size(), 1u);
    QVERIFY(names[0].starts_with("SkillRepositories.json.damaged-"));
    QCOMPARE(ruroz::RepositorySources::load(support).value(), defaults);
  }

  void featured() {
    const auto& rows = ruroz::SkillCatalog::featured();
    QCOMPARE(rows.size(), 6u);
    std::set<std::string> repositories;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& s = rows[i];
      repositories.insert(s.repository);
      QCOMPARE(s.repository, rows[i - i % 2].repository);  // two rows per repository, side by side
      QCOMPARE(s.author, rows[i - i % 2].author);
      QVERIFY(s.folder.starts_with("skills/") && s.folder.size() > 7);
      QVERIFY(s.ref.empty() && !s.license && !s.compatibility);
      QVERIFY(s.summary.ends_with("."));
      const auto words = QString::fromStdString(s.name).split(' ').size();
      QVERIFY(words >= 1 && words <= 3);
      const auto& defaults = ruroz::RepositorySources::defaults();
      QVERIFY(std::any_of(defaults.begin(), defaults.end(), [&](const auto& d) { return d.repository == s.repository; }));
    }
    QCOMPARE(repositories.size(), 3u);
  }

  void treeListing() {
    using ruroz::GitHubImport::Tree;
    const auto read = [](const char* text) { return Tree::read(JSONValue::parse(text).value()); };
    auto tree = read(R"({"sha":"x","url":"u","truncated":false,"tree":[)"
                     R"({"path":"a","type":"tree","mode":"040000","sha":"1"},)"
                     R"({"path":"a/SKILL.md","type":"blob","mode":"100644","size":12,"url":"v"}]})");
    QVERIFY(tree);
    QCOMPARE(tree->tree.size(), 2u);
    QVERIFY(!tree->tree[0].size);
    QCOMPARE(tree->tree[1].size, std::optional<std::int64_t>(12));
    QVERIFY(!read(R"({"tree":[]})"));
    QVERIFY(!read(R"({"truncated":"false","tree":[]})"));
    QVERIFY(!read(R"({"truncated":false,"tree":[{"path":"a","type":"blob"}]})"));

    const auto preview = ruroz::GitHubImport::Preview::presenting("/tmp/p/skill", "o/r/skill", "text", 3, "abc");
    QCOMPARE(preview.folder, fs::path("/tmp/p/skill"));
    QCOMPARE(preview.fileCount, std::int64_t(3));
    QCOMPARE(preview.revision, std::string("abc"));
  }
};

RUROZ_TEST(SkillSourcesTest)
#include "skill_sources_test.moc"
