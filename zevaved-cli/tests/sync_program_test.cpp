// Sync through the real program: devices signed in to one account on the
// cloud stand-in enrol, sync, install, edit in competition, recover a
// device, pause across restarts, and converge after a host killed anywhere
// in the middle.
#include <fstream>
#include <map>
#include <set>

#include "cloud_harness.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"

namespace {

using namespace host_harness;

Files files_of(const std::string& tag) {
  return {{"SKILL.md", "---\nname: notes\ndescription: Notes\n---\n# " + tag + "\n"}, {"run.sh", "echo notes\n"}};
}

class SyncProgram : public CloudHostTest {
 protected:
  void SetUp() override {
    CloudHostTest::SetUp();
    if (HasFatalFailure()) return;
    a = device("a");
    use(a);
  }

  fs::path lib() const { return home / "skills"; }

  json::Value sync_status() {
    const json::Value snapshot = rpc("status.snapshot");
    const json::Value* sync = snapshot.is_object() ? snapshot.find("sync") : nullptr;
    return sync ? *sync : json::Value();
  }
  // The skill's entry in the status snapshot (null when none).
  json::Value skill(const std::string& id) {
    const json::Value sync = sync_status();
    if (const json::Value* skills = sync.is_object() ? sync.find("skills") : nullptr)
      for (const auto& s : skills->as_array())
        if (str(s, "skillId") == id) return s;
    return json::Value();
  }

  // Applies the review a `--json` command printed.
  Ran apply(const Ran& reviewed) { return run({"apply", token_of(reviewed)}); }
  void write(const std::string& folder, const std::string& tag) { write_files(lib() / folder, files_of(tag)); }
  Files on_disk(const std::string& folder) { return files_in(lib() / folder); }
  // `sync enroll` of a new folder and its `apply`; the skill's id.
  std::string enroll(const std::string& folder, const std::string& tag) {
    write(folder, tag);
    const Ran applied = apply(ok({"--json", "sync", "enroll", lib().string(), folder}));
    EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
    const std::string id = skill_in(folder);
    EXPECT_FALSE(id.empty()) << "no skill for " << folder;
    return id;
  }
  // The id of the synced skill in this library folder (empty when none).
  std::string skill_in(const std::string& folder) {
    const json::Value sync = sync_status();
    for (const auto& s : sync.find("skills")->as_array())
      if (s.find("local")->is_object() && str(*s.find("local"), "name") == folder) return str(s, "skillId");
    return {};
  }
  // `sync install` and its `apply`, into the library root.
  void install(const std::string& id, const std::string& folder) {
    fs::create_directories(lib());
    ok({"roots", "add", lib().string()});
    const Ran applied =
        apply(ok({"--json", "sync", "install", id, "--into", lib().string(), "--name", folder}));
    EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  }
  // `sync once`, which must complete.
  void once() {
    const Ran r = ok({"sync", "once"});
    EXPECT_TRUE(r.out.starts_with("Sync cycle complete.\n")) << r.out << r.err;
  }
  // Requests at the stand-in for the change feed since the log was cleared.
  std::size_t feed_reads() {
    std::size_t n = 0;
    for (const auto& r : standin->requests()) n += r.path.ends_with("/sync/changes");
    return n;
  }

  // Signs in, enrols `folder` and syncs it; the skill's id.
  std::string synced(const std::string& folder, const std::string& tag) {
    sign_in("login");
    account = account_id();
    const std::string id = enroll(folder, tag);
    once();
    return id;
  }
  // The account signs in again on this computer as a new device, whose
  // host then asks for a device recovery.
  void sign_in_as_new_device() {
    old_device = str(*rpc("auth.status").find("account"), "deviceId");
    ok({"auth", "logout"});
    sign_in("again", account);
    const json::Value snapshot = rpc("status.snapshot");
    EXPECT_TRUE(snapshot.find("deviceRecoveryRequired")->as_bool());
    EXPECT_TRUE(snapshot.find("sync")->find("attached")->is_null());
  }
  // The recovered state: this device attached, the old device's document
  // archived, the skill kept for a fresh review with its folder untouched,
  // and sync running again.
  void expect_recovered(const std::string& id) {
    const json::Value snapshot = rpc("status.snapshot");
    EXPECT_FALSE(snapshot.find("deviceRecoveryRequired")->as_bool());
    const std::string device = str(*snapshot.find("account"), "deviceId");
    EXPECT_NE(device, old_device);
    EXPECT_EQ(str(*snapshot.find("sync")->find("attached"), "deviceID"), device);
    EXPECT_EQ(str(skill(id), "status"), "recoveryRequired");
    EXPECT_EQ(on_disk("notes"), files_of("first"));
    once();
    EXPECT_EQ(standin->revision_records(id).size(), 1u);
    stop_host();
    auto engine = zevaved_core::Engine::open(state);
    ASSERT_TRUE(engine) << engine.error().text();
    auto archived = engine->db().prepare("SELECT document FROM sync_archives WHERE account_id = ?1");
    ASSERT_TRUE(archived);
    ASSERT_TRUE(archived->bind_all(account));
    ASSERT_TRUE(archived->step().value_or(false)) << "no archive";
    EXPECT_NE(archived->column_text(0).find(old_device), std::string::npos);
  }

