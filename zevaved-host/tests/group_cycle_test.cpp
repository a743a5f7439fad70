// The group part of a sync pass against the cloud stand-in: which requests
// it makes, what each kind of collection gets (a placement step, a rollout
// report, its links retired), how a placement failure lands on its
// collection and is reported while the pass goes on, and that a move of
// the generation during the first send ends the pass before any collection
// is visited. A host's pass refused "forbidden" by the group part succeeds
// and notes the refusal.
#include <gtest/gtest.h>

#include <functional>

#include "group_fixture.h"
#include "zevaved_core/sync/group_writes.h"

namespace zevaved_host::testing::group_cycle_test {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

const std::string kSkill = "5a5a5a5a-0000-4000-8000-000000000001";
const std::string kRevision1 = "7e7e7e7e-0000-4000-8000-000000000001";
const std::string kRevision2 = "7e7e7e7e-0000-4000-8000-000000000002";

class GroupCycle : public GroupSync {
 protected:
  void SetUp() override {
    GroupSync::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(home / ".agents/skills");
    fs::create_directories(home / ".claude/skills");
    auto set = engine().set_library_home(home);
    ASSERT_TRUE(set) << set.error().text();
    ASSERT_TRUE(engine().begin());
  }

 public:
  fs::path folder_of(std::size_t n) const { return home / "team" / ("c" + std::to_string(n)); }

  // Collection n of group A, subscribed at the stand-in and here at version
  // 1 to release 1.
  groups::LocalCollection& subscribed(std::size_t n) {
    standin->put_subscription(me.accountID, kGroupA, collection_id(n), kRelease1, 1);
    return local(kGroupA, collection_id(n));
  }

  // Collection n placed here at release 1 (its row active, each skill's
  // folder as placed, both agents chosen), its links made when `linked`.
  groups::LocalCollection& placed(std::size_t n, std::initializer_list<const char*> names, bool linked) {
    const fs::path folder = folder_of(n);
    groups::LocalCollection& c = subscribed(n);
    c.destination = folder.string();
    c.approved = true;
    c.appliedReleaseId = kRelease1;
    c.status = "updated";
    c.connect = zevaved_core::manage::Agents{true, true};
    for (const char* name : names) {
      fs::create_directories(folder / name);
      write_file(folder / name / "SKILL.md", std::string("---\nname: ") + name + "\ndescription: A skill\n---\nBody\n");
      write_file(folder / name / "notes.txt", "some notes\n");
      groups::OwnedEntry e;
      e.installName = name;
      e.path = (folder / name).string();
      e.bundleHash = engine().current_bundle_hash(folder, name).value().value();
      c.entries.push_back(e);
    }
    EXPECT_TRUE(engine().engine().db().run("INSERT INTO managed_placements VALUES (?1, ?2, ?3, ?4, ?5, 1, 0)",
                                           folder.string(), me.accountID, me.deviceID, kGroupA, collection_id(n)));
    EXPECT_TRUE(engine().persist());
    if (linked) {
      auto made = engine().connect_collection_agents(c.key.map_key());
      EXPECT_TRUE(made) << made.error().text();
      const auto& connection = state().collections.at(c.key.map_key()).connection;
      EXPECT_TRUE(connection.notConnected.empty()) << connection.notConnected.front();
    }
    return state().collections.at(kGroupA + "/" + collection_id(n));
  }

  // Publishes `release` of collection n at the stand-in: the skill "alpha"
  // at `revision`, its notes as given.
  void publish(std::size_t n, const std::string& release, const std::string& revision, const std::string& notes) {
    const fs::path source = root / "source" / release / "alpha";
    fs::create_directories(source);
    write_file(source / "SKILL.md", "---\nname: alpha\ndescription: A skill\n---\nBody\n");
    write_file(source / "notes.txt", notes);
    auto published = standin->publish_folder_release(kGroupA, collection_id(n), release,
                                                     {{kSkill, revision, "alpha", source, {}, {}}});
    ASSERT_TRUE(published) << published.error();
  }
  // Collection n approved for a placement into its folder that is not made
  // yet, for both agents.
  groups::LocalCollection& approved(std::size_t n) {
    fs::create_directories(home / "team");
    groups::LocalCollection& c = subscribed(n);
    c.approved = true;
    c.destination = folder_of(n).string();
    c.connect = zevaved_core::manage::Agents{true, true};
    return c;
  }

