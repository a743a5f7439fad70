// The groups.* methods and the group reviews on a host signed in to the
// cloud stand-in: the order in which parameters are read, the events the
// connection loop publishes after the action methods, the single use of a
// review token, reviews refused before anything is stored, the agents a
// personal copy is linked for, and the groups state form.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>

#include "group_fixture.h"
#include "sync_fixture.h"
#include "zevaved_core/manage/group_links.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_host/connection.h"
#include "zevaved_host/group_methods.h"
#include "zevaved_host/library.h"
#include "zevaved_host/pages.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/share_methods.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service {
namespace {

namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;
namespace groups = zevaved_core::sync::groups;
using testing::collection_id;
using testing::kGroupA;
using testing::kRelease1;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;

const std::string kGroupsOn =
    R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups"],"limits":{},)"
    R"("agentSkillsBaseline":null})";
const std::string kGroupsOff = R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync"]})";
const std::string kInvalidKey = "invalid_input groupId must be a lower-case UUID";
const std::string kPublished = R"(status.changed {"domains":["groups","library"],"reason":")";

class GroupMethods : public testing::SignedInHost {
 protected:
  void SetUp() override {
    SignedInHost::SetUp();
    if (HasFatalFailure()) return;
    standin->set_configuration(kGroupsOn);
  }

  static std::string key_params(const std::string& group, const std::string& more = "") {
    return R"({"groupId":")" + group + R"(","collectionId":")" + collection_id(1) + "\"" + more + "}";
  }
  // The stand-in serves the collection with `kRelease1` as its current
  // release: one skill "notes" holding only this SKILL.md.
  void serve_release(const std::string& skill_md) {
    const std::string collection = collection_id(1);
    const std::string base = testing::kGroupApi + "/groups/" + kGroupA + "/collections/" + collection;
    const std::string release = base + "/releases/" + kRelease1;
    auto bundle = zevaved_contracts::Bundle::from_files({{"SKILL.md", skill_md, false}});
    ASSERT_TRUE(bundle);
    const auto json_reply = [&](const std::string& path, const std::string& body) {
      standin->add_fault("GET", path, 100, Fault::answer(Reply{200, "application/json", {}, body}));
    };
    json_reply(base, R"({"collectionId":")" + collection + R"(","groupId":")" + kGroupA +
                         R"(","version":1,"currentReleaseId":")" + kRelease1 + "\"}");
    json_reply(release, R"({"releaseId":")" + kRelease1 + R"(","groupId":")" + kGroupA + R"(","collectionId":")" +
                            collection + R"(","sequence":1,"entries":[{"skillId":")" + kSkill +
                            R"(","revisionId":")" + kRevision + R"(","installName":"notes"}],"notes":"First",)"
                            R"("publishedAt":"2026-12-01T00:00:00Z","reviewId":")" + kReview +
                            R"(","rollbackOfReleaseId":null})");
    json_reply(release + "/skills/" + kSkill + "/manifest",
               R"({"bundleHash":")" + bundle->hash() + R"(","manifest":)" + bundle->manifest().canonical_bytes() +
                   R"(,"validation":{"baseline":"agent-skills-2026-10-24-69ef37e9","status":"conforming",)"
                   R"("issues":[]}})");
    json_reply(release + "/skills/" + kSkill + "/files/0",
               R"({"dataBase64":")" + zevaved_core::sync::base64::encode(skill_md) + "\"}");
  }
  static constexpr const char* kSkill = "a1a1a1a1-1111-4111-8111-111111111111";
  static constexpr const char* kRevision = "b2b2b2b2-2222-4222-8222-222222222222";
  static constexpr const char* kReview = "d4d4d4d4-0000-4000-8000-000000000001";

  // The collection placed at the entry's parent folder, its one entry
  // "notes" written there.
  void place_notes(const fs::path& entry) {
    fs::create_directories(entry);
    testing::write_file(entry / "SKILL.md", "---\nname: notes\ndescription: Notes\n---\nBody\n");
    auto state = shared->lock_state();
    auto& engine = *sync_engine(*state->sync);
    ASSERT_TRUE(engine.begin());
    groups::LocalCollection& c = engine.partition()->groups.collections[kGroupA + "/" + collection_id(1)];
    c.key = {kGroupA, collection_id(1)};
    c.subscription = {collection_id(1), kGroupA, me.accountID, 1, "automatic_published", kRelease1, "t"};
    c.status = "updated";
    c.approved = true;
    c.destination = entry.parent_path().string();
    c.entries.push_back({kSkill, kRevision, "notes", entry.string(), "placed-hash"});
    ASSERT_TRUE(engine.persist());
    ASSERT_TRUE(groups::record_managed_placement(engine, entry.parent_path().string(), me.accountID, me.deviceID,
                                                 c.key));
  }

  std::string store(ReviewKind kind) {
    auto state = shared->lock_state();
    auto stored = shared->store_review(*state, std::move(kind));
    EXPECT_TRUE(stored);
    return stored ? stored->token : std::string();
  }
};