  Device a, b;
  std::string account, old_device;
};

TEST_F(SyncProgram, EnrolSyncInstallElsewhereHistoryAndAPauseKeptOverRestarts) {
  sign_in("login-a");
  account = account_id();
  const std::string id = enroll("notes", "first");
  ASSERT_FALSE(id.empty());
  once();
  EXPECT_EQ(str(skill(id), "status"), "installed");
  const std::string first = str(skill(id), "installedRevisionId");

  // Another computer of the account gets it.
  b = device("b");
  use(b);
  sign_in("login-b", account);
  once();
  install(id, "mine");
  EXPECT_EQ(on_disk("mine"), files_of("first"));
  EXPECT_EQ(str(skill(id), "status"), "installed");
  EXPECT_EQ(str(skill(id), "installedRevisionId"), first);

  // An edit there is a second revision, listed by the history on both.
  write("mine", "second");
  once();
  const std::string second = str(skill(id), "installedRevisionId");
  EXPECT_NE(second, first);
  const std::string history = ok({"sync", "history", id}).out;
  EXPECT_NE(history.find(first + " "), std::string::npos) << history;
  EXPECT_NE(history.find(second + " "), std::string::npos) << history;
  EXPECT_EQ(std::ranges::count(history, '\n'), 2) << history;
  use(a);
  EXPECT_EQ(ok({"sync", "history", id}).out, history);

  // Ids holding "/" never leave the program.
  struct Refused {
    std::vector<std::string> args;
    std::string error;
  };
  const Refused refused[] = {
      {{"sync", "history", id + "/.."}, "invalid skill id"},
      {{"sync", "resolve", id, "../conflicts"}, "invalid conflict id"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args[1]);
    standin->clear_log();
    const Ran ran = run(r.args);
    EXPECT_NE(ran.status, 0);
    EXPECT_NE(ran.err.find(r.error), std::string::npos) << ran.err;
    EXPECT_TRUE(standin->requests().empty());
  }

  // A persistent host syncs on its own as soon as it starts.
  stop_host();
  standin->clear_log();
  spawn({"serve"}, "serve");
  (void)connect_raw();
  EXPECT_TRUE(eventually([&] { return feed_reads() > 0; }, 30s)) << "no background cycle";
  EXPECT_TRUE(eventually([&] { return on_disk("notes") == files_of("second"); }, 30s));

  // Paused, it does not, even once restarted.
  EXPECT_EQ(ok({"sync", "pause"}).out, "Sync paused.\n");
  stop_host();
  standin->clear_log();
  spawn({"serve"}, "serve-again");
  (void)connect_raw();
  EXPECT_TRUE(sync_status().find("userPaused")->as_bool());
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(feed_reads(), 0u);
  stop_host();
}

// A folder becomes a bundle to be sent: past the bundle's limits it is
// refused as the invalid input it is, an invalid bundle naming the file or
// the limit, and nothing is enrolled. The files are sparse, so that they
// cost no disk.
TEST_F(SyncProgram, AFolderPastTheBundleLimitsIsRefusedAsAnInvalidBundle) {
  sign_in("login");
  struct Case {
    const char* folder;
    std::vector<std::pair<std::string, std::uint64_t>> sizes;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"one-large", {{"data.bin", 17'000'000}}, "unsupported: one-large/data.bin exceeds its size limit"},
      {"many", {{"a.bin", 4'194'304}, {"b.bin", 4'194'304}, {"c.bin", 4'194'304}, {"d.bin", 4'194'304}},
       "invalid input: bundle exceeds the total byte limit"},
  };
  for (const auto& c : cases) {
    write(c.folder, "large");
    for (const auto& [name, size] : c.sizes) {
      std::ofstream(lib() / c.folder / name).put('x');
      fs::resize_file(lib() / c.folder / name, size);
    }
    const Ran r = run({"sync", "enroll", lib().string(), c.folder});
    EXPECT_EQ(r.status, 2) << c.folder << ": " << r.out << r.err;
    EXPECT_EQ(r.err, "zevaved: invalid input: invalid bundle: " + c.refusal + "\n") << c.folder;
    EXPECT_EQ(skill_in(c.folder), "") << c.folder;
  }
}

