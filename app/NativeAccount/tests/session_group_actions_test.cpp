// The session's group actions: the directory read whole within its limits,
// a collection placed on this computer through a real host signed in to the
// cloud stand-in, who brought each skill of a followed collection, the
// approvals, lost group access, replies that come after a sign-out, the
// website hand-off, and (from a scripted host) replies a real host never
// sends.
#include <QTest>
#include <cstdio>
#include <fstream>
#include <ranges>
#include <thread>

#include "account_helpers.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "scripted_host.h"
#include "session_helpers.h"
#include "session_tasks.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "zevaved_testsupport/service_group_records.h"

using ruroz::GroupCollectionKey;
using ruroz::GroupWebHandoff;
using ruroz::JSONValue;
using ruroz::NativeCollectionReview;
using ruroz::PersonalSyncSession;
using ruroz::SyncAccount;
using zevaved_testsupport::CloudStandIn;
namespace fs = std::filesystem;

using session_tasks::finish;
using session_tasks::session;

using account_helpers::upper;
using account_helpers::writeFile;
using session_helpers::act;
using session_helpers::kAccount;
using session_helpers::kDevice;
using session_helpers::kGroupA;
using session_helpers::kGroupB;
using session_helpers::kGroupC;
using session_helpers::kHostUnreachable;
using session_helpers::kLocalConflict;
using session_helpers::kOtherDevice;
using session_helpers::kRevision1;
using session_helpers::kRevision2;
using session_helpers::signedInSnapshot;
using session_helpers::statusFor;
using session_helpers::text;
using session_helpers::with;

namespace {

constexpr const char* kCollection = "c0c0c0c0-0000-4000-8000-00000000000a";
constexpr const char* kRelease1 = "e1e1e1e1-0000-4000-8000-000000000001";
constexpr const char* kRelease2 = "e2e2e2e2-0000-4000-8000-000000000002";
constexpr const char* kSkill1 = "f0f0f0f0-0000-4000-8000-000000000001";
constexpr const char* kSkill2 = "f0f0f0f0-0000-4000-8000-000000000002";
constexpr const char* kRevision3 = "f1f1f1f1-0000-4000-8000-000000000003";

const std::string kCancelled =
    "The operation was cancelled. No completion is assumed; review current status before retrying.";
const std::string kAccessChanged =
    "Your access to this group changed. Refresh your groups; files on this computer stay where they are.";
const std::string kReleaseUnavailable =
    "That release can\u2019t be shown any more, because a skill in it was withdrawn. Compare other releases instead.";
// The host's own text for a service reply it could not verify.
const std::string kHostUnverified =
    "A response from the service couldn\u2019t be verified, so sync stopped safely. Your local files are kept.";
const std::string kHostLocalConflict =
    "The files changed on this computer or in your account while you were working. Nothing was overwritten; review "
    "the latest version and try again.";

SyncAccount accountOn(const char* device = kDevice) { return *SyncAccount::create(kAccount, device); }

GroupCollectionKey collectionKey(const char* group = kGroupA, const char* collection = kCollection) {
  return *GroupCollectionKey::create(group, collection);
}

// Signed in on this device with groups offered.
void feedWithGroups(PersonalSyncSession& s) {
  s.setIdentity(ruroz::NativeAccountIdentity{kAccount, "Ada", "active"});
  s.setStatus(statusFor(accountOn()));
  s.setAvailable(true);
  s.setGroupsAvailable(true);
}

std::vector<std::string> names(const std::vector<ruroz::NativeGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.name);
  return out;
}

std::string skillMd(const std::string& name, const std::string& body) {
  return "---\nname: " + name + "\ndescription: Writes " + name + ".\n---\n" + body + "\n";
}

// The bundle hash of these files (path, bytes), none executable.
std::string plainBundleHash(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<ruroz::SyncFileEntry> entries;
  std::vector<std::string> contents;
  for (const auto& [path, bytes] : files) {
    entries.push_back({path, static_cast<std::int64_t>(bytes.size()), ruroz::SyncManifest::hash(bytes), false});
    contents.push_back(bytes);
  }
  return ruroz::SyncBundle::fromFiles(std::move(entries), std::move(contents))->hash();
}

ruroz::GroupRelease groupRelease(const char* id = kRelease1) {
  ruroz::GroupRelease r;
  r.releaseId = id;
  r.groupId = kGroupA;
  r.collectionId = kCollection;
  r.sequence = 1;
  r.entries = {{kSkill1, kRevision1, "tone"}};
  r.publishedAt = "2026-11-01T00:00:00Z";
  r.reviewId = kRevision3;
  return r;
}

ruroz::GroupReleaseReview releaseReview() {
  return ruroz::GroupReleaseReview::presenting(accountOn(), collectionKey(), groupRelease(), {});
}

ruroz::GroupSubscription subscriptionOf() {
  return {kCollection, kGroupA, kAccount, 3, "automatic_published", kRelease1, "2026-11-01T00:00:00Z"};
}

constexpr std::string_view kTone = "---\nname: tone\ndescription: Writes in tone.\n---\nBody\n";

// A release review reply as the host writes it, of one skill "tone".
JSONValue hostReleaseReply() {
  const std::string hash = plainBundleHash({{"SKILL.md", std::string(kTone)}});
  return JSONValue::object(
      {{"release", groupRelease().toJSONValue()},
       {"reviewToken", "token-1"},
       {"groupId", kGroupA},
       {"collectionId", kCollection},
       {"skills", JSONValue::array({JSONValue::object(
                      {{"skillId", kSkill1},
                       {"revisionId", kRevision1},
                       {"installName", "tone"},
                       {"files", JSONValue::array({JSONValue::object({{"path", "SKILL.md"},
                                                                      {"size", static_cast<int>(kTone.size())},
                                                                      {"executable", false},
                                                                      {"sha256", ruroz::SyncManifest::hash(kTone)}})})},
                       {"bundleHash", hash},
                       {"validation", JSONValue::object()}})})}});
}

