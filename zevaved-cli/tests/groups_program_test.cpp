// The `groups` commands through the real program against the cloud
// stand-in: the texts and exit statuses a user sees, and what the host
// refuses.
#include <map>
#include <set>

#include "cloud_harness.h"

namespace {

using namespace host_harness;

constexpr const char* kGroup = "5a5a5a5a-0000-4000-8000-000000000001";
constexpr const char* kCollection = "6b6b6b6b-0000-4000-8000-000000000002";

constexpr const char* kTone = "7c7c7c7c-0000-4000-8000-000000000003";
constexpr const char* kPlain = "8d8d8d8d-0000-4000-8000-000000000004";
constexpr const char* kRelease1 = "9e9e9e9e-0000-4000-8000-000000000011";
constexpr const char* kRelease2 = "9e9e9e9e-0000-4000-8000-000000000012";

// The files of a skill at one release.
Files skill_files(const std::string& name, int release) {
  Files files{{"SKILL.md", "---\nname: " + name + "\ndescription: " + name + " guide\n---\n# " + name + " " +
                               std::to_string(release) + "\n"}};
  if (name == "tone") files["notes/style.md"] = "release " + std::to_string(release) + "\n";
  return files;
}

constexpr const char* kNeedAccount = "zevaved: sign-in required: groups need your account; sign in with `zevaved auth login`\n";

class GroupsProgram : public CloudHostTest {
 protected:
  void SetUp() override {
    CloudHostTest::SetUp();
    if (HasFatalFailure()) return;
    // A keyring of its own keeps the sign-in.
    member = device("member");
    use(member);
    offer_groups();
  }


  // Signs in as a member of Team, whose collection Writing holds tone and
  // plain at release 1.
  void member_of_team(bool signed_in = false) {
    if (!signed_in) sign_in("login");
    standin->put_group(kGroup, "Team");
    standin->put_collection(kGroup, kCollection, "Writing");
    publish(kRelease1, 1);
  }
  // Publishes the collection's next release from the skills' files at `release`.
  void publish(const char* release_id, int release) {
    std::vector<CloudStandIn::ReleaseSkill> skills;
    for (const auto& [id, name] : {std::pair{kTone, "tone"}, std::pair{kPlain, "plain"}}) {
      const fs::path folder = root / "release" / std::to_string(release) / name;
      write_files(folder, skill_files(name, release));
      CloudStandIn::ReleaseSkill skill;
      skill.skill_id = id;
      skill.revision_id = std::string(id).substr(0, 34) + std::to_string(10 + release);
      skill.install_name = name;
      skill.folder = folder;
      skills.push_back(std::move(skill));
    }
    auto published = standin->publish_folder_release(kGroup, kCollection, release_id, std::move(skills));
    ASSERT_TRUE(published) << published.error();
  }

  fs::path destination() const { return home / "team" / "w"; }
  Files placed(const std::string& name) { return files_in(destination() / name); }
  // The collection's entry in `groups.status` (null when none).
  json::Value collection() {
    const json::Value status = rpc("groups.status");
    const json::Value* collections = status.is_object() ? status.find("collections") : nullptr;
    if (collections && collections->is_array())
      for (const auto& c : collections->as_array())
        if (str(*c.find("key"), "collectionId") == kCollection) return c;
    return json::Value();
  }
  // Subscribed through the commands and received with a sync.
  void subscribed() {
    const std::string token = token_of(ok({"--json", "groups", "review", "Team", "Writing"}));
    ok({"groups", "subscribe", token});
    ok({"sync", "once"});
  }
  std::vector<std::string> place_command() {
    fs::create_directories(destination().parent_path());
    return {"--json", "groups", "place", "Team", "Writing", "--into", destination().string(), "--agents", "both"};
  }
  // Every entry is at `release`, the placement "updated", and each entry
  // linked for both agents to its placed folder.
  void expect_placed_at(const char* release_id, int release) {
    const json::Value c = collection();
    ASSERT_TRUE(c.is_object()) << "the collection is not known here";
    EXPECT_EQ(str(c, "status"), "updated") << json::write(c);
    EXPECT_EQ(str(c, "appliedReleaseId"), release_id) << json::write(c);
    EXPECT_EQ(placed("tone"), skill_files("tone", release));
    EXPECT_EQ(placed("plain"), skill_files("plain", release));
    const json::Value* links = c.find("connection")->find("links");
    ASSERT_TRUE(links && links->is_array());
    EXPECT_EQ(links->as_array().size(), 4u) << json::write(*links);
    for (const auto& link : links->as_array()) {
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(str(link, "link"), ec).string(), str(link, "target")) << json::write(link);
      EXPECT_TRUE(str(link, "target").starts_with(destination().string())) << json::write(link);
    }
  }

  Device member;
};