  // A request to the group routes as "METHOD path", the group, collection
  // and release ids shortened to "A", "c<n>" and "r<n>"; the manifests and
  // files of a download are left out.
  std::vector<std::string> group_requests() {
    std::vector<std::string> out;
    for (const auto& r : standin->requests()) {
      if (!r.path.starts_with(kGroupApi + "/account/subscriptions") && !r.path.starts_with(kGroupApi + "/groups/") &&
          !r.path.starts_with(kGroupApi + "/account/rollouts"))
        continue;
      if (r.path.find("/skills/") != std::string::npos) continue;
      std::string path = r.path.substr(kGroupApi.size());
      replace(path, kGroupA, "A");
      replace(path, kRelease1, "r1");
      replace(path, kRelease2, "r2");
      for (std::size_t n = 1; n <= 3; ++n) replace(path, collection_id(n), "c" + std::to_string(n));
      out.push_back(r.method + " " + path);
    }
    return out;
  }
  // "c<n> status code" of every local collection, in key order.
  std::vector<std::string> collections() {
    std::vector<std::string> out;
    for (const auto& [text, c] : state().collections)
      out.push_back("c" + c.key.collectionId.substr(c.key.collectionId.size() - 1) + " " + c.status + " " +
                    c.failureCode.value_or("-"));
    return out;
  }
  // "c<n> status code" of the report the stand-in holds for collection n.
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (std::size_t n = 1; n <= 3; ++n) {
      const auto held = standin->rollout(me.deviceID, collection_id(n));
      if (!held) continue;
      const json::Value report = json::parse(*held).value();
      const json::Value* code = report.find("failureCode");
      out.push_back("c" + std::to_string(n) + " " + report.find("status")->as_string() + " " +
                    (code && code->is_string() ? code->as_string() : "-"));
    }
    return out;
  }
  // Links in the agents' folders.
  int links() {
    int n = 0;
    for (const char* agent : {".agents/skills", ".claude/skills"})
      for (const auto& e : fs::directory_iterator(home / agent)) n += e.is_symlink() ? 1 : 0;
    return n;
  }

