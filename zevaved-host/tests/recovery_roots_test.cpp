// Library roots, recovery of interrupted work and the setup repair review
// through the host's router, with the engine's state folder inside the
// library home as a real profile has it: what each method answers, what it
// leaves on disk and which events it publishes.
#include "host_fixture.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/text.h"
#include "zevaved_core/install/review.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/manage/group_links.h"
#include "zevaved_host/recovery.h"
#include "zevaved_host/router.h"
#include "zevaved_platform/folder_lock.h"

namespace zevaved_host::service::recovery_roots_test {
namespace {

using namespace testing_host;
namespace journal = zevaved_core::manage::journal;

const std::string kSkillMd = "---\nname: memo\ndescription: Notes.\n---\nBody\n";
const std::string kRecovered = R"(status.changed {"domains":["sync","library","operations"],"reason":"recovery.run"})";

class RecoveryAndRoots : public HostFixture {
 protected:
  RecoveryAndRoots() { state_folder = "home/.local/state/zevaved/default"; }

  std::expected<json::Value, RpcError> call(std::string_view method, const std::string& params = "{}") {
    auto parsed = json::parse(params);
    EXPECT_TRUE(parsed) << params;
    return route(*shared, method, parsed ? *parsed : json::Value());
  }
  // The compact reply, or the error's code and message.
  std::string outcome(std::string_view method, const std::string& params = "{}") {
    auto r = call(method, params);
    return r ? json::write(*r) : r.error().code + " " + r.error().message;
  }
  static std::string quoted(const fs::path& p) { return json::write(json::Value(p.string())); }
  zevaved_core::Engine& engine() { return sync_->engine(); }
  // A journal left open as an interruption leaves it: one folder made.
  std::string interrupted_journal(const fs::path& made) {
    auto j = journal::begin(engine(), "Test change");
    EXPECT_TRUE(j) << j.error().text();
    EXPECT_TRUE(journal::step_create_dir(engine(), *j, made));
    return j->record.id;
  }
  void record_group_links() {
    ASSERT_TRUE(engine().db().run("INSERT INTO group_agent_connections VALUES ('owner', '{}')"));
  }
};

TEST_F(RecoveryAndRoots, RootsAddMakesFoldersOnlyInsideTheHomeAndTakesThemBackWhenRefused) {
  const fs::path state = root / state_folder;
  const std::string outside = "invalid_input {} is outside this profile's library home " + home.string() +
                              "; change it with `zevaved profile library-home <dir>`";
  auto outside_of = [&](const std::string& path) { return zevaved_contracts::fill(outside, {path}); };
  struct Case {
    std::string params;
    std::string expected;
    std::vector<fs::path> absent;  // folders that must not exist afterwards
  };
  fs::create_directories(root / "outside");
  fs::create_symlink(root / "outside", home / "out");
  const Case cases[] = {
      {R"({"path":"skills","create":true})", "invalid_input path must be an absolute path", {}},
      {R"({"path":)" + quoted(root / "elsewhere") + R"(,"create":true})", outside_of((root / "elsewhere").string()),
       {root / "elsewhere"}},
      {R"({"path":)" + quoted(home / "missing/../../x") + R"(,"create":true})",
       outside_of((home / "missing/../../x").string()), {home / "missing", root / "x"}},
      // A link inside the home that leads out of it.
      {R"({"path":)" + quoted(home / "out/new") + R"(,"create":true})", outside_of((home / "out/new").string()),
       {root / "outside/new"}},
      {R"({"path":)" + quoted(home / "later") + R"(,"create":"yes"})",
       "invalid_input invalid input: " + (home / "later").string() + ": resolve " + (home / "later").string() +
           ": No such file or directory (os error 2)",
       {home / "later"}},
      {R"({"path":)" + quoted(state / "a/b") + R"(,"create":true})",
       "invalid_input invalid input: a library root and the engine state directory must not contain each other",
       {state / "a/b", state / "a"}},
  };
  (void)published();
  for (const auto& c : cases) {
    EXPECT_EQ(outcome("roots.add", c.params), c.expected) << c.params;
    for (const auto& folder : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << folder;
  }
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(outcome("roots.list"), "[]");

  auto added = call("roots.add", R"({"path":)" + quoted(home / "skills/mine") + R"(,"create":true})");
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_TRUE(fs::is_directory(home / "skills/mine"));
  EXPECT_EQ(added->find("path")->as_string(), (home / "skills/mine").string());
  EXPECT_EQ(published(),
            (std::vector<std::string>{R"(status.changed {"domains":["library"],"reason":"roots.add"})"}));
  const std::string root_id = added->find("root")->as_string();
  const std::string listed = R"([{"path":)" + quoted(home / "skills/mine") + R"(,"rootId":")" + root_id + R"(","status":")";
  EXPECT_EQ(outcome("roots.list"), listed + R"(Ok"}])");
  fs::remove(home / "skills/mine");
  EXPECT_EQ(outcome("roots.list"), listed + R"(Missing"}])");
  EXPECT_TRUE(published().empty());
}