TEST_F(GroupsProgram, SignedOutCommandsAskForTheAccount) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"groups", "list"}, 8, kNeedAccount},
      {{"groups", "collections", "Team"}, 8, kNeedAccount},
      {{"groups", "review", "Team", "Writing"}, 8, kNeedAccount},
      {{"groups", "place", "Team", "Writing", "--into", "team/w"}, 8, kNeedAccount},
      {{"groups", "agents", "Team", "Writing", "nobody"}, 8, kNeedAccount},
      // The folder is asked for before anything else.
      {{"groups", "place", "Team", "Writing", "--agents", "both"},
       2,
       "zevaved: invalid input: choose a new folder for the collection with --into <folder> (its parent folder must "
       "exist), for example --into ~/team-skills/writing\n"},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
  }
  auto args = cases[0].args;
  args.push_back("--json");
  const Ran r = run(args);
  EXPECT_EQ(r.status, 8);
  auto printed = json::parse(r.out);
  ASSERT_TRUE(printed) << r.out;
  EXPECT_EQ(str(*printed->find("error"), "code"), "sign_in_required") << r.out;
}

TEST_F(GroupsProgram, GroupsAndOperandsThroughTheHost) {
  sign_in("login");
  EXPECT_EQ(ok({"groups", "list"}).out, "You are not in any groups yet. Find one at " + standin->origin() +
                                            "/groups or join with an invite link.\n");
  const Ran none = ok({"--json", "groups", "list"});
  EXPECT_EQ(json::write(*result_of(none).find("groups")), "[]");
  EXPECT_TRUE(result_of(none).find("status")->is_object()) << none.out;

  standin->put_group(kGroup, "Team");
  standin->put_collection(kGroup, kCollection, "Writing");
  const std::string hint = "\nSee a collection's skills: zevaved groups review <group> <collection>\n";
  EXPECT_EQ(ok({"groups", "list"}).out, "Team (member)\n  Writing: not received\n" + hint);
  EXPECT_EQ(ok({"groups", "collections", "team"}).out,
            "Team\nThe Team group\n\nWriting (" + std::string(kCollection) + ")\n  not received\n" + hint);
  EXPECT_EQ(ok({"groups", "collections", kGroup}).out, ok({"groups", "collections", "TEAM"}).out);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // empty: only the status is checked
  };
  const Case cases[] = {
      {{"groups", "collections", "Teams"},
       2,
       "zevaved: invalid input: you are not in a group called \"Teams\". See yours with `zevaved groups list`.\n"},
      {{"groups", "review", "Team", "Reading"},
       2,
       "zevaved: invalid input: this group has no collection called \"Reading\". See them with `zevaved groups "
       "collections <group>`.\n"},
      {{"groups", "agents", "Team", "Writing", "claude,Codex"},
       2,
       "zevaved: invalid input: unknown agent \"Codex\"; use claude, codex, both or none\n"},
      {{"groups", "place", "Team", "Writing", "--into", (home / "w").string(), "--agents", "all"},
       2,
       "zevaved: invalid input: unknown agent \"all\"; use claude, codex, both or none\n"},
      // The host refuses what it cannot do: a folder outside the library
      // home, a token it never gave, a collection not placed here.
      {{"groups", "place", "Team", "Writing", "--into", "/elsewhere/w"},
       2,
       "zevaved: invalid input: /elsewhere/w is outside this profile's library home " + home.string() +
           "; change it with `zevaved profile library-home <dir>`\n"},
      {{"groups", "subscribe", "no-such-token"}, 3, ""},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.args[1];
    }
    EXPECT_EQ(r.out, "") << c.args[1];
  }
}

