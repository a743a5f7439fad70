// Updates of tracked skills through a real host and the GitHub stand-in:
// `review.update` with its apply, and `updates.check` with its stored
// snapshot, GitHub's rate limit and the `ids` selection.
#include "host_harness.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_testsupport/github_standin.h"

namespace {

using namespace host_harness;
using zevaved_testsupport::Fault;
using zevaved_testsupport::GitHubEntry;
using zevaved_testsupport::GitHubStandIn;

constexpr const char* kPdfSkillMd = "---\nname: pdf\ndescription: Reads PDFs.\n---\nBody\n";

class SkillUpdates : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    auto started = GitHubStandIn::start();
    ASSERT_TRUE(started) << started.error();
    github = std::move(*started);
    use_github(github->api_origin(), github->raw_origin());
    for (const char* name : {"repo", "two", "three"}) {
      github->add_repository("owner", name);
      commits[name] = github->commit("owner", name, "HEAD",
                                     {GitHubEntry::file("skills/pdf/SKILL.md", kPdfSkillMd),
                                      GitHubEntry::file("skills/pdf/notes.md", "first\n"),
                                      GitHubEntry::file("README.md", "r")});
    }
    host = spawn({"serve"}, "host");
    fd = connect_welcomed().first;
  }
  void TearDown() override {
    HostTest::TearDown();
    github.reset();
  }

  static json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
  }
  // The compact result, or "<code> <message>[ <data>]" of the error.
  std::string outcome(std::string_view method, const std::string& params) {
    const json::Value reply = call(fd.get(), method, parse(params));
    if (const json::Value* error = reply.find("error")) {
      std::string out = error->find("code")->as_string() + " " + error->find("message")->as_string();
      if (const json::Value* data = error->find("data")) out += " " + json::write(*data);
      return out;
    }
    return json::write(*reply.find("result"));
  }
  json::Value result(std::string_view method, const std::string& params = "{}") {
    const json::Value reply = call(fd.get(), method, parse(params));
    EXPECT_EQ(reply.find("error"), nullptr) << method << " " << params << " " << json::write(reply);
    const json::Value* r = reply.find("result");
    return r ? *r : json::Value();
  }
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    return m && m->is_string() ? m->as_string() : json::write(m ? *m : json::Value());
  }

  // Imports owner/<repository>'s skills/pdf as the skill `name`; its id.
  std::string import(const std::string& repository, const std::string& name) {
    const json::Value review = result("review.importGitHub", R"({"repository":"owner/)" + repository +
                                                                 R"(","folder":"skills/pdf","name":")" + name +
                                                                 R"(","agents":["claude"]})");
    return text(result("operation.apply", R"({"reviewToken":")" + text(review, "reviewToken") + R"("})"), "id");
  }
  std::string apply(const json::Value& review, const std::string& extra) {
    return outcome("operation.apply", R"({"reviewToken":")" + text(review, "reviewToken") + "\"" + extra + "}");
  }
  json::Value listed(const std::string& name) {
    const json::Value list = result("library.list");
    for (const auto& s : list.find("skills")->as_array())
      if (text(s, "name") == name) return s;
    ADD_FAILURE() << "no skill " << name;
    return json::Value();
  }
  // The snapshot's results by skill id.
  static std::map<std::string, json::Value> by_id(const json::Value& snapshot) {
    std::map<std::string, json::Value> out;
    for (const auto& s : snapshot.find("skills")->as_array()) out[text(s, "id")] = s;
    return out;
  }
  int requests_to(std::string_view part) const {
    int n = 0;
    for (const auto& r : github->api_requests())
      if (r.path.find(part) != std::string::npos) ++n;
    return n;
  }

  std::unique_ptr<GitHubStandIn> github;
  std::map<std::string, std::string> commits;
  pid_t host = -1;
  Fd fd;
};

