// Indexing a repository on the GitHub stand-in: which documents count, what
// each row holds, the order, the limits, a failed download, and the cache.
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <thread>

#include "github_readers.h"
#include "qtest_main.h"
#include "ruroz_skill_core/community/repository_skill_index.h"
#include "test_files.h"
#include "zevaved_contracts/manifest.h"

using namespace std::chrono_literals;
using ruroz::CatalogSkill;
using ruroz::RepositorySkillIndex;
using ruroz::SkillRepository;
using zevaved_testsupport::Fault;
using zevaved_testsupport::GitHubEntry;
namespace fs = std::filesystem;

namespace {

std::string documentNamed(const std::string& name, const std::string& extra = "") {
  return "---\nname: " + name + "\ndescription: About " + name + "\n" + extra + "---\nBody\n";
}

GitHubEntry sized(std::string path, std::string contents, std::string listed) {
  auto e = GitHubEntry::file(std::move(path), std::move(contents));
  e.listed_size = std::move(listed);
  return e;
}

SkillRepository repository(const std::string& name) { return SkillRepository::from(name, true).value(); }

std::vector<std::string> names(const RepositorySkillIndex& index) {
  std::vector<std::string> out;
  for (const auto& s : index.skills) out.push_back(s.name);
  return out;
}

}  // namespace

class RepositoryIndexTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ruroz_test::GitHubReaders> readers_;
  std::string commit_;
  zevaved_testsupport::GitHubStandIn& github() { return readers_->stand_in(); }

 private slots:
  void initTestCase() {
    readers_ = ruroz_test::GitHubReaders::start();
    QVERIFY(readers_);
    github().add_repository("o", "r");
    commit_ = github().commit(
        "o", "r", "main",
        {
            GitHubEntry::file("SKILL.md", documentNamed("Root skill")),
            GitHubEntry::file("skills/a/SKILL.md", documentNamed("name 10", "license: MIT\n")),
            GitHubEntry::file("skills/b/SKILL.md", documentNamed("name 2", "license: 2\n")),
            GitHubEntry::file("skills/c/SKILL.md", documentNamed("alpha", "license: yes\ncompatibility: Claude\n")),
            GitHubEntry::file("skills/d/SKILL.md", documentNamed("Bravo", "license:\n  - a\n  - b\n")),
            GitHubEntry::file("skills/deep/x/SKILL.md", documentNamed("deep")),
            GitHubEntry::file("skills/exec/SKILL.md", documentNamed("exec"), true),
            sized("skills/edge/SKILL.md", documentNamed("edge"), "1000000"),
            sized("skills/nosize/SKILL.md", documentNamed("nosize"), "null"),
            sized("skills/big/SKILL.md", documentNamed("big"), "1000001"),
            GitHubEntry::file("skills/bad/SKILL.md", "# No front matter\n"),
            GitHubEntry::file("skills/empty/SKILL.md", documentNamed("''")),
            GitHubEntry::file("skills/latin/SKILL.md", "---\nname: caf\xE9\ndescription: d\n---\n"),
            GitHubEntry::file("skills/.system/x/SKILL.md", documentNamed("system")),
            GitHubEntry::file("node_modules/p/SKILL.md", documentNamed("module")),
            GitHubEntry::symlink("skills/link/SKILL.md", "../a/SKILL.md"),
            GitHubEntry::file("skills/lower/skill.md", documentNamed("lower")),
            GitHubEntry::file("skills/ext/SKILL.md.bak", documentNamed("ext")),
            GitHubEntry::submodule("skills/sub"),
        });
    // A later branch does not move HEAD.
    github().commit("o", "r", "other", {GitHubEntry::file("SKILL.md", documentNamed("elsewhere"))});
    // More skills than one group of downloads, for the stop: a repository of
    // its own, so that late requests of an earlier fetch are not counted.
    github().add_repository("o", "slow");
    std::vector<GitHubEntry> slow;
    for (int n = 0; n < 8; ++n)
      slow.push_back(GitHubEntry::file("s" + std::to_string(n) + "/SKILL.md", documentNamed("s" + std::to_string(n))));
    github().commit("o", "slow", "main", std::move(slow));
  }
  void init() { github().clear_log(); }

  void fixtureRepository() {
    const auto source = repository("o/r");
    auto index = RepositorySkillIndex::fetch(source);
    QVERIFY2(index, index ? "" : index.error().message.c_str());
    QCOMPARE(names(*index), (std::vector<std::string>{"alpha", "Bravo", "deep", "edge", "exec", "name 2", "name 10",
                                                      "nosize", "Root skill"}));
    QCOMPARE(index->skipped, std::int64_t(4));
    const auto find = [&](const std::string& name) {
      return *std::find_if(index->skills.begin(), index->skills.end(), [&](const auto& s) { return s.name == name; });
    };
    QCOMPARE(find("Root skill").folder, std::string());
    QCOMPARE(find("deep").folder, std::string("skills/deep/x"));
    QCOMPARE(find("name 10").license, std::optional<std::string>("MIT"));
    QVERIFY(!find("name 2").license && !find("alpha").license && !find("Bravo").license);
    QCOMPARE(find("alpha").compatibility, std::optional<std::string>("Claude"));
    QCOMPARE(find("alpha").summary, std::string("About alpha"));
    for (const auto& s : index->skills) QVERIFY(s.ref.empty() && s.repository == source.repository && s.author == "o");

    const auto api = github().api_requests();
    QCOMPARE(api.size(), 1u);
    QCOMPARE(api[0].target, std::string("/repos/o/r/git/trees/HEAD?recursive=1"));
    const auto raw = github().raw_requests();
    QCOMPARE(raw.size(), 12u);  // every candidate but the oversized one
    for (const auto& r : raw)
      QVERIFY(r.path.starts_with("/o/r/" + commit_ + "/") && !r.path.ends_with("/big/SKILL.md"));
  }

  void limits() {
    std::vector<GitHubEntry> many;
    for (int i = 0; i < 500; ++i)
      many.push_back(
          GitHubEntry::file("s/k" + std::to_string(i) + "/SKILL.md", documentNamed("k" + std::to_string(i))));
    github().commit("o", "many", "main", many);
    many.push_back(GitHubEntry::file("s/last/SKILL.md", documentNamed("last")));
    github().commit("o", "toomany", "main", many);

    auto full = RepositorySkillIndex::fetch(repository("o/many"));
    QVERIFY(full);
    QCOMPARE(full->skills.size(), 500u);
    QCOMPARE(full->skills[2].name, std::string("k2"));  // numbers by value: k0, k1, k2, ... k10
    QCOMPARE(github().raw_requests().size(), 500u);
    QVERIFY(github().peak_file_requests() <= 6);
    // Slow answers fill a whole group, and never more.
    github().clear_log();
    github().set_file_delay(300ms);
    auto slow = RepositorySkillIndex::fetch(repository("o/r"));
    github().set_file_delay(0ms);
    QVERIFY(slow);
    QCOMPARE(github().peak_file_requests(), 6);

    github().clear_log();
    auto over = RepositorySkillIndex::fetch(repository("o/toomany"));
    QVERIFY(!over);
    QCOMPARE(over.error().message, std::string(RepositorySkillIndex::kTooManySkills));
    QVERIFY(github().raw_requests().empty());

    github().set_listing(zevaved_testsupport::TreeListing::Truncated);
    auto truncated = RepositorySkillIndex::fetch(repository("o/r"));
    github().set_listing(zevaved_testsupport::TreeListing::WithoutFlag);
    auto unflagged = RepositorySkillIndex::fetch(repository("o/r"));
    github().set_listing(zevaved_testsupport::TreeListing::Complete);
    QVERIFY(!truncated);
    QCOMPARE(truncated.error().message, std::string(RepositorySkillIndex::kTruncated));
    QVERIFY(!unflagged);
    QVERIFY(github().raw_requests().empty());
  }

  void failures() {
    github().add_fault("/o/r/" + commit_ + "/skills/b/SKILL.md", 1, Fault::answer({404, "text/plain", {}, "no"}));
    auto failed = RepositorySkillIndex::fetch(repository("o/r"));
    QVERIFY(!failed);
    QCOMPARE(failed.error().message, std::string(ruroz::PublicGitHub::kNotFound));

    github().clear_log();
    auto missing = RepositorySkillIndex::fetch(repository("o/none"));
    QVERIFY(!missing);
    QCOMPARE(missing.error().message, std::string(ruroz::PublicGitHub::kNotFound));

    // A stop ends the downloads in flight and starts no further group.
    github().clear_log();
    github().set_file_delay(10s);
    std::stop_source stop;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(300ms);
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto cancelled = RepositorySkillIndex::fetch(repository("o/slow"), {.stop = stop.get_token()});
    QVERIFY(std::chrono::steady_clock::now() - started < 5s);
    github().set_file_delay(0ms);
    QVERIFY(!cancelled);
    QCOMPARE(cancelled.error().message, std::string("Operation canceled"));
    const auto raw = github().raw_requests();
    QVERIFY(std::ranges::count_if(raw, [](const auto& r) { return r.path.starts_with("/o/slow/"); }) <= 6);

    // Hand-edited texts never reach GitHub.
    github().clear_log();
    for (const char* text : {"https://github.com/o", "https://github.com/o/r/x", "https://github.com/o/r?x",
                             "https://github.com/o/%2e%2e"}) {
      auto refused = RepositorySkillIndex::fetch(SkillRepository{text, true});
      QVERIFY2(!refused, text);
      QCOMPARE(refused.error().message, std::string(SkillRepository::kInvalidRepository));
    }
    QVERIFY(github().api_requests().empty());
  }

  void cache() {
    QTemporaryDir dir;
    const fs::path cache = dir.path().toStdString();
    const auto source = repository("o/r");
    QVERIFY(!RepositorySkillIndex::cached(source, cache));
    const RepositorySkillIndex index{std::chrono::system_clock::now(),
                                     {CatalogSkill{"a", "b", source.repository, "f", "", "o", "MIT", std::nullopt}},
                                     3};
    QVERIFY(index.save(source, cache));
    const fs::path file = cache / "Discovery Cache" / (zevaved_contracts::sha256_hex(source.repository) + ".json");
    QCOMPARE(RepositorySkillIndex::cacheFile(source, cache), file);
    QVERIFY(fs::exists(file));
    auto disabled = source;
    disabled.enabled = false;
    auto back = RepositorySkillIndex::cached(disabled, cache);
    QVERIFY(back);
    QCOMPARE(back->skills, index.skills);
    QCOMPARE(back->skipped, index.skipped);
    QVERIFY(std::chrono::abs(back->fetchedAt - index.fetchedAt) < 1ms);

    { std::ofstream(file) << R"({"skills":[],"skipped":0})"; }
    QVERIFY(!RepositorySkillIndex::cached(source, cache));
    QVERIFY(index.save(source, cache));
    QVERIFY(RepositorySkillIndex::cached(source, cache));
    QCOMPARE(ruroz_test::entries(file.parent_path()), std::vector<std::string>{file.filename().string()});

    QCOMPARE(RepositorySkillIndex::cacheHome(fs::path("/e")), fs::path("/e/.cache/Ruroz"));
  }

  void freshness() {
    const auto now = std::chrono::system_clock::now();
    QVERIFY((RepositorySkillIndex{now - 86'399s, {}, 0}.isFresh(now)));
    QVERIFY(!(RepositorySkillIndex{now - 86'400s, {}, 0}.isFresh(now)));
    QVERIFY((RepositorySkillIndex{now + 60s, {}, 0}.isFresh(now)));
  }

  void cleanupTestCase() { readers_.reset(); }
};

RUROZ_TEST(RepositoryIndexTest)
#include "repository_index_test.moc"