TEST_F(GroupsProgram, FromTheListingToAPlacementForTheAgents) {
  sign_in("login");
  const Ran none = ok({"groups", "list"});
  EXPECT_EQ(none.out, "You are not in any groups yet. Find one at " + standin->origin() +
                          "/groups or join with an invite link.\n");
  member_of_team(true);
  EXPECT_EQ(ok({"groups", "list"}).out,
            "Team (member)\n  Writing: not received\n\nSee a collection's skills: zevaved groups review <group> "
            "<collection>\n");
  EXPECT_EQ(ok({"groups", "collections", "team"}).out,
            "Team\nThe Team group\n\nWriting (" + std::string(kCollection) +
                ")\n  not received\n\nSee a collection's skills: zevaved groups review <group> <collection>\n");

  const Ran reviewed = ok({"groups", "review", "TEAM", "writing"});
  const std::string lead = "Writing from Team, release 1\n  tone (2 files)\n  plain (1 file)\n"
                           "To receive this collection and its updates: zevaved groups subscribe ";
  EXPECT_TRUE(reviewed.out.starts_with(lead)) << reviewed.out;
  const std::string token = reviewed.out.substr(lead.size(), reviewed.out.size() - lead.size() - 1);
  EXPECT_EQ(ok({"groups", "subscribe", token}).out,
            "Subscribed. It arrives on the next sync (zevaved sync once); then choose a folder for it with zevaved "
            "groups place <group> <collection> --into <new-folder>.\n");
  const Ran again = run({"groups", "subscribe", token});
  EXPECT_EQ(again.status, 3) << "a token is spent once: " << again.err;

  ok({"sync", "once"});
  EXPECT_EQ(ok({"groups", "list"}).out,
            "Team (member)\n  Writing: received; choose a folder for it with zevaved groups place\n\n"
            "See a collection's skills: zevaved groups review <group> <collection>\n");

  std::vector<std::string> place = place_command();
  place.erase(place.begin());
  const Ran placing = ok(place);
  const std::string head = "Place Writing in " + destination().string() +
                           "\n  tone (2 files)\n  plain (1 file)\nConnects 2 skills to Claude and Codex.\n"
                           "Approve with: zevaved apply ";
  ASSERT_TRUE(placing.out.starts_with(head)) << placing.out;
  EXPECT_EQ(ok({"apply", placing.out.substr(head.size(), placing.out.size() - head.size() - 1)}).out, "Applied.\n");
  ok({"sync", "once"});
  expect_placed_at(kRelease1, 1);
  EXPECT_EQ(ok({"groups", "list"}).out,
            "Team (member)\n  Writing: in " + destination().string() +
                " (updated), connected to Claude and Codex\n\n"
                "See a collection's skills: zevaved groups review <group> <collection>\n");

  EXPECT_EQ(ok({"groups", "agents", "Team", kCollection, "claude"}).out, "Writing is connected to Claude.\n");
  const json::Value connect = *collection().find("connect");
  EXPECT_EQ(json::write(connect), R"({"claude":true,"codex":false})");
}

// A host killed while it places a collection, or while a sync brings the
// collection's next release: after a restart (and the library recovery when
// a change was left open) one sync puts every entry at the desired release,
// linked for both agents, and no write reaches the service twice.
enum class Moment { Apply, Pass };
struct GroupKill {
  const char* point;
  Moment moment;
};

class KilledGroupHost : public GroupsProgram, public ::testing::WithParamInterface<GroupKill> {
 protected:
  // Finishes a library change the killed host left open.
  void recover_library() {
    if (ok({"library", "recovery"}).out != "No interrupted library changes\n") ok({"library", "recovery", "run"});
  }
  // No group write was sent again under a new idempotency key: a retry
  // reuses its key, so the service applies it once.
  void expect_each_write_once(int subscription_version) {
    std::map<std::pair<std::string, std::string>, std::set<std::string>> keys;
    for (const auto& r : standin->requests())
      if (r.method != "GET" && r.path.find(kCollection) != std::string::npos)
        keys[{r.method + " " + r.path, r.body}].insert(r.header("Idempotency-Key").value_or(""));
    for (const auto& [write, used] : keys) EXPECT_EQ(used.size(), 1u) << write.first << " " << write.second;
    const auto subscription = standin->subscription(kGroup, kCollection);
    ASSERT_TRUE(subscription);
    const auto record = json::parse(*subscription);
    ASSERT_TRUE(record) << *subscription;
    EXPECT_EQ(json::write(*record->find("version")), std::to_string(subscription_version)) << "subscribed once";
  }
};

TEST_P(KilledGroupHost, OneSyncAfterTheRestartConverges) {
  const GroupKill& kill = GetParam();
  member_of_team();
  subscribed();
  if (kill.moment == Moment::Apply) {
    // Review tokens live in the host: the armed host gives this one.
    arm(kill.point);
    killed({"apply", token_of(ok(place_command()))});
    recover_library();
    ok({"sync", "once"});
    expect_placed_at(kRelease1, 1);
  } else {
    ok({"apply", token_of(ok(place_command()))});
    ok({"sync", "once"});
    publish(kRelease2, 2);
    arm(kill.point);
    killed({"sync", "once"});
    recover_library();
    ok({"sync", "once"});
    expect_placed_at(kRelease2, 2);
  }
  // Publishing release 2 moved the subscription once more.
  expect_each_write_once(kill.moment == Moment::Apply ? 1 : 2);
}

// The entry point's own name ends in ":2", so its first time is ":2:1".
INSTANTIATE_TEST_SUITE_P(Groups, KilledGroupHost,
                         ::testing::Values(GroupKill{"placement-pending-stored", Moment::Apply},
                                           GroupKill{"placement-entry-applied:2:1", Moment::Apply},
                                           GroupKill{"placement-finished", Moment::Apply},
                                           GroupKill{"group-links-finished", Moment::Apply},
                                           GroupKill{"placement-pending-stored", Moment::Pass},
                                           GroupKill{"placement-entry-applied:2:1", Moment::Pass},
                                           GroupKill{"placement-finished", Moment::Pass},
                                           GroupKill{"group-op-marked", Moment::Pass}),
                         [](const auto& info) {
                           std::string name = info.param.moment == Moment::Apply ? "Apply" : "Pass";
                           for (const char* c = info.param.point; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
