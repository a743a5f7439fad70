// Two people of one group, each with their own computer, account, host and
// library home, on one cloud stand-in: the owner of a skill shares it with
// the group and the group publishes it in a collection; the other member
// subscribes, places the collection for both agents, receives the owner's
// next release in place, and keeps their own edit when a later release
// arrives on top of it.
#include <map>
#include <set>

#include "cloud_harness.h"

namespace {

using namespace host_harness;

constexpr const char* kProfilesGroup = "5a5a5a5a-0000-4000-8000-0000000000a1";
constexpr const char* kProfilesCollection = "6b6b6b6b-0000-4000-8000-0000000000a2";
constexpr const char* kProfilesRelease1 = "9e9e9e9e-0000-4000-8000-0000000000b1";
constexpr const char* kProfilesRelease2 = "9e9e9e9e-0000-4000-8000-0000000000b2";
constexpr const char* kProfilesRelease3 = "9e9e9e9e-0000-4000-8000-0000000000b3";

// The shared skill's files as its owner writes them at one release.
Files tone(int release) {
  return {{"SKILL.md", "---\nname: tone\ndescription: Tone guide\n---\n# Tone " + std::to_string(release) + "\n"},
          {"notes/style.md", "release " + std::to_string(release) + "\n"}};
}

class GroupsTwoProfiles : public CloudHostTest {
 protected:
  void SetUp() override {
    CloudHostTest::SetUp();
    if (HasFatalFailure()) return;
    offer_groups();
    standin->put_group(kProfilesGroup, "Team");
    standin->put_collection(kProfilesGroup, kProfilesCollection, "Writing");
    owner = device("owner");
    member = device("member");
  }

  // The owner's library folder of the skill.
  fs::path owned() const { return owner.home / "skills" / "tone"; }
  // The member's placement of the collection, and the skill's entry in it.
  fs::path destination() const { return member.home / "team" / "w"; }
  fs::path entry() const { return destination() / "tone"; }

  // The owner's synced revision of the skill.
  std::string owner_revision() {
    const json::Value snapshot = rpc("status.snapshot");
    for (const auto& s : snapshot.find("sync")->find("skills")->as_array())
      if (str(s, "skillId") == skill_id) return str(s, "installedRevisionId");
    return {};
  }
  // On the owner's computer: the skill edited to `release` and synced, the
  // group's copy updated from it, and the collection's release published.
  void owner_publishes(const char* release_id, int release) {
    use(owner);
    write_files(owned(), tone(release));
    ok({"sync", "once"});
    const std::string revision = owner_revision();
    ASSERT_FALSE(revision.empty());
    ASSERT_TRUE(standin->offer_share_update(share_id, revision));
    ASSERT_TRUE(standin->accept_share_update(share_id));
    ASSERT_TRUE(standin->publish_collection_release(kProfilesGroup, kProfilesCollection, release_id, {share_id}));
  }

  // The collection's entry in the member's `groups.status`.
  json::Value collection() {
    const json::Value status = rpc("groups.status");
    for (const auto& c : status.find("collections")->as_array())
      if (str(*c.find("key"), "collectionId") == kProfilesCollection) return c;
    ADD_FAILURE() << "the collection is not known here: " << json::write(status);
    return json::Value::object();
  }
  // The last rollout report of the member's device that reached the stand-in.
  json::Value last_report() {
    json::Value last;
    for (const auto& r : standin->requests())
      if (r.method == "PUT" && r.path.ends_with(std::string(kProfilesCollection) + "/rollout")) last = *json::parse(r.body);
    EXPECT_TRUE(last.is_object()) << "no rollout report";
    return last.is_object() ? last : json::Value::object();
  }
  std::string groups_list(const std::string& state) {
    return "Team (member)\n  Writing: " + state +
           "\n\nSee a collection's skills: zevaved groups review <group> <collection>\n";
  }

  // The entry holds the skill at `release`, linked for both agents to it.
  void expect_placed(int release) {
    EXPECT_EQ(files_in(entry()), tone(release));
    EXPECT_EQ(std::distance(fs::directory_iterator(destination()), fs::directory_iterator()), 1)
        << "the entry is updated in place, nothing beside it";
    const json::Value c = collection();
    EXPECT_EQ(json::write(*c.find("connect")), R"({"claude":true,"codex":true})");
    const auto& links = c.find("connection")->find("links")->as_array();
    ASSERT_EQ(links.size(), 2u) << json::write(*c.find("connection"));
    std::set<fs::path> linked;
    for (const auto& link : links) {
      linked.insert(str(link, "link"));
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(str(link, "link"), ec), entry()) << json::write(link);
      EXPECT_EQ(files_in(str(link, "link")), tone(release)) << json::write(link);
    }
    EXPECT_EQ(linked, (std::set<fs::path>{member.home / ".agents/skills/tone", member.home / ".claude/skills/tone"}));
  }

