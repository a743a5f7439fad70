// service.availability over a configuration fetch the test controls, with
// the host's clock moved instead of waited out; and the groups flag that
// follows it.
#include "host_fixture.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_host/availability.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/router.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::availability_test {
namespace {

using namespace testing_host;

class Availability : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    shared->fetch_configuration = [this]() -> std::expected<ConfigurationAnswer, sync::SyncError> {
      ++fetches;
      if (failure) return std::unexpected(*failure);
      return answer;
    };
  }
  void serve(std::string body, std::uint16_t status = 200) {
    answer = ConfigurationAnswer{status, std::move(body)};
    failure.reset();
  }
  static std::string outcome(const std::expected<json::Value, RpcError>& r) {
    return r ? json::write(*r) : r.error().code + " " + r.error().message + (r.error().retryable ? " (retry)" : "");
  }

  int fetches = 0;
  ConfigurationAnswer answer;
  std::optional<sync::SyncError> failure;
};

TEST_F(Availability, TheConfigurationDocumentBecomesTheFeatureFlags) {
  struct Case {
    std::string body;
    std::uint16_t status;
    std::string expected;
  };
  const std::string v1 = R"("apiVersion":1,"minimumClientProtocol":1)";
  const Case cases[] = {
      {"{" + v1 + R"(,"features":["groups",7,{"a":1},"hosted_publication"]})", 200,
       R"({"agentSkillsBaseline":null,"groups":true,"hosted":true,"limits":null,"personalSync":false,)"
       R"("publicDiscovery":true})"},
      {"{" + v1 + R"(,"features":"personal_sync","limits":{"b":2,"a":1},"agentSkillsBaseline":[1]})", 200,
       R"({"agentSkillsBaseline":[1],"groups":false,"hosted":false,"limits":{"b":2,"a":1},"personalSync":false,)"
       R"("publicDiscovery":false})"},
      {R"({"apiVersion":2,"minimumClientProtocol":1})", 200, "incompatible_protocol this service needs a newer zevaved"},
      {R"({"apiVersion":1.0,"minimumClientProtocol":1})", 200, "incompatible_protocol this service needs a newer zevaved"},
      {R"({"apiVersion":1,"minimumClientProtocol":"1"})", 200, "incompatible_protocol this service needs a newer zevaved"},
      {R"({"apiVersion":1})", 200, "incompatible_protocol this service needs a newer zevaved"},
      {"[]", 200, "incompatible_protocol this service needs a newer zevaved"},
      {"<html>", 200, "protocol_violation configuration"},
      {"{}", 503, "unavailable the service answered 503"},
  };
  for (const auto& c : cases) {
    serve(c.body, c.status);
    EXPECT_EQ(outcome(availability(*shared, true)), c.expected) << c.body;
  }
  failure = sync::SyncError::transport("connection refused");
  auto down = availability(*shared, true);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().code, "transport_unavailable");
  EXPECT_TRUE(down.error().retryable);
}

TEST_F(Availability, OneFetchServesSixHundredSecondsAndFailuresKeepTheCache) {
  serve(R"({"apiVersion":1,"minimumClientProtocol":1,"features":["groups"]})");
  const auto first = availability(*shared, false);
  ASSERT_TRUE(first);
  serve(R"({"apiVersion":1,"minimumClientProtocol":1,"features":[]})");
  shared->advance_clock(599s);
  EXPECT_EQ(availability(*shared, false), first);
  // `refresh` counts only as the JSON true.
  EXPECT_EQ(route(*shared, "service.availability", *json::parse(R"({"refresh":"true"})")), first);
  EXPECT_EQ(fetches, 1);

  // A failed refresh leaves the older result in place.
  serve(R"({"apiVersion":2,"minimumClientProtocol":1})");
  EXPECT_FALSE(route(*shared, "service.availability", *json::parse(R"({"refresh":true})")));
  EXPECT_EQ(availability(*shared, false), first);
  EXPECT_EQ(fetches, 2);

  serve(R"({"apiVersion":1,"minimumClientProtocol":1,"features":[]})");
  shared->advance_clock(1s);
  auto later = availability(*shared, false);
  ASSERT_TRUE(later);
  EXPECT_EQ(*later->find("groups"), json::Value(false));
  EXPECT_EQ(fetches, 3);
}