 private:
  static void replace(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
};

const std::string kSubscriptions = "GET /account/subscriptions";
const std::string kRelease1Record = "GET /groups/A/collections/c1/releases/r1";
std::string rollout_of(std::size_t n) { return "PUT /groups/A/collections/c" + std::to_string(n) + "/rollout"; }

struct Case {
  const char* name;
  std::function<void(GroupCycle&)> arrange;
  std::string outcome;                    // "ok" or the failure's code
  std::vector<std::string> requests;      // to the group routes, in order
  std::vector<std::string> collections;   // afterwards, "c<n> status code"
  std::vector<std::string> reports;       // held at the stand-in afterwards
  int links = 0;                          // in the agents' folders afterwards
  std::vector<std::string> queued = {};   // ids of the writes still queued, by collection
  std::function<void(GroupCycle&)> check = nullptr;  // anything else to look at afterwards
};

const Case kCases[] = {
    {"no collections: two refreshes and nothing else", [](GroupCycle&) {}, "ok",
     {kSubscriptions, kSubscriptions}, {}, {}},
    {"a stopped collection without links is left alone and not reported",
     [](GroupCycle& t) { t.subscribed(1).status = "stopped"; }, "ok",
     {kSubscriptions, kSubscriptions}, {"c1 stopped -"}, {}},
    {"a stopped collection with leftover links only loses its links",
     [](GroupCycle& t) {
       groups::LocalCollection& c = t.placed(1, {"alpha"}, true);
       ASSERT_EQ(c.connection.links.size(), 2u);
       c.status = "stopped";
       c.approved = false;
     },
     "ok", {kSubscriptions, kSubscriptions}, {"c1 stopped -"}, {}, 0},
    {"an approved collection without a destination is only reported",
     [](GroupCycle& t) { t.subscribed(1).approved = true; }, "ok",
     {kSubscriptions, kSubscriptions, rollout_of(1)}, {"c1 pending -"}, {"c1 pending -"}},
    {"a collection not approved is reported pending whatever its status",
     [](GroupCycle& t) {
       groups::LocalCollection& c = t.subscribed(1);
       c.destination = t.folder_of(1).string();
       c.status = "updated";
     },
     "ok", {kSubscriptions, kSubscriptions, rollout_of(1)}, {"c1 updated -"}, {"c1 pending -"}},
    {"an edited placement becomes a reported conflict and the pass goes on",
     [](GroupCycle& t) {
       t.placed(1, {"alpha"}, true);
       write_file(t.folder_of(1) / "alpha" / "notes.txt", "edited here\n");
       t.subscribed(2);
     },
     "ok", {kSubscriptions, kSubscriptions, rollout_of(1), rollout_of(2)},
     {"c1 conflict local_edits", "c2 pending -"}, {"c1 conflict local_edits", "c2 pending -"}, 2},
    {"a conflict whose edits are gone is updated again and its agents connected",
     [](GroupCycle& t) {
       groups::LocalCollection& c = t.placed(1, {"alpha", "beta"}, false);
       c.status = "conflict";
       c.failureCode = "local_edits";
     },
     "ok", {kSubscriptions, kSubscriptions, rollout_of(1)}, {"c1 updated -"}, {"c1 updated -"}, 4},
    {"a generation moved during the first send ends the pass before any collection",
     [](GroupCycle& t) {
       t.placed(1, {"alpha"}, true);
       write_file(t.folder_of(1) / "alpha" / "notes.txt", "edited here\n");
       t.subscribed(2);
       t.queue(kGroupA, collection_id(1), "rollout", GroupSync::rollout_body(0));
       t.queue(kGroupA, collection_id(2), "rollout", GroupSync::rollout_body(0));
       t.standin->during("PUT", GroupSync::path_of(kGroupA, collection_id(2), "rollout"),
                         [&t] { ++*t.generation; });
     },
     "paused", {kSubscriptions, rollout_of(1), rollout_of(2)}, {"c1 updated -", "c2 pending -"},
     {"c1 pending -", "c2 pending -"}, 2, {"c2"}},
    {"a subscription changed while its release downloads places nothing and fails nothing",
     [](GroupCycle& t) {
       t.approved(1);
       t.publish(1, kRelease1, kRevision1, "first\n");
       t.standin->during("GET", kGroupApi + "/groups/" + kGroupA + "/collections/" + collection_id(1) + "/releases/" +
                                    kRelease1,
                         [&t] { t.standin->put_subscription(t.me.accountID, kGroupA, collection_id(1), kRelease2, 1); });
     },
     "ok", {kSubscriptions, kSubscriptions, kRelease1Record, kSubscriptions, rollout_of(1)}, {"c1 pending -"},
     {"c1 pending -"}, 0, {},
     [](GroupCycle& t) {
       EXPECT_FALSE(fs::exists(t.folder_of(1)));
       EXPECT_TRUE(t.state().collections.begin()->second.entries.empty());
     }},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class GroupCycleCases : public GroupCycle, public ::testing::WithParamInterface<Case> {};

TEST_P(GroupCycleCases, OnePass) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.name);
  c.arrange(*this);
  if (HasFatalFailure()) return;
  standin->clear_log();

