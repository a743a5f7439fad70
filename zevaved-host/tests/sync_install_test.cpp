// Cloud skills written into library folders: the installation review and its
// approval, crashes in the middle of a write, and the sync pass's phase that
// brings synced folders up to their current cloud revision. The engine runs
// over the host's transport against the cloud stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>

#include "shared_helpers.h"
#include "sync_fixture.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::sync_install_test {
namespace {

namespace fs = std::filesystem;
namespace sync = zevaved_core::sync;
using sync::SyncError;
using sync::partition::SkillStatus;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using Files = std::map<std::string, std::string>;

// A canonical id of its own for every number and kind of thing.
std::string id_of(char kind, int n) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-%c%c%c%c-4000-8000-000000000000", static_cast<unsigned>(n), kind, kind, kind,
                kind);
  return id;
}
std::string skill_of(int n) { return id_of('a', n); }
std::string revision_of(int n, int rev) { return id_of('b', n * 100 + rev); }

Files files_of(const std::string& tag) {
  return {{"SKILL.md", "---\nname: notes\ndescription: Notes\n---\n# " + tag + "\n"},
          {"scripts/run.sh", "echo " + tag + "\n"}};
}

using shared_helpers::put;

template <class T>
std::string outcome(const std::expected<T, SyncError>& r) {
  return r ? std::string("ok") : r.error().code() + " | " + r.error().text();
}

class Installs : public testing::SignedInSync {
 public:
  using SignedInSync::engine_;

  void SetUp() override {
    SignedInSync::SetUp();
    if (HasFatalFailure()) return;
    lib = root / "lib";
    fs::create_directories(lib);
    open_engine();
    auto added = engine_->engine().add_root(lib);
    ASSERT_TRUE(added) << added.error().text();
    canonical = fs::canonical(lib).string();
  }

  // Revision `rev` of skill n, holding files_of(tag), is the skill's current
  // one in the stand-in and in the engine's cloud view.
  void publish(int n, int rev, const std::string& tag, std::string state = "active") {
    const fs::path folder = root / "seeds" / (std::to_string(n) + "-" + std::to_string(rev));
    for (const auto& [path, bytes] : files_of(tag)) put(folder / path, bytes);
    auto seeded = standin->seed_revision(skill_of(n), revision_of(n, rev), me.accountID, folder);
    ASSERT_TRUE(seeded) << seeded.error();
    std::string record = CloudStandIn::cloud_skill_json(skill_of(n), me.accountID, revision_of(n, rev), rev);
    if (state != "active") {
      const std::string active = R"("state":"active","deletedAt":null,"restoreUntil":null)";
      const auto at = record.find(active);
      ASSERT_NE(at, std::string::npos) << record;
      record.replace(at, active.size(),
                     R"("state":"deleted","deletedAt":"2026-10-24T12:00:00Z","restoreUntil":"2026-11-24T12:00:00Z")");
    }
    standin->put_cloud_skill(skill_of(n), record);
    ASSERT_TRUE(engine_->begin());
    engine_->partition()->cloud[skill_of(n)] = sync::wire::CloudSkill::deserialize(record).value();
    ASSERT_TRUE(engine_->persist());
  }

  std::expected<void, SyncError> install(int n, const std::string& name) {
    auto review = engine_->review_installation(skill_of(n), lib, name);
    if (!review) return std::unexpected(review.error());
    return engine_->approve_installation(*review);
  }

  // The files of a folder of the library, by relative path.
  Files on_disk(const std::string& name) {
    Files out;
    if (!fs::exists(lib / name)) return out;
    for (const auto& e : fs::recursive_directory_iterator(lib / name))
      if (e.is_regular_file()) out[fs::relative(e.path(), lib / name).string()] = testing::read_file(e.path());
    return out;
  }

  sync::partition::Partition stored() {
    auto doc = sync::partition::read_document(engine_->engine().db(), me.accountID);
    return sync::partition::Partition::deserialize(doc.value().value()).value();
  }
  sync::partition::SkillState state_of(int n) { return stored().mappings.at(skill_of(n)); }