TEST_F(Availability, OnlyLosingGroupsInterruptsGroupWork) {
  const std::string with = R"({"apiVersion":1,"minimumClientProtocol":1,"features":["groups"]})";
  const std::string without = R"({"apiVersion":1,"minimumClientProtocol":1,"features":[]})";
  struct Step {
    std::optional<std::string> body;  // none: the fetch fails
    bool available;
    std::uint64_t interruptions;
  };
  const Step steps[] = {
      {without, false, 0}, {with, true, 0}, {std::nullopt, true, 0},
      {without, false, 1}, {without, false, 1}, {with, true, 1},
  };
  auto state = shared->lock_state();
  for (const auto& s : steps) {
    if (s.body) serve(*s.body);
    else failure = sync::SyncError::transport("down");
    shared->advance_clock(600s);
    refresh_groups_availability(*shared, *state);
    EXPECT_EQ(state->groups_available, s.available);
    EXPECT_EQ(state->group_interruptions->load(), s.interruptions);
  }
}

// The group methods refresh it once their parameters read: with malformed
// ones they are refused before.
TEST_F(Availability, GroupMethodsRefreshTheFlagAndOthersDoNot) {
  serve(R"({"apiVersion":1,"minimumClientProtocol":1,"features":["groups"]})");
  for (const char* method : {"review.edit", "library.list", "sync.history", "hosted.mine", "shares.list",
                             "review.groupPlacement"})
    (void)dispatch(*shared, method, json::Value());
  EXPECT_EQ(fetches, 0);
  const std::string key = R"("groupId":"a0a0a0a0-0000-4000-8000-000000000001",)"
                          R"("collectionId":"a0a0a0a0-0000-4000-8000-000000000002")";
  const std::string team = (shared->identity.library_home / "team").string();
  const std::pair<const char*, std::string> calls[] = {
      {"groups.status", "null"},
      {"shares.list", "{" + key + "}"},
      {"review.groupPlacement", "{" + key + R"(,"destination":")" + team + "\"}"},
      {"sync.once", "null"},
  };
  for (const auto& [method, params] : calls) {
    shared->advance_clock(600s);
    (void)dispatch(*shared, method, *json::parse(params));
  }
  EXPECT_EQ(fetches, 4);
}

// The host's own client against the loopback stand-in of the service.
class AvailabilityFromTheService : public HostFixture {
 protected:
  void SetUp() override {
    auto started = zevaved_testsupport::CloudStandIn::start();
    ASSERT_TRUE(started) << started.error();
    service = std::move(*started);
    issuer = service->origin();
    HostFixture::SetUp();
  }
  int configuration_requests() const {
    int n = 0;
    for (const auto& r : service->requests())
      if (r.method == "GET" && r.path == "/api/native/v1/configuration") ++n;
    return n;
  }
  std::expected<json::Value, RpcError> call(const char* params) {
    return route(*shared, "service.availability", *json::parse(params));
  }
  std::unique_ptr<zevaved_testsupport::CloudStandIn> service;
};

TEST_F(AvailabilityFromTheService, ReadsTheConfigurationAndCachesIt) {
  using zevaved_testsupport::Fault;
  service->set_configuration(
      R"({"apiVersion":1,"minimumClientProtocol":1,"features":[1,"personal_sync",2.5,"groups"],"limits":{"x":1}})");
  auto first = call("{}");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(json::write(*first),
            R"({"agentSkillsBaseline":null,"groups":true,"hosted":false,"limits":{"x":1},"personalSync":true,)"
            R"("publicDiscovery":false})");
  EXPECT_EQ(call(R"({"refresh":"true"})"), first);
  EXPECT_EQ(configuration_requests(), 1);

  struct Case {
    std::optional<Fault> fault;
    std::string configuration;
    std::string code;
  };
  const std::string path = "/api/native/v1/configuration";
  const Case refusals[] = {
      {std::nullopt, R"({"apiVersion":2,"minimumClientProtocol":1,"features":[]})", "incompatible_protocol"},
      {Fault::answer({503, "application/json", {}, "{}"}), "", "unavailable"},
      {Fault::answer({200, "application/json", {}, "not json"}), "", "protocol_violation"},
  };
  for (const auto& c : refusals) {
    if (c.fault) service->add_fault("GET", path, 1, *c.fault);
    else service->set_configuration(c.configuration);
    auto refused = call(R"({"refresh":true})");
    ASSERT_FALSE(refused) << c.code;
    EXPECT_EQ(refused.error().code, c.code) << refused.error().message;
    // The older result stays in the cache.
    EXPECT_EQ(call("{}"), first) << c.code;
  }
  EXPECT_EQ(configuration_requests(), 4);

  service->set_configuration(R"({"apiVersion":1,"minimumClientProtocol":1,"features":[]})");
  shared->advance_clock(600s);
  auto later = call("{}");
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(*later->find("groups"), json::Value(false));
  EXPECT_EQ(configuration_requests(), 5);
  // No account token travels with it.
  for (const auto& r : service->requests()) EXPECT_FALSE(r.header("authorization")) << r.path;
}

}  // namespace
}  // namespace zevaved_host::service::availability_test
