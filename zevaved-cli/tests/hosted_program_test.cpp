// Hosted publishing through the real program: a synced skill's revision is
// published with `zevaved rpc`, listed, made private, and a host killed
// after the service applied its publish settles it as applied once started
// again.
#include "cloud_harness.h"

namespace {

using namespace host_harness;

class HostedProgram : public CloudHostTest {
 protected:
  // Signed in, with one skill enrolled and synced through the program.
  void SetUp() override {
    CloudHostTest::SetUp();
    if (HasFatalFailure()) return;
    computer = device("a");
    use(computer);
    sign_in("login");
    const fs::path lib = home / "skills";
    fs::create_directories(lib / "notes");
    std::ofstream(lib / "notes/SKILL.md") << "---\nname: notes\ndescription: Notes\n---\n# Notes\n";
    ok({"apply", token_of(ok({"--json", "sync", "enroll", lib.string(), "notes"}))});
    ok({"sync", "once"});
    const json::Value snapshot = rpc("status.snapshot");
    const json::Value* skills = snapshot.find("sync")->find("skills");
    ASSERT_EQ(skills->as_array().size(), 1u) << json::write(*skills);
    skill = str(skills->as_array()[0], "skillId");
    revision = str(skills->as_array()[0], "installedRevisionId");
    ASSERT_FALSE(skill.empty() || revision.empty()) << json::write(*skills);
  }

  // A persistent host in place of the temporary one, dying at `crash_at`
  // when given; its process id.
  pid_t serve(std::optional<std::string> crash_at = std::nullopt) {
    stop_host();
    set_env("ZEVAVED_TEST_CRASH_AT", crash_at);
    const pid_t pid = spawn({"serve"}, "serve" + std::to_string(++serves_));
    set_env("ZEVAVED_TEST_CRASH_AT", std::nullopt);
    (void)connect_raw();
    return pid;
  }

  // The skill's revision as a source, a first draft of it and a review of
  // that draft; the draft's publication id and the review token.
  std::pair<std::string, std::string> reviewed() {
    const std::string source =
        str(rpc("hosted.source", R"({"skillId":")" + skill + R"(","revisionId":")" + revision + "\"}"), "sourceToken");
    EXPECT_FALSE(source.empty());
    const std::string pub = str(rpc("hosted.draft.save", R"({"sourceToken":")" + source +
                                                             R"(","title":"Notes","license":"MIT","slug":"notes"})"),
                                "publicationId");
    EXPECT_FALSE(pub.empty());
    const std::string review = str(rpc("hosted.review", R"({"confirmRedistributionRights":true,"sourceToken":")" +
                                                            source + R"(","publicationId":")" + pub + "\"}"),
                                   "reviewToken");
    EXPECT_FALSE(review.empty());
    return {pub, review};
  }
  json::Value publish(const std::string& review) {
    return rpc("hosted.publish", R"({"reviewToken":")" + review + "\"}");
  }
  // The publish requests the stand-in received for the publication.
  std::vector<json::Value> publish_bodies(const std::string& pub) {
    std::vector<json::Value> out;
    for (const auto& r : standin->requests())
      if (r.method == "POST" && r.path == "/api/native/v1/publications/" + pub + "/publish")
        out.push_back(json::parse(r.body).value_or(json::Value()));
    return out;
  }
  json::Value draft_at_service(const std::string& pub) {
    return json::parse(standin->publication_draft(pub).value_or("null")).value_or(json::Value());
  }
  // The account's publications as `hosted.mine` lists them.
  std::vector<json::Value> mine() {
    const json::Value listed = rpc("hosted.mine");
    const json::Value* items = listed.is_object() ? listed.find("publications") : nullptr;
    EXPECT_TRUE(items && items->is_array()) << json::write(listed);
    return items && items->is_array() ? items->as_array() : std::vector<json::Value>{};
  }

  Device computer;  // its keyring runs while the test does
  std::string skill, revision;

 private:
  int serves_ = 0;
};

