// Two devices of one account, each with its own state folder and library,
// syncing one skill through the cloud stand-in: installation on the second
// device, competing edits kept as a conflict candidate, its resolution and
// both devices converging on one revision.
#include <gtest/gtest.h>

#include <map>

#include "sync_fixture.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::sync_devices_test {
namespace {

namespace fs = std::filesystem;
namespace sync = zevaved_core::sync;
using SkillStatus = sync::partition::SkillStatus;
using Files = std::map<std::string, std::string>;

Files files_of(const std::string& tag) {
  return {{"SKILL.md", "---\nname: notes\ndescription: Notes\n---\n# " + tag + "\n"}, {"run.sh", "echo notes\n"}};
}

// One device: its own state folder, library root and signed-in engine.
struct Device {
  fs::path lib;
  std::shared_ptr<credentials::Coordinator> coordinator;
  std::optional<sync::SyncEngine> sync;

  std::string pass() {
    auto r = sync->synchronize(sync::Trigger::Manual);
    return r ? "ok" : r.error().code() + " " + r.error().text();
  }
  sync::partition::Partition stored() {
    EXPECT_TRUE(sync->begin());
    return *sync->partition();
  }
  Files on_disk() {
    Files out;
    for (const auto& e : fs::recursive_directory_iterator(lib / "notes"))
      if (e.is_regular_file()) out[fs::relative(e.path(), lib / "notes").string()] = testing::read_file(e.path());
    return out;
  }
  void write(const std::string& tag) {
    for (const auto& [path, bytes] : files_of(tag)) testing::write_file(lib / "notes" / path, bytes);
  }
  std::string hash() { return sync->bound_bundle(*stored().mappings.begin()->second.local).value().hash(); }
};

class TwoDevices : public testing::SignedInSync {
 protected:
  void SetUp() override {
    SignedInSync::SetUp();
    if (HasFatalFailure()) return;
    a.coordinator = coordinator;
    open(a, "a");
    const std::vector<std::string> scopes{"account:read", "skills:read", "skills:write"};
    auto api = http::ApiClient::create(standin->origin(), true);
    ASSERT_TRUE(api);
    b.coordinator = std::make_shared<credentials::Coordinator>(*api, std::string(credentials::CLIENT_ID),
                                                               std::make_shared<credentials::MemoryVault>(),
                                                               std::nullopt);
    const auto second = standin->mint(scopes, me.accountID);
    auto issued = credentials::Issued::decode(second.reply);
    ASSERT_TRUE(issued);
    ASSERT_TRUE(b.coordinator->complete_sign_in(*issued, scopes));
    b_id = {second.account_id, second.device_id};
    open(b, "b");
  }

  void open(Device& d, const std::string& name) {
    const fs::path base = root / name;
    d.lib = base / "lib";
    fs::create_directories(d.lib);
    auto api = http::ApiClient::create(standin->origin(), true);
    ASSERT_TRUE(api);
    auto engine = zevaved_core::Engine::open(base / "state");
    ASSERT_TRUE(engine) << engine.error().text();
    d.sync.emplace(std::move(*engine), standin->origin(), std::make_unique<http::SyncTransport>(*api),
                   std::make_unique<service::CoordinatorRef>(d.coordinator),
                   std::make_unique<sync::SystemClock>(), std::make_shared<std::atomic<std::uint64_t>>(0));
    ASSERT_TRUE(d.sync->attach(&d == &a ? me : b_id));
    ASSERT_TRUE(d.sync->engine().add_root(d.lib));
  }

  // A enrolls the skill "notes" (its text "first") and syncs it; `skill`
  // is its cloud id.
  void enroll_notes_on_a(std::string& skill) {
    fs::create_directories(a.lib / "notes");
    a.write("first");
    auto adopted = a.sync->engine().adopt(a.lib, "notes");
    ASSERT_TRUE(adopted && adopted->local_id);
    auto review = a.sync->review_enrollment(*adopted->local_id, {"Notes", "Takes notes", {}});
    ASSERT_TRUE(review);
    skill = a.sync->enroll(*review).value();
    ASSERT_EQ(a.pass(), "ok");
  }
  // B syncs and installs the skill A enrolled.
  void install_on_b(const std::string& skill) {
    ASSERT_EQ(b.pass(), "ok");
    auto install = b.sync->review_installation(skill, b.lib, "notes");
    ASSERT_TRUE(install) << install.error().text();
    ASSERT_TRUE(b.sync->approve_installation(*install));
  }