TEST_F(RecoveryAndRoots, RecoveryListShowsUnsettledOperationsAndOpenJournals) {
  EXPECT_EQ(outcome("recovery.list"), R"({"libraryJournals":[],"operations":[]})");

  // Operation rows in three phases, one of them inside a group placement.
  const fs::path into = home / "skills";
  fs::create_directories(into);
  auto bundle = zevaved_contracts::Bundle::from_files({{"SKILL.md", kSkillMd, false}});
  ASSERT_TRUE(bundle);
  auto review = engine().review_install(zevaved_core::install::ReviewSource::bundle(*bundle), into,
                                        std::string("memo"), std::nullopt);
  ASSERT_TRUE(review) << review.error().text();
  // The journal first: a pending operation would refuse to let it begin.
  const std::string journal_id = interrupted_journal(home / "made/deeper");
  ASSERT_TRUE(engine().db().run("INSERT INTO managed_placements VALUES (?1, 'a', 'd', 'g1', 'c1', 1, 1)",
                                (into / "placed").string()));
  const char* insert =
      "INSERT INTO operations (op_id, review_id, root_path, root_identity, name, bundle_hash, txn, phase, detail, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, 'x', ?4, ?5, 't', ?6, ?7, ?8, 0)";
  struct Row {
    const char* id;
    const char* name;
    const char* phase;
    std::optional<std::string> detail;
  };
  const Row rows[] = {{"op-1", "placed", "recovery_required", "no proof"},
                      {"op-2", "done", "complete", std::nullopt},
                      {"op-3", "plain", "recovery_required", std::nullopt}};
  std::int64_t at = 1;
  for (const auto& r : rows)
    ASSERT_TRUE(engine().db().run(insert, std::string(r.id), review->review_id, into.string(), std::string(r.name),
                                  review->bundle_hash, std::string(r.phase), r.detail, at++));

  EXPECT_EQ(outcome("recovery.list"),
            R"({"libraryJournals":[{"journalId":")" + journal_id + R"(","paths":[)" + quoted(home / "made") + "," +
                quoted(home / "made/deeper") + R"(],"title":"Test change"}],"operations":[)" +
                R"({"collection":{"collectionId":"c1","groupId":"g1"},"destination":)" + quoted(into / "placed") +
                R"(,"detail":"no proof","operationId":"op-1","phase":"recovery_required"},)" +
                R"({"destination":)" + quoted(into / "plain") +
                R"(,"detail":null,"operationId":"op-3","phase":"recovery_required"}]})");
  EXPECT_TRUE(published().empty());
}

TEST_F(RecoveryAndRoots, RecoveryRunSettlesEverythingAndPublishesWheneverSomethingWasSettled) {
  // Nothing to do: still published, and the group-detach flag is cleared.
  sync_->group_detach = true;
  (void)published();
  EXPECT_EQ(outcome("recovery.run"), R"({"libraryJournals":[],"outcomes":[]})");
  EXPECT_EQ(published(), std::vector<std::string>{kRecovered});
  EXPECT_FALSE(sync_->group_detach);

  // A group-link record that cannot be read: refused; with nothing settled
  // there is nothing to publish.
  record_group_links();
  sync_->group_detach = true;
  const std::string unreadable =
      "incompatible_state incompatible state: " +
      zevaved_core::manage::group_links::OwnedConnection::deserialize("{}").error().text();
  EXPECT_EQ(outcome("recovery.run"), unreadable);
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(sync_->group_detach);

  // The same refusal after a journal was undone: the undo stands, and
  // clients hear of it.
  const std::string id = interrupted_journal(home / "made");
  ASSERT_TRUE(fs::is_directory(home / "made"));
  EXPECT_EQ(outcome("recovery.run"), unreadable);
  EXPECT_FALSE(fs::exists(home / "made"));
  EXPECT_EQ(published(), std::vector<std::string>{kRecovered});
  EXPECT_EQ(outcome("recovery.list"), R"({"libraryJournals":[],"operations":[]})");
  EXPECT_TRUE(sync_->group_detach);

  ASSERT_TRUE(engine().db().run("DELETE FROM group_agent_connections"));
  const std::string next = interrupted_journal(home / "again");
  auto run = call("recovery.run");
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_EQ(run->find("libraryJournals")->as_array().size(), 1u);
  EXPECT_EQ(run->find("libraryJournals")->as_array()[0].as_string().find("Test change (" + next + ")"), 0u);
  EXPECT_FALSE(fs::exists(home / "again"));
  EXPECT_EQ(published(), std::vector<std::string>{kRecovered});
  EXPECT_NE(id, next);
}

