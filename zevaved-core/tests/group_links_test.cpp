// Links of placed group skills into the agents' folders: which choice links
// where, which links count as the system's own, failures and interruptions
// that must leave the user's folders and Codex configuration exactly as they
// were, retirement of links whose placement is gone, and the collection
// agents of the sync engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "kill_points.h"
#include "library_fixture.h"
#include "sync_accounts.h"
#include "sync_offline.h"
#include "zevaved_contracts/text.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/manage/group_links.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_platform/fault.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/outside_kinds.h"

namespace zevaved_core::testing {
namespace {

namespace gl = manage::group_links;
namespace journal = manage::journal;
namespace fault = zevaved_platform::fault;
using sync::groups::CollectionKey;
using zevaved_contracts::fill;

enum class LinkLayout { Separate, Shared, Absent };

constexpr const char* kCafe = "caf\xC3\xA9";  // é composed; the user's folder below has it decomposed

int g_persisted = 0;
void count_persisted(std::string_view name) {
  if (name == "persisted") ++g_persisted;
}

class GroupLinks : public LibraryTest {
 public:
  void SetUp() override {
    LibraryTest::SetUp();
    base = fs::canonical(dir.path());
    home = base / "home";
    placement = base / "placed";
    for (const char* name : {"alpha", "beta", "gamma", kCafe}) make_skill(placement / name);
    fs::create_directories(home);
    sql("INSERT INTO managed_placements VALUES ('" + placement.string() + "', '" + kOwner.accountID + "', '" +
        kOwner.deviceID + "', '" + kKey.groupId + "', '" + kKey.collectionId + "', 1, 0)");
  }
  void TearDown() override { fault::on_crash_point(nullptr); }

  void lay_out(LinkLayout layout) {
    if (layout == LinkLayout::Absent) return;
    fs::create_directories(home / ".agents/skills");
    if (layout == LinkLayout::Separate) fs::create_directories(home / ".claude/skills");
    if (layout == LinkLayout::Shared) {
      fs::create_directories(home / ".claude");
      fs::create_directory_symlink("../.agents/skills", home / ".claude/skills");
    }
  }

  void sql(const std::string& statement) { ASSERT_TRUE(eng().db().exec(statement.c_str())) << statement; }

  std::vector<gl::GroupSkill> skills(std::vector<std::string> names = {"alpha", "beta", "gamma"}) const {
    std::vector<gl::GroupSkill> out;
    for (auto& n : names) out.push_back({n, placement / n});
    return out;
  }
  std::expected<gl::Connection, Error> connect(std::vector<std::string> names, bool claude, bool codex,
                                               Engine* e = nullptr) {
    return (e ? *e : eng()).connect_group_links(home, kOwner, kKey, placement, skills(std::move(names)), claude,
                                                codex);
  }
  std::expected<gl::Connection, Error> disconnect(Engine* e = nullptr) {
    return (e ? *e : eng()).connect_group_links(home, kOwner, kKey, placement, {}, false, false);
  }

  std::string stored() {
    auto stmt = eng().db().prepare("SELECT document FROM group_agent_connections");
    return stmt && stmt->step().value_or(false) ? stmt->column_text(0) : "";
  }
  fs::path config() const { return manage::ops::codex_config_path(home); }

  // The agents' folders as the user sees them, Codex's file and the record.
  std::string picture() {
    std::string out;
    for (const char* folder : {".agents/skills", ".claude/skills"}) {
      std::error_code ec;
      std::set<std::string> lines;
      for (const auto& e : fs::directory_iterator(home / folder, ec)) {
        std::string line = e.path().filename().string();
        if (e.is_symlink()) line += " -> " + fs::read_symlink(e.path()).string();
        lines.insert(line);
      }
      out += std::string(folder) + ":";
      for (const auto& l : lines) out += " " + l;
      out += "\n";
    }
    std::error_code ec;
    if (fs::exists(config(), ec)) out += read_bytes(config());
    return out + "\nrecord: " + stored();
  }