TEST_F(GroupMethods, ParametersAreReadInOrderAndActionMethodsPublishWhateverTheOutcome) {
  const std::string upper = "A0A0A0A0-0000-4000-8000-000000000001";
  const std::string agents_required = "invalid_input " + std::string(library::AGENTS_REQUIRED_TEXT);
  const std::string outside = "invalid_input /elsewhere/team is outside this profile's library home " +
                              home.string() + "; change it with `zevaved profile library-home <dir>`";
  struct Case {
    const char* method;
    std::string params;
    std::string expected;
  } cases[] = {
      {"groups.unsubscribe", key_params(upper), kInvalidKey},
      {"groups.unsubscribe", R"({"collectionId":")" + collection_id(1) + "\"}", "invalid_input groupId is required"},
      {"groups.stopLocally", key_params(kGroupA.substr(0, 35)), kInvalidKey},
      {"groups.stopLocally", R"({"groupId":")" + kGroupA + R"(","collectionId":"c"})",
       "invalid_input collectionId must be a lower-case UUID"},
      // The agents come first: a bad key behind them is never read.
      {"groups.agents.set", R"({"agents":"codex","groupId":")" + upper + "\"}", agents_required},
      {"groups.agents.set", R"({"agents":["codex","gemini"]})", "invalid_input unknown agent gemini"},
      {"groups.agents.set", key_params(upper, R"(,"agents":["claude"])"), kInvalidKey},
      {"groups.subscribe", R"({"reviewToken":""})", "invalid_input reviewToken is required"},
      {"groups.attribution", key_params(kGroupA), "invalid_input releaseId is required"},
      {"groups.attribution", key_params(upper, R"(,"releaseId":"r")"), kInvalidKey},
      {"groups.attribution", key_params(kGroupA, R"(,"releaseId":"r")"), "invalid_input releaseId must be a lower-case UUID"},
      {"groups.directory", R"({"resource":7})", "invalid_input resource is required"},
      {"groups.directory", R"({"resource":"collections"})",
       "protocol_violation the service response could not be verified: unknown directory resource"},
      {"groups.directory", R"({"resource":"releases","groupId":")" + kGroupA + "\"}",
       "protocol_violation the service response could not be verified: unknown directory resource"},
      {"groups.group", R"({"groupId":""})", "invalid_input groupId is required"},
      // An id of the caller's that is no id is the caller's fault, named as
      // such, not a reply of the service's that failed its check.
      {"groups.group", R"({"groupId":"g"})", "invalid_input groupId must be a lower-case UUID"},
      {"groups.group", R"({"groupId":")" + upper + "\"}", "invalid_input groupId must be a lower-case UUID"},
      {"shares.list", R"({"groupId":"g"})", "invalid_input groupId must be a lower-case UUID"},
      {"shares.list", R"({"groupId":")" + upper + "\"}", "invalid_input groupId must be a lower-case UUID"},
      {"groups.review", key_params(upper), kInvalidKey},
      {"review.groupPlacement", key_params(kGroupA), "invalid_input destination is required"},
      {"review.groupPlacement", key_params(kGroupA, R"(,"destination":"team")"),
       "invalid_input destination must be an absolute path"},
      {"review.groupPlacement", key_params(kGroupA, R"(,"destination":"/elsewhere/team")"), outside},
      {"review.groupPlacement", key_params(kGroupA, R"(,"destination":")" + (home / "a/../../x").string() + "\""),
       "invalid_input " + (home / "a/../../x").string() + " is outside this profile's library home " +
           home.string() + "; change it with `zevaved profile library-home <dir>`"},
      {"review.groupPersonalCopy", key_params(kGroupA, R"(,"agents":["claude",1])"),
       "invalid_input unknown agent "},
      // `agents` that is not an array chooses both agents and is no error.
      {"review.groupPersonalCopy", key_params(kGroupA, R"(,"agents":"claude")"),
       "invalid_input skillId is required"},
      {"review.groupPersonalCopy", key_params(kGroupA, R"(,"skillId":"s")"),
       "invalid_input skillId must be a lower-case UUID"},
      {"review.groupPersonalCopy", key_params(kGroupA, R"(,"skillId":")" + std::string(kSkill) + "\""),
       "invalid_input name is required"},
  };
  (void)published();
  for (const auto& c : cases) {
    EXPECT_EQ(through_connection(c.method, c.params), c.expected) << c.method << " " << c.params;
    const bool action = std::string_view(c.method) == "groups.unsubscribe" ||
                        std::string_view(c.method) == "groups.stopLocally" ||
                        std::string_view(c.method) == "groups.agents.set" ||
                        std::string_view(c.method) == "groups.subscribe";
    const auto events = published();
    if (action) {
      EXPECT_EQ(events, std::vector<std::string>{kPublished + c.method + "\"}"}) << c.method << " " << c.params;
    } else {
      EXPECT_TRUE(events.empty()) << c.method << " " << c.params;
    }
  }
}

