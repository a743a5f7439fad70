// The sync.* methods: pausing, resuming and running a cycle on a host whose
// sync engine is a fake, and the reads, queued changes and local removal of
// a host signed in to the cloud stand-in.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <future>

#include "host_fixture.h"
#include "sync_fixture.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_core/sync/partition_store.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/status.h"
#include "zevaved_host/sync_methods.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::sync_methods_test {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
using zevaved_testsupport::CloudStandIn;

// --- Pausing, resuming and running a cycle -----------------------------------

class SyncControl : public testing_host::HostFixture {
 protected:
  std::string answer(std::string_view method) {
    auto r = dispatch(*shared, method, json::Value::object());
    return r ? json::write(*r) : r.error().code + " " + r.error().message;
  }
  // The events this file's methods publish themselves: their own
  // status.changed and the cycle's events.
  std::vector<std::string> own_events() {
    std::vector<std::string> out;
    for (auto& line : published())
      if (line.find("\"reason\":\"sync.") != std::string::npos || line.starts_with("sync.cycle")) out.push_back(line);
    return out;
  }
  std::optional<json::Value> stored_pause() {
    auto state = shared->lock_state();
    return state->sync->engine().setting(USER_PAUSED_SETTING).value();
  }
};

TEST_F(SyncControl, PauseResumeAndOnceFollowTheAccountAndThePause) {
  const std::string paused_event = R"(status.changed {"domains":["sync","scheduler"],"reason":"sync.pause"})";
  const std::string resumed_event = R"(status.changed {"domains":["sync","scheduler"],"reason":"sync.resume"})";
  const std::vector<std::string> cycle = {
      R"(sync.cycle {"phase":"started","trigger":"manual"})",
      R"(sync.cycle {"failureCode":null,"phase":"finished","trigger":"manual"})",
      R"(status.changed {"domains":["sync","groups","hosted","library"],"reason":"sync.cycle"})"};
  struct Step {
    const char* what;
    std::function<void()> before;
    const char* method;
    std::string answer;  // a JSON result, or the error's code and message
    std::vector<std::string> events;
    bool paused_after;
  };
  const auto none = [] {};
  const Step steps[] = {
      {"resume while signed out", none, "sync.resume", R"({"paused":false,"signInRequired":true})", {resumed_event},
       false},
      {"pause", none, "sync.pause", R"({"durable":true,"paused":true})", {paused_event}, true},
      {"pause again", none, "sync.pause", R"({"durable":true,"paused":true})", {paused_event}, true},
      {"once while paused", none, "sync.once", "paused sync is paused; resume it first: zevaved sync resume", {},
       true},
      {"resume with the authorization stopped",
       [this] {
         creds->signed_in = testing_host::kAlice;
         sync_->usable = false;
       },
       "sync.resume", "sign_in_required sign in again to reconnect; local files and pending changes are kept",
       {resumed_event}, false},
      {"pause with a usable partition", [this] { sync_->usable = true; }, "sync.pause",
       R"({"durable":true,"paused":true})", {paused_event}, true},
      {"resume", none, "sync.resume", R"({"paused":false})", {resumed_event}, false},
      {"once signed out", [this] { creds->signed_in.reset(); }, "sync.once",
       "sign_in_required sign in to sync: zevaved auth login", {}, false},
      {"once while the device awaits recovery",
       [this] { shared->lock_state()->device_recovery_required = true; }, "sync.once",
       "recovery_required review this account's earlier sync state first: zevaved sync recover-device", {}, false},
      {"once whose cycle fails",
       [this] {
         // A snapshot from before the cycle is kept.
         (void)answer_status_snapshot(*shared);
         shared->lock_state()->device_recovery_required = false;
         creds->signed_in = testing_host::kAlice;
         sync_->cycle_fails_with = sync::SyncError::transport("down");
       },
       "sync.once", "transport_unavailable network: down",
       {cycle[0], R"(sync.cycle {"failureCode":"transport_unavailable","phase":"finished","trigger":"manual"})",
        cycle[2]},
       false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.before();
    (void)published();
    EXPECT_EQ(answer(s.method), s.answer);
    EXPECT_EQ(own_events(), s.events);
    EXPECT_EQ(shared->user_paused.load(), s.paused_after);
    EXPECT_EQ(stored_pause().has_value(), s.paused_after);
  }

  // A client that asks while the engine is busy gets the snapshot built
  // after the failed cycle, not the one from before it.
  {
    auto busy = shared->lock_state();
    const json::Value polled = std::async(std::launch::async, [&] { return answer_status_snapshot(*shared); }).get();
    const json::Value* failure = polled.find("sync") ? polled.find("sync")->find("failureCode") : nullptr;
    ASSERT_TRUE(failure) << json::write(polled);
    EXPECT_EQ(json::write(*failure), R"("transport_unavailable")");
    EXPECT_EQ(*polled.find("running"), json::Value(true));
  }

  // A cycle that succeeds answers the snapshot taken after it; a pause
  // halts the engine, which only a resume or a usable once clears.
  sync_->cycle_fails_with.reset();
  const auto snapshot = dispatch(*shared, "sync.once", json::Value::object());
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_TRUE(snapshot->find("sync") && snapshot->find("scheduler")) << json::write(*snapshot);
  EXPECT_EQ(own_events(), cycle);
  const auto interruptions = shared->sync_interruptions->load();
  EXPECT_EQ(answer("sync.pause"), R"({"durable":true,"paused":true})");
  EXPECT_GT(shared->sync_interruptions->load(), interruptions);
  EXPECT_TRUE(sync_->stopped());
  EXPECT_EQ(*stored_pause(), json::Value(true));
  EXPECT_EQ(answer("sync.resume"), R"({"paused":false})");
  EXPECT_FALSE(sync_->stopped());
  std::lock_guard lock(shared->scheduler_mutex);
  EXPECT_TRUE(shared->scheduler.next_run && *shared->scheduler.next_run <= MonoClock::now());
}

// --- A host signed in to the stand-in -----------------------------------------

constexpr std::string_view kSkill = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr std::string_view kUnknown = "bbbbbbbb-1111-4111-8111-111111111111";
constexpr std::string_view kRevisionA = "cccccccc-1111-4111-8111-111111111111";
constexpr std::string_view kRevisionB = "cccccccc-2222-4222-8222-222222222222";
constexpr std::string_view kConflict = "dddddddd-1111-4111-8111-111111111111";

class SyncMethods : public testing::SignedInHost {
 protected:
  // The cloud skill as the last sync would have cached it.
  void cache_skill() {
    auto& e = engine();
    ASSERT_TRUE(e.begin());
    auto skill =
        sync::wire::CloudSkill::deserialize(CloudStandIn::cloud_skill_json(std::string(kSkill), me.accountID,
                                                                           std::string(kRevisionA)));
    ASSERT_TRUE(skill);
    skill->metadata = {"Notes", "Takes notes", {}};
    e.partition()->cloud[std::string(kSkill)] = *skill;
    ASSERT_TRUE(e.persist());
  }
  std::string with_skill(const std::string& rest = "") { return R"({"skillId":")" + std::string(kSkill) + "\"" + rest + "}"; }
  std::size_t downloads(std::string_view revision) {
    std::size_t n = 0;
    for (const auto& r : standin->requests())
      if (r.path.ends_with(std::string(revision) + "/manifest")) ++n;
    return n;
  }
  sync::partition::Partition stored() {
    auto& e = engine();
    EXPECT_TRUE(e.begin());
    return *e.partition();
  }
};