  Device owner, member;
  std::string skill_id, share_id;
};

TEST_F(GroupsTwoProfiles, AMemberReceivesSharedReleasesAndKeepsTheirEdit) {
  // The owner enrols the skill, syncs it and shares it with the group, whose
  // collection publishes it as release 1.
  use(owner);
  sign_in("login-owner");
  write_files(owned(), tone(1));
  ok({"apply", token_of(ok({"--json", "sync", "enroll", owned().parent_path().string(), "tone"}))});
  ok({"sync", "once"});
  const json::Value snapshot = rpc("status.snapshot");
  for (const auto& s : snapshot.find("sync")->find("skills")->as_array())
    if (str(*s.find("local"), "name") == "tone") skill_id = str(s, "skillId");
  ASSERT_FALSE(skill_id.empty());
  const json::Value shared = rpc("shares.create", std::string(R"({"groupId":")") + kProfilesGroup + R"(","skillId":")" +
                                                      skill_id + R"(","revisionId":")" + owner_revision() + "\"}");
  ASSERT_EQ(str(shared, "state"), "offered") << json::write(shared);
  share_id = str(*shared.find("share"), "shareId");
  ASSERT_TRUE(standin->publish_collection_release(kProfilesGroup, kProfilesCollection, kProfilesRelease1, {share_id}));

  // The member, another account of the group, reviews, subscribes, receives
  // and places the collection for both agents.
  use(member);
  sign_in("login-member");
  const Ran reviewed = ok({"groups", "review", "Team", "Writing"});
  const std::string lead = "Writing from Team, release 1\n  tone (2 files)\n"
                           "To receive this collection and its updates: zevaved groups subscribe ";
  ASSERT_TRUE(reviewed.out.starts_with(lead)) << reviewed.out;
  EXPECT_EQ(ok({"groups", "subscribe", reviewed.out.substr(lead.size(), reviewed.out.size() - lead.size() - 1)}).out,
            "Subscribed. It arrives on the next sync (zevaved sync once); then choose a folder for it with zevaved "
            "groups place <group> <collection> --into <new-folder>.\n");
  ok({"sync", "once"});
  fs::create_directories(destination().parent_path());
  const Ran placing =
      ok({"groups", "place", "Team", "Writing", "--into", destination().string(), "--agents", "both"});
  const std::string head = "Place Writing in " + destination().string() +
                           "\n  tone (2 files)\nConnects 1 skill to Claude and Codex.\nApprove with: zevaved apply ";
  ASSERT_TRUE(placing.out.starts_with(head)) << placing.out;
  EXPECT_EQ(ok({"apply", placing.out.substr(head.size(), placing.out.size() - head.size() - 1)}).out, "Applied.\n");
  expect_placed(1);

  // The owner's edit arrives as release 2: the entry is updated in place and
  // the member's device reports it.
  owner_publishes(kProfilesRelease2, 2);
  use(member);
  ok({"sync", "once"});
  expect_placed(2);
  json::Value c = collection();
  EXPECT_EQ(str(c, "status"), "updated") << json::write(c);
  EXPECT_EQ(str(c, "appliedReleaseId"), kProfilesRelease2);
  json::Value report = last_report();
  EXPECT_EQ(str(report, "status"), "updated") << json::write(report);
  EXPECT_EQ(str(report, "appliedReleaseId"), kProfilesRelease2) << json::write(report);
  EXPECT_EQ(ok({"groups", "list"}).out,
            groups_list("in " + destination().string() + " (updated), connected to Claude and Codex"));

  // The member edits the placed skill; release 3 leaves the edit byte for
  // byte and the collection in conflict, locally and at the service.
  Files edited = tone(2);
  edited["notes/style.md"] = "my own words\n";
  write_files(entry(), edited);
  owner_publishes(kProfilesRelease3, 3);
  use(member);
  ok({"sync", "once"});
  EXPECT_EQ(files_in(entry()), edited);
  c = collection();
  EXPECT_EQ(str(c, "status"), "conflict") << json::write(c);
  EXPECT_EQ(str(c, "failureCode"), "local_edits") << json::write(c);
  EXPECT_EQ(str(c, "appliedReleaseId"), kProfilesRelease2);
  EXPECT_EQ(str(*c.find("subscription"), "desiredReleaseId"), kProfilesRelease3);
  report = last_report();
  EXPECT_EQ(str(report, "status"), "conflict") << json::write(report);
  EXPECT_EQ(str(report, "failureCode"), "local_edits") << json::write(report);
  EXPECT_EQ(str(report, "desiredReleaseId"), kProfilesRelease3) << json::write(report);
}

}  // namespace
