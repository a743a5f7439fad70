// The GitHub import against a scripted host: the review's params and its
// verification, when an install reviews again and what a changed source or a
// stale apply does, the preview copy's folder name and bad paths, and the
// GitHub connection's replies.
#include <sys/stat.h>

#include <QTest>
#include <chrono>
#include <cstdlib>
#include <deque>

#include "account_helpers.h"
#include "qtest_main.h"
#include "ruroz_native_account/host_library.h"
#include "scripted_host.h"
#include "test_environment.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/sync/base64.h"

using ruroz::AppFailure;
using ruroz::EngineError;
using ruroz::HostGitHubReview;
using ruroz::HostLibrary;
using ruroz::JSONValue;
using scripted_host::ScriptedHost;
namespace fs = std::filesystem;

using account_helpers::json;
using account_helpers::written;

namespace {

const std::string kCommit(40, 'c');
const std::string kImportedSkillMD = "---\nname: pdf-tools\ndescription: Reads PDFs.\n---\nBody\n";
const std::string kInstalled = "/home/u/.agents/skills/pdf-tools";

std::int64_t inSeconds(std::chrono::seconds from) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             (std::chrono::system_clock::now() + from).time_since_epoch())
      .count();
}

// The bundle the app builds from these files, for its hash.
ruroz::SyncBundle bundleOf(const std::map<std::string, std::string>& files) {
  std::vector<ruroz::SyncFileEntry> entries;
  std::vector<std::string> contents;
  for (const auto& [path, bytes] : files) {
    entries.push_back({path, static_cast<std::int64_t>(bytes.size()), HostLibrary::digest(bytes), false});
    contents.push_back(bytes);
  }
  return ruroz::SyncBundle::fromFiles(std::move(entries), std::move(contents)).value();
}

// A host that reviews `files` at `commit`, a new token per review, reads the
// files back whole and installs into one folder. `once` holds one-shot
// replies per method; `reply` members override the review reply's.
struct GitHubHost {
  std::map<std::string, std::string> files{{"SKILL.md", kImportedSkillMD}, {"docs/guide.md", "Guide\n"}};
  std::string commit = kCommit;
  std::int64_t expiresAt = inSeconds(std::chrono::seconds(600));
  JSONValue::Object reply;
  std::map<std::string, std::deque<JSONValue>> once;
  int reviews = 0;

  ScriptedHost host{[this](const std::string& method, const JSONValue& params) { return answer(method, params); }};

  JSONValue answer(const std::string& method, const JSONValue& params) {
    if (auto& queued = once[method]; !queued.empty()) {
      JSONValue next = queued.front();
      queued.pop_front();
      return next;
    }
    if (method == "review.importGitHub" || method == "review.sharedSkillLink") {
      JSONValue::Array listed;
      for (const auto& [path, bytes] : files)
        listed.push_back(JSONValue::object({{"path", path},
                                            {"size", static_cast<std::int64_t>(bytes.size())},
                                            {"executable", false},
                                            {"sha256", HostLibrary::digest(bytes)}}));
      JSONValue::Object r{{"kind", method.substr(7)},
                          {"reviewToken", "tok-" + std::to_string(++reviews)},
                          {"expiresAt", expiresAt},
                          {"files", JSONValue(std::move(listed))},
                          {"bundleHash", bundleOf(files).hash()},
                          {"commit", commit},
                          {"repository", "https://github.com/owner/tools"},
                          {"folder", "skills/pdf-tools"},
                          {"ref", "main"},
                          {"origin", "https://github.com/owner/tools/tree/main/skills/pdf-tools"},
                          {"destination", kInstalled}};
      for (const auto& [k, v] : reply) r[k] = v;
      return JSONValue::object({{"result", JSONValue(std::move(r))}});
    }
    if (method == "review.read") {
      const std::string& bytes = files.at(params["path"].string().value_or(""));
      JSONValue::Object window{{"path", params["path"]},
                               {"size", static_cast<std::int64_t>(bytes.size())},
                               {"offset", 0},
                               {"length", static_cast<std::int64_t>(bytes.size())},
                               {"complete", true}};
      if (zevaved_contracts::valid_utf8(bytes)) window["text"] = bytes;
      else window["base64"] = zevaved_core::sync::base64::encode(bytes);
      return JSONValue::object({{"result", JSONValue(std::move(window))}});
    }
    if (method == "operation.apply") return JSONValue::object({{"result", JSONValue::object({{"installed", kInstalled}})}});
    return {};
  }