TEST_F(SyncMethods, HistoryAndConflictsPassTheCursorThrough) {
  cache_skill();
  const std::string skill(kSkill);
  standin->set_page_size(1);
  standin->add_revision(skill, CloudStandIn::revision_json(skill, std::string(kRevisionA), me.accountID));
  standin->add_revision(skill, CloudStandIn::revision_json(skill, std::string(kRevisionB), me.accountID));
  standin->add_conflict(skill, CloudStandIn::conflict_json(skill, std::string(kConflict), std::string(kRevisionB)));

  const auto first = call("sync.history", with_skill(R"(,"cursor":5)"));
  ASSERT_TRUE(first) << outcome(first);
  ASSERT_EQ(first->find("revisions")->as_array().size(), 1u);
  EXPECT_EQ(str(first->find("revisions")->as_array()[0], "revisionId"), kRevisionA);
  const std::string next = str(*first, "nextCursor");
  const auto second = call("sync.history", with_skill(R"(,"cursor":")" + next + "\""));
  ASSERT_TRUE(second) << outcome(second);
  EXPECT_EQ(str(second->find("revisions")->as_array()[0], "revisionId"), kRevisionB);
  EXPECT_TRUE(second->find("nextCursor")->is_null());

  const auto conflicts = call("sync.conflicts", with_skill());
  ASSERT_TRUE(conflicts) << outcome(conflicts);
  std::vector<std::string> keys;
  for (const auto& m : conflicts->find("conflicts")->as_array()[0].as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"baseRevisionId", "candidateRevisionId", "conflictId", "createdAt",
                                            "observedVersion", "retainUntil", "skillId", "status"}));

  struct Case {
    const char* method;
    std::string params;
    std::string expected;
  };
  const Case refused[] = {
      {"sync.history", "{}", "invalid_input skillId is required"},
      {"sync.conflicts", R"({"skillId":""})", "invalid_input skillId is required"},
      {"sync.history", R"({"skillId":")" + std::string(kUnknown) + "\"}", "not_found unknown cloud skill; sync first"},
  };
  for (const auto& c : refused) EXPECT_EQ(outcome(call(c.method, c.params)), c.expected) << c.params;
  // Reads publish nothing.
  EXPECT_TRUE(published().empty());
}