// The service's groups flag is refreshed only once a method has read its
// parameters: malformed ones (`params` that is no object, a member of the
// wrong type) are refused without asking the service, and well-formed ones
// still ask it first.
TEST_F(GroupMethods, MalformedParametersAreRefusedWithoutAskingTheService) {
  int asked = 0;
  auto fetch = shared->fetch_configuration;
  shared->fetch_configuration = [&asked, fetch] {
    ++asked;
    return fetch();
  };
  const std::string key = key_params(kGroupA);
  const std::string key_and = key.substr(0, key.size() - 1);  // to append members to
  const std::string team = (home / "team").string();
  auto refused = [](std::string_view text) { return "invalid_input " + std::string(text); };
  struct Case {
    const char* method;
    std::string params;
    std::string expected;  // empty: well-formed, the service is asked
  } cases[] = {
      {"groups.directory", "0", refused("resource is required")},
      {"groups.directory", R"({"resource":"groups","cursor":1})", ""},
      {"groups.group", "0", refused("groupId is required")},
      {"groups.group", R"({"groupId":1})", refused("groupId is required")},
      {"groups.group", R"({"groupId":"g"})", refused("groupId must be a lower-case UUID")},
      {"groups.group", R"({"groupId":")" + kGroupA + "\"}", ""},
      {"groups.attribution", "0", refused("groupId is required")},
      {"groups.attribution", key_and + R"(,"releaseId":5})", refused("releaseId is required")},
      {"groups.attribution", key_and + R"(,"releaseId":"r"})", refused("releaseId must be a lower-case UUID")},
      {"groups.attribution", key_and + R"(,"releaseId":")" + kRelease1 + "\"}", ""},
      {"groups.subscribe", "0", refused("reviewToken is required")},
      {"groups.subscribe", R"({"reviewToken":[]})", refused("reviewToken is required")},
      {"groups.subscribe", R"({"reviewToken":"unknown"})", ""},
      {"groups.unsubscribe", "0", refused("groupId is required")},
      {"groups.unsubscribe", R"({"groupId":true,"collectionId":"c"})", refused("groupId is required")},
      {"groups.unsubscribe", key, ""},
      {"groups.stopLocally", "0", refused("groupId is required")},
      {"groups.stopLocally", key, ""},
      {"groups.agents.set", "0", refused(library::AGENTS_REQUIRED_TEXT)},
      {"groups.agents.set", key_and + R"(,"agents":["claude"]})", ""},
      {"groups.status", "0", ""},
      {"groups.status", R"({"after":1})", refused(PAGE_AFTER_TEXT)},
      {"groups.memberships", "0", ""},
      {"groups.subscriptions", "0", ""},
      {"groups.review", "0", refused("groupId is required")},
      {"groups.review", key, ""},
      {"shares.list", "0", refused("groupId is required")},
      {"shares.list", R"({"groupId":{}})", refused("groupId is required")},
      {"shares.list", R"({"groupId":"g"})", refused("groupId must be a lower-case UUID")},
      {"shares.list", R"({"groupId":")" + kGroupA + "\"}", ""},
      {"shares.create", "0", refused("groupId is required")},
      {"shares.create", R"({"groupId":")" + kGroupA + R"(","skillId":2})", refused("skillId is required")},
      {"shares.withdraw", "0", refused(EXPECTED_VERSION_REQUIRED_TEXT)},
      {"shares.withdraw", R"({"expectedVersion":1.5})", refused(EXPECTED_VERSION_REQUIRED_TEXT)},
      {"shares.withdraw", R"({"expectedVersion":1,"groupId":")" + kGroupA + "\"}", refused("shareId is required")},
      {"review.groupPlacement", "0", refused("groupId is required")},
      {"review.groupPlacement", key_and + R"(,"destination":7})", refused("destination is required")},
      {"review.groupPlacement", key_and + R"(,"destination":")" + team + R"(","connect":"codex"})",
       refused(library::AGENTS_REQUIRED_TEXT)},
      {"review.groupPlacement", key_and + R"(,"destination":")" + team + R"(","connect":["claude"]})", ""},
      {"review.groupPersonalCopy", "0", refused("groupId is required")},
      {"review.groupPersonalCopy", key_and + R"(,"skillId":")" + kSkill + R"(","name":false})",
       refused("name is required")},
      {"review.groupPersonalCopy", key_and + R"(,"skillId":")" + kSkill + R"(","name":"mine"})", ""},
  };
  for (const auto& c : cases) {
    shared->advance_clock(std::chrono::seconds(600));  // past the cached availability
    asked = 0;
    const std::string answer = outcome(call(c.method, c.params));
    if (c.expected.empty()) {
      EXPECT_EQ(asked, 1) << c.method << " " << c.params << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.expected) << c.method << " " << c.params;
      EXPECT_EQ(asked, 0) << c.method << " " << c.params;
    }
  }
}