  // The links the record lists, relative to the home.
  static std::vector<std::string> relative(const gl::Connection& c, const fs::path& home) {
    std::vector<std::string> out;
    for (const auto& l : c.links) out.push_back(l.link.lexically_relative(fs::canonical(home)).string());
    return out;
  }

  fs::path base, home, placement;
};

std::string entry_for(const fs::path& skill_md, const char* enabled) {
  return "[[skills.config]]\npath = \"" + skill_md.string() + "\"\nenabled = " + enabled + "\n";
}

TEST_F(GroupLinks, EachChoiceLinksWhereItsAgentsLook) {
  struct Case {
    LinkLayout layout;
    bool claude, codex;
    std::vector<std::string> links;  // of "alpha", relative to the home
    bool codex_off;
    bool refused;
  };
  const std::string shared = ".agents/skills/alpha", claude = ".claude/skills/alpha";
  const Case cases[] = {
      {LinkLayout::Separate, true, true, {shared, claude}, false, false},
      {LinkLayout::Separate, true, false, {claude}, false, false},
      {LinkLayout::Separate, false, true, {shared}, false, false},
      {LinkLayout::Separate, false, false, {}, false, false},
      {LinkLayout::Shared, true, true, {shared}, false, false},
      {LinkLayout::Shared, true, false, {shared}, true, false},
      {LinkLayout::Shared, false, true, {}, false, true},
      {LinkLayout::Absent, true, true, {shared, claude}, false, false},
      {LinkLayout::Absent, true, false, {claude}, false, false},
      {LinkLayout::Absent, false, true, {shared}, false, false},
  };
  const std::string original = "# mine\n" + entry_for(placement / "alpha/SKILL.md", "true  # on");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "layout " << int(c.layout) << " claude " << c.claude << " codex " << c.codex);
    fs::remove_all(home);
    fs::create_directories(home);
    sql("DELETE FROM group_agent_connections");
    lay_out(c.layout);
    write_file(config(), original);

    auto made = connect({"alpha"}, c.claude, c.codex);
    if (c.refused) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), Error::unsupported(std::string(gl::kCodexOnlyRefused)));
      EXPECT_EQ(stored(), "");
      continue;
    }
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(relative(*made, home), c.links);
    for (const auto& l : made->links) {
      EXPECT_EQ(fs::read_symlink(l.link), placement / "alpha");
      EXPECT_TRUE(gl::same_node(l));
    }
    if (!c.codex_off) {
      EXPECT_TRUE(made->codexOff.empty());
      EXPECT_EQ(read_bytes(config()), original);
      continue;
    }
    ASSERT_EQ(made->codexOff.size(), 1u);
    EXPECT_EQ(made->codexOff[0].before, std::optional<bool>(true));
    EXPECT_EQ(manage::ops::parse_codex_config(read_bytes(config()), home, placement / "alpha/SKILL.md").value(),
              std::optional<bool>(false));
    // Both agents again: the entry is put back, every byte as it was.
    auto back = connect({"alpha"}, true, true);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(back->codexOff.empty());
    EXPECT_EQ(read_bytes(config()), original);
  }
}

TEST_F(GroupLinks, SwitchingBackLeavesWhatTheUserTurnedOnAndRemovesEntriesItAdded) {
  lay_out(LinkLayout::Shared);
  const std::string original = "# keep this comment\n[other]\nx = 1\n";
  write_file(config(), original);
  auto off = connect({"alpha", "beta"}, true, false);
  ASSERT_TRUE(off) << off.error().text();
  ASSERT_EQ(off->codexOff.size(), 2u);
  EXPECT_EQ(off->codexOff[0].before, std::nullopt);

  // The user turns alpha on again in Codex's own file.
  std::string text = read_bytes(config());
  const std::string alpha_off = "path = \"" + (placement / "alpha/SKILL.md").string() + "\"\nenabled = false";
  ASSERT_NE(text.find(alpha_off), std::string::npos) << text;
  text.replace(text.find(alpha_off), alpha_off.size(),
               "path = \"" + (placement / "alpha/SKILL.md").string() + "\"\nenabled = true");
  write_file(config(), text);

  auto back = connect({"alpha", "beta"}, true, true);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(back->codexOff.empty());
  const std::string now = read_bytes(config());
  EXPECT_EQ(manage::ops::parse_codex_config(now, home, placement / "alpha/SKILL.md").value(), std::optional<bool>(true));
  EXPECT_EQ(manage::ops::parse_codex_config(now, home, placement / "beta/SKILL.md").value(), std::nullopt);
  EXPECT_TRUE(now.starts_with(original)) << now;
}

