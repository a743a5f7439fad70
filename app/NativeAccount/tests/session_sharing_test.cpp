// Sharing a synced skill with groups: the texts of refused shares and the
// keys of withdrawals; the share targets, reviews, offers and withdrawals
// through a real host signed in to the cloud stand-in, with a skill enrolled
// and synced through the host; and (from a scripted host) review replies a
// real host never sends.
#include <QTest>
#include <fstream>

#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "scripted_host.h"
#include "session_helpers.h"
#include "session_tasks.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::GroupShare;
using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using ruroz::SyncAccount;
using ruroz::SyncCloudSkill;
using ruroz::SyncJSON;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
namespace fs = std::filesystem;

using session_tasks::finish;
using session_tasks::session;

using session_helpers::act;
using session_helpers::kAccount;
using session_helpers::kDevice;
using session_helpers::kGroupA;
using session_helpers::kGroupB;
using session_helpers::kGroupC;
using session_helpers::kHostUnreachable;
using session_helpers::kOtherDevice;
using session_helpers::kRevision;
using session_helpers::kSkill;
using session_helpers::text;

namespace {

constexpr const char* kOldRevision = "f1f1f1f1-0000-4000-8000-000000000002";
const std::string kApi = "/api/native/v1";

std::string sharesPath(const std::string& group) { return kApi + "/groups/" + group + "/shares"; }

// The requests the stand-in logged with this method and path.
std::vector<zevaved_testsupport::LoggedRequest> logged(const CloudStandIn& cloud, const std::string& method,
                                                       const std::string& path) {
  std::vector<zevaved_testsupport::LoggedRequest> out;
  for (const auto& r : cloud.requests())
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

std::vector<std::string> targetNames(const PersonalSyncSession& s) {
  std::vector<std::string> out;
  for (const auto& t : s.shareTargets()) out.push_back(t.group.name);
  return out;
}

std::vector<std::string> shareIDs(const std::vector<GroupShare>& shares) {
  std::vector<std::string> out;
  for (const auto& share : shares) out.push_back(share.shareId);
  return out;
}

const GroupShare* shownShare(const PersonalSyncSession& s, const std::string& shareID) {
  for (const auto& share : s.myShares())
    if (share.shareId == shareID) return &share;
  return nullptr;
}

SyncJSON fields(std::vector<std::string> names) {
  SyncJSON::Array list;
  for (auto& n : names) list.emplace_back(std::move(n));
  return SyncJSON(SyncJSON::Object{{"fields", SyncJSON(std::move(list))}});
}

ruroz::SyncRemoteError refusal(std::string code, SyncJSON details = SyncJSON()) {
  ruroz::SyncRemoteError e;
  e.code = std::move(code);
  e.details = std::move(details);
  return e;
}

GroupShare shareAt(std::string id, std::int64_t version) {
  GroupShare s;
  s.shareId = std::move(id);
  s.version = version;
  return s;
}

// A real host signed in to the stand-in, a skill enrolled and synced through
// it, and the session over that host fed by a status refresh.
struct Synced {
  std::unique_ptr<PersonalSyncSession> session;
  SyncCloudSkill skill;
};

}  // namespace

class SessionSharingTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;

