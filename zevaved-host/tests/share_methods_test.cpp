// The shares.* methods on a host signed in to the cloud stand-in: the order
// in which their parameters are read, what they pass to the sync engine and
// the reply objects around the engine's share objects.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "sync_fixture.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_host/share_methods.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::share_methods_test {
namespace {

namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;

constexpr const char* kSkill = "a1a1a1a1-1111-4111-8111-111111111111";
constexpr const char* kRevision = "b2b2b2b2-2222-4222-8222-222222222222";
constexpr const char* kGroup = "9a9a9a9a-0000-4000-8000-000000000001";
constexpr const char* kEmptyGroup = "9a9a9a9a-0000-4000-8000-000000000002";
constexpr const char* kOperation = "e7e7e7e7-0000-4000-8000-000000000001";

class ShareMethods : public testing::SignedInHost {
 public:
  void SetUp() override {
    SignedInHost::SetUp();
    if (HasFatalFailure()) return;
    standin->set_configuration(
        R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups"],"limits":{},)"
        R"("agentSkillsBaseline":null})");
    testing::seed_notes_skill(*standin, root / "seed", kSkill, {kRevision}, me.accountID, true);
  }
  static std::string create_params(const std::string& more = "") {
    return std::string(R"({"groupId":")") + kGroup + R"(","skillId":")" + kSkill + R"(","revisionId":")" + kRevision +
           "\"" + more + "}";
  }
};

TEST_F(ShareMethods, ParametersRepliesAndRefusals) {
  auto created = call("shares.create", create_params(R"(,"publicConsent":"true")"));
  ASSERT_TRUE(created) << outcome(created);
  const json::Value& share = *created->find("share");
  const std::string share_id = str(share, "shareId");
  EXPECT_EQ(str(*created, "state"), "offered");
  EXPECT_TRUE(zevaved_core::sync::wire::valid_id(str(*created, "operationId")));
  EXPECT_EQ(*share.find("publicConsent"), json::Value(false));
  EXPECT_EQ(share.find("state"), nullptr);

  struct Case {
    const char* method;
    std::string params;
    std::string expected;  // "ok", or the error's code and message
    std::function<void(const json::Value&)> check = nullptr;
  } cases[] = {
      {"shares.withdraw", R"({"expectedVersion":4.0})", "invalid_input expectedVersion is required"},
      {"shares.withdraw", R"({"expectedVersion":"4","groupId":5})", "invalid_input expectedVersion is required"},
      {"shares.withdraw", R"({"expectedVersion":9223372036854775808})", "invalid_input expectedVersion is required"},
      {"shares.withdraw", R"({"groupId":")" + std::string(kGroup) + "\"}", "invalid_input expectedVersion is required"},
      {"shares.withdraw", R"({"expectedVersion":1})", "invalid_input groupId is required"},
      {"shares.withdraw", R"({"expectedVersion":1,"groupId":")" + std::string(kGroup) + "\"}",
       "invalid_input shareId is required"},
      // A negative version goes to the service, which holds another one.
      {"shares.withdraw",
       R"({"expectedVersion":-1,"groupId":")" + std::string(kGroup) + R"(","shareId":")" + share_id + "\"}",
       "version_conflict the share has another version (version_conflict)"},
      {"shares.create", R"({"groupId":")" + std::string(kGroup) + R"(","revisionId":")" + kRevision + "\"}",
       "invalid_input skillId is required"},
      {"shares.create",
       R"({"groupId":"9A9A9A9A-0000-4000-8000-000000000001","skillId":")" + std::string(kSkill) +
           R"(","revisionId":")" + kRevision + "\"}",
       "invalid_input groupId must be a lower-case UUID"},
      {"shares.create", create_params(R"(,"shareId":7,"operationId":"x")"),
       "invalid_input operationId must be a lower-case UUID"},
      {"shares.list", "{}", "invalid_input groupId is required"},
      {"shares.list", R"({"groupId":")" + std::string(kEmptyGroup) + "\"}", "ok",
       [](const json::Value& r) { EXPECT_EQ(json::write(r), R"({"shares":[]})"); }},
      {"shares.list", R"({"groupId":")" + std::string(kGroup) + "\"}", "ok",
       [&](const json::Value& r) {
         const auto& listed = r.find("shares")->as_array();
         ASSERT_EQ(listed.size(), 1u);
         EXPECT_EQ(str(listed[0], "state"), "offered");
         EXPECT_EQ(str(listed[0], "shareId"), share_id);
       }},
      {"shares.withdraw",
       R"({"expectedVersion":1,"operationId":")" + std::string(kOperation) + R"(","groupId":")" + kGroup +
           R"(","shareId":")" + share_id + "\"}",
       "ok",
       [](const json::Value& r) {
         EXPECT_EQ(str(r, "operationId"), kOperation);
         EXPECT_EQ(str(r, "state"), "withdrawn(reason: owner)");
         EXPECT_EQ(str(*r.find("share"), "status"), "withdrawn");
       }},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.params);
    EXPECT_EQ(outcome(r), c.expected) << c.method << " " << c.params;
    if (r && c.check) c.check(*r);
  }

  // Without an operation id a withdrawal answers a fresh one.
  auto second = call("shares.create", create_params(R"(,"publicConsent":true)"));
  ASSERT_TRUE(second) << outcome(second);
  auto withdrawn = call("shares.withdraw", R"({"expectedVersion":1,"groupId":")" + std::string(kGroup) +
                                               R"(","shareId":")" + str(*second->find("share"), "shareId") + "\"}");
  ASSERT_TRUE(withdrawn) << outcome(withdrawn);
  EXPECT_TRUE(zevaved_core::sync::wire::valid_id(str(*withdrawn, "operationId")));
  EXPECT_NE(str(*withdrawn, "operationId"), str(*second, "operationId"));
}

TEST_F(ShareMethods, TheEntryFormSetsStateOnACopy) {
  const json::Value live = *json::parse(
      R"({"status":"live","state":"stale","copied":{"number":1},"live":[{"number":1,"sequence":3}],"title":"T"})");
  const json::Value listed = shares_json({live});
  EXPECT_EQ(json::write(listed),
            R"json([{"copied":{"number":1},"live":[{"number":1,"sequence":3}],"state":"live(release: 3)",)json"
            R"json("status":"live","title":"T"}])json");
  EXPECT_EQ(str(live, "state"), "stale");
}

TEST_F(ShareMethods, WithoutGroupsOnTheServiceEveryMethodIsRefused) {
  standin->set_configuration(R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync"]})");
  for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
           {"shares.list", R"({"groupId":")" + std::string(kGroup) + "\"}"},
           {"shares.create", create_params()},
           {"shares.withdraw",
            R"({"expectedVersion":1,"groupId":")" + std::string(kGroup) + R"(","shareId":")" + kOperation + "\"}"}})
    EXPECT_EQ(outcome(call(method, params)), "unavailable temporarily unavailable: groups are not available on this service")
        << method;
}

}  // namespace
}  // namespace zevaved_host::service::share_methods_test