  // Paths the stand-in was asked for since the log was cleared.
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const auto& r : standin->requests()) out.push_back(r.path);
    return out;
  }

  fs::path lib;
  std::string canonical;
};

TEST_F(Installs, AnInstalledSkillIsBoundWhereTheEngineRecordsIt) {
  publish(1, 1, "one");
  ASSERT_EQ(outcome(install(1, "notes")), "ok");
  EXPECT_EQ(on_disk("notes"), files_of("one"));
  const auto s = state_of(1);
  auto local_id = engine_->local_id_at(lib, "notes");
  ASSERT_TRUE(local_id && *local_id);
  ASSERT_TRUE(s.local);
  EXPECT_EQ(*s.local, (sync::partition::LocalBinding{**local_id, canonical, "notes"}));
  EXPECT_EQ(s.status, SkillStatus::Installed);
  EXPECT_EQ(s.installedRevisionID, revision_of(1, 1));
  EXPECT_EQ(s.desiredRevisionID, revision_of(1, 1));
  EXPECT_EQ(s.base.version, 1);
  EXPECT_FALSE(s.pendingApply);
  EXPECT_EQ(s.localHash, engine_->bound_bundle(*s.local).value().hash());

  // A name that differs only in letter case is the same folder, by the
  // spelling on disk, and its content is replaced.
  publish(1, 2, "two");
  auto review = engine_->review_installation(skill_of(1), lib, "NOTES");
  ASSERT_TRUE(review) << outcome(review);
  EXPECT_EQ(review->name, "notes");
  EXPECT_EQ(review->expected_local, s.local);
  ASSERT_TRUE(review->replaced_bundle);
  EXPECT_EQ(review->expected_local_hash, s.localHash);
  ASSERT_EQ(outcome(engine_->approve_installation(*review)), "ok");
  EXPECT_EQ(on_disk("notes"), files_of("two"));
  EXPECT_FALSE(fs::exists(lib / "NOTES") && !fs::equivalent(lib / "NOTES", lib / "notes"));
  EXPECT_EQ(state_of(1).installedRevisionID, revision_of(1, 2));
  EXPECT_EQ(state_of(1).local->localId, **local_id);
}

