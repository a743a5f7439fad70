// The `groups` commands' texts and requests, built from host replies queued
// in advance on a socket pair: replies the real host never sends (missing
// or mistyped members) read with their defaults.
#include <gtest/gtest.h>

#include "host_harness.h"
#include "json_text.h"
#include "zevaved_cli/groups.h"
#include "zevaved_cli/host.h"

namespace zevaved_cli {
namespace {

namespace json = zevaved_contracts::json;
using zevaved_core::ErrorKind;

using json_text::parse;

// The same JSON value, members in any order (frames are written canonically).
std::string canonical(std::string_view text) { return json::write_canonical(parse(text)); }

constexpr const char* kSignedIn = R"({"account":{"signedIn":true}})";
constexpr const char* kG1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kC1 = "22222222-2222-4222-8222-222222222222";

// Team (g1) holds Writing (c1) and Review (c2); the second group has no name
// and no collections.
constexpr const char* kMemberships =
    R"({"memberships":[{"groupId":"11111111-1111-4111-8111-111111111111","role":"owner"},7,{"role":"x"},)"
    R"({"groupId":"g2"}]})";
constexpr const char* kTeam =
    R"({"group":{"name":"Team","description":"Our skills"},"collections":[)"
    R"({"collectionId":"22222222-2222-4222-8222-222222222222","name":"Writing","description":"Prose"},)"
    R"({"collectionId":"c2","name":"Review"}]})";
constexpr const char* kNameless = R"({"group":{},"collections":[]})";

class GroupsViews : public host_harness::QueuedReplies {
 protected:
  // The requests of the run so far, methods only.
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.substr(0, r.find(' ')));
    return out;
  }
  // Queues the replies of the membership list (signed in, the two groups).
  void signed_in_with_groups(std::initializer_list<std::string_view> then) {
    SetUp();
    replies({kSignedIn, kMemberships, kTeam, kNameless});
    replies(then);
  }
};