TEST_F(GroupLinks, OnlyLinksProvablyMadeHereAreTouched) {
  struct Case {
    const char* what;
    std::string skill;
    std::function<void(GroupLinks&)> before;  // the user's doing
    std::string reason;                        // in notConnected
  };
  const fs::path folder = base / "home/.agents/skills";
  const std::string unowned = fill(gl::kUnownedName, {"alpha", folder.string()});
  const Case cases[] = {
      {"a user folder of the skill's name", "alpha",
       [](GroupLinks& t) { fs::create_directories(t.home / ".agents/skills/alpha"); }, unowned},
      {"a name differing by case", "alpha",
       [](GroupLinks& t) { fs::create_directories(t.home / ".agents/skills/ALPHA"); },
       fill(gl::kFoldedName, {"alpha", folder.string()})},
      {"a name differing by accents", kCafe,
       [](GroupLinks& t) { fs::create_directories(t.home / ".agents/skills/cafe\xCC\x81"); },
       fill(gl::kFoldedName, {kCafe, folder.string()})},
      {"a link the user re-created to the same target", "alpha",
       [](GroupLinks& t) {
         ASSERT_TRUE(t.connect({"alpha"}, false, true));
         const fs::path link = t.home / ".agents/skills/alpha";
         fs::remove(link);
         write_file(t.base / "spacer", "x");  // keeps the old inode number from coming straight back
         fs::create_directory_symlink(t.placement / "alpha", link);
       },
       unowned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home);
    sql("DELETE FROM group_agent_connections");
    lay_out(LinkLayout::Separate);
    c.before(*this);
    const std::string user_view = picture();
    auto made = connect({c.skill}, false, true);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_TRUE(made->links.empty());
    EXPECT_EQ(made->notConnected, std::vector<std::string>{c.reason});
    // Whatever the user has there stays exactly as it was.
    const std::string after = picture();
    EXPECT_EQ(after.substr(0, after.find("record:")), user_view.substr(0, user_view.find("record:")));
  }

  // No recorded identity: never the system's own link.
  EXPECT_FALSE(gl::same_node({home / ".agents/skills/alpha", placement / "alpha", std::nullopt}));
}

// Codex's configuration, planted as each kind of the shared table, is read
// for a connection only as a regular file within its limit, each read
// bounded; a link to nothing is no configuration.
TEST_F(GroupLinks, CodexsConfigurationIsReadOnlyAsARegularFileWithinItsLimit) {
  const fs::path config = home / ".codex/config.toml";
  fs::create_directories(config.parent_path());
  for (const auto& kind : zevaved_testsupport::outside_kinds(manage::ops::kCodexConfigLimit)) {
    SCOPED_TRACE(kind.name);
    kind.plant(config);
    auto text = zevaved_testsupport::unless_held_by(config, [&] { return gl::codex_config_text(home); });
    ASSERT_TRUE(text) << "the read waited on the pipe";
    if (kind.name == "a link to nothing") {
      EXPECT_EQ(text->value_or("?"), "");
    } else {
      ASSERT_FALSE(*text) << text->value().size() << " bytes read";
      EXPECT_TRUE(text->error().message().starts_with("Codex configuration: ")) << text->error().text();
    }
    zevaved_testsupport::unplant(config);
  }
}

TEST_F(GroupLinks, ASecondIdenticalConnectRunsNoJournal) {
  lay_out(LinkLayout::Separate);
  auto first = connect({"alpha", "beta"}, true, true);
  ASSERT_TRUE(first) << first.error().text();
  const std::string record = stored();
  g_persisted = 0;
  fault::on_crash_point(&count_persisted);
  auto second = connect({"alpha", "beta"}, true, true);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(g_persisted, 0);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(stored(), record);
}

