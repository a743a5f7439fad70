// Hosted operations: the stored form, the presenting constructor, the values
// derived from the record, and the checks a stored operation must pass.
#include <QTest>
#include <functional>

#include "hosted_fixtures.h"
#include "qtest_main.h"
#include "ruroz_skill_core/hosted/hosted_operations.h"

using namespace ruroz;
using namespace hosted_test;

namespace {

using Kind = HostedOperation::Kind;
using Resolution = HostedOperationResolution;

std::string text(const SyncJSON& value) { return value.data(); }

SyncJSON::Object draftObject(const HostedDraft& d) { return *SyncJSON::read(d.toJSONValue())->object(); }

SyncJSON::Object draftBody() {
  return {{"publicationId", kPublication}, {"expectedVersion", 2}, {"skillId", kSkill},   {"revisionId", kRevision},
          {"title", "Notes"},             {"summary", "Keeps notes"}, {"license", "MIT"}, {"sourceCredit", nullptr}};
}

SyncJSON::Object bodyOf(Kind kind) {
  switch (kind) {
    case Kind::draft: return draftBody();
    case Kind::review:
      return {{"expectedVersion", 2}, {"acknowledgedWarnings", SyncJSON::Array{}}, {"confirmRedistributionRights", true}};
    case Kind::publish: return {{"expectedVersion", 2}, {"reviewId", kReview}, {"releaseId", kRelease}};
    case Kind::withdraw: return {{"expectedVersion", 2}};
  }
  return {};
}

// A pending operation of the kind that passes every check.
HostedOperation pending(Kind kind) {
  const std::string segment = kind == Kind::review ? "reviews" : std::string(HostedOperation::name(kind));
  return HostedOperation{.id = kOperation,
                         .account = account(),
                         .publicationID = kPublication,
                         .kind = kind,
                         .method = kind == Kind::draft ? "PUT" : "POST",
                         .path = "/publications/" + kPublication + "/" + segment,
                         .body = text(bodyOf(kind)),
                         .sourceHash = kind == Kind::withdraw ? std::nullopt : std::optional(kDigest),
                         .draft = draft()};
}

// The service's success answer of each kind to pending(kind).
SyncJSON::Object answerOf(Kind kind) {
  switch (kind) {
    case Kind::draft:
    case Kind::withdraw: {
      auto d = draft();
      d.version = 3;
      if (kind == Kind::withdraw) d.status = "withdrawn";
      return draftObject(d);
    }
    case Kind::review: {
      SyncJSON::Object disclosure{
          {"audience", "public"},
          {"fileCount", 1},
          {"totalBytes", 10},
          {"skillIds", SyncJSON::Array{kSkill}},
          {"releaseIds", SyncJSON::Array{}},
          {"ownerAttribution", SyncJSON::Object{{"displayName", "Ada"}, {"profileUrl", nullptr}}},
          {"warnings", SyncJSON::Array{}},
          {"publicCopiesIrrevocable", true}};
      return {{"reviewId", kReview},    {"subjectId", kPublication},           {"subjectVersion", 2},
              {"contentHash", kDigest}, {"expiresAt", "2026-05-01T10:00:00Z"}, {"disclosure", disclosure}};
    }
    case Kind::publish:
      return {{"publicationId", kPublication},
              {"releaseId", kRelease},
              {"title", "Notes"},
              {"summary", "Keeps notes"},
              {"license", "MIT"},
              {"sourceCredit", nullptr},
              {"publisher", SyncJSON::Object{{"displayName", "Ada"}, {"profileUrl", nullptr}}},
              {"bundleHash", kDigest},
              {"publishedAt", "2026-05-01T10:00:00Z"}};
  }
  return {};
}

HostedOperation completed(Kind kind) {
  auto op = pending(kind);
  op.completed = true;
  op.responseStatus = op.expectedStatus();
  op.response = text(answerOf(kind));
  return op;
}

// The members of a refusal's "error"; each case changes what it needs.
SyncJSON::Object errorBody(const std::string& code, SyncJSON details = SyncJSON::Object{}) {
  return {{"code", code},          {"message", "Refused"},           {"requestId", kRequest},
          {"retryable", false},    {"retryAfterSeconds", nullptr},   {"details", std::move(details)}};
}

SyncJSON::Object refusal(const std::string& code, SyncJSON details = SyncJSON::Object{}) {
  return {{"error", errorBody(code, std::move(details))}};
}

SyncJSON baseDetails() {
  return SyncJSON::Object{{"kind", "base"},
                          {"currentVersion", 4},
                          {"currentRevisionId", nullptr},
                          {"candidateRevisionId", nullptr},
                          {"conflictId", nullptr}};
}

// A refused draft operation: the stored refusal and its code as `blocked`.
HostedOperation refused(Kind kind = Kind::draft) {
  auto op = pending(kind);
  op.responseStatus = 422;
  op.response = text(refusal("invalid_request"));
  op.blocked = "invalid_request";
  return op;
}

SyncOperationReceipt receipt(const HostedOperation& op, std::int64_t status) {
  return {op.id, op.method, "/api/native/v1" + op.path, status, "2026-05-01T10:00:00Z", false};
}

}  // namespace