TEST_F(GroupMethods, SubscribeSpendsAnyTokenAndTakesOnlyAReleaseReview) {
  groups::PlacementReview placement;
  placement.release.key = {kGroupA, collection_id(1)};
  const std::string placement_token = store(review::GroupPlacement{placement});
  auto bundle = zevaved_contracts::Bundle::from_files({{"SKILL.md", "---\nname: notes\n---\n", false}});
  ASSERT_TRUE(bundle);
  const std::string copy_token =
      store(review::GroupPersonalCopy{{me, {kGroupA, collection_id(1)}, {}, *bundle, "mine", false}, {true, true}});
  const std::string stale = "review_stale unknown or already used review; review again";
  for (const auto& token : {placement_token, copy_token}) {
    const std::string params = R"({"reviewToken":")" + token + "\"}";
    EXPECT_EQ(outcome(call("groups.subscribe", params)),
              "invalid_input " + std::string(SUBSCRIBE_WITH_REVIEW_TEXT));
    EXPECT_EQ(outcome(call("groups.subscribe", params)), stale);
    EXPECT_EQ(outcome(call("operation.apply", params)), stale);
  }
}

TEST_F(GroupMethods, StatusIsAnsweredWithoutGroupsAndWritesEveryMemberOfACollection) {
  standin->set_configuration(kGroupsOff);
  auto off = call("groups.status", "{}");
  ASSERT_TRUE(off) << outcome(off);
  EXPECT_EQ(json::write(*off), R"({"available":false,"collections":[],"memberships":[],"next":null,"operations":[],)"
                               R"("subscriptions":[]})");
  EXPECT_EQ(outcome(call("groups.subscriptions", "{}")),
            "unavailable temporarily unavailable: groups are not available on this service");

  standin->set_configuration(kGroupsOn);
  shared->advance_clock(std::chrono::seconds(600));  // past the cached availability
  {
    auto state = shared->lock_state();
    auto& engine = *sync_engine(*state->sync);
    groups::LocalCollection& c = engine.partition()->groups.collections[kGroupA + "/" + collection_id(1)];
    c.key = {kGroupA, collection_id(1)};
    c.subscription = {collection_id(1), kGroupA, me.accountID, 2, "automatic_published", testing::kRelease1, "t"};
    c.status = "updated";
    c.approved = true;
    c.destination = (home / "team").string();
    c.entries.push_back({"s1", "r1", "notes", (home / "team/notes").string(), "h1"});
  }
  auto on = call("groups.status", "{}");
  ASSERT_TRUE(on) << outcome(on);
  const std::string team = (home / "team").string();
  EXPECT_EQ(json::write(*on),
            R"({"available":true,"collections":[{"agents":[],"appliedReleaseId":null,"approved":true,)"
            R"("connect":null,"connection":{"codexOff":[],"links":[],"notConnected":[]},"destination":")" +
                team + R"(","entries":[{"bundleHash":"h1","installName":"notes","path":")" + team +
                R"(/notes","revisionId":"r1","skillId":"s1"}],"failureCode":null,"key":{"collectionId":")" +
                collection_id(1) + R"(","groupId":")" + kGroupA + R"("},"pendingApply":null,"rolloutVersion":0,)"
                R"("status":"updated","subscription":{"acceptedAt":"t","accountId":")" + me.accountID +
                R"(","collectionId":")" + collection_id(1) + R"(","desiredReleaseId":")" + testing::kRelease1 +
                R"(","groupId":")" + kGroupA + R"(","policy":"automatic_published","version":2},)"
                R"("unmanaged":[]}],"memberships":[],"next":null,"operations":[],"subscriptions":[]})");
}

