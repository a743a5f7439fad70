// The session's hosted-publishing gate, the hosted operations list, the
// account's publications and a skill's visibility, the refused change traced
// to its publication, and retrying and resolving operations: on a real host
// signed in to the cloud stand-in with the publishing grant, and (from a
// scripted host) list elements a real host never sends.
#include <QTest>
#include <algorithm>

#include "counting_relay.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "scripted_host.h"
#include "session_helpers.h"
#include "session_tasks.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::AppFailure;
using ruroz::AppResult;
using ruroz::EngineClient;
using ruroz::EngineError;
using ruroz::HostedOperation;
using ruroz::HostedOperationResolution;
using ruroz::HostedPublicationSummary;
using ruroz::HostedVisibility;
using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using ruroz::SyncAccount;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using Kind = HostedOperation::Kind;
using R = HostedOperationResolution;

using session_tasks::finish;

using session_helpers::account;
using session_helpers::act;
using session_helpers::count;
using session_helpers::kAccount;
using session_helpers::kDevice;
using session_helpers::kSkill;
using session_helpers::result;
using session_helpers::Road;
using session_helpers::statusFor;
using session_helpers::with;
using session_helpers::without;

namespace {

constexpr const char* kOtherSkill = "f0f0f0f0-0000-4000-8000-000000000002";
constexpr const char* kPub1 = "b0b0b0b0-0000-4000-8000-000000000001";
constexpr const char* kPub2 = "b0b0b0b0-0000-4000-8000-000000000002";
constexpr const char* kPub3 = "b0b0b0b0-0000-4000-8000-000000000003";
constexpr const char* kOp1 = "0e0e0e0e-0000-4000-8000-000000000001";
constexpr const char* kOp2 = "0e0e0e0e-0000-4000-8000-000000000002";
constexpr const char* kOp3 = "0e0e0e0e-0000-4000-8000-000000000003";
constexpr const char* kOp4 = "0e0e0e0e-0000-4000-8000-000000000004";

const std::string kGate(PersonalSyncSession::publishingUnavailableText);
const std::string kApplied = "The saved operation\u2019s committed result was retained. Current state is shown above.";
const std::string kNotApplied =
    "This operation was never sent to the service; nothing changed. Current state was re-read, so you can request a "
    "new review or withdraw.";
const std::string kUnknown =
    "The service holds no confirmed result for this operation, and a request already sent may still apply. Current "
    "state was re-read and is authoritative; refresh it again before acting.";
std::string rejected(const std::string& code) {
  return "The service rejected this operation" + (code.empty() ? std::string() : " (" + code + ")") +
         "; nothing changed. Current state was re-read, so you can request a new review or withdraw.";
}

// Signed in on this device, hosted publishing offered, the grant held.
void feedPublishing(PersonalSyncSession& s) {
  s.setIdentity(ruroz::NativeAccountIdentity{kAccount, "Ada", "active"});
  s.setStatus(statusFor(account()));
  s.setAvailable(true);
  s.setHostedAvailable(true);
  s.setPublicationGrant(true);
  s.setOffline(false);
  s.setDeviceRecovery(std::nullopt);
}

JSONValue operations(JSONValue::Array elements) {
  return JSONValue::object({{"operations", JSONValue(std::move(elements))}});
}

// A list element as the host writes it.
JSONValue element(const char* id, const char* kind, const char* publication) {
  return JSONValue::object({{"operationId", id},
                            {"kind", kind},
                            {"publicationId", publication},
                            {"uncertain", false},
                            {"complete", false},
                            {"blocked", nullptr},
                            {"resolution", nullptr},
                            {"responseStatus", nullptr},
                            {"responseCode", nullptr},
                            {"rejectedFields", JSONValue::array()}});
}

HostedOperation presented(const char* id, const char* publication, Kind kind, bool uncertain = false,
                          bool completed = false, std::optional<std::string> blocked = std::nullopt,
                          std::optional<R> resolution = std::nullopt, std::optional<std::int64_t> status = std::nullopt) {
  auto op = HostedOperation::presenting(id, account(), publication, kind, uncertain, completed, std::move(blocked),
                                        std::move(resolution));
  op.presentResponse(status);
  return op;
}

HostedPublicationSummary summary(const char* skill, const char* status, bool setupPublic = false,
                                 std::optional<std::string> url = std::nullopt) {
  HostedPublicationSummary p;
  p.publicationId = kPub1;
  p.skillId = skill;
  p.status = status;
  p.setupPublic = setupPublic;
  p.canonicalUrl = std::move(url);
  return p;
}

// Signed in with the publishing grant, as the status refresh after an action reads it.
JSONValue grantSnapshot() {
  return JSONValue::object(
      {{"account", JSONValue::object({{"signedIn", true},
                                      {"account", JSONValue::object({{"accountId", kAccount}})},
                                      {"scopes", JSONValue::array({"skills:publish"})}})},
       {"sync",
        JSONValue::object({{"attached", JSONValue::object({{"accountID", kAccount}, {"deviceID", kDevice}})}})}});
}

// Works handed to the gate.
PersonalSyncSession::Task<AppResult<void>> succeeds(EngineClient&, std::string) { co_return ruroz::succeeded; }
PersonalSyncSession::Task<AppResult<void>> refused(EngineClient&, std::string) {
  static const AppResult<void> failure = std::unexpected(AppFailure(EngineError::host("quota_exceeded", "full", false)));
  co_return failure;
}
// The service asked to be called later: with the delay it named, and without.
PersonalSyncSession::Task<AppResult<void>> askedLater(EngineClient&, std::string) {
  static const AppResult<void> failure = std::unexpected(AppFailure(EngineError::host(
      "temporarily_unavailable", "busy", true, std::nullopt, JSONValue::object({{"retryAfterSeconds", 7200}}))));
  co_return failure;
}
// Refused while an earlier operation waits: the host's "recovery required".
PersonalSyncSession::Task<AppResult<void>> refusedWhileOneWaits(EngineClient&, std::string) {
  static const AppResult<void> failure =
      std::unexpected(AppFailure(EngineError::host("recovery_required", "an earlier operation is unresolved", false)));
  co_return failure;
}
PersonalSyncSession::Task<AppResult<void>> askedLaterNoDelay(EngineClient&, std::string) {
  static const AppResult<void> failure = std::unexpected(AppFailure(EngineError::host("rate_limited", "slow", true)));
  co_return failure;
}

}  // namespace

class SessionHostedTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;

  Road road(CloudStandIn& cloud) {
    cloud.set_configuration(
        "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\",\"hosted_publication\"],"
        "\"limits\":{},\"agentSkillsBaseline\":null}");
    sandbox.useCloud(cloud.origin());
    Road out;
    out.enroller = std::make_unique<EngineClient>(sandbox.configuration(sandbox.launcher()));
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
    auto review = out.enroller->review("review.enroll", JSONValue::object({{"localId", localID.value_or("")}}));
    if (!review || !out.enroller->apply(*review)) qWarning("the enrolment failed");
    if (!out.enroller->call("sync.once", JSONValue::object())) qWarning("sync.once failed");

    auto config = sandbox.configuration(std::nullopt);
    out.relay = std::make_unique<counting_relay::CountingRelay>(config.profile.endpoint().value());
    config.connector = out.relay->connector();
    out.session = session_tasks::session(std::make_unique<EngineClient>(std::move(config)), sandbox.home);
    PersonalSyncSession& s = *out.session;
    s.setAvailable(true);
    s.setHostedAvailable(true);
    const auto status = finish(s, s.refreshHostStatus());
    if (!status || !status->has_value()) qWarning("the status refresh failed");
    if (s.status() && !s.status()->cloudLibrary().empty()) out.skill = s.status()->cloudLibrary().front();
    out.relay->clear();
    return out;
  }

  // A draft of the road's skill saved through the host: a new publication,
  // or the next version of this one.
  static ruroz::EngineResult<JSONValue> saveDraft(Road& r, std::optional<std::string> publication = std::nullopt) {
    auto source = r.enroller->call(
        "hosted.source",
        JSONValue::object({{"skillId", r.skill.skillId}, {"revisionId", r.skill.currentRevisionId}}));
    if (!source) return source;
    JSONValue::Object params{{"sourceToken", (*source)["sourceToken"]}, {"title", "Shared Notes"}, {"license", "MIT"}};
    if (publication) {
      auto draft = r.enroller->call("hosted.draft.get", JSONValue::object({{"publicationId", *publication}}));
      if (!draft) return draft;
      params["publicationId"] = *publication;
      params["expectedVersion"] = (*draft)["version"];
    }
    return r.enroller->call("hosted.draft.save", JSONValue(std::move(params)));
  }

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() { sandbox.tearDown(); }

  void resolutionTextsAndMessages() {
    struct Case {
      std::optional<std::string> text;
      std::optional<R> resolution;
      std::string message;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, kUnknown},
        {"applied", R::of(R::Kind::applied), kApplied},
        {"notApplied", R::of(R::Kind::notApplied), kNotApplied},
        {"not_applied", R::of(R::Kind::notApplied), kNotApplied},
        {"unknown", R::of(R::Kind::unknown), kUnknown},
        {"rejected(invalid_request)", R::rejected("invalid_request"), rejected("invalid_request")},
        {"rejected()", R::rejected(""), rejected("")},
        {"rejected", R::rejected(""), rejected("")},
        {"rejected_by_service", R::rejected(""), rejected("")},
        {"Applied", R::of(R::Kind::unknown), kUnknown},
        {"", R::of(R::Kind::unknown), kUnknown},
    };
    for (const Case& c : cases) {
      const std::string name = c.text.value_or("(absent)");
      const auto read = PersonalSyncSession::resolution(c.text);
      QVERIFY2(read == c.resolution, name.c_str());
      if (read && read->kind == R::Kind::rejected) QVERIFY2(read->reason == c.resolution->reason, name.c_str());
      QVERIFY2(PersonalSyncSession::resolutionMessage(read) == c.message, name.c_str());
    }
  }

  void aSkillsVisibility() {
    const std::string page = "https://zevaved.example/u/ada/skills/notes";
    struct Case {
      const char* name;
      std::vector<HostedPublicationSummary> publications;
      std::string expected;
    };
    const Case cases[] = {
        {"none", {}, "private"},
        {"another skill's", {summary(kOtherSkill, "published", true, page)}, "private"},
        {"withdrawn and draft", {summary(kSkill, "withdrawn"), summary(kSkill, "draft")}, "draft"},
        {"published, setup not public", {summary(kSkill, "published", false, page)}, "hidden"},
        {"published without a page", {summary(kSkill, "published", true)}, "hidden"},
        {"published and public", {summary(kSkill, "draft"), summary(kSkill, "published", true, page)}, "public"},
        {"only withdrawn", {summary(kSkill, "withdrawn")}, "private"},
    };
    auto owned = session_tasks::session(nullptr, sandbox.home);
    PersonalSyncSession& s = *owned;
    for (const Case& c : cases) {
      s.setPublications(c.publications);
      const HostedVisibility v = s.visibility(kSkill);
      const std::string kind = std::visit(
          [](const auto& state) -> std::string {
            using T = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<T, HostedVisibility::Draft>) return "draft";
            if constexpr (std::is_same_v<T, HostedVisibility::Public>) return "public";
            if constexpr (std::is_same_v<T, HostedVisibility::Hidden>) return "hidden";
            return "private";
          },
          v.state);
      QVERIFY2(kind == c.expected, (std::string(c.name) + ": " + kind).c_str());
      if (const auto* shown = std::get_if<HostedVisibility::Public>(&v.state)) QCOMPARE(shown->page, page);
    }
  }

  // The operations list from elements a real host never writes, and when the
  // list is kept or left alone.
  void theOperationsList() {
    JSONValue reply;
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue&) {
      return method == "hosted.operations" ? reply : JSONValue();
    });
    auto owned = session_tasks::session(host.newClient(), sandbox.home);
    PersonalSyncSession& s = *owned;
    const JSONValue full = with(element(kOp1, "draft", kPub1), {{"complete", true},
                                                                {"blocked", "invalid_request"},
                                                                {"resolution", "rejected(invalid_request)"},
                                                                {"responseStatus", 400},
                                                                {"responseCode", "invalid_request"}});
    const JSONValue listed = result(operations({
        full,
        element(kOp2, "settle", kPub1),
        without(element(kOp2, "review", kPub1), "operationId"),
        with(element(kOp2, "review", kPub1), {{"operationId", 7}}),
        with(element(kOp2, "Review", kPub1), {}),
        with(without(element(kOp3, "publish", kPub1), "publicationId"), {{"uncertain", true}}),
        with(element(kOp4, "withdraw", kPub2), {{"completed", true}, {"resolution", "applied"}}),
    }));
    const std::vector<HostedOperation> stale{presented(kOp2, kPub3, Kind::review)};
    const std::vector<HostedOperation> expected{
        presented(kOp1, kPub1, Kind::draft, false, true, "invalid_request", R::rejected("invalid_request"), 400),
        presented(kOp3, "", Kind::publish, true),
        presented(kOp4, kPub2, Kind::withdraw, false, true, std::nullopt, R::of(R::Kind::applied)),
    };

    struct Case {
      const char* name;
      std::function<void()> prepare;
      JSONValue reply;
      bool asked;
      bool succeeds;
      std::vector<HostedOperation> operations;
    };
    const Case cases[] = {
        {"the host's order, unknown kinds and elements without an id left out", [] {}, listed, true, true, expected},
        {"no list", [] {}, result(JSONValue::object()), true, true, {}},
        {"no sync account: nothing asked, the list kept", [&] { s.setStatus(statusFor(std::nullopt)); }, listed,
         false, true, stale},
        {"no status", [&] { s.setStatus(std::nullopt); }, listed, false, true, stale},
        {"signed out while asking: the list kept", [&] { s.setIdentity(std::nullopt); }, listed, true, false, stale},
        {"the grant lost", [&] { s.setPublicationGrant(false); }, listed, true, false, stale},
        {"the host's error", [] {}, scripted_host::errorReply("unavailable"), true, false, stale},
    };
    for (const Case& c : cases) {
      feedPublishing(s);
      s.setHostedOperations(stale);
      c.prepare();
      reply = c.reply;
      const std::size_t before = host.methods().size();
      const auto done = finish(s, s.reloadHostOperations(*s.host(), s.epoch()));
      QVERIFY2(done, c.name);
      QVERIFY2(done->has_value() == c.succeeds, c.name);
      QVERIFY2((host.methods().size() > before) == c.asked, c.name);
      QVERIFY2(s.hostedOperations() == c.operations, c.name);
    }
  }

  // The refused change's publication: from the refusal itself, from its
  // operation, or the one new operation of the kind.
  void theRefusedPublication() {
    scripted_host::ScriptedHost host;
    host.results["hosted.operations"] = operations({
        element(kOp1, "draft", kPub1),
        element(kOp2, "draft", kPub2),
        element(kOp3, "draft", kPub3),
        element(kOp4, "review", kPub3),
    });
    auto owned = session_tasks::session(host.newClient(), sandbox.home);
    PersonalSyncSession& s = *owned;
    feedPublishing(s);
    const AppFailure plain(ruroz::AccountFailure::invalidResponse);
    auto refusal = [](JSONValue data, std::optional<std::string> operation = std::nullopt) {
      return AppFailure(EngineError::host("invalid_request", "refused", false, std::move(operation), std::move(data)));
    };
    struct Case {
      const char* name;
      AppFailure error;
      Kind kind;
      std::vector<std::string> before;
      std::optional<std::string> found;
    };
    const Case cases[] = {
        {"a plain error, two new drafts", plain, Kind::draft, {kOp1}, std::nullopt},
        {"a plain error, one new draft", plain, Kind::draft, {kOp1, kOp3}, kPub2},
        {"a plain error, one new review", plain, Kind::review, {kOp1}, kPub3},
        {"a plain error, nothing new", plain, Kind::withdraw, {}, std::nullopt},
        {"the refusal names its publication", refusal(JSONValue::object({{"publicationId", "named"}})), Kind::draft,
         {}, "named"},
        {"the refusal names its operation", refusal(JSONValue::object({{"operationId", kOp3}})), Kind::draft, {},
         kPub3},
        {"the error's own operation", refusal(JSONValue(), kOp2), Kind::draft, {}, kPub2},
        {"an operation not listed", refusal(JSONValue::object({{"operationId", "gone"}})), Kind::review, {kOp1},
         kPub3},
    };
    for (const Case& c : cases) {
      const auto found = finish(s, s.refusedPublication(c.error, c.kind, c.before, *s.host(), s.epoch()));
      QVERIFY2(found && found->has_value(), c.name);
      QVERIFY2(**found == c.found, (std::string(c.name) + ": " + (*found)->value_or("none")).c_str());
    }
    // Signed out meanwhile: a cancellation, nothing traced.
    s.setIdentity(std::nullopt);
    const auto failed = finish(s, s.refusedPublication(plain, Kind::draft, {}, *s.host(), s.epoch()));
    QVERIFY(failed && !failed->has_value());
    QVERIFY(std::holds_alternative<ruroz::TaskCancelled>(failed->error()));
  }

  // After the work: the list reloaded (with the grant), or the work's own
  // error reported after a reload whose failure does not count.
  void theGatesOutcomes() {
    bool listFails = false;
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue&) {
      if (method == "hosted.operations")
        return listFails ? scripted_host::errorReply("unavailable") : result(operations({element(kOp1, "draft", kPub1)}));
      return JSONValue();
    });
    host.results["status.snapshot"] = grantSnapshot();
    auto owned = session_tasks::session(host.newClient(), sandbox.home);
    PersonalSyncSession& s = *owned;
    const std::string refusedText = EngineError::host("quota_exceeded", "full", false).userMessage();
    const std::string failedListText = EngineError::host("unavailable", "refused", false).userMessage();
    struct Case {
      const char* name;
      bool needsGrant;
      bool grant;
      PersonalSyncSession::HostedWork work;
      bool listFails;
      std::optional<std::string> message;
      std::size_t reloads;
    };
    const Case cases[] = {
        {"done: the list reloaded", true, true, succeeds, false, std::nullopt, 1},
        {"done, the reload fails", true, true, succeeds, true, failedListText, 1},
        {"refused: the list reloaded, the refusal shown", true, true, refused, false, refusedText, 1},
        {"refused, the reload fails too", true, true, refused, true, refusedText, 1},
        {"no grant needed: no reload", false, false, succeeds, false, std::nullopt, 0},
        {"refused while an operation waits: that is said", true, true, refusedWhileOneWaits, false,
         std::string(PersonalSyncSession::publishingStepWaitsText), 1},
        {"refused so, no operation listed: the host's word", true, true, refusedWhileOneWaits, true,
         EngineError::host("recovery_required", "", false).userMessage(), 1},
    };
    for (const Case& c : cases) {
      feedPublishing(s);
      s.setPublicationGrant(c.grant);
      s.setHostedOperations({});
      listFails = c.listFails;
      const std::size_t before = host.methods().size();
      QVERIFY2(act(s, [&] { s.hostHostedPerform(c.needsGrant, c.work); }), c.name);
      const auto sent = host.methods();
      const std::vector<std::string> after(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end());
      QVERIFY2(count(after, "hosted.operations") == c.reloads, c.name);
      QVERIFY2(s.message() == c.message, (std::string(c.name) + ": " + s.message().value_or("none")).c_str());
      QVERIFY2(s.hostedOperations().size() == (c.reloads && !c.listFails ? 1u : 0u), c.name);
    }

    // A service that asked to be called later did nothing: its busy line,
    // with the moment it named, is the answer, never a failure's text.
    using Session = PersonalSyncSession;
    const auto inTwoHours = [] {
      return Session::serviceBusyLine(Session::serviceBusyAnswerText, Session::serviceBusyAnswerShortlyText,
                                      std::chrono::system_clock::now() + std::chrono::hours(2), QLocale());
    };
    const struct {
      const char* name;
      PersonalSyncSession::HostedWork work;
      bool delay;
    } later[] = {
        {"asked later, with the delay", askedLater, true},
        {"asked later, no delay named", askedLaterNoDelay, false},
    };
    for (const auto& c : later) {
      feedPublishing(s);
      s.setPublicationGrant(true);
      listFails = false;
      const std::string from = inTwoHours();
      QVERIFY2(act(s, [&] { s.hostHostedPerform(true, c.work); }), c.name);
      const std::string until = inTwoHours();
      const std::string got = s.message().value_or("none");
      const bool told = c.delay ? got == from || got == until : got == Session::serviceBusyAnswerShortlyText;
      QVERIFY2(told, (std::string(c.name) + ": " + got).c_str());
      QVERIFY2(s.hostedOperations().size() == 1u, c.name);
    }
  }

  // The gate's conditions on a real host, and the publication list's own:
  // whatever refuses sends nothing.
  void theGateAndTheListGuards() {
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    Road r = road(**standin);
    PersonalSyncSession& s = *r.session;
    QVERIFY(s.publicationGrant() && s.identity() && s.status());
    const auto signedIn = *s.identity();
    const auto status = *s.status();
    const auto recovery = ruroz::SyncDeviceRecoveryReview::presenting(account(), account(), {}, {});
    const auto paused = statusFor(status.account(), true);

    struct Case {
      const char* name;
      std::function<void()> prepare;
      bool gate;  // a gated action goes ahead
      bool list;  // a refresh of the publications goes ahead
    };
    const Case cases[] = {
        {"everything in place", [] {}, true, true},
        {"paused", [&] { s.setStatus(paused); }, false, false},
        {"no publishing grant", [&] { s.setPublicationGrant(false); }, false, true},
        {"offline", [&] { s.setOffline(true); }, false, false},
        {"device recovery pending", [&] { s.setDeviceRecovery(recovery); }, false, false},
        {"hosted publishing not offered", [&] { s.setHostedAvailable(false); }, false, false},
        {"signed out", [&] { s.setIdentity(std::nullopt); }, false, false},
        {"sync unavailable", [&] { s.setAvailable(false); }, false, true},
    };
    for (const Case& c : cases) {
      for (const bool gated : {true, false}) {
        s.setIdentity(signedIn);
        s.setStatus(status);
        s.setAvailable(true);
        s.setHostedAvailable(true);
        s.setPublicationGrant(true);
        s.setOffline(false);
        s.setDeviceRecovery(std::nullopt);
        s.setMessage(std::nullopt);
        c.prepare();
        r.relay->clear();
        const bool goes = gated ? c.gate : c.list;
        if (gated)
          s.refreshPublicationOperations();
        else
          s.refreshPublications();
        const std::string name = std::string(c.name) + (gated ? " (gate)" : " (list)");
        if (!goes) {
          QVERIFY2(!s.busy(), name.c_str());
          QTest::qWait(300);
          QVERIFY2(r.relay->methods().empty(), name.c_str());
          const auto shown = gated ? std::optional<std::string>(kGate) : std::optional<std::string>();
          QVERIFY2(s.message() == shown, (name + ": " + s.message().value_or("none")).c_str());
          continue;
        }
        QVERIFY2(QTest::qWaitFor([&] { return !s.busy(); }, 60000), name.c_str());
        const auto sent = r.relay->methods();
        QVERIFY2(count(sent, gated ? "hosted.operations" : "hosted.mine") == 1, name.c_str());
        QVERIFY2(count(sent, gated ? "hosted.mine" : "hosted.operations") == 0, name.c_str());
        QVERIFY2(!s.message(), (name + ": " + s.message().value_or("")).c_str());
        if (!gated) QVERIFY2(s.publicationsLoaded(), name.c_str());
      }
    }
  }

  // A publish whose answer was lost is listed in doubt and settled as
  // applied; a retry of a refused save shows the service's code.
  void retryingAndResolvingOperations() {
    auto standin = CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    CloudStandIn& cloud = **standin;
    Road r = road(cloud);
    PersonalSyncSession& s = *r.session;
    QVERIFY(!r.skill.skillId.empty());

    const auto saved = saveDraft(r);
    QVERIFY(saved);
    const std::string publication = (*saved)["publicationId"].string().value_or("");
    auto source = r.enroller->call(
        "hosted.source", JSONValue::object({{"skillId", r.skill.skillId}, {"revisionId", r.skill.currentRevisionId}}));
    QVERIFY(source);
    auto review = r.enroller->call("hosted.review", JSONValue::object({{"confirmRedistributionRights", true},
                                                                       {"sourceToken", (*source)["sourceToken"]},
                                                                       {"publicationId", publication}}));
    QVERIFY(review);
    cloud.add_fault("POST", "/api/native/v1/publications/" + publication + "/publish", 1, Fault::drop(true));
    QVERIFY(!r.enroller->call("hosted.publish", JSONValue::object({{"reviewToken", (*review)["reviewToken"]}})));

    QVERIFY(act(s, [&] { s.refreshPublicationOperations(); }));
    QVERIFY2(!s.message(), s.message().value_or("").c_str());
    const auto& listed = s.hostedOperations();
    auto publish = std::ranges::find(listed, Kind::publish, &HostedOperation::kind);
    QVERIFY(publish != listed.end());
    QVERIFY(publish->uncertain);
    QCOMPARE(publish->publicationID, publication);
    const std::string publishID = publish->id;

    r.relay->clear();
    QVERIFY(act(s, [&] { s.resolvePublicationOperation(publishID); }));
    QCOMPARE(s.message(), std::optional(kApplied));
    QVERIFY(s.hostedDraft() && s.hostedDraft()->publicationId == publication);
    QCOMPARE(s.hostedDraft()->status, std::string("published"));
    QVERIFY(!s.hostedCurrent() && !s.hostedReview() && !s.hostPublishToken());
    auto settled = std::ranges::find(s.hostedOperations(), publishID, &HostedOperation::id);
    QVERIFY(settled != s.hostedOperations().end() && !settled->uncertain);
    const auto sent = r.relay->methods();
    QCOMPARE(count(sent, "hosted.resolve"), std::size_t{1});
    QCOMPARE(count(sent, "hosted.draft.get"), std::size_t{1});

    // A save the service refused: retrying settles it as rejected, with the code.
    cloud.refuse_next_publication_write(CloudStandIn::refusal(400, "invalid_request", "refused"));
    std::vector<std::string> before;
    for (const auto& o : s.hostedOperations()) before.push_back(o.id);
    QVERIFY(!saveDraft(r, publication));
    QVERIFY(act(s, [&] { s.refreshPublicationOperations(); }));
    std::optional<std::string> refusedID;
    for (const auto& o : s.hostedOperations())
      if (o.kind == Kind::draft && std::ranges::find(before, o.id) == before.end()) refusedID = o.id;
    QVERIFY(refusedID);
    r.relay->clear();
    QVERIFY(act(s, [&] { s.retryPublicationOperation(*refusedID); }));
    QCOMPARE(s.message(), std::optional(rejected("invalid_request")));
    QCOMPARE(count(r.relay->methods(), "hosted.retry"), std::size_t{1});
    settled = std::ranges::find(s.hostedOperations(), *refusedID, &HostedOperation::id);
    QVERIFY(settled != s.hostedOperations().end());
    QVERIFY(settled->resolution() == R::rejected("invalid_request"));
    QCOMPARE(s.hostedDraft()->status, std::string("published"));

    // An operation the host does not know: its error, nothing else read.
    r.relay->clear();
    QVERIFY(act(s, [&] { s.resolvePublicationOperation(kOp1); }));
    QVERIFY(s.message() && *s.message() != kUnknown);
    QCOMPARE(count(r.relay->methods(), "hosted.draft.get"), std::size_t{0});
  }
};

RUROZ_TEST(SessionHostedTest)
#include "session_hosted_test.moc"