TEST_F(SkillUpdates, AReviewShowsTheMovedFileAndTheApplyTakesIt) {
  const std::string id = import("repo", "pdf");
  const std::string moved = github->commit("owner", "repo", "HEAD",
                                           {GitHubEntry::file("skills/pdf/SKILL.md", kPdfSkillMd),
                                            GitHubEntry::file("skills/pdf/notes.md", "second\n"),
                                            GitHubEntry::file("README.md", "r")});
  const json::Value review = result("review.update", R"({"id":")" + id + R"("})");
  EXPECT_EQ(text(review, "kind"), "update");
  EXPECT_EQ(text(review, "id"), id);
  EXPECT_EQ(text(review, "upstreamCommit"), moved);
  EXPECT_EQ(text(review, "personalCopy"), "false");
  EXPECT_EQ(json::write(*review.find("source")),
            R"({"folder":"skills/pdf","kind":"github","ref":"HEAD","repository":"https://github.com/owner/repo"})");
  const auto& changes = review.find("changes")->as_array();
  ASSERT_EQ(changes.size(), 1u) << json::write(review);
  EXPECT_EQ(text(changes[0], "path"), "notes.md");
  const json::Value read =
      result("review.read", R"({"reviewToken":")" + text(review, "reviewToken") + R"(","path":"upstream/notes.md"})");
  EXPECT_EQ(text(read, "text"), "second\n");

  EXPECT_EQ(apply(review, R"(,"useUpstream":["notes.md"])"), R"({"applied":["notes.md"],"id":")" + id + R"("})");
  const json::Value skill = listed("pdf");
  EXPECT_EQ(read_file(fs::path(text(skill, "folder")) / "notes.md"), "second\n");
  EXPECT_EQ(text(*skill.find("source"), "commit"), moved);
  const json::Value again = result("review.update", R"({"id":")" + id + R"("})");
  EXPECT_EQ(json::write(*again.find("changes")), "[]");
  EXPECT_EQ(text(again, "hasBaseline"), "true");
}

TEST_F(SkillUpdates, APersonalCopyFollowsTheRepositoryOfItsOriginal) {
  const std::string original = import("repo", "pdf");
  const std::string copy =
      text(result("library.duplicate", R"({"id":")" + original + R"(","name":"my pdf","agents":["claude"]})"), "id");
  const std::string moved = github->commit("owner", "repo", "HEAD",
                                           {GitHubEntry::file("skills/pdf/SKILL.md", kPdfSkillMd),
                                            GitHubEntry::file("skills/pdf/notes.md", "second\n")});
  const json::Value review = result("review.update", R"({"id":")" + copy + R"("})");
  EXPECT_EQ(text(review, "personalCopy"), "true");
  EXPECT_EQ(text(review, "upstreamCommit"), moved);
  EXPECT_EQ(apply(review, R"(,"useUpstream":["notes.md"])"), R"({"applied":["notes.md"],"id":")" + copy + R"("})");
  const json::Value source = *listed("my-pdf").find("source");
  EXPECT_EQ(text(*source.find("of"), "commit"), moved);
  EXPECT_EQ(text(*source.find("of"), "repository"), "https://github.com/owner/repo");
  // The original still records the commit it was imported at.
  EXPECT_EQ(text(*listed("pdf").find("source"), "commit"), commits["repo"]);
}

TEST_F(SkillUpdates, AGivenSourceReplacesTheRecordedOneOrIsRefused) {
  const fs::path drafts = root / "drafts/memo";
  fs::create_directories(drafts);
  { std::ofstream(drafts / "SKILL.md") << "---\nname: memo\ndescription: d\n---\n"; }
  const json::Value imported = result("review.importFolder", R"({"path":")" + drafts.string() + R"(","agents":["claude"]})");
  const std::string id = text(result("operation.apply", R"({"reviewToken":")" + text(imported, "reviewToken") + R"("})"), "id");
  fs::create_directories(home / ".codex/skills/.system/sys");
  { std::ofstream(home / ".codex/skills/.system/sys/SKILL.md") << "---\nname: sys\ndescription: d\n---\n"; }

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"id":")" + id + R"(","source":{"path":"relative/dir"}})",
       R"(not_found relative/dir is not a folder {"sourceKind":"folder"})"},
      {R"({"id":")" + id + R"(","source":{"repository":"owner/repo","ref":"feature/x"}})",
       "invalid_input the tracked folder or ref is not valid"},
      {R"({"id":")" + id + R"(","source":{"repository":"owner/missing"}})",
       R"(not_found Repository or path not found. Private repositories need a token with Contents: read access. {"sourceKind":"github"})"},
      {R"({"id":")" + text(listed("sys"), "id") + R"(","source":{"path":")" + drafts.string() + R"("}})",
       R"(invalid_input update managed skills through their owner, or make a personal copy {"reason":"managed"})"},
      {R"({"id":"nobody"})", "invalid_input no skill nobody"},
      {R"({"id":""})", "invalid_input id is required"},
  };
  for (const auto& [params, expected] : refused) EXPECT_EQ(outcome("review.update", params), expected) << params;

  // A whole repository: the folder part of the recorded address is empty.
  github->add_repository("owner", "whole");
  const std::string whole = github->commit("owner", "whole", "HEAD",
                                           {GitHubEntry::file("SKILL.md", "---\nname: memo\ndescription: d\n---\n"),
                                            GitHubEntry::file("README.md", "r")});
  const json::Value review = result("review.update", R"({"id":")" + id + R"(","source":{"repository":"owner/whole"}})");
  EXPECT_EQ(text(review, "upstreamCommit"), whole);
  EXPECT_EQ(text(*review.find("source"), "folder"), "");
  EXPECT_EQ(apply(review, R"(,"useUpstream":["README.md"])"), R"({"applied":["README.md"],"id":")" + id + R"("})");
  const json::Value source = *listed("memo").find("source");
  EXPECT_EQ(text(source, "kind"), "github");
  EXPECT_EQ(text(source, "source"), "https://github.com/owner/whole/tree/HEAD/");
  EXPECT_EQ(text(source, "commit"), whole);
}