TEST_F(SyncMethods, RevisionReadsKeepOneBundle) {
  cache_skill();
  const std::string skill(kSkill);
  for (auto [revision, body] : {std::pair{kRevisionA, "A"}, std::pair{kRevisionB, "Bee"}}) {
    const fs::path folder = root / "revisions" / std::string(revision) / "notes";
    fs::create_directories(folder);
    testing::write_file(folder / "SKILL.md", std::string("---\nname: notes\ndescription: Notes\n---\n") + body + "\n");
    const auto seeded = standin->seed_revision(skill, std::string(revision), me.accountID, folder);
    ASSERT_TRUE(seeded) << seeded.error();
  }
  const auto read = [&](std::string_view revision, const std::string& rest = "") {
    return call("sync.revision.read", with_skill(R"(,"revisionId":")" + std::string(revision) + "\"" + rest));
  };

  const auto summary = read(kRevisionA);
  ASSERT_TRUE(summary) << outcome(summary);
  EXPECT_EQ(json::write(*summary->find("totalBytes")), "41");
  EXPECT_EQ(summary->find("files")->as_array().size(), 1u);
  const auto chunk = read(kRevisionA, R"(,"path":"SKILL.md","offset":39)");
  ASSERT_TRUE(chunk) << outcome(chunk);
  EXPECT_EQ(str(*chunk, "base64"), "QQo=") << json::write(*chunk);  // "A\n"
  EXPECT_EQ(json::write(*read(kRevisionA, R"(,"path":42)")), json::write(*summary));
  EXPECT_EQ(outcome(read(kRevisionA, R"(,"path":"none.md")")), "invalid_input no file none.md in this bundle");
  EXPECT_EQ(downloads(kRevisionA), 1u);

  ASSERT_TRUE(read(kRevisionB));
  ASSERT_TRUE(read(kRevisionA));
  EXPECT_EQ(downloads(kRevisionB), 1u);
  EXPECT_EQ(downloads(kRevisionA), 2u);
  EXPECT_EQ(outcome(call("sync.revision.read", with_skill())), "invalid_input revisionId is required");
}

