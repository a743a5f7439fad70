#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/groups.h"
#include "zevaved_core/sync/wire.h"

namespace json = zevaved_contracts::json;
namespace wire = zevaved_core::sync::wire;
namespace groups = zevaved_core::sync::groups;

namespace {

constexpr const char* kCheckedId = "0f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f6";
constexpr const char* kOther = "11111111-2222-4333-8444-555555555555";

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

wire::Metadata metadata() {
  wire::Metadata m;
  m.displayName = "Skill";
  m.description = "";
  return m;
}

// The refusal's message, or "ok".
template <class R>
std::string check_outcome(const R& r) {
  if (r) return "ok";
  EXPECT_EQ(r.error().code(), "protocol_violation");
  return r.error().message();
}

}  // namespace

TEST(WireChecks, CanonicalIds) {
  struct Case { std::string id; bool ok; };
  const Case cases[] = {
      {kCheckedId, true},
      {"0F8E2B8C-3B1A-4C2D-9E3F-A1B2C3D4E5F6", false},
      {"0f8e2b8c-3b1a-0c2d-9e3f-a1b2c3d4e5f6", false},
      {"0f8e2b8c-3b1a-6c2d-9e3f-a1b2c3d4e5f6", false},
      {"0f8e2b8c-3b1a-4c2d-ce3f-a1b2c3d4e5f6", false},
      {"0f8e2b8c-3b1a-4c2d-be3f-a1b2c3d4e5f6", true},
      {"0f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f", false},
      {"0f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f60", false},
      {"0f8e2b8c03b1a-4c2d-9e3f-a1b2c3d4e5f6", false},
      {"{f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wire::valid_id(c.id), c.ok) << c.id;
}

TEST(WireChecks, NewIdsAreCanonicalVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = wire::new_id();
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_TRUE(wire::valid_id(*id)) << *id;
    EXPECT_EQ((*id)[14], '4') << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(WireChecks, MetadataValidation) {
  const std::string names = "metadata: display name is 1\u2013100 characters and description at most 1024";
  struct Case { std::string what; wire::Metadata m; std::string expect; };
  auto with = [](auto change) {
    auto m = metadata();
    change(m);
    return m;
  };
  const Case cases[] = {
      {"plain", metadata(), "ok"},
      {"100 two-byte characters", with([](auto& m) { m.displayName = repeat("\u00e9", 100); }), "ok"},
      {"101 characters", with([](auto& m) { m.displayName = repeat("a", 101); }), names},
      {"empty name", with([](auto& m) { m.displayName = ""; }), names},
      {"1024 description", with([](auto& m) { m.description = repeat("d", 1024); }), "ok"},
      {"1025 description", with([](auto& m) { m.description = repeat("d", 1025); }), names},
      {"empty author", with([](auto& m) { m.provenance.author = ""; }), "metadata: provenance field length"},
      {"long url without colon", with([](auto& m) { m.provenance.sourceUrl = repeat("u", 3000); }),
       "metadata: provenance field length"},
      {"license 500", with([](auto& m) { m.provenance.license = repeat("l", 500); }), "ok"},
      {"upstream 201", with([](auto& m) { m.provenance.upstreamRevision = repeat("r", 201); }),
       "metadata: provenance field length"},
      {"uppercase copy id", with([](auto& m) { m.provenance.copiedFromSkillId = "0F8E2B8C-3B1A-4C2D-9E3F-A1B2C3D4E5F6"; }),
       "metadata: copiedFromSkillId"},
      {"copy id", with([](auto& m) { m.provenance.copiedFromSkillId = kCheckedId; }), "ok"},
      {"file scheme", with([](auto& m) { m.provenance.sourceUrl = "file:/x"; }), "ok"},
      {"git+ssh scheme", with([](auto& m) { m.provenance.sourceUrl = "git+ssh://h/r"; }), "ok"},
      {"urn scheme", with([](auto& m) { m.provenance.sourceUrl = "urn:x"; }), "ok"},
      {"leading colon", with([](auto& m) { m.provenance.sourceUrl = ":x"; }), "metadata: sourceUrl needs a scheme"},
      {"digit first", with([](auto& m) { m.provenance.sourceUrl = "1http:x"; }), "metadata: sourceUrl needs a scheme"},
      {"no colon", with([](auto& m) { m.provenance.sourceUrl = "example.com"; }), "metadata: sourceUrl needs a scheme"},
      {"space", with([](auto& m) { m.provenance.sourceUrl = "ht tp:x"; }), "metadata: sourceUrl needs a scheme"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_outcome(c.m.validate()), c.expect) << c.what;
}

TEST(WireChecks, MetadataValueListsKeysInByteOrder) {
  auto m = metadata();
  m.provenance.license = "MIT";
  EXPECT_EQ(json::write(m.to_value()),
            R"({"description":"","displayName":"Skill","provenance":{"author":null,"copiedFromSkillId":null,)"
            R"("license":"MIT","sourceUrl":null,"upstreamRevision":null}})");
}

TEST(WireChecks, CloudSkillValidation) {
  const wire::Account account{kCheckedId, kOther};
  auto good = [&] {
    wire::CloudSkill s;
    s.skillId = kOther;
    s.owner = {"account", kCheckedId, std::nullopt};
    s.version = 1;
    s.metadata = metadata();
    s.currentRevisionId = kCheckedId;
    s.state = "active";
    s.updatedAt = "t";
    return s;
  };
  auto with = [&](auto change) {
    auto s = good();
    change(s);
    return s;
  };
  const std::string refused = std::string("skill ") + kOther + " is not a valid personal skill";
  struct Case { std::string what; wire::CloudSkill s; std::string expect; };
  const Case cases[] = {
      {"good", good(), "ok"},
      {"max version", with([](auto& s) { s.version = 2147483647; }), "ok"},
      {"version 0", with([](auto& s) { s.version = 0; }), refused},
      {"version 2^31", with([](auto& s) { s.version = 2147483648; }), refused},
      {"bad skill id", with([](auto& s) { s.skillId = "x"; }), "skill x is not a valid personal skill"},
      {"bad revision", with([](auto& s) { s.currentRevisionId = "x"; }), refused},
      {"other owner", with([](auto& s) { s.owner.accountId = kOther; }), refused},
      {"no owner id", with([](auto& s) { s.owner.accountId.reset(); }), refused},
      {"group owned", with([](auto& s) { s.owner.groupId = kCheckedId; }), refused},
      {"group kind", with([](auto& s) { s.owner.kind = "group"; }), refused},
      {"deleted", with([](auto& s) { s.state = "deleted"; s.deletedAt = "a"; s.restoreUntil = "b"; }), "ok"},
      {"deleted without restore", with([](auto& s) { s.state = "deleted"; s.deletedAt = "a"; }), refused},
      {"active with deletedAt", with([](auto& s) { s.deletedAt = "a"; }), refused},
      {"other state", with([](auto& s) { s.state = "archived"; }), refused},
      {"bad metadata", with([](auto& s) { s.metadata.displayName = ""; }),
       "metadata: display name is 1\u2013100 characters and description at most 1024"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_outcome(c.s.validate(account)), c.expect) << c.what;
}

TEST(WireChecks, AccountAndCollectionKeysNeedCanonicalIds) {
  EXPECT_EQ(check_outcome(wire::Account::create(kCheckedId, kOther)), "ok");
  EXPECT_EQ(wire::Account::create(kCheckedId, kOther)->deviceID, kOther);
  EXPECT_EQ(check_outcome(wire::Account::create("0F8E2B8C-3B1A-4C2D-9E3F-A1B2C3D4E5F6", kOther)),
            "account and device must be UUIDs");
  EXPECT_EQ(check_outcome(wire::Account::create(kCheckedId, std::string(kOther).substr(1))), "account and device must be UUIDs");
  EXPECT_EQ(check_outcome(groups::CollectionKey::create(kCheckedId, kOther)), "ok");
  EXPECT_EQ(groups::CollectionKey::create(kCheckedId, kOther)->map_key(), std::string(kCheckedId) + "/" + kOther);
  EXPECT_EQ(check_outcome(groups::CollectionKey::create(kCheckedId, "nope")), "invalid group or collection");
}

TEST(WireChecks, AutomaticRolloutSubscription) {
  auto good = [] {
    return groups::Subscription{kOther, kCheckedId, "acct", 3, "automatic_published", kOther, "2024-01-01"};
  };
  auto with = [&](auto change) {
    auto s = good();
    change(s);
    return s;
  };
  struct Case { std::string what; groups::Subscription s; bool ok; };
  const Case cases[] = {
      {"good", good(), true},
      {"other account", with([](auto& s) { s.accountId = "other"; }), false},
      {"manual policy", with([](auto& s) { s.policy = "manual"; }), false},
      {"version 0", with([](auto& s) { s.version = 0; }), false},
      {"bad release", with([](auto& s) { s.desiredReleaseId = "r"; }), false},
      {"bad group", with([](auto& s) { s.groupId = "g"; }), false},
      {"not accepted", with([](auto& s) { s.acceptedAt = ""; }), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_outcome(groups::check_automatic_rollout(c.s, "acct")), c.ok ? "ok" : "subscription") << c.what;
}

TEST(WireChecks, ValueFormsListKeysInByteOrder) {
  auto values = groups::subscriptions_to_json({groups::Subscription{"c", "g", "a", 3, "p", "d", "t"}});
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(json::write(values[0]),
            R"({"acceptedAt":"t","accountId":"a","collectionId":"c","desiredReleaseId":"d","groupId":"g","policy":"p","version":3})");
  EXPECT_TRUE(groups::subscriptions_to_json({}).empty());
  wire::Event e{"42", "group.changed", "e", std::nullopt, std::nullopt};
  EXPECT_EQ(json::write(e.serialize()),
            R"({"entityId":"e","groupId":null,"kind":"group.changed","sequence":"42","version":null})");
  e.groupId = "g";
  e.version = -7;
  EXPECT_EQ(json::write(e.serialize()),
            R"({"entityId":"e","groupId":"g","kind":"group.changed","sequence":"42","version":-7})");
}