TEST_F(HostedProgram, ASyncedRevisionIsPublishedListedAndMadePrivate) {
  serve();
  const auto [pub, review] = reviewed();
  const json::Value published = publish(review);
  const json::Value* release = published.is_object() ? published.find("release") : nullptr;
  ASSERT_TRUE(release) << json::write(published);
  EXPECT_EQ(str(*release, "publicationId"), pub);
  EXPECT_EQ(str(draft_at_service(pub), "currentReleaseId"), str(*release, "releaseId"));

  auto listed = mine();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(str(listed[0], "publicationId"), pub);
  EXPECT_EQ(str(listed[0], "skillId"), skill);
  EXPECT_EQ(str(listed[0], "status"), "published");
  EXPECT_EQ(str(listed[0], "canonicalUrl"), standin->origin() + "/u/owner/skills/notes");

  const json::Value withdrawn = rpc("hosted.makePrivate", R"({"skillId":")" + skill + "\"}");
  ASSERT_TRUE(withdrawn.is_object() && withdrawn.find("draft")) << json::write(withdrawn);
  EXPECT_EQ(str(*withdrawn.find("draft"), "status"), "withdrawn");
  EXPECT_EQ(str(draft_at_service(pub), "status"), "withdrawn");
  listed = mine();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(str(listed[0], "status"), "withdrawn");
}

TEST_F(HostedProgram, AHostKilledAfterItsPublishWasAppliedRetriesItAsApplied) {
  // The draft save and the review are the host's first two replies; the
  // publish's is the third.
  const pid_t host = serve("hosted-replied:3");
  const auto [pub, review] = reviewed();
  const std::size_t writes = standin->publication_writes(pub);
  const Ran lost = run({"rpc", "hosted.publish", R"({"reviewToken":")" + review + "\"}"});
  EXPECT_NE(lost.err.find("host connection"), std::string::npos) << "the host was not killed: " << lost.out << lost.err;
  EXPECT_EQ(wait_exit(host, 30s), 128 + SIGKILL);
  ASSERT_EQ(standin->publication_writes(pub), writes + 1) << "the service applied the publish";

  serve();
  // The logged publish operation, and its member as JSON text.
  const auto publish_operation = [&] {
    const json::Value listed = rpc("hosted.operations");
    const json::Value* ops = listed.is_object() ? listed.find("operations") : nullptr;
    if (ops && ops->is_array())
      for (const auto& op : ops->as_array())
        if (str(op, "kind") == "publish") return op;
    ADD_FAILURE() << "no publish in " << json::write(listed);
    return json::Value();
  };
  const auto member = [](const json::Value& op, std::string_view key) {
    const json::Value* m = op.is_object() ? op.find(key) : nullptr;
    return m ? json::write(*m) : std::string("absent");
  };
  const json::Value uncertain = publish_operation();
  EXPECT_EQ(str(uncertain, "publicationId"), pub);
  EXPECT_EQ(member(uncertain, "uncertain"), "true");
  EXPECT_EQ(member(uncertain, "complete"), "false");

  EXPECT_EQ(json::write(rpc("hosted.retry", R"({"operationId":")" + str(uncertain, "operationId") + "\"}")),
            R"({"resolution":"applied"})");
  EXPECT_EQ(member(publish_operation(), "complete"), "true");
  // One release: the retry repeated the recorded request, which the service
  // answered without applying it again.
  EXPECT_EQ(standin->publication_writes(pub), writes + 1);
  const auto sent = publish_bodies(pub);
  ASSERT_FALSE(sent.empty());
  for (const auto& body : sent) EXPECT_TRUE(json::equal(body, sent.front())) << json::write(body);
  const json::Value draft = draft_at_service(pub);
  EXPECT_EQ(str(draft, "status"), "published");
  EXPECT_EQ(str(draft, "currentReleaseId"), str(sent.front(), "releaseId"));
}

}  // namespace