TEST_F(SyncProgram, ASignInAsANewDeviceRecoversTheOldDevicesState) {
  const std::string id = synced("notes", "first");
  sign_in_as_new_device();
  const Ran reviewed = ok({"--json", "sync", "recover-device"});
  EXPECT_EQ(str(result_of(reviewed), "previousDevice"), old_device);
  const Ran applied = apply(reviewed);
  EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  expect_recovered(id);
}

TEST_F(SyncProgram, SigningOutRetiresTheAccountsGroupPlacementsAndTheirLinks) {
  namespace sync = zevaved_core::sync;
  sign_in("login");
  const sync::wire::Account me{account_id(), str(*rpc("auth.status").find("account"), "deviceId")};
  const fs::path library_home = str(*rpc("status.snapshot").find("host"), "libraryHome");
  stop_host();

  // A collection of the account placed here and linked for both agents, as
  // a sync pass leaves it.
  const sync::groups::CollectionKey key{"55555555-5555-4555-8555-555555555555",
                                        "66666666-6666-4666-8666-666666666666"};
  const fs::path placement = library_home / "team";
  fs::create_directories(placement / "alpha");
  std::ofstream(placement / "alpha/SKILL.md") << "# alpha\n";
  fs::create_directories(library_home / ".agents/skills");
  fs::create_directories(library_home / ".claude/skills");
  {
    auto engine = zevaved_core::Engine::open(state);
    ASSERT_TRUE(engine) << engine.error().text();
    ASSERT_TRUE(engine->db().run("INSERT INTO managed_placements VALUES (?1, ?2, ?3, ?4, ?5, 1, 0)",
                                 placement.string(), me.accountID, me.deviceID, key.groupId, key.collectionId));
    auto linked = engine->connect_group_links(library_home, me, key, placement, {{"alpha", placement / "alpha"}},
                                              true, true);
    ASSERT_TRUE(linked) << linked.error().text();
    auto partition = sync::partition::load(engine->db(), standin->origin(), me);
    ASSERT_TRUE(partition) << partition.error().text();
    sync::groups::LocalCollection placed;
    placed.key = key;
    placed.destination = placement.string();
    placed.approved = true;
    placed.status = "updated";
    placed.connect = zevaved_core::manage::Agents{true, true};
    placed.connection = *linked;
    partition->groups.collections[key.map_key()] = placed;
    ASSERT_TRUE(partition->serialize(engine->db()));
  }
  ASSERT_TRUE(fs::is_symlink(library_home / ".agents/skills/alpha"));

  ok({"auth", "logout"});
  EXPECT_FALSE(rpc("status.snapshot").find("groupDetachRequiresRecovery")->as_bool());
  EXPECT_FALSE(fs::exists(library_home / ".agents/skills/alpha"));
  EXPECT_FALSE(fs::exists(library_home / ".claude/skills/alpha"));
  stop_host();

  auto engine = zevaved_core::Engine::open(state);
  ASSERT_TRUE(engine) << engine.error().text();
  auto row = engine->db().prepare("SELECT active FROM managed_placements WHERE path = ?1");
  ASSERT_TRUE(row && row->bind(1, placement.string()));
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ(row->column_int(0), 0);
  auto partition = sync::partition::load(engine->db(), standin->origin(), me);
  ASSERT_TRUE(partition) << partition.error().text();
  const auto& stopped = partition->groups.collections.at(key.map_key());
  EXPECT_EQ(stopped.status, "stopped");
  EXPECT_TRUE(stopped.connection.links.empty());
}

