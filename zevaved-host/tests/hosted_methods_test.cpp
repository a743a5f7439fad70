// The hosted.* methods on a host signed in to the cloud stand-in: source
// tokens and their lifetime, the parameter rules, the reply of a failed
// draft save, the publication list's reading, and a whole publication from
// source to withdrawal.
#include <gtest/gtest.h>

#include <functional>

#include "sync_fixture.h"
#include "zevaved_core/sync/hosted_operations.h"
#include "zevaved_host/hosted_methods.h"
#include "zevaved_platform/root.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::hosted_methods_test {
namespace {

namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;

const std::string kSkill = "a1a1a1a1-1111-4111-8111-111111111111";
const std::string kRevision = "b2b2b2b2-2222-4222-8222-222222222222";
const std::string kPublication = "c3c3c3c3-0000-4000-8000-000000000001";
const std::string kApi = "/api/native/v1";

class HostedMethods : public testing::SignedInHost {
 protected:
  void SetUp() override {
    SignedInHost::SetUp();
    if (HasFatalFailure()) return;
    seed = root / "seed";
    testing::seed_notes_skill(*standin, seed, kSkill, {kRevision.c_str()}, me.accountID);
    if (HasFatalFailure()) return;
    standin->put_cloud_skill(kSkill, CloudStandIn::cloud_skill_json(kSkill, me.accountID, kRevision));
  }

  json::Value ok(std::string_view method, const std::string& params) {
    auto r = call(method, params);
    EXPECT_TRUE(r) << method << ": " << outcome(r);
    return r ? *r : json::Value();
  }
  std::string source_token() {
    return str(ok("hosted.source", R"({"skillId":")" + kSkill + R"(","revisionId":")" + kRevision + "\"}"),
               "sourceToken");
  }
  // A draft save that stops at the publication id check: proves the token
  // passed without asking the service anything.
  std::string presented(const std::string& token) {
    return outcome(call("hosted.draft.save", R"({"sourceToken":")" + token +
                                                 R"(","title":"Notes","license":"MIT","publicationId":"ABC"})"));
  }
  std::string save_params(const std::string& token, const std::string& rest = "") {
    return R"({"sourceToken":")" + token + R"(","title":"Notes","license":"MIT","slug":"notes")" + rest + "}";
  }
  std::size_t publication_requests() {
    std::size_t n = 0;
    for (const auto& r : standin->requests())
      if (r.path.starts_with(kApi + "/publications/")) ++n;
    return n;
  }
  // The member, or null (and a failure) when the value has none.
  static const json::Value& at(const json::Value& v, std::string_view key) {
    static const json::Value none;
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    if (!m) ADD_FAILURE() << "no " << key << " in " << json::write(v);
    return m ? *m : none;
  }
  static std::vector<std::string> keys(const json::Value& v) {
    std::vector<std::string> out;
    for (const auto& m : v.as_object()) out.push_back(m.key);
    return out;
  }
  // The account's publication list answers these items once.
  void list_once(const std::string& items) {
    standin->add_fault("GET", kApi + "/account/publications", 1,
                       Fault::answer({200, "application/json", {}, R"({"items":[)" + items + "]}"}));
  }
  std::string summary(const std::string& publication, const std::string& skill, const std::string& status,
                      bool setup_public, bool with_url) {
    const std::string url = with_url ? "\"" + standin->origin() + "/u/someone/skills/notes\"" : "null";
    return R"({"canonicalUrl":)" + url + R"(,"currentReleaseId":null,"draftSlug":"notes","publicationId":")" +
           publication + R"(","setupPublic":)" + (setup_public ? "true" : "false") + R"(,"skillId":")" + skill +
           R"(","slug":"notes","status":")" + status + "\"}";
  }

  fs::path seed;
};