TEST_F(GroupMethods, TheGroupsStateComesInPagesOfCollectionsThatEachFitAFrame) {
  // 300 collections of four installations with long paths: about 1.4 MB in
  // one reply.
  std::vector<std::string> keys;
  {
    auto state = shared->lock_state();
    auto& engine = *sync_engine(*state->sync);
    for (std::size_t i = 1; i <= 300; ++i) {
      keys.push_back(kGroupA + "/" + collection_id(i));
      groups::LocalCollection& c = engine.partition()->groups.collections[keys.back()];
      c.key = {kGroupA, collection_id(i)};
      c.status = "updated";
      c.destination = (home / "team").string();
      for (const char* name : {"a", "b", "c", "d"})
        c.entries.push_back({"s1", "r1", name, (home / "team" / std::string(1000, 'p') / name).string(), "h1"});
    }
  }
  std::vector<std::string> seen;
  std::size_t pages = 0;
  for (std::string params = "{}";; ++pages) {
    auto page = call("groups.status", params);
    ASSERT_TRUE(page) << outcome(page);
    EXPECT_LE(json::write(*page).size(), PAGE_BUDGET_BYTES);
    for (const auto& c : page->find("collections")->as_array())
      seen.push_back(str(*c.find("key"), "groupId") + "/" + str(*c.find("key"), "collectionId"));
    const json::Value* next = page->find("next");
    if (!next->is_string() || pages > 10) break;
    params = R"({"after":")" + next->as_string() + R"("})";
  }
  EXPECT_GE(pages, 1u);
  EXPECT_EQ(seen, keys);
  EXPECT_EQ(outcome(call("groups.status", R"({"after":"nope"})")),
            "invalid_input after: no collection nope; list again from the start");
}

TEST_F(GroupMethods, AReleaseReviewShowsTheVerifiedReleaseAndItsFilesByName) {
  const std::string skill_md = "---\nname: notes\ndescription: Notes\n---\nBody\n";
  serve_release(skill_md);
  // A release id that is not a string asks for the current release.
  auto reviewed = call("groups.review", key_params(kGroupA, R"(,"releaseId":7)"));
  ASSERT_TRUE(reviewed) << outcome(reviewed);
  EXPECT_EQ(str(*reviewed, "groupId"), kGroupA);
  EXPECT_EQ(str(*reviewed, "collectionId"), collection_id(1));
  EXPECT_EQ(json::write(*reviewed->find("release")),
            R"({"collectionId":")" + collection_id(1) + R"(","entries":[{"installName":"notes","revisionId":")" +
                kRevision + R"(","skillId":")" + kSkill + R"("}],"groupId":")" + kGroupA +
                R"(","notes":"First","publishedAt":"2026-12-01T00:00:00Z","releaseId":")" + kRelease1 +
                R"(","reviewId":")" + kReview + R"(","rollbackOfReleaseId":null,"sequence":1})");
  const auto& skills = reviewed->find("skills")->as_array();
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_EQ(str(skills[0], "installName"), "notes");
  EXPECT_EQ(str(skills[0], "bundleHash").size(), 64u);
  EXPECT_EQ(json::write(*skills[0].find("files")),
            R"([{"executable":false,"path":"SKILL.md","sha256":")" + zevaved_contracts::sha256_hex(skill_md) +
                R"(","size":)" + std::to_string(skill_md.size()) + "}]");
  EXPECT_EQ(str(*skills[0].find("validation"), "status"), "conforming");

  const std::string token = str(*reviewed, "reviewToken");
  auto read = call("review.read", R"({"reviewToken":")" + token + R"(","path":"notes/SKILL.md"})");
  ASSERT_TRUE(read) << outcome(read);
  EXPECT_EQ(str(*read, "text"), skill_md);
  EXPECT_EQ(outcome(call("review.read", R"({"reviewToken":")" + token + R"(","path":"SKILL.md"})")),
            "invalid_input no file SKILL.md in this review");
  // A release review is never applied: subscribing takes it.
  EXPECT_EQ(outcome(call("operation.apply", R"({"reviewToken":")" + token + "\"}")),
            "invalid_input a release review is applied with groups.subscribe");
}