TEST_F(SyncProgram, CompetingEditsOfTwoDevicesAreKeptResolvedAndConverge) {
  sign_in("login-a");
  account = account_id();
  const std::string id = enroll("notes", "first");
  once();
  b = device("b");
  use(b);
  sign_in("login-b", account);
  once();
  install(id, "notes");

  // Both edit; A syncs first, then B's upload meets A's revision.
  write("notes", "from b");
  use(a);
  write("notes", "from a");
  once();
  use(b);
  once();
  EXPECT_EQ(str(skill(id), "status"), "conflict");
  const json::Value pending = *sync_status().find("pending");
  ASSERT_EQ(pending.as_array().size(), 1u) << json::write(pending);
  EXPECT_EQ(str(pending.as_array()[0], "blocked"), "revision_conflict");
  EXPECT_EQ(on_disk("notes"), files_of("from b")) << "the conflicting folder is left as it is";
  const Ran listed = ok({"sync", "conflicts", id});
  EXPECT_EQ(std::ranges::count(listed.out, '\n'), 1) << listed.out;
  use(a);
  EXPECT_EQ(ok({"sync", "conflicts", id}).out, listed.out);

  // B keeps its version as the new revision and reinstalls it.
  use(b);
  const json::Value conflicts = result_of(ok({"--json", "sync", "conflicts", id}));
  ASSERT_TRUE(conflicts.is_object() && conflicts.find("conflicts"));
  const std::string conflict = str(conflicts.find("conflicts")->as_array().at(0), "conflictId");
  for (const Device* d : {&a, &b}) {
    use(*d);
    const std::string all = ok({"sync", "conflicts"}).out;
    EXPECT_NE(all.find(conflict), std::string::npos) << all;
  }
  EXPECT_EQ(ok({"sync", "resolve", id, conflict}).out, "Queued: keep the conflicting version as the new revision.\n");
  once();
  install(id, "notes");
  const std::string b_revision = str(skill(id), "installedRevisionId");
  const json::Value b_sync = sync_status();

  use(a);
  once();
  EXPECT_EQ(on_disk("notes"), files_of("from b"));
  EXPECT_EQ(str(skill(id), "status"), "installed");
  EXPECT_EQ(str(skill(id), "installedRevisionId"), b_revision);
  use(b);
  EXPECT_EQ(on_disk("notes"), files_of("from b"));
  EXPECT_EQ(str(skill(id), "status"), "installed");
  EXPECT_EQ(b_sync.find("retained")->as_array().size(), 1u) << "B's upload is kept";
  EXPECT_TRUE(b_sync.find("pending")->as_array().empty());
  // The first, A's edit, B's candidate and the resolution's new revision: each once.
  const auto records = standin->revision_records(id);
  EXPECT_EQ(records.size(), 4u);
  std::set<std::string> ids;
  for (const auto& r : records) ids.insert(str(*json::parse(r), "revisionId"));
  EXPECT_EQ(ids.size(), records.size());
}

// --- A host killed in the middle ---------------------------------------------

// What was under way when the host was killed.
enum class Flow {
  Pass,            // a sync cycle reading a cloud revision and pushing an upload
  RecoveryCopy,    // `apply` of a retained upload kept as a new skill
  DeviceRecovery,  // `apply` of a device recovery
  Removal,         // removing this computer's copy of a synced skill
};

struct Kill {
  const char* point;
  Flow flow;
  bool undone = false;  // the next start undoes the step, which the person repeats
};

class KilledHost : public SyncProgram, public ::testing::WithParamInterface<Kill> {
 protected:
  // A revision of the skill made by another device, with `tag`'s files;
  // `announced` adds its event to the change feed.
  void other_device_revision(const std::string& id, const std::string& revision, const std::string& tag,
                             bool announced) {
    const fs::path seed = root / ("seed-" + tag);
    write_files(seed, files_of(tag));
    ASSERT_TRUE(standin->seed_revision(id, revision, account, seed));
    standin->put_cloud_skill(id, CloudStandIn::cloud_skill_json(id, account, revision, 2));
    if (announced) standin->add_event("skill.changed", id, std::nullopt, 2);
  }
  // The one queued operation.
  std::string pending_operation() {
    const json::Value pending = *sync_status().find("pending");
    EXPECT_EQ(pending.as_array().size(), 1u) << json::write(pending);
    return pending.as_array().empty() ? std::string() : str(pending.as_array()[0], "operationId");
  }
  // Nothing but reads and the acknowledgement reach the service.
  void expect_only_reads() {
    standin->clear_log();
    once();
    for (const auto& r : standin->requests())
      EXPECT_TRUE(r.method == "GET" || r.path.ends_with("/sync/ack")) << r.method << " " << r.path;
  }

  static constexpr const char* kRevision2 = "cccccccc-2222-4222-8222-222222222222";
};