TEST_F(HostedMethods, ASourceTokenServesForSixHundredSeconds) {
  const json::Value source = ok("hosted.source", R"({"skillId":")" + kSkill + R"(","revisionId":")" + kRevision + "\"}");
  EXPECT_EQ(keys(source), (std::vector<std::string>{"bundleHash", "displayName", "files", "revisionId", "skillId",
                                                    "sourceToken", "validation"}));
  const auto bundle = zevaved_platform::read_bundle_dir(seed).value();
  EXPECT_EQ(str(source, "bundleHash"), bundle.hash());
  EXPECT_EQ(at(source, "files").as_array().size(), bundle.manifest().entries().size());
  EXPECT_EQ(str(source, "skillId"), kSkill);
  EXPECT_EQ(str(source, "revisionId"), kRevision);
  const std::string token = str(source, "sourceToken");
  EXPECT_TRUE(zevaved_core::sync::wire::valid_id(token)) << token;

  const std::string passes = "invalid_input publicationId must be a lower-case UUID";
  const std::string stale = "review_stale review the source again (hosted.source)";
  EXPECT_EQ(presented(token), passes);
  EXPECT_EQ(presented(token), passes) << "using a token leaves it in place";
  EXPECT_EQ(publication_requests(), 0u) << "a malformed publication id is refused before any service call";
  shared->advance_clock(std::chrono::seconds(599));
  EXPECT_EQ(presented(token), passes);
  shared->advance_clock(std::chrono::seconds(1));
  EXPECT_EQ(presented(token), stale);
  EXPECT_EQ(outcome(call("hosted.review", R"({"confirmRedistributionRights":true,"sourceToken":")" + token +
                                              R"(","publicationId":")" + kPublication + "\"}")),
            stale);
  {
    auto state = shared->lock_state();
    EXPECT_EQ(state->hosted_sources.entries.count(token), 1u) << "a stale token is refused, not removed";
  }
  const std::string fresh = source_token();
  {
    auto state = shared->lock_state();
    EXPECT_EQ(state->hosted_sources.entries.count(token), 0u) << "the next source purges it";
  }
  EXPECT_EQ(presented(fresh), passes);
}

TEST_F(HostedMethods, ATestHarnessShortensTheSourceLifetime) {
  set_env(REVIEW_LIFETIME_ENV, "2000");
  const std::string token = source_token();
  const std::string passes = "invalid_input publicationId must be a lower-case UUID";
  // Real time passes too: well before the end, then past it.
  shared->advance_clock(std::chrono::milliseconds(1000));
  EXPECT_EQ(presented(token), passes);
  shared->advance_clock(std::chrono::milliseconds(1000));
  EXPECT_EQ(presented(token), "review_stale review the source again (hosted.source)");
}

TEST_F(HostedMethods, TheSeventeenthSourceDropsTheOldest) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < MAX_HOSTED_SOURCES + 1; ++i) tokens.push_back(source_token());
  EXPECT_EQ(presented(tokens[0]), "review_stale review the source again (hosted.source)");
  for (std::size_t i = 1; i < tokens.size(); ++i)
    EXPECT_EQ(presented(tokens[i]), "invalid_input publicationId must be a lower-case UUID") << i;
}

TEST_F(HostedMethods, ParametersAreReadByTheirRules) {
  const std::string token = source_token();
  const std::string pub = R"(","publicationId":")" + kPublication + "\"";
  struct Case {
    std::string name;
    std::string method;
    std::string params;
    std::string want;
  };
  const Case cases[] = {
      {"a draft save without a token", "hosted.draft.save", R"({"title":"Notes","license":"MIT"})",
       "invalid_input sourceToken is required"},
      {"an unknown token", "hosted.draft.save", save_params("d4d4d4d4-0000-4000-8000-000000000000"),
       "review_stale review the source again (hosted.source)"},
      {"a draft save without a title", "hosted.draft.save", R"({"sourceToken":")" + token + R"(","license":"MIT"})",
       "invalid_input title is required"},
      {"the rights confirmed as a string", "hosted.review",
       R"({"confirmRedistributionRights":"true","sourceToken":")" + token + pub + "}",
       "invalid_input confirm you have the right to publish these files"},
      {"the rights not confirmed, checked before the token", "hosted.review", R"({"publicationId":"x"})",
       "invalid_input confirm you have the right to publish these files"},
      {"a review without a publication", "hosted.review",
       R"({"confirmRedistributionRights":true,"sourceToken":")" + token + "\"}", "invalid_input publicationId is required"},
      {"an unknown review token", "hosted.publish", R"({"reviewToken":"nope"})",
       "review_stale unknown or already used review; review again"},
      {"a settle without its kind", "hosted.settle", R"({"publicationId":")" + kPublication + "\"}",
       "invalid_input kind is required"},
      {"a retry without an operation", "hosted.retry", "{}", "invalid_input operationId is required"},
      {"a visibility without a skill", "hosted.visibility", R"({"skillId":""})", "invalid_input skillId is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(call(c.method, c.params)), c.want) << c.name;
  EXPECT_EQ(publication_requests(), 0u);
}