TEST_F(GroupMethods, AnExpectedVersionThatIsNoIntegerSubscribesExpectingNone) {
  serve_release("---\nname: notes\n---\n");
  struct Case {
    const char* version;
    std::int64_t sent;
  } cases[] = {{"3.0", 0}, {"\"3\"", 0}, {"null", 0}, {"5", 5}};
  for (const auto& c : cases) {
    auto reviewed = call("groups.review", key_params(kGroupA));
    ASSERT_TRUE(reviewed) << outcome(reviewed);
    auto subscribed = call("groups.subscribe", R"({"reviewToken":")" + str(*reviewed, "reviewToken") +
                                                   R"(","expectedVersion":)" + c.version + "}");
    ASSERT_TRUE(subscribed) << c.version << " " << outcome(subscribed);
    EXPECT_EQ(str(*subscribed, "releaseId"), kRelease1);
    auto state = shared->lock_state();
    auto& queue = sync_engine(*state->sync)->partition()->groups.queue;
    ASSERT_EQ(queue.size(), 1u) << c.version;
    EXPECT_EQ(queue[0].id, str(*subscribed, "operationId"));
    const json::Value* sent = queue[0].body.find("expectedVersion");
    ASSERT_TRUE(sent && sent->is_number()) << c.version;
    EXPECT_EQ(sent->as_number().as_i64(), c.sent) << c.version;
    queue.clear();  // the next case may queue for the same collection
    ASSERT_TRUE(sync_engine(*state->sync)->persist());
  }
}

TEST_F(GroupMethods, ARefusedPlacementReviewStoresNothing) {
  serve_release("---\nname: notes\n---\n");
  standin->put_subscription(me.accountID, kGroupA, collection_id(1), kRelease1);
  // Claude reads the shared folder: Codex alone cannot be chosen here.
  fs::create_directories(home / ".agents/skills");
  fs::create_directories(home / ".claude");
  fs::create_directory_symlink(home / ".agents/skills", home / ".claude/skills");
  testing::write_file(home / "taken", "a file\n");
  const std::string team = (home / "team").string();
  const std::string no_parent = "unsafe_filesystem unsafe filesystem: the placement's parent folder must exist";
  const std::string codex_only =
      "unsupported unsupported: " + std::string(zevaved_core::manage::group_links::kCodexOnlyRefused);
  struct Case {
    std::string destination;
    const char* connect;  // the parameter's JSON, or none
    std::string expected;
  } cases[] = {
      {team, R"("claude")", "invalid_input " + std::string(library::AGENTS_REQUIRED_TEXT)},
      {team, R"({"claude":true})", "invalid_input " + std::string(library::AGENTS_REQUIRED_TEXT)},
      {team, R"(["claude","gemini"])", "invalid_input unknown agent gemini"},
      {team, R"(["codex"])", codex_only},
      {(home / "taken/team").string(), nullptr, no_parent},
      {(home / "missing/team").string(), R"(["claude"])", no_parent},
      {(home / "taken").string(), nullptr,
       "local_conflict local conflict: " + (home / "taken").string() +
           " already exists; choose a new folder for this collection"},
  };
  for (const auto& c : cases) {
    const std::string params = key_params(kGroupA, R"(,"destination":")" + c.destination + "\"" +
                                                       (c.connect ? R"(,"connect":)" + std::string(c.connect) : ""));
    EXPECT_EQ(outcome(call("review.groupPlacement", params)), c.expected) << params;
    auto state = shared->lock_state();
    EXPECT_TRUE(state->reviews.empty()) << params;
    auto& engine = *sync_engine(*state->sync);
    auto rows = engine.engine().db().prepare("SELECT count(*) FROM managed_placements");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->step());
    EXPECT_EQ(rows->column_int(0), 0) << params;
    for (const auto& [key, collection] : engine.partition()->groups.collections) {
      EXPECT_FALSE(collection.approved) << params;
      EXPECT_FALSE(collection.destination) << params;
    }
  }
  EXPECT_FALSE(fs::exists(home / "team"));
  EXPECT_FALSE(fs::exists(home / "missing"));

  // The same subscription reviewed with a choice the home allows.
  auto reviewed = call("review.groupPlacement",
                       key_params(kGroupA, R"(,"destination":")" + team + R"(","connect":["claude"])"));
  ASSERT_TRUE(reviewed) << outcome(reviewed);
  EXPECT_EQ(json::write(*reviewed->find("connect")), R"({"claude":true,"codex":false})");
  EXPECT_EQ(shared->lock_state()->reviews.size(), 1u);
}