  // The stand-in must hold the groups before this runs.
  std::optional<Synced> syncedSkill(CloudStandIn& cloud) {
    cloud.set_configuration(
        "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\",\"groups\"],"
        "\"limits\":{},\"agentSkillsBaseline\":null}");
    sandbox.useCloud(cloud.origin());
    auto client = std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(client->connect());
    if (const std::string signedIn = sandbox.signIn(*client); !signedIn.empty()) {
      qWarning("%s", signedIn.c_str());
      return std::nullopt;
    }
    // Enrolled and synced by the host's own calls: the skill stands in the
    // cloud library.
    const ruroz::HostLibrary library(*client);
    auto created = library.create("Shared Notes", "Synced.", true, false, std::nullopt);
    if (!created || !*created) return std::nullopt;
    auto listing = library.list(std::nullopt, {});
    if (!listing) return std::nullopt;
    std::optional<std::string> localID;
    for (const auto& s : listing->skills)
      if (s.folder() == **created) localID = s.stableID;
    if (!localID) return std::nullopt;
    auto review = client->review("review.enroll", JSONValue::object({{"localId", *localID}}));
    if (!review) return std::nullopt;
    auto enrolled = client->apply(*review);
    if (!enrolled || !(*enrolled)["skillId"].string()) return std::nullopt;
    const std::string cloudID = *(*enrolled)["skillId"].string();
    if (!client->call("sync.once", JSONValue::object())) return std::nullopt;

    Synced out;
    out.session = session(std::move(client), sandbox.home);
    out.session->setAvailable(true);
    const auto status = finish(*out.session, out.session->refreshHostStatus());
    if (!status || !status->has_value() || !out.session->status()) return std::nullopt;
    for (const auto& skill : out.session->status()->cloudLibrary())
      if (skill.skillId == cloudID) out.skill = skill;
    if (out.skill.skillId.empty() || !out.session->groupsAvailable()) return std::nullopt;
    return out;
  }

  // Reviews the skill for the group and waits for the review.
  bool reviewed(PersonalSyncSession& s, const SyncCloudSkill& skill, const std::string& group) {
    return act(s, [&] { s.reviewShare(skill, group); }) && s.shareReview() && s.shareReview()->group.groupId == group;
  }

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() { sandbox.tearDown(); }

  void shareFailureTexts() {
    const std::string fallback = "This couldn\u2019t be completed right now. Nothing was changed; try again later.";
    const struct {
      ruroz::SyncRemoteError error;
      std::string text;
    } cases[] = {
        {refusal("base_mismatch"),
         "This skill changed since you reviewed it. Review it again to share the latest version."},
        {refusal("review_stale", fields({"/skillId"})),
         "This skill changed since you reviewed it. Review it again to share the latest version."},
        {refusal("invalid_request", fields({"/title", "/skillId"})), "This skill is already shared with Writers."},
        {refusal("invalid_request", fields({"/publicConsent"})),
         "Writers is now public. Review again and confirm that the skill will be public."},
        // Elements that are no text are passed over.
        {refusal("invalid_request", SyncJSON(SyncJSON::Object{
                                        {"fields", SyncJSON(SyncJSON::Array{SyncJSON(3), SyncJSON("/skillId")})}})),
         "This skill is already shared with Writers."},
        {refusal("invalid_request"), fallback},
        {refusal("invalid_request", SyncJSON(SyncJSON::Object{{"fields", SyncJSON("/skillId")}})), fallback},
        {refusal("not_found"),
         "You\u2019re no longer a member of Writers, or this skill isn\u2019t in your synced library. Refresh and try "
         "again."},
        {refusal("quota_exceeded"),
         "Writers or your account has reached its sharing limit. Remove a shared skill first."},
        {refusal("rate_limited"), "You\u2019ve shared a lot today. Try again tomorrow."},
        {refusal("unavailable", fields({"/skillId"})), fallback},
    };
    for (const auto& c : cases)
      QVERIFY2(PersonalSyncSession::shareFailure(c.error, "Writers") == c.text, c.error.code.c_str());
  }

  void withdrawalKeys() {
    const std::map<std::string, std::string> pending{
        {"s1@2", "op-2"}, {"s1@3", "op-3"}, {"s10@1", "op-other"}, {"t@1", "op-t"}};
    const struct {
      const char* name;
      GroupShare share;
      std::string key;
      std::optional<std::string> operation;  // none: a new one
      std::map<std::string, std::string> kept;  // besides the key itself
    } cases[] = {
        {"a repeat at the same version", shareAt("s1", 3), "s1@3", "op-3", {{"s10@1", "op-other"}, {"t@1", "op-t"}}},
        {"a newer version drops the older attempts", shareAt("s1", 4), "s1@4", std::nullopt,
         {{"s10@1", "op-other"}, {"t@1", "op-t"}}},
        {"another share keeps everything", shareAt("u", 12), "u@12", std::nullopt,
         {{"s1@2", "op-2"}, {"s1@3", "op-3"}, {"s10@1", "op-other"}, {"t@1", "op-t"}}},
    };
    for (const auto& c : cases) {
      const auto w = PersonalSyncSession::withdrawalKey(pending, c.share);
      QVERIFY2(w.key == c.key, c.name);
      if (c.operation) QVERIFY2(w.operation == *c.operation, c.name);
      else QVERIFY2(ruroz::record_rules::version4ID(w.operation), c.name);
      auto expected = c.kept;
      expected[c.key] = w.operation;
      QVERIFY2(w.pending == expected, c.name);
    }
  }