TEST_F(SyncMethods, QueuedChangesAnswerTheirOperation) {
  const std::string unknown = R"({"skillId":")" + std::string(kUnknown) + "\"}";
  // The skill is looked up before the display name is read.
  EXPECT_EQ(outcome(call("sync.rename", unknown)), "invalid_input unknown cloud skill; sync first");
  cache_skill();
  (void)published();

  struct Case {
    const char* method;
    std::string params;
    std::string expected;  // "<id>" for a queued operation, else the answer
  };
  const std::string conflict = R"(,"conflictId":")" + std::string(kConflict) + "\"";
  const Case cases[] = {
      {"sync.rename", with_skill(), "invalid_input displayName is required"},
      {"sync.rename", with_skill(R"(,"displayName":"Memo","description":"Keeps memos")"), "<id>"},
      {"sync.restore", with_skill(), "invalid_input revisionId is required"},
      {"sync.restore", unknown, "invalid_input unknown cloud skill; sync first"},
      {"sync.resolve", with_skill(conflict), "<id>"},
      {"sync.discard", with_skill(), "invalid_input conflictId is required"},
      {"sync.discard", with_skill(conflict), "<id>"},
      {"sync.delete", "{}", "invalid_input skillId is required"},
      {"sync.delete", with_skill(), "<id>"},
      {"sync.stop", unknown, "local_conflict local conflict: not synced here"},
      {"sync.approveBinding", unknown, "local_conflict local conflict: not synced here"},
      {"sync.retain", R"({"operationId":"x"})",
       "recovery_required recovery required: only a blocked operation can be retained"},
      {"sync.reconcile", R"({"operationId":"x"})", "recovery_required recovery required: no such content operation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    const auto r = call(c.method, c.params);
    const auto events = published();
    if (c.expected != "<id>") {
      EXPECT_EQ(outcome(r), c.expected);
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_TRUE(r) << outcome(r);
    EXPECT_TRUE(sync::wire::valid_id(str(*r, "operationId"))) << json::write(*r);
    EXPECT_EQ(events, std::vector<std::string>{R"(status.changed {"domains":["sync"],"reason":")" +
                                               std::string(c.method) + "\"}"});
    // Each queued change waits behind the one before: clear the queue.
    auto& e = engine();
    ASSERT_TRUE(e.begin());
    const auto& op = e.partition()->queue.back();
    EXPECT_EQ(op.id, str(*r, "operationId"));
    if (std::string_view(c.method) == "sync.rename") {
      ASSERT_TRUE(op.metadata);
      EXPECT_EQ(op.metadata->displayName, "Memo");
      EXPECT_EQ(op.metadata->description, "Keeps memos");
    } else if (std::string_view(c.method) == "sync.resolve") {
      ASSERT_TRUE(op.metadata);
      EXPECT_EQ(op.metadata->displayName, "Notes");
    }
    e.partition()->queue.clear();
    ASSERT_TRUE(e.persist());
  }
}

class RemoveLocal : public SyncMethods {
 protected:
  void SetUp() override {
    SyncMethods::SetUp();
    if (HasFatalFailure()) return;
    folder = home / ".agents" / "skills" / "notes";
    fs::create_directories(folder);
    testing::write_file(folder / "SKILL.md", "---\nname: notes\ndescription: Notes\n---\n# Notes\n");
    auto review = call("review.enroll", R"({"root":")" + folder.parent_path().string() + R"(","name":"notes"})");
    ASSERT_TRUE(review) << outcome(review);
    auto applied = call("operation.apply", R"({"reviewToken":")" + str(*review, "reviewToken") + R"("})");
    ASSERT_TRUE(applied) << outcome(applied);
    skill_id = str(*applied, "skillId");
    (void)published();
  }
  std::string remove() { return outcome(call("sync.removeLocal", R"({"skillId":")" + skill_id + R"("})")); }

  fs::path folder;
  std::string skill_id;
};

