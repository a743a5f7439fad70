// The `groups` commands through the real program against the cloud
// stand-in: the texts and exit statuses a user sees, and a collection
// followed from the listing to its placement for the agents.
#include "cloud_harness.h"

namespace {

using namespace host_harness;

constexpr const char* kNeedAccount = "zevaved: sign-in required: groups need your account; sign in with `zevaved auth login`\n";

class GroupsProgram : public CloudHostTest {
 protected:
  void SetUp() override {
    CloudHostTest::SetUp();
    if (HasFatalFailure()) return;
    standin->set_configuration(
        R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups"],"limits":{},)"
        R"("agentSkillsBaseline":null})");
  }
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

}  // namespace