TEST_F(GroupsViews, AgentChoicesAndLabels) {
  struct Case {
    const char* choice;
    const char* agents;  // the array sent, or the error message
  };
  const Case cases[] = {
      {"both", R"(["claude","codex"])"},
      {"claude,codex", R"(["claude","codex"])"},
      {" codex , claude ", R"(["codex","claude"])"},
      {"claude,claude", R"(["claude"])"},
      {"claude,codex,claude", R"(["claude","codex","claude"])"},
      {"both,codex", R"(["claude","codex"])"},
      {"none", "[]"},
      {"", "[]"},
      {",,", "[]"},
      {"\xE2\x80\x83" "codex\xC2\xA0,", R"(["codex"])"},  // em space and no-break space are white space
      {"Claude", "unknown agent \"Claude\"; use claude, codex, both or none"},
      {"codex, gemini ,x", "unknown agent \"gemini\"; use claude, codex, both or none"},
  };
  for (const auto& c : cases) {
    auto parsed = everyday::parse_agents(c.choice);
    if (parsed) {
      EXPECT_EQ(json::write(*parsed), c.agents) << c.choice;
    } else {
      EXPECT_EQ(parsed.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(parsed.error().message(), c.agents) << c.choice;
    }
  }

  const std::pair<const char*, const char*> labels[] = {
      {R"({"claude":true,"codex":true})", "Claude and Codex"}, {R"({"claude":true,"codex":false})", "Claude"},
      {R"({"codex":true})", "Codex"},                          {R"({"claude":"true","codex":1})", "no agent"},
      {"null", "no agent"},
  };
  for (const auto& [connect, label] : labels) EXPECT_EQ(everyday::connected_label(parse(connect)), label) << connect;
}

TEST_F(GroupsViews, CollectionStateReadsSubscriptionAndPlacement) {
  const std::string sub = R"({"groupId":"g","collectionId":"c"})";
  auto status = [&](std::string subs, std::string entry) {
    return parse(R"({"subscriptions":[)" + subs + R"(],"collections":[{"key":{"groupId":"g","collectionId":"other"},"approved":true},)" +
                 entry + "]}");
  };
  auto placed = [](std::string members) {
    return R"({"key":{"groupId":"g","collectionId":"c"},"approved":true,"destination":"/h/team")" +
           (members.empty() ? "" : "," + members) + "}";
  };
  struct Case {
    json::Value status;
    const char* state;
  };
  const Case cases[] = {
      {status("", "1"), "not received"},
      {status(sub, "1"), "received; choose a folder for it with zevaved groups place"},
      {status(sub, R"({"key":{"groupId":"g","collectionId":"c"},"approved":"true"})"),
       "received; choose a folder for it with zevaved groups place"},
      {status(R"({"groupId":"g","collectionId":"C"})", "1"), "not received"},
      {status(sub, placed(R"("subscription":{"desiredReleaseId":"r2"},"appliedReleaseId":"r1",)"
                          R"("connect":{"claude":true},"connection":{"notConnected":["x"]})")),
       "in /h/team; an update arrives with the next sync (zevaved sync once)"},
      {status(sub, placed(R"("subscription":{"desiredReleaseId":"r2"})")),
       "in /h/team; an update arrives with the next sync (zevaved sync once)"},
      {status(sub, placed(R"("subscription":{"desiredReleaseId":"r2"},"appliedReleaseId":"r2","status":"updated",)"
                          R"("connect":{"claude":true,"codex":true},"connection":{"notConnected":["a","b",3]})")),
       "in /h/team (updated), connected to Claude and Codex\n    a\n    b"},
      {status(sub, placed(R"("appliedReleaseId":"r2","connect":{})")), "in /h/team (up to date), connected to no agent"},
      {status(sub, placed(R"("status":"pending","connect":null)")), "in /h/team (pending)"},
      {status(sub, R"({"key":{"groupId":"g","collectionId":"c"},"approved":true,"destination":7})"), "in ? (up to date)"},
  };
  for (const auto& c : cases) EXPECT_EQ(everyday::collection_state(c.status, "g", "c"), c.state) << json::write(c.status);
}

TEST_F(GroupsViews, SignedOutAndFailedCallsFailTheCommand) {
  auto list = [&](std::initializer_list<std::string_view> queued) {
    SetUp();
    replies(queued);
    return everyday::groups_list(client, "https://example.test/groups");
  };
  for (const char* snapshot : {R"({"account":{"signedIn":false}})", R"({"account":{"signedIn":"true"}})", "{}"}) {
    auto out = list({snapshot});
    ASSERT_FALSE(out) << snapshot;
    EXPECT_EQ(out.error().kind(), ErrorKind::SignInRequired);
    EXPECT_EQ(out.error().message(), "groups need your account; sign in with `zevaved auth login`");
    EXPECT_EQ(methods(), std::vector<std::string>{"status.snapshot"});
  }
  EXPECT_FALSE(list({"!"}));
  EXPECT_FALSE(list({kSignedIn, "!"}));
  EXPECT_FALSE(list({kSignedIn, kMemberships, kTeam, "!"}));
  EXPECT_FALSE(list({kSignedIn, kMemberships, kTeam, kNameless, "!"}));

  // Subscribing asks nothing else, signed in or not.
  SetUp();
  replies({R"({"operationId":"o","releaseId":"r"})"});
  auto subscribed = everyday::groups_subscribe(client, "tok");
  ASSERT_TRUE(subscribed);
  EXPECT_EQ(subscribed->text,
            "Subscribed. It arrives on the next sync (zevaved sync once); then choose a folder for it with zevaved "
            "groups place <group> <collection> --into <new-folder>.\n");
  EXPECT_EQ(json::write(subscribed->json), R"({"operationId":"o","releaseId":"r"})");
  EXPECT_EQ(requests(), std::vector<std::string>{R"(groups.subscribe {"reviewToken":"tok"})"});
}

TEST_F(GroupsViews, ListAndCollectionsPrintEveryGroup) {
  const std::string status = std::string(R"({"subscriptions":[{"groupId":")") + kG1 + R"(","collectionId":")" + kC1 +
                             R"("}],"collections":[]})";
  signed_in_with_groups({status});
  auto listed = everyday::groups_list(client, "https://example.test/groups");
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->text,
            "Team (owner)\n"
            "  Writing: received; choose a folder for it with zevaved groups place\n"
            "  Review: not received\n"
            "g2 (member)\n"
            "  No collections yet\n"
            "\n"
            "See a collection's skills: zevaved groups review <group> <collection>\n");
  EXPECT_EQ(requests(), (std::vector<std::string>{"status.snapshot {}", "groups.memberships {}",
                                                  std::string(R"(groups.group {"groupId":")") + kG1 + "\"}",
                                                  R"(groups.group {"groupId":"g2"})", "groups.status {}"}));
  const json::Value& groups = *listed->json.find("groups");
  ASSERT_EQ(groups.as_array().size(), 2u);
  EXPECT_EQ(json::write(groups.as_array()[1]), R"({"collections":[],"group":{},"membership":{"groupId":"g2"}})");
  EXPECT_EQ(json::write(*listed->json.find("status")), canonical(status));

  SetUp();
  replies({kSignedIn, R"({"memberships":{}})", R"({"collections":[]})"});
  auto none = everyday::groups_list(client, "https://example.test/groups");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text,
            "You are not in any groups yet. Find one at https://example.test/groups or join with an invite link.\n");
  EXPECT_EQ(json::write(none->json), R"({"groups":[],"status":{"collections":[]}})");

  signed_in_with_groups({status});
  auto team = everyday::groups_collections(client, "TEAM");
  ASSERT_TRUE(team) << team.error().text();
  EXPECT_EQ(team->text,
            "Team\nOur skills\n\n"
            "Writing (22222222-2222-4222-8222-222222222222)\n  Prose\n"
            "  received; choose a folder for it with zevaved groups place\n"
            "Review (c2)\n  not received\n"
            "\nSee a collection's skills: zevaved groups review <group> <collection>\n");
  EXPECT_EQ(json::write(*team->json.find("group")), R"({"description":"Our skills","name":"Team"})");

  signed_in_with_groups({status});
  auto empty = everyday::groups_collections(client, "g2");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "g2\n\n\nSee a collection's skills: zevaved groups review <group> <collection>\n");
}