  HostLibrary library() { return HostLibrary(host.client()); }

  // The methods sent, without the file reads.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& m : host.methods())
      if (m != "review.read") out.push_back(m);
    return out;
  }
  // The params of every review request, in order.
  std::vector<std::string> reviewParams() {
    std::vector<std::string> out;
    for (const auto& [m, p] : host.requests())
      if (m.starts_with("review.") && m != "review.read") out.push_back(written(p));
    return out;
  }
};

const auto kSource = HostLibrary::GitHubSource::fromRepository("owner/tools", "skills/pdf-tools", "main");

template <class Failure, class T>
bool fails(const ruroz::AppResult<T>& r) {
  return !r && std::holds_alternative<Failure>(r.error());
}

bool isStale(const AppFailure& failure) {
  const auto* e = std::get_if<EngineError>(&failure);
  return e && e->code() == "review_stale";
}

// Everything in the temporary folder.
std::set<fs::path> previewFolders() {
  std::set<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) out.insert(e.path());
  return out;
}

HostGitHubReview handMadeReview(std::string repository, std::string folder, std::vector<std::string> paths) {
  HostGitHubReview review;
  review.repository = std::move(repository);
  review.folder = std::move(folder);
  for (auto& p : paths) {
    review.bundle.manifest.files.push_back({p, 1, HostLibrary::digest("x"), true});
    review.bundle.contents.push_back("x");
  }
  return review;
}

}  // namespace

class HostGitHubImportTest : public QObject {
  Q_OBJECT

  // The previews go to a temporary folder of this test's own.
  fs::path temporary;
  ruroz_test::EnvironmentChanges environment;

 private slots:
  void initTestCase() {
    char tmpl[] = "/tmp/rzg-XXXXXX";
    QVERIFY(::mkdtemp(tmpl));
    temporary = tmpl;
    environment.set("TMPDIR", std::string(tmpl));
  }
  void cleanupTestCase() {
    environment.restore();
    fs::remove_all(temporary);
  }

  void reviewParams() {
    GitHubHost github;
    auto library = github.library();
    QVERIFY(library.reviewGitHub(HostLibrary::GitHubSource::fromRepository("owner/tools", "", ""), std::nullopt,
                                 false, false));
    QVERIFY(library.reviewGitHub(HostLibrary::GitHubSource::sharedLink("owner/tools", "skills/pdf-tools", "v1"),
                                 "PDF", true, true));
    QCOMPARE(github.calls(), (std::vector<std::string>{"review.importGitHub", "review.sharedSkillLink"}));
    QCOMPARE(github.reviewParams(),
             (std::vector<std::string>{
                 R"({"agents":[],"folder":"","repository":"owner/tools"})",
                 R"({"agents":["claude","codex"],"folder":"skills/pdf-tools","name":"PDF","ref":"v1","repository":"owner/tools"})"}));
    // Every file was read back with the review's own token.
    for (const auto& [m, p] : github.host.requests())
      if (m == "review.read") QVERIFY(p["reviewToken"] == JSONValue("tok-1") || p["reviewToken"] == JSONValue("tok-2"));
  }