class HostedOperationsTest : public QObject {
  Q_OBJECT

 private slots:
  void kindsAndStatuses() {
    struct Case {
      Kind kind;
      const char* name;
      std::int64_t expected;
    };
    for (const auto& c : {Case{Kind::draft, "draft", 200}, Case{Kind::review, "review", 201},
                          Case{Kind::publish, "publish", 201}, Case{Kind::withdraw, "withdraw", 200}}) {
      QCOMPARE(HostedOperation::name(c.kind), std::string_view(c.name));
      QVERIFY(HostedOperation::kindFrom(c.name) == c.kind);
      QCOMPARE(pending(c.kind).expectedStatus(), c.expected);
    }
    QVERIFY(!HostedOperation::kindFrom("Draft"));
    for (int status : {399, 401, 403, 500}) QVERIFY2(!HostedOperation::terminalStatus(status), qPrintable(QString::number(status)));
    for (int status : {400, 402, 404, 409, 422, 499}) QVERIFY2(HostedOperation::terminalStatus(status), qPrintable(QString::number(status)));
    QVERIFY(HostedOperation::operationID(kOperation));
    QVERIFY(!HostedOperation::operationID(kOperation + "\n"));
  }

  void roundTrips() {
    auto full = refused(Kind::publish);
    full.sourceManifest = SyncManifest{std::string(SyncManifest::format1), {{"SKILL.md", 3, kDigest, true}}};
    full.uncertain = true;
    full.response = std::string("\x00\xff{", 3);  // bytes, not text
    full.reconciledRejection = HostedRejectionReconciliation{
        .receipt = receipt(full, 409), .current = draft(), .outcome = "rejected"};
    for (const auto& op : {pending(Kind::withdraw), completed(Kind::review), full}) {
      const auto written = op.toJSONValue().write();
      QVERIFY(written.has_value());
      const auto read = SyncWireJSON::decode<HostedOperation>(*written);
      QVERIFY(read.has_value());
      QVERIFY(*read == op);
    }
    const JSONValue form = pending(Kind::withdraw).toJSONValue();
    QVERIFY(form["body"].string() == "eyJleHBlY3RlZFZlcnNpb24iOjJ9");
    QVERIFY(form["publicationID"].string() == kPublication);
    for (const char* absent : {"sourceHash", "sourceManifest", "reconciledRejection", "blocked", "response"})
      QVERIFY2(!form.asObject()->contains(absent), absent);

    struct Case {
      const char* name;
      std::function<void(JSONValue::Object&)> change;
    };
    const Case refusals[] = {
        {"no completed", [](auto& o) { o.erase("completed"); }},
        {"no uncertain", [](auto& o) { o.erase("uncertain"); }},
        {"unknown kind", [](auto& o) { o["kind"] = "reviews"; }},
        {"body without padding", [](auto& o) { o["body"] = "YQ"; }},
        {"body with a line break", [](auto& o) { o["body"] = "eyJl\nHBlY3RlZFZlcnNpb24iOjJ9"; }},
        {"account missing", [](auto& o) { o.erase("account"); }},
    };
    for (const auto& c : refusals) {
      auto o = *form.asObject();
      c.change(o);
      QVERIFY2(!HostedOperation::read(JSONValue(o)), c.name);
    }
  }