TEST_F(GroupLinks, AFailedChangeLeavesFoldersCodexAndRecordAsTheyWere) {
  struct Case {
    const char* what;
    LinkLayout layout;
    bool connected_first;  // all three linked for both agents, then disconnected
    bool claude, codex;
    fault::Point point;
    unsigned skip;
    bool db_refuses = false;
  };
  const Case cases[] = {
      {"a link cannot be made", LinkLayout::Separate, false, true, true, fault::Point::Symlink, 3},
      {"a folder cannot be made", LinkLayout::Absent, false, true, true, fault::Point::Mkdir, 1},
      {"Codex's file cannot be flushed", LinkLayout::Shared, false, true, false, fault::Point::Fsync, 0},
      {"a link cannot be parked", LinkLayout::Separate, true, false, false, fault::Point::RenameNoReplace, 2},
      {"the record cannot be stored", LinkLayout::Shared, true, false, false, fault::Point::Open, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fault::Scope faults;
    fs::remove_all(home);
    fs::create_directories(home);
    sql("DROP TRIGGER IF EXISTS refuse");
    sql("DELETE FROM group_agent_connections");
    lay_out(c.layout);
    // Entries that are switched, never added or removed: undoing a switch
    // puts back every byte.
    write_file(config(), "# mine\n" + entry_for(placement / "alpha/SKILL.md", "true") +
                             entry_for(placement / "beta/SKILL.md", "true  # on") +
                             entry_for(placement / "gamma/SKILL.md", "true"));
    if (c.connected_first) {
      ASSERT_TRUE(connect({"alpha", "beta", "gamma"}, true, c.layout != LinkLayout::Shared));
    }
    const std::string before = picture();
    if (c.db_refuses)
      sql("CREATE TRIGGER refuse BEFORE INSERT ON group_agent_connections BEGIN SELECT RAISE(ABORT, 'no'); END");
    else
      fault::inject(c.point, EIO, c.skip);
    auto made = c.connected_first ? disconnect() : connect({"alpha", "beta", "gamma"}, c.claude, c.codex);
    ASSERT_FALSE(made);
    EXPECT_EQ(picture(), before);
    EXPECT_TRUE(journal::open_journals(eng()).value().empty());
  }
}

// --- Interruptions ------------------------------------------------------

class GroupLinksCrash : public GroupLinks {
 protected:
  void reopen() {
    auto opened = Engine::open(dir / "state");
    ASSERT_TRUE(opened) << opened.error().text();
    engine.emplace(std::move(*opened));
  }
  // Runs `change` in a child killed at its `at`-th moment (0: never).
  bool run_killed(const std::function<bool(Engine&)>& change, int at) {
    engine.reset();
    auto body = [&] {
      auto e = Engine::open(dir / "state");
      return e && change(*e);
    };
    const bool killed = at == 0 ? (moments = moments_of(body), false) : interrupted(body, at);
    reopen();
    return killed;
  }
  int moments = 0;
};

TEST_F(GroupLinksCrash, AnInterruptedConnectOrDisconnectIsUndoneByRecovery) {
  // Claude only, in its own folder: three links, each a step of its own.
  auto connect_all = [&](Engine& e) { return connect({"alpha", "beta", "gamma"}, true, false, &e).has_value(); };
  auto disconnect_all = [&](Engine& e) { return disconnect(&e).has_value(); };
  struct Case {
    const char* what;
    bool connected_first;
    std::function<bool(Engine&)> change;
  };
  const Case cases[] = {{"connect", false, connect_all}, {"disconnect", true, disconnect_all}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto prepare = [&] {
      fs::remove_all(home);
      fs::create_directories(home);
      sql("DELETE FROM group_agent_connections");
      lay_out(LinkLayout::Separate);
      write_file(config(), "# mine\n");
      if (c.connected_first) {
        ASSERT_TRUE(connect({"alpha", "beta", "gamma"}, true, false));
      }
    };
    prepare();
    run_killed(c.change, 0);
    ASSERT_GT(moments, 3);
    int recovered = 0;
    for (int at = 1; at <= moments; ++at) {
      SCOPED_TRACE(at);
      prepare();
      const std::string before = picture();
      ASSERT_TRUE(run_killed(c.change, at));
      auto open = journal::open_journals(eng()).value();
      if (open.empty()) continue;  // killed once the journal had finished
      ASSERT_EQ(open[0].title, gl::kJournalTitle);
      // Nothing else changes the library until recovery has run.
      auto refused = connect({"alpha"}, true, true);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind(), ErrorKind::RecoveryRequired);
      ASSERT_TRUE(journal::recover_journals(eng()));
      EXPECT_EQ(picture(), before);
      ++recovered;
    }
    EXPECT_EQ(recovered, moments - 1);  // all but the kill after the journal finished
  }
}