TEST_F(GroupsViews, OperandsResolveByIdOrNameInOnePass) {
  // The second group is named like the first group's id.
  const std::string clash = R"({"group":{"name":"11111111-1111-4111-8111-111111111111"},"collections":[]})";
  struct Case {
    const char* group;
    const char* collection;
    const char* group2;  // the second group's reply
    const char* error;   // empty: resolves
  };
  const Case cases[] = {
      {"team", "writing", kNameless, ""},
      {kG1, kC1, kNameless, ""},
      {kG1, "x", clash.c_str(), "several of your groups are called \"11111111-1111-4111-8111-111111111111\"; use the group's ID"},
      {"Tea", "Writing", kNameless, "you are not in a group called \"Tea\". See yours with `zevaved groups list`."},
      {"G2", "Writing", kNameless, "you are not in a group called \"G2\". See yours with `zevaved groups list`."},
      {"g2", "Writing", kNameless,
       "this group has no collection called \"Writing\". See them with `zevaved groups collections <group>`."},
      {"Team", "writing ", kNameless,
       "this group has no collection called \"writing \". See them with `zevaved groups collections <group>`."},
  };
  for (const auto& c : cases) {
    SetUp();
    replies({kSignedIn, kMemberships, kTeam, c.group2, R"({"release":{"sequence":3},"reviewToken":"t"})"});
    auto out = everyday::groups_review(client, c.group, c.collection);
    if (*c.error) {
      ASSERT_FALSE(out) << c.group << " " << c.collection;
      EXPECT_EQ(out.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(out.error().message(), c.error);
      EXPECT_EQ(methods().back(), "groups.group") << "nothing is reviewed";
    } else {
      ASSERT_TRUE(out) << c.group << " " << c.collection << ": " << out.error().text();
      EXPECT_EQ(requests().back(), std::string(R"(groups.review {"collectionId":")") + kC1 + R"(","groupId":")" + kG1 + "\"}");
    }
  }

  // Two collections of one name.
  SetUp();
  replies({kSignedIn, R"({"memberships":[{"groupId":"g"}]})",
           R"({"collections":[{"collectionId":"a","name":"Docs"},{"collectionId":"docs"},{"collectionId":"b","name":"DOCS"}]})"});
  auto two = everyday::groups_review(client, "g", "docs");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "several collections are called \"docs\"; use the collection's ID");
}