  void reviewFieldsAndDerivedValues() {
    GitHubHost github;
    github.files["notes.bin"] = std::string("\xff\xfe", 2);
    auto review = github.library().reviewGitHub(kSource, std::nullopt, true, false);
    QVERIFY(review);
    QCOMPARE(review->kind, HostGitHubReview::Kind::importGitHub);
    QCOMPARE(review->commit, kCommit);
    QCOMPARE(review->repository, std::string("https://github.com/owner/tools"));
    QCOMPARE(review->bundle.hash(), *review->review.bundleHash);
    QCOMPARE(review->destinationName(), std::string("pdf-tools"));
    QCOMPARE(review->skillText(), kImportedSkillMD);
    QVERIFY(review->claude && !review->codex && !review->name);

    // Without the reply's own values, the asked-for ones; no destination, no
    // name.
    github.reply = {{"repository", nullptr}, {"folder", 3}, {"ref", nullptr}, {"origin", nullptr},
                    {"destination", nullptr}};
    auto bare = github.library().reviewGitHub(kSource, "Mine", false, true);
    QVERIFY(bare);
    QCOMPARE(bare->repository, std::string("owner/tools"));
    QCOMPARE(bare->folder, std::string("skills/pdf-tools"));
    QCOMPARE(bare->ref, std::string("main"));
    QCOMPARE(bare->origin, std::string("owner/tools"));
    QCOMPARE(bare->name, std::optional<std::string>("Mine"));
    QCOMPARE(bare->destinationName(), std::string());

    // Only a UTF-8 file named exactly SKILL.md gives the text.
    auto odd = handMadeReview("owner/tools", "", {"skill.md", "docs/SKILL.md"});
    QCOMPARE(odd.skillText(), std::string());
    odd.bundle.manifest.files.push_back({"SKILL.md", 2, "", false});
    odd.bundle.contents.push_back(std::string("\xc3(", 2));
    QCOMPARE(odd.skillText(), std::string());
    odd.bundle.contents.back() = "Hi";
    QCOMPARE(odd.skillText(), std::string("Hi"));

    QCOMPARE(HostGitHubReview::kindFrom("sharedSkillLink"), std::optional(HostGitHubReview::Kind::sharedSkillLink));
    QCOMPARE(HostGitHubReview::kindFrom("importFolder"), std::optional<HostGitHubReview::Kind>());
  }

  // Only a pinned 40-character commit and files that hash to the host's
  // bundle hash make a review.
  void reviewVerification() {
    struct Case {
      const char* name;
      JSONValue::Object reply;
    };
    const Case cases[] = {
        {"39-character commit", {{"commit", std::string(39, 'c')}}},
        {"41-character commit", {{"commit", std::string(41, 'c')}}},
        {"no commit", {{"commit", nullptr}}},
        {"numeric commit", {{"commit", 7}}},
        {"no bundle hash", {{"bundleHash", nullptr}}},
        {"another bundle hash", {{"bundleHash", std::string(64, '0')}}},
    };
    for (const auto& c : cases) {
      GitHubHost github;
      github.reply = c.reply;
      auto review = github.library().reviewGitHub(kSource, std::nullopt, true, false);
      QVERIFY2(fails<ruroz::GitHubReviewIncomplete>(review), c.name);
    }
    // Not a review at all: the client's own error.
    GitHubHost github;
    github.once["review.importGitHub"].push_back(json(R"({"result":{"commit":"x"}})"));
    auto review = github.library().reviewGitHub(kSource, std::nullopt, true, false);
    QVERIFY(!review && std::get<EngineError>(review.error()).code() == "protocol_violation");
  }

  // Which installs review again first: the methods sent and the re-review's
  // params.
  void installReviewsAgainOnlyWhenNeeded() {
    struct Case {
      const char* label;
      bool claude, codex;
      std::optional<std::string> name;
      std::chrono::seconds validFor;
      std::vector<std::string> calls;
    };
    const std::vector<std::string> direct{"review.importGitHub", "operation.apply"};
    const std::vector<std::string> again{"review.importGitHub", "review.importGitHub", "operation.apply"};
    const Case cases[] = {
        {"same choice", true, false, std::nullopt, std::chrono::seconds(60), direct},
        {"the destination's own name", true, false, "pdf-tools", std::chrono::seconds(60), direct},
        {"an empty name", true, false, "", std::chrono::seconds(60), direct},
        {"another agent", true, true, std::nullopt, std::chrono::seconds(60), again},
        {"another name", true, false, "Papers", std::chrono::seconds(60), again},
        {"about to expire", true, false, std::nullopt, std::chrono::seconds(3), again},
    };
    for (const auto& c : cases) {
      GitHubHost github;
      github.expiresAt = inSeconds(c.validFor);
      auto library = github.library();
      auto review = library.reviewGitHub(kSource, std::nullopt, true, false);
      QVERIFY(review);
      auto installed = library.installGitHub(*review, c.claude, c.codex, c.name);
      QVERIFY2(installed && *installed == fs::path(kInstalled), c.label);
      QVERIFY2(github.calls() == c.calls, c.label);
      // The apply carries the newest review's token.
      const auto requests = github.host.requests();
      QVERIFY2(requests.back().second["reviewToken"] == JSONValue("tok-" + std::to_string(github.reviews)), c.label);
    }

    GitHubHost github;
    auto library = github.library();
    auto review = library.reviewGitHub(kSource, "Mine", true, false);
    QVERIFY(library.installGitHub(*review, false, true, "Papers"));
    const std::string pinned = "{\"agents\":[\"codex\"],\"expectedCommit\":\"" + kCommit +
                               "\",\"folder\":\"skills/pdf-tools\",\"name\":\"Papers\",\"ref\":\"main\","
                               "\"repository\":\"https://github.com/owner/tools\"}";
    QCOMPARE(github.reviewParams().back(), pinned);
    auto kept = library.installGitHub(*review, true, true, std::nullopt);
    QVERIFY(kept);
    QVERIFY(github.reviewParams().back().find(R"("name":"Mine")") != std::string::npos);
  }

