// The subscription refresh and the rollout version refresh against the
// cloud stand-in: how local collections follow the service's list, which
// changes stop a collection, and that every refusal leaves the stored
// partition as it was.
#include <gtest/gtest.h>

#include <functional>

#include "group_fixture.h"

namespace zevaved_host::testing::group_refresh_test {
namespace {

namespace json = zevaved_contracts::json;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;

const std::string kSubscriptions = kGroupApi + "/account/subscriptions";
const std::string kRollouts = kGroupApi + "/account/rollouts";

json::Value event(std::string_view kind, const std::string& entity, const std::string& group,
                  std::optional<std::int64_t> version) {
  json::Value out = json::Value::object();
  out.add("sequence", "1").add("kind", std::string(kind)).add("entityId", entity).add("groupId", group);
  out.add("version", version ? json::Value(*version) : json::Value());
  return out;
}

class GroupRefresh : public GroupSync {
 public:
  std::string refresh() { return outcome(groups::refresh_subscriptions(engine())); }
};

TEST_F(GroupRefresh, LocalCollectionsFollowTheListAndStopWithoutAnUnbrokenTrail) {
  struct Case {
    const char* name;
    std::string group = kGroupA;
    std::optional<std::int64_t> local;    // the stored version; none: unknown here
    std::optional<std::int64_t> listed;   // the service's version; none: not listed
    std::vector<std::optional<std::int64_t>> changes;  // "subscription.changed" events of the collection
    std::string status;                   // afterwards
    bool continuity_lost = false;
    bool revoked = false;
  };
  const Case cases[] = {
      {"no longer listed", kGroupA, 3, std::nullopt, {}, "stopped"},
      {"the service went back", kGroupA, 7, 6, {}, "stopped"},
      {"one step with its event", kGroupA, 4, 5, {5}, "pending"},
      {"one step without an event", kGroupA, 4, 5, {}, "stopped"},
      {"one step with two events of it", kGroupA, 4, 5, {5, 5}, "stopped"},
      {"one step with an event beyond it", kGroupA, 4, 5, {5, 6}, "stopped"},
      {"two steps with both events", kGroupA, 4, 6, {5, 6}, "stopped"},
      {"an event without a version", kGroupA, 4, 5, {5, std::nullopt}, "stopped"},
      {"unchanged", kGroupA, 4, 4, {}, "updated"},
      {"unchanged after continuity was lost", kGroupA, 4, 4, {}, "stopped", true},
      {"the group revoked the account", kGroupB, 2, 2, {}, "stopped", false, true},
      {"new here", kGroupA, std::nullopt, 1, {}, "pending"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string col = collection_id(++n);
    const std::string key = c.group + "/" + col;
    auto& p = *engine().partition();
    p.groups.collections.clear();
    p.groups.continuityLost = c.continuity_lost;
    p.deferred = {event("publication.changed", col, c.group, 1)};
    p.memberships = {json::parse(R"({"groupId":")" + kGroupA + R"("})").value(),
                     json::parse(R"({"groupId":")" + kGroupB + R"("})").value()};
    if (c.local) {
      groups::LocalCollection& l = local(c.group, col, *c.local);
      l.approved = true;
      l.appliedReleaseId = kRelease1;
      l.status = "updated";
    }
    if (c.listed) standin->put_subscription(me.accountID, c.group, col, c.changes.empty() ? kRelease1 : kRelease2,
                                            *c.listed);
    for (const auto& v : c.changes) p.deferred.push_back(event("subscription.changed", col, c.group, v));
    if (c.revoked) p.deferred.push_back(event("membership.revoked", c.group, c.group, std::nullopt));
    ASSERT_TRUE(engine().persist());

    ASSERT_EQ(refresh(), "ok");
    ASSERT_TRUE(engine().begin());  // what was stored
    const groups::LocalCollection& after = state().collections.at(key);
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.approved, c.status != "stopped" && c.local.has_value());
    if (c.listed) {
      EXPECT_EQ(after.subscription.version, *c.listed);
    }
    const bool listed = std::ranges::any_of(engine().partition()->subscriptions, [&](const json::Value& s) {
      return s.find("collectionId")->as_string() == col;
    });
    EXPECT_EQ(listed, c.listed.has_value());
    EXPECT_FALSE(state().continuityLost);
    // Only the consumed kinds leave the kept events.
    const auto& kept = engine().partition()->deferred;
    EXPECT_TRUE(kept.size() == 1 && json::equal(kept[0], event("publication.changed", col, c.group, 1)));
    EXPECT_EQ(engine().partition()->memberships.size(), c.revoked ? 1u : 2u);
  }
}

TEST_F(GroupRefresh, EveryRefusalLeavesTheStoredPartitionAsItWas) {
  const std::string col = collection_id(1);
  standin->put_subscription(me.accountID, kGroupA, col, kRelease1, 2);
  standin->put_subscription(me.accountID, kGroupA, collection_id(2), kRelease1, 1);
  auto& p = *engine().partition();
  local(kGroupA, col, 1).approved = true;  // a change the refresh would stop
  p.deferred = {event("membership.revoked", kGroupA, kGroupA, std::nullopt)};
  p.groups.continuityLost = true;
  ASSERT_TRUE(engine().persist());
  const std::string before = stored();
  const auto in_memory = state();

  const std::string sub = R"({"collectionId":")" + col + R"(","groupId":")" + kGroupA + R"(","accountId":")" +
                          me.accountID + R"(","version":2,"policy":"automatic_published","desiredReleaseId":")" +
                          kRelease1 + R"(","acceptedAt":"now"})";
  auto answer = [](std::string body) { return Fault::answer(Reply{200, "application/json", {}, std::move(body)}); };
  using PF = CloudStandIn::GroupPageFault;
  struct Case {
    const char* name;
    std::function<void(GroupRefresh&)> setup;
    std::string outcome;
    std::size_t requests = 0;  // the listing's GETs; 0: not checked
  };
  const std::string unverified = "protocol_violation the service response could not be verified: ";
  const Case cases[] = {
      {"a page of 101 items", [](GroupRefresh& t) { t.standin->set_group_page_fault(PF::TooManyItems); },
       unverified + "group page"},
      {"a repeated cursor",
       [](GroupRefresh& t) {
         t.standin->set_group_page_size(1);
         t.standin->set_group_page_fault(PF::RepeatedCursor);
       },
       unverified + "group page cursor", 2},
      {"a malformed cursor", [](GroupRefresh& t) { t.standin->set_group_page_fault(PF::BadCursor); },
       unverified + "group page cursor"},
      {"no nextCursor", [](GroupRefresh& t) { t.standin->set_group_page_fault(PF::NoNextCursor); },
       unverified + "page omits nextCursor"},
      {"a cursor on the 100th page", [](GroupRefresh& t) { t.standin->set_group_page_fault(PF::EndlessPages); },
       "unavailable temporarily unavailable: group page budget", 100},
      {"not an object", [&](GroupRefresh& t) { t.standin->add_fault("GET", kSubscriptions, 1, answer("[]")); },
       unverified + "page is not an object"},
      {"an item without a member",
       [&](GroupRefresh& t) {
         t.standin->add_fault("GET", kSubscriptions, 1, answer(R"({"items":[{"groupId":"x"}],"nextCursor":null})"));
       },
       unverified + "page: "},
      {"the same collection twice",
       [&](GroupRefresh& t) {
         t.standin->add_fault("GET", kSubscriptions, 1, answer(R"({"items":[)" + sub + "," + sub + R"(],"nextCursor":null})"));
       },
       unverified + "duplicate subscription"},
      {"a subscription of version 0",
       [&](GroupRefresh& t) { t.standin->put_subscription(t.me.accountID, kGroupA, collection_id(3), kRelease1, 0); },
       unverified + "subscription"},
      {"another policy",
       [&](GroupRefresh& t) {
         std::string other = sub;
         other.replace(other.find("automatic_published"), 19, "manual");
         t.standin->add_fault("GET", kSubscriptions, 1, answer(R"({"items":[)" + other + R"(],"nextCursor":null})"));
       },
       unverified + "subscription"},
      {"paused while a page is read",
       [](GroupRefresh& t) { t.standin->during("GET", kSubscriptions, [&t] { ++*t.generation; }); },
       "paused sync is paused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin->set_group_page_fault(PF::None);
    standin->set_group_page_size(100);
    standin->put_subscription(me.accountID, kGroupA, collection_id(3), kRelease1, 1);
    c.setup(*this);
    standin->clear_log();
    const std::string got = refresh();
    EXPECT_TRUE(got.starts_with(c.outcome)) << got;
    if (c.requests) {
      EXPECT_EQ(standin->requests().size(), c.requests);
    }
    for (const auto& r : standin->requests()) EXPECT_EQ(r.query.find("limit"), std::string::npos) << r.query;
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(state(), in_memory);
  }

  // With the faults gone the same state refreshes.
  standin->set_group_page_fault(PF::None);
  EXPECT_EQ(refresh(), "ok");
  EXPECT_NE(stored(), before);
}

