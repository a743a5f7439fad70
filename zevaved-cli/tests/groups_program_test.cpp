// The `groups` commands through the real program against the cloud
// stand-in: the texts and exit statuses a user sees, and what the host
// refuses.
#include "cloud_harness.h"

namespace {

using namespace host_harness;

constexpr const char* kGroup = "5a5a5a5a-0000-4000-8000-000000000001";
constexpr const char* kCollection = "6b6b6b6b-0000-4000-8000-000000000002";

constexpr const char* kNeedAccount = "zevaved: sign-in required: groups need your account; sign in with `zevaved auth login`\n";

class GroupsProgram : public CloudHostTest {
 protected:
  void SetUp() override {
    CloudHostTest::SetUp();
    if (HasFatalFailure()) return;
    // A keyring of its own keeps the sign-in.
    member = device("member");
    use(member);
    standin->set_configuration(
        R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups"],"limits":{},)"
        R"("agentSkillsBaseline":null})");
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

}  // namespace