  void offersThroughARealHost() {
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    CloudStandIn& cloud = **standin;
    cloud.put_group(kGroupA, "Team 10");
    cloud.put_group(kGroupB, "team 2");
    cloud.put_group(kGroupC, "Alpha", "public");
    auto synced = syncedSkill(cloud);
    QVERIFY(synced);
    PersonalSyncSession& s = *synced->session;
    const SyncCloudSkill& skill = synced->skill;

    QVERIFY(act(s, [&] { s.refreshSharing(); }));
    QCOMPARE(s.message(), std::optional<std::string>());
    QCOMPARE(targetNames(s), (std::vector<std::string>{"Alpha", "team 2", "Team 10"}));
    QCOMPARE(s.shareTargets().front().role, std::string("member"));
    QVERIFY(s.sharesLoaded() && s.myShares().empty());

    // A private group: the reviewed revision is offered under the request's ids.
    QVERIFY(reviewed(s, skill, kGroupA));
    QCOMPARE(s.shareReview()->source.revision.revisionId, skill.currentRevisionId);
    QCOMPARE(s.shareReview()->source.bundle.hash(), s.shareReview()->source.revision.bundleHash);
    cloud.clear_log();
    s.approveShare(s.shareReview()->id, true);
    QVERIFY(s.shareReview() && s.shareReview()->request);
    const ruroz::GroupShareRequest privateRequest = *s.shareReview()->request;
    QVERIFY(!privateRequest.publicConsent);
    QTRY_VERIFY_WITH_TIMEOUT(!s.busy(), 60000);
    QCOMPARE(s.message(), std::optional<std::string>(
                              "Offered to Team 10. It\u2019s waiting for a Team 10 admin to add it."));
    QVERIFY(!s.shareReview());
    const auto posted = logged(cloud, "POST", sharesPath(kGroupA));
    QCOMPARE(posted.size(), std::size_t{1});
    QCOMPARE(posted[0].header("Idempotency-Key"), std::optional(privateRequest.operationID));
    QVERIFY(posted[0].body.find(privateRequest.shareID) != std::string::npos);
    QCOMPARE(shareIDs(s.myShares()), std::vector<std::string>{privateRequest.shareID});

    // A public group: nothing without consent, then a public share.
    QVERIFY(reviewed(s, skill, kGroupC));
    const std::string publicReview = s.shareReview()->id;
    cloud.clear_log();
    s.approveShare(publicReview, false);
    QVERIFY(!s.busy());
    QVERIFY(!s.shareReview()->request);
    QVERIFY(logged(cloud, "POST", sharesPath(kGroupC)).empty());
    s.approveShare(publicReview, true);
    const ruroz::GroupShareRequest publicRequest = *s.shareReview()->request;
    QVERIFY(publicRequest.publicConsent);
    QTRY_VERIFY_WITH_TIMEOUT(!s.busy(), 60000);
    QCOMPARE(s.message(), std::optional<std::string>("Offered to Alpha. It\u2019s waiting for a Alpha admin to add it."));
    QCOMPARE(s.myShares().front().shareId, publicRequest.shareID);
    QVERIFY(s.myShares().front().publicConsent);

    // The reply is lost after the service made the share: approving again
    // sends the same ids, and the service holds one share.
    QVERIFY(reviewed(s, skill, kGroupB));
    const std::string droppedReview = s.shareReview()->id;
    cloud.clear_log();
    cloud.add_fault("POST", sharesPath(kGroupB), 1, Fault::drop(true));
    QVERIFY(act(s, [&] { s.approveShare(droppedReview, false); }));
    QCOMPARE(s.message(), std::optional(kHostUnreachable));
    QVERIFY(s.shareReview() && s.shareReview()->request);
    const ruroz::GroupShareRequest dropped = *s.shareReview()->request;
    QVERIFY(act(s, [&] { s.approveShare(droppedReview, false); }));
    QCOMPARE(s.message(), std::optional<std::string>(
                              "Offered to team 2. It\u2019s waiting for a team 2 admin to add it."));
    const auto twice = logged(cloud, "POST", sharesPath(kGroupB));
    QCOMPARE(twice.size(), std::size_t{2});
    for (const auto& r : twice) {
      QCOMPARE(r.header("Idempotency-Key"), std::optional(dropped.operationID));
      QVERIFY(r.body.find(dropped.shareID) != std::string::npos);
    }
    QCOMPARE(cloud.group_share_count(kGroupB), std::size_t{1});
    QVERIFY(cloud.group_share(dropped.shareID));

    // Answered refusals become their texts; some make the lists doubtful.
    const struct {
      const char* name;
      int status;
      const char* code;
      const char* details;
      std::string message;
      bool loaded;
    } refusals[] = {
        {"already shared", 400, "invalid_request", R"({"fields":["/skillId"]})",
         "This skill is already shared with Team 10.", false},
        {"over the quota", 403, "quota_exceeded", "",
         "Team 10 or your account has reached its sharing limit. Remove a shared skill first.", true},
        {"too many today", 429, "rate_limited", "", "You\u2019ve shared a lot today. Try again tomorrow.", true},
    };
    for (const auto& c : refusals) {
      QVERIFY2(act(s, [&] { s.refreshSharing(); }) && s.sharesLoaded(), c.name);
      QVERIFY2(reviewed(s, skill, kGroupA), c.name);
      cloud.add_fault("POST", sharesPath(kGroupA), 1,
                      Fault::answer(CloudStandIn::refusal(c.status, c.code, "refused", false, std::nullopt, c.details)));
      const std::size_t before = cloud.group_share_count(kGroupA);
      QVERIFY2(act(s, [&] { s.approveShare(s.shareReview()->id, false); }), c.name);
      QVERIFY2(s.message() == c.message, (std::string(c.name) + ": " + s.message().value_or("none")).c_str());
      QVERIFY2(s.sharesLoaded() == c.loaded, c.name);
      QVERIFY2(!s.shareReview(), c.name);
      QVERIFY2(cloud.group_share_count(kGroupA) == before, c.name);
    }

    // Listed newest first, whatever the order they were fetched in.
    QVERIFY(cloud.set_share_created_at(privateRequest.shareID, "2026-12-01T00:00:00Z"));
    QVERIFY(cloud.set_share_created_at(dropped.shareID, "2026-12-03T00:00:00Z"));
    QVERIFY(cloud.set_share_created_at(publicRequest.shareID, "2026-12-02T23:59:59Z"));
    QVERIFY(act(s, [&] { s.refreshSharing(); }));
    const std::vector<std::string> newestFirst{dropped.shareID, publicRequest.shareID, privateRequest.shareID};
    QCOMPARE(shareIDs(s.myShares()), newestFirst);
    QCOMPARE(shareIDs(s.shares(skill.skillId)), newestFirst);
    QVERIFY(s.shares(kSkill).empty());
  }