// The connection loop tells every client that the hosted publications (and,
// after a local removal, the library) may have changed once the router has
// answered, whether the method succeeded or failed: the app refreshes on it.
TEST_F(HostedMethods, EveryChangeTellsItsDomainsAfterItsAnswerEvenWhenRefused) {
  const std::string hosted = R"(status.changed {"domains":["hosted"],"reason":")";
  struct Case {
    std::string method;
    std::string expected;
  };
  const Case cases[] = {
      {"hosted.review", hosted + "hosted.review\"}"},
      {"hosted.settle", hosted + "hosted.settle\"}"},
      {"hosted.retry", hosted + "hosted.retry\"}"},
      {"hosted.publish", hosted + "hosted.publish\"}"},
      {"hosted.resolve", hosted + "hosted.resolve\"}"},
      {"hosted.withdraw", hosted + "hosted.withdraw\"}"},
      {"hosted.draft.save", hosted + "hosted.draft.save\"}"},
      {"hosted.makePrivate", hosted + "hosted.makePrivate\"}"},
      {"sync.removeLocal", R"(status.changed {"domains":["library"],"reason":"sync.removeLocal"})"},
  };
  (void)published();
  for (const auto& c : cases) {
    EXPECT_TRUE(through_connection(c.method, "{}").starts_with("invalid_input ")) << c.method;
    EXPECT_EQ(published(), std::vector<std::string>{c.expected}) << c.method;
  }
  // A method that changes nothing tells nothing.
  EXPECT_TRUE(through_connection("hosted.visibility", "{}").starts_with("invalid_input "));
  EXPECT_TRUE(published().empty());
}

TEST_F(HostedMethods, TheExpectedVersionCountsOnlyAsAnInteger) {
  const std::string token = source_token();
  // "3", 3.0 and 2^63 are no expectation: the save creates the draft.
  for (const std::string_view version : {R"("3")", "3.0", "9223372036854775808"}) {
    const std::string pub = zevaved_core::sync::wire::new_id().value();
    auto saved = call("hosted.draft.save", save_params(token, R"(,"publicationId":")" + pub +
                                                                  R"(","expectedVersion":)" + std::string(version)));
    EXPECT_EQ(outcome(saved), "ok") << version;
  }
  const json::Value saved = ok("hosted.draft.save", save_params(token, R"(,"publicationId":")" + kPublication + "\""));
  EXPECT_EQ(keys(saved), (std::vector<std::string>{"draft", "publicationId"}));
  EXPECT_EQ(str(saved, "publicationId"), kPublication);
  EXPECT_EQ(at(at(saved, "draft"), "version"), json::Value(1));

  const std::string review = R"({"confirmRedistributionRights":true,"sourceToken":")" + token +
                             R"(","publicationId":")" + kPublication + R"(","expectedVersion":)";
  const std::string withdraw = R"({"publicationId":")" + kPublication + R"(","expectedVersion":)";
  struct Case {
    std::string method;
    std::string params;
    std::string want;
  };
  const Case cases[] = {
      {"hosted.review", review + "-1}", "review_stale the draft changed; read it again"},
      {"hosted.review", review + "2}", "review_stale the draft changed; read it again"},
      {"hosted.withdraw", withdraw + "-1}", "review_stale the publication changed; read it again"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(call(c.method, c.params)), c.want) << c.params;
  // Ignored expectations let the review go ahead.
  auto reviewed = call("hosted.review", review + "\"1\"}");
  ASSERT_TRUE(reviewed) << outcome(reviewed);
  EXPECT_TRUE(at(*reviewed, "expiresAt").is_number());
  EXPECT_EQ(str(*reviewed, "kind"), "hostedPublish");
  EXPECT_EQ(str(*reviewed, "publicationId"), kPublication);
  EXPECT_EQ(keys(*reviewed),
            (std::vector<std::string>{"attribution", "bundleHash", "contentHash", "disclosure", "draft", "expiresAt",
                                      "files", "kind", "publicationId", "reviewId", "reviewToken"}));
  // The publication review is not for operation.apply; spent there, it is
  // gone for hosted.publish too.
  const std::string review_token = str(*reviewed, "reviewToken");
  EXPECT_EQ(outcome(call("operation.apply", R"({"reviewToken":")" + review_token + "\"}")),
            "invalid_input a publication review is applied with hosted.publish");
  EXPECT_EQ(outcome(call("hosted.publish", R"({"reviewToken":")" + review_token + "\"}")),
            "review_stale unknown or already used review; review again");
  EXPECT_EQ(outcome(call("hosted.withdraw", withdraw + "1}")), "ok");
}