TEST_F(GroupsViews, ReviewPrintsTheReleaseAndItsSkills) {
  struct Case {
    const char* group2;
    const char* review;
    const char* text;
  };
  const Case cases[] = {
      {kNameless,
       R"({"release":{"sequence":3,"notes":"Tidier prose."},"skills":[{"installName":"tone","files":[1,2]},)"
       R"({"installName":"plain","files":[1]},{"files":"x"}],"reviewToken":"tok"})",
       "Writing from Team, release 3\nTidier prose.\n  tone (2 files)\n  plain (1 file)\n  ? (0 files)\n"
       "To receive this collection and its updates: zevaved groups subscribe tok\n"},
      {kNameless, R"({"release":{"notes":""}})",
       "Writing from Team, release null\nTo receive this collection and its updates: zevaved groups subscribe \n"},
      {kNameless, R"({"release":{"sequence":"3"},"skills":{}})",
       "Writing from Team, release \"3\"\nTo receive this collection and its updates: zevaved groups subscribe \n"},
  };
  for (const auto& c : cases) {
    SetUp();
    replies({kSignedIn, kMemberships, kTeam, c.group2, c.review});
    auto out = everyday::groups_review(client, "Team", "Writing");
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->text, c.text);
    EXPECT_EQ(json::write(out->json), canonical(c.review));
  }

  // A group without a name, and a collection without one.
  SetUp();
  replies({kSignedIn, R"({"memberships":[{"groupId":"g"}]})", R"({"collections":[{"collectionId":"c"}]})",
           R"({"release":{"sequence":1}})"});
  auto nameless = everyday::groups_review(client, "g", "c");
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->text.substr(0, nameless->text.find('\n')), "Collection from your group, release 1");
}

