// A synced skill's local side on a real engine folder: resolving, checking
// and reading its binding, approving the place the engine moved it to, and
// stopping its sync here.
#include "local_sync_fixture.h"

namespace zevaved_core::testing {
namespace {

using Bindings = LocalSync;

TEST_F(Bindings, AnUnchangedBindingReadsItsFolder) {
  EXPECT_EQ(sync->local_skill_binding(home.id).value(), home.binding());
  EXPECT_EQ(sync->local_id_at(lib, "notes").value(), home.id);
  // The database compares names exactly.
  EXPECT_EQ(sync->local_id_at(lib, "NOTES").value(), std::nullopt);
  testing::write_file(lib / "notes" / ".git" / "HEAD", "ref");
  auto read = sync->bound_bundle_reporting(home.binding());
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->bundle.manifest().entries().size(), 2u);
  EXPECT_EQ(read->ignored, std::vector<std::string>{".git"});
  EXPECT_EQ(sync->bound_bundle(home.binding()).value().hash(), read->bundle.hash());
}

TEST_F(Bindings, RefusalsOfEachCheck) {
  using Call = std::function<std::string(Bindings&, const Place&)>;
  struct Case {
    const char* what;
    std::function<void(Bindings&, const Place&)> change;
    Call call;
    std::string expected;  // "{root}" stands for the place's canonical root path
  };
  const Call check = [](Bindings& t, const Place& p) { return outcome(t.sync->check_binding(p.binding())); };
  const Call read = [](Bindings& t, const Place& p) { return outcome(t.sync->bound_bundle(p.binding())); };
  const auto for_skill = [](const Place& p, const std::string& set) {
    return "UPDATE skills SET " + set + " WHERE local_id = '" + p.id + "'";
  };
  const Case cases[] = {
      {"an unknown local id", nullptr,
       [](Bindings& t, const Place&) { return outcome(t.sync->local_skill_binding("nope")); },
       "local_conflict | local conflict: unknown local skill nope"},
      {"an unknown local id, checked", nullptr,
       [](Bindings& t, const Place& p) { return outcome(t.sync->check_binding({"nope", p.canonical, "notes"})); },
       "recovery_required | recovery required: the mapped skill has no local identity"},
      {"a skill the engine renamed", [&](Bindings& t, const Place& p) { t.sql(for_skill(p, "name = 'renamed'")); },
       check, "recovery_required | recovery required: the mapped skill moved; approve its new location"},
      {"the state folder as a root", nullptr,
       [](Bindings& t, const Place&) { return outcome(t.sync->open_library_root(t.dir / "state")); },
       "unsafe_filesystem | unsafe filesystem: library roots and engine state must not overlap"},
      {"a root inside the state folder", nullptr,
       [](Bindings& t, const Place&) { return outcome(t.sync->open_library_root(t.dir / "state" / "snapshots")); },
       "unsafe_filesystem | unsafe filesystem: library roots and engine state must not overlap"},
      {"a root holding the state folder", nullptr,
       [](Bindings& t, const Place&) { return outcome(t.sync->open_library_root(t.dir.path())); },
       "unsafe_filesystem | unsafe filesystem: library roots and engine state must not overlap"},
      {"a folder that is no root", nullptr,
       [](Bindings& t, const Place& p) { return outcome(t.sync->open_library_root(p.root / "notes")); },
       "unsafe_filesystem | unsafe filesystem: {root}/notes is not an approved library root"},
      {"a managed root",
       [](Bindings& t, const Place& p) {
         t.sql("UPDATE roots SET kind = 'managed' WHERE path = '" + p.canonical + "'");
       },
       check, "unsafe_filesystem | unsafe filesystem: {root} is not an approved library root"},
      {"a re-created root",
       [](Bindings&, const Place& p) {
         recreate(p.root);
         make_skill(p.root / "notes");
       },
       check, "unsafe_filesystem | unsafe filesystem: {root} was replaced; rebind the root first"},
      {"a skill identity of -", [&](Bindings& t, const Place& p) { t.sql(for_skill(p, "identity = '-'")); }, check,
       "recovery_required | recovery required: the mapped folder was replaced or removed"},
      {"a re-created skill folder",
       [](Bindings&, const Place& p) {
         recreate(p.root / "notes");
         make_skill(p.root / "notes");
       },
       check, "recovery_required | recovery required: the mapped folder was replaced or removed"},
      {"a removed folder", [](Bindings&, const Place& p) { fs::remove_all(p.root / "notes"); }, read,
       "recovery_required | recovery required: the mapped folder was replaced or removed"},
      {"an entry that cannot sync",
       [](Bindings&, const Place& p) { testing::write_file(p.root / "notes" / "scripts" / ".env", "SECRET=1"); },
       read, "unsupported_entry | Can't sync: scripts/.env isn't supported. Remove it or move the skill."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Place place = record(dir / ("case" + std::to_string(++n)));
    if (c.change) c.change(*this, place);
    std::string expected = c.expected;
    if (auto at = expected.find("{root}"); at != std::string::npos) expected.replace(at, 6, place.canonical);
    EXPECT_EQ(c.call(*this, place), expected);
  }
}

TEST_F(Bindings, ApprovingTakesOnlyThePlaceTheEngineRecords) {
  map_skill();
  // Not moved: the same binding is written again.
  ASSERT_TRUE(sync->approve_local_binding(kSkill)) << outcome(sync->approve_local_binding(kSkill));
  EXPECT_EQ(sync->partition()->mappings.at(kSkill).local, home.binding());

  // The engine notices a rename; every check refuses until it is approved.
  fs::rename(lib / "notes", lib / "notes2");
  ASSERT_TRUE(sync->engine().scan_library(lib));
  EXPECT_EQ(outcome(sync->check_binding(home.binding())),
            "recovery_required | recovery required: the mapped skill moved; approve its new location");
  ASSERT_TRUE(sync->approve_local_binding(kSkill));
  auto state = sync->partition()->mappings.at(kSkill);
  EXPECT_EQ(state.local, (LocalBinding{home.id, home.canonical, "notes2"}));
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(state.status, SkillStatus::Installed);
  EXPECT_EQ(state.localHash, std::string(64, 'a'));
  ASSERT_TRUE(sync->begin());
  EXPECT_EQ(sync->partition()->mappings.at(kSkill).local->name, "notes2");

  // A new place that cannot sync refuses and changes nothing.
  testing::write_file(lib / "notes2" / ".env", "x");
  const std::string before = stored();
  EXPECT_EQ(outcome(sync->approve_local_binding(kSkill)),
            "unsupported_entry | Can't sync: .env isn't supported. Remove it or move the skill.");
  EXPECT_EQ(stored(), before);
}

TEST_F(Bindings, ApprovingAndStoppingNeedAMapping) {
  map_skill();
  sync->partition()->mappings[kOther] = SkillState{.cloudID = kOther};  // no local binding
  ASSERT_TRUE(sync->persist());
  const std::string refused = "local_conflict | local conflict: not synced here";
  EXPECT_EQ(outcome(sync->approve_local_binding(kOther)), refused);
  const char* unknown = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  EXPECT_EQ(outcome(sync->approve_local_binding(unknown)), refused);
  EXPECT_EQ(outcome(sync->stop_sync(unknown)), refused);
  // A mapping without a local side can still be stopped.
  EXPECT_EQ(outcome(sync->stop_sync(kOther)), "<ok>");
}

TEST_F(Bindings, StoppingHoldsBackTheSkillsOperations) {
  map_skill("cloud_deleted");
  ASSERT_TRUE(sync->stop_sync(kSkill));
  const std::string first = stored();
  ASSERT_TRUE(sync->stop_sync(kSkill));
  EXPECT_EQ(stored(), first);
  ASSERT_TRUE(sync->begin());
  const auto& p = *sync->partition();
  const auto& state = p.mappings.at(kSkill);
  EXPECT_FALSE(state.enabled);
  EXPECT_EQ(state.status, SkillStatus::Stopped);
  EXPECT_EQ(state.local, home.binding());
  EXPECT_EQ(p.queue.at(0).blocked, "stopped_by_user");
  EXPECT_EQ(p.queue.at(1).blocked, std::nullopt);
  EXPECT_TRUE(fs::exists(lib / "notes" / "SKILL.md"));
}

}  // namespace
}  // namespace zevaved_core::testing