TEST_F(RemoveLocal, TheSkillStopsBeforeItsFolderGoes) {
  EXPECT_EQ(outcome(call("sync.removeLocal", R"({"skillId":")" + std::string(kUnknown) + R"("})")),
            "invalid_input no local folder syncs this skill");
  EXPECT_TRUE(published().empty());
  const auto removed = call("sync.removeLocal", R"({"skillId":")" + skill_id + R"("})");
  ASSERT_TRUE(removed) << outcome(removed);
  EXPECT_EQ(str(*removed, "removed"), folder.string());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(published(), std::vector<std::string>{R"(status.changed {"domains":["sync"],"reason":"sync.removeLocal"})"});

  const auto partition = stored();
  const auto& mapping = partition.mappings.at(skill_id);
  EXPECT_FALSE(mapping.enabled);
  EXPECT_EQ(mapping.status, sync::partition::SkillStatus::RemovedLocally);
  EXPECT_FALSE(mapping.local);
  ASSERT_EQ(partition.queue.size(), 1u);
  EXPECT_EQ(partition.queue[0].blocked, "removed_locally");
  const std::string snapshot = json::write(status_snapshot(*shared, *shared->lock_state()));
  EXPECT_NE(snapshot.find(R"("status":"removedLocally")"), std::string::npos) << snapshot;

  // The folder comes back like any removed skill.
  const auto listed = call("library.removed", "{}");
  ASSERT_TRUE(listed) << outcome(listed);
  EXPECT_NE(json::write(*listed).find(str(*removed, "removedId")), std::string::npos) << json::write(*listed);
  // No folder syncs the skill any more, and its old name is free for the
  // skill to be installed here again.
  EXPECT_EQ(remove(), "invalid_input no local folder syncs this skill");
  {
    auto& e = engine();
    ASSERT_TRUE(e.begin());
    auto skill = sync::wire::CloudSkill::deserialize(
        CloudStandIn::cloud_skill_json(skill_id, me.accountID, std::string(kRevisionA)));
    ASSERT_TRUE(skill);
    auto bundle = zevaved_core::install::load_snapshot(e.engine(), *partition.queue[0].bundleHash);
    ASSERT_TRUE(bundle) << bundle.error().text();
    auto again = e.installation_review(*skill, *bundle, folder.parent_path(), "notes");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_FALSE(again->expected_local);
  }
  EXPECT_EQ(outcome(call("sync.removeLocal", "{}")), "invalid_input skillId is required");
}

TEST_F(RemoveLocal, ASkillThisAccountDoesNotMapIsRefusedUntouched) {
  // Another account's document binds the folder; this account's maps nothing.
  {
    auto& e = engine();
    ASSERT_TRUE(e.begin());
    auto theirs = *e.partition();
    theirs.account = testing_host::kBob;
    ASSERT_TRUE(theirs.serialize(e.engine().db()));
    e.partition()->mappings.clear();
    e.partition()->queue.clear();
    ASSERT_TRUE(e.persist());
  }
  EXPECT_EQ(remove(), "local_conflict local conflict: not synced here");
  EXPECT_TRUE(fs::exists(folder / "SKILL.md"));
  EXPECT_TRUE(stored().mappings.empty());
}

TEST_F(RemoveLocal, AKillAfterTheStopLeavesTheFolderAndTheRetryFinishes) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("ZEVAVED_TEST_CRASH_AT", std::string(REMOVE_LOCAL_STOPPED_POINT).c_str(), 1);
    (void)remove();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(fs::exists(folder / "SKILL.md"));
  auto partition = stored();
  EXPECT_EQ(partition.mappings.at(skill_id).status, sync::partition::SkillStatus::Stopped);
  EXPECT_FALSE(partition.mappings.at(skill_id).enabled);
  EXPECT_EQ(partition.queue[0].blocked, "removed_locally");

  EXPECT_EQ(remove(), "ok");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(stored().mappings.at(skill_id).status, sync::partition::SkillStatus::RemovedLocally);
}

}  // namespace
}  // namespace zevaved_host::service::sync_methods_test