// A real host signed in to the stand-in, its session fed by a status refresh.
struct Signed {
  std::unique_ptr<PersonalSyncSession> session;
  ruroz::EngineClient* host = nullptr;
};

}  // namespace

class SessionGroupActionsTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;

  // The stand-in must hold what the test needs before this runs.
  Signed signIn(CloudStandIn& standin) {
    standin.set_configuration(
        "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\",\"groups\"],"
        "\"limits\":{},\"agentSkillsBaseline\":null}");
    sandbox.useCloud(standin.origin());
    auto client = std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(client->connect());
    const std::string signedIn = sandbox.signIn(*client);
    if (!signedIn.empty()) qWarning("%s", signedIn.c_str());
    if (!client->call("sync.once", JSONValue::object())) qWarning("sync.once failed");
    Signed out;
    out.host = client.get();
    out.session = session(std::move(client), sandbox.home);
    out.session->setAvailable(true);
    const auto status = finish(*out.session, out.session->refreshHostStatus());
    if (!status || !status->has_value()) qWarning("the status refresh failed");
    return out;
  }

  // The account shares a skill of its own with a group, whose collection
  // publishes the group's copy beside a skill of the group's own; the
  // session follows the collection and the host syncs. Answers the copy's
  // skill id.
  std::string followSharedRelease(CloudStandIn& cloud, Signed& a) {
    PersonalSyncSession& s = *a.session;
    cloud.put_group(kGroupA, "Team");
    cloud.put_collection(kGroupA, kCollection, "Writing");
    const fs::path source = sandbox.root / "mine/tone";
    writeFile(source / "SKILL.md", skillMd("tone", "Mine."));
    if (!s.identity() || !cloud.seed_revision(kSkill1, kRevision1, s.identity()->accountId, source)) {
      QTest::qFail("the skill was not seeded", __FILE__, __LINE__);
      return {};
    }
    const auto shared = a.host->call(
        "shares.create", JSONValue::object({{"groupId", kGroupA}, {"skillId", kSkill1}, {"revisionId", kRevision1}}));
    const std::string share = shared ? (*shared)["share"]["shareId"].string().value_or("") : "";
    if (!cloud.publish_collection_release(kGroupA, kCollection, kRelease1, {share}, {kSkill2})) {
      QTest::qFail("no release was made of the share", __FILE__, __LINE__);
      return {};
    }
    act(s, [&] { s.loadGroups(); });
    act(s, [&] { s.selectGroup(kGroupA); });
    s.selectCollection(collectionKey());
    act(s, [&] { s.reviewGroupRelease(collectionKey(), true); });
    if (!s.groupReview()) {
      QTest::qFail(s.message().value_or("no review").c_str(), __FILE__, __LINE__);
      return {};
    }
    act(s, [&] { s.approveGroupReview(s.groupReview()->id); });
    (void)a.host->call("sync.once", JSONValue::object());
    (void)finish(s, s.refreshHostStatus());
    if (!s.groupStatus() || s.groupStatus()->collections().size() != 1) {
      QTest::qFail("the collection is not followed here", __FILE__, __LINE__);
      return {};
    }
    return (*shared)["share"]["groupSkillId"].string().value_or("");
  }

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() { sandbox.tearDown(); }

  void theDirectoryLoadsWholeOrNotAtAll() {
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    CloudStandIn& cloud = **standin;
    cloud.put_group(kGroupA, "Team 10");
    cloud.put_public_group(kGroupB, "team 2");
    // Joined and public: listed once.
    cloud.put_group(kGroupC, "Alpha", "public");
    Signed a = signIn(cloud);
    PersonalSyncSession& s = *a.session;
    QVERIFY(s.groupsAvailable());

    QVERIFY(act(s, [&] { s.loadGroups(); }));
    QCOMPARE(s.message(), std::optional<std::string>());
    QCOMPARE(names(s.groups()), (std::vector<std::string>{"Alpha", "team 2", "Team 10"}));
    QCOMPARE(s.memberships().size(), std::size_t{2});
    const auto shown = s.groups();

    // Each break leaves the list shown before in place. The host reads the
    // memberships' pages itself and refuses broken ones with its own texts.
    cloud.set_group_page_size(1);
    struct Case {
      const char* name;
      std::function<void()> breakIt;
      std::string message;
    };
    const Case cases[] = {
        {"a cursor seen twice",
         [&] { cloud.set_group_page_fault(CloudStandIn::GroupPageFault::RepeatedCursor); }, kHostUnverified},
        {"pages without end", [&] { cloud.set_group_page_fault(CloudStandIn::GroupPageFault::EndlessPages); },
         kHostUnreachable},
        {"a group detail with a member too many",
         [&] { cloud.set_group_detail_fault(CloudStandIn::GroupDetailFault::ExtraMember); },
         text(ruroz::AccountFailure::invalidResponse)},
    };
    for (const Case& c : cases) {
      cloud.set_group_page_fault(CloudStandIn::GroupPageFault::None);
      cloud.set_group_detail_fault(CloudStandIn::GroupDetailFault::None);
      c.breakIt();
      QVERIFY2(act(s, [&] { s.loadGroups(); }), c.name);
      QVERIFY2(s.message() == c.message, (std::string(c.name) + ": " + s.message().value_or("none")).c_str());
      QVERIFY2(s.groups() == shown, c.name);
      // Kept for the places that list groups, beside the groups shown before.
      QVERIFY2(s.groupsLoadFailure() == c.message, c.name);
    }
    cloud.set_group_page_fault(CloudStandIn::GroupPageFault::None);
    cloud.set_group_detail_fault(CloudStandIn::GroupDetailFault::None);
    cloud.set_group_page_size(100);

    // 1,000 directory groups (two public ones and padding) in ten pages
    // load; one more is past the limit.
    cloud.pad_groups(998);
    QVERIFY(act(s, [&] { s.loadGroups(); }));
    QCOMPARE(s.message(), std::optional<std::string>());
    QCOMPARE(s.groupsLoadFailure(), std::optional<std::string>());
    QCOMPARE(s.groups().size(), std::size_t{1001});  // with the private one joined
    const auto thousand = s.groups();
    cloud.pad_groups(999);
    QVERIFY(act(s, [&] { s.loadGroups(); }));
    QCOMPARE(s.message(), std::optional(text(ruroz::AccountFailure::groupDirectoryLimit)));
    QVERIFY(s.groups() == thousand);

    // A 51st membership.
    for (int i = 0; i < 49; ++i) {
      const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
      cloud.put_group("abcdef" + number + "-0000-4000-8000-000000000000", "Joined " + std::to_string(i));
    }
    QVERIFY(act(s, [&] { s.loadGroups(); }));
    QCOMPARE(s.message(), std::optional(text(ruroz::AccountFailure::invalidResponse)));
    QVERIFY(s.groups() == thousand);
  }

  // Pages the real host never relays: the app's own limits.
  void directoryPagesPastTheAppsLimits() {
    std::function<JSONValue(int page)> directory;
    JSONValue memberships = JSONValue::array();
    JSONValue collections = JSONValue::array();
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue& params) {
      auto result = [](JSONValue v) { return JSONValue::object({{"result", std::move(v)}}); };
      if (method == "groups.directory") {
        const std::string cursor = params["cursor"].string().value_or("p0");
        return result(directory(std::stoi(cursor.substr(1))));
      }
      if (method == "groups.memberships") return result(JSONValue::object({{"memberships", memberships}}));
      if (method == "groups.group") return result(JSONValue::object({{"collections", collections}}));
      if (method == "groups.subscriptions")
        return result(JSONValue::object({{"subscriptions", JSONValue::array()}}));
      return JSONValue();
    });
    host.results["status.snapshot"] = signedInSnapshot();
    host.results["groups.status"] = JSONValue::object({{"available", true}, {"subscriptions", JSONValue::array()}});
    auto s = session(host.newClient(), sandbox.home);

    auto id = [](int n, int kind = 0) {
      char text[37];
      std::snprintf(text, sizeof text, "%08x-%04x-4000-8000-000000000000", n, kind);
      return std::string(text);
    };
    auto groupJSON = [&](int n, std::string visibility = "public") {
      return JSONValue::object({{"groupId", id(n)},
                                {"version", 1},
                                {"name", "Group " + std::to_string(n)},
                                {"description", ""},
                                {"visibility", std::move(visibility)},
                                {"ownerAttribution", nullptr},
                                {"createdAt", "2026-11-01T00:00:00Z"}});
    };
    // n pages of one group each; the last carries a next cursor when asked.
    auto pages = [&](int n, bool endless, std::function<JSONValue(int)> item) {
      return [=](int page) {
        const bool last = page == n - 1;
        JSONValue next = last && !endless ? JSONValue() : JSONValue("p" + std::to_string(page + 1));
        return JSONValue::object({{"items", JSONValue::array({item(page)})}, {"nextCursor", std::move(next)}});
      };
    };
    auto membershipsOf = [&](int n, bool repeated) {
      JSONValue::Array out;
      for (int i = 0; i < n; ++i)
        out.push_back(JSONValue::object({{"groupId", id(repeated ? 0 : i, 1)},
                                         {"accountId", kAccount},
                                         {"role", "member"},
                                         {"version", 1},
                                         {"joinedAt", "2026-11-01T00:00:00Z"}}));
      return JSONValue(std::move(out));
    };
    const std::string invalid = text(ruroz::AccountFailure::invalidResponse);
    const std::string limit = text(ruroz::AccountFailure::groupDirectoryLimit);
    struct Case {
      const char* name;
      std::function<JSONValue(int)> directory;
      JSONValue memberships;
      std::optional<std::string> message;
      std::size_t groups;
    };
    const Case cases[] = {
        {"100 pages, the last without a cursor", pages(100, false, groupJSON), JSONValue::array(), std::nullopt, 100},
        {"a 100th page with a new cursor", pages(100, true, groupJSON), JSONValue::array(), limit, 100},
        {"a cursor seen twice",
         [&](int page) {
           return JSONValue::object({{"items", JSONValue::array({groupJSON(page)})}, {"nextCursor", "p1"}});
         },
         JSONValue::array(), invalid, 100},
        {"a private group in the public directory",
         pages(2, false, [&](int n) { return groupJSON(n, n == 1 ? "private" : "public"); }), JSONValue::array(),
         invalid, 100},
        {"a group listed twice", pages(2, false, [&](int) { return groupJSON(7); }), JSONValue::array(), invalid,
         100},
        {"51 memberships", pages(1, false, groupJSON), membershipsOf(51, false), invalid, 100},
        {"a membership listed twice", pages(1, false, groupJSON), membershipsOf(2, true), invalid, 100},
    };
    for (const Case& c : cases) {
      feedWithGroups(*s);
      directory = c.directory;
      memberships = c.memberships;
      QVERIFY2(act(*s, [&] { s->loadGroups(); }), c.name);
      QVERIFY2(s->message() == c.message, (std::string(c.name) + ": " + s->message().value_or("none")).c_str());
      QVERIFY2(s->groups().size() == c.groups, c.name);
    }

    // A group's collections: twenty, but not twenty-one.
    auto collectionsOf = [&](int n) {
      JSONValue::Array out;
      for (int i = 0; i < n; ++i)
        out.push_back(JSONValue::object({{"groupId", id(0)},
                                         {"collectionId", id(i, 2)},
                                         {"version", 1},
                                         {"name", "Writing"},
                                         {"description", ""},
                                         {"currentReleaseId", nullptr}}));
      return JSONValue(std::move(out));
    };
    collections = collectionsOf(20);
    QVERIFY(act(*s, [&] { s->selectGroup(id(0)); }));
    QCOMPARE(s->groupCollections().size(), std::size_t{20});
    collections = collectionsOf(21);
    QVERIFY(act(*s, [&] { s->selectGroup(id(0)); }));
    QCOMPARE(s->message(), std::optional(invalid));
    QVERIFY(s->groupCollections().empty());

    // A release listed twice cannot be read consistently.
    const JSONValue release = with(groupRelease().toJSONValue(), {{"rollbackOfReleaseId", nullptr}});
    struct ReleaseCase {
      const char* name;
      std::function<JSONValue(int)> directory;
      std::optional<std::string> message;
      std::size_t releases;
    };
    const ReleaseCase releaseCases[] = {
        {"one release", pages(1, false, [&](int) { return release; }), std::nullopt, 1},
        {"a release listed twice", pages(2, false, [&](int) { return release; }), limit, 1},
    };
    for (const ReleaseCase& c : releaseCases) {
      feedWithGroups(*s);
      s->setSelectedCollection(collectionKey());
      directory = c.directory;
      QVERIFY2(act(*s, [&] { s->loadCollectionReleases(collectionKey()); }), c.name);
      QVERIFY2(s->message() == c.message, (std::string(c.name) + ": " + s->message().value_or("none")).c_str());
      QVERIFY2(s->groupReleases().size() == c.releases, c.name);
    }
  }

  void aCollectionIsPlacedForClaudeThenGuardedWhenItsFilesChanged() {
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    CloudStandIn& cloud = **standin;
    cloud.put_group(kGroupA, "Team");
    cloud.put_collection(kGroupA, kCollection, "Writing");
    const fs::path source = sandbox.root / "release";
    writeFile(source / "alpha/SKILL.md", skillMd("alpha", "First."));
    writeFile(source / "beta/SKILL.md", skillMd("beta", "Second."));
    writeFile(source / "beta/notes/tips.md", "Be brief.\n");
    QVERIFY(cloud.publish_folder_release(kGroupA, kCollection, kRelease1,
                                         {{kSkill1, kRevision1, "alpha", source / "alpha", {}, {}},
                                          {kSkill2, kRevision2, "beta", source / "beta", {}, {}}}));
    fs::create_directories(sandbox.library / ".claude");
    fs::create_directories(sandbox.library / ".codex");
    Signed a = signIn(cloud);
    PersonalSyncSession& s = *a.session;
    const GroupCollectionKey writing = collectionKey();

    QVERIFY(act(s, [&] { s.loadGroups(); }));
    QVERIFY(act(s, [&] { s.selectGroup(kGroupA); }));
    QCOMPARE(s.groupCollections().size(), std::size_t{1});
    QCOMPARE(s.groupCollections().front().name, std::string("Writing"));
    s.selectCollection(writing);
    QVERIFY(act(s, [&] { s.loadCollectionReleases(writing); }));
    QCOMPARE(s.groupReleases().size(), std::size_t{1});

    // Following the collection for the first time expects no version.
    QVERIFY(act(s, [&] { s.reviewGroupRelease(writing, true); }));
    QVERIFY2(s.groupReview(), s.message().value_or("no review").c_str());
    const auto* subscribing = std::get_if<NativeCollectionReview::Subscription>(&s.groupReview()->content);
    QVERIFY(subscribing);
    QCOMPARE(subscribing->expectedVersion, std::int64_t{0});
    QCOMPARE(subscribing->review.skills().size(), std::size_t{2});
    QVERIFY(act(s, [&] { s.approveGroupReview(s.groupReview()->id); }));
    QCOMPARE(s.message(), std::optional(std::string(PersonalSyncSession::groupApprovalText)));
    QVERIFY(a.host->call("sync.once", JSONValue::object()));
    QVERIFY(cloud.subscription(kGroupA, kCollection));
    QVERIFY(finish(s, s.refreshHostStatus()));

    // The placement for Claude into a folder of the library.
    const fs::path team = sandbox.library / "team";
    QVERIFY(act(s, [&] { s.reviewGroupInstallation(writing, team, std::vector<std::string>{"claude"}); }));
    QVERIFY2(s.groupReview(), s.message().value_or("no review").c_str());
    const auto& placement = *s.groupReview()->hostPlacement;
    QCOMPARE(placement.agentLine(), std::string("Connects 2 skills to Claude"));
    QVERIFY(std::ranges::count(placement.notes(), std::string("Installs: alpha, beta.")) == 1);
    const auto* installing = std::get_if<NativeCollectionReview::Installation>(&s.groupReview()->content);
    QVERIFY(installing);
    for (const auto& skill : installing->review.content().skills())
      QCOMPARE(skill.bundle().hash(), *PersonalSyncSession::folderHash(source / skill.entry().installName));
    QVERIFY(act(s, [&] { s.approveGroupReview(s.groupReview()->id); }));
    QCOMPARE(s.message(), std::optional(std::string(PersonalSyncSession::groupApprovalText)));
    QVERIFY(s.groupStatus() && s.groupStatus()->collections().size() == 1);
    QCOMPARE(s.groupStatus()->collections().front().status, std::string("updated"));
    for (const char* name : {"alpha", "beta"}) {
      QVERIFY(fs::is_symlink(sandbox.library / ".claude/skills" / name));
      QVERIFY(!fs::exists(sandbox.library / ".codex/skills" / name));
      QCOMPARE(*PersonalSyncSession::folderHash(team / name), *PersonalSyncSession::folderHash(source / name));
    }

    // A personal copy of a placed skill goes into the library; the placed
    // one stays as it is.
    QVERIFY(act(s, [&] { s.reviewGroupPersonalCopy(writing, kSkill1, "my-alpha"); }));
    QVERIFY2(s.groupReview(), s.message().value_or("no review").c_str());
    QVERIFY(std::holds_alternative<NativeCollectionReview::PersonalCopy>(s.groupReview()->content));
    QVERIFY(act(s, [&] { s.approveGroupReview(s.groupReview()->id); }));
    QCOMPARE(s.message(), std::optional(std::string(PersonalSyncSession::groupApprovalText)));
    QVERIFY(fs::exists(sandbox.library / ".agents/skills/my-alpha/SKILL.md"));
    QCOMPARE(*PersonalSyncSession::folderHash(team / "alpha"), *PersonalSyncSession::folderHash(source / "alpha"));

    // A second release: a placed file edited here stops its update review
    // (the host finds it first and says so in its words).
    writeFile(source / "beta/SKILL.md", skillMd("beta", "Second, revised."));
    QVERIFY(cloud.publish_folder_release(kGroupA, kCollection, kRelease2,
                                         {{kSkill1, kRevision1, "alpha", source / "alpha", {}, {}},
                                          {kSkill2, kRevision3, "beta", source / "beta", {}, {}}}));
    QVERIFY(a.host->call("sync.once", JSONValue::object()));
    QVERIFY(finish(s, s.refreshHostStatus()));
    writeFile(team / "alpha/SKILL.md", skillMd("alpha", "Edited here."));
    QVERIFY(act(s, [&] { s.reviewGroupInstallation(writing, team, std::vector<std::string>{"claude"}); }));
    QCOMPARE(s.message(), std::optional(kHostLocalConflict));
    QVERIFY(!s.groupReview());
    QCOMPARE(zevaved_testsupport::read_file(team / "alpha/SKILL.md"), skillMd("alpha", "Edited here."));

    // Comparing with a release the service no longer shows.
    s.setGroupReleases({groupRelease(kRelease1), groupRelease(kRevision3)});
    QVERIFY(act(s, [&] { s.compareGroupReleases(writing, kRelease1, kRevision3); }));
    QCOMPARE(s.message(), std::optional(kReleaseUnavailable));

    // The service refuses the account's group calls: the group state goes.
    cloud.refuse_group_calls(true);
    QVERIFY(act(s, [&] { s.loadGroups(); }));
    QCOMPARE(s.message(), std::optional(kAccessChanged));
    QVERIFY(s.groups().empty() && s.memberships().empty() && !s.selectedCollection());
  }

  // A group exactly as a service written from the records' descriptions
  // sends it: the owner sees it, its collection and release, and follows it.
  void aServicesOwnGroupRecordsAreShownAndFollowed() {
    namespace service = zevaved_testsupport::service_group;
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    CloudStandIn& cloud = **standin;
    cloud.put_group_records(service::kGroup, service::kMembership, {service::kCollection});
    const fs::path source = sandbox.root / "release/style-guide";
    writeFile(source / "SKILL.md", skillMd("style-guide", "Write plainly."));
    const auto published = cloud.publish_release_record(service::kRelease, {{service::kSkillId, source}});
    QVERIFY2(published, published ? "" : published.error().c_str());
    Signed a = signIn(cloud);
    PersonalSyncSession& s = *a.session;
    const auto handbook = collectionKey(service::kGroupId, service::kCollectionId);

    QVERIFY(act(s, [&] { s.loadGroups(); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QCOMPARE(names(s.groups()), std::vector<std::string>{"Writers Guild"});
    QCOMPARE(s.memberships().size(), std::size_t{1});
    QCOMPARE(s.memberships().front().role, std::string("owner"));
    QVERIFY(act(s, [&] { s.selectGroup(service::kGroupId); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QCOMPARE(s.groupCollections().size(), std::size_t{1});
    QCOMPARE(s.groupCollections().front().name, std::string("Handbook"));
    s.selectCollection(handbook);
    QVERIFY(act(s, [&] { s.loadCollectionReleases(handbook); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QCOMPARE(s.groupReleases().size(), std::size_t{1});

    QVERIFY(act(s, [&] { s.reviewGroupRelease(handbook, true); }));
    QVERIFY2(s.groupReview(), s.message().value_or("no review").c_str());
    QVERIFY(act(s, [&] { s.approveGroupReview(s.groupReview()->id); }));
    QCOMPARE(s.message(), std::optional(std::string(PersonalSyncSession::groupApprovalText)));
    QVERIFY(a.host->call("sync.once", JSONValue::object()));
    QVERIFY(cloud.subscription(service::kGroupId, service::kCollectionId));

    // A public directory that lists the owner's private group, as "the
    // groups it can see", breaks its rule: the load fails whole, the log
    // names the record and the rule, and the groups shown before stay with
    // the failure beside them.
    const auto shown = s.groups();
    cloud.add_fault("GET", "/api/native/v1/groups", 1,
                    zevaved_testsupport::Fault::answer(
                        {200, "application/json", {},
                         std::string(R"({"items":[)") + service::kGroup + R"(],"nextCursor":null})"}));
    QTest::ignoreMessage(QtWarningMsg, ("Refused a record of the service's group directory, group: a group of the "
                                        "public directory must be public; " +
                                        std::string(service::kGroupId) + " is \"private\"")
                                           .c_str());
    QVERIFY(act(s, [&] { s.loadGroups(); }));
    QCOMPARE(s.message(), std::optional(text(ruroz::AccountFailure::invalidResponse)));
    QCOMPARE(s.groupsLoadFailure(), s.message());
    QVERIFY(s.groups() == shown);
  }

  // Who brought each skill of a followed collection into the group: a
  // member's share names its sharer, the rest is the group's own.
  void attributionsNameWhoBroughtEachSkill() {
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    CloudStandIn& cloud = **standin;
    Signed a = signIn(cloud);
    PersonalSyncSession& s = *a.session;
    const std::string copy = followSharedRelease(cloud, a);
    if (QTest::currentTestFailed()) return;
    struct Case {
      const char* name;
      std::string sharer;
      std::optional<std::string> handle;
      std::string label;
    };
    const Case cases[] = {
        {"a sharer with a profile", "Member", "member", "Shared by @member"},
        {"a sharer without one", "Ann Lee", std::nullopt, "Shared by Ann Lee"},
    };
    for (const Case& c : cases) {
      cloud.set_sharer(c.sharer, c.handle);
      QVERIFY2(finish(s, s.refreshHostGroupViews()), c.name);
      const auto& owners = s.groupAttributions();
      QVERIFY2(owners.size() == 2 && owners.contains(copy) && owners.contains(kSkill2), c.name);
      QVERIFY2(owners.at(copy).label() == c.label, (std::string(c.name) + ": " + owners.at(copy).label()).c_str());
      QVERIFY2(owners.at(kSkill2).label() == "Owned by group", c.name);
    }
  }

  // The service holds a release read while the session signs out; what
  // comes back afterwards finds nothing to show it in. A review is the
  // session's operation, which the sign-out cancels; the quiet refresh of
  // the group views is not, and only its currency checks stop it.
  void aReplyThatComesAfterSignOutShowsNothing_data() {
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<std::string>("held");
    QTest::newRow("a release review") << false << std::string();
    QTest::newRow("the attributions of the views") << true << std::string("/attribution");
  }
  void aReplyThatComesAfterSignOutShowsNothing() {
    QFETCH(bool, quiet);
    QFETCH(std::string, held);
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    CloudStandIn& cloud = **standin;
    Signed a = signIn(cloud);
    PersonalSyncSession& s = *a.session;
    followSharedRelease(cloud, a);
    if (QTest::currentTestFailed()) return;

    cloud.add_fault("GET",
                    std::string("/api/native/v1/groups/") + kGroupA + "/collections/" + kCollection + "/releases/" +
                        kRelease1 + held,
                    1, zevaved_testsupport::Fault::hold());
    ruroz::tasks::TaskScope scope(&s);
    ruroz::tasks::TaskHandle refresh;
    if (quiet)
      refresh = scope.start(s.refreshHostGroupViews());
    else
      s.reviewGroupRelease(collectionKey(), false);
    QTRY_COMPARE_WITH_TIMEOUT(cloud.held(), std::size_t{1}, 30000);
    s.signOut();
    // Whatever shows from now on came too late, even when the sign-out's
    // own status refresh clears it again.
    std::vector<std::string> late;
    QObject watch;
    QObject::connect(&s, &PersonalSyncSession::changed, &watch, [&] {
      if (s.message()) late.push_back(*s.message());
      if (s.groupReview()) late.push_back("a group review");
      if (!s.groupAttributions().empty()) late.push_back("attributions");
      if (!s.groups().empty() || s.groupStatus()) late.push_back("groups");
    });
    cloud.release();
    QVERIFY(QTest::qWaitFor([&] { return !s.busy() && refresh.finished(); }, 60000));
    // Time for a late reply to land, were it to.
    QTest::qWait(400);
    QCOMPARE(late, std::vector<std::string>());
    QVERIFY(!s.identity());
    QCOMPARE(s.message(), std::optional<std::string>());
    QVERIFY(!s.groupReview() && s.groupAttributions().empty());
    QVERIFY(s.groups().empty() && s.memberships().empty() && s.groupSubscriptions().empty());
    QVERIFY(!s.selectedGroupID() && !s.selectedCollection() && !s.groupStatus());
  }

  void approvalSendsWhatItsReviewNeeds() {
    scripted_host::ScriptedHost host;
    host.results["status.snapshot"] = signedInSnapshot();
    host.results["groups.status"] = JSONValue::object({{"available", true}, {"subscriptions", JSONValue::array()}});
    auto s = session(host.newClient(), sandbox.home);
    using Content = NativeCollectionReview::Content;
    const JSONValue keyOnly = JSONValue::object({{"groupId", kGroupA}, {"collectionId", kCollection}});
    struct Case {
      const char* name;
      Content content;
      std::optional<std::string> token;
      SyncAccount madeFor;
      std::optional<std::string> method;  // none: nothing is sent
      JSONValue params;
      std::optional<std::string> message;
      bool reviewStays;
    };
    const std::string approved(PersonalSyncSession::groupApprovalText);
    const auto installation = ruroz::GroupInstallationReview::presenting(releaseReview(), subscriptionOf(), "/p");
    const Case cases[] = {
        {"a subscription", NativeCollectionReview::Subscription{releaseReview(), 0}, "t1", accountOn(),
         "groups.subscribe", JSONValue::object({{"reviewToken", "t1"}, {"expectedVersion", 0}}), approved, false},
        {"an installation", NativeCollectionReview::Installation{installation}, "t2", accountOn(), "operation.apply",
         JSONValue::object({{"reviewToken", "t2"}}), approved, false},
        {"a stop names only the collection", NativeCollectionReview::Stop{collectionKey()}, "t3", accountOn(),
         "groups.stopLocally", keyOnly, approved, false},
        {"so does an unsubscription", NativeCollectionReview::Unsubscribe{collectionKey()}, "t4", accountOn(),
         "groups.unsubscribe", keyOnly, approved, false},
        {"a subscription without a token", NativeCollectionReview::Subscription{releaseReview(), 2}, std::nullopt,
         accountOn(), std::nullopt, {}, text(ruroz::AccountFailure::invalidResponse), false},
        {"a release is only read", NativeCollectionReview::Release{releaseReview()}, "t5", accountOn(), std::nullopt,
         {}, std::nullopt, true},
        {"made for another device", NativeCollectionReview::Stop{collectionKey()}, std::nullopt,
         accountOn(kOtherDevice), std::nullopt, {}, std::nullopt, true},
    };
    for (const Case& c : cases) {
      feedWithGroups(*s);
      s->setSelectedCollection(collectionKey());
      s->setMessage(std::nullopt);
      const std::size_t before = host.requests().size();
      s->setGroupReview(
          NativeCollectionReview{"review-1", c.content, s->groupGeneration(), c.madeFor, c.token, std::nullopt});
      QVERIFY2(act(*s, [&] { s->approveGroupReview("review-1"); }), c.name);
      std::vector<std::pair<std::string, JSONValue>> sent;
      for (const auto& r : host.requests() | std::views::drop(before))
        if (r.first != "status.snapshot" && r.first != "groups.status") sent.push_back(r);
      QVERIFY2(sent.size() == (c.method ? 1u : 0u), c.name);
      if (c.method) {
        QVERIFY2(sent.front().first == *c.method, c.name);
        QVERIFY2(sent.front().second == c.params, c.name);
      }
      QVERIFY2(s->message() == c.message, c.name);
      QVERIFY2(s->groupReview().has_value() == c.reviewStays, c.name);
    }

    // Selecting another collection leaves a review nobody can approve.
    feedWithGroups(*s);
    s->setGroupStatus(ruroz::GroupSyncStatus::presenting(accountOn(), true, {}, {}, {}));
    s->setGroupCollections({{kCollection, kGroupA, 1, "Writing", "", std::nullopt}});
    s->setSelectedCollection(collectionKey());
    s->setGroupReview(NativeCollectionReview{"review-2", NativeCollectionReview::Stop{collectionKey()},
                                             s->groupGeneration(), accountOn(), std::nullopt, std::nullopt});
    s->cancelGroupReview("another");
    QVERIFY(s->groupReview());
    s->cancelGroupReview("review-2");
    QVERIFY(!s->groupReview());
  }

  void repliesARealHostNeverSendsShowNothing() {
    JSONValue review;
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue& params) {
      if (method == "groups.review") return JSONValue::object({{"result", review}});
      if (method == "review.read")
        return JSONValue::object({{"result", JSONValue::object({{"text", std::string(kTone)}, {"complete", true}})}});
      return JSONValue();
    });
    host.results["status.snapshot"] = signedInSnapshot();
    host.results["groups.status"] = JSONValue::object({{"available", true}, {"subscriptions", JSONValue::array()}});
    auto s = session(host.newClient(), sandbox.home);
    const JSONValue good = hostReleaseReply();
    JSONValue otherSkill = *good["skills"].asArray();
    otherSkill = JSONValue(JSONValue::Array{with(otherSkill[0], {{"installName", "other"}})});
    struct Case {
      const char* name;
      JSONValue reply;
      bool shows;
    };
    const Case cases[] = {
        {"as the host writes it", good, true},
        {"without a review token", with(good, {{"reviewToken", nullptr}}), false},
        {"of another group", with(good, {{"groupId", kGroupB}}), false},
        {"skills unlike the release", with(good, {{"skills", otherSkill}}), false},
        {"an upper-case bundle hash",
         with(good, {{"skills", JSONValue(JSONValue::Array{with(good["skills"][0], {{"bundleHash", upper(
                                                                                       good["skills"][0]["bundleHash"]
                                                                                           .string()
                                                                                           .value())}})})}}),
         false},
    };
    for (const Case& c : cases) {
      feedWithGroups(*s);
      s->setSelectedCollection(collectionKey());
      review = c.reply;
      QVERIFY2(act(*s, [&] { s->reviewGroupRelease(collectionKey(), false); }), c.name);
      QVERIFY2(s->groupReview().has_value() == c.shows,
               (std::string(c.name) + ": " + s->message().value_or("")).c_str());
      if (!c.shows) QVERIFY2(s->message() == text(ruroz::AccountFailure::invalidResponse), c.name);
    }
  }

  void aReviewOvertakenWhileTheHostAnsweredShowsNothing() {
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue&) {
      if (method != "groups.review") return JSONValue();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      return JSONValue::object({{"result", hostReleaseReply()}});
    });
    host.results["status.snapshot"] = signedInSnapshot();
    host.results["groups.status"] = JSONValue::object({{"available", true}, {"subscriptions", JSONValue::array()}});
    auto s = session(host.newClient(), sandbox.home);
    feedWithGroups(*s);
    s->setSelectedCollection(collectionKey());
    s->reviewGroupRelease(collectionKey(), false);
    QVERIFY(s->busy());
    QTest::qWait(100);
    // A refresh that renews the generation meanwhile.
    s->invalidateGroupReview();
    QVERIFY(QTest::qWaitFor([&] { return !s->busy(); }, 60000));
    QVERIFY(!s->groupReview());
    QCOMPARE(s->message(), std::optional(kCancelled));
  }

  void aPlacementReviewReadsItsReplyAndVerifiesWhatWasPlaced() {
    JSONValue placement;
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue&) {
      if (method == "review.groupPlacement") return JSONValue::object({{"result", placement}});
      if (method == "review.read")
        return JSONValue::object({{"result", JSONValue::object({{"text", std::string(kTone)}, {"complete", true}})}});
      return JSONValue();
    });
    host.results["status.snapshot"] = signedInSnapshot();
    host.results["groups.status"] = JSONValue::object({{"available", true}, {"subscriptions", JSONValue::array()}});
    auto s = session(host.newClient(), sandbox.home);
    // The collection as placed here before: one folder of "tone".
    const fs::path placed = sandbox.root / "placed";
    const JSONValue entry = JSONValue::object({{"skillId", kSkill1},
                                               {"revisionId", kRevision1},
                                               {"installName", "tone"},
                                               {"path", (placed / "tone").string()},
                                               {"bundleHash", plainBundleHash({{"SKILL.md", std::string(kTone)}})}});
    const auto local = PersonalSyncSession::collection(
        JSONValue::object({{"key", JSONValue::object({{"groupId", kGroupA}, {"collectionId", kCollection}})},
                           {"subscription", subscriptionOf().toJSONValue()},
                           {"destination", placed.string()},
                           {"entries", JSONValue::array({entry})}}));
    QVERIFY(local);
    const JSONValue review = hostReleaseReply();
    struct Case {
      const char* name;
      JSONValue reply;
      bool placedHere;
      std::string_view placedBytes;
      std::optional<ruroz::HostPlacement> expected;  // none: no review
      std::optional<std::string> message;
      bool followed = false;  // the session lists the collection's subscription
    };
    const Case cases[] = {
        {"the host's defaults", review, true, kTone,
         ruroz::HostPlacement{"/to/team", false, {"tone"}, {}, {}, false, false}, std::nullopt},
        {"lists as given, other elements skipped",
         with(review, {{"destination", "/host/team"},
                       {"install", JSONValue::array({"tone", 3})},
                       {"unmanaged", JSONValue::array({JSONValue::object({{"installName", "old"}}), "x"})},
                       {"connect", JSONValue::object({{"claude", true}, {"codex", "yes"}})}}),
         true, kTone, ruroz::HostPlacement{"/host/team", false, {"tone"}, {"old"}, {}, true, false}, std::nullopt},
        {"an update of an unchanged placement", with(review, {{"update", true}}), true, kTone,
         ruroz::HostPlacement{"/to/team", true, {"tone"}, {}, placed.string(), false, false}, std::nullopt},
        {"an update of a placed file edited here", with(review, {{"update", true}}), true, "edited", std::nullopt,
         kLocalConflict},
        // Nothing is known to be placed: nothing to verify, nothing to replace.
        {"an update of a collection with no local state", with(review, {{"update", true}}), false, "edited",
         ruroz::HostPlacement{"/to/team", true, {"tone"}, {}, std::nullopt, false, false}, std::nullopt, true},
        {"a collection neither followed nor placed here", review, false, kTone, std::nullopt,
         text(ruroz::AccountFailure::invalidResponse)},
    };
    for (const Case& c : cases) {
      feedWithGroups(*s);
      s->setSelectedCollection(collectionKey());
      s->setMessage(std::nullopt);
      std::optional<ruroz::GroupSyncStatus> status;
      if (c.placedHere) status = ruroz::GroupSyncStatus::presenting(accountOn(), true, {}, {*local}, {});
      s->setGroupStatus(std::move(status));
      s->setGroupSubscriptions(c.followed ? std::vector{subscriptionOf()} : std::vector<ruroz::GroupSubscription>{});
      writeFile(placed / "tone/SKILL.md", c.placedBytes);
      placement = c.reply;
      QVERIFY2(act(*s, [&] { s->reviewGroupInstallation(collectionKey(), "/to/team", std::nullopt); }), c.name);
      QVERIFY2(s->message() == c.message, (std::string(c.name) + ": " + s->message().value_or("none")).c_str());
      QVERIFY2(s->groupReview().has_value() == c.expected.has_value(), c.name);
      if (c.expected) QVERIFY2(s->groupReview()->hostPlacement == c.expected, c.name);
      QVERIFY2(zevaved_testsupport::read_file(placed / "tone/SKILL.md") == c.placedBytes, c.name);
    }
    // No "connect" is sent when the host chooses the agents.
    const auto sent = host.requests();
    const auto first =
        std::ranges::find(sent, std::string("review.groupPlacement"), &std::pair<std::string, JSONValue>::first);
    QVERIFY(first != sent.end() && first->second["connect"].isNull());
    QCOMPARE(first->second["destination"].string(), std::optional<std::string>("/to/team"));
  }

  void theWebHandOffOnlyForWhatTheSessionKnows() {
    scripted_host::ScriptedHost host;
    auto s = session(host.newClient(), sandbox.home);
    const std::string origin = ruroz::MacBuildEnvironment(ruroz::MacBuildEnvironment::production).origin();
    const GroupWebHandoff group{GroupWebHandoff::Group{kGroupA}};
    const GroupWebHandoff unknown{GroupWebHandoff::Group{kGroupB}};
    const GroupWebHandoff local{GroupWebHandoff::Collection{collectionKey()}};
    const GroupWebHandoff mine{GroupWebHandoff::Memberships{}};
    feedWithGroups(*s);
    s->setGroups({{kGroupA, 1, "Team", "", "private", std::nullopt, "2026-11-01T00:00:00Z"}});
    const auto placed = PersonalSyncSession::collection(JSONValue::object(
        {{"key", JSONValue::object({{"groupId", kGroupA}, {"collectionId", kCollection}})},
         {"subscription", subscriptionOf().toJSONValue()}}));
    QVERIFY(placed);
    s->setGroupStatus(ruroz::GroupSyncStatus::presenting(accountOn(), true, {}, {*placed}, {}));
    struct Case {
      const char* name;
      std::function<void(PersonalSyncSession&)> state;
      GroupWebHandoff handoff;
      std::optional<std::string> address;
    };
    const Case cases[] = {
        {"a listed group", [](PersonalSyncSession&) {}, group, origin + "/groups/" + kGroupA},
        {"a group not listed", [](PersonalSyncSession&) {}, unknown, std::nullopt},
        {"a collection known only here", [](PersonalSyncSession&) {}, local,
         origin + "/groups/" + kGroupA + "/collections/" + kCollection},
        {"memberships", [](PersonalSyncSession&) {}, mine, origin + "/groups?view=mine"},
        {"groups unavailable", [](PersonalSyncSession& x) { x.setGroupsAvailable(false); }, mine, std::nullopt},
        {"signed out", [](PersonalSyncSession& x) { x.setIdentity(std::nullopt); }, mine, std::nullopt},
    };
    for (const Case& c : cases) {
      feedWithGroups(*s);
      c.state(*s);
      const auto address = s->groupWebURL(c.handoff);
      QVERIFY2((address ? std::optional(address->toString().toStdString()) : std::nullopt) == c.address, c.name);
    }
    s->setMessage(std::nullopt);
    s->noteGroupWebHandoff();
    QCOMPARE(s->message(), std::optional<std::string>());
    feedWithGroups(*s);
    s->noteGroupWebHandoff();
    QCOMPARE(s->message(), std::optional(std::string(PersonalSyncSession::groupWebHandoffText)));
  }
};

RUROZ_TEST(SessionGroupActionsTest)
#include "session_group_actions_test.moc"
