// review.enroll, review.edit and their operation.apply on a real host whose
// sync engine is signed in to the cloud stand-in.
#include "sync_fixture.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/shared.h"
#include "zevaved_host/status.h"

namespace zevaved_host::service {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;

class SyncReviews : public testing::SignedInHost {
 protected:
  void SetUp() override {
    SignedInHost::SetUp();
    if (HasFatalFailure()) return;
    skills = home / ".agents" / "skills";
    fs::create_directories(skills / "notes" / "scripts");
    testing::write_file(skills / "notes" / "SKILL.md", "---\nname: notes\ndescription: Notes\n---\n# Notes\n");
    testing::write_file(skills / "notes" / "scripts" / "run.sh", "echo hi\n");
  }

  fs::path skills;
};

TEST_F(SyncReviews, EnrollmentIsReviewedThenQueued) {
  const std::string form_b = R"({"root":")" + skills.string() + R"(","name":"notes"})";
  EXPECT_EQ(outcome(call("review.enroll", R"({"localId":5,"name":"notes"})")), "invalid_input root is required");

  auto review = call("review.enroll", form_b);
  ASSERT_TRUE(review) << outcome(review);
  EXPECT_EQ(str(*review, "kind"), "enroll");
  EXPECT_TRUE(str(*review, "description").starts_with("Upload all 2 files (")) << str(*review, "description");
  EXPECT_EQ(str(*review->find("metadata"), "displayName"), "notes");
  EXPECT_EQ(review->find("files")->as_array().size(), 2u);
  const std::string local_id = str(*review, "localId");
  const std::string token = str(*review, "reviewToken");
  std::vector<std::string> keys;
  for (const auto& m : review->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bundleHash", "description", "expiresAt", "files", "ignored", "kind",
                                            "localId", "metadata", "reviewToken", "totalBytes"}));

  auto read = call("review.read", R"({"reviewToken":")" + token + R"(","path":"SKILL.md"})");
  ASSERT_TRUE(read) << outcome(read);

  // Form A names the same skill; scanning again adopts nothing new.
  auto again = call("review.enroll", R"({"localId":")" + local_id + R"("})");
  ASSERT_TRUE(again) << outcome(again);
  EXPECT_EQ(str(*again->find("metadata"), "displayName"), "Skill");
  auto form_b_again = call("review.enroll", form_b);
  ASSERT_TRUE(form_b_again);
  EXPECT_EQ(str(*form_b_again, "localId"), local_id);

  auto applied = call("operation.apply", R"({"reviewToken":")" + token + R"("})");
  ASSERT_TRUE(applied) << outcome(applied);
  EXPECT_TRUE(applied->find("queued")->as_bool());
  const std::string skill_id = str(*applied, "skillId");
  EXPECT_TRUE(sync::wire::valid_id(skill_id));
  EXPECT_EQ(outcome(call("operation.apply", R"({"reviewToken":")" + token + R"("})")),
            "review_stale unknown or already used review; review again");
  // The other review of the same skill is refused: it is synced now.
  auto second = call("operation.apply", R"({"reviewToken":")" + str(*again, "reviewToken") + R"("})");
  EXPECT_EQ(outcome(second),
            "local_conflict local conflict: the skill changed or is already synced; review again");

  const std::string text = json::write(answer_status_snapshot(*shared));
  EXPECT_NE(text.find(skill_id), std::string::npos) << text;
  EXPECT_NE(text.find("\"pending\""), std::string::npos) << text;
  ASSERT_TRUE(engine().begin());
  const auto& queue = engine().partition()->queue;
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].kind, sync::partition::PendingOperationKind::Content);
  EXPECT_EQ(queue[0].keys.size(), 4u);  // two files
}