  Device a, b;
  sync::wire::Account b_id;
};

TEST_F(TwoDevices, CompetingEditsAreKeptResolvedAndBothConverge) {
  // A enrolls the skill and syncs it.
  std::string skill;
  ASSERT_NO_FATAL_FAILURE(enroll_notes_on_a(skill));

  // B syncs and installs it.
  ASSERT_NO_FATAL_FAILURE(install_on_b(skill));
  EXPECT_EQ(b.on_disk(), files_of("first"));

  // Both edit; A syncs first, then B's upload meets A's revision.
  a.write("from a");
  b.write("from b");
  ASSERT_EQ(a.pass(), "ok");
  ASSERT_EQ(b.pass(), "ok");
  auto b_state = b.stored();
  EXPECT_EQ(b_state.mappings.at(skill).status, SkillStatus::Conflict);
  ASSERT_EQ(b_state.queue.size(), 1u);
  EXPECT_EQ(b_state.queue[0].blocked, "revision_conflict");
  EXPECT_EQ(b.on_disk(), files_of("from b")) << "the conflicting folder is left as it is";
  auto seen_by_a = a.sync->conflicts(skill, std::nullopt);
  auto seen_by_b = b.sync->conflicts(skill, std::nullopt);
  ASSERT_TRUE(seen_by_a && seen_by_b);
  ASSERT_EQ(seen_by_a->items.size(), 1u);
  EXPECT_EQ(seen_by_a->items, seen_by_b->items);

  // B keeps its version as the new revision and reinstalls it.
  // As the host's sync.resolve does: the cloud record's metadata, unchanged.
  const auto metadata = b.stored().cloud.at(skill).metadata;
  ASSERT_TRUE(b.sync->resolve_conflict(skill, seen_by_b->items[0].conflictId, metadata));
  ASSERT_EQ(b.pass(), "ok");
  // The resolve landed: B's skill is synced to the new revision at once,
  // no longer held in conflict by the upload that met A's revision.
  {
    const auto resolved = b.stored();
    EXPECT_EQ(resolved.mappings.at(skill).status, SkillStatus::Installed);
    EXPECT_EQ(resolved.mappings.at(skill).installedRevisionID, resolved.cloud.at(skill).currentRevisionId);
    EXPECT_TRUE(resolved.queue.empty());
  }
  auto reinstall = b.sync->review_installation(skill, b.lib, "notes");
  ASSERT_TRUE(reinstall) << reinstall.error().text();
  ASSERT_TRUE(b.sync->approve_installation(*reinstall));

  ASSERT_EQ(a.pass(), "ok");
  const auto a_state = a.stored().mappings.at(skill);
  b_state = b.stored();
  const auto& b_skill = b_state.mappings.at(skill);
  EXPECT_EQ(a.on_disk(), files_of("from b"));
  EXPECT_EQ(b.on_disk(), files_of("from b"));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a_state.status, SkillStatus::Installed);
  EXPECT_EQ(b_skill.status, SkillStatus::Installed);
  EXPECT_EQ(a_state.installedRevisionID, b_skill.installedRevisionID);
  EXPECT_EQ(b_state.retained.size(), 1u) << "B's upload is kept";
  EXPECT_TRUE(b_state.queue.empty());
  // The first, A's edit, B's candidate and the resolution's new revision: each once.
  EXPECT_EQ(standin->revision_records(skill).size(), 4u);
}

// A conflict settled on the other computer is settled here too: the upload
// that met it leaves the queue (kept for a personal copy), and the skill
// follows the revision the service now holds, no longer shown in conflict.
struct SettledThere {
  const char* name;
  bool resolve;  // A takes B's candidate; otherwise A keeps its own version
  const char* kept;
};
class ConflictSettledThere : public TwoDevices, public ::testing::WithParamInterface<SettledThere> {};