TEST_F(Installs, RefusalsLeaveTheFolderAndTheRecordsAsTheyWere) {
  // Skill 1 installed at "notes"; a record that claims "gone" whose folder
  // was removed; an unrelated folder "other".
  publish(1, 1, "one");
  ASSERT_EQ(outcome(install(1, "notes")), "ok");
  put(lib / "gone" / "SKILL.md", "---\nname: gone\ndescription: Gone\n---\n");
  ASSERT_TRUE(engine_->engine().adopt(lib, "gone"));
  fs::remove_all(lib / "gone");
  put(lib / "other" / "SKILL.md", "# other\n");
  publish(2, 1, "fresh");
  publish(3, 1, "deleted", "deleted");

  struct Case {
    const char* what;
    int skill;
    std::string name;
    std::function<void(Installs&, sync::InstallationReview&)> between;  // after the review
    std::string expected;
  };
  const std::string lc = "local_conflict | local conflict: ";
  const Case cases[] = {
      {"a name another record reserves", 2, "gone", nullptr, lc + "gone is reserved by another skill record"},
      {"another skill's folder in other letter case", 2, "NOTES", nullptr,
       lc + "notes already exists and is not this skill's synced folder; choose an empty name"},
      {"an unrelated folder", 2, "other", nullptr,
       lc + "other already exists and is not this skill's synced folder; choose an empty name"},
      {"a deleted skill", 3, "deleted", nullptr, lc + "the skill is not active"},
      {"an unsupported name", 2, "..", nullptr, "local_failure | invalid input: unsupported destination name \"..\""},
      {"a folder edited after review", 1, "notes",
       [](Installs& t, sync::InstallationReview&) { put(t.lib / "notes" / "extra.md", "mine\n"); },
       lc + "the local folder changed after review"},
      {"a newer revision cached since", 1, "notes",
       [](Installs& t, sync::InstallationReview& r) {
         ASSERT_TRUE(t.engine_->begin());
         t.engine_->partition()->cloud[skill_of(1)].version = r.skill.version + 1;
         ASSERT_TRUE(t.engine_->persist());
       },
       lc + "a newer revision arrived; review again"},
      {"a destination taken since", 2, "fresh",
       [](Installs& t, sync::InstallationReview&) {
         put(t.lib / "fresh" / "SKILL.md", "---\nname: fresh\ndescription: Fresh\n---\n");
         ASSERT_TRUE(t.engine_->engine().adopt(t.lib, "fresh"));
       },
       lc + "the destination is no longer vacant"},
      {"another account", 2, "fresh2",
       [](Installs&, sync::InstallationReview& r) { r.account.deviceID = id_of('d', 9); },
       "account_mismatch | this belongs to a different account or device"},
  };
  publish(1, 2, "two");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = stored();
    const Files notes = on_disk("notes");
    auto review = engine_->review_installation(skill_of(c.skill), lib, c.name);
    if (review && c.between) {
      c.between(*this, *review);
      const auto changed = stored();
      EXPECT_EQ(outcome(engine_->approve_installation(*review)), c.expected);
      EXPECT_EQ(stored(), changed);
    } else {
      EXPECT_EQ(outcome(review), c.expected);
      EXPECT_EQ(stored(), before);
    }
    EXPECT_FALSE(state_of(1).pendingApply);
    // Nothing was written into the skill's folder.
    Files expected = files_of("one");
    if (fs::exists(lib / "notes" / "extra.md")) expected["extra.md"] = "mine\n";
    EXPECT_EQ(on_disk("notes"), expected);
    fs::remove(lib / "notes" / "extra.md");
  }
}

TEST_F(Installs, QueuedChangesHoldAnApprovalBackUntilTheyAreBlocked) {
  publish(1, 1, "one");
  auto review = engine_->review_installation(skill_of(1), lib, "notes");
  ASSERT_TRUE(review) << outcome(review);
  ASSERT_TRUE(engine_->begin());
  sync::partition::PendingOperation edit;
  edit.id = id_of('e', 1);
  edit.skillID = skill_of(1);
  edit.keys = {edit.id};
  engine_->partition()->queue.push_back(edit);
  ASSERT_TRUE(engine_->persist());
  EXPECT_EQ(outcome(engine_->approve_installation(*review)),
            "local_conflict | local conflict: this skill has unsent or uncertain changes");
  EXPECT_TRUE(on_disk("notes").empty());

  ASSERT_TRUE(engine_->begin());
  engine_->partition()->queue[0].blocked = "cloud_deleted";
  ASSERT_TRUE(engine_->persist());
  ASSERT_EQ(outcome(engine_->approve_installation(*review)), "ok");
  EXPECT_EQ(on_disk("notes"), files_of("one"));
  // The blocked leftover is retained, out of the queue.
  const auto after = stored();
  EXPECT_TRUE(after.queue.empty());
  ASSERT_EQ(after.retained.size(), 1u);
  EXPECT_EQ(after.retained[0].id, edit.id);
}