TEST_F(HostedMethods, AFailedDraftSaveNamesTheOperationItLeft) {
  const std::string token = source_token();
  standin->add_fault("PUT", kApi + "/publications/" + kPublication + "/draft", 1, Fault::drop(true));
  auto lost = call("hosted.draft.save", save_params(token, R"(,"publicationId":")" + kPublication + "\""));
  ASSERT_FALSE(lost);
  const json::Value operations = at(ok("hosted.operations", "{}"), "operations");
  ASSERT_EQ(operations.as_array().size(), 1u);
  const json::Value& op = operations.as_array()[0];
  ASSERT_TRUE(lost.error().data);
  EXPECT_EQ(json::write(*lost.error().data),
            R"({"operationId":")" + str(op, "operationId") + R"(","publicationId":")" + kPublication + "\"}");
  EXPECT_EQ(keys(op), (std::vector<std::string>{"blocked", "complete", "kind", "operationId", "publicationId",
                                                "rejectedFields", "resolution", "responseCode", "responseStatus",
                                                "uncertain"}));
  EXPECT_EQ(str(op, "kind"), "draft");
  EXPECT_EQ(at(op, "complete"), json::Value(false));
  EXPECT_EQ(at(op, "uncertain"), json::Value(true));
  EXPECT_TRUE(at(op, "responseStatus").is_null());
  EXPECT_TRUE(at(op, "responseCode").is_null());
  EXPECT_EQ(json::write(at(op, "rejectedFields")), "[]");

  // A save refused before anything is recorded names no operation; a save
  // without an id names the one it made up.
  auto refused = call("hosted.draft.save", R"({"sourceToken":")" + token + R"(","title":"Notes","license":"MIT","slug":"Not A Slug"})");
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().data);
  const json::Value& data = *refused.error().data;
  EXPECT_TRUE(at(data, "operationId").is_null()) << json::write(data);
  EXPECT_TRUE(zevaved_core::sync::wire::valid_id(str(data, "publicationId"))) << json::write(data);

  // The service did apply the lost save: retrying settles it as applied.
  EXPECT_EQ(json::write(ok("hosted.retry", R"({"operationId":")" + str(op, "operationId") + "\"}")),
            R"({"resolution":"applied"})");
}

TEST_F(HostedMethods, SettlingARefusedSaveSkipsTheNamedOperations) {
  const std::string token = source_token();
  const std::string with_pub = R"(,"publicationId":")" + kPublication + "\"";
  ok("hosted.draft.save", save_params(token, with_pub));
  const std::string first = str(at(ok("hosted.operations", "{}"), "operations").as_array()[0], "operationId");
  standin->refuse_next_publication_write(CloudStandIn::refusal(400, "invalid_request", "the title is not valid",
                                                               false, std::nullopt, R"({"fields":["title"]})"));
  auto refused = call("hosted.draft.save", save_params(token, with_pub + R"(,"expectedVersion":1)"));
  ASSERT_FALSE(refused);
  const std::string second = str(*refused.error().data, "operationId");
  ASSERT_TRUE(zevaved_core::sync::wire::valid_id(second)) << json::write(*refused.error().data);

  const std::string settle = R"({"publicationId":")" + kPublication + R"(","kind":"draft","existing":)";
  EXPECT_EQ(outcome(call("hosted.settle", settle + R"(["b","a","b",7]})")),
            "recovery_required recovery required: no single refused operation");
  EXPECT_EQ(json::write(ok("hosted.settle", settle + R"([")" + first + R"(",7,")" + first + R"(","a"]})")),
            R"x({"rejectedFields":["title"],"resolution":"rejected(invalid_request)"})x");
  const json::Value ops = at(ok("hosted.operations", "{}"), "operations");
  const json::Value& settled = ops.as_array()[1];
  EXPECT_EQ(str(settled, "operationId"), second);
  EXPECT_EQ(str(settled, "resolution"), "rejected(invalid_request)");
  EXPECT_EQ(str(settled, "responseCode"), "invalid_request");
  EXPECT_EQ(at(settled, "responseStatus"), json::Value(400));
  EXPECT_EQ(json::write(at(settled, "rejectedFields")), R"(["title"])");
}