TEST_F(RecoveryAndRoots, KeepCurrentReadsItsParametersAndPublishesOnlyWhatItSettled) {
  // A change that wrote a file, interrupted; someone wrote it again since,
  // so the undo stops there rather than lose their bytes.
  auto j = journal::begin(engine(), "Test change");
  ASSERT_TRUE(j) << j.error().text();
  {
    auto lock = zevaved_platform::FolderLock::take(home, std::chrono::seconds(5));
    ASSERT_TRUE(lock && *lock);
    ASSERT_TRUE(journal::step_write_file(engine(), *j, journal::SkillFolder{(*lock)->fd(), home}, home / "note.txt",
                                         "ours"));
  }
  const std::string id = j->record.id;
  testing::write_file(home / "note.txt", "theirs");
  // However often it runs, recovery stops there and names the stop as data.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto run = call("recovery.run");
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code, "recovery_required");
    ASSERT_TRUE(run.error().data && run.error().data->is_object());
    EXPECT_EQ(json::write(*run.error().data),
              R"({"journalId":")" + id + R"(","path":)" + quoted(home / "note.txt") + "}");
    EXPECT_EQ(testing::read_file(home / "note.txt"), "theirs");
    EXPECT_EQ(published(), std::vector<std::string>{kRecovered});
  }

  struct Case {
    std::string params;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"path":"/x"})", "invalid_input journalId is required"},
      {R"({"journalId":")" + id + R"("})", "invalid_input path is required"},
      {R"({"journalId":")" + id + R"(","path":""})", "invalid_input path is required"},
      {R"({"journalId":"nope","path":"/x"})", "invalid_input invalid input: no interrupted library change nope"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome("recovery.keepCurrent", c.params), c.expected) << c.params;
  EXPECT_TRUE(published().empty());

  auto kept = call("recovery.keepCurrent", R"({"journalId":")" + id + R"(","path":)" + quoted(home / "note.txt") + "}");
  ASSERT_TRUE(kept) << kept.error().message;
  const auto& list = kept->find("kept")->as_array();
  ASSERT_EQ(list.size(), 1u) << json::write(*kept);
  EXPECT_EQ(list[0].find("from")->as_string(), (home / "note.txt").string());
  EXPECT_EQ(testing::read_file(list[0].find("keptAt")->as_string()), "theirs");
  EXPECT_EQ(published(), (std::vector<std::string>{
                             R"(status.changed {"domains":["library","operations"],"reason":"recovery.keepCurrent"})"}));
}

TEST_F(RecoveryAndRoots, SetupRepairReviewsThePlanThatApplyThenCarriesOut) {
  struct Case {
    const char* params;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"findings":"shared-library"})", "invalid_input findings is required (finding ids)"},
      {"{}", "invalid_input findings is required (finding ids)"},
      {R"({"findings":["a",1]})", "invalid_input findings are finding ids (strings)"},
      {R"({"findings":[]})", "invalid_input invalid input: choose at least one finding to repair"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome("review.setupRepair", c.params), c.expected) << c.params;

  // A fresh home: every repairable finding, reviewed and applied.
  auto repair_all = [&] {
    auto health = call("library.setupHealth");
    EXPECT_TRUE(health);
    json::Value ids = json::Value::array();
    for (const auto& f : health->find("findings")->as_array())
      if (*f.find("repairable") == json::Value(true)) ids.push(*f.find("id"));
    EXPECT_FALSE(ids.as_array().empty()) << json::write(*health);
    return call("review.setupRepair", R"({"findings":)" + json::write(ids) + "}");
  };
  auto review = repair_all();
  ASSERT_TRUE(review) << review.error().message;
  EXPECT_EQ(review->find("kind")->as_string(), "setupRepair");
  EXPECT_FALSE(review->find("actions")->as_array().empty());
  // A change since the review: refused, and the token is spent.
  auto stale = repair_all();
  ASSERT_TRUE(stale);
  fs::create_directories(home / ".agents/skills");
  const std::string stale_token = R"({"reviewToken":")" + stale->find("reviewToken")->as_string() + R"("})";
  EXPECT_NE(outcome("operation.apply", stale_token).find("changed"), std::string::npos);
  EXPECT_EQ(outcome("operation.apply", stale_token),
            "review_stale unknown or already used review; review again");

  auto fresh = repair_all();
  ASSERT_TRUE(fresh) << fresh.error().message;
  auto applied = call("operation.apply", R"({"reviewToken":")" + fresh->find("reviewToken")->as_string() + R"("})");
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(*call("library.setupHealth")->find("healthy"), json::Value(true));
}

}  // namespace
}  // namespace zevaved_host::service::recovery_roots_test