TEST_P(ConflictSettledThere, IsNoLongerAConflictHere) {
  const SettledThere& c = GetParam();
  std::string skill;
  ASSERT_NO_FATAL_FAILURE(enroll_notes_on_a(skill));
  ASSERT_NO_FATAL_FAILURE(install_on_b(skill));

  a.write("from a");
  b.write("from b");
  ASSERT_EQ(a.pass(), "ok");
  ASSERT_EQ(b.pass(), "ok");
  ASSERT_EQ(b.stored().mappings.at(skill).status, SkillStatus::Conflict);

  ASSERT_EQ(a.pass(), "ok");
  auto open = a.sync->conflicts(skill, std::nullopt);
  ASSERT_TRUE(open && open->items.size() == 1);
  const std::string conflict = open->items[0].conflictId;
  if (c.resolve)
    ASSERT_TRUE(a.sync->resolve_conflict(skill, conflict, a.stored().cloud.at(skill).metadata));
  else
    ASSERT_TRUE(a.sync->discard_cloud_conflict(skill, conflict));
  ASSERT_EQ(a.pass(), "ok");

  ASSERT_EQ(b.pass(), "ok");
  const auto settled = b.stored();
  const auto& state = settled.mappings.at(skill);
  EXPECT_EQ(state.status, SkillStatus::Installed);
  EXPECT_FALSE(state.failureCode.has_value());
  EXPECT_EQ(state.installedRevisionID, settled.cloud.at(skill).currentRevisionId);
  EXPECT_TRUE(settled.queue.empty()) << "no upload is left blocked";
  EXPECT_EQ(settled.retained.size(), 1u) << "B's upload is kept";
  EXPECT_EQ(b.on_disk(), files_of(c.kept));
  // A second pass asks nothing more of the conflict.
  standin->clear_log();
  ASSERT_EQ(b.pass(), "ok");
  for (const auto& r : standin->requests()) EXPECT_EQ(r.path.find("/conflicts"), std::string::npos) << r.path;
}

INSTANTIATE_TEST_SUITE_P(TwoDevices, ConflictSettledThere,
                         ::testing::Values(SettledThere{"resolved", true, "from b"},
                                         SettledThere{"discarded", false, "from a"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another computer's upload, as the stand-in makes it for the window tests:
// an edit here made on the version before meets a conflict, listed for both,
// and settled there, it is settled here.
TEST_F(TwoDevices, AnUploadFromAnotherComputerMeetsAnEditHereAsAConflict) {
  std::string skill;
  ASSERT_NO_FATAL_FAILURE(enroll_notes_on_a(skill));

  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  for (const auto& [path, bytes] : files_of("from there")) testing::write_file(elsewhere / path, bytes);
  a.write("from here");
  // The other computer's upload lands while this one's is on its way.
  std::string made;
  standin->during("POST", "/api/native/v1/uploads", [&] {
    auto record = standin->upload_elsewhere(skill, "d1d1d1d1-0000-4000-8000-000000000001", elsewhere);
    made = record ? "" : record.error();
  });
  ASSERT_EQ(a.pass(), "ok");
  ASSERT_EQ(made, "");
  EXPECT_EQ(a.stored().mappings.at(skill).status, SkillStatus::Conflict);
  const auto open = standin->open_conflicts(skill);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(a.on_disk(), files_of("from here"));

  ASSERT_TRUE(standin->discard_conflict_elsewhere(open[0]));
  EXPECT_TRUE(standin->open_conflicts(skill).empty());
  ASSERT_EQ(a.pass(), "ok");
  const auto settled = a.stored();
  EXPECT_EQ(settled.mappings.at(skill).status, SkillStatus::Installed);
  EXPECT_TRUE(settled.queue.empty());
  EXPECT_EQ(a.on_disk(), files_of("from there"));
}

}  // namespace
}  // namespace zevaved_host::service::sync_devices_test
