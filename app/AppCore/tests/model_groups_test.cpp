// The account's groups as the sidebar lists them, and the model's move to the
// first of them, over a session whose group fields are set directly.
#include <QTest>

#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_app_core/account_groups.h"

using model_world::World;
using ruroz::AppPlace;
using ruroz::DiscoverSection;
using ruroz::LibraryModel;
using ruroz::NativeGroup;
using ruroz::NativeMembership;
using ruroz::SidebarGroupItem;

namespace {

NativeGroup group(std::string id, std::string name, std::string visibility = "private") {
  NativeGroup g;
  g.groupId = std::move(id);
  g.version = 1;
  g.name = std::move(name);
  g.visibility = std::move(visibility);
  g.createdAt = "2026-01-02T03:04:05Z";
  return g;
}

NativeMembership membership(std::string groupId) {
  return {.groupId = std::move(groupId), .accountId = "acct", .role = "member", .version = 1,
          .joinedAt = "2026-01-02T03:04:05Z"};
}

std::vector<NativeMembership> memberships(std::initializer_list<const char*> ids) {
  std::vector<NativeMembership> out;
  for (const char* id : ids) out.push_back(membership(id));
  return out;
}

std::string listed(const std::vector<SidebarGroupItem>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item.id + (item.isPublic ? "+" : "");
  return out;
}

}  // namespace

class ModelGroupsTest : public QObject {
  Q_OBJECT

  World world;

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  // Ids in list order; "+" marks a public group.
  void groups_followMembershipsInTheFileManagersOrder() {
    struct Case {
      const char* name;
      std::vector<NativeGroup> groups;
      std::vector<NativeMembership> memberships;
      std::string listed;
    };
    const Case cases[] = {
        {"digit runs compare by value, letter case aside",
         {group("a", "Team 10"), group("b", "team 2"), group("c", "Alpha")},
         memberships({"a", "b", "c"}),
         "c,b,a"},
        {"equal names keep the memberships' order",
         {group("a", "Design"), group("b", "Design"), group("c", "design")},
         memberships({"c", "b", "a"}),
         "c,b,a"},
        {"only exactly \"public\" is public",
         {group("a", "A", "public"), group("b", "B", "Public"), group("c", "C", "PUBLIC"), group("d", "D", " public")},
         memberships({"a", "b", "c", "d"}),
         "a+,b,c,d"},
        {"a membership of an unknown group is left out; groups without membership too",
         {group("a", "A"), group("x", "X")},
         memberships({"gone", "a"}),
         "a"},
        {"the first group of an id counts", {group("a", "Zed"), group("a", "Able", "public")}, memberships({"a"}),
         "a"},
        {"no memberships", {group("a", "A")}, {}, ""},
    };
    auto& model = world.makeModel(World::Host::none);
    for (const auto& c : cases) {
      auto& session = model.accountSync();
      session.setGroups(c.groups);
      session.setMemberships(c.memberships);
      const auto items = ruroz::AccountProjection::groups(session);
      QVERIFY2(listed(items) == c.listed, (std::string(c.name) + ": " + listed(items)).c_str());
      for (const auto& item : items) {
        const auto& source = *std::ranges::find_if(c.groups, [&](const NativeGroup& g) { return g.groupId == item.id; });
        QCOMPARE(item.name, source.name);
      }
    }
  }

  void showGroups_movesToTheFirstGroupOrToTheCommunity() {
    struct Case {
      const char* name;
      bool groups;  // "Beta" (b) and "alpha" (a): a is first
      AppPlace from;
      bool edited;  // an unsaved edit, and "Cancel" when asked
      AppPlace place;
      DiscoverSection section;
      bool asked;
      bool loadFailed = false;  // the last load of the groups failed
    };
    const auto community = DiscoverSection::community;
    const auto published = DiscoverSection::published;
    const Case cases[] = {
        {"to the first group by name", true, AppPlace::Kind::skills, false, AppPlace::group("a"), published, false},
        {"from another group", true, AppPlace::group("b"), false, AppPlace::group("a"), published, false},
        {"already there", true, AppPlace::group("a"), true, AppPlace::group("a"), published, false},
        {"refused", true, AppPlace::Kind::skills, true, AppPlace::Kind::skills, published, true},
        {"no groups: Discover's community", false, AppPlace::Kind::skills, false, AppPlace::Kind::discover, community,
         false},
        {"no groups, refused: the section still changes", false, AppPlace::Kind::sync, true, AppPlace::Kind::sync,
         community, true},
        {"no groups, already in Discover", false, AppPlace::Kind::discover, true, AppPlace::Kind::discover, community,
         false},
        {"groups that failed to load: loaded again, not Discover", false, AppPlace::Kind::skills, false,
         AppPlace::Kind::skills, published, false, true},
    };
    for (const auto& c : cases) {
      auto& model = world.makeModel(World::Host::none);
      world.prompts->alerts.clear();
      world.prompts->answers.clear();
      auto& session = model.accountSync();
      if (c.loadFailed) session.setGroupsLoadFailure("The service response could not be verified.");
      if (c.groups) {
        session.setGroups({group("b", "Beta"), group("a", "alpha")});
        session.setMemberships(memberships({"b", "a"}));
      }
      model.setPlace(c.from);
      model.setDiscoverSection(published);
      if (c.edited) {
        model.setDraft("edited");
        world.prompts->answer("Cancel");
      }
      model.showGroups();
      QVERIFY2(model.place() == c.place, c.name);
      QVERIFY2(model.discoverSection() == c.section, c.name);
      // Without groups of its own, the community is asked for its groups.
      QVERIFY2(model.communityGroupsRequested() == (!c.groups && !c.loadFailed), c.name);
      QVERIFY2(world.prompts->alerts.size() == (c.asked ? 1u : 0u), c.name);
      QCOMPARE(model.draft(), std::string(c.edited ? "edited" : ""));
    }
  }
};

RUROZ_TEST(ModelGroupsTest)
#include "model_groups_test.moc"