  void withdrawalsThroughARealHost() {
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    CloudStandIn& cloud = **standin;
    cloud.put_group(kGroupA, "Team 10");
    cloud.put_group(kGroupB, "team 2");
    cloud.put_group(kGroupC, "Alpha");
    auto synced = syncedSkill(cloud);
    QVERIFY(synced);
    PersonalSyncSession& s = *synced->session;
    const SyncCloudSkill& skill = synced->skill;
    QVERIFY(act(s, [&] { s.refreshSharing(); }));
    std::map<std::string, std::string> shareOf;  // by group
    for (const char* group : {kGroupA, kGroupB, kGroupC}) {
      QVERIFY(reviewed(s, skill, group));
      s.approveShare(s.shareReview()->id, false);
      shareOf[group] = s.shareReview()->request->shareID;
      QTRY_VERIFY_WITH_TIMEOUT(!s.busy(), 60000);
      QVERIFY2(!s.shareReview(), s.message().value_or("none").c_str());
    }
    QVERIFY(act(s, [&] { s.refreshSharing(); }));
    QCOMPARE(s.myShares().size(), std::size_t{3});

    QVERIFY(act(s, [&] { s.withdrawShare(shareOf[kGroupA]); }));
    QCOMPARE(s.message(), std::optional<std::string>(
                              "Removed from Team 10. People who already installed it keep their copy."));
    QVERIFY(shownShare(s, shareOf[kGroupA]) && shownShare(s, shareOf[kGroupA])->status == "withdrawn");
    QVERIFY(s.pendingWithdrawals().empty());
    // Nothing more to withdraw: nothing is sent.
    cloud.clear_log();
    QVERIFY(act(s, [&] { s.withdrawShare(shareOf[kGroupA]); }));
    QVERIFY(logged(cloud, "POST", sharesPath(kGroupA) + "/" + shareOf[kGroupA] + "/withdraw").empty());

    // The service says the share changed: that group's shares are read
    // again, the others stay as shown.
    QVERIFY(cloud.offer_share_update(shareOf[kGroupB], skill.currentRevisionId));
    QVERIFY(cloud.set_share_created_at(shareOf[kGroupC], "2026-12-09T00:00:00Z"));
    QVERIFY(shownShare(s, shareOf[kGroupC]));
    const GroupShare otherBefore = *shownShare(s, shareOf[kGroupC]);
    cloud.add_fault("POST", sharesPath(kGroupB) + "/" + shareOf[kGroupB] + "/withdraw", 1,
                    Fault::answer(CloudStandIn::refusal(409, "base_mismatch", "changed")));
    cloud.clear_log();
    QVERIFY(act(s, [&] { s.withdrawShare(shareOf[kGroupB]); }));
    QCOMPARE(s.message(), std::optional(std::string(PersonalSyncSession::shareChangedText)));
    QVERIFY(shownShare(s, shareOf[kGroupB]) && shownShare(s, shareOf[kGroupB])->version == 2);
    QVERIFY(shownShare(s, shareOf[kGroupC]) && *shownShare(s, shareOf[kGroupC]) == otherBefore);
    QCOMPARE(logged(cloud, "GET", sharesPath(kGroupB)).size(), std::size_t{1});
    QVERIFY(logged(cloud, "GET", sharesPath(kGroupA)).empty() && logged(cloud, "GET", sharesPath(kGroupC)).empty());
    QVERIFY(s.pendingWithdrawals().empty());

    // The reply is lost after the service withdrew it: the repeat sends the
    // same operation id.
    const std::string path = sharesPath(kGroupC) + "/" + shareOf[kGroupC] + "/withdraw";
    cloud.add_fault("POST", path, 1, Fault::drop(true));
    cloud.clear_log();
    QVERIFY(act(s, [&] { s.withdrawShare(shareOf[kGroupC]); }));
    QCOMPARE(s.message(), std::optional(kHostUnreachable));
    QCOMPARE(s.pendingWithdrawals().size(), std::size_t{1});
    const auto [key, operation] = *s.pendingWithdrawals().begin();
    QCOMPARE(key, shareOf[kGroupC] + "@1");
    QVERIFY(act(s, [&] { s.withdrawShare(shareOf[kGroupC]); }));
    QCOMPARE(s.message(), std::optional<std::string>(
                              "Removed from Alpha. People who already installed it keep their copy."));
    const auto sent = logged(cloud, "POST", path);
    QCOMPARE(sent.size(), std::size_t{2});
    for (const auto& r : sent) QCOMPARE(r.header("Idempotency-Key"), std::optional(operation));
    QVERIFY(s.pendingWithdrawals().empty());

    // Refusals become texts; only a share the service no longer knows makes
    // the lists doubtful, and no group state is dropped for it.
    const struct {
      const char* name;
      int status;
      const char* code;
      bool targetListed;
      std::string message;
      bool loaded;
    } refusals[] = {
        {"not found, its group gone from the targets", 404, "not_found", false,
         "You\u2019re no longer a member of the group, or this skill isn\u2019t in your synced library. Refresh and "
         "try again.",
         false},
        {"invalid input", 400, "invalid_input", true,
         "This couldn\u2019t be completed right now. Nothing was changed; try again later.", true},
    };
    for (const auto& c : refusals) {
      QVERIFY2(act(s, [&] { s.refreshSharing(); }) && s.sharesLoaded(), c.name);
      if (!c.targetListed) s.setShareTargets({});
      cloud.add_fault("POST", sharesPath(kGroupB) + "/" + shareOf[kGroupB] + "/withdraw", 1,
                      Fault::answer(CloudStandIn::refusal(c.status, c.code, "refused")));
      QVERIFY2(act(s, [&] { s.withdrawShare(shareOf[kGroupB]); }), c.name);
      QVERIFY2(s.message() == c.message, (std::string(c.name) + ": " + s.message().value_or("none")).c_str());
      QVERIFY2(s.sharesLoaded() == c.loaded, c.name);
      QVERIFY2(s.pendingWithdrawals().empty(), c.name);
      QVERIFY2(s.groupsAvailable() && s.myShares().size() == 3, c.name);
    }
    QVERIFY(act(s, [&] { s.refreshSharing(); }));

    // A 51st membership: nothing of the refresh is shown.
    const auto targets = s.shareTargets();
    const auto shares = s.myShares();
    for (int i = 0; i < 48; ++i) {
      const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
      cloud.put_group("abcdef" + number + "-0000-4000-8000-000000000000", "Joined " + std::to_string(i));
    }
    QVERIFY(act(s, [&] { s.refreshSharing(); }));
    QCOMPARE(s.message(), std::optional(text(ruroz::AccountFailure::invalidResponse)));
    QVERIFY(s.shareTargets() == targets);
    QVERIFY(s.myShares() == shares);
  }

