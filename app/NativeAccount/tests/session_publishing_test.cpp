// The session's hosted publishing: preparing a skill's publication, saving
// drafts and settling refused ones, the publishing review, publishing,
// withdrawing and making private, on a real host signed in to the cloud
// stand-in with the publishing grant; and (from a scripted host) replies a
// real host never sends.
#include <QTest>
#include <algorithm>
#include <chrono>

#include "counting_relay.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "scripted_host.h"
#include "session_helpers.h"
#include "session_tasks.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::HostedDraft;
using ruroz::HostedDraftInput;
using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using ruroz::SyncCloudSkill;
using zevaved_testsupport::CloudStandIn;
namespace fs = std::filesystem;

using session_tasks::finish;

using session_helpers::act;
using session_helpers::count;
using session_helpers::kAccount;
using session_helpers::kDevice;
using session_helpers::kRevision;
using session_helpers::kSkill;
using session_helpers::Road;
using session_helpers::with;

namespace {

constexpr const char* kPublication = "b0b0b0b0-0000-4000-8000-000000000001";
constexpr const char* kOtherPublication = "b0b0b0b0-0000-4000-8000-000000000002";
constexpr const char* kHostedRelease = "e1e1e1e1-0000-4000-8000-000000000001";

const std::string kInvalidText(ruroz::userText(ruroz::AccountFailure::invalidResponse));
const std::string kGateText(PersonalSyncSession::publishingUnavailableText);

std::string textOf(std::string_view t) { return std::string(t); }

HostedDraftInput input(std::optional<std::string> slug = std::nullopt, std::string title = "Shared Notes") {
  return *HostedDraftInput::create(std::move(title), "Takes notes.", "MIT", std::nullopt, std::move(slug));
}

std::string refusalFields(std::initializer_list<const char*> fields) {
  std::string out = R"({"fields":[)";
  for (const char* f : fields) out += std::string(out.back() == '[' ? "" : ",") + '"' + f + '"';
  return out + "]}";
}

// --- The scripted host's replies ---------------------------------------------------

constexpr std::string_view kNotesSkillMd = "---\nname: notes\ndescription: Takes notes.\n---\nBody\n";

std::string skillHash() {
  std::vector<ruroz::SyncFileEntry> entries{
      {"SKILL.md", static_cast<std::int64_t>(kNotesSkillMd.size()), ruroz::SyncManifest::hash(kNotesSkillMd), false}};
  return ruroz::SyncBundle::fromFiles(std::move(entries), {std::string(kNotesSkillMd)})->hash();
}

HostedDraft draftOf(const char* publication = kPublication) {
  HostedDraft d;
  d.publicationId = publication;
  d.version = 2;
  d.skillId = kSkill;
  d.revisionId = kRevision;
  d.title = "Notes";
  d.summary = "Takes notes.";
  d.license = "MIT";
  d.status = "draft";
  return d;
}

JSONValue publisherAttribution() { return JSONValue::object({{"displayName", "Owner"}, {"profileUrl", nullptr}}); }

JSONValue publishingReviewReply(std::string hash) {
  return JSONValue::object({{"bundleHash", std::move(hash)},
                            {"reviewToken", "review-1"},
                            {"draft", draftOf().toJSONValue()},
                            {"disclosure", JSONValue::object()},
                            {"attribution", publisherAttribution()}});
}

JSONValue hostedRelease(const char* publication) {
  ruroz::HostedRelease r;
  r.publicationId = publication;
  r.releaseId = kHostedRelease;
  r.title = "Notes";
  r.summary = "Takes notes.";
  r.license = "MIT";
  r.publisher = {"Owner", std::nullopt};
  r.bundleHash = skillHash();
  r.publishedAt = "2026-12-01T00:00:00Z";
  return with(r.toJSONValue(), {{"sourceCredit", nullptr}, {"publisher", publisherAttribution()}});
}

JSONValue cloudSkillValue() {
  return JSONValue::object({{"skillId", kSkill}, {"version", 1}, {"currentRevisionId", kRevision}, {"state", "active"}});
}

JSONValue publishingSnapshot() {
  return JSONValue::object(
      {{"account", JSONValue::object({{"signedIn", true},
                                      {"account", JSONValue::object({{"accountId", kAccount}})},
                                      {"scopes", JSONValue::array({"skills:publish"})}})},
       {"sync", JSONValue::object({{"attached", JSONValue::object({{"accountID", kAccount}, {"deviceID", kDevice}})},
                                   {"cloud", JSONValue::array({cloudSkillValue()})}})}});
}

}  // namespace

class SessionPublishingTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;

  // The stand-in offers hosted publishing; `variables` go to the host.
  Road road(CloudStandIn& cloud, std::map<std::string, std::string> variables = {}) {
    cloud.set_configuration(
        "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\",\"hosted_publication\"],"
        "\"limits\":{},\"agentSkillsBaseline\":null}");
    sandbox.useCloud(cloud.origin());
    for (auto& [k, v] : variables) sandbox.extraVariables[k] = v;
    Road out;
    out.enroller = std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(out.enroller->connect());
    if (auto failed = sandbox.signIn(*out.enroller, "publishing"); !failed.empty()) qWarning("%s", failed.c_str());

    // The skill reaches the cloud library through the host's own calls.
    const ruroz::HostLibrary library(*out.enroller);
    auto created = library.create("Shared Notes", "Takes notes.", true, false, std::nullopt);
    auto listing = library.list(std::nullopt, {});
    std::optional<std::string> localID;
    if (created && listing)
      for (const auto& s : listing->skills)
        if (s.folder() == **created) localID = s.stableID;
    if (!localID) qWarning("the skill was not listed");
    auto review = out.enroller->review("review.enroll", JSONValue::object({{"localId", localID.value_or("")}}));
    if (!review || !out.enroller->apply(*review)) qWarning("the enrolment failed");
    if (!out.enroller->call("sync.once", JSONValue::object())) qWarning("sync.once failed");

    auto config = sandbox.configuration(std::nullopt);
    out.relay = std::make_unique<counting_relay::CountingRelay>(config.profile.endpoint().value());
    config.connector = out.relay->connector();
    out.session = session_tasks::session(std::make_unique<ruroz::EngineClient>(std::move(config)), sandbox.home);
    PersonalSyncSession& s = *out.session;
    s.setAvailable(true);
    s.setHostedAvailable(true);
    const auto status = finish(s, s.refreshHostStatus());
    if (!status || !status->has_value()) qWarning("the status refresh failed");
    if (s.status() && !s.status()->cloudLibrary().empty()) out.skill = s.status()->cloudLibrary().front();
    out.relay->clear();
    return out;
  }

  // A saved draft of the road's skill with the web address "shared-notes".
  void saveDraft(Road& r) {
    PersonalSyncSession& s = *r.session;
    QVERIFY(act(s, [&] { s.preparePublication(r.skill); }));
    QVERIFY(act(s, [&] { s.savePublicationDraft(input("shared-notes"), "new"); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QVERIFY(s.hostedDraft());
  }

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() { sandbox.tearDown(); }

  void preparingAndSavingDrafts() {
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    CloudStandIn& cloud = **standin;
    Road r = road(cloud);
    PersonalSyncSession& s = *r.session;
    QVERIFY(s.publicationGrant());
    QVERIFY(!r.skill.skillId.empty());

    // Without a publication: the source is verified, no draft yet.
    QVERIFY(act(s, [&] { s.preparePublication(r.skill); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QVERIFY(s.hostedSource());
    QCOMPARE(s.hostedSource()->skill.skillId, r.skill.skillId);
    QCOMPARE(s.hostedSource()->revision.revisionId, r.skill.currentRevisionId);
    QCOMPARE(s.hostedSource()->revision.bundleHash, s.hostedSource()->bundle.hash());
    QVERIFY(s.hostSourceToken());
    QVERIFY(!s.hostedDraft() && !s.hostedAddress());
    QVERIFY(s.publicationsLoaded() && s.publications().empty());
    const auto sent = r.relay->methods();
    QCOMPARE(count(sent, "sync.revision.read"), std::size_t{1});
    QCOMPARE(count(sent, "sync.history"), std::size_t{1});

    // A new id: the service makes the draft; its address and the list follow.
    QVERIFY(act(s, [&] { s.savePublicationDraft(input("shared-notes"), "new"); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QVERIFY(s.hostedDraft());
    const HostedDraft first = *s.hostedDraft();
    QCOMPARE(first.title, std::string("Shared Notes"));
    QCOMPARE(first.skillId, r.skill.skillId);
    QCOMPARE(first.status, std::string("draft"));
    QVERIFY(s.hostedAddress());
    QCOMPARE(s.hostedAddress()->publicationId, first.publicationId);
    QCOMPARE(s.hostedAddress()->draftSlug, std::optional<std::string>("shared-notes"));
    QCOMPARE(s.publications().size(), std::size_t{1});
    QCOMPARE(s.publications().front().publicationId, first.publicationId);
    QVERIFY(cloud.publication_draft(first.publicationId));

    // Preparing again reuses that publication.
    QVERIFY(act(s, [&] { s.preparePublication(r.skill); }));
    QVERIFY(s.hostedDraft() == first);
    QVERIFY(s.hostedAddress() && s.hostedSource());

    // An address that does not confirm the asked-for slug keeps the draft.
    cloud.set_address_fault(CloudStandIn::AddressFault::DraftSlugUnset);
    QVERIFY(act(s, [&] { s.savePublicationDraft(input("notes-two"), first.publicationId); }));
    QCOMPARE(s.message(), std::optional(textOf(PersonalSyncSession::addressUnconfirmedText)));
    QVERIFY(s.hostedDraft() && s.hostedDraft()->version == first.version + 1);
    // Without a slug nothing needs confirming.
    QVERIFY(act(s, [&] { s.savePublicationDraft(input(), first.publicationId); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    cloud.set_address_fault(CloudStandIn::AddressFault::None);

    // Refusals are settled by the fields the service named.
    struct Case {
      const char* name;
      std::string details;
      std::string message;
    };
    const Case cases[] = {
        {"a bad title", refusalFields({"/title"}),
         "The draft wasn\u2019t accepted. Check the title, summary, license and web address, then save again."},
        {"the slug", refusalFields({"/slug"}),
         "Another of your public skills already uses this web address. Choose a different one."},
        {"the skill", refusalFields({"/skillId"}),
         "This skill already has a public page. Refresh to open it instead of starting another."},
        {"the skill and the slug", refusalFields({"/skillId", "/slug"}),
         "This web address is taken, or this skill already has a public page. Refresh, then try a different "
         "address."},
    };
    for (const Case& c : cases) {
      const HostedDraft before = *s.hostedDraft();
      cloud.refuse_next_publication_write(
          CloudStandIn::refusal(400, "invalid_request", "refused", false, std::nullopt, c.details));
      r.relay->clear();
      QVERIFY2(act(s, [&] { s.savePublicationDraft(input("taken"), before.publicationId); }), c.name);
      QVERIFY2(s.message() == c.message, (std::string(c.name) + ": " + s.message().value_or("none")).c_str());
      QVERIFY2(count(r.relay->methods(), "hosted.settle") == 1, c.name);
      QVERIFY2(s.hostedDraft() == before, c.name);
    }

    // Without a source token (or source) a save does nothing at all.
    s.clearHostedPresentation();
    const auto shown = s.message();
    r.relay->clear();
    QVERIFY(act(s, [&] { s.savePublicationDraft(input(), first.publicationId); }));
    QCOMPARE(r.relay->methods(), std::vector<std::string>{});
    QCOMPARE(s.message(), shown);
  }

  void reviewingPublishingAndMakingPrivate() {
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    CloudStandIn& cloud = **standin;
    Road r = road(cloud);
    PersonalSyncSession& s = *r.session;
    saveDraft(r);
    const std::string publication = s.hostedDraft()->publicationId;

    // A profile the service will not show publicly: the public-setup text.
    cloud.refuse_next_publication_write(CloudStandIn::refusal(400, "invalid_request", "refused", false, std::nullopt,
                                                              refusalFields({"/publisher/profileUrl"})));
    QVERIFY(act(s, [&] { s.reviewPublication(true, false); }));
    QCOMPARE(s.message(), std::optional(PersonalSyncSession::publicSetupRequired()));
    QVERIFY(!s.hostedReview() && !s.hostPublishToken());

    // With the rights box ticked the review is the session's.
    QVERIFY(act(s, [&] { s.reviewPublication(true, false); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QVERIFY(s.hostedReview() && s.hostPublishToken());
    QCOMPARE(s.hostedReview()->draft.publicationId, publication);
    QCOMPARE(s.hostedReview()->source.bundle.hash(), s.hostedSource()->bundle.hash());
    QCOMPARE(s.hostedReview()->attribution.displayName, std::string("Owner"));
    QVERIFY(s.hostedReview()->expiresAt.ends_with("Z"));
    QVERIFY(s.hostedReview()->deadline > std::chrono::system_clock::now());

    // Refused by the gate, the token is spent all the same.
    s.setOffline(true);
    r.relay->clear();
    QVERIFY(act(s, [&] { s.publishPublication(); }));
    QCOMPARE(s.message(), std::optional(kGateText));
    QCOMPARE(r.relay->methods(), std::vector<std::string>{});
    QVERIFY(!s.hostPublishToken() && s.hostedReview());
    s.setOffline(false);
    QVERIFY(act(s, [&] { s.publishPublication(); }));
    QCOMPARE(s.message(), std::optional(textOf(PersonalSyncSession::publishNeedsReviewText)));
    QVERIFY(!s.hostedReview());
    QCOMPARE(r.relay->methods(), std::vector<std::string>{});

    // Publishing the reviewed release.
    QVERIFY(act(s, [&] { s.reviewPublication(true, false); }));
    QVERIFY(act(s, [&] { s.publishPublication(); }));
    QCOMPARE(s.message(), std::optional(textOf(PersonalSyncSession::publishedText)));
    QVERIFY(s.hostedCurrent() && s.hostedCurrent()->publicationId == publication);
    QVERIFY(!s.hostedReview() && !s.hostPublishToken());
    QCOMPARE(s.hostedDraft()->status, std::string("published"));
    QCOMPARE(s.visibility(r.skill.skillId).isPublished(), true);
    // The review was used: nothing more to publish.
    r.relay->clear();
    QVERIFY(act(s, [&] { s.publishPublication(); }));
    QCOMPARE(count(r.relay->methods(), "hosted.publish"), std::size_t{0});

    // Withdrawn: private again, the list reloaded.
    QVERIFY(act(s, [&] { s.withdrawPublication(); }));
    QCOMPARE(s.message(), std::optional(textOf(PersonalSyncSession::privateAgainText)));
    QCOMPARE(s.hostedDraft()->status, std::string("withdrawn"));
    QVERIFY(!s.hostedCurrent());
    QCOMPARE(s.publications().front().status, std::string("withdrawn"));

    // Published once more, then made private from the skill.
    QVERIFY(act(s, [&] { s.reviewPublication(true, false); }));
    QVERIFY(act(s, [&] { s.publishPublication(); }));
    QCOMPARE(s.message(), std::optional(textOf(PersonalSyncSession::publishedText)));
    QCOMPARE(s.publications().front().status, std::string("published"));
    QVERIFY(act(s, [&] { s.makePrivate(r.skill.skillId); }));
    QCOMPARE(s.message(), std::optional(textOf(PersonalSyncSession::privateAgainText)));
    QCOMPARE(s.hostedDraft()->status, std::string("withdrawn"));
    QCOMPARE(s.publications().front().status, std::string("withdrawn"));
    // Nothing published any more: nothing is sent.
    r.relay->clear();
    QVERIFY(act(s, [&] { s.makePrivate(r.skill.skillId); }));
    QCOMPARE(r.relay->methods(), std::vector<std::string>{});
  }

  void aStaleSourceTokenIsRenewedOnce() {
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    Road r = road(**standin, {{"ZEVAVED_TEST_REVIEW_LIFETIME_MS", "3000"}});
    PersonalSyncSession& s = *r.session;
    QVERIFY(act(s, [&] { s.preparePublication(r.skill); }));
    QVERIFY(s.hostedSource() && s.hostSourceToken());
    const std::string aged = *s.hostSourceToken();
    QTest::qWait(3500);

    r.relay->clear();
    QVERIFY(act(s, [&] { s.savePublicationDraft(input("shared-notes"), "new"); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QVERIFY(s.hostedDraft());
    QVERIFY(s.hostSourceToken() && *s.hostSourceToken() != aged);
    const auto sent = r.relay->methods();
    QCOMPARE(count(sent, "hosted.source"), std::size_t{1});
    QCOMPARE(count(sent, "hosted.draft.save"), std::size_t{2});
    // The renewal reads no file again.
    QCOMPARE(count(sent, "sync.revision.read"), std::size_t{0});
  }

  // Replies a real host never sends: a review of other files, a release of
  // another publication; and the deadline of a review.
  void repliesARealHostNeverSends() {
    const std::string hash = skillHash();
    JSONValue review = publishingReviewReply(hash);
    JSONValue release = hostedRelease(kPublication);
    bool staleSaves = false;
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue&) {
      auto result = [](JSONValue v) { return JSONValue::object({{"result", std::move(v)}}); };
      if (method == "hosted.draft.save" && staleSaves) return scripted_host::errorReply("review_stale");
      if (method == "hosted.review") return result(review);
      if (method == "hosted.publish") return result(JSONValue::object({{"release", release}}));
      return JSONValue();
    });
    host.results["status.snapshot"] = publishingSnapshot();
    host.results["hosted.mine"] = JSONValue::object(
        {{"publications", JSONValue::array({JSONValue::object({{"publicationId", kPublication},
                                                               {"skillId", kSkill},
                                                               {"status", "draft"},
                                                               {"currentReleaseId", nullptr},
                                                               {"slug", nullptr},
                                                               {"draftSlug", nullptr},
                                                               {"setupPublic", false},
                                                               {"canonicalUrl", nullptr}})})}});
    host.results["hosted.draft.get"] = draftOf().toJSONValue();
    host.results["hosted.address"] = JSONValue::object({{"publicationId", kPublication},
                                                        {"slug", nullptr},
                                                        {"draftSlug", nullptr},
                                                        {"setupPublic", false},
                                                        {"canonicalUrl", nullptr}});
    host.results["hosted.source"] = JSONValue::object(
        {{"files", JSONValue::array({JSONValue::object({{"path", "SKILL.md"},
                                                        {"size", static_cast<int>(kNotesSkillMd.size())},
                                                        {"executable", false},
                                                        {"sha256", ruroz::SyncManifest::hash(kNotesSkillMd)}})})},
         {"bundleHash", hash},
         {"sourceToken", "source-1"},
         {"validation", JSONValue::object()}});
    host.results["sync.revision.read"] = JSONValue::object({{"text", std::string(kNotesSkillMd)}, {"complete", true}});
    ruroz::SyncRevision revision;
    revision.revisionId = kRevision;
    revision.skillId = kSkill;
    revision.bundleHash = hash;
    revision.createdAt = "2026-12-01T00:00:00Z";
    revision.createdByAccountId = kAccount;
    revision.metadata.displayName = "notes";
    revision.state = "active";
    host.results["sync.history"] = JSONValue::object({{"revisions", JSONValue::array({revision.toJSONValue()})}});
    host.results["hosted.operations"] = JSONValue::object({{"operations", JSONValue::array()}});

    auto owned = session_tasks::session(host.newClient(), sandbox.home);
    PersonalSyncSession& s = *owned;
    s.setAvailable(true);
    s.setHostedAvailable(true);
    const auto status = finish(s, s.refreshHostStatus());
    QVERIFY(status && status->has_value());
    QVERIFY(s.publicationGrant() && s.status() && !s.status()->cloudLibrary().empty());
    // The address of another publication ends the preparation there.
    const JSONValue address = host.results["hosted.address"];
    host.results["hosted.address"] = with(address, {{"publicationId", kOtherPublication}});
    QVERIFY(act(s, [&] { s.preparePublication(s.status()->cloudLibrary().front()); }));
    QCOMPARE(s.message(), std::optional(kInvalidText));
    QVERIFY(s.hostedDraft() && !s.hostedAddress() && !s.hostedSource());
    host.results["hosted.address"] = address;

    QVERIFY(act(s, [&] { s.preparePublication(s.status()->cloudLibrary().front()); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    QVERIFY(s.hostedDraft() && s.hostedSource() && s.hostedAddress());

    // A stale source is selected again once; the renewal must be of the
    // verified files, and a second stale answer is final.
    struct Renewal {
      const char* name;
      std::string renewedHash;
      std::size_t saves;
    };
    const Renewal renewals[] = {{"other files", std::string(64, 'b'), 1}, {"stale again", hash, 2}};
    staleSaves = true;
    for (const Renewal& c : renewals) {
      host.results["hosted.source"] = with(host.results["hosted.source"], {{"bundleHash", c.renewedHash}});
      const std::size_t sentBefore = host.methods().size();
      QVERIFY2(act(s, [&] { s.savePublicationDraft(input(), kPublication); }), c.name);
      const auto sent = host.methods();
      const std::vector<std::string> after(sent.begin() + static_cast<std::ptrdiff_t>(sentBefore), sent.end());
      QVERIFY2(count(after, "hosted.draft.save") == c.saves, c.name);
      QVERIFY2(count(after, "hosted.source") == 1 && count(after, "sync.revision.read") == 0, c.name);
      QVERIFY2(s.message() && (*s.message() == kInvalidText) == (c.saves == 1), c.name);
      QVERIFY2(s.hostedDraft() == draftOf(), c.name);
    }
    staleSaves = false;

    // The deadline: whole seconds since 1970, or 1970 itself.
    struct Deadline {
      const char* name;
      JSONValue expiresAt;
      std::string text;
    };
    const Deadline deadlines[] = {
        {"absent", JSONValue(), "1970-01-01T00:00:00Z"},
        {"seconds", JSONValue(std::int64_t{1765879200}), "2025-12-16T10:00:00Z"},
        {"a fraction", JSONValue(1765879200.5), "1970-01-01T00:00:00Z"},
    };
    for (const Deadline& d : deadlines) {
      review = d.expiresAt.isNull() ? publishingReviewReply(hash)
                                    : with(publishingReviewReply(hash), {{"expiresAt", d.expiresAt}});
      QVERIFY2(act(s, [&] { s.reviewPublication(true, true); }), d.name);
      QVERIFY2(s.hostedReview(), d.name);
      QVERIFY2(s.hostedReview()->expiresAt == d.text, (std::string(d.name) + ": " + s.hostedReview()->expiresAt).c_str());
      QVERIFY2(s.hostedReview()->reviewID.empty() && s.hostedReview()->contentHash.empty(), d.name);
    }
    QVERIFY(s.hostedReview()->deadline == std::chrono::system_clock::time_point());

    // The reviewed release is published; the token is spent.
    QVERIFY(act(s, [&] { s.publishPublication(); }));
    QCOMPARE(s.message(), std::optional(textOf(PersonalSyncSession::publishedText)));
    QVERIFY(s.hostedCurrent() && s.hostedCurrent()->publicationId == kPublication);

    // A review of other files keeps neither review nor token.
    review = publishingReviewReply(std::string(64, 'a'));
    QVERIFY(act(s, [&] { s.reviewPublication(true, false); }));
    QCOMPARE(s.message(), std::optional(kInvalidText));
    QVERIFY(!s.hostedReview() && !s.hostPublishToken());

    // A release of another publication is not the one reviewed.
    review = publishingReviewReply(hash);
    release = hostedRelease(kOtherPublication);
    const auto draft = s.hostedDraft();
    QVERIFY(act(s, [&] { s.reviewPublication(true, false); }));
    QVERIFY(s.hostedReview());
    const std::size_t sentBefore = host.methods().size();
    QVERIFY(act(s, [&] { s.publishPublication(); }));
    QCOMPARE(s.message(), std::optional(kInvalidText));
    QVERIFY(!s.hostedCurrent() && !s.hostedReview());
    QVERIFY(s.hostedDraft() == draft);
    const auto sent = host.methods();
    const std::vector<std::string> after(sent.begin() + static_cast<std::ptrdiff_t>(sentBefore), sent.end());
    // Nothing after the release is read or applied.
    QVERIFY(!after.empty() && after.front() == "hosted.publish");
    QCOMPARE(count(after, "hosted.draft.get") + count(after, "hosted.address"), std::size_t{0});
  }
};

RUROZ_TEST(SessionPublishingTest)
#include "session_publishing_test.moc"