TEST_F(GroupRefresh, TheListReadsEveryPageByCursor) {
  for (std::size_t i = 0; i < 5; ++i) standin->put_subscription(me.accountID, kGroupA, collection_id(i), kRelease1, 1);
  standin->set_group_page_size(2);
  standin->clear_log();
  auto listed = groups::group_subscriptions(engine());
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->size(), 5u);
  std::vector<std::string> queries;
  for (const auto& r : standin->requests()) queries.push_back(r.query);
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[0], "");
  EXPECT_TRUE(queries[1].starts_with("cursor=")) << queries[1];
  EXPECT_EQ(state().collections.size(), 5u);

  // The gate comes first.
  engine().set_groups_available(false);
  auto refused = groups::group_subscriptions(engine());
  EXPECT_EQ(refused.error().text(), "temporarily unavailable: groups are not available on this service");
}

TEST_F(GroupRefresh, TheRolloutVersionIsThisDevicesOneRollout) {
  const std::string col = collection_id(1);
  local(kGroupA, col).rolloutVersion = 2;
  const groups::GroupOperation op{"99999999-9999-4999-8999-999999999999", {kGroupA, col}, "rollout", nullptr, false,
                                  std::nullopt};
  auto rollout = [&](const std::string& device, const std::string& collection, std::int64_t version,
                     const std::string& release) {
    return R"({"deviceId":")" + device + R"(","collectionId":")" + collection + R"(","version":)" +
           std::to_string(version) + R"(,"desiredReleaseId":")" + release + R"(","status":"pending"})";
  };
  const std::string other_device = "d0d0d0d0-0000-4000-8000-000000000009";
  struct Case {
    const char* name;
    std::string items;
    std::string outcome;
    std::int64_t version;  // afterwards
  };
  const std::string unverified = "protocol_violation the service response could not be verified: ";
  const Case cases[] = {
      {"this device's rollout", rollout(me.deviceID, col, 9, kRelease1), "ok", 9},
      {"none for this device", rollout(other_device, col, 9, kRelease1) + "," + rollout(me.deviceID, collection_id(2), 4, kRelease1), "ok", 2},
      {"two for this device", rollout(me.deviceID, col, 9, kRelease1) + "," + rollout(me.deviceID, col, 10, kRelease1),
       unverified + "rollouts", 2},
      {"version 0", rollout(me.deviceID, col, 0, kRelease1), unverified + "rollout", 2},
      {"a bad release id", rollout(me.deviceID, col, 9, "E1"), unverified + "rollout", 2},
      {"the array form", R"([")" + me.deviceID + R"(",")" + col + R"(",7,")" + kRelease1 + R"(",null,"pending",null])",
       "ok", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().collections.at(kGroupA + "/" + col).rolloutVersion = 2;
    standin->add_fault("GET", kRollouts, 1,
                       Fault::answer(Reply{200, "application/json", {}, R"({"items":[)" + c.items + R"(],"nextCursor":null})"}));
    const std::string got = outcome(groups::refresh_rollout_version(engine(), op, *generation));
    EXPECT_TRUE(got.starts_with(c.outcome)) << got;
    EXPECT_EQ(state().collections.at(kGroupA + "/" + col).rolloutVersion, c.version);
  }
  // The stand-in's own listing pages through every rollout of the account.
  standin->put_rollout(me.accountID, me.deviceID, col, 4, kRelease1);
  standin->put_rollout(me.accountID, other_device, col, 8, kRelease1);
  standin->set_group_page_size(1);
  EXPECT_EQ(outcome(groups::refresh_rollout_version(engine(), op, *generation)), "ok");
  EXPECT_EQ(state().collections.at(kGroupA + "/" + col).rolloutVersion, 4);
}

}  // namespace
}  // namespace zevaved_host::testing::group_refresh_test