TEST_F(GroupLinksCrash, ParkedLinksLeftByAFinishedDisconnectAreSweptByTheNextConnect) {
  lay_out(LinkLayout::Separate);
  ASSERT_TRUE(connect({"alpha", "beta", "gamma"}, true, true));
  // A parked-looking link the system did not make: it leads elsewhere.
  fs::create_directories(base / "elsewhere/x");
  fs::create_directory_symlink(base / "elsewhere/x", home / ".agents/skills/.zevaved-removed-not-ours-at-all");

  engine.reset();
  setenv("ZEVAVED_TEST_CRASH_AT", std::string(gl::kFinishedPoint).c_str(), 1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto e = Engine::open(dir / "state");
    ::_exit(e && disconnect(&*e) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  unsetenv("ZEVAVED_TEST_CRASH_AT");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  reopen();

  auto parked = [&] {
    int n = 0;
    for (const char* folder : {".agents/skills", ".claude/skills"})
      for (const auto& e : fs::directory_iterator(home / folder))
        if (e.path().filename().string().starts_with(gl::kParkedPrefix)) ++n;
    return n;
  };
  EXPECT_EQ(parked(), 7);  // six links of the system, one of the user
  ASSERT_TRUE(connect({"alpha"}, false, true));
  EXPECT_EQ(parked(), 1);
  EXPECT_TRUE(fs::is_symlink(home / ".agents/skills/.zevaved-removed-not-ours-at-all"));
}

// --- Retirement ---------------------------------------------------------

class GroupLinksSync : public GroupLinks {
 protected:
  void SetUp() override {
    GroupLinks::SetUp();
    sync.emplace(std::move(*engine), "https://zevaved.example", std::make_unique<NoTransport>(),
                 std::make_unique<NoCredentials>(), std::make_unique<FixedClock>(), generation);
    engine.reset();
    ASSERT_TRUE(sync->attach(kOwner));
  }
  Engine& eng2() { return sync->engine(); }
  std::string record_of(const std::string& owner) {
    auto stmt = eng2().db().prepare("SELECT document FROM group_agent_connections WHERE owner = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, owner));
    return stmt->step().value_or(false) ? stmt->column_text(0) : "";
  }
  void run(const std::string& statement) { ASSERT_TRUE(eng2().db().exec(statement.c_str())) << statement; }

  // Subscribed, approved and placed: alpha and beta as placed now.
  void subscribe(bool approved = true, std::string status = "updated") {
    sync::groups::LocalCollection c;
    c.key = kKey;
    c.destination = placement.string();
    c.approved = approved;
    c.status = std::move(status);
    for (const char* name : {"alpha", "beta"}) {
      sync::groups::OwnedEntry e;
      e.installName = name;
      e.path = (placement / name).string();
      e.bundleHash = sync->current_bundle_hash(placement, name).value().value();
      c.entries.push_back(e);
    }
    sync->partition()->groups.collections[kKey.map_key()] = c;
    ASSERT_TRUE(sync->persist());
  }
  sync::groups::LocalCollection collection() { return sync->partition()->groups.collections.at(kKey.map_key()); }

  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<sync::SyncEngine> sync;
};

TEST_F(GroupLinksSync, RetirementDisconnectsInactivePlacementsUnderTheirOwnHome) {
  lay_out(LinkLayout::Separate);
  ASSERT_TRUE(sync->set_library_home(home));
  ASSERT_TRUE(eng2().connect_group_links(home, kOwner, kKey, placement, skills({"alpha"}), true, true));
  const std::string active = record_of(gl::owner_key(kOwner, kKey));

  // A database that cannot answer is no proof the placement is gone.
  run("ALTER TABLE managed_placements RENAME TO placements_aside");
  auto failed = eng2().retire_group_links();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Internal);
  EXPECT_TRUE(failed.error().message().starts_with("state database: ")) << failed.error().message();
  EXPECT_TRUE(fs::is_symlink(home / ".agents/skills/alpha"));
  EXPECT_EQ(record_of(gl::owner_key(kOwner, kKey)), active);
  run("ALTER TABLE placements_aside RENAME TO managed_placements");

  // An unreadable row beside a deactivated placement's row; meanwhile the
  // library home moved on.
  run("INSERT INTO group_agent_connections VALUES ('[\"unreadable\"]', '{}')");
  run("UPDATE managed_placements SET active = 0");
  fs::create_directories(base / "other-home");
  ASSERT_TRUE(sync->set_library_home(base / "other-home"));
  EXPECT_TRUE(sync->group_detach_requires_recovery());
  EXPECT_FALSE(fs::exists(home / ".agents/skills/alpha"));
  EXPECT_FALSE(fs::exists(home / ".claude/skills/alpha"));
  auto doc = gl::OwnedConnection::deserialize(record_of(gl::owner_key(kOwner, kKey)));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->home, home);
  EXPECT_TRUE(doc->connection.links.empty());

  auto again = eng2().retire_group_links();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::IncompatibleState);
  run("DELETE FROM group_agent_connections WHERE owner = '[\"unreadable\"]'");
  (void)sync->synchronize(sync::Trigger::Manual);  // offline: only its first step matters here
  EXPECT_FALSE(sync->group_detach_requires_recovery());
}