TEST_F(SyncReviews, AnEditTakesNewMetadataOnlyWithANameDescriptionOrSource) {
  auto review = call("review.enroll", R"({"root":")" + skills.string() + R"(","name":"notes"})");
  ASSERT_TRUE(review) << outcome(review);
  auto applied = call("operation.apply", R"({"reviewToken":")" + str(*review, "reviewToken") + R"("})");
  ASSERT_TRUE(applied) << outcome(applied);
  const std::string skill_id = str(*applied, "skillId");
  EXPECT_EQ(outcome(call("review.edit", R"({"skillId":")" + skill_id + R"("})")),
            "invalid_input unknown cloud skill; sync first");

  // The cloud record arrives with the push; here it is cached directly.
  {
    auto& e = engine();
    ASSERT_TRUE(e.begin());
    sync::wire::CloudSkill s;
    s.skillId = skill_id;
    s.owner = {"account", me.accountID, std::nullopt};
    s.version = 1;
    s.metadata = {"Notes", "Takes notes", {}};
    s.currentRevisionId = e.partition()->queue[0].revisionID.value();
    s.state = "active";
    e.partition()->cloud[skill_id] = s;
    e.partition()->queue.clear();
    ASSERT_TRUE(e.persist());
  }
  struct Case {
    const char* params;
    const char* display_name;
    const char* description;
  };
  const Case cases[] = {
      {R"(,"author":"Ann")", "Notes", "Takes notes"},
      {R"(,"displayName":"Jottings")", "Jottings", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto edit = call("review.edit", R"({"skillId":")" + skill_id + "\"" + c.params + "}");
    ASSERT_TRUE(edit) << outcome(edit);
    EXPECT_EQ(str(*edit, "kind"), "edit");
    EXPECT_EQ(str(*edit, "skillId"), skill_id);
    EXPECT_EQ(str(*edit, "description"), "Upload exactly these files as the next version of this skill.");
    EXPECT_EQ(str(*edit->find("metadata"), "displayName"), c.display_name);
    EXPECT_EQ(str(*edit->find("metadata"), "description"), c.description);
  }
  EXPECT_EQ(outcome(call("review.edit", R"({"skillId":"cccccccc-cccc-4ccc-8ccc-cccccccccccc"})")),
            "invalid_input this skill has no synced folder here");

  testing::write_file(skills / "notes" / "extra.txt", "more");
  auto edit = call("review.edit", R"({"skillId":")" + skill_id + R"("})");
  ASSERT_TRUE(edit) << outcome(edit);
  auto queued = call("operation.apply", R"({"reviewToken":")" + str(*edit, "reviewToken") + R"("})");
  ASSERT_TRUE(queued) << outcome(queued);
  EXPECT_EQ(str(*queued, "skillId"), skill_id);
  ASSERT_TRUE(engine().begin());
  EXPECT_EQ(engine().partition()->queue.back().id, str(*queued, "operationId"));
  EXPECT_EQ(engine().partition()->queue.back().keys.size(), 5u);
}

TEST_F(SyncReviews, AnInstallationIsReviewedThenWritten) {
  // The root is checked before anything else is read.
  const fs::path outside = root / "elsewhere";
  fs::create_directories(outside);
  EXPECT_EQ(outcome(call("review.install", R"({"root":")" + outside.string() + R"(","name":"notes"})")),
            "invalid_input " + outside.string() + " is outside this profile's library home " +
                fs::canonical(home).string() + "; change it with `zevaved profile library-home <dir>`");

  const std::string skill_id = "aaaaaaaa-1111-4111-8111-111111111111";
  const std::string revision_id = "bbbbbbbb-1111-4111-8111-111111111111";
  ASSERT_TRUE(standin->seed_revision(skill_id, revision_id, me.accountID, skills / "notes"));
  const std::string record = zevaved_testsupport::CloudStandIn::cloud_skill_json(skill_id, me.accountID, revision_id);
  standin->put_cloud_skill(skill_id, record);
  {
    auto& e = engine();
    ASSERT_TRUE(e.engine().add_root(skills));
    ASSERT_TRUE(e.begin());
    e.partition()->cloud[skill_id] = sync::wire::CloudSkill::deserialize(record).value();
    ASSERT_TRUE(e.persist());
  }
  auto review = call("review.install", R"({"root":")" + skills.string() + R"(","skillId":")" + skill_id +
                                           R"(","name":"copied"})");
  ASSERT_TRUE(review) << outcome(review);
  std::vector<std::string> keys;
  for (const auto& m : review->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bundleHash", "destination", "displayName", "expiresAt", "files", "kind",
                                            "replaces", "reviewToken", "revisionId", "skillId"}));
  EXPECT_EQ(str(*review, "kind"), "install");
  EXPECT_EQ(str(*review, "revisionId"), revision_id);
  EXPECT_EQ(str(*review, "destination"), (fs::canonical(skills) / "copied").string());
  EXPECT_TRUE(review->find("replaces")->is_null());
  EXPECT_EQ(review->find("files")->as_array().size(), 2u);
  const std::string token = str(*review, "reviewToken");
  auto read = call("review.read", R"({"reviewToken":")" + token + R"(","path":"scripts/run.sh"})");
  ASSERT_TRUE(read) << outcome(read);
  EXPECT_NE(json::write(*read).find("echo hi"), std::string::npos) << json::write(*read);

  auto applied = call("operation.apply", R"({"reviewToken":")" + token + R"("})");
  ASSERT_TRUE(applied) << outcome(applied);
  EXPECT_EQ(str(*applied, "skillId"), skill_id);
  EXPECT_EQ(str(*applied, "installed"), (fs::canonical(skills) / "copied").string());
  EXPECT_EQ(testing::read_file(skills / "copied" / "scripts" / "run.sh"), "echo hi\n");
  const std::string text = json::write(answer_status_snapshot(*shared));
  EXPECT_NE(text.find("\"installed\""), std::string::npos) << text;
}

}  // namespace
}  // namespace zevaved_host::service