  // A re-review that finds another commit, other files or a moved ref
  // installs nothing.
  void changedSourceInstallsNothing() {
    struct Case {
      const char* name;
      std::function<void(GitHubHost&)> change;
    };
    const Case cases[] = {
        {"another commit", [](GitHubHost& g) { g.commit = std::string(40, 'd'); }},
        {"other files", [](GitHubHost& g) { g.files["docs/guide.md"] = "Changed\n"; }},
        {"ref moved",
         [](GitHubHost& g) {
           g.once["review.importGitHub"].push_back(
               scripted_host::errorReply("review_stale", "main now points at dddd; review the new commit"));
         }},
    };
    for (const auto& c : cases) {
      GitHubHost github;
      auto library = github.library();
      auto review = library.reviewGitHub(kSource, std::nullopt, true, false);
      QVERIFY(review);
      c.change(github);
      auto installed = library.installGitHub(*review, true, true, std::nullopt);
      QVERIFY2(fails<ruroz::GitHubSourceChanged>(installed), c.name);
      QVERIFY2(github.calls() == (std::vector<std::string>{"review.importGitHub", "review.importGitHub"}), c.name);
    }
  }

  // A stale apply is reviewed again once and applied once more; a second
  // stale apply is the caller's.
  void staleApplyIsRetriedOnce() {
    const JSONValue stale = scripted_host::errorReply("review_stale", "unknown or already used review; review again");
    {
      GitHubHost github;
      auto library = github.library();
      auto review = library.reviewGitHub(kSource, std::nullopt, true, false);
      github.once["operation.apply"].push_back(stale);
      auto installed = library.installGitHub(*review, true, false, std::nullopt);
      QVERIFY(installed && *installed == fs::path(kInstalled));
      QCOMPARE(github.calls(), (std::vector<std::string>{"review.importGitHub", "operation.apply",
                                                         "review.importGitHub", "operation.apply"}));
      QVERIFY(github.reviewParams().back().find("\"expectedCommit\":\"" + kCommit) != std::string::npos);
    }
    {
      GitHubHost github;
      auto library = github.library();
      auto review = library.reviewGitHub(kSource, std::nullopt, true, false);
      github.once["operation.apply"] = {stale, stale};
      auto installed = library.installGitHub(*review, true, false, std::nullopt);
      QVERIFY(!installed && isStale(installed.error()));
      QCOMPARE(github.calls().size(), std::size_t{4});
    }
    {
      // Stale after a re-review already made: no second one.
      GitHubHost github;
      auto library = github.library();
      auto review = library.reviewGitHub(kSource, std::nullopt, true, false);
      github.once["operation.apply"].push_back(stale);
      auto installed = library.installGitHub(*review, true, true, std::nullopt);
      QVERIFY(!installed && isStale(installed.error()));
      QCOMPARE(github.calls(), (std::vector<std::string>{"review.importGitHub", "review.importGitHub",
                                                         "operation.apply"}));
    }
    {
      // Other refusals are the caller's at once.
      GitHubHost github;
      auto library = github.library();
      auto review = library.reviewGitHub(kSource, std::nullopt, true, false);
      github.once["operation.apply"].push_back(scripted_host::errorReply("name_taken"));
      auto installed = library.installGitHub(*review, true, false, std::nullopt);
      QVERIFY(!installed && std::get<EngineError>(installed.error()).code() == "name_taken");
      QCOMPARE(github.calls(), (std::vector<std::string>{"review.importGitHub", "operation.apply"}));
    }
  }