  // Replies a real host never sends, and the guards that send nothing.
  void reviewsCheckWhatTheHostSent() {
    const std::string skillMd = "---\nname: notes\ndescription: Takes notes.\n---\nBody\n";
    std::vector<ruroz::SyncFileEntry> entries{
        {"SKILL.md", static_cast<std::int64_t>(skillMd.size()), ruroz::SyncManifest::hash(skillMd), false}};
    const std::string hash = ruroz::SyncBundle::fromFiles(entries, {skillMd})->hash();
    auto revision = [&](const char* id, std::string bundleHash) {
      ruroz::SyncRevision r;
      r.revisionId = id;
      r.skillId = kSkill;
      r.bundleHash = std::move(bundleHash);
      r.createdAt = "2026-11-01T00:00:00Z";
      r.createdByAccountId = kAccount;
      r.metadata.displayName = "Notes";
      r.state = "accepted";
      return r.toJSONValue();
    };
    auto group = [](const char* id) {
      return JSONValue::object({{"groupId", id},
                                {"version", 1},
                                {"name", "Writers"},
                                {"description", ""},
                                {"visibility", "private"},
                                {"ownerAttribution", nullptr},
                                {"createdAt", "2026-11-01T00:00:00Z"}});
    };
    JSONValue history, detail;
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue& params) {
      auto result = [](JSONValue v) { return JSONValue::object({{"result", std::move(v)}}); };
      if (method == "sync.revision.read" && params["path"].string())
        return result(JSONValue::object({{"text", skillMd}, {"complete", true}}));
      if (method == "sync.revision.read")
        return result(JSONValue::object(
            {{"files", JSONValue::array({JSONValue::object({{"path", "SKILL.md"},
                                                            {"size", static_cast<int>(skillMd.size())},
                                                            {"executable", false},
                                                            {"sha256", entries[0].sha256}})})}}));
      if (method == "sync.history") return result(history);
      if (method == "groups.group") return result(detail);
      return JSONValue();
    });
    host.results["status.snapshot"] = JSONValue::object(
        {{"account", JSONValue::object({{"signedIn", true}, {"account", JSONValue::object({{"accountId", kAccount}})}})},
         {"sync", JSONValue::object(
                      {{"attached", JSONValue::object({{"accountID", kAccount}, {"deviceID", kDevice}})}})}});
    host.results["groups.status"] = JSONValue::object({{"available", true}, {"subscriptions", JSONValue::array()}});
    auto s = session(host.newClient(), sandbox.home);
    auto status = [](const char* device) {
      return ruroz::SyncEngineStatus::presenting(*SyncAccount::create(kAccount, device), false, false, {}, {}, {},
                                                 {}, std::nullopt, std::nullopt, std::nullopt);
    };
    auto feed = [&] {
      s->setIdentity(ruroz::NativeAccountIdentity{kAccount, "Ada", "active"});
      s->setStatus(status(kDevice));
      s->setAvailable(true);
      s->setGroupsAvailable(true);
      ruroz::NativeGroup writers;
      writers.groupId = kGroupA;
      writers.name = "Writers";
      s->setShareTargets({{writers, "member"}});
    };
    SyncCloudSkill skill;
    skill.skillId = kSkill;
    skill.currentRevisionId = kRevision;
    skill.state = "active";

    const std::string invalid = text(ruroz::AccountFailure::invalidResponse);
    const struct {
      const char* name;
      JSONValue history;
      JSONValue group;
      std::optional<std::string> message;
    } cases[] = {
        {"a history without it", JSONValue::object({{"revisions", JSONValue::array({revision(kOldRevision, hash)})}}),
         group(kGroupA), invalid},
        {"another bundle hash",
         JSONValue::object({{"revisions", JSONValue::array({revision(kRevision, std::string(64, 'a'))})}}),
         group(kGroupA), invalid},
        {"another group", JSONValue::object({{"revisions", JSONValue::array({revision(kRevision, hash)})}}),
         group(kGroupB), invalid},
        {"the current revision", JSONValue::object({{"revisions", JSONValue::array({revision(kRevision, hash)})}}),
         group(kGroupA), std::nullopt},
    };
    for (const auto& c : cases) {
      feed();
      s->setShareReview(std::nullopt);
      history = c.history;
      detail = JSONValue::object({{"group", c.group}});
      QVERIFY2(act(*s, [&] { s->reviewShare(skill, kGroupA); }), c.name);
      QVERIFY2(s->message() == c.message, (std::string(c.name) + ": " + s->message().value_or("none")).c_str());
      QVERIFY2(s->shareReview().has_value() == !c.message, c.name);
    }
    QCOMPARE(s->shareReview()->source.bundle.hash(), hash);
    QCOMPARE(s->shareReview()->group.name, std::string("Writers"));

    // Guards that fail send nothing and change nothing.
    feed();
    const auto review = s->shareReview();
    const std::size_t sent = host.requests().size();
    SyncCloudSkill deleted = skill;
    deleted.state = "deleted";
    s->reviewShare(deleted, kGroupA);
    s->reviewShare(skill, kGroupC);
    s->withdrawShare("5be5be5b-0000-4000-8000-000000000001");
    s->setStatus(status(kOtherDevice));
    s->approveShare(review->id, false);
    s->setStatus(status(kDevice));
    s->approveShare("another review", false);
    QVERIFY(!s->busy());
    QCOMPARE(host.requests().size(), sent);
    QVERIFY(s->shareReview() && s->shareReview()->id == review->id && !s->shareReview()->request);

    // A cancellation waits while an action runs.
    s->refreshSharing();
    QVERIFY(s->busy());
    s->cancelShareReview(review->id);
    QVERIFY(s->shareReview().has_value());
    QTRY_VERIFY_WITH_TIMEOUT(!s->busy(), 60000);
    s->cancelShareReview("another review");
    QVERIFY(s->shareReview().has_value());
    s->cancelShareReview(review->id);
    QVERIFY(!s->shareReview());
  }
};

RUROZ_TEST(SessionSharingTest)
#include "session_sharing_test.moc"
