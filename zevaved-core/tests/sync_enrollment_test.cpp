// Enrolling a local skill into sync and queueing edits of synced skills, on
// a real engine folder with no service behind it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "local_sync_fixture.h"
#include "zevaved_core/install/snapshot.h"

namespace zevaved_core::testing {
namespace {

using sync::EnrollmentReview;
using sync::partition::Partition;
using sync::partition::PendingOperationKind;
using sync::wire::CloudSkill;
using sync::wire::Metadata;

const sync::wire::Account kThem{"44444444-4444-4444-8444-444444444444", "55555555-5555-4555-8555-555555555555"};
constexpr const char* kConflict = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
const Metadata kNotes{"Notes", "Takes notes", {}};

class Enrollment : public LocalSync {
 public:
  EnrollmentReview review() {
    auto made = sync->review_enrollment(home.id, kNotes);
    if (!made) throw std::runtime_error(outcome(made));
    return std::move(*made);
  }
  Partition stored_partition() { return Partition::decode(stored(), "https://zevaved.example", kMe).value(); }

  // The cloud record of kSkill in the stored partition.
  void cache_cloud_skill(const std::string& state) {
    ASSERT_TRUE(sync->begin());
    CloudSkill s;
    s.skillId = kSkill;
    s.owner = {"account", kMe.accountID, std::nullopt};
    s.version = 7;
    s.metadata = kNotes;
    s.currentRevisionId = kRevision;
    s.state = state;
    if (state == "deleted") {
      s.deletedAt = "2026-12-01T00:00:00Z";
      s.restoreUntil = "2026-12-31T00:00:00Z";
    }
    sync->partition()->cloud[kSkill] = s;
    ASSERT_TRUE(sync->persist());
  }
};

TEST_F(Enrollment, TheReviewShowsWhatWouldBeUploaded) {
  fs::remove_all(lib / "notes" / "scripts");
  testing::write_file(lib / "notes" / "SKILL.md", "# notes!!\n");
  testing::write_file(lib / "notes" / "a.txt", "hello");
  const std::string upload =
      "Upload all 2 files (15 bytes) privately to this account. Scripts retain their executable bit. Source and "
      "license are included as shown; no agent activation is implied.";
  const EnrollmentReview plain = review();
  EXPECT_EQ(plain.description(), upload);
  EXPECT_EQ(plain.account, kMe);
  EXPECT_EQ(plain.local, home.binding());
  EXPECT_EQ(plain.metadata, kNotes);
  EXPECT_EQ(plain.reviewed_at, 1'700'000'000'123);

  testing::write_file(lib / "notes" / ".git" / "HEAD", "ref");
  EXPECT_EQ(review().description(), upload + " Not synced: .git.");
  EnrollmentReview two = plain;
  two.not_synced = {".git", ".DS_Store"};
  EXPECT_EQ(two.description(), upload + " Not synced: .git, .DS_Store.");
  // Nothing is stored by a review.
  EXPECT_FALSE(sync::partition::read_document(sync->engine().db(), kMe.accountID).value());
}

TEST_F(Enrollment, EnrollingMapsTheSkillAndQueuesItsUpload) {
  testing::write_file(lib / "notes" / "b.txt", "b");
  const EnrollmentReview r = review();
  auto id = sync->enroll(r);
  ASSERT_TRUE(id) << outcome(id);
  EXPECT_TRUE(sync::wire::valid_id(*id));

  const Partition p = stored_partition();
  const auto& state = p.mappings.at(*id);
  EXPECT_EQ(state.cloudID, *id);
  EXPECT_EQ(state.local, home.binding());
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(state.status, SkillStatus::Pending);
  EXPECT_EQ(state.base, (sync::wire::Base{0, std::nullopt}));
  EXPECT_EQ(state.localHash, r.bundle.hash());
  EXPECT_FALSE(state.installedRevisionID || state.desiredRevisionID || state.failureCode || state.pendingApply);

  ASSERT_EQ(p.queue.size(), 1u);
  const auto& op = p.queue[0];
  EXPECT_EQ(op.kind, PendingOperationKind::Content);
  EXPECT_EQ(op.skillID, *id);
  ASSERT_EQ(op.keys.size(), 5u);  // three files
  EXPECT_EQ(op.id, op.keys[4]);
  EXPECT_NE(op.uploadID, op.revisionID);
  for (const auto& key : op.keys) {
    EXPECT_TRUE(sync::wire::valid_id(key));
    EXPECT_NE(op.uploadID, key);
    EXPECT_NE(op.revisionID, key);
  }
  EXPECT_EQ(op.metadata, kNotes);
  EXPECT_EQ(op.bundleHash, r.bundle.hash());
  EXPECT_EQ(op.step, 0u);
  EXPECT_FALSE(op.uncertain || op.blocked || op.referenceID);
  EXPECT_EQ(install::load_snapshot(sync->engine(), r.bundle.hash()).value().hash(), r.bundle.hash());

  // The same approval again: the mapping now exists.
  EXPECT_EQ(outcome(sync->enroll(r)),
            "local_conflict | local conflict: the skill changed or is already synced; review again");
  EXPECT_EQ(stored_partition().queue.size(), 1u);
}

TEST_F(Enrollment, ApprovalRefusesWhatChangedSinceTheReview) {
  struct Case {
    const char* what;
    std::function<void(Enrollment&, EnrollmentReview&)> change;
    std::string expected;
  };
  const std::string changed = "local_conflict | local conflict: the skill changed or is already synced; review again";
  const auto other_account = [](Enrollment& t, const std::string& document_edit) {
    Partition theirs = Partition::create("https://zevaved.example", kThem);
    SkillState s;
    s.cloudID = kOther;
    s.local = t.home.binding();
    s.enabled = true;
    theirs.mappings[kOther] = s;
    ASSERT_TRUE(theirs.serialize(t.sync->engine().db()));
    if (!document_edit.empty()) t.sql("UPDATE sync_partitions SET document = CAST(" + document_edit + " AS BLOB)");
  };
  const std::string another = "local_conflict | local conflict: this folder already syncs with another account; "
                              "stop syncing it there first";
  const Case cases[] = {
      {"a file edited", [](Enrollment& t, EnrollmentReview&) { testing::write_file(t.lib / "notes" / "SKILL.md", "# edited\n"); },
       changed},
      {"another device", [](Enrollment&, EnrollmentReview& r) { r.account = kThem; },
       "account_mismatch | this belongs to a different account or device"},
      {"another account's enabled binding", [&](Enrollment& t, EnrollmentReview&) { other_account(t, ""); }, another},
      {"another account's binding without enabled",
       [&](Enrollment& t, EnrollmentReview&) { other_account(t, "replace(document, '\"enabled\":true,', '')"); },
       another},
      {"another account's document that does not read",
       [&](Enrollment& t, EnrollmentReview&) { other_account(t, "'{\"mappings\":'"); },
       "recovery_required | recovery required: sync state cannot be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sql("DELETE FROM sync_partitions");
    testing::write_file(lib / "notes" / "SKILL.md", "# notes\n");
    EnrollmentReview r = review();
    c.change(*this, r);
    const std::string got = outcome(sync->enroll(r));
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
    EXPECT_FALSE(sync::partition::read_document(sync->engine().db(), kMe.accountID).value());
  }
  // A binding another account disabled does not stand in the way.
  sql("DELETE FROM sync_partitions");
  testing::write_file(lib / "notes" / "SKILL.md", "# notes\n");
  const EnrollmentReview r = review();
  other_account(*this, "replace(document, '\"enabled\":true', '\"enabled\":false')");
  EXPECT_EQ(outcome(sync->enroll(r)), "<ok>");
}

TEST_F(Enrollment, AKillAfterTheSnapshotLeavesNoMapping) {
  const EnrollmentReview r = review();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("ZEVAVED_TEST_CRASH_AT", "enroll-snapshot-stored", 1);
    (void)sync->enroll(r);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(install::load_snapshot(sync->engine(), r.bundle.hash()));
  EXPECT_FALSE(sync::partition::read_document(sync->engine().db(), kMe.accountID).value());
  auto id = sync->enroll(r);
  ASSERT_TRUE(id) << outcome(id);
  EXPECT_EQ(stored_partition().mappings.size(), 1u);
}

TEST_F(Enrollment, QueuedEditsOfACloudSkill) {
  using Kind = PendingOperationKind;
  const std::string busy = "local_conflict | local conflict: unknown skill, or it has work in progress";
  struct Case {
    const char* what;
    std::string state;              // of the cached cloud record
    std::optional<std::string> blocked;  // a queued operation of the skill before the call, blocked so
    std::function<std::expected<std::string, SyncError>(Enrollment&)> call;
    std::string expected;           // "<id>" for a queued operation
    std::optional<Kind> kind = std::nullopt;
  };
  const Case cases[] = {
      {"rename", "active", std::nullopt, [](Enrollment& t) { return t.sync->rename_cloud_skill(kSkill, kNotes); },
       "<id>", Kind::Metadata},
      {"rename of a deleted skill", "deleted", std::nullopt,
       [](Enrollment& t) { return t.sync->rename_cloud_skill(kSkill, kNotes); },
       "local_conflict | local conflict: the skill is deleted"},
      {"restore of a deleted skill", "deleted", std::nullopt,
       [](Enrollment& t) { return t.sync->restore_revision(kSkill, kRevision, kNotes); }, "<id>", Kind::Restore},
      {"resolve of a deleted skill", "deleted", std::nullopt,
       [](Enrollment& t) { return t.sync->resolve_conflict(kSkill, kConflict, kNotes); },
       "local_conflict | local conflict: restore the skill before resolving its conflicts"},
      {"resolve", "active", std::nullopt,
       [](Enrollment& t) { return t.sync->resolve_conflict(kSkill, kConflict, std::nullopt); }, "<id>", Kind::Resolve},
      {"an upper-case conflict id", "active", std::nullopt,
       [](Enrollment& t) { return t.sync->resolve_conflict(kSkill, "EEEEEEEE-EEEE-4EEE-8EEE-EEEEEEEEEEEE", kNotes); },
       "protocol_violation | the service response could not be verified: invalid reference"},
      {"discard", "deleted", std::nullopt, [](Enrollment& t) { return t.sync->discard_cloud_conflict(kSkill, kConflict); },
       "<id>", Kind::Discard},
      {"delete behind a blocked operation", "active", "cloud_deleted",
       [](Enrollment& t) { return t.sync->delete_from_cloud(kSkill); }, "<id>", Kind::Delete},
      {"an unknown skill", "active", std::nullopt, [](Enrollment& t) { return t.sync->delete_from_cloud(kOther); }, busy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sql("DELETE FROM sync_partitions");
    map_skill(c.blocked);
    if (!c.blocked) {  // only the other skill's operation stays
      ASSERT_TRUE(sync->begin());
      sync->partition()->queue.erase(sync->partition()->queue.begin());
      ASSERT_TRUE(sync->persist());
    }
    cache_cloud_skill(c.state);
    const std::size_t before = stored_partition().queue.size();
    auto got = c.call(*this);
    const Partition p = stored_partition();
    if (c.expected != "<id>") {
      EXPECT_EQ(outcome(got), c.expected);
      EXPECT_EQ(p.queue.size(), before);
      continue;
    }
    ASSERT_TRUE(got) << outcome(got);
    ASSERT_EQ(p.queue.size(), before + 1);
    const auto& op = p.queue.back();
    EXPECT_EQ(op.id, *got);
    EXPECT_EQ(op.keys, std::vector<std::string>{*got});
    EXPECT_EQ(op.kind, *c.kind);
    EXPECT_EQ(op.skillID, kSkill);
    EXPECT_EQ(op.base, (sync::wire::Base{7, kRevision}));
    EXPECT_FALSE(op.bundleHash || op.uploadID || op.blocked || op.uncertain);
    const bool remade = *c.kind == Kind::Restore || *c.kind == Kind::Resolve;
    EXPECT_EQ(op.revisionID.has_value(), remade);
    EXPECT_EQ(op.metadata.has_value(), *c.kind == Kind::Metadata || *c.kind == Kind::Restore);
    EXPECT_EQ(op.referenceID.has_value(), *c.kind != Kind::Metadata && *c.kind != Kind::Delete);
    // The blocked operation stays in front of the new one.
    if (c.blocked) {
      EXPECT_EQ(p.queue.front().blocked, c.blocked);
    }
    // A second edit waits for the first to be sent.
    EXPECT_EQ(outcome(sync->delete_from_cloud(kSkill)), busy);
  }
}

TEST_F(Enrollment, AReviewedEditRetainsBlockedLeftoversAndEnablesTheMapping) {
  map_skill("stopped_by_user");
  cache_cloud_skill("active");
  ASSERT_TRUE(sync->stop_sync(kSkill));
  testing::write_file(lib / "notes" / "SKILL.md", "# edited\n");
  const EnrollmentReview r = review();

  EnrollmentReview elsewhere = r;
  elsewhere.local.name = "other";
  EXPECT_EQ(outcome(sync->queue_reviewed_edit(kSkill, elsewhere)),
            "local_conflict | local conflict: the skill changed; review again");
  EnrollmentReview other_device = r;
  other_device.account = kThem;
  EXPECT_EQ(outcome(sync->queue_reviewed_edit(kSkill, other_device)),
            "account_mismatch | this belongs to a different account or device");

  auto id = sync->queue_reviewed_edit(kSkill, r);
  ASSERT_TRUE(id) << outcome(id);
  const Partition p = stored_partition();
  ASSERT_EQ(p.retained.size(), 1u);
  EXPECT_EQ(p.retained[0].id, "op-1");
  EXPECT_EQ(p.retained[0].blocked, "stopped_by_user");
  ASSERT_EQ(p.queue.size(), 2u);
  EXPECT_EQ(p.queue[0].id, "op-2");
  const auto& op = p.queue[1];
  EXPECT_EQ(op.id, *id);
  EXPECT_EQ(op.kind, PendingOperationKind::Content);
  EXPECT_EQ(op.base, (sync::wire::Base{7, kRevision}));
  EXPECT_EQ(op.bundleHash, r.bundle.hash());
  EXPECT_TRUE(p.mappings.at(kSkill).enabled);

  // Edited again after the review: refused, nothing more queued.
  testing::write_file(lib / "notes" / "SKILL.md", "# again\n");
  ASSERT_TRUE(sync->begin());
  sync->partition()->queue.back().blocked = "conflict";
  ASSERT_TRUE(sync->persist());
  EXPECT_EQ(outcome(sync->queue_reviewed_edit(kSkill, r)),
            "local_conflict | local conflict: the skill changed; review again");
  EXPECT_EQ(stored_partition().queue.size(), 2u);
}

}  // namespace
}  // namespace zevaved_core::testing