TEST_F(GroupsViews, PlaceReviewsTheFolderAndTheAgents) {
  const std::string three = R"("skills":[{"installName":"a","files":[1]},{"installName":"b","files":[]},{"installName":"c"}])";
  struct Case {
    std::optional<std::string> agents;
    std::string review;
    std::string text;
  };
  const Case cases[] = {
      {"both",
       R"({"update":false,"destination":"/h/team/w","connect":{"claude":true,"codex":true},)" + three +
           R"(,"reviewToken":"tok"})",
       "Place Writing in /h/team/w\n  a (1 file)\n  b (0 files)\n  c (0 files)\nConnects 3 skills to Claude and Codex.\n"
       "Approve with: zevaved apply tok\n"},
      {"codex",
       R"({"update":true,"destination":"/h/team/w","connect":{"codex":true},"skills":[{"installName":"a","files":[1,2]}],)"
       R"("unmanaged":[{"installName":"old"},{"entry":{"installName":"older"}},{"path":"/x"},{"installName":1,"entry":{"installName":"last"}}]})",
       "Update Writing in /h/team/w\n  a (2 files)\nNo longer in the release (kept in place): old, older, last\n"
       "Connects 1 skill to Codex.\nApprove with: zevaved apply \n"},
      {std::nullopt, R"({"update":"true","connect":null,"skills":[{"installName":"a","files":[1]}]})",
       "Place Writing in \n  a (1 file)\nFiles only: not connected to your agents (choose with --agents).\n"
       "Approve with: zevaved apply \n"},
      {"none", R"({"connect":{"claude":false,"codex":false}})",
       "Place Writing in \nFiles only: not connected to your agents (choose with --agents).\nApprove with: zevaved apply \n"},
  };
  for (const auto& c : cases) {
    signed_in_with_groups({c.review});
    auto out = everyday::groups_place(client, "Team", "Writing", std::string("/srv/x"), c.agents);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->text, c.text);
    EXPECT_EQ(json::write(out->json), canonical(c.review));
    const std::string sent = requests().back();
    const json::Value params = parse(sent.substr(sent.find(' ') + 1));
    EXPECT_EQ(sent.substr(0, sent.find(' ')), "review.groupPlacement");
    EXPECT_EQ(json::write(*params.find("destination")), "\"/srv/x\"");
    EXPECT_EQ(params.find("connect") != nullptr, c.agents.has_value());
    if (c.agents) {
      EXPECT_EQ(*params.find("connect"), *everyday::parse_agents(*c.agents));
    }
  }

  // A relative folder joins the current one as typed.
  signed_in_with_groups({"{}"});
  ASSERT_TRUE(everyday::groups_place(client, "Team", "Writing", std::string("team/../writing"), std::nullopt));
  const std::string sent = requests().back();
  EXPECT_EQ(*parse(sent.substr(sent.find(' ') + 1)).find("destination"),
            json::Value((std::filesystem::current_path() / "team/../writing").string()));

  // Without --into nothing is sent; a bad choice is found after resolving.
  SetUp();
  auto no_into = everyday::groups_place(client, "Team", "Writing", std::nullopt, "both");
  ASSERT_FALSE(no_into);
  EXPECT_EQ(no_into.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(no_into.error().message(),
            "choose a new folder for the collection with --into <folder> (its parent folder must exist), for example "
            "--into ~/team-skills/writing");
  EXPECT_TRUE(requests().empty());
  signed_in_with_groups({});
  auto bad = everyday::groups_place(client, "Team", "Writing", std::string("/srv/x"), "Claude");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown agent \"Claude\"; use claude, codex, both or none");
  EXPECT_EQ(methods().back(), "groups.group");
}

TEST_F(GroupsViews, AgentsTellWhatIsConnected) {
  const std::string entry = std::string(R"({"key":{"groupId":"g","collectionId":")") + kC1 + R"("},)";
  struct Case {
    std::string reply;
    const char* text;
  };
  const Case cases[] = {
      {R"({"collections":[)" + entry + R"("connect":{"claude":true},"connection":{"notConnected":["codex: x",2,"y"]}}]})",
       "Writing is connected to Claude.\nNot connected: codex: x\nNot connected: y\n"},
      {R"({"collections":[{"key":{"collectionId":"c2"},"connect":{"claude":true}},)" + entry +
           R"("connect":{"claude":true,"codex":true}}]})",
       "Writing is connected to Claude and Codex.\n"},
      {R"({"collections":[)" + entry + "\"connect\":null}]}", "Writing is connected to no agent.\n"},
      {"{}", "Writing is connected to no agent.\n"},
  };
  for (const auto& c : cases) {
    signed_in_with_groups({c.reply});
    auto out = everyday::groups_agents(client, "Team", "Writing", "claude");
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->text, c.text);
    EXPECT_EQ(json::write(out->json), canonical(c.reply));
    EXPECT_EQ(requests().back(), std::string(R"(groups.agents.set {"agents":["claude"],"collectionId":")") + kC1 +
                                     R"(","groupId":")" + kG1 + "\"}");
  }

  // An unknown choice is told only after the memberships were asked for.
  signed_in_with_groups({});
  auto bad = everyday::groups_agents(client, "Team", "Writing", "all");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown agent \"all\"; use claude, codex, both or none");
  EXPECT_EQ(methods(), (std::vector<std::string>{"status.snapshot", "groups.memberships", "groups.group", "groups.group"}));
}

}  // namespace
}  // namespace zevaved_cli