TEST_F(HostedMethods, VisibilityReadsThePublicationList) {
  const std::string other = "e5e5e5e5-0000-4000-8000-000000000000";
  const std::string p1 = "c3c3c3c3-0000-4000-8000-000000000011";
  const std::string p2 = "c3c3c3c3-0000-4000-8000-000000000012";
  struct Case {
    std::string name;
    std::string items;
    std::string visibility;
    std::string member;     // the member that carries a summary
    std::string publication;  // its publicationId, or "null"
  };
  const Case cases[] = {
      {"published and shown", summary(p1, kSkill, "draft", false, false) + "," + summary(p2, kSkill, "published", true, true),
       "public", "publication", p2},
      {"published, public, without an address", summary(p1, kSkill, "published", true, false), "hidden", "publication",
       p1},
      {"published, not public", summary(p1, kSkill, "published", false, true), "hidden", "publication", p1},
      {"a draft only", summary(p1, kSkill, "withdrawn", false, false) + "," + summary(p2, kSkill, "draft", false, false),
       "draft", "publication", p2},
      {"withdrawn ones are reusable", summary(p1, kSkill, "withdrawn", false, false), "private", "reusable", p1},
      {"no summary of this skill", summary(p1, other, "published", true, true), "private", "reusable", "null"},
  };
  for (const auto& c : cases) {
    list_once(c.items);
    const json::Value got = ok("hosted.visibility", R"({"skillId":")" + kSkill + "\"}");
    EXPECT_EQ(str(got, "visibility"), c.visibility) << c.name;
    const json::Value* carried = got.find(c.member);
    ASSERT_TRUE(carried) << c.name << ": " << json::write(got);
    EXPECT_EQ(carried->is_null() ? "null" : str(*carried, "publicationId"), c.publication) << c.name;
    EXPECT_EQ(got.find("page") != nullptr, c.visibility == "public") << c.name;
  }
  list_once(summary(p1, kSkill, "draft", false, false));
  EXPECT_EQ(outcome(call("hosted.makePrivate", R"({"skillId":")" + kSkill + "\"}")),
            "invalid_input this skill is not public");
}

TEST_F(HostedMethods, ASyncedRevisionIsPublishedListedAndMadePrivate) {
  const std::string token = source_token();
  const json::Value saved = ok("hosted.draft.save", save_params(token));
  const std::string pub = str(saved, "publicationId");
  ASSERT_TRUE(zevaved_core::sync::wire::valid_id(pub)) << json::write(saved);
  EXPECT_EQ(str(at(saved, "draft"), "publicationId"), pub);

  const json::Value reviewed = ok("hosted.review", R"({"confirmRedistributionRights":true,"sourceToken":")" + token +
                                                       R"(","publicationId":")" + pub + R"(","expectedVersion":1})");
  const json::Value published = ok("hosted.publish", R"({"reviewToken":")" + str(reviewed, "reviewToken") + "\"}");
  EXPECT_EQ(keys(published), std::vector<std::string>{"release"});
  EXPECT_EQ(outcome(call("hosted.publish", R"({"reviewToken":")" + str(reviewed, "reviewToken") + "\"}")),
            "review_stale unknown or already used review; review again");

  const json::Value mine = at(ok("hosted.mine", "{}"), "publications");
  ASSERT_TRUE(mine.is_array() && mine.as_array().size() == 1) << json::write(mine);
  const json::Value& listed = mine.as_array()[0];
  EXPECT_EQ(str(listed, "publicationId"), pub);
  EXPECT_EQ(str(listed, "status"), "published");
  const std::string page = str(listed, "canonicalUrl");
  EXPECT_TRUE(page.starts_with(standin->origin() + "/u/")) << page;
  EXPECT_EQ(str(ok("hosted.address", R"({"publicationId":")" + pub + "\"}"), "canonicalUrl"), page);

  const json::Value shown = ok("hosted.visibility", R"({"skillId":")" + kSkill + "\"}");
  EXPECT_EQ(str(shown, "visibility"), "public");
  EXPECT_EQ(str(shown, "page"), page);

  const json::Value made_private = ok("hosted.makePrivate", R"({"skillId":")" + kSkill + "\"}");
  EXPECT_EQ(str(at(made_private, "draft"), "status"), "withdrawn");
  const json::Value hidden = ok("hosted.visibility", R"({"skillId":")" + kSkill + "\"}");
  EXPECT_EQ(str(hidden, "visibility"), "private");
  EXPECT_EQ(str(at(hidden, "reusable"), "publicationId"), pub);

  std::vector<std::string> kinds;
  const json::Value operations = at(ok("hosted.operations", "{}"), "operations");
  ASSERT_TRUE(operations.is_array());
  for (const auto& op : operations.as_array()) {
    kinds.push_back(str(op, "kind"));
    EXPECT_EQ(at(op, "complete"), json::Value(true)) << json::write(op);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"draft", "review", "publish", "withdraw"}));
}