TEST_F(GroupLinksSync, CollectionAgentsFollowThePlacementAndItsEntries) {
  lay_out(LinkLayout::Shared);
  ASSERT_TRUE(sync->set_library_home(home));
  sync->set_groups_available(true);
  sync->set_sync_stopped(false);
  subscribe();

  ASSERT_TRUE(sync->set_collection_agents(kKey, true, true));
  const auto first = collection();
  ASSERT_EQ(first.connection.links.size(), 2u);
  EXPECT_EQ(first.connect, (manage::Agents{true, true}));
  ASSERT_TRUE(sync->set_collection_agents(kKey, true, true));
  EXPECT_EQ(collection().connection, first.connection);

  auto codex_only = sync->set_collection_agents(kKey, false, true);
  ASSERT_FALSE(codex_only);
  EXPECT_EQ(codex_only.error().code(), "local_failure");
  EXPECT_EQ(codex_only.error().text(), "unsupported: " + std::string(gl::kCodexOnlyRefused));

  // What the placement check makes of the entries.
  const std::string edited = "local conflict: alpha was edited or removed locally";
  struct Case {
    const char* what;
    std::function<void(sync::groups::LocalCollection&)> change;
    std::string outcome;
  };
  const Case cases[] = {
      {"unchanged", [](auto&) {}, "<ok>"},
      {"an edited entry", [&](auto&) { write_file(placement / "alpha/extra.md", "x"); }, edited},
      {"a missing entry", [&](auto&) { fs::remove_all(placement / "alpha"); }, "<ok>"},
      {"a missing entry being applied",
       [&](auto& c) {
         fs::remove_all(placement / "alpha");
         c.pendingApply = sync::groups::PendingPlacement{"r", {{"alpha", std::string(64, 'a')}}};
       },
       edited},
      {"an entry the release being applied puts there",
       [&](auto& c) {
         write_file(placement / "alpha/extra.md", "x");
         c.pendingApply = sync::groups::PendingPlacement{
             "r", {{"alpha", sync->current_bundle_hash(placement, "alpha").value().value()}}};
       },
       "<ok>"},
      {"a replaced placement folder",
       [&](auto&) {
         run("INSERT INTO roots (root_id, path, identity, bound_at, kind) VALUES ('r1', '" + placement.string() +
             "', '" + witness(placement).text() + "', 0, 'managed')");
         fs::rename(placement, base / "moved");
         fs::create_directories(placement);
       },
       "local conflict: " + placement.string() + " was replaced"},
      {"an inactive placement", [&](auto&) { run("UPDATE managed_placements SET active = 0"); },
       "local conflict: the placement is no longer managed here"},
  };
  const auto placed = collection();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(placement);
    fs::remove_all(base / "moved");
    for (const char* name : {"alpha", "beta", "gamma"}) make_skill(placement / name);
    run("DELETE FROM roots");
    run("UPDATE managed_placements SET active = 1");
    auto col = placed;
    c.change(col);
    auto checked = sync->check_placement_unchanged(col, nullptr);
    EXPECT_EQ(checked ? "<ok>" : checked.error().text(), c.outcome);
    if (c.outcome != "<ok>") {
      auto linked = sync->link_collection_skills(col, std::nullopt);
      ASSERT_FALSE(linked);
      EXPECT_EQ(linked.error(), Error::review_stale(c.outcome));
    }
  }

  // A stopped collection cannot be connected; linking it disconnects.
  auto stopped = collection();
  stopped.status = "stopped";
  sync->partition()->groups.collections[kKey.map_key()] = stopped;
  ASSERT_TRUE(sync->persist());
  auto refused = sync->set_collection_agents(kKey, true, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "local conflict: approve a placement before connecting its skills");
  auto unlinked = sync->link_collection_skills(stopped, std::nullopt);
  ASSERT_TRUE(unlinked) << unlinked.error().text();
  EXPECT_TRUE(unlinked->links.empty());
  EXPECT_FALSE(fs::exists(home / ".agents/skills/alpha"));
}

