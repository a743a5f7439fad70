// Getting out of stuck sync states without losing content: retaining a
// blocked operation, copying an operation's content into a folder of its
// own (also across a crash), and moving a partition made for an earlier
// device id over to this one. No service is reached.
#include "kill_points.h"
#include "local_sync_fixture.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::testing {
namespace {

using sync::wire::Account;
using sync::wire::Metadata;

const Account kNewDevice{kMe.accountID, "33333333-3333-4333-8333-333333333333"};

// The code and message of a failed result, or "<ok>".
template <class T>
std::string brief(const std::expected<T, SyncError>& result) {
  return result ? std::string("<ok>") : result.error().code() + " | " + result.error().message();
}

class SyncRecovery : public LocalSync {
 public:
  // A new sync engine over the stored state, attached to `who` (none:
  // detached); none is open across a fork.
  std::expected<void, SyncError> reopen(const std::optional<Account>& who = kMe) {
    sync.reset();
    auto opened = Engine::open(dir / "state");
    EXPECT_TRUE(opened);
    sync.emplace(std::move(*opened), "https://zevaved.example", std::make_unique<NoTransport>(),
                 std::make_unique<NoCredentials>(), std::make_unique<FixedClock>(),
                 std::make_shared<std::atomic<std::uint64_t>>(0));
    return sync->attach(who);
  }

  // Queues the upload of the "notes" folder as kSkill's next revision and
  // returns the operation.
  PendingOperation queue_upload() {
    EXPECT_TRUE(sync->begin());
    auto bundle = sync->bound_bundle(home.binding());
    EXPECT_TRUE(bundle);
    EXPECT_TRUE(sync->queue_content_operation(kSkill, *bundle, {3, std::nullopt}, {"Notes", "", {}}));
    EXPECT_TRUE(sync->persist());
    return sync->partition()->queue.back();
  }

  std::expected<std::string, SyncError> copy(const std::string& op, const std::string& name) {
    auto review = sync->review_recovery_copy(op, lib, name, {"Copy", "", {}});
    if (!review) return std::unexpected(review.error());
    return sync->approve_recovery_copy(*review);
  }