  void materializeNamesTheSkillFolder() {
    struct Case {
      const char* repository;
      const char* folder;
      const char* name;
    };
    const Case cases[] = {
        {"owner/tools", "skills/pdf-tools", "pdf-tools"},
        {"owner/tools", "skills/pdf-tools/", "pdf-tools"},
        {"owner/tools", "", "tools"},
        {"https://github.com/owner/tools", "", "tools"},
        {"", "", "skill"},
        {"owner/tools", "skills/..", "skill"},
        {"owner/tools", ".", "skill"},
    };
    for (const auto& c : cases) {
      auto copy = HostLibrary::materialize(handMadeReview(c.repository, c.folder, {"SKILL.md", "a/b/c.txt"}));
      QVERIFY2(copy, c.folder);
      QCOMPARE(copy->filename().string(), std::string(c.name));
      QVERIFY(copy->parent_path().filename().string().starts_with("zevaved-github-"));
      QCOMPARE(copy->parent_path().parent_path(), fs::temp_directory_path());
      // Executable marks are dropped.
      struct stat st{};
      QCOMPARE(::stat((*copy / "a/b/c.txt").c_str(), &st), 0);
      QCOMPARE(st.st_mode & 07777, mode_t{0600});
      fs::remove_all(copy->parent_path());
    }
  }

  // A path that could leave the skill folder fails, and the temporary folder
  // goes with it.
  void materializeRefusesBadPaths() {
    QCOMPARE(fs::temp_directory_path(), temporary);
    const std::set<fs::path> before = previewFolders();
    for (const char* bad : {"a/../b", "../b", "a//b", "./a", "a/.", "/etc/x"}) {
      auto copy = HostLibrary::materialize(handMadeReview("owner/tools", "skill", {"SKILL.md", bad}));
      QVERIFY2(fails<ruroz::AccountFailure>(copy), bad);
      QCOMPARE(std::get<ruroz::AccountFailure>(copy.error()), ruroz::AccountFailure::invalidResponse);
      QCOMPARE(previewFolders(), before);
    }
    // A file where a folder must go is the file manager's error.
    auto clash = HostLibrary::materialize(handMadeReview("owner/tools", "skill", {"a", "a/b"}));
    QVERIFY(!clash && std::holds_alternative<ruroz::LibraryError>(clash.error()));
    QCOMPARE(previewFolders(), before);
  }

  void gitHubConnection() {
    struct Case {
      const char* status;
      std::optional<std::string> login;
    };
    const Case cases[] = {
        {R"({"stored":true,"login":"octo"})", "octo"},
        {R"({"stored":true,"login":null})", ""},
        {R"({"stored":true})", ""},
        {R"({"stored":false})", std::nullopt},
        {R"({"stored":"yes","login":"octo"})", std::nullopt},
    };
    for (const auto& c : cases) {
      ScriptedHost host;
      host.results["github.token.status"] = json(c.status);
      auto login = HostLibrary(host.client()).gitHubAccount();
      QVERIFY2(login && *login == c.login, c.status);
    }
    ScriptedHost host;
    host.results["github.token.set"] = json(R"({"login":7})");
    HostLibrary library(host.client());
    QCOMPARE(library.connectGitHub("ghp_x").value(), std::string());
    QVERIFY(library.disconnectGitHub());
    const auto requests = host.requests();
    QCOMPARE(written(requests[0].second), std::string(R"({"token":"ghp_x"})"));
    QCOMPARE(requests[1].first, std::string("github.token.clear"));
    QCOMPARE(written(requests[1].second), std::string("{}"));
  }
};

RUROZ_TEST(HostGitHubImportTest)
#include "host_github_import_test.moc"