TEST_F(SkillUpdates, ACheckStopsAskingGitHubOnceItsRateLimitIsMet) {
  // Listed in name order: a, b, c, d; d shares a's repository, folder and ref.
  const std::string a = import("repo", "a-one");
  const std::string b = import("two", "b-two");
  const std::string c = import("three", "c-three");
  const std::string d = import("repo", "d-four");
  github->clear_log();
  github->add_fault("/repos/owner/two/commits/HEAD", 1, Fault::retry_after(429, 120));

  const json::Value first = result("updates.check");
  auto results = by_id(first);
  ASSERT_EQ(results.size(), 4u) << json::write(first);
  EXPECT_EQ(text(results[a], "changedFiles"), "0");
  EXPECT_EQ(text(results[a], "upstreamCommit"), commits["repo"]);
  std::int64_t retry = 0;
  for (const std::string& limited : {b, c, d}) {
    const json::Value* error = results[limited].find("error");
    ASSERT_NE(error, nullptr) << json::write(results[limited]);
    EXPECT_EQ(text(*error, "code"), "rate_limited");
    retry = *error->find("data")->find("retryNotBefore")->as_number().as_i64();
  }
  EXPECT_EQ(requests_to("/commits/"), 2);  // a's triple once, then b's refused
  EXPECT_EQ(result("updates.status"), first);

  const fs::path drafts = root / "drafts/memo";
  fs::create_directories(drafts);
  { std::ofstream(drafts / "SKILL.md") << "---\nname: memo\ndescription: d\n---\n"; }
  const json::Value imported = result("review.importFolder", R"({"path":")" + drafts.string() + R"(","agents":["claude"]})");
  const std::string memo = text(result("operation.apply", R"({"reviewToken":")" + text(imported, "reviewToken") + R"("})"), "id");
  { std::ofstream(drafts / "extra.md") << "x"; }
  github->clear_log();
  results = by_id(result("updates.check"));
  EXPECT_TRUE(github->api_requests().empty());
  EXPECT_EQ(text(results[memo], "changedFiles"), "1");
  EXPECT_EQ(text(results[memo], "upstreamCommit"), "null");
  EXPECT_EQ(json::write(*results[a].find("error")),
            R"({"code":"rate_limited","data":{"retryNotBefore":)" + std::to_string(retry) +
                R"(},"message":"GitHub's rate limit was reached. Try again later."})");
}

TEST_F(SkillUpdates, TheIdsChooseWhichStoredResultsAreRenewed) {
  const std::string a = import("repo", "a-one");
  const std::string b = import("repo", "b-two");
  github->clear_log();
  EXPECT_EQ(outcome("updates.status", "{}"), "null");
  const json::Value all = result("updates.check", "null");
  EXPECT_EQ(by_id(all).size(), 2u);
  EXPECT_EQ(requests_to("/commits/"), 1);  // one download for the shared triple

  auto [watcher, welcome] = connect_welcomed();
  ASSERT_TRUE(call(watcher.get(), "events.subscribe").find("result"));
  EXPECT_EQ(outcome("updates.check", R"({"ids":"x"})"), "invalid_input ids is a list of skill ids");
  EXPECT_EQ(outcome("updates.check", R"({"ids":[1]})"), "invalid_input ids are strings");
  const json::Value none = result("updates.check", R"({"ids":[]})");
  EXPECT_EQ(*none.find("skills"), *all.find("skills"));
  EXPECT_GE(*none.find("checkedAt")->as_number().as_u64(), *all.find("checkedAt")->as_number().as_u64());
  // The first event is the successful check's: the refused ones published nothing.
  auto event = zevaved_host::read_frame(watcher.get());
  ASSERT_TRUE(event);
  EXPECT_EQ(json::write(*event->find("data")), R"({"domains":["library"],"reason":"updates.check"})");

  ASSERT_NE(result("library.remove", R"({"id":")" + a + R"("})").find("removedId"), nullptr);
  const json::Value after = result("updates.check", R"({"ids":[")" + a + R"("]})");
  const auto kept = by_id(after);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.contains(b));
  EXPECT_EQ(result("updates.status"), after);
}

TEST_F(SkillUpdates, AStalledDownloadDoesNotHoldUpTheLibrary) {
  import("repo", "pdf");
  github->commit("owner", "repo", "HEAD",
                 {GitHubEntry::file("skills/pdf/SKILL.md", kPdfSkillMd), GitHubEntry::file("skills/pdf/notes.md", "new\n")});
  // The download stalls until the test lets it go.
  github->set_file_delay(120s);
  github->clear_log();
  ASSERT_TRUE(zevaved_host::write_frame(fd.get(), request(1, "updates.check", json::Value::object())));
  ASSERT_TRUE(eventually([&] { return github->peak_file_requests() > 0; }, 30s));
  auto [other, welcome] = connect_welcomed();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(call(other.get(), "library.list").find("result"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // far below the stall
  github->set_file_delay(0ms);
  auto reply = zevaved_host::read_frame(fd.get());
  ASSERT_TRUE(reply);
  EXPECT_EQ(text(by_id(*reply->find("result")).begin()->second, "changedFiles"), "1") << json::write(*reply);
}

}  // namespace
