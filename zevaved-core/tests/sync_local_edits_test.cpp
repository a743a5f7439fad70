// Local edit detection: which bound folders are read, when an edit is queued
// as an upload, and what each problem leaves on its skill. No service is
// reached: uploads are only queued.
#include <functional>

#include "local_sync_fixture.h"
#include "zevaved_core/install/snapshot.h"

namespace zevaved_core::testing {
namespace {

using sync::wire::CloudSkill;

constexpr const char* kOwnership = "local_ownership_or_bundle_changed";

class LocalEdits : public LocalSync {
 public:
  // kSkill bound to "notes", synced at version 3 with its current content
  // (unless `edited`), and cached from the cloud in `state`.
  void synced(bool edited, const std::string& cloud_state = "active") {
    ASSERT_TRUE(sync->begin());
    auto& p = *sync->partition();
    p.mappings.clear();
    p.queue.clear();
    p.cloud.clear();
    SkillState s;
    s.cloudID = kSkill;
    s.local = home.binding();
    s.enabled = true;
    s.base = {3, kRevision};
    s.status = SkillStatus::Installed;
    s.localHash = sync->bound_bundle(home.binding()).value().hash();
    if (edited) s.localHash = std::string(64, 'a');
    p.mappings[kSkill] = s;
    CloudSkill c;
    c.skillId = kSkill;
    c.owner = {"account", kMe.accountID, std::nullopt};
    c.version = 3;
    c.metadata = {"Notes", "Takes notes", {}};
    c.currentRevisionId = kRevision;
    c.state = cloud_state;
    p.cloud[kSkill] = c;
  }
  SkillState& state() { return sync->partition()->mappings.at(kSkill); }
  // An earlier operation of the skill in the queue.
  PendingOperation& queued(std::optional<std::string> blocked, std::optional<std::string> hash = std::nullopt) {
    PendingOperation op;
    op.id = "op-" + std::to_string(sync->partition()->queue.size());
    op.skillID = kSkill;
    op.blocked = std::move(blocked);
    op.bundleHash = std::move(hash);
    sync->partition()->queue.push_back(op);
    return sync->partition()->queue.back();
  }
  std::string current_hash() { return sync->bound_bundle(home.binding()).value().hash(); }
};

TEST_F(LocalEdits, EachFolderIsQueuedOnlyWhenNothingCoversItsContent) {
  struct Case {
    const char* what;
    std::function<void(LocalEdits&)> arrange;  // after `synced`
    bool edited = true;
    std::string cloud_state = "active";
    // Afterwards: the skill's status and failure code, how many operations
    // the queue holds, and the last one's block.
    SkillStatus status = SkillStatus::Pending;
    std::optional<std::string> failure = std::nullopt;
    std::size_t queue = 1;
    std::optional<std::string> blocked = std::nullopt;
  };
  const auto none = [](LocalEdits&) {};
  const Case cases[] = {
      {"an unedited folder clears an unsupported entry",
       [](LocalEdits& t) {
         t.state().status = SkillStatus::Failed;
         t.state().failureCode = "unsupported_entry";
         t.state().failureDetail = "x";
       },
       false, "active", SkillStatus::Installed, std::nullopt, 0},
      {"an edit", none},
      {"an edit behind an unblocked operation", [](LocalEdits& t) { t.queued(std::nullopt); }, true, "active",
       SkillStatus::Installed, std::nullopt, 1},
      {"an edit already queued", [](LocalEdits& t) { t.queued("cloud_deleted", t.current_hash()); }, true, "active",
       SkillStatus::Installed, std::nullopt, 1, "cloud_deleted"},
      {"an edit behind a blocked operation", [](LocalEdits& t) { t.queued("stopped_by_user"); }, true, "active",
       SkillStatus::Pending, std::nullopt, 2},
      {"an edit of a conflict", [](LocalEdits& t) { t.state().status = SkillStatus::Conflict; }, true, "active",
       SkillStatus::Conflict, std::nullopt, 1, "unresolved_local_decision"},
      {"an edit awaiting recovery", [](LocalEdits& t) { t.state().status = SkillStatus::RecoveryRequired; }, true,
       "active", SkillStatus::RecoveryRequired, std::nullopt, 1, "unresolved_local_decision"},
      {"an edit of a deleted skill", [](LocalEdits& t) { t.state().status = SkillStatus::Conflict; }, true,
       "deleted", SkillStatus::CloudDeleted, std::nullopt, 1, "cloud_deleted"},
      {"an edit before the first upload was accepted",
       [](LocalEdits& t) {
         t.state().base = {0, std::nullopt};
         t.queued("cloud_deleted");
       },
       true, "active", SkillStatus::RecoveryRequired, "recovery_required", 1, kOwnership},
      {"an edit of a skill the cloud never listed",
       [](LocalEdits& t) {
         t.sync->partition()->cloud.clear();
         t.queued("cloud_deleted");
       },
       true, "active", SkillStatus::RecoveryRequired, "recovery_required", 1, kOwnership},
      {"an unsupported entry", [](LocalEdits& t) { write_file(t.lib / "notes" / ".env", "KEY=1\n"); }, true,
       "active", SkillStatus::Failed, "unsupported_entry", 0},
      // A folder that is no bundle keeps the failure on the skill, and the
      // skill keeps its status and its queued operation: the user mends the
      // folder and the next pass goes on. Only an ownership change blocks.
      {"a folder that is no longer a bundle",
       [](LocalEdits& t) {
         t.queued(std::nullopt);
         fs::rename(t.lib / "notes" / "SKILL.md", t.lib / "SKILL.md.kept");
       },
       true, "active", SkillStatus::Installed, "invalid_bundle", 1},
      {"a moved folder",
       [](LocalEdits& t) {
         t.queued(std::nullopt);
         t.state().local->name = "elsewhere";
       },
       true, "active", SkillStatus::RecoveryRequired, "recovery_required", 1, kOwnership},
      {"a disabled skill", [](LocalEdits& t) { t.state().enabled = false; }, true, "active", SkillStatus::Installed,
       std::nullopt, 0},
      {"an unbound skill", [](LocalEdits& t) { t.state().local.reset(); }, true, "active", SkillStatus::Installed,
       std::nullopt, 0},
      {"a pending apply", [](LocalEdits& t) { t.state().pendingApply = sync::partition::PendingApply{}; }, true,
       "active", SkillStatus::Installed, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    synced(c.edited, c.cloud_state);
    c.arrange(*this);
    const SkillState before = state();
    sync->detect_local_edits();
    fs::remove(lib / "notes" / ".env");
    if (fs::exists(lib / "SKILL.md.kept")) fs::rename(lib / "SKILL.md.kept", lib / "notes" / "SKILL.md");
    const SkillState& after = state();
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.failureCode, c.failure);
    if (c.failure == "unsupported_entry") {
      EXPECT_EQ(after.failureDetail, "Can't sync: .env isn't supported. Remove it or move the skill.");
    } else if (c.failure) {
      EXPECT_EQ(after.failureDetail, before.failureDetail);
    }
    const auto& queue = sync->partition()->queue;
    ASSERT_EQ(queue.size(), c.queue);
    if (c.queue) {
      EXPECT_EQ(queue.back().blocked, c.blocked);
    }
    EXPECT_EQ(after.local, before.local);
  }
}

TEST_F(LocalEdits, AQueuedEditUploadsTheFolderFromTheSyncedBase) {
  synced(true);
  write_file(lib / "notes" / "SKILL.md", "# notes, edited\n");
  sync->detect_local_edits();
  const auto& queue = sync->partition()->queue;
  ASSERT_EQ(queue.size(), 1u);
  const PendingOperation& op = queue[0];
  EXPECT_EQ(op.kind, sync::partition::PendingOperationKind::Content);
  EXPECT_EQ(op.skillID, kSkill);
  EXPECT_EQ(op.bundleHash, current_hash());
  EXPECT_EQ(op.base, (sync::wire::Base{3, kRevision}));
  EXPECT_EQ(op.metadata->displayName, "Notes");
  EXPECT_FALSE(op.blocked);
  // The upload's content is kept for the push.
  EXPECT_TRUE(install::load_snapshot(sync->engine(), current_hash()));
  // Nothing is stored by the phase itself.
  EXPECT_FALSE(sync::partition::read_document(sync->engine().db(), kMe.accountID).value());
  // Another pass finds the content queued and adds nothing.
  sync->detect_local_edits();
  EXPECT_EQ(sync->partition()->queue.size(), 1u);
}

}  // namespace
}  // namespace zevaved_core::testing