// A service that answers "later" (503 with Retry-After) did nothing:
// the publish is told with the delay, stays in the log as never sent (not in
// doubt, not blocked, no receipt asked for), and Try Again sends it anew.
TEST_F(HostedMethods, APublishTheServiceAskedToSendLaterIsSentAgainByTryAgain) {
  const std::string token = source_token();
  const std::string pub = str(ok("hosted.draft.save", save_params(token)), "publicationId");
  const json::Value reviewed = ok("hosted.review", R"({"confirmRedistributionRights":true,"sourceToken":")" +
                                                       token + R"(","publicationId":")" + pub +
                                                       R"(","expectedVersion":1})");
  const std::string publish_path = kApi + "/publications/" + pub + "/publish";
  standin->add_fault("POST", publish_path, 1, Fault::retry_after(503, 40));
  auto later = call("hosted.publish", R"({"reviewToken":")" + str(reviewed, "reviewToken") + "\"}");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().code, "rate_limited");
  EXPECT_TRUE(later.error().retryable);
  ASSERT_TRUE(later.error().data);
  EXPECT_EQ(at(*later.error().data, "retryAfterSeconds"), json::Value(40)) << json::write(*later.error().data);

  const json::Value ops = at(ok("hosted.operations", "{}"), "operations");
  const json::Value& publish = ops.as_array().back();
  EXPECT_EQ(str(publish, "kind"), "publish");
  EXPECT_EQ(at(publish, "uncertain"), json::Value(false)) << json::write(publish);
  EXPECT_TRUE(at(publish, "blocked").is_null()) << json::write(publish);
  EXPECT_EQ(at(publish, "complete"), json::Value(false));

  EXPECT_EQ(json::write(ok("hosted.retry", R"({"operationId":")" + str(publish, "operationId") + "\"}")),
            R"({"resolution":"applied"})");
  std::size_t posts = 0, receipts = 0;
  for (const auto& r : standin->requests()) {
    if (r.method == "POST" && r.path == publish_path) ++posts;
    if (r.path.starts_with(kApi + "/operations/")) ++receipts;
  }
  EXPECT_EQ(posts, 2u);
  EXPECT_EQ(receipts, 0u);
  const json::Value mine = at(ok("hosted.mine", "{}"), "publications");
  ASSERT_FALSE(mine.as_array().empty());
  EXPECT_EQ(str(mine.as_array().back(), "status"), "published");
}

TEST(PublicationSelection, OnlyStringMembersMatch) {
  const auto parse = [](std::string_view text) { return json::parse(text).value(); };
  const Publications entries = {parse(R"({"skillId":7,"status":"published"})"), parse(R"([1])"),
                                parse(R"({"skillId":"s","status":null})"), parse(R"({"skillId":"s","status":"draft"})"),
                                parse(R"({"skillId":"t","status":"published"})")};
  EXPECT_EQ(entries_for_skill(entries, "s").size(), 2u);
  EXPECT_EQ(entries_for_skill(entries, "7").size(), 0u);
  EXPECT_EQ(next_draft(entries), entries[3]);
  EXPECT_EQ(next_published(entries), entries[0]);
  EXPECT_FALSE(next_withdrawn(entries));
  EXPECT_FALSE(find_published_skill(entries, "s"));
  EXPECT_EQ(find_published_skill(entries, "t"), entries[4]);
}

}  // namespace
}  // namespace zevaved_host::service::hosted_methods_test