  sync::partition::Partition stored_partition() { return sync::partition::Partition::deserialize(stored()).value(); }
  std::int64_t archives() {
    auto stmt = sync->engine().db().prepare("SELECT COUNT(*) FROM sync_archives").value();
    EXPECT_TRUE(stmt.step().value());
    return stmt.column_int(0);
  }
  std::vector<std::string> ids(const std::vector<PendingOperation>& ops) {
    std::vector<std::string> out;
    for (const auto& op : ops) out.push_back(op.id);
    return out;
  }
};

TEST_F(SyncRecovery, OnlyABlockedQueuedOperationIsRetained) {
  struct Case {
    const char* name;
    std::optional<std::string> blocked;  // of op-1
    const char* id;
    const char* expected;
  };
  const std::string refused = "recovery_required | only a blocked operation can be retained";
  const Case cases[] = {
      {"queued but not blocked", std::nullopt, "op-1", refused.c_str()},
      {"unknown id", "revision_conflict", "op-9", refused.c_str()},
      {"blocked", "revision_conflict", "op-1", "<ok>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sync->begin());
    sync->partition()->retained = {PendingOperation{.id = "old", .blocked = "retained_by_user"}};
    map_skill(c.blocked);
    const std::string before = stored();
    EXPECT_EQ(brief(sync->retain_without_retry(c.id)), c.expected);
    if (std::string(c.expected) != "<ok>") {
      EXPECT_EQ(stored(), before);
      continue;
    }
    const auto p = stored_partition();
    EXPECT_EQ(ids(p.queue), std::vector<std::string>{"op-2"});
    EXPECT_EQ(ids(p.retained), (std::vector<std::string>{"old", "op-1"}));
    EXPECT_EQ(p.retained.back().blocked, "retained_by_user");
    EXPECT_FALSE(p.mappings.at(kSkill).enabled);
    EXPECT_EQ(p.mappings.at(kSkill).status, SkillStatus::Stopped);
    // Looked up in the queue first, then among the retained.
    ASSERT_TRUE(sync->begin());
    EXPECT_EQ(sync->pending_operation("op-1")->blocked, "retained_by_user");
    EXPECT_EQ(sync->pending_operation("op-2")->skillID, kOther);
    EXPECT_FALSE(sync->pending_operation("op-9"));
  }
}

TEST_F(SyncRecovery, EngineErrorsBecomeRecoveryRequiredWithTheirKind) {
  const auto error = sync::as_recovery_required(Error::invalid_input("snapshot gone"));
  EXPECT_EQ(error.kind(), SyncError::Kind::RecoveryRequired);
  EXPECT_EQ(error.message(), "invalid input: snapshot gone");
}

TEST_F(SyncRecovery, ACopyIsWrittenBoundAndQueuedAsANewSkillCopiedFromTheOriginal) {
  const auto op = queue_upload();
  auto review = sync->review_recovery_copy(op.id, lib, "copy",
                                           {"Copy", "", {.copiedFromSkillId = std::string(kOther)}});
  ASSERT_TRUE(review) << review.error().text();
  EXPECT_EQ(review->metadata.provenance.copiedFromSkillId, kSkill);
  auto id = sync->approve_recovery_copy(*review);
  ASSERT_TRUE(id) << id.error().text();

  EXPECT_EQ(zevaved_testsupport::read_file(lib / "copy" / "scripts" / "run.sh"), "echo hi\n");
  const auto p = stored_partition();
  const SkillState& s = p.mappings.at(*id);
  ASSERT_TRUE(s.local);
  EXPECT_EQ(s.local->name, "copy");
  EXPECT_FALSE(s.pendingApply);
  EXPECT_EQ(s.status, SkillStatus::Pending);
  const PendingOperation& upload = p.queue.back();
  EXPECT_EQ(upload.skillID, *id);
  EXPECT_EQ(upload.base, (sync::wire::Base{0, std::nullopt}));
  EXPECT_EQ(upload.bundleHash, op.bundleHash);
  ASSERT_TRUE(upload.metadata);
  EXPECT_EQ(upload.metadata->provenance.copiedFromSkillId, kSkill);
}

TEST_F(SyncRecovery, ACopyNeedsItsContentAndAVacantDestination) {
  const auto op = queue_upload();
  ASSERT_TRUE(sync->begin());
  PendingOperation bare{.id = "bare", .skillID = std::string(kSkill), .blocked = "x"};
  sync->partition()->retained.push_back(bare);
  ASSERT_TRUE(sync->persist());
  fs::create_directories(lib / "taken");
  // "notes" is recorded by the engine although its folder is gone.
  fs::rename(lib / "notes", dir / "moved-away");

  struct Case {
    const char* name;
    std::string op;
    const char* folder;
    Metadata metadata;
    std::string expected;
  };
  const Case cases[] = {
      {"no stored content", "bare", "copy", {"Copy", "", {}}, "recovery_required | no bytes for that operation"},
      {"unknown operation", "none", "copy", {"Copy", "", {}}, "recovery_required | no bytes for that operation"},
      {"a folder there", op.id, "taken", {"Copy", "", {}}, "local_conflict | taken is not vacant"},
      {"a recorded skill there", op.id, "notes", {"Copy", "", {}}, "local_conflict | notes is not vacant"},
      {"origin not canonical", op.id, "copy", {"Copy", "", {.copiedFromSkillId = "nope"}},
       "protocol_violation | metadata: copiedFromSkillId"},
  };
  const std::string before = stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(brief(sync->review_recovery_copy(c.op, lib, c.folder, c.metadata)), c.expected);
  }
  EXPECT_EQ(stored(), before);
  EXPECT_FALSE(fs::exists(lib / "copy"));
}

TEST_F(SyncRecovery, AnApprovalRefusesWhatChangedSinceItsReview) {
  const auto op = queue_upload();
  struct Case {
    const char* name;
    std::function<void(SyncRecovery&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"the folder was made", [](SyncRecovery& t) { fs::create_directories(t.lib / "copy"); },
       "local_conflict | the destination is no longer vacant"},
      {"the operation is gone",
       [&](SyncRecovery& t) {
         ASSERT_TRUE(t.sync->begin());
         std::erase_if(t.sync->partition()->queue, [&](const auto& o) { return o.id == op.id; });
         ASSERT_TRUE(t.sync->persist());
       },
       "account_mismatch | "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto review = sync->review_recovery_copy(op.id, lib, "copy", {"Copy", "", {}});
    ASSERT_TRUE(review) << review.error().text();
    c.change(*this);
    const std::string before = stored();
    EXPECT_EQ(brief(sync->approve_recovery_copy(*review)), c.expected);
    EXPECT_EQ(stored(), before);
    fs::remove_all(lib / "copy");
  }
}

// The engine's install finds the destination taken after the pending apply
// was stored: the copy's mapping is settled away.
fs::path g_copy_destination;
void make_destination(std::string_view name) {
  if (name == sync::COPY_PENDING_STORED_POINT) fs::create_directories(g_copy_destination);
}

TEST_F(SyncRecovery, AFailedInstallLeavesNoMappingOfTheCopy) {
  const auto op = queue_upload();
  const auto before = stored_partition().mappings;
  g_copy_destination = lib / "copy";
  zevaved_platform::fault::on_crash_point(&make_destination);
  auto copied = copy(op.id, "copy");
  zevaved_platform::fault::on_crash_point(nullptr);
  EXPECT_FALSE(copied);
  EXPECT_EQ(stored_partition().mappings, before);
}

TEST_F(SyncRecovery, ACopyInterruptedAtEitherPointIsFinishedOnce) {
  // The first leaves nothing behind, so the second starts from the same place.
  for (const auto point : {sync::COPY_PENDING_STORED_POINT, sync::COPY_APPLIED_POINT}) {
    SCOPED_TRACE(point);
    ASSERT_TRUE(reopen());
    const auto op = queue_upload();
    const auto queued = stored_partition().queue.size();
    sync.reset();
    EXPECT_TRUE(interrupted_at(point, [&] {
      if (reopen()) (void)copy(op.id, "copy");
      return true;
    }));
    ASSERT_TRUE(reopen());
    const auto p = stored_partition();
    std::size_t copies = 0;
    for (const auto& [id, s] : p.mappings) {
      if (id == kSkill) continue;
      ++copies;
      EXPECT_FALSE(s.pendingApply);
      EXPECT_EQ(s.status, SkillStatus::Pending);
      EXPECT_TRUE(fs::exists(lib / "copy" / "SKILL.md"));
    }
    // Before the write nothing remains; after it the copy is bound and
    // queued once.
    const bool written = point == sync::COPY_APPLIED_POINT;
    EXPECT_EQ(copies, written ? 1u : 0u);
    EXPECT_EQ(p.queue.size(), queued + (written ? 1 : 0));
    EXPECT_EQ(fs::exists(lib / "copy"), written);
  }
}

class DeviceRecovery : public SyncRecovery {
 public:
  // The stored partition holds two queued and one retained operation and
  // two mappings, one with a pending apply; the engine is detached.
  void SetUp() override {
    SyncRecovery::SetUp();
    ASSERT_TRUE(sync->begin());
    auto& p = *sync->partition();
    p.queue = {PendingOperation{.id = "q1", .skillID = std::string(kSkill)},
               PendingOperation{.id = "q2", .skillID = std::string(kOther), .blocked = "revision_conflict"}};
    p.retained = {PendingOperation{.id = "r1", .skillID = std::string(kSkill), .blocked = "retained_by_user"}};
    p.mappings[kSkill] = SkillState{.cloudID = kSkill, .local = home.binding(), .enabled = true,
                                    .status = SkillStatus::Installed, .failureDetail = "kept"};
    p.mappings[kOther] = SkillState{.cloudID = kOther, .enabled = true, .status = SkillStatus::Pending,
                                    .pendingApply = sync::partition::PendingApply{.reviewId = "r"}};
    p.needsSnapshot = false;
    p.cursor = std::string(40, 'c');
    ASSERT_TRUE(sync->persist());
    EXPECT_EQ(brief(reopen(kNewDevice)), "account_mismatch | ");
  }
};

TEST_F(DeviceRecovery, TheReviewNeedsADetachedEngineAndAnotherDeviceOfTheStoredAccount) {
  struct Case {
    const char* name;
    std::optional<Account> attached;
    Account signed_in;
  };
  const Case cases[] = {
      {"attached", kMe, kNewDevice},
      {"the same device", std::nullopt, kMe},
      {"another account", std::nullopt, {"44444444-4444-4444-8444-444444444444", kNewDevice.deviceID}},
      {"ids not canonical", std::nullopt, {kMe.accountID, "device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)reopen(c.attached);
    EXPECT_EQ(brief(sync->review_device_recovery(c.signed_in.accountID, c.signed_in.deviceID)), "account_mismatch | ");
  }
}

TEST_F(DeviceRecovery, ApprovalArchivesTheOldDocumentAndKeepsItsWorkForReview) {
  const std::string old = stored();
  auto review = sync->review_device_recovery(kNewDevice.accountID, kNewDevice.deviceID);
  ASSERT_TRUE(review) << review.error().text();
  EXPECT_EQ(review->previous_account, kMe);
  EXPECT_EQ(ids(review->preserved_operations), (std::vector<std::string>{"q1", "q2", "r1"}));
  ASSERT_EQ(review->local_skills.size(), 2u);
  EXPECT_EQ(review->local_skills[0].cloudID, kSkill);
  EXPECT_EQ(stored(), old);

  ASSERT_TRUE(sync->approve_device_recovery(*review));
  EXPECT_EQ(sync->account(), kNewDevice);
  EXPECT_FALSE(sync->sync_stopped());
  EXPECT_EQ(archives(), 1);
  auto archived = sync->engine().db().prepare("SELECT document FROM sync_archives").value();
  ASSERT_TRUE(archived.step().value());
  EXPECT_EQ(archived.column_text(0), old);

  const auto p = stored_partition();
  EXPECT_EQ(p.account, kNewDevice);
  EXPECT_TRUE(p.queue.empty());
  EXPECT_EQ(ids(p.retained), (std::vector<std::string>{"q1", "q2", "r1"}));
  EXPECT_EQ(p.retained[0].blocked, std::nullopt);
  EXPECT_TRUE(p.needsSnapshot);
  EXPECT_FALSE(p.cursor);
  for (const auto& [id, s] : p.mappings) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.status, SkillStatus::RecoveryRequired);
    EXPECT_EQ(s.failureCode, "new_device_requires_review");
    EXPECT_FALSE(s.pendingApply);
  }
  EXPECT_EQ(p.mappings.at(kSkill).failureDetail, "kept");
  EXPECT_EQ(p.mappings.at(kSkill).local, home.binding());
  // The next start attaches to the new document without a review.
  EXPECT_TRUE(reopen(kNewDevice));
}

TEST_F(DeviceRecovery, ApprovalRefusesAChangedDocumentOrAnAttachedEngine) {
  auto review = sync->review_device_recovery(kNewDevice.accountID, kNewDevice.deviceID);
  ASSERT_TRUE(review);
  ASSERT_TRUE(reopen(kMe));
  EXPECT_EQ(brief(sync->approve_device_recovery(*review)), "busy | ");
  ASSERT_TRUE(sync->begin());
  sync->partition()->retained.clear();
  ASSERT_TRUE(sync->persist());
  (void)reopen(std::nullopt);
  EXPECT_EQ(brief(sync->approve_device_recovery(*review)), "local_conflict | the old partition changed; review again");
  EXPECT_EQ(archives(), 0);
  EXPECT_EQ(stored_partition().account, kMe);
}

TEST_F(DeviceRecovery, ARecoveryKilledAfterTheArchiveIsReviewedAndAppliedAgain) {
  const std::string old = stored();
  auto review = sync->review_device_recovery(kNewDevice.accountID, kNewDevice.deviceID);
  ASSERT_TRUE(review);
  sync.reset();
  EXPECT_TRUE(interrupted_at(sync::DEVICE_ARCHIVED_POINT, [&] {
    if (reopen(std::nullopt)) (void)sync->approve_device_recovery(*review);
    return true;
  }));
  // The old document is still the stored one: the same review applies.
  EXPECT_EQ(brief(reopen(kNewDevice)), "account_mismatch | ");
  ASSERT_TRUE(sync->approve_device_recovery(*review));
  EXPECT_EQ(stored_partition().account, kNewDevice);
  // The repeat keeps the one archive the killed attempt wrote.
  EXPECT_EQ(archives(), 1);
  auto archived = sync->engine().db().prepare("SELECT document FROM sync_archives").value();
  ASSERT_TRUE(archived.step().value());
  EXPECT_EQ(archived.column_text(0), old);
}

}  // namespace
}  // namespace zevaved_core::testing
