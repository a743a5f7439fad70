// Settling queued operations by hand and recovering stuck sync state: the
// reconciliation of an uncertain upload against the stand-in, and the
// host's sync.retain, sync.reconcile, review.recoveryCopy and
// review.deviceRecovery with their operation.apply.
#include <gtest/gtest.h>

#include <functional>

#include "shared_helpers.h"
#include "sync_fixture.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::sync_recovery_test {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
using sync::SyncError;
using sync::partition::PendingOperation;
using zevaved_testsupport::CloudStandIn;

constexpr const char* kSkill = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kRevision = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

template <class T>
std::string brief(const std::expected<T, SyncError>& r) {
  return r ? std::string("ok") : r.error().code() + " | " + r.error().message();
}

using shared_helpers::put;

// A queued upload of kSkill as kRevision whose outcome is uncertain, and
// the revision and skill that the stand-in holds for it.
class Reconcile : public testing::SignedInSync {
 public:
  void SetUp() override {
    SignedInSync::SetUp();
    if (HasFatalFailure()) return;
    open_engine();
    put(root / "seed" / "SKILL.md", "---\nname: notes\ndescription: Notes\n---\n# Notes\n");
    auto seeded = standin->seed_revision(kSkill, kRevision, me.accountID, root / "seed");
    ASSERT_TRUE(seeded) << seeded.error();
    hash = *seeded;
    standin->put_cloud_skill(kSkill, CloudStandIn::cloud_skill_json(kSkill, me.accountID, kRevision, 1));
  }

  PendingOperation upload() const {
    PendingOperation op;
    op.id = "op-1";
    op.skillID = kSkill;
    op.base = {0, std::nullopt};
    op.metadata = sync::wire::Metadata{"Skill", "", {}};
    op.bundleHash = hash;
    op.uploadID = "upload";
    op.revisionID = kRevision;
    op.keys = {"k1", "k2", "k3"};
    op.step = 2;
    op.uncertain = true;
    return op;
  }
  sync::partition::Partition stored() {
    auto doc = sync::partition::read_document(engine_->engine().db(), me.accountID);
    return sync::partition::Partition::deserialize(doc.value().value()).value();
  }

  std::string hash;
};