// Killed at each moment of a replacement, the next start finds the folder
// wholly at one revision and the binding agreeing with it.
TEST_F(Installs, AWriteKilledAnywhereIsSettledByTheNextStart) {
  struct Case {
    const char* point;
    int landed;  // the revision the folder holds afterwards; 0: either, whole
  };
  const Case cases[] = {
      {"install-pending-stored", 1}, {"apply-intent", 1},   {"apply-staged", 1},    {"apply-swapping", 0},
      {"swap-exchanged", 0},         {"apply-swapped", 2}, {"install-applied", 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    ++n;
    const std::string name = "s" + std::to_string(n);
    publish(n, 1, "one");
    ASSERT_EQ(outcome(install(n, name)), "ok");
    publish(n, 2, "two");
    auto review = engine_->review_installation(skill_of(n), lib, name);
    ASSERT_TRUE(review) << outcome(review);

    engine_.reset();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("ZEVAVED_TEST_CRASH_AT", c.point, 1);
      open_engine();
      (void)engine_->approve_installation(*review);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    open_engine();
    const Files found = on_disk(name);
    const int landed = c.landed ? c.landed : found == files_of("two") ? 2 : 1;
    EXPECT_EQ(found, files_of(landed == 1 ? "one" : "two"));
    const auto s = state_of(n);
    EXPECT_FALSE(s.pendingApply);
    EXPECT_EQ(s.status, SkillStatus::Installed);
    EXPECT_EQ(s.installedRevisionID, revision_of(n, landed));
    ASSERT_TRUE(s.local);
    auto bundle = engine_->bound_bundle(*s.local);
    ASSERT_TRUE(bundle) << outcome(bundle);
    EXPECT_EQ(s.localHash, bundle->hash());
  }
}

TEST_F(Installs, AnInstallLeftForAPersonMarksTheSkill) {
  publish(1, 1, "one");
  auto review = engine_->review_installation(skill_of(1), lib, "notes");
  ASSERT_TRUE(review) << outcome(review);
  engine_.reset();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("ZEVAVED_TEST_CRASH_AT", "apply-intent", 1);
    open_engine();
    (void)engine_->approve_installation(*review);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The interrupted operation stopped for a person instead of rolling back.
  {
    auto engine = zevaved_core::Engine::open(root / "state");
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->db().exec("UPDATE operations SET phase = 'recovery_required'"));
  }
  open_engine();
  const auto s = state_of(1);
  EXPECT_EQ(s.status, SkillStatus::RecoveryRequired);
  EXPECT_EQ(s.failureCode, "recovery_required");
  EXPECT_TRUE(s.pendingApply);
  EXPECT_TRUE(on_disk("notes").empty());
}