TEST_F(GroupMethods, APersonalCopyIsReviewedThenMadeInTheSharedLibraryForTheChosenAgents) {
  const fs::path entry = home / "team" / "notes";
  place_notes(entry);
  if (HasFatalFailure()) return;
  auto reviewed = call("review.groupPersonalCopy",
                       key_params(kGroupA, R"(,"agents":["claude"],"skillId":")" + std::string(kSkill) +
                                               R"(","name":"my-notes")"));
  ASSERT_TRUE(reviewed) << outcome(reviewed);
  EXPECT_EQ(str(*reviewed, "kind"), "groupPersonalCopy");
  EXPECT_EQ(str(*reviewed, "source"), entry.string());
  EXPECT_EQ(str(*reviewed, "destination"), (home / ".agents/skills/my-notes").string());
  EXPECT_TRUE(reviewed->find("locallyModified")->as_bool());  // the folder is not what was placed

  auto applied = call("operation.apply", R"({"reviewToken":")" + str(*reviewed, "reviewToken") + "\"}");
  ASSERT_TRUE(applied) << outcome(applied);
  EXPECT_EQ(testing::read_file(home / ".agents/skills/my-notes/SKILL.md"),
            "---\nname: my-notes\ndescription: Notes\n---\nBody\n");
  EXPECT_TRUE(fs::is_symlink(home / ".claude/skills/my-notes"));
  EXPECT_EQ(testing::read_file(entry / "SKILL.md"), "---\nname: notes\ndescription: Notes\n---\nBody\n");
}

TEST_F(GroupMethods, APersonalCopyWithoutAnAgentsListIsLinkedForBothAgents) {
  place_notes(home / "team" / "notes");
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    const char* agents;  // the parameter's JSON, or none
    const char* linked;   // the listed skill's agents
    bool claude_link;
  } cases[] = {
      {"absent", nullptr, R"(["claude","codex"])", true},
      {"a-string", R"("claude")", R"(["claude","codex"])", true},
      {"an-object", R"({"codex":true})", R"(["claude","codex"])", true},
      {"codex-only", R"(["codex"])", R"(["codex"])", false},
  };
  for (const auto& c : cases) {
    auto reviewed = call("review.groupPersonalCopy",
                         key_params(kGroupA, R"(,"skillId":")" + std::string(kSkill) + R"(","name":")" + c.name +
                                                 "\"" + (c.agents ? R"(,"agents":)" + std::string(c.agents) : "")));
    ASSERT_TRUE(reviewed) << c.name << " " << outcome(reviewed);
    auto applied = call("operation.apply", R"({"reviewToken":")" + str(*reviewed, "reviewToken") + "\"}");
    ASSERT_TRUE(applied) << c.name << " " << outcome(applied);
    EXPECT_EQ(fs::is_symlink(home / ".claude/skills" / c.name), c.claude_link) << c.name;
    auto listed = call("library.list", "{}");
    ASSERT_TRUE(listed) << outcome(listed);
    std::string agents = "<not listed>";
    for (const auto& skill : listed->find("skills")->as_array())
      if (str(skill, "name") == c.name) agents = json::write(*skill.find("agents"));
    EXPECT_EQ(agents, c.linked) << c.name;
  }
}

}  // namespace
}  // namespace zevaved_host::service