TEST_F(Reconcile, AnUploadIsSettledOnlyByTheMatchingAcceptedRevision) {
  struct Case {
    const char* name;
    std::function<void(PendingOperation&, CloudStandIn&)> change;
    const char* id;
    std::string expected;
  };
  const std::string none = "recovery_required | the service holds no matching accepted revision";
  const Case cases[] = {
      {"the matching revision", [](auto&, auto&) {}, "op-1", "ok"},
      {"an unknown operation", [](auto&, auto&) {}, "op-9", "recovery_required | no such content operation"},
      {"not a content operation", [](auto& op, auto&) { op.kind = sync::partition::PendingOperationKind::Metadata; },
       "op-1", "recovery_required | no such content operation"},
      {"no revision id", [](auto& op, auto&) { op.revisionID.reset(); }, "op-1",
       "recovery_required | incomplete operation"},
      {"the revision was rejected",
       [](auto&, auto& s) { s.set_revision_fault(kSkill, kRevision, CloudStandIn::RevisionFault::Rejected); }, "op-1",
       none},
      {"other metadata", [](auto& op, auto&) { op.metadata->displayName = "Other"; }, "op-1", none},
      {"another base", [](auto& op, auto&) { op.base.revisionId = kSkill; }, "op-1", none},
      {"a skill not newer than the base", [](auto& op, auto&) { op.base.version = 1; }, "op-1",
       "protocol_violation | skill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin->set_revision_fault(kSkill, kRevision, CloudStandIn::RevisionFault::None);
    ASSERT_TRUE(engine_->begin());
    auto& p = *engine_->partition();
    p.queue = {upload()};
    p.retained.clear();
    p.cloud.clear();
    c.change(p.queue.front(), *standin);
    const PendingOperation sent = p.queue.front();
    ASSERT_TRUE(engine_->persist());

    EXPECT_EQ(brief(engine_->reconcile_content_operation(c.id)), c.expected);
    const auto after = stored();
    if (c.expected != "ok") {
      EXPECT_EQ(after.queue, std::vector<PendingOperation>{sent});
      EXPECT_TRUE(after.retained.empty());
      continue;
    }
    EXPECT_TRUE(after.queue.empty());
    ASSERT_EQ(after.retained.size(), 1u);
    EXPECT_EQ(after.retained[0].blocked, "accepted_revision_verified");
    EXPECT_FALSE(after.retained[0].uncertain);
    EXPECT_EQ(after.cloud.at(kSkill).version, 1);
  }
}

// The host's methods, from a signed-in host in this process.
class RecoveryMethods : public testing::SignedInHost {
 public:
  void SetUp() override {
    SignedInHost::SetUp();
    if (HasFatalFailure()) return;
    lib = home / "lib";
    put(lib / "notes" / "SKILL.md", "---\nname: notes\ndescription: Notes\n---\n# Notes\n");
    auto state = shared->lock_state();
    auto& engine = *sync_engine(*state->sync);
    ASSERT_TRUE(engine.engine().add_root(lib));
    auto adopted = engine.engine().adopt(lib, "notes");
    ASSERT_TRUE(adopted && adopted->local_id);
    ASSERT_TRUE(engine.begin());
    auto bundle = engine.bound_bundle({*adopted->local_id, fs::canonical(lib).string(), "notes"});
    ASSERT_TRUE(bundle);
    ASSERT_TRUE(engine.queue_content_operation(kSkill, *bundle, {0, std::nullopt}, {"Notes", "", {}}));
    engine.partition()->queue.back().blocked = "revision_conflict";
    operation = engine.partition()->queue.back().id;
    ASSERT_TRUE(engine.persist());
  }
  std::int64_t archives() {
    auto stmt = engine().engine().db().prepare("SELECT COUNT(*) FROM sync_archives").value();
    EXPECT_TRUE(stmt.step().value());
    return stmt.column_int(0);
  }
  fs::path lib;
  std::string operation;
};

TEST_F(RecoveryMethods, RetainAndReconcileAnswerForTheEngine) {
  struct Case {
    const char* method;
    std::string params;
    std::string expected;
  };
  const Case cases[] = {
      {"sync.retain", "{}", "invalid_input operationId is required"},
      {"sync.reconcile", R"({"operationId":"op-9"})", "recovery_required recovery required: no such content operation"},
      {"sync.retain", R"({"operationId":")" + operation + R"("})", "ok"},
      {"sync.retain", R"({"operationId":")" + operation + R"("})",
       "recovery_required recovery required: only a blocked operation can be retained"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const auto result = call(c.method, c.params);
    EXPECT_EQ(outcome(result).substr(0, c.expected.size()), c.expected);
    if (result) {
      EXPECT_EQ(json::write(*result), R"({"retained":true})");
    }
  }
}

TEST_F(RecoveryMethods, ARecoveryCopyIsReviewedThenWrittenOnApply) {
  ASSERT_EQ(outcome(call("sync.retain", R"({"operationId":")" + operation + R"("})")), "ok");
  const std::string root = fs::canonical(lib).string();
  EXPECT_EQ(outcome(call("review.recoveryCopy", R"({"root":")" + root + R"("})")), "invalid_input name is required");
  auto review = call("review.recoveryCopy",
                     R"({"name":"kept","root":")" + root + R"(","operationId":")" + operation + R"("})");
  ASSERT_TRUE(review) << outcome(review);
  EXPECT_EQ(str(*review, "kind"), "recoveryCopy");
  EXPECT_EQ(str(*review, "copiedFromSkillId"), kSkill);
  EXPECT_EQ(str(*review, "destination"), root + "/kept");
  EXPECT_FALSE(fs::exists(lib / "kept"));

  auto applied = call("operation.apply", R"({"reviewToken":")" + str(*review, "reviewToken") + R"("})");
  ASSERT_TRUE(applied) << outcome(applied);
  EXPECT_EQ(str(*applied, "installed"), root + "/kept");
  EXPECT_TRUE(fs::exists(lib / "kept" / "SKILL.md"));
  const auto& mappings = engine().partition()->mappings;
  EXPECT_TRUE(mappings.contains(str(*applied, "skillId")));
}

// A sign-in on a new device id finds the partition of the old one: the host
// asks for a device recovery, and applying it archives the old document.
TEST_F(RecoveryMethods, ASignInOnANewDeviceIsRecoveredThroughItsReview) {
  const std::vector<std::string> scopes{"account:read", "skills:read", "skills:write"};
  const auto again = standin->mint(scopes, me.accountID);
  ASSERT_NE(again.device_id, me.deviceID);
  ASSERT_TRUE(coordinator->sign_out());
  ASSERT_TRUE(coordinator->complete_sign_in(credentials::Issued::decode(again.reply).value(), scopes));

  EXPECT_EQ(outcome(call("sync.once", "{}")).substr(0, 17), "recovery_required");
  EXPECT_TRUE(shared->device_recovery_mirror.load());

  auto review = call("review.deviceRecovery", "{}");
  ASSERT_TRUE(review) << outcome(review);
  EXPECT_EQ(str(*review, "previousDevice"), me.deviceID);
  EXPECT_EQ(str(*review, "newDevice"), again.device_id);
  EXPECT_EQ(json::write(*review->find("preservedOperations")), "1");
  const auto generation = shared->auth_generation.load();
  (void)published();

  auto applied = call("operation.apply", R"({"reviewToken":")" + str(*review, "reviewToken") + R"("})");
  ASSERT_TRUE(applied) << outcome(applied);
  EXPECT_EQ(json::write(*applied), R"({"recovered":true})");
  EXPECT_EQ(shared->auth_generation.load(), generation + 1);
  const auto events = published();
  EXPECT_TRUE(std::ranges::any_of(events, [](const std::string& e) { return e.starts_with("auth.changed "); }));
  EXPECT_EQ(archives(), 1);
  {
    auto state = shared->lock_state();
    EXPECT_FALSE(state->device_recovery_required);
    EXPECT_EQ(state->sync->attached()->deviceID, again.device_id);
  }
  const auto& p = *engine().partition();
  EXPECT_TRUE(p.queue.empty());
  ASSERT_EQ(p.retained.size(), 1u);
  EXPECT_EQ(p.retained[0].id, operation);
  // The review is spent: a second apply finds nothing.
  EXPECT_EQ(outcome(call("operation.apply", R"({"reviewToken":")" + str(*review, "reviewToken") + R"("})"))
                .substr(0, 12),
            "review_stale");
}

TEST_F(RecoveryMethods, ADeviceRecoveryNeedsASignIn) {
  ASSERT_TRUE(coordinator->sign_out());
  EXPECT_EQ(outcome(call("review.deviceRecovery", "{}")), "sign_in_required sign in first");
  auto state = shared->lock_state();
  EXPECT_TRUE(state->reviews.empty());
}

}  // namespace
}  // namespace zevaved_host::service::sync_recovery_test