TEST_F(GroupLinksSync, TheGroupsGateComesFirstThenTheAccountThenThePause) {
  struct Case {
    bool available, attached, paused;
    std::string code;
  };
  const Case cases[] = {
      {false, false, false, "unavailable"},
      {false, true, false, "unavailable"},
      {true, false, false, "account_required"},
      {true, true, true, "paused"},
      {true, true, false, "local_conflict"},  // past the preamble: not subscribed
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sync->attach(c.attached ? std::optional(kOwner) : std::nullopt));
    sync->set_groups_available(c.available);
    sync->set_sync_stopped(c.paused);
    auto r = sync->set_collection_agents(kKey, true, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), c.code);
  }
  const std::uint64_t seen = sync->generation();
  EXPECT_TRUE(sync->check_generation(seen));
  generation->fetch_add(1);
  EXPECT_EQ(sync->check_generation(seen).error().code(), "paused");
}

TEST(CollectionKeys, OnlyCanonicalIdsMakeAKeyAndTheGroupIdIsExaminedFirst) {
  const std::string good = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  const std::vector<std::string> bad = {
      "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "0a1b2c3d-4e5f-0a6b-8c7d-9e0f1a2b3c4d",
      "0a1b2c3d-4e5f-6a6b-8c7d-9e0f1a2b3c4d", "0a1b2c3d-4e5f-4a6b-cc7d-9e0f1a2b3c4d",
      good.substr(1),                         good + "0",
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b);
    for (auto key : {CollectionKey::create(good, b), CollectionKey::create(b, good)}) {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().text(), "the service response could not be verified: invalid group or collection");
    }
  }
  for (char version : {'1', '5'})
    for (char variant : {'8', '9', 'a', 'b'}) {
      std::string id = good;
      id[14] = version;
      id[19] = variant;
      auto key = CollectionKey::create(id, good);
      ASSERT_TRUE(key) << id;
      EXPECT_EQ(key->map_key(), id + "/" + good);
    }
}

}  // namespace
}  // namespace zevaved_core::testing