TEST_P(KilledHost, TheNextCommandsConvergeWithEachChangeOnce) {
  const Kill& kill = GetParam();
  const std::string id = synced("notes", "first");
  switch (kill.flow) {
    case Flow::Pass: {
      other_device_revision(id, kRevision2, "second", true);
      const std::string fresh = enroll("fresh", "fresh");
      arm(kill.point);
      killed({"sync", "once"});
      once();
      EXPECT_TRUE(sync_status().find("pending")->as_array().empty());
      EXPECT_EQ(standin->revision_records(fresh).size(), 1u) << "the upload landed once";
      EXPECT_EQ(standin->revision_records(id).size(), 2u);
      EXPECT_EQ(on_disk("notes"), files_of("second"));
      EXPECT_EQ(on_disk("fresh"), files_of("fresh"));
      EXPECT_EQ(str(skill(id), "status"), "installed");
      EXPECT_EQ(str(skill(id), "installedRevisionId"), kRevision2);
      EXPECT_EQ(str(skill(fresh), "status"), "installed");
      expect_only_reads();
      EXPECT_EQ(standin->revision_records(fresh).size(), 1u);
      break;
    }
    case Flow::RecoveryCopy: {
      // An edit whose upload lost to another device's revision, kept without
      // retrying, then installed as a new skill.
      other_device_revision(id, kRevision2, "second", false);
      write("notes", "mine");
      once();
      const std::string operation = pending_operation();
      ok({"sync", "retain", operation});
      arm(kill.point);
      const std::vector<std::string> keep = {"--json", "sync", "keep-both", operation, "--into", lib().string(),
                                             "--name", "copy"};
      killed({"apply", token_of(ok(keep))});
      once();
      EXPECT_EQ(skill_in("copy").empty(), kill.undone);
      EXPECT_EQ(fs::exists(lib() / "copy"), !kill.undone);
      if (kill.undone) {
        EXPECT_EQ(apply(ok(keep)).status, 0) << "the kept upload is still there to copy";
      }
      once();
      const std::string copy = skill_in("copy");
      ASSERT_FALSE(copy.empty());
      EXPECT_EQ(on_disk("copy"), files_of("mine"));
      EXPECT_EQ(on_disk("notes"), files_of("mine"));
      EXPECT_EQ(str(skill(copy), "status"), "installed");
      EXPECT_EQ(standin->revision_records(copy).size(), 1u);
      expect_only_reads();
      break;
    }
    case Flow::DeviceRecovery: {
      sign_in_as_new_device();
      arm(kill.point);
      killed({"apply", token_of(ok({"--json", "sync", "recover-device"}))});
      // The old document was archived, not yet replaced: the recovery is
      // asked for again.
      EXPECT_EQ(rpc("status.snapshot").find("deviceRecoveryRequired")->as_bool(), kill.undone);
      if (kill.undone) {
        EXPECT_EQ(apply(ok({"--json", "sync", "recover-device"})).status, 0);
      }
      expect_recovered(id);
      break;
    }
    case Flow::Removal: {
      const std::string params = R"({"skillId":")" + id + R"("})";
      arm(kill.point);
      killed({"rpc", "sync.removeLocal", params});
      EXPECT_EQ(str(skill(id), "status"), "stopped");
      EXPECT_EQ(on_disk("notes"), files_of("first")) << "nothing moved before the skill stopped";
      ok({"rpc", "sync.removeLocal", params});
      once();
      EXPECT_EQ(str(skill(id), "status"), "removedLocally");
      EXPECT_FALSE(fs::exists(lib() / "notes"));
      EXPECT_EQ(standin->revision_records(id).size(), 1u);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sync, KilledHost,
                         ::testing::Values(Kill{"feed-page-stored", Flow::Pass},
                                           Kill{"push-uncertain-stored", Flow::Pass},
                                           Kill{"push-replied", Flow::Pass}, Kill{"push-recorded", Flow::Pass},
                                           Kill{"install-pending-stored", Flow::Pass},
                                           Kill{"install-applied", Flow::Pass},
                                           Kill{"copy-pending-stored", Flow::RecoveryCopy, true},
                                           Kill{"copy-applied", Flow::RecoveryCopy},
                                           Kill{"device-archived", Flow::DeviceRecovery, true},
                                           Kill{"remove-local-stopped", Flow::Removal}),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = info.param.point; *c; ++c)
                             if (*c != '-') name += *c;
                           return name;
                         });

}  // namespace