  auto ran = groups::synchronize_groups(engine());
  EXPECT_EQ(ran ? "ok" : ran.error().code(), c.outcome) << (ran ? "" : ran.error().text());
  EXPECT_EQ(group_requests(), c.requests);
  EXPECT_EQ(collections(), c.collections);
  EXPECT_EQ(reports(), c.reports);
  EXPECT_EQ(links(), c.links);
  std::vector<std::string> queued;
  for (const auto& op : state().queue) queued.push_back("c" + op.key.collectionId.substr(op.key.collectionId.size() - 1));
  EXPECT_EQ(queued, c.queued);
  if (c.check) c.check(*this);
  // Whatever the pass changed was stored as it was made, a stopped pass
  // included.
  const std::vector<std::string> in_memory = collections();
  ASSERT_TRUE(engine().begin());
  EXPECT_EQ(collections(), in_memory);
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupCycleCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST_F(GroupCycle, AnApprovedCollectionFollowsANewReleaseThroughOnePass) {
  // The account's first pass takes the snapshot, which loses continuity
  // for any collection held then; the collection is approved after it.
  auto initial = engine().synchronize(zevaved_core::sync::Trigger::Manual);
  ASSERT_TRUE(initial) << initial.error().text();
  approved(1);
  ASSERT_TRUE(engine().persist());  // a whole pass loads the stored partition
  publish(1, kRelease1, kRevision1, "first\n");
  auto first = engine().synchronize(zevaved_core::sync::Trigger::Manual);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_EQ(collections(), std::vector<std::string>{"c1 updated -"}) << ::testing::PrintToString(group_requests());

  // The next release changes the skill; the service moves the
  // subscription to it with its event.
  publish(1, kRelease2, kRevision2, "second\n");
  auto next = engine().synchronize(zevaved_core::sync::Trigger::Manual);
  ASSERT_TRUE(next) << next.error().text();

  const groups::LocalCollection& c = state().collections.begin()->second;
  EXPECT_EQ(collections(), std::vector<std::string>{"c1 updated -"});
  EXPECT_EQ(c.appliedReleaseId, kRelease2);
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].revisionId, kRevision2);
  EXPECT_EQ(read_file(folder_of(1) / "alpha" / "notes.txt"), "second\n");
  EXPECT_EQ(links(), 2);
  const json::Value report = json::parse(standin->rollout(me.deviceID, collection_id(1)).value()).value();
  EXPECT_EQ(json::write(*report.find("appliedReleaseId")), "\"" + kRelease2 + "\"");
  EXPECT_EQ(report.find("status")->as_string(), "updated");
  EXPECT_TRUE(state().queue.empty());
}

// A host offered groups whose account the group routes refuse.
class GroupRefusal : public SignedInHost {
 protected:
  void SetUp() override {
    SignedInHost::SetUp();
    if (HasFatalFailure()) return;
    shared->fetch_configuration = []() -> std::expected<service::ConfigurationAnswer, zevaved_core::sync::SyncError> {
      return service::ConfigurationAnswer{200, R"({"apiVersion":1,"minimumClientProtocol":1,"features":["groups"]})"};
    };
  }
  // The snapshot's engine failure code and the scheduler's last outcome.
  static std::string noted(const json::Value& snapshot) {
    const json::Value* code = snapshot.find("sync")->find("failureCode");
    return (code->is_string() ? code->as_string() : "null") + " " +
           str(*snapshot.find("scheduler"), "lastOutcome");
  }
};

TEST_F(GroupRefusal, AForbiddenGroupPartLeavesThePassSuccessfulAndNotesItUntilAPassWithoutIt) {
  standin->refuse_group_calls(true);
  auto refused = call("sync.once", "{}");
  ASSERT_TRUE(refused) << outcome(refused);
  EXPECT_EQ(noted(*refused), "forbidden ok");
  EXPECT_TRUE(engine().groups_available());

  standin->refuse_group_calls(false);
  auto next = call("sync.once", "{}");
  ASSERT_TRUE(next) << outcome(next);
  EXPECT_EQ(noted(*next), "null ok");
}

}  // namespace
}  // namespace zevaved_host::testing::group_cycle_test