  void presenting() {
    struct Case {
      const char* name;
      std::optional<Resolution> resolution;
      std::optional<std::string> outcome;
      std::optional<std::string> blocked;
    };
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt, "quota_exceeded"},
        {"applied", Resolution::of(Resolution::Kind::applied), "applied", "quota_exceeded"},
        {"not applied", Resolution::of(Resolution::Kind::notApplied), "not_applied", "quota_exceeded"},
        {"unknown", Resolution::of(Resolution::Kind::unknown), "unknown", "quota_exceeded"},
        {"rejected", Resolution::rejected("review_stale"), "rejected", "review_stale"},
    };
    for (const auto& c : cases) {
      auto op = HostedOperation::presenting(kOperation, account(), kPublication, Kind::publish, true, false,
                                            "quota_exceeded", c.resolution);
      QVERIFY2(op.blocked == c.blocked, c.name);
      QVERIFY2(op.rejectionReconciled() == c.outcome.has_value(), c.name);
      if (op.reconciledRejection) {
        QVERIFY2(op.reconciledRejection->outcome == c.outcome, c.name);
        QVERIFY(!op.reconciledRejection->receipt && !op.reconciledRejection->current);
      }
      // What the publishing view reads is what the host said.
      QVERIFY2(op.resolution() == c.resolution, c.name);
      QVERIFY(op.method.empty() && op.path.empty() && op.body.empty());
      QVERIFY(!op.sourceHash && !op.draft && !op.sourceManifest && !op.responseStatus && !op.response);
      QVERIFY(op.uncertain && !op.completed);
    }
    auto op = refused();
    op.presentResponse(409);
    QCOMPARE(op.responseStatus, std::optional<std::int64_t>(409));
    op.presentResponse(std::nullopt);
    QVERIFY(!op.responseStatus && op.response);
  }

  void resolutions() {
    struct Case {
      const char* name;
      std::optional<std::string> outcome;
      bool reconciled, storedAnswer;
      std::optional<std::string> blocked;
      std::optional<Resolution> expected;
    };
    const Case cases[] = {
        {"no reconciliation", "applied", false, true, "x", std::nullopt},
        {"applied", "applied", true, true, "x", Resolution::of(Resolution::Kind::applied)},
        {"unknown", "unknown", true, false, std::nullopt, Resolution::of(Resolution::Kind::unknown)},
        {"not applied", "not_applied", true, false, "x", Resolution::of(Resolution::Kind::notApplied)},
        {"not applied with an answer", "not_applied", true, true, "x", Resolution::rejected("x")},
        {"no outcome, no code", std::nullopt, true, false, std::nullopt, Resolution::rejected("")},
        {"another outcome", "maybe", true, false, "x", Resolution::rejected("x")},
    };
    for (const auto& c : cases) {
      auto op = pending(Kind::draft);
      op.blocked = c.blocked;
      if (c.storedAnswer) op.response = "{}";
      if (c.reconciled) op.reconciledRejection = HostedRejectionReconciliation{.outcome = c.outcome};
      QVERIFY2(op.resolution() == c.expected, c.name);
    }
    QVERIFY(!(Resolution::rejected("a") == Resolution::rejected("b")));
  }

  void rejectedFields() {
    SyncJSON::Object details{{"fields", SyncJSON::Array{"title", 7, "summary"}}};
    auto op = refused();
    op.response = text(refusal("invalid_request", details));
    QCOMPARE(op.rejectedFields(), (std::vector<std::string>{"title", "summary"}));
    op.response = text(refusal("review_stale", details));
    QVERIFY(op.rejectedFields().empty());
    op.response = "{not json";
    QVERIFY(op.rejectedFields().empty());
    op.response.reset();
    QVERIFY(op.rejectedFields().empty());
  }

  void storedOperations() {
    using Change = std::function<void(HostedOperation&)>;
    struct Case {
      const char* name;
      Kind kind;
      Change change;
      std::string expected;
    };
    const auto paddedBody = [](std::size_t size) {
      return [size](HostedOperation& op) { op.body.resize(size, ' '); };
    };
    const Case cases[] = {
        {"pending draft", Kind::draft, [](auto&) {}, "ok"},
        {"pending withdrawal", Kind::withdraw, [](auto&) {}, "ok"},
        {"completed draft", Kind::draft, [](auto& op) { op = completed(Kind::draft); }, "ok"},
        {"completed review", Kind::review, [](auto& op) { op = completed(Kind::review); }, "ok"},
        {"completed publication", Kind::publish, [](auto& op) { op = completed(Kind::publish); }, "ok"},
        {"completed withdrawal", Kind::withdraw, [](auto& op) { op = completed(Kind::withdraw); }, "ok"},
        {"refused draft", Kind::draft, [](auto& op) { op = refused(); }, "ok"},
        {"another device", Kind::draft, [](auto& op) { op.account = account(kRelease); }, "recoveryRequired"},
        {"id of version 1", Kind::draft, [](auto& op) { op.id = "a1b2c3d4-0000-1000-8000-000000000007"; },
         "recoveryRequired"},
        {"publication not an id", Kind::draft, [](auto& op) { op.publicationID = "p"; }, "recoveryRequired"},
        {"draft sent with POST", Kind::draft, [](auto& op) { op.method = "POST"; }, "recoveryRequired"},
        {"review path in the singular", Kind::review,
         [](auto& op) { op.path = "/publications/" + kPublication + "/review"; }, "recoveryRequired"},
        {"body of 32768 bytes", Kind::draft, paddedBody(32768), "ok"},
        {"body of 32769 bytes", Kind::draft, paddedBody(32769), "recoveryRequired"},
        {"answer over 128 KiB", Kind::draft, [](auto& op) { op = refused(); op.response->resize(131073, ' '); },
         "recoveryRequired"},
        {"withdrawal with a source hash", Kind::withdraw, [](auto& op) { op.sourceHash = kDigest; },
         "recoveryRequired"},
        {"publication without a source hash", Kind::publish, [](auto& op) { op.sourceHash.reset(); },
         "recoveryRequired"},
        {"completed without an answer", Kind::draft,
         [](auto& op) { op = completed(Kind::draft); op.response.reset(); op.responseStatus.reset(); },
         "recoveryRequired"},
        {"completed and uncertain", Kind::draft, [](auto& op) { op = completed(Kind::draft); op.uncertain = true; },
         "recoveryRequired"},
        {"status without an answer", Kind::draft, [](auto& op) { op.responseStatus = 200; }, "recoveryRequired"},
        {"publication completed with 200", Kind::publish,
         [](auto& op) { op = completed(Kind::publish); op.responseStatus = 200; }, "recoveryRequired"},
        {"reconciled and uncertain", Kind::draft,
         [](auto& op) { op.uncertain = true; op.reconciledRejection = HostedRejectionReconciliation{.outcome = "unknown"}; },
         "recoveryRequired"},
        {"blocked text of 101 characters", Kind::draft, [](auto& op) { op.blocked = std::string(101, 'x'); },
         "recoveryRequired"},
        {"body that is not JSON", Kind::draft, [](auto& op) { op.body = "{"; }, "protocolViolation"},
        {"body with an extra member", Kind::draft,
         [](auto& op) { auto b = draftBody(); b["notes"] = "x"; op.body = text(b); }, "protocolViolation"},
        {"draft of another publication", Kind::draft, [](auto& op) { op.draft->publicationId = kRelease; },
         "recoveryRequired"},
        {"draft breaking a rule", Kind::draft, [](auto& op) { op.draft->status = "archived"; }, "protocolViolation"},
        {"manifest of another hash", Kind::withdraw,
         [](auto& op) {
           op.sourceManifest = SyncManifest{std::string(SyncManifest::format1), {{"SKILL.md", 3, kDigest, false}}};
         },
         "recoveryRequired"},
        {"refusal under another code", Kind::draft, [](auto& op) { op = refused(); op.blocked = "not_found"; },
         "recoveryRequired"},
        {"refusal without a code", Kind::draft, [](auto& op) { op = refused(); op.blocked.reset(); },
         "recoveryRequired"},
        {"settled refusal", Kind::draft,
         [](auto& op) { op = refused(); op.reconciledRejection = HostedRejectionReconciliation{.receipt = receipt(op, 422)}; },
         "ok"},
        {"settled as applied without a receipt", Kind::draft,
         [](auto& op) { op.reconciledRejection = HostedRejectionReconciliation{.outcome = "applied"}; },
         "recoveryRequired"},
    };
    for (const auto& c : cases) {
      auto op = pending(c.kind);
      c.change(op);
      const auto result = op.validate(account());
      if (outcome(result) != c.expected) QFAIL(qPrintable(QString("%1: %2").arg(c.name, outcome(result).c_str())));
    }
    // A matching manifest ties the source hash.
    auto op = pending(Kind::publish);
    op.sourceManifest = SyncManifest{std::string(SyncManifest::format1), {{"SKILL.md", 3, kDigest, false}}};
    op.sourceHash = op.sourceManifest->bundleHash();
    QCOMPARE(outcome(op.validate(account())), std::string("ok"));
  }

  void requestBodies() {
    using Change = std::function<void(SyncJSON::Object&)>;
    struct Case {
      const char* name;
      Kind kind;
      Change change;
      std::string expected;
    };
    const Case cases[] = {
        {"draft without slug, null credit", Kind::draft, [](auto&) {}, "ok"},
        {"draft with a slug and credit", Kind::draft, [](auto& b) { b["slug"] = "my-notes"; b["sourceCredit"] = "Ada"; },
         "ok"},
        {"draft with extra member", Kind::draft, [](auto& b) { b["notes"] = "x"; }, "protocolViolation"},
        {"draft without credit member", Kind::draft, [](auto& b) { b.erase("sourceCredit"); }, "protocolViolation"},
        {"upper-case slug", Kind::draft, [](auto& b) { b["slug"] = "My-Notes"; }, "recoveryRequired"},
        {"slug as a number", Kind::draft, [](auto& b) { b["slug"] = 1; }, "recoveryRequired"},
        {"another publication", Kind::draft, [](auto& b) { b["publicationId"] = kRelease; }, "recoveryRequired"},
        {"revision not an id", Kind::draft, [](auto& b) { b["revisionId"] = "r"; }, "recoveryRequired"},
        {"expected version 0", Kind::draft, [](auto& b) { b["expectedVersion"] = 0; }, "ok"},
        {"expected version -1", Kind::draft, [](auto& b) { b["expectedVersion"] = -1; }, "recoveryRequired"},
        {"expected version 2^31", Kind::draft, [](auto& b) { b["expectedVersion"] = std::int64_t{2147483648}; },
         "recoveryRequired"},
        {"credit as a number", Kind::draft, [](auto& b) { b["sourceCredit"] = 7; }, "recoveryRequired"},
        {"title null", Kind::draft, [](auto& b) { b["title"] = nullptr; }, "recoveryRequired"},
        {"empty title", Kind::draft, [](auto& b) { b["title"] = ""; }, "protocolViolation"},
        {"empty credit", Kind::draft, [](auto& b) { b["sourceCredit"] = ""; }, "protocolViolation"},
        {"review", Kind::review, [](auto&) {}, "ok"},
        {"review acknowledging unknown frontmatter", Kind::review,
         [](auto& b) { b["acknowledgedWarnings"] = SyncJSON::Array{"unknown_frontmatter"}; }, "ok"},
        {"review acknowledging it twice", Kind::review,
         [](auto& b) { b["acknowledgedWarnings"] = SyncJSON::Array{"unknown_frontmatter", "unknown_frontmatter"}; },
         "recoveryRequired"},
        {"review without rights", Kind::review, [](auto& b) { b["confirmRedistributionRights"] = false; },
         "recoveryRequired"},
        {"review of another version", Kind::review, [](auto& b) { b["expectedVersion"] = 1; }, "recoveryRequired"},
        {"review with a draft's slug", Kind::review, [](auto& b) { b["slug"] = "a"; }, "protocolViolation"},
        {"publication", Kind::publish, [](auto&) {}, "ok"},
        {"release id of version 1", Kind::publish,
         [](auto& b) { b["releaseId"] = "a1b2c3d4-0000-1000-8000-000000000004"; }, "recoveryRequired"},
        {"review id not an id", Kind::publish, [](auto& b) { b["reviewId"] = 5; }, "recoveryRequired"},
        {"withdrawal", Kind::withdraw, [](auto&) {}, "ok"},
        {"withdrawal with a version as text", Kind::withdraw, [](auto& b) { b["expectedVersion"] = "2"; },
         "recoveryRequired"},
    };
    for (const auto& c : cases) {
      auto body = bodyOf(c.kind);
      c.change(body);
      const auto result = pending(c.kind).validateBody(SyncJSON(body));
      if (outcome(result) != c.expected) QFAIL(qPrintable(QString("%1: %2").arg(c.name, outcome(result).c_str())));
    }
    auto op = pending(Kind::withdraw);
    op.draft.reset();
    QCOMPARE(outcome(op.validateBody(SyncJSON(bodyOf(Kind::withdraw)))), std::string("recoveryRequired"));
  }

  void successAnswers() {
    using Change = std::function<void(HostedOperation&, SyncJSON::Object&)>;
    struct Case {
      const char* name;
      Kind kind;
      Change change;
      std::string expected;
    };
    const Case cases[] = {
        {"draft, null credit in both", Kind::draft, [](auto&, auto&) {}, "ok"},
        {"draft answer without credit member", Kind::draft, [](auto&, auto& a) { a.erase("sourceCredit"); },
         "protocolViolation"},
        {"draft answer with another title", Kind::draft, [](auto&, auto& a) { a["title"] = "Other"; },
         "recoveryRequired"},
        {"draft answer not one version on", Kind::draft, [](auto&, auto& a) { a["version"] = 4; },
         "recoveryRequired"},
        {"draft answer of another publication", Kind::draft, [](auto&, auto& a) { a["publicationId"] = kRelease; },
         "recoveryRequired"},
        {"withdrawal answer still a draft", Kind::withdraw, [](auto&, auto& a) { a["status"] = "draft"; },
         "recoveryRequired"},
        {"withdrawal answer with a credit", Kind::withdraw, [](auto&, auto& a) { a["sourceCredit"] = "Ada"; },
         "recoveryRequired"},
        {"withdrawal without the operation's draft", Kind::withdraw, [](auto& op, auto&) { op.draft.reset(); },
         "recoveryRequired"},
        {"review descriptor of another version", Kind::review, [](auto&, auto& a) { a["subjectVersion"] = 1; },
         "recoveryRequired"},
        {"review descriptor missing a name", Kind::review, [](auto&, auto& a) { a.erase("reviewId"); },
         "protocolViolation"},
        {"review without the operation's draft", Kind::review, [](auto& op, auto&) { op.draft.reset(); },
         "recoveryRequired"},
        {"publication answer with another title", Kind::publish, [](auto&, auto& a) { a["title"] = "Other"; },
         "recoveryRequired"},
        {"publication answer, title composed otherwise", Kind::publish,
         [](auto& op, auto& a) { op.draft->title = "Caf\u00e9"; a["title"] = "Cafe\u0301"; }, "recoveryRequired"},
        {"publication answer with a credit", Kind::publish, [](auto&, auto& a) { a["sourceCredit"] = "Ada"; },
         "recoveryRequired"},
        {"publication answer of another release", Kind::publish,
         [](auto&, auto& a) { a["releaseId"] = kReview; }, "recoveryRequired"},
        {"publication answer of another bundle", Kind::publish,
         [](auto&, auto& a) { a["bundleHash"] = std::string(64, 'd'); }, "recoveryRequired"},
        {"publication answer naming an account", Kind::publish, [](auto&, auto& a) { a["accountId"] = kAccount; },
         "protocolViolation"},
    };
    for (const auto& c : cases) {
      auto op = completed(c.kind);
      auto answer = answerOf(c.kind);
      c.change(op, answer);
      const auto result = op.validateSuccess(SyncJSON(answer));
      if (outcome(result) != c.expected) QFAIL(qPrintable(QString("%1: %2").arg(c.name, outcome(result).c_str())));
    }
  }

  void refusals() {
    // Each case changes the members of the answer's "error".
    using Change = std::function<void(SyncJSON::Object&)>;
    struct Case {
      const char* name;
      Kind kind;
      std::optional<std::int64_t> status;
      std::string code;
      Change change;
      std::string expected;
    };
    const SyncJSON stale = SyncJSON::Object{{"kind", "recovery"}, {"action", "new_review"}};
    const auto details = [](SyncJSON value) { return [value](auto& e) { e["details"] = value; }; };
    const auto baseWith = [](const char* key, std::optional<SyncJSON> value) {
      return [key, value](auto& e) {
        auto d = *baseDetails().object();
        if (value)
          d[key] = *value;
        else
          d.erase(key);
        e["details"] = d;
      };
    };
    const Case cases[] = {
        {"any other code", Kind::draft, 422, "invalid_request", [](auto&) {}, "ok"},
        {"stale review", Kind::review, 409, "review_stale", details(stale), "ok"},
        {"stale review of a publication", Kind::publish, 409, "review_stale", details(stale), "ok"},
        {"stale review of a withdrawal", Kind::withdraw, 409, "review_stale", details(stale), "recoveryRequired"},
        {"stale review with 400", Kind::review, 400, "review_stale", details(stale), "recoveryRequired"},
        {"stale review with other details", Kind::review, 409, "review_stale",
         details(SyncJSON::Object{{"kind", "recovery"}}), "recoveryRequired"},
        {"base mismatch", Kind::draft, 409, "base_mismatch", details(baseDetails()), "ok"},
        {"base mismatch without conflict id", Kind::draft, 409, "base_mismatch", baseWith("conflictId", std::nullopt),
         "protocolViolation"},
        {"base mismatch of another kind", Kind::draft, 409, "base_mismatch",
         baseWith("kind", "revision"),
         "recoveryRequired"},
        {"base mismatch at version 0", Kind::draft, 409, "base_mismatch",
         baseWith("currentVersion", 0),
         "recoveryRequired"},
        {"base mismatch naming a conflict", Kind::draft, 409, "base_mismatch",
         baseWith("conflictId", kRelease),
         "recoveryRequired"},
        {"no retry-after member", Kind::draft, 422, "x", [](auto& a) { a.erase("retryAfterSeconds"); },
         "protocolViolation"},
        {"retry after 5 seconds", Kind::draft, 422, "x", [](auto& a) { a["retryAfterSeconds"] = 5; },
         "recoveryRequired"},
        {"retryable", Kind::draft, 422, "x", [](auto& a) { a["retryable"] = true; }, "recoveryRequired"},
        {"status 401", Kind::draft, 401, "x", [](auto&) {}, "recoveryRequired"},
        {"status 403", Kind::draft, 403, "x", [](auto&) {}, "recoveryRequired"},
        {"status 500", Kind::draft, 500, "x", [](auto&) {}, "recoveryRequired"},
        {"no status", Kind::draft, std::nullopt, "x", [](auto&) {}, "recoveryRequired"},
        {"request id not an id", Kind::draft, 422, "x", [](auto& a) { a["requestId"] = "req-1"; },
         "recoveryRequired"},
        {"empty message", Kind::draft, 422, "x", [](auto& a) { a["message"] = ""; }, "recoveryRequired"},
        {"code of 101 characters", Kind::draft, 422, std::string(101, 'c'), [](auto&) {}, "recoveryRequired"},
        {"code of 100 characters", Kind::draft, 422, std::string(100, 'c'), [](auto&) {}, "ok"},
        {"message as a number", Kind::draft, 422, "x", [](auto& a) { a["message"] = 1; }, "reader"},
    };
    for (const auto& c : cases) {
      auto error = errorBody(c.code);
      c.change(error);
      const auto result = pending(c.kind).rejection(SyncJSON::Object{{"error", error}}, c.status);
      if (outcome(result) != c.expected) QFAIL(qPrintable(QString("%1: %2").arg(c.name, outcome(result).c_str())));
      if (result) QCOMPARE(result->code, c.code);
    }
    QCOMPARE(outcome(pending(Kind::draft).rejection(SyncJSON::Object{{"refusal", errorBody("x")}}, 422)),
             std::string("protocolViolation"));
  }

  void reconciliations() {
    using Change = std::function<void(HostedOperation&, HostedRejectionReconciliation&)>;
    struct Case {
      const char* name;
      Change change;
      std::string expected;
    };
    // Each starts from the refused draft operation and a receipt of its 422.
    const Case cases[] = {
        {"rejected with the stored status", [](auto&, auto& r) { r.outcome = "rejected"; }, "ok"},
        {"no outcome with the stored status", [](auto&, auto&) {}, "ok"},
        {"receipt of another status", [](auto&, auto& r) { r.receipt->status = 409; }, "recoveryRequired"},
        {"receipt of a non-terminal status", [](auto& op, auto& r) { r.receipt->status = 403; op.responseStatus = 403; },
         "recoveryRequired"},
        {"no stored answer but one available",
         [](auto& op, auto& r) { op.response.reset(); op.responseStatus.reset(); r.receipt->responseAvailable = true; },
         "recoveryRequired"},
        {"no stored answer, none available",
         [](auto& op, auto&) { op.response.reset(); op.responseStatus.reset(); }, "ok"},
        {"path without the API base", [](auto& op, auto& r) { r.receipt->path = op.path; }, "recoveryRequired"},
        {"receipt of another operation", [](auto&, auto& r) { r.receipt->operationId = kRequest; },
         "recoveryRequired"},
        {"receipt of another method", [](auto&, auto& r) { r.receipt->method = "POST"; }, "recoveryRequired"},
        {"completion with an offset", [](auto&, auto& r) { r.receipt->completedAt = "2026-05-01T10:00:00+00:00"; },
         "recoveryRequired"},
        {"applied", [](auto& op, auto& r) {
           op.response.reset(); op.responseStatus.reset(); r.outcome = "applied"; r.receipt->status = 200; }, "ok"},
        {"applied with a stored answer", [](auto&, auto& r) { r.outcome = "applied"; r.receipt->status = 200; },
         "recoveryRequired"},
        {"receipt said not applied", [](auto&, auto& r) { r.outcome = "not_applied"; }, "recoveryRequired"},
        {"no receipt, not applied", [](auto&, auto& r) { r.receipt.reset(); r.outcome = "not_applied"; }, "ok"},
        {"no receipt, unknown", [](auto&, auto& r) { r.receipt.reset(); r.outcome = "unknown"; }, "ok"},
        {"no receipt, applied", [](auto&, auto& r) { r.receipt.reset(); r.outcome = "applied"; }, "recoveryRequired"},
        {"no receipt, no outcome", [](auto&, auto& r) { r.receipt.reset(); }, "recoveryRequired"},
        {"current draft", [](auto&, auto& r) { r.current = draft(); }, "ok"},
        {"current draft of another publication",
         [](auto&, auto& r) { r.current = draft(); r.current->publicationId = kRelease; }, "recoveryRequired"},
        {"current draft breaking a rule", [](auto&, auto& r) { r.current = draft(); r.current->version = 0; },
         "protocolViolation"},
    };
    for (const auto& c : cases) {
      auto op = refused();
      HostedRejectionReconciliation settled{.receipt = receipt(op, 422)};
      c.change(op, settled);
      const auto result = settled.validate(op);
      if (outcome(result) != c.expected) QFAIL(qPrintable(QString("%1: %2").arg(c.name, outcome(result).c_str())));
    }
  }
};

RUROZ_TEST(HostedOperationsTest)
#include "hosted_operations_test.moc"