TEST_F(Installs, CloudRevisionsReachOnlyFoldersThatMayTakeThem) {
  using State = sync::partition::SkillState;
  struct Case {
    const char* what;
    bool newer;                               // a newer revision is current in the cloud
    std::function<void(Installs&, State&, const fs::path&)> change;  // before the phase
    SkillStatus status;
    std::optional<std::string> failure;
    int landed;  // the revision the folder holds afterwards
  };
  const auto none = [](Installs&, State&, const fs::path&) {};
  const auto with_status = [](SkillStatus status) {
    return [status](Installs&, State& s, const fs::path&) { s.status = status; };
  };
  const Case cases[] = {
      {"the current revision installed", false, none, SkillStatus::Installed, std::nullopt, 1},
      {"a newer revision", true, none, SkillStatus::Installed, std::nullopt, 2},
      {"a queued operation", true,
       [](Installs& t, State& s, const fs::path&) {
         sync::partition::PendingOperation op;
         op.id = id_of('e', 1);
         op.skillID = s.cloudID;
         op.keys = {op.id};
         op.blocked = "cloud_deleted";
         t.engine_->partition()->queue.push_back(op);
       },
       SkillStatus::Installed, std::nullopt, 1},
      {"pending", true, with_status(SkillStatus::Pending), SkillStatus::Pending, std::nullopt, 1},
      {"awaiting recovery", true, with_status(SkillStatus::RecoveryRequired), SkillStatus::RecoveryRequired,
       std::nullopt, 1},
      {"a pending apply", true,
       [](Installs&, State& s, const fs::path&) { s.pendingApply = sync::partition::PendingApply{}; },
       SkillStatus::Installed, std::nullopt, 1},
      {"an unsupported entry", true,
       [](Installs&, State& s, const fs::path&) {
         s.status = SkillStatus::Failed;
         s.failureCode = "unsupported_entry";
       },
       SkillStatus::Failed, "unsupported_entry", 1},
      {"disabled", true, [](Installs&, State& s, const fs::path&) { s.enabled = false; }, SkillStatus::Installed,
       std::nullopt, 1},
      {"a git checkout", true,
       [](Installs&, State&, const fs::path& folder) { put(folder / ".git" / "HEAD", "ref\n"); },
       SkillStatus::Failed, "git_checkout", 1},
      {"a git checkout no more", true,
       [](Installs&, State& s, const fs::path&) {
         s.status = SkillStatus::Failed;
         s.failureCode = "git_checkout";
       },
       SkillStatus::Installed, std::nullopt, 2},
      {"edited locally", true,
       [](Installs&, State&, const fs::path& folder) { put(folder / "SKILL.md", "# mine\n"); },
       SkillStatus::Conflict, "local_conflict", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    publish(n, 1, "one");
    ASSERT_EQ(outcome(install(n, "s" + std::to_string(n))), "ok") << c.what;
    if (c.newer) publish(n, 2, "two");
  }
  // A deleted cloud skill is never applied.
  const int deleted = ++n;
  publish(deleted, 1, "one");
  ASSERT_EQ(outcome(install(deleted, "deleted")), "ok");
  publish(deleted, 2, "two", "deleted");

  ASSERT_TRUE(engine_->begin());
  n = 0;
  for (const auto& c : cases) {
    ++n;
    State& s = engine_->partition()->mappings.at(skill_of(n));
    s.desiredRevisionID.reset();
    c.change(*this, s, lib / ("s" + std::to_string(n)));
  }
  standin->clear_log();
  ASSERT_EQ(outcome(engine_->apply_cloud_revisions()), "ok");

  const auto after = stored();
  const auto log = asked();
  n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    const State& s = after.mappings.at(skill_of(n));
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.failureCode, c.failure);
    EXPECT_EQ(s.installedRevisionID, revision_of(n, c.landed));
    Files expected = files_of(c.landed == 1 ? "one" : "two");
    Files found = on_disk("s" + std::to_string(n));
    found.erase(".git/HEAD");
    if (c.status == SkillStatus::Conflict) expected["SKILL.md"] = "# mine\n";
    EXPECT_EQ(found, expected);
    const bool downloaded = std::ranges::any_of(log, [&](const std::string& p) { return p.find(skill_of(n)) != std::string::npos; });
    EXPECT_EQ(downloaded, c.landed == 2 || std::string(c.what) == "edited locally");
  }
  // Only the base and desired revision of a folder already current move.
  EXPECT_EQ(after.mappings.at(skill_of(1)).desiredRevisionID, revision_of(1, 1));
  EXPECT_EQ(after.mappings.at(skill_of(1)).base.revisionId, revision_of(1, 1));
  EXPECT_EQ(after.mappings.at(skill_of(9)).failureDetail,
            "This skill is a git checkout; update it with git. Changes from your other devices aren't applied here.");
  EXPECT_EQ(on_disk("deleted"), files_of("one"));
  EXPECT_EQ(after.mappings.at(skill_of(deleted)).installedRevisionID, revision_of(deleted, 1));
}

TEST_F(Installs, ANetworkFailureEndsThePhaseAfterEarlierSkillsWereStored) {
  for (int n = 1; n <= 2; ++n) {
    publish(n, 1, "one");
    ASSERT_EQ(outcome(install(n, "s" + std::to_string(n))), "ok");
    publish(n, 2, "two");
  }
  standin->add_fault("GET", "/api/native/v1/skills/" + skill_of(2) + "/revisions/" + revision_of(2, 2), 1,
                     Fault::drop());
  ASSERT_TRUE(engine_->begin());
  EXPECT_EQ(outcome(engine_->apply_cloud_revisions()).substr(0, 24), "transport_unavailable | ");
  EXPECT_EQ(state_of(1).installedRevisionID, revision_of(1, 2));
  EXPECT_EQ(on_disk("s1"), files_of("two"));
  EXPECT_EQ(state_of(2).installedRevisionID, revision_of(2, 1));
  EXPECT_EQ(state_of(2).status, SkillStatus::Installed);
  EXPECT_EQ(on_disk("s2"), files_of("one"));
}

}  // namespace
}  // namespace zevaved_host::service::sync_install_test
